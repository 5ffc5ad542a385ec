// Sound RAM transfers: the words DMA channel 4 moves to and from sound RAM at
// the transfer address, and the host-side views of sound RAM. (The manual
// transfer through the FIFO register is part of the register file.)
#include <algorithm>
#include <cstring>

#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"

using namespace spu;

void spu_dma_write(uint32_t word) {
  spu_catch_up();
  spu_irq_check(transfer_addr, 4);
  if (transfer_addr + 3 <= kRamMask) {
    spu_ram[transfer_addr] = static_cast<uint8_t>(word);
    spu_ram[transfer_addr + 1] = static_cast<uint8_t>(word >> 8);
    spu_ram[transfer_addr + 2] = static_cast<uint8_t>(word >> 16);
    spu_ram[transfer_addr + 3] = static_cast<uint8_t>(word >> 24);
  }
  transfer_addr = (transfer_addr + 4) & kRamMask;
}

uint32_t spu_dma_read() {
  spu_catch_up();
  spu_irq_check(transfer_addr, 4);
  uint32_t word = 0;
  if (transfer_addr + 3 <= kRamMask)
    word = spu_ram[transfer_addr] | (uint32_t{spu_ram[transfer_addr + 1]} << 8) |
           (uint32_t{spu_ram[transfer_addr + 2]} << 16) | (uint32_t{spu_ram[transfer_addr + 3]} << 24);
  transfer_addr = (transfer_addr + 4) & kRamMask;
  return word;
}

int spu_dma_ready() { return 1; }

uint8_t* spu_get_ram() { return spu_ram; }
uint8_t* spu_get_ram_ptr() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return kRamBytes; }

uint32_t spu_ram_peek(uint32_t offset, void* destination, uint32_t length) {
  if (!destination || offset > kRamMask) return 0;
  const uint32_t n = std::min(length, kRamBytes - offset);
  std::memcpy(destination, spu_ram + offset, n);
  return n;
}
