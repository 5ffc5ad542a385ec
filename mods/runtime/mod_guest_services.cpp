// Guest services for plugins: thin, validated fronts over the CPU dispatch,
// the RAM stores, the SPU transfer and the GPU command port.
#include "mods/runtime/mod_guest_services.h"

#include <cstddef>
#include <cstring>

#include "cdrom/spu.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_services.h"

namespace {

// Everything from muldiv_ready_cycle to the end of CPUState is saved and put back as one block by
// the uncharged call. A field added behind that member is rolled back with it.
constexpr size_t kTimingAt = offsetof(CPUState, muldiv_ready_cycle);
constexpr size_t kTimingBytes = sizeof(CPUState) - kTimingAt;

// Whether [address, address + length) lies in guest RAM (any segment).
bool in_ram(uint32_t address, uint64_t length) {
  // Addresses above 0xBFFFFFFF must be refused before masking, which would otherwise fold them
  // onto RAM.
  if (address > 0xBFFFFFFFu) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  // Subtracting only after phys is known to be in range avoids wrapping. With 2 MiB of RAM,
  // 0x801FFFF0 allows at most 16 bytes.
  return phys < g_psx_ram_size && length <= g_psx_ram_size - phys;
}

// Runs a guest function between two points of the caller's code and puts gpr, pc, hi and lo back
// afterwards. What the function wrote to guest memory stays.
uint32_t call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
              uint32_t a3) {
  // Room for 32 general registers plus pc, hi and lo.
  uint32_t saved[35];
  std::memcpy(saved, cpu->gpr, sizeof cpu->gpr);
  saved[32] = cpu->pc;
  saved[33] = cpu->hi;
  saved[34] = cpu->lo;
  cpu->gpr[31] = return_address;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, target, return_address);
  // The result must be read before the registers are restored, which overwrites it.
  const uint32_t v0 = cpu->gpr[2];
  std::memcpy(cpu->gpr, saved, sizeof cpu->gpr);
  cpu->pc = saved[32];
  cpu->hi = saved[33];
  cpu->lo = saved[34];
  psx_snapshot_host_call_end();
  return v0;
}

}  // namespace

// A refused call returns 0, which cannot be told from a guest function that returned 0.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
  if (psx_mod_host_output_scope() || !cpu) return 0;
  return call(cpu, target, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit,
                                              int* charged, uint64_t* counted) {
  if (charged) *charged = 0;
  if (counted) *counted = 0;
  if (psx_mod_host_output_scope() || !cpu) return 0;
  // Taken before the freeze begins, so that it holds the timing state from before the call.
  uint8_t timing[kTimingBytes];
  std::memcpy(timing, reinterpret_cast<const uint8_t*>(cpu) + kTimingAt, kTimingBytes);
  PsxCycleFreezeSave save;
  const bool opened = psx_cycle_uncharged_begin(&save, cycle_limit) != 0;
  uint32_t v0 = 0;
  if (!psx_mod_host_output_scope()) v0 = call(cpu, target, return_address, a0, a1, a2, a3);
  if (opened) {
    // The count is read while the uncharged section is still open, before the end call closes it.
    const uint64_t cycles = psx_cycle_uncharged_counted();
    const bool frozen = psx_cycle_uncharged_end(&save) != 0;
    // The timing fields go back only if time was still frozen at the end. Once the limit was
    // passed the cycles really elapsed, and the old values would no longer fit the clock.
    if (frozen) std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kTimingAt, timing, kTimingBytes);
    if (charged) *charged = frozen ? 0 : 1;
    if (counted) *counted = cycles;
  }
  return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit, int* charged) {
  return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, cycle_limit, charged,
                                              nullptr);
}

// Checks the host-output scope only. Address, length and tag go to dma_host_cdrom_write, whose
// answer is returned.
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector_tag) {
  if (psx_mod_host_output_scope()) return 0;
  return dma_host_cdrom_write(address, data, length, sector_tag);
}

// Writes single bytes up to a word boundary, then words, then the rest. Six bytes at 0x80010003
// become one byte, one word and one byte. The whole range is checked first, so a refused call
// writes nothing.
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
  if (psx_mod_host_output_scope() || (!data && length != 0) || !in_ram(address, length)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t n = length;
  while (n > 0 && (address & 3u)) {
    psx_host_write_byte(address++, *bytes++);
    --n;
  }
  for (; n >= 4; n -= 4, address += 4, bytes += 4) {
    // Built from bytes, so the source needs no alignment.
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    psx_host_write_word(address, word);
  }
  while (n > 0) {
    psx_host_write_byte(address++, *bytes++);
    --n;
  }
  return 1;
}

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop) {
  if ((spu_address & 7u) || (guest_address & 3u) || (bytes & 3u) || psx_mod_host_output_scope() ||
      spu_address > 0x7FFFFu || bytes > 0x80000u || !in_ram(guest_address, bytes))
    return 0;
  // The transfer address register counts in units of 8 bytes, hence the alignment check above:
  // 0x1010 is written as 0x202.
  psx_write_half(0x1F801DA6u, spu_address / 8);
  const uint32_t control = psx_read_half(0x1F801DAAu);
  // Bits 4 and 5 select the transfer mode. They are cleared and then set to DMA write, and the
  // other control bits are kept.
  psx_write_half(0x1F801DAAu, (control & 0xFFCFu) | 0x20u);
  for (uint32_t at = 0; at < bytes; at += 4) spu_dma_write(psx_mod_read_word(guest_address + at));
  // Without stop the unit remains in DMA write mode after the upload.
  if (stop) psx_write_half(0x1F801DAAu, control & 0xFFCFu);
  return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
  if (width == 0 || width > 1024 || height == 0 || height > 512 || x >= 1024 || y >= 512 || (guest_address & 3u) ||
      psx_mod_host_output_scope())
    return 0;
  // Two 16-bit pixels fill one word, and an odd count is rounded up: 3 by 3 pixels need 5 words.
  // The size limits above keep the product well within 32 bits.
  const uint32_t words = (width * height + 1) / 2;
  if (!in_ram(guest_address, static_cast<uint64_t>(words) * 4)) return 0;
  gpu_set_gp0_source(guest_address);
  // DMA direction off, then a cache clear, then the CPU-to-VRAM copy with position and size. The
  // GPU takes the words that follow as pixels, so exactly the computed number must be sent.
  gpu_write_gp1(0x04000000u);
  gpu_write_gp0(0x01000000u);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(x | (y << 16));
  gpu_write_gp0(width | (height << 16));
  for (uint32_t k = 0; k < words; ++k) {
    gpu_set_gp0_source(guest_address + 4 * k);
    gpu_write_gp0(psx_mod_read_word(guest_address + 4 * k));
  }
  // Sets the DMA direction to CPU-to-GPU for images of 31 pixels or more. Smaller ones leave it
  // off.
  if (width * height + 1 >= 32) gpu_write_gp1(0x04000002u);
  return 1;
}
