// Native calls from the loader: running a compiled entry with its cycle-flush
// hand-over and bookkeeping, and the host services every compiled function
// uses (calls of other guest functions, interrupt checks, cycle charges, the
// bad-entry report).
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_session.h"

int32_t g_call_unit_depth = 0;
int32_t g_native_bad_entry = 0;

namespace ovl {

int32_t s_active_stack[kActiveStackCap];
int32_t s_active_depth = 0;
psx::RelaxedGlobal<uint32_t> s_native_inprogress{0};
uint64_t s_native_calls_total = 0;

namespace {

struct NativeRingRecord {
  uint32_t addr;
  uint32_t crc;
  uint32_t frame;
  uint64_t seq;
  int32_t returned;
};
NativeRingRecord s_nring[kNativeRingSize];
// Filled from the first native call on (512 KiB, once compiled code runs).
const psx::FillingStorage kNativeRingStorage(s_nring, sizeof s_nring);
uint64_t s_nring_pos = 0;

struct HotSlot {
  uint32_t addr;
  uint64_t count;
};
HotSlot s_native_hot[256];

// Interrupt-check switches and their counters.
int s_suppress_irq = 0;
uint32_t s_irq_ratelimit = 0;
uint32_t s_irq_callcount = 0;
uint64_t s_irq_budget_cycles = 0;
uint64_t s_irq_last_check_cycle = ~0ull;  // none yet
int s_irq_suppress_cdrom_only = 0;
int s_irq_defer_cdrom = 0;
int s_irq_post_dispatch_pump = 0;
uint64_t s_irq_suppressed = 0;
uint64_t s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0,
         s_ci_skip_deliv = 0, s_ci_enter = 0;

uint64_t s_bad_entry_count = 0;
int32_t s_bad_entry_owner = -1;
uint32_t s_bad_entry_pc = 0;

// Calls from compiled code handed straight to the loader, and those that
// went the dispatcher's way (slot 59).
uint64_t s_direct_calls = 0;
uint64_t s_direct_fallbacks = 0;
// Direct calls whose hand-over notes were all idle (see quiet_hand_over).
uint64_t s_direct_quiet = 0;
// -1: not read yet; PSX_OVERLAY_DIRECT_CALLS=0 (or n/N) takes every call
// the dispatcher's way, for comparisons.
int s_direct_switch = -1;

bool direct_calls_on() {
  if (s_direct_switch < 0) {
    const char c = psx::env_first("PSX_OVERLAY_DIRECT_CALLS");
    s_direct_switch = (c == '0' || c == 'n' || c == 'N') ? 0 : 1;
  }
  return s_direct_switch != 0;
}

// Whether a call from compiled code to target may skip the dispatcher's
// hand-over: the back end would give target to dirty_ram_dispatch at once
// (guest RAM outside the kernel window, which holds the call vectors; not
// the return address, where the back end stops; not the boot shell's entry
// nor one of the back end's own compiled entries; no mod guest function or
// call override to offer it to), and nothing that watches the hand-over
// itself is on (the shadow diff, the lockstep checkers).
bool plain_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
  if (!direct_calls_on() || s_diff_mode || s_in_shadow || g_ls_leader_wanted) return false;
  const uint32_t phys = target & 0x1FFFFFFFu;
  if ((target & 3u) || phys < 0x10000u || phys >= 0x800000u) return false;
  if (phys == (return_address & 0x1FFFFFFFu)) return false;
  if (!psx_bios_active || (psx_bios_image.shell_entry_phys != 0 && phys == psx_bios_image.shell_entry_phys))
    return false;
  if (g_psx_mod_guest_functions > 0 || g_psx_func_override_hook) return false;
  return psx_bios_is_entry(cpu, target, 0, 0, 0) == 0;
}

// Whether every note the hand-over makes around a call would do nothing: the
// idle detector's call notes (no watch), the debug server's dispatch trace
// (idle) and the function trace's record beyond its two rings (the mods'
// hook idle, no text translation, nothing armed). Asked at every call, so no
// setter has to remember to clear a cached answer.
bool quiet_hand_over() {
  return g_exec_links.debug->debug_server_trace_dispatch_idle() && dirty_ram_xprobe_idle() &&
         fntrace_dispatch_quiet();
}

bool unit_irq_defer() {
  static const bool on = [] {
    const char c = psx::env_first("PSX_OVERLAY_UNIT_IRQ_DEFER");
    return c == 'y' || c == 'Y' || c == '1';
  }();
  return on;
}

uint32_t frame_low() {
  const uint64_t* frames = g_psx_links.host ? g_psx_links.host->s_frame_count : nullptr;
  return frames ? static_cast<uint32_t>(*frames) : 0;
}

// The steps every interrupt check from compiled code takes before it asks
// for a delivery; true when the check is skipped (counted).
bool ci_skipped(CPUState* cpu) {
  if (unit_irq_defer() && g_call_unit_depth > 0) {
    ++s_ci_skip_unit;
    return true;
  }
  bool suppress = s_in_shadow != 0;
  if (!suppress && s_suppress_irq)
    suppress = s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0;
  if (!suppress && s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4) suppress = true;
  if (suppress) {
    ++s_irq_suppressed;
    ++s_ci_skip_supp;
    return true;
  }
  if (s_irq_budget_cycles) {
    const uint64_t now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      ++s_irq_suppressed;
      ++s_ci_skip_supp;
      return true;
    }
    s_irq_last_check_cycle = now;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_ci_skip_none;
    return true;
  }
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  if (!(sr & 1u) || !(sr & 0x400u)) {
    ++s_ci_skip_sr;
    return true;
  }
  if (!psx_interrupt_delivery_needed(cpu)) {
    ++s_ci_skip_deliv;
    return true;
  }
  return false;
}

