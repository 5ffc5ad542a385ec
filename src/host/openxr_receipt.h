#pragma once
// The OpenXR readiness receipt: written once the VR path proves ready.

#include <cstdint>

// Per host frame with the frame number.
void openxr_ready_report_tick(uint64_t frame);
