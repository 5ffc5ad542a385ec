#pragma once
// Shared state of the memory unit's source files (bus, I/O routing, dirty-RAM
// pages, kernel bless, mod arenas, memory control). Not for other units.

#include <cstdint>
#include <cstring>

#include "core/memory.h"

namespace psx_mem {

extern uint8_t ram[kPsxRamCapacity];
extern uint8_t scratchpad[kPsxScratchpadBytes];
extern uint8_t bios_rom[kPsxBiosRomBytes];
extern uint32_t cache_ctrl;
extern uint32_t* sr_ptr;
extern uint8_t s_low_ram_old[16];

// Memory-control registers and the RAM size register (I/O routing).
extern uint32_t mem_ctrl[16];
extern uint32_t ram_size_reg;

inline uint32_t width_mask(uint32_t w) {
  return w >= 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1;
}

// Little-endian load of w bytes at `off` of a store of `size` bytes. A
// misaligned access near the end never reaches past the store: bytes beyond
// it read as 0.
inline uint32_t load_le(const uint8_t* base, uint32_t size, uint32_t off, uint32_t w) {
  if (static_cast<uint64_t>(off) + w <= size) {
    if (w == 4) {
      uint32_t v;
      std::memcpy(&v, base + off, 4);
      return v;
    }
    if (w == 2) {
      uint16_t v;
      std::memcpy(&v, base + off, 2);
      return v;
    }
    return base[off];
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < w; ++i)
    if (static_cast<uint64_t>(off) + i < size) v |= static_cast<uint32_t>(base[off + i]) << (8 * i);
  return v;
}

// Little-endian store of w bytes; bytes that would fall past the store are
// dropped.
inline void store_le(uint8_t* base, uint32_t size, uint32_t off, uint32_t value, uint32_t w) {
  if (static_cast<uint64_t>(off) + w <= size) {
    if (w == 4) {
      std::memcpy(base + off, &value, 4);
    } else if (w == 2) {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(base + off, &v, 2);
    } else {
      base[off] = static_cast<uint8_t>(value);
    }
    return;
  }
  for (uint32_t i = 0; i < w; ++i)
    if (static_cast<uint64_t>(off) + i < size) base[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t ram_word(uint32_t index) { return load_le(ram, kPsxRamCapacity, index, 4); }
inline uint32_t rom_word(uint32_t offset) { return load_le(bios_rom, kPsxBiosRomBytes, offset, 4); }

// The active BIOS image is SCPH-1001 (CRC-32 0x37157331).
bool bios_is_scph1001();

// Dirty pages, text guard and overlay watch of a RAM store at index p
// (steps taken before the bytes are written).
void dirty_ram_on_ram_store(uint32_t p, uint32_t value, uint32_t w);
// The same for a store at index p > 0xFFFF, off the text image and off the
// pages the overlay loader watches, on RAM page `page` (all that is left
// then: the clear of a page that ran code). dispatch false: the caller knows
// the page's dispatch bitmaps empty since its last clear (only its
// executed-code bits are cleared; the rest is the same).
void dirty_ram_on_plain_store(uint32_t page, bool dispatch = true);

// The registered text image (reference bytes, RAM range [lo, hi)), which the
// store path compares stores into the range with.
extern uint8_t* s_text_ref;
extern uint32_t s_text_lo;
extern uint32_t s_text_hi;

// Kernel bless: the write rule for a store at RAM index p <= 0xFFFF, the
// uninitialised state, and dropping every verdict (counted).
void kernel_bless_on_ram_store(uint32_t p);
void kernel_bless_reset_for_boot();
void kernel_bless_drop_all_verdicts();
// On and with a window starting below 16 that does not end at 0.
bool kernel_bless_window_covers_low_ram();

// Mod arenas: host pointer of an access of w bytes at physical p when it lies
// wholly in the used part of the GPU-DMA arena or the mod arena, else null.
uint8_t* mod_arena_ptr(uint32_t p, uint32_t w);

// The RAM size request, applied by memory_init.
void ram_geometry_apply();

// The store-watch record for a word store to RAM index 0x79D44.
constexpr uint32_t kStoreWatchIndex = 0x79D44u;
void store_watch_note(uint32_t value, uint32_t old_word);

}  // namespace psx_mem
