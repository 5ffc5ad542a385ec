// Seam: capturing guest code loaded from the disc is not built yet; the
// capture is off, so CD-ROM loads keep nothing and record no window.
#include "exec/overlay_capture.h"

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
