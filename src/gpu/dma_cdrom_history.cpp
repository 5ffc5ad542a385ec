// Seam: the CD-ROM DMA history (each channel 3 transfer with its first and
// last words) is not kept yet; its ring stays empty.
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"

namespace psx_dma {

void cdrom_dma_history_open() {}
void cdrom_dma_history_word(uint32_t) {}
void cdrom_dma_history_close(uint32_t, int) {}

}  // namespace psx_dma

namespace {
CdDmaHistoryEntry s_history[kCdDmaHistoryRing];
}  // namespace

uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** out) {
  if (out) *out = s_history;
  return 0;
}

void dma_debug_clear_cdrom_history() {}
