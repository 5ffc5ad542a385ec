// Precise slices: the gate compiled code asks before each block, the precise
// run that interprets a block with interrupts delivered at the exact
// instruction boundary, its resume of an interrupted block from a restored
// checkpoint, and the span runner that interprets one guest routine.
#include <algorithm>
#include <cstring>

#include "base/env_switch.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"
#include "exec/exec_links.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "exec/slice_diag.h"
#include "exec/slice_handoff.h"

int g_precise_mode = 0;
int g_psx_precise_slice = 0;

uint64_t g_slice_fired = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;

uint32_t g_slice_probe_pc = 0, g_slice_probe_deadline = 0, g_slice_probe_bound = 0;
uint64_t g_slice_lease = 0;
int g_slice_lease_on = 1;
uint64_t g_slice_gate_calls = 0, g_slice_decided = 0, g_slice_decided_digest = 0;
uint64_t g_slice_probe_cycle = 0;
int g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
uint64_t g_source_cpu_facts_hits = 0, g_source_cpu_facts_fills = 0, g_source_cpu_facts_uncached = 0;

namespace {

// Gate settings, read on first use.
struct GateSettings {
  bool read = false;
  bool always = false;
  uint32_t margin = 0;
  // Read on the first gate call that finds the GPU timing model on.
  bool model_read = false;
  bool phase_deadline = false;
  enum Bound { kDefault, kIcache, kNone, kNoSteal } bound = kDefault;
};
GateSettings s_gate;

// A checkpoint resume handed to the next precise run.
struct PendingResume {
  int pending;
  int in_slot;
  uint32_t slot_target;
  int slot_taken;
};
PendingResume s_resume = {};

SpanFailureRecord s_span_failure = {};
int s_span_active = 0;

constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

void read_gate_settings() {
  if (s_gate.read) return;
  s_gate.read = true;
  s_gate.always = psx::env_first("PSX_PRECISE_ALWAYS") == '1';
  const long long m = psx::env_int("PSX_PRECISE_MARGIN", 0);
  s_gate.margin = m > 0 ? (m > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(m)) : 0u;
}

void read_model_settings() {
  if (s_gate.model_read) return;
  s_gate.model_read = true;
  const char* phase = psx::env_get("PSX_SLICE_GPU_DEADLINE");
  s_gate.phase_deadline = phase && std::strcmp(phase, "phase") == 0;
  const char* bound = psx::env_get("PSX_SLICE_BOUND");
  s_gate.bound = GateSettings::kDefault;
  if (bound && std::strcmp(bound, "icache") == 0) s_gate.bound = GateSettings::kIcache;
  if (bound && std::strcmp(bound, "none") == 0) s_gate.bound = GateSettings::kNone;
  if (bound && std::strcmp(bound, "nosteal") == 0) s_gate.bound = GateSettings::kNoSteal;
  const char* handoff = psx::env_get("PSX_SLICE_IRQ_HANDOFF");
  g_psx_slice_irq_handoff = handoff ? (handoff[0] == '1' ? 1 : 0) : (s_gate.phase_deadline ? 1 : 0);
  g_psx_slice_slot_take = psx::env_first("PSX_SLICE_SLOT_TAKE") == '1' ? 1 : 0;
}

inline uint32_t sat_add(uint32_t a, uint32_t b) {
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

inline uint32_t ram_word(uint32_t address) {
  const uint32_t index = address & 0x1FFFFFFFu & g_psx_ram_mask & ~3u;
  uint32_t w = 0;
  std::memcpy(&w, g_psx_ram + index, 4);
  return w;
}

// The instruction word at pc: RAM (masked) or, outside RAM, what the bus
// holds there (the BIOS ROM, the scratchpad). Under exact timing a word the
// instruction cache holds is the one executed, even if RAM changed since.
uint32_t fetch(uint32_t pc, bool exact) {
  if (exact && psx_icache_on() && pc <= 0x9FFFFFFFu) {
    const uint32_t line = (pc >> 2) & (kPsxIcacheWords - 1);
    if (g_psx_icache_tv[line] == pc && g_psx_icache_held[line]) return g_psx_icache_data[line];
  }
  if ((pc & 0x1F800000u) == 0) return ram_word(pc);
  uint32_t w = 0;
  if (!memory_peek_instruction_word(pc & ~3u, &w)) w = 0;
  return w;
}

inline bool is_mfc2_or_cfc2(uint32_t insn) {
  if ((insn >> 26) != 0x12) return false;
  const uint32_t rs = (insn >> 21) & 31u;
  return (rs == 0 || rs == 2) && ((insn >> 16) & 31u) != 0;
}

inline bool is_load(uint32_t insn) {
  const uint32_t op = insn >> 26;
  return (op >= 0x20 && op <= 0x26) || op == 0x32;
}

inline bool is_muldiv(uint32_t insn) {
  const uint32_t fn = insn & 0x3Fu;
  return (insn >> 26) == 0 && fn >= 0x18 && fn <= 0x1B;
}

inline bool is_gte_command(uint32_t insn) { return (insn >> 26) == 0x12 && (insn & (1u << 25)); }

bool block_reads_gte(uint32_t pc, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (is_mfc2_or_cfc2(ram_word(pc + 4 * i))) return true;
  return false;
}

// The cycles still to wait for a multiply/divide result and for the GTE.
uint64_t pending_stalls(const CPUState* cpu) {
  const uint64_t now = psx_get_cycle_count();
  uint64_t s = 0;
  if (cpu->muldiv_ready_cycle > now) s += cpu->muldiv_ready_cycle - now;
  if (cpu->gte_ready_cycle > now) s += cpu->gte_ready_cycle - now;
  return s;
}

// The detailed estimate: per-instruction cost, per-load cost, the
// multiply/divide and GTE latencies, and (for "icache") the instruction
// fetches. kUnlimited when it passes 32 bits.
uint32_t detailed_bound(uint32_t pc, uint32_t count, uint64_t stalls, uint32_t per_insn, uint32_t per_load,
                        bool icache) {
  uint64_t e = stalls;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t insn = ram_word(pc + 4 * i);
    e += per_insn;
    if (is_load(insn)) e += per_load;
    if (is_muldiv(insn)) e += 37;
    if (is_gte_command(insn)) e += psx_gte_cmd_latency(insn);
  }
  if (icache) {
    ++g_source_cpu_facts_uncached;
    if (pc > 0x9FFFFFFFu || g_psx_icache_env < 0 || count > 1024) {
      e += 7ull * count;
    } else if (psx_icache_on()) {
      const uint32_t first = pc & ~15u;
      const uint32_t last = (pc + 4 * (count ? count - 1 : 0)) & ~15u;
      for (uint32_t line = first; line <= last; line += 16)
        if (!psx_icache_holds(line)) e += 7;
    }
  }
  return e > 0xFFFFFFFFull ? kUnlimited : static_cast<uint32_t>(e);
}

// Whether an interrupt may be deliverable: false when nothing is pending
// and enabled (precise_irq_deliverable's answer is then 0 and it would
// change nothing but fold an empty batch).
inline bool irq_quiet_possible_deliverable(const CPUState* cpu) {
  if (g_psx_cyc_batch != 0) return true;
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  if (!(sr & 1u)) return false;
  return (sr & cpu->cop0[kPsxCop0Cause] & 0x300u) != 0 || ((i_stat & i_mask) != 0 && (sr & 0x400u) != 0);
}

inline bool load_delay_pending(const CPUState* cpu) {
  return cpu->pending_load_reg != 0 || dirty_ram_static_load_armed();
}

struct RunEnd {
  uint32_t pc;
  uint32_t reason;
  uint32_t want;
};

// Delivers the deliverable interrupt with the CPU at `pc`; the new pc (pc
// itself when the check left none). *taken: an interrupt was delivered.
uint32_t deliver(CPUState* cpu, uint32_t pc, bool at_top, bool* taken) {
  cpu->pc = pc;
  g_slice_last_committed = pc;
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = cpu->cop0[kPsxCop0Sr];
  const uint64_t before = psx_exception_deliveries();
  const uint32_t saved_safe = g_dirty_safe_resume_pc;
  g_dirty_safe_resume_pc = pc;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_safe;
  uint32_t out = pc;
  if (cpu->pc != 0) {
    out = cpu->pc;
  } else if (at_top) {
    ++g_async_rfe_fire_count;
  }
  *taken = psx_exception_deliveries() != before;
  if (*taken) ++g_slice_irq_taken;
  return out;
}

RunEnd run_loop(CPUState* cpu, uint32_t pc, uint32_t* iterations) {
  const bool exact = g_psx_links.source_gpu->source_gpu_runtime_active() != 0;
  bool taken = false;
  uint32_t it = 0;
  for (; it < kPreciseBudget; ++it) {
    *iterations = it;
    // a. Before the instruction.
    if (!taken && precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(pc)) {
      bool delivered = false;
      pc = deliver(cpu, pc, true, &delivered);
      if (delivered) {
        taken = true;
        if (psx_is_dispatchable(pc) && !load_delay_pending(cpu)) return {pc, kPreciseExitDispatchable, 1};
      }
    }
    // b. Fetch.
    const uint32_t insn = fetch(pc, exact);
    if (g_dirty_ram_sd_watch_state != 0) dirty_ram_sd_watch("dirty_irq_before", cpu->cop0[kPsxCop0Sr], pc, -1);
    // c. Execute.
    g_unsupported_seen = 0;
    const uint64_t irqs_before = g_slice_irq_taken;
    uint32_t next = 0;
    const int r = exec_one_fetched_context(cpu, pc, insn, &next, 0, 0, 0);
    if (g_unsupported_seen) {
      *iterations = it;
      return {pc, kPreciseExitUnsupported, 0};
    }
    ++g_dirty_ram_insns_run;
    const bool transfer = r != 0;
    const uint32_t next_pc = transfer ? cpu->pc : next;
    // The exact step takes an interrupt at its own boundary.
    if (g_slice_irq_taken != irqs_before) taken = true;
    *iterations = it + 1;
    // Nowhere known to go on: the caller's dispatch sees pc 0.
    if (transfer && next_pc == 0) return {0, kPreciseExitDispatchable, 0};
    pc = next_pc;
    // d. After the instruction.
    if (taken) {
      cpu->pc = pc;
      if (g_psx_call_bail) return {pc, kPreciseExitBail, 1};
      if (psx_is_dispatchable(pc) && !load_delay_pending(cpu)) return {pc, kPreciseExitDispatchable, 1};
      continue;
    }
    if (precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(pc)) {
      bool delivered = false;
      pc = deliver(cpu, pc, false, &delivered);
      if (g_psx_call_bail) return {pc, kPreciseExitBail, 1};
      if (delivered) {
        taken = true;
        if (psx_is_dispatchable(pc) && !load_delay_pending(cpu)) return {pc, kPreciseExitDispatchable, 1};
        continue;
      }
    }
    if (g_psx_call_bail) return {pc, kPreciseExitBail, 0};
    if (transfer && psx_is_dispatchable(pc)) return {pc, kPreciseExitDispatchable, 1};
  }
  *iterations = kPreciseBudget;
  return {pc, kPreciseExitBudget, 0};
}

}  // namespace

