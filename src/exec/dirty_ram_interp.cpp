// Guest code dispatch: every guest address the BIOS back end does not hold
// runs here, natively when a compiled overlay or a mod takes it, else in the
// interpreter until execution leaves dirty RAM, reaches the caller's stop
// address or hits the instruction guard.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interp_report.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_fast.h"
#include "exec/dirty_ram_loop.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/dirty_ram_probes.h"
#include "exec/insn_log.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"

// Open-addressed hash keyed by physical address. Static storage starts zeroed, so every slot
// begins free, and the slot count has to stay a power of two because table_entry wraps with a
// mask.
DirtyRamPcEntry g_dirty_ram_pc_table[kDirtyRamPcTableSlots];
namespace {
const psx::FillingStorage kPcTableStorage(g_dirty_ram_pc_table, sizeof g_dirty_ram_pc_table);
}  // namespace
uint64_t g_dirty_ram_pc_used[kDirtyRamPcTableSlots / 64];

uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

int g_psx_dispatch_depth = 0;
int g_dirty_interp_active = 0;
int g_dirty_ram_page_observation = 0;
psx::RelaxedGlobal<int> g_exec_phase{0};
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
uint32_t g_dirty_interp_chain_target = 0;

uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_dirty_ram_repeats = 0;
uint64_t g_dirty_ram_debug_polls = 0;
uint64_t g_dirty_ram_repeat_passes = 0;
uint64_t g_dirty_ram_counting_repeats = 0;
uint64_t g_dirty_ram_repeats_past_deadline = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_sentinel_reach_traps = 0;
uint32_t g_sentinel_reach_async = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = "";
uint64_t g_pczero_count = 0;
uint32_t g_pczero_latched = 0, g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0,
         g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;

// Read by the ambient resync after a restore (dirty_ram_checkpoint.cpp).
uint64_t s_last_dirty_irq_pump_insns = 0;
// Counts entries that had nothing due; the low six bits select each 64th one for a poll, so
// wrap-around does no harm.
uint32_t s_interp_entry_poll = 0;

namespace {

// The initial 0, 0 is an empty range: dispatch honours the span only while lo is below hi.
uint32_t s_span_lo = 0;
uint32_t s_span_hi = 0;
// Latched before the halt, so the recursion guard fires at most once.
int s_recursion_tripped = 0;
// The preload record: the counters as they stood when the game's own code
// started.
PsxInterpGameStart s_pc_table_preload{};

// Read once per process. Unset or empty gives 256, and numbers are clamped to 32..0x7FFFFFFF: "10"
// gives 32, as does text without a number, and "5000000000" gives 0x7FFFFFFF.
int recursion_limit() {
  static const int limit = [] {
    const char* v = psx::env_get("PSX_RECURSION_LIMIT");
    if (!v || !*v) return 256;
    const long long n = std::strtoll(v, nullptr, 10);
    return n <= 31 ? 32 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n));
  }();
  return limit;
}

bool entry_poll_enabled() {
  static const bool on = psx::env_first("PSX_DIRTY_ENTRY_POLL") != '0';
  return on;
}

// Drops the three segment bits: 0x00010000, 0x80010000 and 0xA0010000 all become 0x00010000.
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline bool same_phys(uint32_t a, uint32_t b) { return phys_of(a) == phys_of(b); }

// RAM index of a guest address (the scratchpad segment is not mirrored).
inline uint32_t ram_index(uint32_t a) {
  const uint32_t p = phys_of(a);
  // With a 2 MiB mask of 0x1FFFFF, 0x80210000 gives index 0x10000. A scratchpad address stays
  // unmasked and so lies far above the RAM window, where bounds checks reject it instead of
  // aliasing it onto RAM.
  return (a & 0x1F800000u) == 0x1F800000u ? p : (p & g_psx_ram_mask);
}

// Whether instruction words come through the cache model (exact timing with
// the cache on); the same for a whole dispatch.
inline bool fetch_through_icache() {
  return g_psx_links.source_gpu->source_gpu_runtime_active() && psx_icache_enabled();
}

