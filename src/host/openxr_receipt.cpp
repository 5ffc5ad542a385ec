// Seam: the VR path is compiled without OpenXR and never becomes ready, so no
// receipt is ever written. The entry's load requests are recorded all the
// same, as the receipt would adopt them.
#include "host/openxr_receipt.h"

#include "state/savestate.h"

void openxr_ready_report_tick(uint64_t) {}

uint32_t g_openxr_ready_execution_generation = 0;

void openxr_ready_next_generation() {
  ++g_openxr_ready_execution_generation;
  if (g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
}

OpenxrReadyLoadRequest g_openxr_ready_load_request = {0, 0, 0, -1, nullptr};

void openxr_ready_record_load_request(int32_t slot, const char* error_code) {
  SavestateStatus st{};
  savestate_get_status(&st);
  OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  r.number = r.number == ~0ull ? 1 : r.number + 1;
  r.execution_generation = g_openxr_ready_execution_generation;
  r.status_generation = st.generation;
  r.slot = slot;
  r.error = error_code;
}