void psx_run_precise(CPUState* cpu) {
  const int saved_mode = g_precise_mode;
  const int saved_active = g_dirty_interp_active;
  const int saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  ls_note_leave();
  // Nothing the caller's loop knew about the interrupt inputs holds in here.
  g_psx_cpu_step_boundary_wake = 1;
  g_exec_irq_quiet_carry = 0;

  uint32_t pc = cpu->pc;
  const uint32_t entry = pc;
  const bool exact = g_psx_links.source_gpu->source_gpu_runtime_active() != 0;
  g_slice_last_block = entry;
  g_slice_last_first_pc = entry;
  g_slice_last_first_insn = fetch(entry, exact);
  g_slice_exit_pc = 0;
  g_slice_exit_reason = kPreciseExitNone;
  g_slice_exit_iter = 0;
  g_slice_exit_want = 0;
  g_slice_exit_dispatchable = 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(entry) ? 1u : 0u;
  g_slice_exit_in_text = 0;

  RunEnd end{pc, kPreciseExitNone, 0};
  uint32_t iterations = 0;
  bool ended = false;
  if (s_resume.pending) {
    const PendingResume r = s_resume;
    s_resume = {};
    if (r.in_slot) {
      g_unsupported_seen = 0;
      const int redirected = exec_delay_slot(cpu, pc, r.slot_target, r.slot_taken);
      if (g_unsupported_seen) {
        end = {pc, kPreciseExitUnsupported, 0};
        ended = true;
      } else if (redirected) {
        pc = cpu->pc;
      } else {
        pc = r.slot_taken ? r.slot_target : pc + 4;
      }
    }
  }
  if (!ended) end = run_loop(cpu, pc, &iterations);

  cpu->pc = end.pc;
  g_psx_links.debug->psx_publish_note(9, end.pc, entry);
  g_slice_exit_pc = end.pc;
  g_slice_exit_reason = end.reason;
  g_slice_exit_iter = iterations;
  g_slice_exit_want = end.want;
  g_slice_exit_dispatchable = (!load_delay_pending(cpu) && psx_is_dispatchable(end.pc)) ? 1u : 0u;
  g_slice_exit_dirty = dirty_ram_is_dirty(end.pc) ? 1u : 0u;
  g_precise_mode = saved_mode;
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  g_exec_irq_quiet_carry = 0;
}