// The instruction word at a, whose RAM index is index.
inline uint32_t fetch_indexed(uint32_t a, uint32_t index, bool through_icache) {
  // KSEG1 is uncached, so addresses from 0xA0000000 up go straight to RAM. For 0x80011004 the word
  // slot is 1; a hit needs the full address as tag and the held flag, and returns the cached word
  // even if RAM has changed since. A miss reads RAM and fills nothing here.
  if (through_icache && a <= 0x9FFFFFFFu) {
    const uint32_t line = (a >> 2) & 0x3FFu;
    if (g_psx_icache_tv[line] == a && g_psx_icache_held[line]) return g_psx_icache_data[line];
  }
  // An index outside RAM yields all ones, which plausible_clean_code refuses. The sum is 64-bit so
  // that a huge index cannot wrap past the check.
  uint32_t w = 0xFFFFFFFFu;
  if (static_cast<uint64_t>(index) + 4 <= kPsxRamCapacity) std::memcpy(&w, g_psx_ram + index, 4);
  return w;
}

inline uint32_t fetch(uint32_t a, bool through_icache) {
  return fetch_indexed(a, ram_index(a), through_icache);
}

// Finds or claims the entry for key by linear probing. After 128 slots held by other keys it gives
// up and returns null, so callers must test the result; the dispatch then simply goes unrecorded.
DirtyRamPcEntry* table_entry(uint32_t key) {
  // The odd multiplier sends keys that differ in their low 18 bits to different starting slots.
  // Key 4 gives 0x78DDE6C4, which the mask reduces to slot 0x1E6C4.
  uint32_t slot = key * 0x9E3779B1u;
  for (int i = 0; i < 128; ++i, ++slot) {
    const uint32_t at = slot & (kDirtyRamPcTableSlots - 1);
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[at];
    if (e.pc == key) return &e;
    if (e.pc == 0) {
      e.pc = key;
      // The used bit has to be set together with pc, or reports that walk the bitmap would miss
      // the entry. Slot 200 is bit 8 of word 3.
      g_dirty_ram_pc_used[at >> 6] |= uint64_t{1} << (at & 63u);
      return &e;
    }
  }
  return nullptr;
}

// For pc 0x80010008 the index is 0x10008, word 0x4002, so bit 2 of element 0x200 is set in the
// combined map and, as the segment number is 4, in plane 1. Other segments than 0, 4 and 5 mark
// the combined map alone.
void mark_dispatch_bitmaps(uint32_t pc, uint32_t index) {
  if (index >= kPsxRamCapacity) return;
  const uint32_t w = index >> 2;
  const uint32_t bit = 1u << (w & 31u);
  g_dirty_ram_dispatch_pc_bitmap[w >> 5] |= bit;
  const uint32_t seg = pc >> 29;
  if (seg == 0)
    g_dirty_ram_dispatch_seg_bitmap[0][w >> 5] |= bit;
  else if (seg == 4)
    g_dirty_ram_dispatch_seg_bitmap[1][w >> 5] |= bit;
  else if (seg == 5)
    g_dirty_ram_dispatch_seg_bitmap[2][w >> 5] |= bit;
}

// Both pending load-delay slots land when interpreted execution hands over
// to other code.
void commit_loads(CPUState* cpu) { dirty_ram_ld_delay_flush(cpu); }

