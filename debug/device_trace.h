#pragma once
// The device trace: interrupt lines and device events, while armed.

#include <cstdint>

void device_trace_note(int line, uint32_t detail);