int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t count, int force) {
  // Compiled code asks the gate at every label, so the gate is where its
  // block leaders reach the lockstep checkers.
  g_slice_lease = 0;
  ++g_slice_gate_calls;
  if (g_ls_leader_wanted) ls_at_leader(pc, cpu, count);
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  read_gate_settings();
  uint32_t deadline = 0;
  uint32_t bound = 0;
  bool halted = false;
  bool reads = false;
  if (!g_psx_links.source_gpu->source_gpu_runtime_active()) {
    bound = sat_add(count, s_gate.margin);
    // No interrupt source fires before the next device service (every
    // device event is serviced then), so a bound short of the service
    // distance is short of the deadline too: the common case is decided
    // without asking every device.
    const uint64_t now = psx_get_cycle_count();
    const uint64_t service = psx_next_service_cycle;
    const uint64_t room = service > now ? service - now : 0;
    if (service != 0 && room > bound && !s_gate.always && !force && !irq_quiet_possible_deliverable(cpu)) {
      g_slice_probe_pc = pc;
      g_slice_probe_deadline = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
      g_slice_probe_bound = bound;
      g_slice_probe_cycle = now;
      // The same answer stands for any block that ends short of the service
      // by the margin, while nothing this decision read can change: no
      // service (the services count), no batch, no call into the run-time
      // (compiled code drops the lease at each), no lockstep leader to step,
      // and a plain clock (unscaled, no conservative stepping, no replay),
      // under which a charge short of the service only adds.
      if (g_slice_lease_on && !g_ls_leader_wanted && g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative &&
          !g_ls_replay_active && service > s_gate.margin) {
        // (Compiled code counts the cycles it runs under the lease in 32
        // bits: no lease reaches 2^30 cycles ahead.)
        g_slice_lease = std::min<uint64_t>(service - s_gate.margin, now + (1ull << 30));
      }
      return 0;
    }
    deadline = cycles_to_next_event();
  } else {
    if (g_psx_cyc_batch != 0) psx_advance_cycles(0);
    psx_devices_service_to_now();
    read_model_settings();
    const ExecSourceGpuLink* gpu = g_exec_links.source_gpu;
    const uint32_t model = s_gate.phase_deadline ? gpu->source_gpu_runtime_cycles_to_slice_deadline()
                                                 : g_psx_links.source_gpu->source_gpu_runtime_cycles_to_event();
    const uint32_t irq = cycles_to_next_event();
    deadline = irq < model ? irq : model;
    halted = gpu->dma_cpu_source_halted() != 0;
    const bool cu2 = (cpu->cop0[kPsxCop0Sr] & (1u << 30)) != 0;
    if (force || (pc & 0x1FE00000u) != 0) {
      bound = sat_add(count, s_gate.margin);
    } else {
      const uint64_t stalls = pending_stalls(cpu);
      const bool oversized = count > 0x80000u || static_cast<uint64_t>(pc & 0x1FFFFFFFu) + 4ull * count > 0x200000u;
      const bool quiet_bus = !halted && gpu->dma_source_transfer_active() == 0;
      switch (s_gate.bound) {
        case GateSettings::kDefault:
        case GateSettings::kNoSteal: {
          const bool lean = s_gate.bound == GateSettings::kNoSteal && quiet_bus;
          const uint32_t per_insn = lean ? 128 : 328;
          const uint32_t per_load = lean ? 40 : 240;
          const uint64_t cheap = stalls + static_cast<uint64_t>(count) * per_insn;
          uint32_t estimate;
          if (cheap < deadline) {
            estimate = static_cast<uint32_t>(cheap);
          } else if (oversized) {
            estimate = kUnlimited;
          } else {
            estimate = detailed_bound(pc, count, stalls, 8, per_load, false);
          }
          bound = sat_add(estimate, s_gate.margin);
          if (cu2) reads = oversized || block_reads_gte(pc, count);
          break;
        }
        case GateSettings::kIcache: {
          const uint32_t per_load = quiet_bus ? 40 : 240;
          bound = sat_add(detailed_bound(pc, count, stalls, 1, per_load, true), s_gate.margin);
          if (cu2) reads = block_reads_gte(pc, count);
          break;
        }
        case GateSettings::kNone:
          bound = s_gate.margin;
          if (cu2) reads = oversized || block_reads_gte(pc, count);
          break;
      }
    }
  }
  const int deliverable = precise_irq_deliverable(cpu);
  g_slice_probe_pc = pc;
  g_slice_probe_deadline = deadline;
  g_slice_probe_bound = bound;
  g_slice_probe_cycle = psx_get_cycle_count();
  const bool fire = halted || deliverable || s_gate.always || bound >= deadline || reads || force;
  ++g_slice_decided;
  g_slice_decided_digest =
      (g_slice_decided_digest ^ pc ^ (g_slice_probe_cycle << 32) ^ (fire ? 1ull << 31 : 0)) * 0x100000001B3ull;
  if (!fire) return 0;
  cpu->pc = pc;
  g_slice_entry_deliverable = deliverable;
  ++g_slice_fired;
  psx_run_precise(cpu);
  return 1;
}

