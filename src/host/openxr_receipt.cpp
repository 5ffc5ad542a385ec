// Seam: the VR path is compiled without OpenXR and never becomes ready, so no
// receipt is ever written.
#include "host/openxr_receipt.h"

void openxr_ready_report_tick(uint64_t) {}
