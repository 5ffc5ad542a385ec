#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "base/process_exit.h"
#include "base/zero_pages.h"
#include "core/cpu_state.h"
#include "core/data_shards.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory_internal.h"
#include "core/mod_memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"

namespace psx_mem {

// Page-aligned so that its clear hands back whole pages (zero_fill_pages).
alignas(4096) uint8_t ram[kPsxRamCapacity];
alignas(64) uint8_t scratchpad[kPsxScratchpadBytes];
alignas(64) uint8_t bios_rom[kPsxBiosRomBytes];
uint32_t cache_ctrl = 0;
uint32_t* sr_ptr = nullptr;
uint8_t s_low_ram_old[16];

bool bios_is_scph1001() { return psx_bios_image.crc32 == kPsxBiosCrcScph1001; }

}  // namespace psx_mem

using namespace psx_mem;

uint8_t* g_psx_ram = psx_mem::ram;
uint32_t g_psx_ram_size = kPsxRam2M;
uint32_t g_psx_ram_mask = kPsxRam2M - 1;

uint64_t g_guest_store_count = 0;
int g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
int g_host_store_depth = 0;
void (*g_overlay_flush_pending_cycles)() = nullptr;

namespace {

int s_ls_op_active = 0;
int s_low_ram_view_old = 0;
uint8_t s_low_ram_at_entry[16];
int s_low_ram_at_entry_valid = 0;
uint32_t s_bios_checksum = 0;

inline const PsxExecLink& exec() { return *g_psx_links.exec; }
inline int32_t dma_depth() { return *g_psx_links.dma->g_dma_exec_depth; }
inline uint32_t last_store_pc() { return *g_psx_links.debug->g_debug_last_store_pc; }

// ---- Read decode -----------------------------------------------------------

uint32_t decode_read(uint32_t v, uint32_t w) {
  if (v == kPsxCacheCtrlAddr && w == 4) return cache_ctrl;
  if (v > 0xBFFFFFFFu) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((v & 0x1F800000u) == 0) {
    const uint32_t index = v & g_psx_ram_mask;
    const uint32_t value = load_le(ram, kPsxRamCapacity, index, w);
    if (w == 4 && *g_psx_links.debug->g_ram_read_watch_active)
      g_psx_links.debug->debug_server_trace_ram_read_watch(index, value);
    return value;
  }
  const uint32_t p = v & 0x1FFFFFFFu;
  if (p < 0x1F800000u) {
    if (const uint8_t* arena = mod_arena_ptr(p, w)) return load_le(arena, w, 0, w);
    if (p < 0x1F000000u) return 0;
    // Expansion region 1: nothing answers, the bus floats high.
    return g_psx_links.source_gpu->source_gpu_runtime_active() ? 0 : width_mask(w);
  }
  if (p < 0x1F800000u + kPsxScratchpadBytes)
    return load_le(scratchpad, kPsxScratchpadBytes, p - 0x1F800000u, w);
  if (p >= 0x1F801000u && p <= 0x1F803FFFu) {
    if (w == 4) return mmio_read32(p);
    if (w == 2) return mmio_read16(p);
    return mmio_read8(p);
  }
  if (p >= 0x1FC00000u && p < 0x1FC00000u + kPsxBiosRomBytes)
    return load_le(bios_rom, kPsxBiosRomBytes, p - 0x1FC00000u, w);
  return 0;
}

// The load/store recorder keeps the guest code's own accesses: not a DMA's,
// not one nested in a recorded access, and not one that a device service
// makes on the host's behalf (a device model, a diagnostic or the host frame
// reading guest RAM for itself), which a replay of the code never makes.
uint32_t guest_read(uint32_t address, uint32_t w) {
  const PsxExecLink& x = exec();
  if (*x.g_ls_mode == 2) return x.ls_read_hook(address, w, 0);
  if (g_ds_recording && dma_depth() == 0 && !psx_get_in_exception()) ds_note_read(address, w);
  if (*x.g_ls_mode == 1 && !s_ls_op_active && *x.g_ls_suppress_record == 0 && dma_depth() <= 0 &&
      !psx_in_device_service) {
    s_ls_op_active = 1;
    const uint64_t before = psx_get_cycle_count();
    const uint32_t value = decode_read(address, w);
    const uint64_t moved = psx_get_cycle_count() - before;
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) {
      x.ls_read_hook(address, w, value & width_mask(w));
      x.ls_note_access(moved, g_psx_load_bus_wait);
    }
    g_psx_load_bus_wait = 0;
    return value;
  }
  return decode_read(address, w);
}