// Runs the check with the CD-ROM interrupt hidden when deferral is on, so it
// is not delivered from compiled code.
template <typename Check>
void ci_check(Check check) {
  ++s_ci_enter;
  if (s_irq_defer_cdrom && (i_stat & 4u)) {
    i_stat &= ~4u;
    check();
    i_stat |= 4u;
    return;
  }
  check();
}

// Whether resume_pc lies in a range of the innermost native call with the
// same segment.
bool in_innermost_unit(uint32_t resume_pc) {
  if (s_active_depth <= 0 || s_active_depth > kActiveStackCap) return false;
  const OverlayCandidate& c = s_cand[s_active_stack[s_active_depth - 1]];
  if ((resume_pc & 0xE0000000u) != c.seg) return false;
  const uint32_t p = resume_pc & 0x1FFFFFFFu;
  for (int r = 0; r < c.nranges; ++r)
    if (p >= c.starts[r] && p - c.starts[r] < c.sizes[r]) return true;
  return false;
}

// The check the interpreter makes at a transfer that compiled code makes
// through the run-time (into a native function's entry, back to a compiled
// caller): at `pc`, as compiled code checks at its own transfers, unless the
// last check or delivery was made there at this cycle (the interpreter's
// transfer that led here checked already). 1 when execution does not go on
// at pc: a call bail-out, or the handler left elsewhere; otherwise the CPU's
// pc is as it was.
int check_at_transfer(CPUState* cpu, uint32_t pc) {
  if (s_in_shadow || psx_interrupts_examined_here(pc)) return 0;
  const uint32_t before = cpu->pc;
  cpu->pc = pc;
  overlay_ci_at_wrapper(cpu, pc);
  if (g_psx_call_bail || (cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) != (pc & 0x1FFFFFFFu))) return 1;
  cpu->pc = before;
  return 0;
}

}  // namespace

bool native_hot_table_on() {
  static const bool on = psx::env_set("PSX_RUNTIME_PERF_DIAG");
  return on;
}

