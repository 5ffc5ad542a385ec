#pragma once
// The debug server and the diagnostic traces as the session arms them and
// shutdown ends them.

#include <cstdint>

#include "core/psx_abi.h"
#include "debug/debug_server.h"

// Arms (1) or disarms the device-event trace.
void device_trace_arm(int armed);
// The parity trace: the watched thread control block, the trigger address,
// two fixed parameters and up to 6 watched guest words.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t p0, uint32_t p1, const uint32_t* watch,
                         int count);
void parity_trace_arm(int armed);
// Empty in this build.
void starvation_ring_reset();
