#pragma once
// The CD-ROM controller's registers (0x1F801800-0x1F801803, selected with its
// index register) and its timing for the device service.

#include <cstdint>

uint32_t cdrom_read(uint32_t address);
// Writes the register at the address (the low byte is used).
void cdrom_write(uint32_t address, uint32_t value, int width);
void cdrom_advance(uint32_t n);
// 0xFFFFFFFF when mask bit 2 is clear or nothing is pending; otherwise cycles
// until the controller's next event.
uint32_t cdrom_cycles_to_irq(uint32_t mask);

// Read commands started, read starts that came before the previous read had
// delivered a sector, and the longest unbroken run of such starts; each
// pointer may be null.
void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads,
                             uint32_t* silent_run_max);

// ---- What DMA channel 3 asks of the drive ----
// 32-bit words of the sector waiting in the data FIFO ((size + 3) / 4), or
// 585 or 512 by mode register bit 5 when the FIFO is empty.
uint32_t cdrom_dma_sector_word_count();
// Non-zero when the drive can deliver a DMA word now.
int cdrom_dma_ready();
// The next whole 32-bit word of the data FIFO; 0 when none.
uint32_t cdrom_dma_read();
// The next word, a partial last word padded with zero bytes; 0 when none.
uint32_t cdrom_dma_read_padded();
// The sector of the drive's last Setloc; negative when none.
int32_t cdrom_get_setloc_lba();

// The drive's state as the DMA diagnostics read it.
struct CdromDebugSnapshot {
  uint32_t data_fifo_size;
  uint32_t data_fifo_pos;
  uint8_t data_fifo_has_data;
  uint8_t mode;
  int32_t last_sector_lba;
  uint32_t last_sector_size;
  uint8_t last_sector_mode;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