int run_native(CPUState* cpu, int32_t k, uint32_t addr) {
  // The interpreter takes an interrupt due at the transfer into a function
  // there, before its first instruction: so does its compiled code.
  if (check_at_transfer(cpu, addr)) return 1;
  OverlayCandidate& c = s_cand[k];
  NativeRingRecord& rec = s_nring[s_nring_pos & (kNativeRingSize - 1)];
  ++s_nring_pos;
  rec.addr = c.addr;
  rec.crc = c.crc;
  rec.frame = frame_low();
  rec.seq = s_nring_pos;
  rec.returned = 0;

  if (s_native_calls_total == ~0ull)
    overlay_tier_witness_overflow();
  else
    ++s_native_calls_total;
  const uint32_t saved_inprogress = s_native_inprogress;
  s_native_inprogress = c.addr;
  if (native_hot_table_on()) {
    HotSlot& h = s_native_hot[(((addr >> 2) * 0x9E3779B1u)) & 0xFFu];
    if (h.addr != c.addr) {
      h.addr = c.addr;
      h.count = 0;
    }
    ++h.count;
  }
  // Calls nested deeper than the stack still count, so every return pops
  // its own level; only the outermost 64 are held.
  if (s_active_depth < kActiveStackCap) s_active_stack[s_active_depth] = k;
  ++s_active_depth;
  const bool kernel = in_kernel_window(addr);
  ++s_disp_native;
  if (kernel) ++s_disp_native_kernel;

  void (*const saved_flush)() = g_overlay_flush_pending_cycles;
  const int saved_phase = g_exec_phase;
  // The outer library's counted cycles reach the clock before the inner code runs.
  if (saved_flush) saved_flush();
  g_overlay_flush_pending_cycles = c.dll >= 0 && c.dll < kMaxLoadedDlls ? s_dll_flush[c.dll] : nullptr;
  g_exec_phase = 2;
  // The lockstep checkers (idle unless the debug server set a window): the
  // function's entry is a block leader, and the call is the function check's
  // unit.
  const uint32_t entry_ra = cpu->gpr[31];
  ls_note_leave();
  ls_func_enter(addr, 1);
  if (g_ls_leader_wanted) ls_at_leader(addr, cpu);
  c.fn(cpu);
  ls_note_leave();
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  {
    // A function that returned leaves pc 0 or its return address; the
    // check compares against the address it returned to.
    const bool returned = cpu->pc == 0;
    if (returned) cpu->pc = entry_ra;
    ls_func_exit(addr, cpu, (!g_psx_call_bail && !g_native_bad_entry) ? 1 : 0);
    if (returned) cpu->pc = 0;
  }
  g_overlay_flush_pending_cycles = saved_flush;
  g_exec_phase = saved_phase;

  overlay_post_dispatch_irq_pump(cpu);

  if (s_active_depth > 0) --s_active_depth;
  rec.returned = 1;
  s_native_inprogress = saved_inprogress;

  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    --s_disp_native;
    if (kernel) --s_disp_native_kernel;
    return 0;
  }
  return 1;
}

void reset_native_state() {
  s_direct_calls = 0;
  s_direct_fallbacks = 0;
  s_direct_quiet = 0;
  s_active_depth = 0;
  s_native_inprogress = 0;
  s_native_calls_total = 0;
  g_call_unit_depth = 0;
  g_native_bad_entry = 0;
  std::memset(s_nring, 0, sizeof s_nring);
  s_nring_pos = 0;
  std::memset(s_native_hot, 0, sizeof s_native_hot);
  s_suppress_irq = 0;
  s_irq_ratelimit = 0;
  s_irq_callcount = 0;
  s_irq_budget_cycles = 0;
  s_irq_last_check_cycle = ~0ull;
  s_irq_suppress_cdrom_only = 0;
  s_irq_defer_cdrom = 0;
  s_irq_post_dispatch_pump = 0;
  s_irq_suppressed = 0;
  s_ci_skip_unit = s_ci_skip_supp = s_ci_skip_none = s_ci_skip_sr = s_ci_skip_deliv = s_ci_enter = 0;
  s_bad_entry_count = 0;
  s_bad_entry_owner = -1;
  s_bad_entry_pc = 0;
}

void irq_counters_save(uint32_t* callcount, uint64_t* suppressed) {
  *callcount = s_irq_callcount;
  *suppressed = s_irq_suppressed;
}

void irq_counters_restore(uint32_t callcount, uint64_t suppressed) {
  s_irq_callcount = callcount;
  s_irq_suppressed = suppressed;
}

}  // namespace ovl

using namespace ovl;

// ---- Host services of compiled code ----------------------------------------------------

