// Channel 3's CD read log, and host writes that stand for a CD-ROM DMA: a
// mod or resident pack putting disc data into RAM is seen by the overlay
// capture, the executable-range tracking and the log exactly as if the drive
// had delivered it.
#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/overlay_capture.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"

namespace psx_dma {

namespace {

CdDmaLogEntry cd_dma_log[kCdDmaLogRing];
uint16_t cd_dma_log_head = 0;
uint32_t cd_dma_log_total = 0;

}  // namespace

void cd_dma_log_append(int32_t lba, uint32_t dest, uint32_t size) {
  cd_dma_log[cd_dma_log_head] = CdDmaLogEntry{lba, dest, size};
  cd_dma_log_head = static_cast<uint16_t>(cd_dma_log_head + 1);
  ++cd_dma_log_total;
}

}  // namespace psx_dma

using namespace psx_dma;

uint32_t cd_dma_log_get_total() { return cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* size) {
  if (index >= cd_dma_log_total || cd_dma_log_total - index > kCdDmaLogRing) {
    if (lba) *lba = -1;
    return;
  }
  const CdDmaLogEntry& e = cd_dma_log[index & (kCdDmaLogRing - 1)];
  if (lba) *lba = e.lba;
  if (address) *address = e.dest;
  if (size) *size = e.size;
}

int dma_host_cdrom_write(uint32_t address, const void* data, uint32_t length, int32_t lba) {
  if ((address & 3) || (length & 3) || (!data && length)) return 0;
  const uint32_t addr = address & g_psx_ram_mask & 0x7FFFFCu;
  if (addr >= g_psx_ram_size || g_psx_ram_size - addr < length) return 0;
  if (length == 0) return 1;

  const int32_t saved_ch = g_dma_cur_ch;
  const uint32_t saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
  g_dma_cur_ch = 3;
  g_dma_cur_bcr = length / 4;
  ++g_dma_exec_depth;
  const bool logged = !cd_protected_window(addr);
  if (logged) overlay_capture_before_dma(addr, length);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t off = 0; off < length; off += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + off, 4);  // little-endian host, like the guest
    g_dma_cur_madr = addr + off;
    psx_write_word(addr + off, word);
  }
  dirty_ram_mark_executable_range(addr, length);
  if (logged) {
    if (lba >= 0) cd_dma_log_append(lba, addr, length);
    overlay_capture_on_dma(addr, length, memory_get_ram_ptr() + addr);
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = saved_ch;
  g_dma_cur_madr = saved_madr;
  g_dma_cur_bcr = saved_bcr;
  return 1;
}
