#pragma once
// The dispatcher's rule after a control transfer of interpreted code, shared
// by the dispatch loop and its fast path (exec only).

#include <cstdint>

#include "core/dirty_ram.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader.h"

// Where the interpreter stands between instructions of one dispatch.
struct DirtyLoopPlace {
  uint32_t stop_pc;     // the caller's stop address (0 none)
  bool entered_above;   // the dispatch began above the low 64 KiB
  uint32_t cur_page;    // the page last found dirty
  bool cur_dirty;
  // The last page a transfer found dirty, and what that answer depends on
  // (see dirty_ram.h): while they stand, the page is still dirty.
  uint32_t known_dirty_page = ~0u;
  uint32_t known_clean_gen = 0;
  uint32_t known_floor = 0;
  uint32_t known_text_lo = 0;
};

// dirty_ram_is_dirty(t) for an address whose RAM index ti is below the RAM
// size, remembering the last dirty page.
[[gnu::always_inline]] inline bool dirty_ram_loop_is_dirty(DirtyLoopPlace* place, uint32_t t, uint32_t ti) {
  if ((ti >> 12) == place->known_dirty_page && place->known_clean_gen == g_dirty_ram_clean_gen &&
      place->known_floor == g_overlay_region_floor && place->known_text_lo == g_text_image_lo)
    return true;
  if (!dirty_ram_is_dirty(t)) return false;
  place->known_dirty_page = ti >> 12;
  place->known_clean_gen = g_dirty_ram_clean_gen;
  place->known_floor = g_overlay_region_floor;
  place->known_text_lo = g_text_image_lo;
  return true;
}

// Offers a function entry at the address (on a page that may hold a hook) to
// the mod runtime's entry hooks and replacements: 1 when one took the
// function over. A hook may do anything, so the next step boundary is not
// skipped, and a waiting loop's pass that reached it is not repeated.
[[gnu::noinline]] inline int dirty_ram_offer_entry_hooks(CPUState* cpu, uint32_t address) {
  g_psx_mod_entry_page_reached = 1;
  g_psx_cpu_step_boundary_wake = 1;
  return g_exec_links.mod->psx_mod_function_entry(cpu, address) ||
                 g_exec_links.mod->psx_mod_try_function_replacement(cpu, address)
             ? 1
             : 0;
}

enum DirtyAfterTransfer : int { kAfterContinue = 0, kAfterEnd = 1 };

// The part of the rule after the branch pump (which left cpu->pc at the
// target): whether interpretation goes on there.
[[gnu::always_inline]] inline int dirty_ram_after_pump(CPUState* cpu, DirtyLoopPlace* place, uint32_t n,
                                                      uint32_t* a) {
  const uint32_t t = cpu->pc;
  const uint32_t phys = t & 0x1FFFFFFFu;
  const uint32_t ti = (t & 0x1F800000u) == 0x1F800000u ? phys : (phys & g_psx_ram_mask);
  if (t != 0 && t != place->stop_pc && place->entered_above && ti > 0xFFFFu && ti < g_psx_ram_size &&
      dirty_ram_loop_is_dirty(place, t, ti)) {
    if (overlay_loader_dispatch(cpu, t) || (psx_mod_entry_hook_page(t) && dirty_ram_offer_entry_hooks(cpu, t))) {
      ++g_dirty_ram_native_handoffs;
      return kAfterEnd;
    }
    place->cur_page = ti >> 12;
    place->cur_dirty = true;
    if ((n & 4095u) == 0) {
      ++g_dirty_ram_debug_polls;
      g_psx_links.debug->debug_server_poll();
    }
    *a = t;
    return kAfterContinue;
  }
  return kAfterEnd;
}

// After an instruction that transferred control (cpu->pc holds the target):
// a call bail-out or a pending RFE escape, the branch pump, then whether
// interpretation goes on at the target: only on a dirty page above the low
// 64 KiB that no compiled overlay or mod takes. kAfterContinue with *a the
// target (and the place's page updated), or kAfterEnd with cpu->pc where
// execution continues. `n` is the dispatch's instruction count so far.
[[gnu::always_inline]] inline int dirty_ram_after_transfer(CPUState* cpu, DirtyLoopPlace* place, uint32_t n,
                                                           uint32_t* a) {
  if (g_psx_call_bail) return kAfterEnd;
  if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);  // it does nothing otherwise
  const uint32_t t = cpu->pc;
  if (t == 0) return kAfterEnd;
  if (dirty_ram_pump_boundary(cpu, t, kPumpBranch)) return kAfterEnd;
  return dirty_ram_after_pump(cpu, place, n, a);
}