namespace {

// A callee's return to its compiled caller is a transfer to the return
// address: checked there (a callee that left elsewhere, or a bail-out, is
// the caller's to follow). The compiled caller goes on when the CPU's pc is
// 0 and leaves for it otherwise.
void check_on_return(CPUState* cpu, uint32_t return_address) {
  if (!g_psx_call_bail && cpu->pc == 0) check_at_transfer(cpu, return_address);
}

}  // namespace

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
  dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
  ls_note_leave();
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = saved_phase;
  dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
  check_on_return(cpu, return_address);
}

// The same call as overlay_dispatch_call_probed, without the back end's
// dispatch loop around it when plain_call holds: the same notes before and
// after, the back end's steps for an address it does not hold (the nesting
// depth, the dispatch trace, the function trace's record, then the guest
// code dispatch, which decides and runs the native entry as always), and
// where the callee left a pc to go on from, the back end's loop from there
// to the return address. Everything that a call's decision reads is asked as
// it is on the dispatcher's way, so the outcome is the same.
void overlay_call_direct(CPUState* cpu, uint32_t target, uint32_t return_address) {
  if (!plain_call(cpu, target, return_address)) {
    ++s_direct_fallbacks;
    overlay_dispatch_call_probed(cpu, target, return_address);
    return;
  }
  ++s_direct_calls;
  const bool quiet = quiet_hand_over();
  if (quiet)
    ++s_direct_quiet;
  else
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
  ls_note_leave();
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  ++g_psx_dispatch_depth;
  if (quiet) {
    fntrace_record_quiet(cpu, target);
  } else {
    g_exec_links.debug->debug_server_trace_dispatch(cpu, target);
    fntrace_record(cpu, target);
  }
  if (!dirty_ram_dispatch(cpu, target, return_address))
    overlay_loader_callbacks()->psx_unknown_dispatch(cpu, target, target & 0x1FFFFFFFu);
  --g_psx_dispatch_depth;
  if (!g_psx_call_bail && cpu->pc != 0) psx_dispatch_call(cpu, cpu->pc, return_address);
  g_exec_phase = saved_phase;
  // The callee may have set a watch: asked again.
  if (!dirty_ram_xprobe_idle()) dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
  check_on_return(cpu, return_address);
}

void overlay_direct_calls_set_enabled(int on) { s_direct_switch = on ? 1 : 0; }

void overlay_direct_call_counters(uint64_t* direct, uint64_t* fallbacks) {
  if (direct) *direct = s_direct_calls;
  if (fallbacks) *fallbacks = s_direct_fallbacks;
}

void overlay_direct_call_detail(uint64_t* quiet, uint64_t* remembered) {
  if (quiet) *quiet = s_direct_quiet;
  if (remembered) *remembered = decide_memo_hits();
}

void overlay_ci_wrapper(CPUState* cpu) {
  if (ci_skipped(cpu)) return;
  ls_note_leave();
  ci_check([cpu] { psx_check_interrupts(cpu); });
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
  if (ci_skipped(cpu)) return;
  ls_note_leave();
  // A check inside a running unit is no loop edge for the idle detector.
  const bool inside = resume_pc == cpu->gpr[31] || in_innermost_unit(resume_pc);
  if (inside) ++g_idle_note_suppress;
  ci_check([cpu, resume_pc] { psx_check_interrupts_at(cpu, resume_pc); });
  if (inside) --g_idle_note_suppress;
}

void overlay_cpu_charge(uint32_t cycles) {
  uint32_t n = cycles;
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    n = psx_gcs_scaled(n);
    if (n == 0) return;
  }
  // Folds the batch in, then charges through the slow path during a replay or
  // conservative stepping, else adds and services a crossed deadline (a
  // charge that reaches no deadline is simply added).
  psx_advance_cycles(n);
}

void psx_native_bad_entry(CPUState*, int32_t owner, uint32_t pc) {
  ++s_bad_entry_count;
  s_bad_entry_owner = owner;
  s_bad_entry_pc = pc;
  g_native_bad_entry = 1;
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
  if (!s_irq_post_dispatch_pump || s_in_shadow) return;
  if (s_irq_budget_cycles) {
    const uint64_t now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      ++s_irq_suppressed;
      return;
    }
    s_irq_last_check_cycle = now;
  }
  if (cpu->pc != 0)
    psx_check_interrupts_at(cpu, cpu->pc);
  else
    psx_check_interrupts(cpu);
}