// The pump pattern of sites 1 to 6.
int pump(CPUState* cpu, uint32_t resume, int site) {
  // Stamped before the early return, so a quiet check also restarts the instruction gap that
  // dispatch measures at its end.
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  // Most checks have nothing to do but count themselves: no interrupt and
  // no deferred switch pending, no poll due (so nothing reads the resume
  // address or the pump site either).
  const int quiet = psx_check_interrupts_pump_quiet(cpu, resume);
  if (quiet == 1) {
    cpu->pc = resume;
    return g_psx_call_bail ? 1 : 0;
  }
  // When the check is skipped, cpu->pc is not written before the tests below judge it. Callers
  // therefore store the resume address there before they pump.
  if (quiet == 0 && !psx_interrupts_checked_at_current_cycle(resume)) {
    // The outer values are kept on the host stack so that a pump nested inside the check leaves
    // this one's caller with its own address and site.
    const uint32_t saved_safe = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = static_cast<uint32_t>(site);
    // A load still in its delay slot stays pending: the instruction at the
    // resume address is that slot, and a delivery lets the load land itself.
    cpu->pc = resume;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_safe;
    g_cosim_dirty_pump_site = saved_site;
  }
  if (g_psx_call_bail) return 1;
  // A PC of 0 after the check means no new address was given, so execution goes on at resume. A
  // different physical address is a redirect: it stays in cpu->pc and the caller must leave. The
  // same address in another segment, 0x00012340 for 0x80012340, counts as unchanged, and resume's
  // own segment is put back.
  if (cpu->pc == 0 && resume != 0) {
    ++g_async_rfe_fire_count;
  } else if (cpu->pc != 0 && !same_phys(cpu->pc, resume)) {
    return 1;
  }
  cpu->pc = resume;
  // Only the branch site gives way to a deferred thread switch, and not inside an exception.
  if (site == kPumpBranch && psx_defer_switch_pending() && !psx_get_in_exception()) return 1;
  return 0;
}

// The guard and end-of-dispatch pumps: a cleared PC is put back.
void pump_keep_pc(CPUState* cpu, uint32_t resume, int site) {
  const uint32_t saved_safe = g_dirty_safe_resume_pc;
  const uint32_t saved_site = g_cosim_dirty_pump_site;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  g_dirty_safe_resume_pc = resume;
  g_cosim_dirty_pump_site = static_cast<uint32_t>(site);
  cpu->pc = resume;
  psx_check_interrupts(cpu);
  // With resume 0 there is nothing to put back, and the PC stays 0. A redirect is left in cpu->pc,
  // since this pump returns no result.
  if (cpu->pc == 0 && resume != 0) {
    cpu->pc = resume;
    ++g_async_rfe_fire_count;
  }
  // The guard site clears the published resume address; the end site restores the caller's.
  g_dirty_safe_resume_pc = site == kPumpGuard ? 0 : saved_safe;
  g_cosim_dirty_pump_site = saved_site;
}

bool pending_and_enabled(const CPUState* cpu) {
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  // Bit 0 of the status register enables interrupts and bit 10 unmasks the hardware line. A
  // pending source with 0x401 is deliverable, with 0x400 or 0x001 it is not.
  return (i_stat & i_mask) != 0 && (sr & 1u) && (sr & 0x400u);
}

// A code check for an address on a clean page.
bool plausible_clean_code(uint32_t pc, uint32_t index) {
  if (index >= g_psx_ram_size) return false;
  // Below the overlay floor only the range from 0x10000 up to the text image is accepted. Clean
  // pages in the first 64 KiB or in the image itself are refused, and the dispatch reports a miss.
  if (index < g_overlay_region_floor && (index < 0x10000u || index >= g_text_image_lo))
    return false;
  const uint32_t word = fetch(pc, fetch_through_icache());
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(word))
    return false;
  // Success has a side effect: the tested word is registered as executable.
  dirty_ram_mark_executable_range(index, 4);
  return true;
}

}  // namespace

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

// Both bounds are compared with physical addresses, so pass them without segment bits. Any pair
// with lo not below hi switches the span off.
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = s_span_lo;
  if (hi) *hi = s_span_hi;
}

