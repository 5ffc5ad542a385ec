#pragma once
// The OpenXR readiness receipt: written once the VR path proves ready.

#include <cstdint>

// Per host frame with the frame number.
void openxr_ready_report_tick(uint64_t frame);

// Advanced at every session start (0 is skipped when it wraps), so a receipt
// names the boot it belongs to.
extern uint32_t g_openxr_ready_execution_generation;
void openxr_ready_next_generation();
