// The overlay shadow diff: a compiled entry is trusted only after it has
// matched the interpreter. The interpreter runs the guest function on the
// real machine while its memory accesses are recorded; the compiled entry then
// runs on a copy of the starting CPU state with those accesses replayed, and
// the two end states are compared. The interpreter's result always stands.
//
// Also the register log: registers before and after native and interpreted
// overlay dispatches, kept in a ring that can be written as JSON.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "core/crc32.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_ls_shadow.h"
#include "exec/gte.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_session.h"

namespace ovl {

int s_diff_mode = 0;
// Zero selects every candidate; otherwise cand_selected_for_diff narrows the diff to code around
// this address.
uint32_t s_diff_addr = 0;
// Set through both halves of a run and cleared by finish.
int s_in_shadow = 0;
// Non-null just while the native half executes. Escape cleanup and the thread-switch bail use it
// to tell the two halves apart.
OverlayCandidate* s_shadow_cand = nullptr;

namespace {

constexpr int kMaxDivergences = 512;
// One function that keeps diverging can fill 16 of the 512 records, which leaves room for others.
constexpr int kMaxDivergencesPerAddr = 16;
constexpr uint32_t kShadowPasses = 32;
// Bounds the follow-up dispatches of the native half, so code that keeps jumping on without
// returning still ends the run.
constexpr int kShadowRounds = 8192;

struct Divergence {
  uint64_t seq;
  uint32_t addr;
  // Kinds 1 to 15 follow the order of checks in compare. 16 means the replay did not start or did
  // not end well, and 18 means equal end states but a thread switch requested in the native half.
  int32_t kind;
  int32_t index;
  uint64_t cycle_native;
  uint64_t cycle_interp;
  uint32_t trace_ops;
  uint32_t replay_ops;
  int32_t trace_kind;
  uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
  int32_t reg;
  uint32_t reg_native, reg_interp;
  int32_t hi, lo;
  int64_t ram_off;
  uint32_t ram_native, ram_interp;
};

Divergence s_sdiv[kMaxDivergences];
int s_sdiv_count = 0;

uint64_t s_shadow_calls = 0;
uint64_t s_shadow_divs = 0;
uint64_t s_shadow_skipped_dev = 0;
uint32_t s_shadow_escapes = 0;
uint32_t s_shadow_escapes_native = 0;
uint64_t s_shadow_epoch = 0;
int s_shadow_scheduler_bail = 0;

// What a shadow run saves at its start and an escape puts back.
struct ShadowSave {
  int native_exec;
  int exec_phase;
  int call_bail;
  uint32_t debug_func;
  uint32_t irq_callcount;
  uint64_t irq_suppressed;
};
ShadowSave s_save;

// The first divergence of the run.
struct FirstDivergence {
  int captured;
  uint32_t addr;
  // Slots 0 to 31 hold the general registers, 32 holds hi and 33 holds lo. The register log uses
  // the same layout.
  uint32_t native[34];
  uint32_t interp[34];
};
FirstDivergence s_first;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                   "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                   "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                   "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The register log.
constexpr uint32_t kFpRing = 65536;
struct FpRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t addr;
  uint32_t in_crc;
  uint32_t out_crc;
  int32_t native;
  uint32_t in_regs[34];
  uint32_t out_regs[34];
};
// At 304 bytes a record, the ring occupies about 20 MB of static storage.
FpRecord s_fp[kFpRing];
// Counts every record since the last reset, not the slots in use, so it also supplies the sequence
// numbers.
uint64_t s_fp_count = 0;

// Register 0 is left out, which leaves 33 values of 4 bytes, 132 in all. Each goes in low byte
// first, 0x12345678 as 78 56 34 12, so the checksum is the same on any host byte order.
uint32_t regs_crc(const uint32_t r[34]) {
  uint8_t bytes[132];
  for (int i = 1; i < 34; ++i) {
    const uint32_t v = r[i];
    for (int b = 0; b < 4; ++b) bytes[(i - 1) * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return crc32_compute(bytes, sizeof bytes);
}

void save_state() {
  s_save.native_exec = s_native_exec;
  s_save.exec_phase = g_exec_phase;
  s_save.call_bail = g_psx_call_bail;
  s_save.debug_func = g_debug_current_func_addr;
  irq_counters_save(&s_save.irq_callcount, &s_save.irq_suppressed);
}

// Puts back what the native half may have moved: the debug function address,
// the call bail and the interrupt-check counters.
void restore_counters() {
  g_debug_current_func_addr = s_save.debug_func;
  g_psx_call_bail = s_save.call_bail;
  irq_counters_restore(s_save.irq_callcount, s_save.irq_suppressed);
}

// Every way out of a run must come through here, or native execution would stay switched off and
// later code would believe a run is still open.
void finish() {
  s_in_shadow = 0;
  s_shadow_cand = nullptr;
  s_native_exec = s_save.native_exec;
}

// A returned function may leave pc 0 (compiled code) or its return address
// (the interpreter stopping there): both mean it returned.
uint32_t returned_pc(uint32_t pc, uint32_t ra) { return pc == 0 ? ra : pc; }

struct Diff {
  int kind = 0;
  int index = -1;
  uint32_t native = 0;
  uint32_t interp = 0;
};

// The first difference in the order below is the one reported. If register 4 and the cycle count
// both differ, the result is kind 2 with index 4, and the cycle totals are still kept in the
// record.
Diff compare(const CPUState& n, const CPUState& i, uint64_t cycle_native, uint64_t cycle_interp,
             uint32_t ra) {
  Diff d;
  auto differ = [&](int kind, int index, uint64_t nv, uint64_t iv) {
    if (d.kind || nv == iv) return;
    d.kind = kind;
    d.index = index;
    // The comparison above used all 64 bits; the diff keeps the low 32 of each side.
    d.native = static_cast<uint32_t>(nv);
    d.interp = static_cast<uint32_t>(iv);
  };
  // If native code ends with pc 0 and the interpreter stops at ra, 0x80010040 say, both become
  // 0x80010040 and count as equal.
  differ(1, -1, returned_pc(n.pc, ra), returned_pc(i.pc, ra));
  for (int r = 0; r < 32; ++r) differ(2, r, n.gpr[r], i.gpr[r]);
  differ(3, -1, n.hi, i.hi);
  differ(4, -1, n.lo, i.lo);
  for (int r = 0; r < 32; ++r) differ(5, r, n.cop0[r], i.cop0[r]);
  for (int r = 0; r < 32; ++r) differ(6, r, n.gte_data[r], i.gte_data[r]);
  for (int r = 0; r < 32; ++r) differ(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
  differ(8, -1, n.muldiv_ready_cycle, i.muldiv_ready_cycle);
  differ(9, -1, n.gte_ready_cycle, i.gte_ready_cycle);
  for (int r = 0; r < 33; ++r) differ(10, r, n.load_stall[r], i.load_stall[r]);
  differ(11, -1, n.stall_check_reg, i.stall_check_reg);
  differ(12, -1, n.last_load_reg, i.last_load_reg);
  differ(13, -1, n.load_reg, i.load_reg);
  differ(14, -1, n.pending_load_value, i.pending_load_value);
  differ(15, -1, cycle_native, cycle_interp);
  return d;
}

void record_divergence(OverlayCandidate& k, const Diff& d, const CPUState* native,
                       const CPUState* interp, uint64_t cycle_native, uint64_t cycle_interp,
                       uint32_t trace_ops, uint32_t replay_ops, int32_t trace_kind,
                       const uint32_t trace[4]) {
  // The counter, the candidate's reset and the blacklisting come before the table limits below, so
  // they take effect even when no record is stored.
  ++s_shadow_divs;
  // The run of matches starts again from zero, however many there were before.
  k.diff_passes = 0;
  k.device_touch = 1;
  // Set when the native half asked for a thread switch. The candidate is blacklisted whatever kind
  // the comparison found.
  if (s_shadow_scheduler_bail) {
    blacklist_candidate(k);
    set_last_msg("blacklist shadow scheduler divergence 0x%08X", k.addr);
  }
  // Full register sets are kept for one divergence, the first since reset_shadow_state; later ones
  // leave this capture alone.
  if (!s_first.captured && native && interp) {
    s_first.captured = 1;
    s_first.addr = k.addr;
    for (int r = 0; r < 32; ++r) {
      s_first.native[r] = native->gpr[r];
      s_first.interp[r] = interp->gpr[r];
    }
    s_first.native[32] = native->hi;
    s_first.native[33] = native->lo;
    s_first.interp[32] = interp->hi;
    s_first.interp[33] = interp->lo;
  }
  if (s_sdiv_count >= kMaxDivergences) return;
  int same = 0;
  for (int i = 0; i < s_sdiv_count; ++i)
    if (s_sdiv[i].addr == k.addr) ++same;
  // A seventeenth record for one address is dropped, though it was counted above.
  if (same >= kMaxDivergencesPerAddr) return;
  Divergence& v = s_sdiv[s_sdiv_count++];
  v = Divergence{};
  v.seq = s_shadow_calls;
  v.addr = k.addr;
  v.kind = d.kind;
  const bool indexed = d.kind == 2 || d.kind == 5 || d.kind == 6 || d.kind == 7 || d.kind == 10;
  v.index = indexed ? d.index : -1;
  // reg repeats the index for general registers alone: a difference in a GTE data register 5 gives
  // index 5 and reg -1.
  v.reg = d.kind == 2 ? d.index : -1;
  if (d.kind >= 1 && d.kind <= 15) {
    v.reg_native = d.native;
    v.reg_interp = d.interp;
  }
  // hi and lo are flags that name the differing register; its two values are in reg_native and
  // reg_interp.
  v.hi = d.kind == 3;
  v.lo = d.kind == 4;
  v.cycle_native = cycle_native;
  v.cycle_interp = cycle_interp;
  v.trace_ops = trace_ops;
  v.replay_ops = replay_ops;
  v.trace_kind = trace_kind;
  v.trace_pc = trace[0];
  v.trace_addr = trace[1];
  v.trace_expected = trace[2];
  v.trace_actual = trace[3];
  // Set to -1, as 0 would read as a real offset; no RAM difference is recorded here.
  v.ram_off = -1;
}

// Cleans up a shadow run that an escape left.
void cleanup_after_escape() {
  OverlayCandidate* const k = s_shadow_cand;
  // A candidate is set here if the escape came from compiled code. An escape from the interpreter
  // half says nothing about the candidate, so its passes stay.
  if (k) {
    k->diff_passes = 0;
    k->device_touch = 1;
  }
  gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s_shadow_escapes;
  if (k) {
    // The native half may have left a GTE precision speculation open.
    ++s_shadow_escapes_native;
    gte_precision_speculative_end();
  }
  // The escape skipped the end of run_shadow_diff, so its restoring steps are made up for here,
  // together with the execution phase.
  restore_counters();
  g_exec_phase = s_save.exec_phase;
  finish();
}

// The pending cycle flush of the code an escape leaves.
void flush_pending() {
  if (void (*const flush)() = g_overlay_flush_pending_cycles) {
    // Cleared before the call, so if the flush itself leads back here it is not run a second time.
    g_overlay_flush_pending_cycles = nullptr;
    flush();
  }
}

}  // namespace

// The records themselves are not wiped: zero counts make both tables empty. s_save and
// s_shadow_epoch need no reset because each run sets them before use.
void reset_shadow_state() {
  s_diff_mode = 0;
  s_diff_addr = 0;
  s_in_shadow = 0;
  s_shadow_cand = nullptr;
  s_sdiv_count = 0;
  s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
  s_shadow_escapes = s_shadow_escapes_native = 0;
  s_shadow_scheduler_bail = 0;
  s_first = FirstDivergence{};
  s_fp_count = 0;
}

int cand_selected_for_diff(const OverlayCandidate& c) {
  if (s_diff_addr == 0) return 1;
  // The mask drops the segment bits, so 0x80012340 becomes 0x00012340, the form compared with
  // candidate addresses.
  const uint32_t d = s_diff_addr & 0x1FFFFFFFu;
  if (c.addr == d) return 1;
  for (int r = 0; r < c.nranges; ++r)
    if (d >= c.starts[r] && d - c.starts[r] < c.sizes[r]) return 1;
  // Last, a candidate also counts if it shares bytes with any candidate indexed at the chosen
  // address. Range ends are exclusive: 0x1000 to 0x1100 and 0x1100 to 0x1200 only touch and do not
  // match.
  for (int32_t o = idx_first(d); o >= 0; o = s_cand[o].next) {
    const OverlayCandidate& x = s_cand[o];
    for (int r = 0; r < c.nranges; ++r)
      for (int q = 0; q < x.nranges; ++q)
        if (c.starts[r] < x.starts[q] + x.sizes[q] && x.starts[q] < c.starts[r] + c.sizes[r])
          return 1;
  }
  return 0;
}

// On return the live CPU holds what the interpreter produced, whatever the comparison says. The
// compiled entry sees a copy of the registers, and its verdict reaches just the candidate and the
// statistics.
void run_shadow_diff(CPUState* cpu, OverlayCandidate& k, uint32_t addr) {
  const uint32_t ra = cpu->gpr[31];
  s_in_shadow = 1;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  s_shadow_scheduler_bail = 0;
  // Has to come before native execution is switched off below, or finish would restore the zero.
  save_state();
  // Taken before the interpreter moves any register, since the native half must begin from the
  // same state.
  const CPUState start = *cpu;
  // Nested dispatches interpret; interrupt checks from compiled code are
  // suppressed while s_in_shadow is set.
  s_native_exec = 0;
  psx_advance_cycles(0);  // the batch belongs to the live clock
  const uint64_t start_cycle = psx_get_cycle_count();

  const bool icache_rec = psx_icache_shadow_record_begin() != 0;
  // The guest still needs the call done when recording cannot start, so it is interpreted without
  // a comparison. The instruction cache recorder may have started by then and is aborted.
  if (!icache_rec || !ls_shadow_record_begin()) {
    dirty_ram_dispatch(cpu, addr, ra);
    ++s_shadow_calls;
    ++s_shadow_skipped_dev;
    if (icache_rec) psx_icache_shadow_abort();
    finish();
    return;
  }

  // Interpreter half, on the real machine.
  dirty_ram_dispatch(cpu, addr, ra);
  uint32_t trace_ops = 0;
  int saw_exception = 0;
  const int replayable = ls_shadow_record_end(&trace_ops, &saw_exception);
  ++s_shadow_calls;
  // Settles the interpreter's batched cycles before the clock is read, as was done before the
  // start cycle.
  psx_advance_cycles(0);
  const uint64_t cycle_interp = psx_get_cycle_count();
  // Such a run gives no verdict: diff_passes neither grows nor falls back, and the interpreter's
  // result is simply kept.
  if (!replayable || saw_exception) {
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    finish();
    return;
  }
  const CPUState interp_end = *cpu;

  // Native half, on a copy of the start state.
  CPUState copy = start;
  // Each stage begins only if the one before it did, and the flags record how far this got, so
  // that just the started stages are ended below.
  bool ls_on = false, icache_on = false, cycles_on = false, gte_on = false;
  ls_on = ls_shadow_replay_begin() != 0;
  if (ls_on) icache_on = psx_icache_shadow_replay_begin() != 0;
  if (icache_on) cycles_on = psx_cycle_replay_begin(start_cycle) != 0;
  if (cycles_on) gte_on = gte_replay_side_effects_begin() != 0;
  const bool started = ls_on && icache_on && cycles_on && gte_on;
  if (started) {
    if (overlay_tier_hold_active()) {
      overlay_tier_witness_dispatch_blocked(k.addr);
    } else {
      s_shadow_cand = &k;
      void (*const saved_flush)() = g_overlay_flush_pending_cycles;
      const int saved_phase = g_exec_phase;
      // The caller's pending cycles are flushed before the hook is replaced by that of the
      // candidate's own library. The caller's hook is put back after the native half.
      if (saved_flush) saved_flush();
      g_overlay_flush_pending_cycles =
          k.dll >= 0 && k.dll < kMaxLoadedDlls ? s_dll_flush[k.dll] : nullptr;
      g_exec_phase = 2;
      k.fn(&copy);
      // Cycles still batched in the compiled code must reach the replay clock before it is read,
      // or the totals would differ for no real reason.
      if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
      // Compiled code may come back with pc naming another function to continue in. Such targets
      // are dispatched until pc is 0 or ra, a bail is raised or the rounds run out.
      for (int round = 0; copy.pc != 0 && copy.pc != ra && !g_psx_call_bail && round < kShadowRounds;
           ++round) {
        const uint32_t target = copy.pc;
        // Cleared first, so a target that returns without setting pc ends the loop and is not
        // dispatched again.
        copy.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&copy, target, ra);
      }
      s_shadow_cand = nullptr;
      g_exec_phase = saved_phase;
      g_overlay_flush_pending_cycles = saved_flush;
    }
  }
  if (gte_on) gte_replay_side_effects_end();
  // Zero stands for a clock replay that never began; such a run ends as kind 16 and its totals are
  // not compared.
  const uint64_t cycle_native = cycles_on ? psx_cycle_replay_end() : 0;
  if (icache_on) psx_icache_shadow_replay_end();
  uint32_t replay_ops = 0;
  int32_t trace_kind = 0;
  uint32_t trace[4] = {0, 0, 0, 0};
  const int replay_ok =
      ls_on && ls_shadow_replay_end(&replay_ops, &trace_kind, &trace[0], &trace[1], &trace[2], &trace[3]);
  psx_icache_shadow_abort();
  // Also withdraws a call bail raised in the native half, which would otherwise make the live
  // caller bail out too.
  restore_counters();

  Diff d;
  // The end states mean nothing when the accesses were not replayed properly, so compare is not
  // called.
  if (!started || !replay_ok)
    d.kind = 16;
  else
    d = compare(copy, interp_end, cycle_native, cycle_interp, ra);
  // Equal states are not enough if the native half was cut short by a thread switch; that still
  // counts as a divergence.
  if (d.kind == 0 && s_shadow_scheduler_bail) d.kind = 18;
  if (d.kind == 0) {
    // Stops at 32 and stays there until a divergence resets it.
    if (k.diff_passes < kShadowPasses) ++k.diff_passes;
  } else {
    record_divergence(k, d, &copy, &interp_end, cycle_native, cycle_interp, trace_ops, replay_ops,
                      trace_kind, trace);
  }
  finish();
}

}  // namespace ovl

using namespace ovl;

void overlay_loader_set_diff_mode(int on) { s_diff_mode = on ? 1 : 0; }
void overlay_loader_set_diff_addr(uint32_t addr) { s_diff_addr = addr; }
int psx_overlay_shadow_diff_active() { return s_in_shadow; }

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  flush_pending();
  // A run begun at epoch 5 is cleaned up for an escape to epoch 5 or 3. For 6 it is left open.
  if (s_in_shadow && s_shadow_epoch >= epoch) cleanup_after_escape();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
  flush_pending();
  // No epoch is compared here: a scheduler escape drops whichever run is open.
  if (s_in_shadow) cleanup_after_escape();
}