void dirty_ram_pc_table_game_load() {
  if (s_pc_table_preload.closed) return;
  // All counters are read before the close call, which also works on the table, so the record
  // shows them as they stood at game start.
  const uint64_t interp[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                              g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  uint64_t miss[2 * kPsxInterpMissReasons];
  overlay_loader_get_miss_reasons(miss, miss + kPsxInterpMissReasons);
  psx_interp_preload_counters(&s_pc_table_preload, interp, miss);
  // The cast relies on PsxInterpPcEntry having the same layout as DirtyRamPcEntry; change the two
  // together.
  psx_interp_preload_close(reinterpret_cast<PsxInterpPcEntry*>(g_dirty_ram_pc_table),
                           kDirtyRamPcTableSlots, 0x10000u, g_text_image_lo, g_overlay_region_floor,
                           s_frame_count, &s_pc_table_preload, g_dirty_ram_pc_used);
}

void dirty_ram_pc_table_game_start(PsxInterpGameStart* out) {
  if (out) *out = s_pc_table_preload;
}

void dirty_ram_pc_table_preload(uint64_t out[41]) {
  if (!out) return;
  // Interpreter counters, the 26 miss counters, then the frame and the
  // per-place addresses, hits and entries.
  for (int i = 0; i < 5; ++i) out[i] = s_pc_table_preload.interp[i];
  // The fixed offsets depend on 13 reasons and 3 places: 5 + 26 = 31 is the frame, then 32..34,
  // 35..37 and 38..40 fill the 41 words.
  for (int i = 0; i < 2 * kPsxInterpMissReasons; ++i) out[5 + i] = s_pc_table_preload.miss[i];
  out[31] = s_pc_table_preload.frame;
  for (int p = 0; p < kPsxInterpPlaces; ++p) {
    out[32 + p] = s_pc_table_preload.addresses[p];
    out[35 + p] = s_pc_table_preload.hits[p];
    out[38 + p] = s_pc_table_preload.entries[p];
  }
}

// Reopens the record only; the per-address table and the counters keep their contents.
void dirty_ram_pc_table_reset_for_tests() { s_pc_table_preload = PsxInterpGameStart{}; }

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume_pc, int site) {
  return pump(cpu, resume_pc, site);
}

