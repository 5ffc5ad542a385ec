// Seam: the CD-ROM controller is not built yet. Until it is, its registers
// read 0, writes are dropped and nothing is ever pending. Towards the DMA it
// is a drive with an empty data FIFO, mode register 0 and no Setloc: it never
// has a word ready, so a channel 3 transfer waits.
#include "cdrom/cdrom.h"

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t, int) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
// No read has ever been started.
void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads,
                             uint32_t* silent_run_max) {
  if (read_starts) *read_starts = 0;
  if (silent_reads) *silent_reads = 0;
  if (silent_run_max) *silent_run_max = 0;
}

uint32_t cdrom_dma_sector_word_count() { return 512; }
int cdrom_dma_ready() { return 0; }
uint32_t cdrom_dma_read() { return 0; }
uint32_t cdrom_dma_read_padded() { return 0; }
int32_t cdrom_get_setloc_lba() { return -1; }
void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (!out) return;
  *out = CdromDebugSnapshot{};
  out->last_sector_lba = -1;
}
