// Seam: the exact DMA timing model is not built yet; no transfer of it is
// live and it owes the CPU no read penalty.
#include "gpu/dma_media_jobs.h"

void dma_source_dma_live(int* upload, int* linked_list, int* spu) {
  if (upload) *upload = 0;
  if (linked_list) *linked_list = 0;
  if (spu) *spu = 0;
}
uint32_t dma_debug_cpu_read_wait() { return 0; }