// Tries the exception sentinel, a native overlay, the entry hooks and then the interpreter.
// Handled paths meet at end_steps, which commits loads, pumps if overdue and restores the flags.
// The paths that return 0 bypass it and have to restore the active flag and phase themselves.
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc) {
  // The test is strict: with the default limit, depth 256 still runs and 257 halts.
  if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_tripped) {
    s_recursion_tripped = 1;
    psx_fatal_halt(
        "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block "
        "cycle for the recursing PC)");
  }
  fntrace_maybe_mark_game_started(cpu, pc);
  // Anything may have happened outside the interpreter since it last ran.
  g_psx_cpu_step_boundary_wake = 1;
  g_exec_irq_quiet_carry = 0;

  const uint32_t phys = phys_of(pc);
  const uint32_t index = ram_index(pc);
  if (phys == 0x0001A954u || phys == 0x00046264u) dirty_ram_probe_site_dispatch(phys);
  // Dispatches nest, so the previous values are put back on leaving rather than reset to 0.
  const int saved_active = g_dirty_interp_active;
  const int saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;

  uint32_t n = 0;
  DirtyRamPcEntry* entry = nullptr;
  bool ran_interpreter = false;
  // The register log of an overlay attempt: registers before it, and whether
  // it ran natively.
  OverlayRegs fp_before;
  int fp_pending = 0;
  int fp_native = 0;

  if (pc == kPsxExceptionSentinel) {
    ++g_sentinel_reach_dirty;
    if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
    cpu->pc = 0;
    g_sentinel_reach_async = 0;  // no asynchronous RFE resume address is latched
    // The long jump skips the end of this function, so the flags must be restored before it.
    // Outside an exception the sentinel ends as a handled dispatch with PC 0.
    if (psx_get_in_exception()) {
      g_dirty_interp_active = saved_active;
      g_exec_phase = saved_phase;
      psx_exception_longjmp();
    }
    goto end_steps;
  }

  {
    // Inside the span, overlays, hooks, the clean-page test and the per-address statistics are all
    // skipped. The entry pointer then stays null and the page is taken as dirty.
    const bool span = s_span_lo < s_span_hi && phys >= s_span_lo && phys < s_span_hi;
    bool entered_above = false;
    bool dirty = true;
    // A refusal left over from an earlier run would otherwise end this one at its first
    // instruction.
    g_unsupported_seen = 0;
    if (!span) {
      if (overlay_fp_enabled() && overlay_loader_is_candidate(pc) &&
          ((pc & 0x1FFF0000u) == 0 || index >= g_overlay_region_floor || dirty_ram_is_dirty(pc))) {
        overlay_regs_snap(&fp_before, cpu);
        fp_pending = 1;
        // The instruction freeze: the armed address's nth logged dispatch
        // freezes the instruction log.
        insn_freeze_note_dispatch(phys);
      }
      // Compiled code is offered the address before the dirtiness test, so it can run on clean and
      // dirty pages alike. The register snapshot has to precede it, as native code changes the
      // registers.
      if (overlay_loader_dispatch(cpu, pc)) {
        fp_native = 1;
        goto end_steps;
      }
      dirty = dirty_ram_is_dirty(pc) != 0;
      if (!dirty && !plausible_clean_code(pc, index)) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        g_exec_irq_quiet_carry = 0;
        return 0;
      }
      if (index <= 0xFFFFu || index >= g_overlay_region_floor || dirty) ++g_dirty_window_dispatches;
      entered_above = index > 0xFFFFu;
      // An address taken by a hook leaves before the table and bitmaps are touched, so it is not
      // counted there.
      if (psx_mod_entry_hook_page(pc) && dirty_ram_offer_entry_hooks(cpu, pc)) goto end_steps;
      entry = table_entry(phys);
      if (entry) ++entry->dispatches;
      mark_dispatch_bitmaps(pc, index);
      // An entry is cold when it does not continue where the last dispatch handed on. After a
      // guard yield at an address, dispatching that same address is a continuation and leaves the
      // cold count alone.
      if (pc != g_dirty_interp_chain_target && entry) {
        ++entry->cold_entries;
        uint32_t found = 0;
        entry->resident_crc = psx_overlay_resident_crc_at(pc, &found);
        entry->resident_found = static_cast<uint8_t>(found);
        entry->entry_ra = cpu->gpr[31];
      }
    }
    // The interpreter consumes the target here, so one hand-over excuses one entry only.
    g_dirty_interp_chain_target = 0;
    DirtyLoopPlace place{stop_pc, entered_above, index >> 12, dirty};
    ran_interpreter = true;

    // Entry poll.
    if (entry_poll_enabled()) {
      const bool in_exc = psx_get_in_exception() != 0;
      // A deliverable interrupt or deferred switch polls at once and does not advance the 64-entry
      // counter. Inside an exception only the periodic poll remains.
      const bool due = !in_exc && (pending_and_enabled(cpu) || psx_defer_switch_pending());
      if (due || (++s_interp_entry_poll & 63u) == 0) {
        cpu->pc = pc;
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        psx_check_interrupts_at(cpu, pc);
        if (cpu->pc == 0) {
          cpu->pc = pc;
        } else if (!same_phys(cpu->pc, pc)) {
          // The check moved execution before anything was interpreted. The new address is handed
          // to the caller as a handled dispatch.
          ++g_dirty_ram_blocks_run;
          g_dirty_interp_chain_target = cpu->pc;
          ran_interpreter = false;
          goto end_steps;
        }
      }
    }

    const bool exact = g_psx_links.source_gpu->source_gpu_runtime_active() != 0;
    const bool through_icache = exact && psx_icache_on();
    // Decoded instructions run on the fast path while nothing needs the
    // general step (see dirty_ram_fast.h); the checks between instructions
    // below are the same for both.
    const bool fast = !exact && dirty_ram_fast_enabled();
    // a and ai must always move together: the fetch reads RAM through ai, while the step and the
    // cache tag use a.
    uint32_t a = pc;
    uint32_t ai = index;  // RAM index of a
    for (;;) {
      uint32_t word = 0;
      uint32_t next = 0;
      int r = 0;
      bool stepped = false;  // the fast path ran (and counted) the last instruction
      // The fast path takes aligned addresses on the current dirty page, above the first 64 KiB
      // and not reached through a RAM mirror. With a 2 MiB mask, 0x80210000 has physical address
      // 0x210000 but index 0x10000, so it takes the general step.
      if (fast && place.cur_dirty && (ai >> 12) == place.cur_page && ai > 0xFFFFu &&
          ai < g_psx_ram_size && phys_of(a) == ai && !(a & 3u) && dirty_ram_fast_ready_at(a)) {
        DirtyFastRun run{a, 0, n, place};
        const int fr = dirty_ram_fast_run(cpu, &run);
        // Copied back whatever the outcome, because end_interp adds n to the entry and the checks
        // below use the page.
        n = run.n;
        place = run.place;
        if (fr == kFastEnd) goto end_interp;
        // Here the next address is already settled, so only the guard test is left. kFastGeneral
        // instead means that the instruction at run.a still needs the general step, and the
        // remaining results report an executed instruction whose boundary checks follow below.
        if (fr == kFastContinued) {
          a = run.a;
          ai = ram_index(a);
          goto guard;
        }
        if (fr == kFastGeneral) {
          a = run.a;
          ai = ram_index(a);
        } else {
          stepped = true;
          r = fr == kFastSequential ? 0 : 1;
          next = run.next;
        }
      }
      if (!stepped) {
        word = fetch_indexed(a, ai, through_icache);
        r = exact ? exec_exact_step(cpu, a, word, &next)
                  : exec_step(cpu, a, word, &next);
      }
      if (g_unsupported_seen) {
        // Refusing the very first instruction can still be reported as a miss. Once n is above 0
        // guest state has moved, so the dispatch must count as handled: a refusal of the third
        // instruction leaves n at 2, PC 0 and the details below.
        if (n == 0) {
          g_dirty_interp_active = saved_active;
          g_exec_phase = saved_phase;
          g_exec_irq_quiet_carry = 0;
          return 0;
        }
        g_dirty_ram_last_unsupported_entry = pc;
        g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
        g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
        g_dirty_ram_last_unsupported_insns = n;
        g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
        g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
        g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
        ++g_dirty_ram_unsupported_midblock;
        cpu->pc = 0;
        goto end_interp;
      }
      if (!stepped) {
        ++g_dirty_ram_insns_run;
        ++n;
      }

      // A software interrupt enabled by an MTC0 to the status or cause
      // register (never an instruction of the fast path).
      if (!stepped && (word & 0xFFE00000u) == 0x40800000u && (((word >> 11) & 31u) == 12 || ((word >> 11) & 31u) == 13)) {
        const uint32_t sr = cpu->cop0[kPsxCop0Sr];
        // Bits 8 and 9 are the software interrupts. They are checked right after the write instead
        // of waiting for the next pump, and a redirect sets r to 1 so that it is handled like a
        // taken transfer.
        if ((sr & cpu->cop0[kPsxCop0Cause] & 0x300u) && (sr & 1u) && r == 0) {
          const uint32_t resume = next ? next : a + 4;
          const uint32_t saved_safe = g_dirty_safe_resume_pc;
          cpu->pc = resume;
          g_dirty_safe_resume_pc = resume;
          psx_check_interrupts(cpu);
          g_dirty_safe_resume_pc = saved_safe;
          if (cpu->pc != 0 && !same_phys(cpu->pc, resume)) r = 1;
        }
      }

      if (r == 0) {
        a = next;
        // The comparison includes the segment: 0xA0012340 does not stop a run whose stop address
        // is 0x80012340. The pump's result is not needed, as the loop ends either way and a
        // redirect is already in cpu->pc.
        if (stop_pc != 0 && a == stop_pc) {
          cpu->pc = a;
          pump(cpu, a, kPumpStop);
          goto end_interp;
        }
        ai = ram_index(a);
        // Blessed kernel code goes back to native execution, but not while a load is in its delay
        // slot: leaving commits that load, and the slot's instruction would see the new value too
        // early.
        if (ai <= 0xFFFFu && !dirty_ram_static_load_armed() && psx_kernel_patch_range_ends_at(ai) &&
            psx_kernel_bless_dispatchable(ai)) {
          ++g_dirty_ram_native_handoffs;
          cpu->pc = a;
          goto end_interp;
        }
        const uint32_t page = ai >> 12;
        // Sequential code inside a dirty page needs no lookup; stepping from 0x80012FFC to
        // 0x80013000 changes page 0x12 to 0x13 and does. After an entry on a clean page, the test
        // repeats until a page proves dirty, so such a run normally ends after one sequential
        // instruction.
        if (page != place.cur_page || !place.cur_dirty) {
          if (!dirty_ram_is_dirty(a)) {
            cpu->pc = a;
            g_psx_links.debug->psx_publish_note(10, a, pc);
            pump(cpu, a, kPumpClean);
            goto end_interp;
          }
          place.cur_page = page;
          place.cur_dirty = true;
        }
      } else {
        // A taken transfer is judged by the helper, which supplies the next address through a when
        // the loop goes on.
        if (dirty_ram_after_transfer(cpu, &place, n, &a) != kAfterContinue) goto end_interp;
        ai = ram_index(a);
      }

    guard:
      // The test is for equality, so the fast path must not carry n past the guard without
      // stopping on it.
      if (n == kDirtyRamInstructionGuard) {
        g_dirty_ram_last_unsupported_entry = pc;
        g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
        g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
        g_dirty_ram_last_unsupported_insns = n;
        g_dirty_ram_last_unsupported_pc = a;
        g_dirty_ram_last_unsupported_insn = fetch_indexed(a, ai, through_icache);
        g_dirty_ram_last_unsupported_reason = "instruction guard";
        ++g_dirty_ram_guard_yields;
        ++g_dirty_ram_blocks_run;
        cpu->pc = a;
        // This exit jumps past end_interp, so instructions, blocks and the chain target are
        // recorded here instead.
        if (entry) entry->insns += kDirtyRamInstructionGuard;
        g_dirty_interp_chain_target = a;
        if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= 4096)
          pump_keep_pc(cpu, a, kPumpGuard);
        ran_interpreter = false;
        goto end_steps;
      }
    }
  }