// Answers 1 in the native half alone. The bail ends the dispatch loop, and the flag then turns the
// run into a divergence that blacklists the candidate. In the interpreter half, 0 is returned and
// nothing changes.
int overlay_loader_shadow_native_thread_switch_bail() {
  if (!s_in_shadow || !s_shadow_cand) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences,
                                       uint32_t* captured_addr) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  // Address 0 tells the caller that no divergence has been captured.
  if (captured_addr) *captured_addr = s_first.captured ? s_first.addr : 0;
}

int overlay_loader_dump_shadow(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = std::snprintf(buf, static_cast<std::size_t>(size),
                        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,"
                        "\"skipped_device\":%llu,\"interior_gated\":%llu,\"in_shadow\":%d,"
                        "\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
                        s_diff_mode, static_cast<unsigned long long>(s_shadow_calls),
                        static_cast<unsigned long long>(s_shadow_divs),
                        static_cast<unsigned long long>(s_shadow_skipped_dev),
                        static_cast<unsigned long long>(s_diffgate_interp), s_in_shadow,
                        s_native_exec, s_shadow_escapes, s_shadow_escapes_native);
  // Even the opening part did not fit: the buffer holds its terminated beginning, and the length
  // returned is size - 1.
  if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
  for (int i = 0; i < s_sdiv_count && n < size - 200; ++i) {
    const Divergence& v = s_sdiv[i];
    const int w = std::snprintf(
        buf + n, static_cast<std::size_t>(size - n),
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,"
        "\"reg_native\":\"0x%08X\",\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,"
        "\"ram_native\":\"0x%08X\",\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,"
        "\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,"
        "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
        "\"trace_actual\":\"0x%08X\"}",
        i ? "," : "", static_cast<unsigned long long>(v.seq), v.addr, v.kind, v.index, v.reg,
        v.reg_native, v.reg_interp, v.hi, v.lo, static_cast<long long>(v.ram_off), v.ram_native,
        v.ram_interp, static_cast<unsigned long long>(v.cycle_native),
        static_cast<unsigned long long>(v.cycle_interp), v.trace_ops, v.replay_ops, v.trace_kind,
        v.trace_pc, v.trace_addr, v.trace_expected, v.trace_actual);
    // A record that does not fit is removed whole by ending the text where it began, so the list
    // closes after the last complete one.
    if (w < 0 || w >= size - n) {
      buf[n] = '\0';
      break;
    }
    n += w;
  }
  const int w = std::snprintf(buf + n, static_cast<std::size_t>(size - n), "]}");
  if (w > 0 && w < size - n) n += w;
  return n;
}

