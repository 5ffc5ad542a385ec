#pragma once
// The OpenXR readiness receipt: written once the VR path proves ready.

#include <cstdint>

// Per host frame with the frame number.
void openxr_ready_report_tick(uint64_t frame);

// Advanced at every session start (0 is skipped when it wraps), so a receipt
// names the boot it belongs to.
extern uint64_t g_openxr_ready_execution_generation;
void openxr_ready_next_generation();

// The last savestate load request of the entry (PSX_LOAD_SLOT), which the
// receipt adopts: its number (1 after a wrap), the execution and savestate
// status generations when it was made, the slot (-1 none) and the error code
// (a static text; null for an accepted request).
struct OpenxrReadyLoadRequest {
  uint64_t number;
  uint64_t execution_generation;
  uint32_t status_generation;
  int32_t slot;
  const char* error;
};
extern OpenxrReadyLoadRequest g_openxr_ready_load_request;
void openxr_ready_record_load_request(int32_t slot, const char* error_code);

// Forgets the receipt, the load request and the execution generation, as a
// process that has not ticked yet has them (tests only: the program reads
// its environment once).
void openxr_ready_reset_for_tests();