// ---- Switches and getters ------------------------------------------------------------------

void overlay_loader_set_irq_suppress(int on, uint32_t ratelimit) {
  s_irq_ratelimit = ratelimit;
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
  s_suppress_irq = on != 0;
}

void overlay_loader_get_irq_suppress(int32_t* on, int32_t* ratelimit, uint64_t* suppressed) {
  if (on) *on = s_suppress_irq;
  if (ratelimit) *ratelimit = static_cast<int32_t>(s_irq_ratelimit);
  if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_set_irq_budget(uint32_t cycles) {
  s_irq_budget_cycles = cycles;
  s_irq_last_check_cycle = ~0ull;
}

void overlay_loader_set_irq_cdrom(int suppress_cdrom_only, int defer_cdrom) {
  s_irq_suppress_cdrom_only = suppress_cdrom_only != 0;
  s_irq_defer_cdrom = defer_cdrom != 0;
}

void overlay_loader_set_irq_post_pump(int on) {
  s_irq_post_dispatch_pump = on != 0;
  s_irq_last_check_cycle = ~0ull;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none,
                                     uint64_t* sr, uint64_t* delivery, uint64_t* entered) {
  if (unit) *unit = s_ci_skip_unit;
  if (suppressed) *suppressed = s_ci_skip_supp;
  if (none) *none = s_ci_skip_none;
  if (sr) *sr = s_ci_skip_sr;
  if (delivery) *delivery = s_ci_skip_deliv;
  if (entered) *entered = s_ci_enter;
}

void overlay_loader_native_nesting(int32_t* depth, uint32_t* inprogress) {
  if (depth) *depth = s_active_depth;
  if (inprogress) *inprogress = s_native_inprogress;
}

void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress) {
  if (depth <= static_cast<uint32_t>(kActiveStackCap)) s_active_depth = static_cast<int32_t>(depth);
  s_native_inprogress = inprogress;
}

uint32_t overlay_loader_native_inprogress() { return s_native_inprogress; }
const psx::RelaxedGlobal<uint32_t>* overlay_loader_native_inprogress_ptr() { return &s_native_inprogress; }
uint32_t overlay_loader_get_inprogress() { return s_native_inprogress; }
int overlay_loader_call_unit_depth() { return g_call_unit_depth; }

int overlay_unit_defer_enabled() {
  static const bool on = [] {
    const char c = psx::env_first("PSX_OVERLAY_UNIT_DEFER");
    return c != '0' && c != 'n' && c != 'N';
  }();
  return on ? 1 : 0;
}

void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count) {
  if (owner) *owner = s_bad_entry_owner;
  if (pc) *pc = s_bad_entry_pc;
  if (count) *count = s_bad_entry_count;
}

void overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count) {
  uint32_t best_addr = 0;
  uint64_t best = 0;
  if (native_hot_table_on()) {
    for (HotSlot& h : s_native_hot) {
      if (h.count > best) {
        best = h.count;
        best_addr = h.addr;
      }
    }
    for (HotSlot& h : s_native_hot) h.count = 0;
  }
  if (addr) *addr = best_addr;
  if (count) *count = best;
}

void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
}

int overlay_loader_dump_native_ring(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int len = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (len >= size - 1) return;
    const int n = std::snprintf(buf + len, static_cast<std::size_t>(size - len), fmt, args...);
    if (n > 0) len = n >= size - len ? size - 1 : len + n;
  };
  add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\","
      "\"recent\":[",
      s_native_exec, static_cast<unsigned long long>(s_native_calls_total),
      static_cast<unsigned long long>(s_would_run_native), s_native_inprogress.load());
  bool first = true;
  for (uint64_t i = 0; i < kNativeRingSize && i < s_nring_pos; ++i) {
    const NativeRingRecord& r = s_nring[(s_nring_pos - 1 - i) & (kNativeRingSize - 1)];
    if (r.seq == 0) break;
    if (len + 140 >= size) break;
    add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
        first ? "" : ",", r.addr, r.crc, r.frame, static_cast<unsigned long long>(r.seq), r.returned);
    first = false;
  }
  add("]}");
  return len;
}