// ---- Store guards ------------------------------------------------------------

// Kernel (below 0x10000) and shell (from 0x30000) code still as the ROM holds it.
bool code_intact(uint32_t x) {
  if (x < 0x10000u) return ram_word(x) == rom_word(x - 0x500u + 0x10000u);
  if (x >= 0x30000u) return ram_word(x) == rom_word(x - 0x30000u + 0x18000u);
  return false;
}

// The switch is read once, at the first store that asks (-1: not yet).
int8_t s_card_event_guard = -1;

[[gnu::noinline, gnu::cold]] bool card_event_guard_read() {
  s_card_event_guard = psx::env_first("PSX_QUORVE_CARD_EVCB_PROTECT") == '1' ? 1 : 0;
  return s_card_event_guard != 0;
}

[[gnu::always_inline]] inline bool card_event_guard_armed() {
  const int8_t armed = s_card_event_guard;
  return __builtin_expect(armed < 0, 0) ? card_event_guard_read() : armed != 0;
}

// Drops particular word stores of known BIOS and game code into the lowest
// RAM bytes and into one kernel event control block.
bool store_guard_drops(uint32_t p, uint32_t value) {
  const bool game_started = exec().fntrace_is_game_started() != 0;
  const uint32_t spc = last_store_pc();
  if (p <= 15 && game_started && !g_psx_links.source_gpu->source_gpu_runtime_active()) {
    if (spc == 0x00000F00u && bios_is_scph1001() && code_intact(0xF00)) return true;
    if (p == 0) {
      switch (spc) {
        case 0x80012434u:
        case 0x800125ACu:
        case 0xBFC04E90u:
        case 0xBFC04EF0u:
        case 0xBFC05164u:
        case 0xBFC0D634u:
          return true;
        case 0x80056EB4u:
        case 0x800585E4u:
        case 0x80058788u:
        case 0x80059C50u:
          if (bios_is_scph1001() && code_intact(spc & 0x1FFFFFFFu)) return true;
          break;
        default:
          break;
      }
    }
  }
  if (p < 0x800000u && card_event_guard_armed() && game_started && spc == 0x00001CE4u &&
      value == 0x2000u && p > 3 && p + 8 <= 0x7FFFFFu && bios_is_scph1001() &&
      code_intact(0x1CE4)) {
    const uint32_t spec = ram_word(p + 4);
    if (ram_word(p - 4) == 0xF0000011u && ram_word(p) == 0x4000u &&
        (spec == 0x4u || spec == 0x100u || spec == 0x200u || spec == 0x2000u || spec == 0x8000u) &&
        ram_word(p + 8) == 0x2000u)
      return true;
  }
  return false;
}

// ---- RAM store ---------------------------------------------------------------

void ram_store(uint32_t p, uint32_t value, uint32_t w) {
  // A word a DMA transfer is still to read: the transfer first reads what
  // it would have read by now.
  if (__builtin_expect(psx_dma_source_hit(p, w), 0)) psx_devices_mmio_sync_for(kPsxDevMedia);
  const PsxDebugLink& dbg = *g_psx_links.debug;
  if (w == 4 && p == 0x79D44u) store_watch_note(value, ram_word(p));
  const uint32_t initiator = *g_psx_links.dma->g_dma_initiator_pc;
  const uint32_t writer_pc = (dma_depth() > 0 && initiator != 0) ? initiator : last_store_pc();
  dbg.parity_trace_note_write(p, w, writer_pc);
  dbg.card_data_writes_check(p, value, w);
  dirty_ram_on_ram_store(p, value, w);
  if (dma_depth() > 0 || g_host_store_depth > 0) exec().pgxp_invalidate_word(p);
  store_le(ram, kPsxRamCapacity, p, value, w);
  if (p <= 15) {
    const uint32_t end = p + w < 16 ? p + w : 16;
    std::memcpy(s_low_ram_old + p, ram + p, end - p);
  }
}