end_interp:
  // The entry is null for span runs and when the probe found no slot.
  if (entry) entry->insns += n;
  ++g_dirty_ram_blocks_run;
  g_dirty_interp_chain_target = cpu->pc;
  ran_interpreter = false;

end_steps:
  (void)ran_interpreter;
  if (fp_pending) overlay_fp_log(phys, &fp_before, cpu, fp_native);
  // Loads must land before the pump below, which can deliver an interrupt, and before the caller
  // goes on with other code.
  commit_loads(cpu);
  if (cpu->pc == 0) {
    ++g_pczero_count;
    if (!g_pczero_latched) {
      g_pczero_latched = 1;
      g_pczero_addr = pc;
      g_pczero_ra = cpu->gpr[31];
      g_pczero_in_exc = static_cast<uint32_t>(psx_get_in_exception());
      g_pczero_async_rfe = 0;
      g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
  }
  {
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    // Uses the guard's threshold of 4096 instructions. If the guard has just pumped, the gap is 0
    // and no second check follows.
    if (gap > 4095) {
      ++g_dirty_pump_count;
      pump_keep_pc(cpu, cpu->pc, kPumpEnd);
    }
  }
  // Restored after the pump, so whatever the pump runs still sees the interpreter as active.
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  // The caller's loop must not stand on an answer taken in here.
  g_exec_irq_quiet_carry = 0;
  return 1;
}