int overlay_loader_dump_shadow_detail(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  std::string s;
  char tmp[160];
  std::snprintf(tmp, sizeof tmp, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_first.captured,
                s_first.addr);
  s += tmp;
  bool first = true;
  for (int r = 0; r < 32; ++r) {
    // Equal registers are left out of the list, while hi and lo are written below whether they
    // differ or not.
    if (s_first.native[r] == s_first.interp[r]) continue;
    std::snprintf(tmp, sizeof tmp, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
                  first ? "" : ",", r, kRegNames[r], s_first.native[r], s_first.interp[r]);
    s += tmp;
    first = false;
  }
  std::snprintf(tmp, sizeof tmp,
                "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\","
                "\"interp\":\"0x%08X\"}}",
                s_first.native[32], s_first.interp[32], s_first.native[33], s_first.interp[33]);
  s += tmp;
  // Cut at the buffer's end, never past it.
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// ---- The register log --------------------------------------------------------------------

int overlay_fp_enabled() {
  // The switch is read on the first call and kept, so changing the environment later has no
  // effect.
  static const bool on = psx::env_set("PSX_OVERLAY_FP_LOG");
  return on ? 1 : 0;
}

void overlay_regs_snap(OverlayRegs* out, const CPUState* cpu) {
  if (!out || !cpu) return;
  std::memcpy(out->r, cpu->gpr, sizeof cpu->gpr);
  out->r[32] = cpu->hi;
  out->r[33] = cpu->lo;
}

// A null cpu gives the checksum of all-zero registers, because the snapshot then leaves its zeroed
// target alone.
uint32_t overlay_regs_crc(const CPUState* cpu) {
  OverlayRegs r{};
  overlay_regs_snap(&r, cpu);
  return regs_crc(r.r);
}

// The caller must take the before snapshot ahead of the dispatch, as the CPU state passed here has
// already moved on.
void overlay_fp_log(uint32_t addr, const OverlayRegs* before, const CPUState* after, int native) {
  if (!before || !after) return;
  // Record 65536 falls on slot 0 again and replaces the oldest one.
  FpRecord& rec = s_fp[s_fp_count & (kFpRing - 1)];
  rec.seq = s_fp_count++;
  rec.cycle = psx_get_cycle_count();
  rec.addr = addr & 0x1FFFFFFFu;
  std::memcpy(rec.in_regs, before->r, sizeof rec.in_regs);
  OverlayRegs out{};
  overlay_regs_snap(&out, after);
  std::memcpy(rec.out_regs, out.r, sizeof rec.out_regs);
  rec.in_crc = regs_crc(rec.in_regs);
  rec.out_crc = regs_crc(rec.out_regs);
  rec.native = native ? 1 : 0;
}

// Returns the number of records written, which may be 0 for an empty log, or -1 if the path is
// missing or the write failed.
int overlay_loader_write_fp_file(const char* path) {
  if (!path || !*path) return -1;
  std::string text;
  const int kept = overlay_loader_fp_json(&text);
  std::string error;
  if (!psx::atomic_write_file(path, text, &error)) return -1;
  return kept;
}

int overlay_loader_fp_json(std::string* out) {
  const uint64_t kept = s_fp_count < kFpRing ? s_fp_count : kFpRing;
  std::string text = "[";
  text.reserve(static_cast<std::size_t>(kept) * 800 + 4);
  char tmp[128];
  for (uint64_t i = 0; i < kept; ++i) {
    // Goes from oldest to newest. After 70000 records, 65536 are kept and the first one written is
    // number 4464.
    const FpRecord& r = s_fp[(s_fp_count - kept + i) & (kFpRing - 1)];
    std::snprintf(tmp, sizeof tmp,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                  "\"native\":%d,\"in_regs\":[",
                  i ? ",\n" : "", static_cast<unsigned long long>(r.seq),
                  static_cast<unsigned long long>(r.cycle), r.addr, r.in_crc, r.out_crc, r.native);
    text += tmp;
    for (int j = 0; j < 34; ++j) {
      std::snprintf(tmp, sizeof tmp, "%s\"0x%08X\"", j ? "," : "", r.in_regs[j]);
      text += tmp;
    }
    text += "],\"out_regs\":[";
    for (int j = 0; j < 34; ++j) {
      std::snprintf(tmp, sizeof tmp, "%s\"0x%08X\"", j ? "," : "", r.out_regs[j]);
      text += tmp;
    }
    text += "]}";
  }
  text += "]\n";
  *out = std::move(text);
  return static_cast<int>(kept);
}