// The store count and the last store's tracking, as every CPU store makes
// them (value already cut to its width).
[[gnu::always_inline]] inline void note_cpu_store(uint32_t v, uint32_t value, uint32_t w) {
  ++g_guest_store_count;
  if (g_psx_track_last_store) {
    if (w == 4) {
      g_guest_last_store_addr = v;
      g_guest_last_store_val = value;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
}

void raw_store(uint32_t v, uint32_t value, uint32_t w) {
  value &= width_mask(w);
  note_cpu_store(v, value, w);
  // With the cache isolated, CPU stores reach only the cache (and, in
  // scratchpad mode, the scratchpad), whatever the address.
  if (sr_ptr && (*sr_ptr & kPsxSrIsc) && dma_depth() == 0 && g_host_store_depth == 0) {
    if (*exec().g_ls_mode == 1) exec().ls_shadow_record_unreplayable();
    psx_icache_isc_store(cache_ctrl, v, value);
    if ((cache_ctrl & 0x81u) == 0x80u)
      for (uint32_t i = 0; i < w; ++i)
        scratchpad[(v + i) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  if (v == kPsxCacheCtrlAddr && w == 4) {
    cache_ctrl = value;
    return;
  }
  if (v > 0xBFFFFFFFu) {
    ++g_kseg2_ignored_writes;
    return;
  }
  uint32_t p = v & 0x1FFFFFFFu;
  const bool ram_window = (v & 0x1F800000u) == 0;
  if (ram_window) p &= g_psx_ram_mask;
  if (w == 4 && ram_window && store_guard_drops(p, value)) return;
  if (ram_window) {
    ram_store(p, value, w);
    return;
  }
  if (p < 0x1F800000u) {
    if (uint8_t* arena = mod_arena_ptr(p, w)) store_le(arena, w, 0, value, w);
    return;
  }
  if (p < 0x1F800000u + kPsxScratchpadBytes) {
    if (dma_depth() > 0 || g_host_store_depth > 0) exec().pgxp_invalidate_word(p);
    store_le(scratchpad, kPsxScratchpadBytes, p - 0x1F800000u, value, w);
    return;
  }
  if (p >= 0x1F801000u && p <= 0x1F803FFFu) {
    if (w == 4)
      mmio_write32(p, value);
    else if (w == 2)
      mmio_write16(p, value);
    else
      mmio_write8(p, value);
  }
  // The BIOS ROM and everything else: dropped.
}

void guest_write(uint32_t address, uint32_t value, uint32_t w) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(address, value, w);
    return;
  }
  const PsxExecLink& x = exec();
  if (*x.g_ls_mode == 2) {
    x.ls_write_hook(address, w, value);
    return;
  }
  if (g_ds_recording) {
    if (dma_depth() <= 0) {
      if (!psx_get_in_exception()) ds_note_write(address, w);
      if (*x.g_ls_mode != 1) {
        raw_store(address, value, w);
        return;
      }
    } else {
      ds_note_dma_write();
    }
  }
  if (*x.g_ls_mode == 1 && !s_ls_op_active && *x.g_ls_suppress_record == 0 && dma_depth() <= 0 &&
      !psx_in_device_service) {
    const bool recorded = !psx_get_in_exception();
    if (recorded) x.ls_write_hook(address, w, value);
    s_ls_op_active = 1;
    const uint64_t before = psx_get_cycle_count();
    raw_store(address, value, w);
    const uint64_t moved = psx_get_cycle_count() - before;
    s_ls_op_active = 0;
    if (recorded) x.ls_note_access(moved, 0);
    return;
  }
  raw_store(address, value, w);
}

void host_write(uint32_t address, uint32_t value, uint32_t w) {
  ++g_host_store_depth;
  guest_write(address, value, w);
  --g_host_store_depth;
}

}  // namespace

// ---- Plain RAM stores ----------------------------------------------------------

namespace {

// Nothing on the store path is live: one combined test (each flag is host
// state that only host code switches).
[[gnu::always_inline]] inline bool hooks_quiet() {
  const PsxExecLink& x = exec();
  const int* const checks = g_psx_links.debug->store_checks_live;
  return !g_overlay_flush_pending_cycles && !g_psx_render_pass_active && *x.g_ls_mode == 0 &&
         !g_ds_recording && dma_depth() == 0 && g_host_store_depth == 0 &&
         !(sr_ptr && (*sr_ptr & kPsxSrIsc)) && checks && *checks == 0 && !card_event_guard_armed();
}

// The same without the card event guard (asked apart by the plain store).
[[gnu::always_inline]] inline bool hooks_quiet_but_card_guard() {
  const PsxExecLink& x = exec();
  const int* const checks = g_psx_links.debug->store_checks_live;
  return !g_overlay_flush_pending_cycles && !g_psx_render_pass_active && *x.g_ls_mode == 0 &&
         !g_ds_recording && dma_depth() == 0 && g_host_store_depth == 0 &&
         !(sr_ptr && (*sr_ptr & kPsxSrIsc)) && checks && *checks == 0;
}

}  // namespace

bool psx_store_hooks_quiet() { return hooks_quiet(); }

// Compiled overlay code runs with its library's cycle flush installed, which
// every general store calls first; that library counts no cycles for the
// flush (each function charges its own), so the call changes nothing and the
// rest of the test decides.
bool psx_store_hooks_quiet_compiled() {
  const PsxExecLink& x = exec();
  const int* const checks = g_psx_links.debug->store_checks_live;
  return !g_psx_render_pass_active && *x.g_ls_mode == 0 && !g_ds_recording && dma_depth() == 0 &&
         g_host_store_depth == 0 && !(sr_ptr && (*sr_ptr & kPsxSrIsc)) && checks && *checks == 0 &&
         !card_event_guard_armed();
}
void psx_store_card_guard_reset_for_tests() { s_card_event_guard = -1; }

namespace {

template <uint32_t W>
[[gnu::always_inline]] inline void ram_put(uint32_t p, uint32_t value) {
  // (p is aligned and at most the mask: the bytes lie inside the RAM.)
  if constexpr (W == 4) {
    std::memcpy(ram + p, &value, 4);
  } else if constexpr (W == 2) {
    const uint16_t h = static_cast<uint16_t>(value);
    std::memcpy(ram + p, &h, 2);
  } else {
    ram[p] = static_cast<uint8_t>(value);
  }
}

// A plain store before the card event guard's switch was read, or with the
// guard armed (out of line, so that the common store needs no frame).
template <uint32_t W>
[[gnu::noinline, gnu::cold]] bool store_ram_plain_card_guard(uint32_t v, uint32_t value) {
  if (card_event_guard_armed()) return false;
  return psx_store_ram_plain(v, value, W);
}

// A plain store whose bookkeeping has something to do (out of line, so that
// the common store needs no frame).
template <uint32_t W, bool dispatch = true>
[[gnu::noinline]] bool store_ram_plain_noted(uint32_t p, uint32_t value) {
  if (p > 0xFFFFu && !(s_text_ref && p >= s_text_lo && static_cast<uint64_t>(p) + W <= s_text_hi))
    dirty_ram_on_plain_store(p >> 12, dispatch);
  else
    dirty_ram_on_ram_store(p, value, W);
  ram_put<W>(p, value);
  return true;
}

// The plain store of W bytes (see psx_store_ram_plain). Of the store path's
// bookkeeping (dirty_ram_on_ram_store) only the kernel's pages, the text
// image's range and a page that ran code can do anything here (a store into
// a word of a range the overlay loader watches is refused below): anything
// else leaves it out.
// (Asked: the caller asked psx_store_hooks_quiet() and has run no host code
// since, so nothing on the store path can be live. Not dispatch: the caller
// knows the page's dispatch bitmaps empty since its last clear.)
// (Watched: a word of a range the overlay loader watches is taken too, with the whole
// store path's bookkeeping, which tells the loader; for compiled code, which
// may run the loader's code at any store.)
template <uint32_t W, bool asked = false, bool dispatch = true, bool watched = false>
[[gnu::always_inline]] inline bool store_ram_plain(uint32_t v, uint32_t value) {
  // The RAM window below KSEG2, aligned.
  if (v >= 0xC0000000u || (v & 0x1F800000u) != 0 || (v & (W - 1)) != 0) return false;
  const uint32_t p = v & 0x1FFFFFFFu & g_psx_ram_mask;
  const uint32_t page = p >> 12;
  // A page of kind 1 is none of the kernel's, the store watch's, the text
  // image's, the overlay loader's or the DMA source watch's (see
  // g_plain_store_pages): none of the tests below applies to it.
  const uint8_t kind = g_plain_store_pages[page];
  bool on_watched = false;
  if (kind != 1) {
    // Not the low bytes the store guard and the low-RAM copy look at, nor
    // the store watch's word, nor a word a DMA transfer is still to read.
    if (p < 16 || (p & ~3u) == 0x79D44u) return false;
    if (kind == 0 && psx_dma_source_hit(p, W)) return false;
    // Only a store into a word of a watched range is the loader's business.
    on_watched = ((overlay_watch_bitmap[page >> 5] >> (page & 31)) & 1u) && overlay_watch_word_hit(p, W);
    if (!watched && on_watched) return false;
  }
  if constexpr (!asked) {
    if (!hooks_quiet_but_card_guard()) return false;
    if (__builtin_expect(s_card_event_guard != 0, 0)) return store_ram_plain_card_guard<W>(v, value);
  }
  if constexpr (W < 4) value &= (1u << (8 * W)) - 1u;
  note_cpu_store(v, value, W);
  if (watched && on_watched) {
    dirty_ram_on_ram_store(p, value, W);
    ram_put<W>(p, value);
    return true;
  }
  const uint32_t* const exec_pages = g_psx_links.exec->g_dirty_ram_exec_page_bitmap;
  if (((exec_pages[page >> 5] >> (page & 31)) & 1u) ||
      (kind != 1 && (p <= 0xFFFFu || (s_text_ref && p >= s_text_lo && static_cast<uint64_t>(p) + W <= s_text_hi))))
    return store_ram_plain_noted<W, dispatch>(p, value);
  ram_put<W>(p, value);
  return true;
}

}  // namespace

bool psx_store_ram_plain(uint32_t v, uint32_t value, uint32_t w) {
  if (w == 4) return store_ram_plain<4>(v, value);
  if (w == 2) return store_ram_plain<2>(v, value);
  if (w == 1) return store_ram_plain<1>(v, value);
  return false;
}
bool psx_store_ram_plain_word(uint32_t v, uint32_t value) { return store_ram_plain<4>(v, value); }
bool psx_store_ram_plain_half(uint32_t v, uint32_t value) { return store_ram_plain<2>(v, value); }
bool psx_store_ram_plain_byte(uint32_t v, uint32_t value) { return store_ram_plain<1>(v, value); }

bool psx_store_ram_plain_asked(uint32_t v, uint32_t value, uint32_t w) {
  if (w == 4) return store_ram_plain<4, true>(v, value);
  if (w == 2) return store_ram_plain<2, true>(v, value);
  if (w == 1) return store_ram_plain<1, true>(v, value);
  return false;
}
bool psx_store_ram_plain_asked_undispatched(uint32_t v, uint32_t value, uint32_t w) {
  if (w == 4) return store_ram_plain<4, true, false>(v, value);
  if (w == 2) return store_ram_plain<2, true, false>(v, value);
  if (w == 1) return store_ram_plain<1, true, false>(v, value);
  return false;
}
bool psx_store_ram_plain_word_asked(uint32_t v, uint32_t value) { return store_ram_plain<4, true>(v, value); }
int psx_store_ram_compiled_word(uint32_t v, uint32_t value) { return store_ram_plain<4, true, true, true>(v, value) ? 1 : 0; }
int psx_store_ram_compiled_half(uint32_t v, uint32_t value) { return store_ram_plain<2, true, true, true>(v, value) ? 1 : 0; }
int psx_store_ram_compiled_byte(uint32_t v, uint32_t value) { return store_ram_plain<1, true, true, true>(v, value) ? 1 : 0; }
bool psx_store_ram_plain_half_asked(uint32_t v, uint32_t value) { return store_ram_plain<2, true>(v, value); }
bool psx_store_ram_plain_byte_asked(uint32_t v, uint32_t value) { return store_ram_plain<1, true>(v, value); }

// ---- DMA block stores into RAM ---------------------------------------------------

uint32_t psx_dma_ram_block_words(uint32_t p, uint32_t n) {
  // Only a DMA's own store, with nothing else on the store path live: every
  // per-word effect left is then the store count, the last-store tracking,
  // the PGXP invalidation, the dirty-page bookkeeping and the bytes.
  const PsxExecLink& x = exec();
  const int* const checks = g_psx_links.debug->store_checks_live;
  if (n == 0 || g_overlay_flush_pending_cycles || g_psx_render_pass_active || *x.g_ls_mode != 0 ||
      g_ds_recording || dma_depth() <= 0 || g_host_store_depth != 0 || !checks || *checks != 0 ||
      card_event_guard_armed())
    return 0;
  // Above the kernel's pages (kernel bless, the low-RAM copy, the store
  // guard), aligned, and up to the RAM's end (no wrap inside a block).
  if ((p & 3) || p <= 0xFFFFu || p >= g_psx_ram_size) return 0;
  const uint32_t to_end = (g_psx_ram_size - p) / 4;
  if (n > to_end) n = to_end;
  // Not over the store watch's word.
  if (p <= 0x79D44u && (0x79D44u - p) / 4 < n) n = (0x79D44u - p) / 4;
  // Not into a page the overlay loader watches (its hooks run per word).
  const uint32_t first_page = p >> 12;
  const uint32_t last_page = (p + 4 * n - 1) >> 12;
  for (uint32_t page = first_page; n > 0 && page <= last_page; ++page) {
    if ((overlay_watch_bitmap[page >> 5] >> (page & 31)) & 1u) {
      n = page == first_page ? 0 : ((page << 12) - p) / 4;
      break;
    }
  }
  return n;
}

void psx_dma_store_ram_words(uint32_t p, const uint32_t* words, uint32_t n) {
  if (n == 0) return;
  const uint32_t end = p + 4 * n;
  const PsxExecLink& x = exec();
  for (uint32_t at = p; at < end;) {
    const uint32_t page = at >> 12;
    const uint32_t page_end = (page + 1) << 12 < end ? (page + 1) << 12 : end;
    const bool on_text = s_text_ref && at < s_text_hi && page_end > s_text_lo;
    if (on_text) {
      // The text image's compare is per word.
      for (uint32_t q = at; q < page_end; q += 4) dirty_ram_on_ram_store(q, words[(q - p) / 4], 4);
    } else {
      // The store path then only clears the page's executed-code bits, once.
      dirty_ram_on_plain_store(page);
    }
    at = page_end;
  }
  for (uint32_t q = p; q < end; q += 4) x.pgxp_invalidate_word(q);
  std::memcpy(ram + p, words, 4u * n);
  g_guest_store_count += n;
  if (g_psx_track_last_store) {
    g_guest_last_store_addr = end - 4;
    g_guest_last_store_val = words[n - 1];
  }
}

uint32_t psx_read_word(uint32_t address) { return guest_read(address, 4); }
uint32_t psx_read_half(uint32_t address) { return guest_read(address, 2); }
uint32_t psx_read_byte(uint32_t address) { return guest_read(address, 1); }
uint32_t psx_guest_read_word(uint32_t address) { return guest_read(address, 4); }
uint32_t psx_guest_read_half(uint32_t address) { return guest_read(address, 2); }
uint32_t psx_guest_read_byte(uint32_t address) { return guest_read(address, 1); }

void psx_write_word(uint32_t address, uint32_t value) { guest_write(address, value, 4); }
void psx_write_half(uint32_t address, uint32_t value) { guest_write(address, value, 2); }
void psx_write_byte(uint32_t address, uint32_t value) { guest_write(address, value, 1); }

void psx_write_word_raw(uint32_t address, uint32_t value) { raw_store(address, value, 4); }
void psx_write_half_raw(uint32_t address, uint32_t value) { raw_store(address, value, 2); }
void psx_write_byte_raw(uint32_t address, uint32_t value) { raw_store(address, value, 1); }

void psx_host_write_word(uint32_t address, uint32_t value) { host_write(address, value, 4); }
void psx_host_write_half(uint32_t address, uint32_t value) { host_write(address, value, 2); }
void psx_host_write_byte(uint32_t address, uint32_t value) { host_write(address, value, 1); }

int psx_peek_word(uint32_t address, uint32_t* out) {
  if ((address & 3) || address > 0xBFFFFFFFu) return 0;
  uint32_t value;
  if ((address & 0x1F800000u) == 0) {
    const uint32_t index = address & g_psx_ram_mask;
    if (index > g_psx_ram_size - 4) return 0;
    value = ram_word(index);
  } else {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p <= 0x1F8003FCu)
      value = load_le(scratchpad, kPsxScratchpadBytes, p - 0x1F800000u, 4);
    else if (p >= 0x1FC00000u && p <= 0x1FC7FFFCu)
      value = rom_word(p - 0x1FC00000u);
    else
      return 0;
  }
  if (out) *out = value;
  return 1;
}

