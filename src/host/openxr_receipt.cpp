// Seam: the VR path is compiled without OpenXR and never becomes ready, so no
// receipt is ever written.
#include "host/openxr_receipt.h"

void openxr_ready_report_tick(uint64_t) {}

uint32_t g_openxr_ready_execution_generation = 0;

void openxr_ready_next_generation() {
  ++g_openxr_ready_execution_generation;
  if (g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
}
