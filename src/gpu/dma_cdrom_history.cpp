// The CD-ROM DMA history: one record per channel 3 transfer towards RAM, with
// the registers and the drive's data FIFO at its start and end and its first
// and last 16 words, in a ring of 8192 records. The debug server reads it to
// explain loading problems; nothing here changes emulation.
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"

namespace {

CdDmaHistoryEntry s_history[kCdDmaHistoryRing];
// Whether an entry was written since the ring was last cleared: a ring still
// all zero (as it is at start-up) is not cleared again.
bool s_history_written = false;
CdDmaHistoryEntry cdrom_dma_active_entry;
bool cdrom_dma_history_active = false;
uint64_t cdrom_dma_history_seq = 0;

}  // namespace

namespace psx_dma {

void cdrom_dma_history_open() {
  CdDmaHistoryEntry& e = cdrom_dma_active_entry;
  e = CdDmaHistoryEntry{};
  e.seq = cdrom_dma_history_seq++;
  e.frame_start = frame_low();
  e.start_addr = e.final_addr = cdrom_async.start_addr;
  e.requested_words = cdrom_async.requested_words;
  e.bcr = channels[3].bcr;
  e.chcr = channels[3].chcr;
  e.dpcr = dpcr;
  e.dicr_start = dicr_read();
  e.i_stat_start = i_stat;
  e.func = g_debug_current_func_addr;
  e.pc = last_store_pc();
  CdromDebugSnapshot drive{};
  cdrom_debug_snapshot(&drive);
  e.lba = drive.last_sector_lba;
  e.sector_size = static_cast<uint32_t>(drive.sector_size != 0 ? drive.sector_size : drive.last_sector_size);
  e.sector_read_pos_start = static_cast<uint32_t>(drive.sector_read_pos);
  e.mode = drive.last_sector_mode != 0 ? drive.last_sector_mode : drive.mode;
  e.sector_available_start = drive.sector_available;
  cdrom_dma_history_active = true;
}

void cdrom_dma_history_word(uint32_t word) {
  if (!cdrom_dma_history_active) return;
  CdDmaHistoryEntry& e = cdrom_dma_active_entry;
  if (e.first_count < 16) e.first_words[e.first_count++] = word;
  if (e.last_count < 16) {
    e.last_words[e.last_count++] = word;
  } else {
    std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
    e.last_words[15] = word;
  }
  ++e.moved_words;
}

void cdrom_dma_history_close(uint32_t final_addr, int completed) {
  if (!cdrom_dma_history_active) return;
  CdDmaHistoryEntry& e = cdrom_dma_active_entry;
  e.final_addr = final_addr & g_psx_ram_mask;
  e.frame_end = frame_low();
  e.dicr_end = dicr_read();
  e.i_stat_end = i_stat;
  CdromDebugSnapshot drive{};
  cdrom_debug_snapshot(&drive);
  e.sector_read_pos_end = static_cast<uint32_t>(drive.sector_read_pos);
  e.sector_available_end = drive.sector_available;
  e.completed = completed ? 1 : 0;
  s_history[e.seq & (kCdDmaHistoryRing - 1)] = e;
  s_history_written = true;
  cdrom_dma_history_active = false;
}

}  // namespace psx_dma

uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** out) {
  if (out) *out = s_history;
  return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history() {
  if (s_history_written) std::memset(s_history, 0, sizeof s_history);
  s_history_written = false;
  cdrom_dma_active_entry = CdDmaHistoryEntry{};
  cdrom_dma_history_active = false;
  cdrom_dma_history_seq = 0;
}