int memory_peek_instruction_word(uint32_t address, uint32_t* out) {
  if (!out || (address & 3) || address > 0xBFFFFFFFu) return 0;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p < g_psx_ram_size) {
    *out = ram_word(p);
    return 1;
  }
  if (p >= 0x1FC00000u && p < 0x1FC00000u + kPsxBiosRomBytes) {
    *out = rom_word(p - 0x1FC00000u);
    return 1;
  }
  return 0;
}

uint32_t psx_peek_word_untraced(uint32_t address) { return decode_read(address, 4); }

int psx_read_word_plain_ram(uint32_t address, uint32_t* out) {
  // guest_read's hooks ask for the load/store mode, the data-shard recording
  // and (in decode_read) the RAM read watch; without them a RAM-window word
  // is decode_read's load alone.
  if (address > 0xBFFFFFFFu || (address & 0x1F800000u) != 0 || *exec().g_ls_mode != 0 || g_ds_recording ||
      *g_psx_links.debug->g_ram_read_watch_active)
    return 0;
  *out = load_le(ram, kPsxRamCapacity, address & g_psx_ram_mask, 4);
  return 1;
}

// ---- Session and state --------------------------------------------------------

void memory_init(const char* bios_path) {
  ram_geometry_apply();
  psx_io_read_hash_reset();
  // Most of the 8 MB is never written in a 2 MB session: its pages stay
  // unallocated instead of being faulted in to hold zeros.
  psx::zero_fill_pages(ram, sizeof(ram));
  psx_icache_attach_ram(ram, g_psx_ram_size);
  std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
  std::memset(mem_ctrl, 0, sizeof(mem_ctrl));
  std::memset(scratchpad, 0, sizeof(scratchpad));
  s_low_ram_at_entry_valid = 0;
  ram_size_reg = 0;
  i_stat = 0;
  i_mask = 0;
  dirty_ram_reset_for_boot();
  kernel_bless_reset_for_boot();

  const char* path = bios_path ? bios_path : "";
  // Only a regular file is opened: a FIFO or a device would block or never end.
  static constexpr psx::BoundedFileKind kAnyRegularFile{"BIOS image", UINT64_MAX};
  std::string why;
  if (!psx::check_bounded_file(path, kAnyRegularFile, nullptr, &why)) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", path, why.c_str());
    psx_exit(1);
  }
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
    psx_exit(1);
  }
  const std::size_t got = std::fread(bios_rom, 1, kPsxBiosRomBytes, f);
  std::fclose(f);
  if (got != kPsxBiosRomBytes) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got,
                 static_cast<int>(kPsxBiosRomBytes));
    psx_exit(1);
  }
  uint32_t sum = 0;
  for (uint32_t off = 0; off < kPsxBiosRomBytes; off += 4) sum += rom_word(off);
  s_bios_checksum = sum;
}