int dirty_ram_slice_resume_checkpoint(CPUState* cpu, uint32_t resume_pc, int in_slot, uint32_t slot_target,
                                      int slot_taken) {
  if (!cpu || g_precise_mode) return 0;
  cpu->pc = resume_pc;
  s_resume = {1, in_slot, slot_target, slot_taken};
  psx_run_precise(cpu);
  return 1;
}

// ---- The span runner ----------------------------------------------------------

namespace {

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

int span_fail(uint32_t reason, uint32_t pc, uint32_t start, uint32_t end, uint32_t ra, uint32_t unexpected,
              uint64_t insns) {
  dirty_ram_span_set(0, 0);
  s_span_active = 0;
  s_span_failure = {reason, pc, start, end, ra, unexpected, insns};
  return 0;
}

inline bool is_call(uint32_t insn) {
  return (insn >> 26) == 3 || ((insn >> 26) == 0 && (insn & 0x3Fu) == 9);
}

}  // namespace

void dirty_ram_span_last_failure(uint8_t out[32]) {
  if (out) std::memcpy(out, &s_span_failure, sizeof s_span_failure);
}

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t limit) {
  if (!cpu || phys(start) >= phys(end) || (start & 3u) || (end & 3u) || (start >> 29) != (end >> 29) ||
      s_span_active) {
    s_span_failure = {kSpanBadArguments, start, start, end, 0, 0, 0};
    return 0;
  }
  const uint32_t lo = phys(start);
  const uint32_t hi = phys(end);
  auto inside = [&](uint32_t a) { return phys(a) >= lo && phys(a) < hi; };
  dirty_ram_span_set(lo, hi);
  s_span_active = 1;
  const uint64_t insns_at_start = g_dirty_ram_insns_run;
  uint32_t ra = cpu->gpr[31];
  uint32_t pc = start;
  for (;;) {
    const uint64_t run = g_dirty_ram_insns_run - insns_at_start;
    if (pc == end) {
      dirty_ram_span_set(0, 0);
      s_span_active = 0;
      return 1;
    }
    if (pc == 0) return span_fail(kSpanPcZero, pc, start, end, ra, 0, run);
    if (g_psx_call_bail) return span_fail(kSpanBail, pc, start, end, ra, 0, run);
    if (inside(pc)) {
      if (run > limit) return span_fail(kSpanLimit, pc, start, end, ra, 0, run);
      if (!dirty_ram_dispatch(cpu, pc, end)) return span_fail(kSpanRefused, pc, start, end, ra, 0, run);
      pc = cpu->pc;
      ra = cpu->gpr[31];
      continue;
    }
    // The routine called out: only through a JAL or JALR of its own whose
    // return lands back in the span (or at its end).
    const uint32_t site = ra - 8;
    if (!inside(site) || !(inside(ra) || ra == end) || !is_call(ram_word(site)))
      return span_fail(kSpanLeft, pc, start, end, ra, 0, run);
    cpu->pc = 0;
    psx_dispatch_call(cpu, pc, ra);
    if (g_psx_call_bail) return span_fail(kSpanBail, pc, start, end, ra, 0, g_dirty_ram_insns_run - insns_at_start);
    if (cpu->pc != 0 && cpu->pc != ra)
      return span_fail(kSpanWrongReturn, pc, start, end, ra, cpu->pc, g_dirty_ram_insns_run - insns_at_start);
    pc = ra;
  }
}

void psx_precise_slice_reset_for_tests() {
  psx::env_cache_reset_for_tests();
  s_gate = GateSettings{};
  s_resume = {};
  s_span_failure = {};
  s_span_active = 0;
  dirty_ram_span_set(0, 0);
  g_precise_mode = 0;
  g_slice_fired = 0;
  g_slice_irq_taken = 0;
  g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = 0;
  g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = g_slice_exit_want = 0;
  g_slice_probe_pc = g_slice_probe_deadline = g_slice_probe_bound = 0;
  g_slice_lease = 0;
  g_slice_lease_on = 1;
  g_slice_gate_calls = g_slice_decided = g_slice_decided_digest = 0;
  g_slice_probe_cycle = 0;
  g_slice_entry_deliverable = 0;
  g_source_cpu_facts_hits = g_source_cpu_facts_fills = g_source_cpu_facts_uncached = 0;
  g_psx_slice_irq_handoff = 0;
  g_psx_slice_slot_take = 0;
  g_psx_precise_slice = psx::env_first("PSX_PRECISE_SLICE") == '1' ? 1 : 0;
}