void memory_set_sr_ptr(uint32_t* sr) { sr_ptr = sr; }
uint32_t memory_get_sr() { return sr_ptr ? *sr_ptr : 0; }
uint8_t* memory_get_ram_ptr() { return ram; }
uint8_t* memory_get_scratchpad_ptr() { return scratchpad; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > kPsxRam2M ? 1 : 0; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
const uint8_t* memory_get_bios_rom() { return bios_rom; }

void memory_note_game_entry() {
  std::memcpy(s_low_ram_at_entry, ram, 16);
  s_low_ram_at_entry_valid = 1;
  if (!g_psx_links.source_gpu->source_gpu_runtime_active())
    std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
}

int memory_low_ram_at_entry(uint8_t out[16]) {
  if (!s_low_ram_at_entry_valid) return 0;
  if (out) std::memcpy(out, s_low_ram_at_entry, 16);
  return 1;
}

void memory_set_low_ram_view_old(int on) { s_low_ram_view_old = on ? 1 : 0; }
const uint8_t* memory_low_ram_view() { return s_low_ram_view_old ? s_low_ram_old : ram; }

void memory_clear_low_boot_scratch() {
  std::memset(ram, 0, 16);
  std::memset(s_low_ram_old, 0, sizeof(s_low_ram_old));
  if (kernel_bless_window_covers_low_ram()) kernel_bless_drop_all_verdicts();
}
