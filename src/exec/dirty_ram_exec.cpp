// The MIPS interpreter: one R3000 instruction at a time against CPUState,
// with the branch delay slot, the load delay slot, the two address-error
// exceptions and the cycle charge of each instruction.
#include <cstring>

#include "core/cpu_state.h"
#include "core/data_shards.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_links.h"
#include "exec/gte.h"
#include "exec/pgxp_alu_lean.h"

int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_slice_irq_taken = 0;
int g_interp_boundary_in_progress = 0;
int g_exec_irq_quiet_carry = 0;
Cop0Slot cop0_slot = {};

uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];

uint64_t g_sd_nd_in_exception = 0;
uint64_t g_sd_nd_cooldown = 0;
uint32_t g_sd_nd_first_inexc_pc = 0;
uint32_t g_sd_nd_first_cooldown_pc = 0;

namespace {

inline bool exact_mode() { return g_psx_links.source_gpu->source_gpu_runtime_active() != 0; }

inline int32_t simm(uint32_t insn) { return static_cast<int16_t>(insn & 0xFFFFu); }

// The address a mod's hook gives a load or store at pc (on a page that may
// hold one). The hook may have done anything, so the next step boundary is
// not skipped.
[[gnu::noinline]] uint32_t mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t address) {
  const uint32_t mapped = g_exec_links.mod->psx_mod_memory_address(cpu, pc, insn, address);
  g_psx_cpu_step_boundary_wake = 1;
  return mapped;
}

[[gnu::always_inline]] inline uint32_t fast_word(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt) {
  return exec_fast_ram_word(cpu, address, base, rt, psx_load_delay_on());
}

inline uint32_t fast_half(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt) {
  return exec_fast_ram_half(cpu, address, base, rt, psx_load_delay_on());
}

inline bool ram_fast_path(uint32_t address) { return exec_ram_fast_path(address); }

[[gnu::always_inline]] inline uint32_t load_word(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt) {
  if (ram_fast_path(address)) return fast_word(cpu, address, base, rt);
  return psx_cyc_load_word_slow(cpu, address, rt, 1u << base);
}

uint32_t load_half(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt) {
  if (ram_fast_path(address)) return fast_half(cpu, address, base, rt);
  return psx_cyc_load_half_slow(cpu, address, rt, 1u << base) & 0xFFFFu;
}

int refuse(uint32_t pc, uint32_t insn, const char* reason) {
  ++g_dirty_ram_aborts;
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = insn;
  g_unsupported_reason = reason;
  return 1;
}

int address_error(CPUState* cpu, uint32_t pc, uint32_t bad, bool store) {
  psx_cpu_commit_pending_load(cpu);
  cpu->cop0[8] = bad;
  uint32_t& cause = cpu->cop0[kPsxCop0Cause];
  cause = (cause & 0x7FFFFF83u) | (store ? 0x14u : 0x10u);
  cpu->cop0[kPsxCop0Epc] = pc;
  uint32_t& sr = cpu->cop0[kPsxCop0Sr];
  sr = psx_sr_push(sr);
  cpu->pc = (sr & kPsxSrBev) ? 0xBFC00180u : 0x80000080u;
  return 1;
}

int delay_slot_exact(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken);
int delay_slot_outside_exact(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken);

// A branch's delay slot: 1 when execution went elsewhere (an interrupt taken
// before the slot, or the slot's own exception or vector). The two modes are
// compiled apart so that the exact one does not carry the other's inline step.
// A taken transfer is offered to the debug server's branch watch first,
// while one is armed.
inline int delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, bool exact) {
  if (g_debug_branch_watch_armed && taken) g_exec_links.debug->debug_server_dirty_break_maybe_pause(target, cpu);
  const int r = exact ? delay_slot_exact(cpu, slot_pc, target, taken)
                      : delay_slot_outside_exact(cpu, slot_pc, target, taken);
  // A watched call continued in place completes on its return (registers
  // as the slot left them).
  if (g_callret_pending && taken && !r) callret_note_return(target, cpu);
  return r;
}

// A taken or not-taken branch: the delay slot, then the target.
inline int branch(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken, bool exact) {
  const uint32_t target = taken ? pc + 4 + (static_cast<uint32_t>(simm(insn)) << 2) : pc + 8;
  if (delay_slot(cpu, pc + 4, target, taken ? 1 : 0, exact)) return 1;
  cpu->pc = target;
  return 1;
}

inline void store_pc_note(uint32_t pc) { g_debug_last_store_pc = pc; }

[[gnu::always_inline]] inline uint32_t rom_or_ram_fetch(uint32_t address, bool exact) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  const uint32_t index = (address & 0x1F800000u) == 0x1F800000u ? phys : (phys & g_psx_ram_mask);
  if (exact && psx_icache_on() && address <= 0x9FFFFFFFu) {
    const uint32_t line = (address >> 2) & 0x3FFu;
    if (g_psx_icache_tv[line] == address && g_psx_icache_held[line]) return g_psx_icache_data[line];
  }
  uint32_t w = 0;
  if (static_cast<uint64_t>(index) + 4 <= kPsxRamCapacity) std::memcpy(&w, g_psx_ram + index, 4);
  return w;
}

}  // namespace

int dirty_ram_word_looks_decodable(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op == 0) {
    const uint32_t fn = word & 0x3Fu;
    switch (fn) {
      case 1: case 5: case 10: case 11: case 14: case 15:
      case 20: case 21: case 22: case 23:
      case 28: case 29: case 30: case 31:
      case 40: case 41:
        return 0;
      default:
        return fn >= 44 ? 0 : 1;
    }
  }
  if (op == 1) {
    const uint32_t rt = (word >> 16) & 31u;
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 0;
  }
  if ((op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) ||
      op == 46 || op == 48 || op == 50 || op == 56 || op == 58)
    return 1;
  return 0;
}

int precise_irq_deliverable(CPUState* cpu) {
  // An empty batch leaves nothing to fold (the charge of 0 would do nothing).
  if (g_psx_cyc_batch != 0) psx_advance_cycles(0);
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  if (!(sr & 1u)) return 0;
  const bool soft = (sr & cpu->cop0[kPsxCop0Cause] & 0x300u) != 0;
  const bool hard = (i_stat & i_mask) != 0 && (sr & 0x400u) != 0;
  if (!soft && !hard) return 0;
  const bool in_exc = psx_get_in_exception() != 0;
  const bool cooldown = psx_interrupt_cooldown_active() != 0;
  if (!in_exc && !cooldown) return 1;
  if (!g_precise_mode) {
    if (in_exc) {
      if (g_sd_nd_in_exception++ == 0) g_sd_nd_first_inexc_pc = cpu->pc;
    } else {
      if (g_sd_nd_cooldown++ == 0) g_sd_nd_first_cooldown_pc = cpu->pc;
    }
  }
  return 0;
}

namespace {

// precise_irq_deliverable's common answer, inline: true when it is 0 without
// folding anything (an empty batch, and interrupts disabled or nothing pending
// and enabled). The fold matters: interrupt delivery reads the clock without
// the batch.
[[gnu::always_inline]] inline bool irq_quiet_inline(const CPUState* cpu) {
  if (g_psx_cyc_batch != 0) return false;
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  if (!(sr & 1u)) return true;
  return !(sr & cpu->cop0[kPsxCop0Cause] & 0x300u) && !((i_stat & i_mask) != 0 && (sr & 0x400u) != 0);
}

}  // namespace

int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken) {
  return delay_slot(cpu, slot_pc, target, taken, exact_mode());
}

int exec_branch_outside_exact(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken) {
  return branch(cpu, pc, insn, taken, false);
}

int exec_branch_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken, bool exact) {
  return branch(cpu, pc, insn, taken, exact);
}

uint32_t exec_load_word(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt) {
  return load_word(cpu, address, base, rt);
}

int exec_address_error(CPUState* cpu, uint32_t pc, uint32_t bad, bool store) {
  return address_error(cpu, pc, bad, store);
}

int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                             int in_slot, uint32_t slot_target, int slot_taken) {
  return exec_one_fetched_in_mode(cpu, pc, insn, next, in_slot, slot_target, slot_taken,
                                  exact_mode());
}

namespace {

[[gnu::always_inline]] inline int step_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                                               int in_slot, uint32_t slot_target, int slot_taken, bool exact,
                                               bool slot_quiet, bool use_carry);

[[gnu::always_inline]] inline int delay_slot_in_mode(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken,
                                                      bool exact) {
  const uint32_t word = rom_or_ram_fetch(slot_pc, exact);
  const bool quiet = exact && irq_quiet_inline(cpu);
  if (exact && !quiet && precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(slot_pc)) {
    const uint32_t branch_pc = slot_pc - 4;
    auto outside_rom_or_ok = [](uint32_t a) {
      const uint32_t p = a & 0x1FFFFFFFu;
      return (p < 0x1FC00000u || p > 0x1FC7FFFFu) || psx_is_dispatchable(a);
    };
    if (outside_rom_or_ok(slot_pc) && outside_rom_or_ok(branch_pc) &&
        psx_check_interrupts_delay_slot(cpu, slot_pc, target, taken, word)) {
      ++g_slice_irq_taken;
      return 1;
    }
  }
  const uint32_t op = word >> 26;
  const uint32_t fn = word & 0x3Fu;
  if ((op >= 1 && op <= 7) || (op == 0 && (fn == 8 || fn == 9))) {
    refuse(slot_pc, word, "control-transfer in delay slot");
    return 0;
  }
  const uint64_t taken_before = g_slice_irq_taken;
  const Cop0Slot saved = cop0_slot;
  cop0_slot = {slot_pc, target, taken, 1};
  uint32_t next = 0;
  const int r = exact ? step_in_mode(cpu, slot_pc, word, &next, 1, target, taken, true, quiet, false)
                      : exec_step(cpu, slot_pc, word, &next);
  ++g_dirty_ram_insns_run;
  cop0_slot = saved;
  cop0_slot.active = 0;
  if (g_slice_irq_taken != taken_before) return 1;
  // The slot instruction itself redirected execution (an exception it
  // raised, a system call or break vector, an interrupt after an MTC0): the
  // branch must not override where it went.
  if (r == 1 && !g_unsupported_seen) return 1;
  return 0;
}

}  // namespace

namespace {

// What an instruction leaves for the load-delay step at its end.
struct Writeback {
  int result = 0;        // the step's answer (0 continue at *next, 1 stop)
  uint32_t direct = 0;   // register written directly (cancels its pending load)
  uint32_t old_rt = 0;   // rt before the instruction (a delayed writer puts it back)
  bool delayed = false;  // rt is written by a delayed writer
  bool ended = false;    // the instruction ended early (trap, refusal): no load-delay step
};
static_assert(sizeof(Writeback) <= 16, "returned in registers");

// The interrupt side of the exact boundary, once an interrupt is
// deliverable: taken through the ordinary path (inside a branch delay slot
// through the slot's), unless the code lies in ROM that is not dispatchable.
// 1 when an interrupt was taken.
[[gnu::noinline]] int exact_boundary_interrupt(CPUState* cpu, uint32_t pc, uint32_t insn, int in_slot,
                                               uint32_t slot_target, int slot_taken) {
  const uint64_t before = psx_exception_deliveries();
  auto outside_rom_or_ok = [](uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return (p < 0x1FC00000u || p > 0x1FC7FFFFu) || psx_is_dispatchable(a);
  };
  if (in_slot) {
    if (outside_rom_or_ok(pc - 4)) psx_check_interrupts_delay_slot(cpu, pc, slot_target, slot_taken, insn);
  } else if (outside_rom_or_ok(pc)) {
    const uint32_t saved_safe = g_dirty_safe_resume_pc;
    cpu->pc = pc;
    g_dirty_safe_resume_pc = pc;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_safe;
    if (cpu->pc == 0) cpu->pc = pc;
  }
  if (psx_exception_deliveries() != before) {
    ++g_slice_irq_taken;
    return 1;
  }
  return 0;
}

// The exact-timing boundary before an instruction: the reference model's
// step and the precise interrupt check. 1 when an interrupt was taken.
// *repeat_free: the step-boundary call made here may stand for the
// prologue's (its owner says a repeat at the same cycle changes nothing, and
// no interrupt check ran after it).
// slot_quiet: a delay slot whose branch has just found the interrupt test's
// inline answer 0 (an empty batch, nothing pending and enabled). use_carry:
// the dispatch loop's step, which may stand on g_exec_irq_quiet_carry.
[[gnu::always_inline]] inline int exact_boundary(CPUState* cpu, uint32_t pc, uint32_t insn, int in_slot,
                                                 uint32_t slot_target, int slot_taken, bool* repeat_free,
                                                 bool slot_quiet, bool use_carry) {
  // The step-boundary call, unless its owner idles and nothing has happened
  // since its last call that could give it work (a mod's hook that was
  // offered the instruction or a function entry may have done anything, so
  // its call site sets the wake). A skipped call still folds the batch as the
  // call does first, when that cannot reach the deadline.
  bool called = false;
  const uint32_t batch = g_psx_cyc_batch;
  // (A deadline of 0, which forces a service, fails the comparison.)
  const bool plain_fold = batch == 0 || (psx_cycle_count + batch < psx_next_service_cycle &&
                                         !g_event_step_conservative && !g_ls_replay_active);
  if (!plain_fold || g_psx_cpu_step_boundary_wake || !g_psx_cpu_step_boundary_idle) {
    g_psx_cpu_step_boundary_wake = 0;
    dirty_ram_checkpoint_enter(pc, in_slot, slot_target, slot_taken);
    g_interp_boundary_in_progress = g_precise_mode ? 1 : 0;
    psx_cpu_step_boundary(cpu, pc);
    g_interp_boundary_in_progress = 0;
    dirty_ram_checkpoint_leave();
    called = true;
  } else if (batch != 0) {
    psx_cycle_count += batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  const bool cop2 = (insn >> 26) == 0x12;
  // After the slot's branch found the inline answer 0, nothing that test reads
  // has moved unless the step-boundary call ran: the batch was empty, so the
  // skipped call folded nothing, and nothing else runs in between.
  int deliverable = 0;
  if (!cop2 && !((slot_quiet || (use_carry && g_exec_irq_quiet_carry)) && !called)) {
    const bool quiet = irq_quiet_inline(cpu);
    g_exec_irq_quiet_carry = quiet ? 1 : 0;
    if (!quiet) deliverable = precise_irq_deliverable(cpu);
  }
  *repeat_free = g_psx_cpu_step_boundary_repeat_free && !deliverable;
  if (g_dirty_ram_sd_watch_state != 0)
    dirty_ram_sd_watch(in_slot ? "exec_ctx_slot" : "exec_ctx", cpu->cop0[kPsxCop0Sr], pc,
                       cop2 ? -1 : deliverable);
  if (deliverable) return exact_boundary_interrupt(cpu, pc, insn, in_slot, slot_target, slot_taken);
  return 0;
}

// The instructions off the hot path: calls, traps, the multiply/divide unit,
// the coprocessors and the unaligned loads and stores. Same contract as the
// interpreter step; the load-delay step is left to the caller through wb.
int exec_cold_op(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact,
                 uint32_t cop0_value, Writeback& wb) {
  uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  const uint32_t rd = (insn >> 11) & 31u;
  const uint32_t fn = insn & 0x3Fu;
  int result = 0;

  switch (op) {
    case 0x00: {  // SPECIAL
      switch (fn) {
        case 0x09: {  // JALR
          const uint32_t target = r[rs];
          if (target & 3u) {
            wb.ended = true;
            return address_error(cpu, pc, target, false);
          }
          if (rd) r[rd] = pc + 8;
          r[0] = 0;
          wb.direct = rd;
          if (delay_slot(cpu, pc + 4, target, 1, exact)) {
            result = 1;
            break;
          }
          result = dirty_ram_call(cpu, pc, target, 1, rd, next);
          g_psx_cpu_step_boundary_wake = 1;  // native code may have run
          break;
        }
        case 0x0C: {  // SYSCALL
          cpu->pc = pc;
          g_psx_cpu_step_boundary_wake = 1;
          psx_syscall(cpu, (insn >> 6) & 0xFFFFFu);
          result = cpu->pc != 0 ? 1 : 0;
          break;
        }
        case 0x0D: {  // BREAK
          const uint32_t code = (insn >> 6) & 0xFFFFFu;
          g_psx_cpu_step_boundary_wake = 1;
          if (cop0_slot.active && pc == cop0_slot.slot) psx_break(cpu, code, pc);
          if (!psx_break_enter_guest_vector(cpu, pc)) psx_break(cpu, code, pc);
          wb.ended = true;
          return 1;
        }
        case 0x10: psx_muldiv_stall(cpu); r[rd] = cpu->hi; wb.direct = rd; break;
        case 0x12: psx_muldiv_stall(cpu); r[rd] = cpu->lo; wb.direct = rd; break;
        case 0x18: {  // MULT
          const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[rs])) *
                            static_cast<int64_t>(static_cast<int32_t>(r[rt]));
          psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<int32_t>(r[rs])));
          cpu->lo = static_cast<uint32_t>(p);
          cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
          break;
        }
        case 0x19: {  // MULTU
          const uint64_t p = static_cast<uint64_t>(r[rs]) * static_cast<uint64_t>(r[rt]);
          psx_muldiv_set(cpu, psx_mult_latency_u(r[rs]));
          cpu->lo = static_cast<uint32_t>(p);
          cpu->hi = static_cast<uint32_t>(p >> 32);
          break;
        }
        case 0x1A: {  // DIV
          const int32_t n = static_cast<int32_t>(r[rs]);
          const int32_t d = static_cast<int32_t>(r[rt]);
          if (d == 0) {
            cpu->hi = r[rs];
            cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
          } else if (r[rs] == 0x80000000u && d == -1) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
          } else {
            cpu->lo = static_cast<uint32_t>(n / d);
            cpu->hi = static_cast<uint32_t>(n % d);
          }
          psx_muldiv_set(cpu, 37);
          break;
        }
        case 0x1B: {  // DIVU
          if (r[rt] == 0) {
            cpu->lo = 0xFFFFFFFFu;
            cpu->hi = r[rs];
          } else {
            cpu->lo = r[rs] / r[rt];
            cpu->hi = r[rs] % r[rt];
          }
          psx_muldiv_set(cpu, 37);
          break;
        }
        default: break;  // any other function: no operation
      }
      r[0] = 0;
      break;
    }
    case 0x03: {  // JAL
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
      r[31] = pc + 8;
      wb.direct = 31;
      if (delay_slot(cpu, pc + 4, target, 1, exact)) {
        result = 1;
        break;
      }
      result = dirty_ram_call(cpu, pc, target, 0, 31, next);
      g_psx_cpu_step_boundary_wake = 1;  // native code may have run
      break;
    }
    case 0x10: {  // COP0
      g_exec_irq_quiet_carry = 0;  // the status or cause register may move
      if (rs == 0 || rs == 2) {  // MFC0, CFC0
        wb.old_rt = r[rt];
        r[rt] = cop0_value;
        r[0] = 0;
        cpu->load_reg = static_cast<uint8_t>(rt);
        cpu->load_latency = 0;
        if (rt != 0 && (rd == 3 || (rd >= 5 && rd <= 9) || (rd >= 11 && rd <= 15)))
          wb.delayed = true;
        break;
      }
      if (rs == 4 || rs == 6) {  // MTC0, CTC0
        const uint32_t v = r[rt];
        if (rd == kPsxCop0Cause)
          cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
        else
          cpu->cop0[rd] = v;
        if (rd == kPsxCop0Sr || rd == kPsxCop0Cause) {
          const uint32_t sr = cpu->cop0[kPsxCop0Sr];
          if ((sr & cpu->cop0[kPsxCop0Cause] & 0x300u) && (sr & 1u)) {
            cpu->pc = pc + 4;
            g_dirty_safe_resume_pc = pc + 4;
            psx_check_interrupts(cpu);
            g_dirty_safe_resume_pc = 0;
            if (cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) != ((pc + 4) & 0x1FFFFFFFu)) result = 1;
          }
        }
        break;
      }
      if (rs == 16 && fn == 16) {  // RFE
        uint32_t& sr = cpu->cop0[kPsxCop0Sr];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        break;
      }
      wb.ended = true;
      return refuse(pc, insn, "COP0 op");
    }
    case 0x12: {  // COP2
      if (rs & 16u) {
        cpu->pc = pc;  // an undefined command names the instruction's address
        gte_execute(cpu, insn & 0x1FFFFFFu);
        break;
      }
      if (rs == 0 || rs == 2) {  // MFC2, CFC2
        wb.old_rt = r[rt];
        psx_gte_read(cpu, static_cast<uint8_t>(rt));
        r[rt] = rs == 0 ? gte_read_data(cpu, static_cast<uint8_t>(rd))
                        : gte_read_ctrl(cpu, static_cast<uint8_t>(rd));
        r[0] = 0;
        if (rt != 0 && (cpu->cop0[kPsxCop0Sr] & 0x40000000u)) wb.delayed = true;
        break;
      }
      if (rs == 4 || rs == 6) {  // MTC2, CTC2
        psx_gte_stall(cpu);
        if (rs == 4)
          gte_write_data(cpu, static_cast<uint8_t>(rd), r[rt]);
        else
          gte_write_ctrl(cpu, static_cast<uint8_t>(rd), r[rt]);
        break;
      }
      wb.ended = true;
      return refuse(pc, insn, "COP2 op");
    }
    case 0x22: case 0x26: {  // LWL, LWR
      wb.old_rt = r[rt];
      const uint32_t b = (cpu->pending_load_reg == rt && rt != 0) ? cpu->pending_load_value : r[rt];
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      const uint32_t w = load_word(cpu, address & ~3u, rs, rt);
      const uint32_t k = address & 3u;
      uint32_t v;
      if (op == 0x22) {
        static constexpr uint32_t kKeep[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
        v = (w << (24 - 8 * k)) | (b & kKeep[k]);
      } else {
        static constexpr uint32_t kKeep[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
        v = (w >> (8 * k)) | (b & kKeep[k]);
      }
      r[rt] = v;
      r[0] = 0;
      wb.delayed = rt != 0;
      break;
    }
    case 0x2A: case 0x2E: {  // SWL, SWR
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      const uint32_t v = r[rt];
      const uint32_t aligned = address & ~3u;
      const uint32_t k = address & 3u;
      const uint32_t w = cpu->read_word(aligned);
      uint32_t out;
      if (op == 0x2A) {
        static constexpr uint32_t kKeep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
        out = (v >> (24 - 8 * k)) | (w & kKeep[k]);
      } else {
        static constexpr uint32_t kKeep[4] = {0, 0x000000FFu, 0x0000FFFFu, 0x00FFFFFFu};
        out = (v << (8 * k)) | (w & kKeep[k]);
      }
      store_pc_note(pc);
      cpu->write_word(aligned, out);
      break;
    }
    case 0x32: {  // LWC2
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      psx_gte_stall(cpu);
      gte_write_data(cpu, static_cast<uint8_t>(rt), psx_cyc_lwc2_read(cpu, address));
      break;
    }
    case 0x3A: {  // SWC2
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      psx_gte_stall(cpu);
      const uint32_t w = gte_read_data(cpu, static_cast<uint8_t>(rt));
      store_pc_note(pc);
      cpu->write_word(address, w);
      gte_precision_store_word(address, rt);
      break;
    }
    default:
      wb.ended = true;
      return refuse(pc, insn, "primary opcode");
  }
  return result;
}

[[gnu::noinline]] Writeback exec_cold(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                                      bool exact, uint32_t cop0_value) {
  Writeback wb;
  wb.result = exec_cold_op(cpu, pc, insn, next, exact, cop0_value, wb);
  return wb;
}

}  // namespace

namespace {

// The operation part of the step, inline into the exact step (which runs it
// for every instruction that is not plain arithmetic) and out of line below.
[[gnu::always_inline]] inline int step_operation(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                                                 bool exact, uint32_t cop0_value) {
  uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  const uint32_t rd = (insn >> 11) & 31u;
  const uint32_t fn = insn & 0x3Fu;
  *next = pc + 4;

  const bool is_load = (op >= 32 && op <= 38) && op != 0x27;  // LB LH LWL LW LBU LHU LWR
  if (!is_load) exec_issue_step(cpu, op, rs, rt, rd, fn, exact);

  Writeback wb;
  int& result = wb.result;

  switch (op) {
    case 0x00: {  // SPECIAL
      const uint32_t sa = (insn >> 6) & 31u;
      switch (fn) {
        case 0x00: r[rd] = r[rt] << sa; wb.direct = rd; break;
        case 0x02: r[rd] = r[rt] >> sa; wb.direct = rd; break;
        case 0x03: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> sa); wb.direct = rd; break;
        case 0x04: r[rd] = r[rt] << (r[rs] & 31u); wb.direct = rd; break;
        case 0x06: r[rd] = r[rt] >> (r[rs] & 31u); wb.direct = rd; break;
        case 0x07: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31u)); wb.direct = rd; break;
        case 0x08: {  // JR
          const uint32_t target = r[rs];
          if (target & 3u) return address_error(cpu, pc, target, false);
          if (!delay_slot(cpu, pc + 4, target, 1, exact)) cpu->pc = target;
          result = 1;
          break;
        }
        case 0x09: case 0x0C: case 0x0D: case 0x10: case 0x12:
        case 0x18: case 0x19: case 0x1A: case 0x1B:
          wb = exec_cold(cpu, pc, insn, next, exact, cop0_value);
          if (wb.ended) return result;
          break;
        case 0x11: cpu->hi = r[rs]; break;
        case 0x13: cpu->lo = r[rs]; break;
        case 0x20: {  // ADD
          const uint32_t v = r[rs] + r[rt];
          const bool overflow = ((r[rs] ^ v) & (r[rt] ^ v)) >> 31;
          r[rd] = v;
          if (!overflow) wb.direct = rd;
          break;
        }
        case 0x21: r[rd] = r[rs] + r[rt]; wb.direct = rd; break;
        case 0x22: {  // SUB
          const uint32_t v = r[rs] - r[rt];
          const bool overflow = ((r[rs] ^ r[rt]) & (r[rs] ^ v)) >> 31;
          r[rd] = v;
          if (!overflow) wb.direct = rd;
          break;
        }
        case 0x23: r[rd] = r[rs] - r[rt]; wb.direct = rd; break;
        case 0x24: r[rd] = r[rs] & r[rt]; wb.direct = rd; break;
        case 0x25: r[rd] = r[rs] | r[rt]; wb.direct = rd; break;
        case 0x26: r[rd] = r[rs] ^ r[rt]; wb.direct = rd; break;
        case 0x27: r[rd] = ~(r[rs] | r[rt]); wb.direct = rd; break;
        case 0x2A: r[rd] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u; wb.direct = rd; break;
        case 0x2B: r[rd] = r[rs] < r[rt] ? 1u : 0u; wb.direct = rd; break;
        default: break;  // any other function: no operation
      }
      r[0] = 0;
      break;
    }
    case 0x01: {  // REGIMM
      if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return refuse(pc, insn, "REGIMM rt");
      const bool taken = (rt & 1u) ? static_cast<int32_t>(r[rs]) >= 0 : static_cast<int32_t>(r[rs]) < 0;
      if (rt & 16u) {
        r[31] = pc + 8;
        wb.direct = 31;
      }
      result = branch(cpu, pc, insn, taken, exact);
      break;
    }
    case 0x02: {  // J
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
      if (!delay_slot(cpu, pc + 4, target, 1, exact)) cpu->pc = target;
      result = 1;
      break;
    }
    case 0x04: result = branch(cpu, pc, insn, r[rs] == r[rt], exact); break;
    case 0x05: result = branch(cpu, pc, insn, r[rs] != r[rt], exact); break;
    case 0x06: result = branch(cpu, pc, insn, static_cast<int32_t>(r[rs]) <= 0, exact); break;
    case 0x07: result = branch(cpu, pc, insn, static_cast<int32_t>(r[rs]) > 0, exact); break;
    case 0x08: case 0x09: {  // ADDI, ADDIU
      const uint32_t imm = static_cast<uint32_t>(simm(insn));
      const uint32_t v = r[rs] + imm;
      const bool overflow = op == 0x08 && (((r[rs] ^ v) & (imm ^ v)) >> 31);
      r[rt] = v;
      if (!overflow) wb.direct = rt;
      r[0] = 0;
      break;
    }
    case 0x0A: r[rt] = static_cast<int32_t>(r[rs]) < simm(insn) ? 1u : 0u; wb.direct = rt; r[0] = 0; break;
    case 0x0B: r[rt] = r[rs] < static_cast<uint32_t>(simm(insn)) ? 1u : 0u; wb.direct = rt; r[0] = 0; break;
    case 0x0C: r[rt] = r[rs] & (insn & 0xFFFFu); wb.direct = rt; r[0] = 0; break;
    case 0x0D: r[rt] = r[rs] | (insn & 0xFFFFu); wb.direct = rt; r[0] = 0; break;
    case 0x0E: r[rt] = r[rs] ^ (insn & 0xFFFFu); wb.direct = rt; r[0] = 0; break;
    case 0x0F: r[rt] = (insn & 0xFFFFu) << 16; wb.direct = rt; r[0] = 0; break;
    case 0x20: case 0x24: {  // LB, LBU
      wb.old_rt = r[rt];
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      const uint32_t v = psx_cyc_load_byte(cpu, address, rt, 1u << rs) & 0xFFu;
      r[rt] = op == 0x20 ? static_cast<uint32_t>(static_cast<int8_t>(v)) : v;
      r[0] = 0;
      wb.delayed = rt != 0;
      break;
    }
    case 0x21: case 0x25: {  // LH, LHU
      wb.old_rt = r[rt];
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      if (address & 1u) return address_error(cpu, pc, address, false);
      const uint32_t v = load_half(cpu, address, rs, rt);
      r[rt] = op == 0x21 ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
      r[0] = 0;
      wb.delayed = rt != 0;
      break;
    }
    case 0x23: {  // LW
      wb.old_rt = r[rt];
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      if (address & 3u) return address_error(cpu, pc, address, false);
      r[rt] = load_word(cpu, address, rs, rt);
      r[0] = 0;
      wb.delayed = rt != 0;
      break;
    }
    case 0x28: case 0x29: case 0x2B: {  // SB SH SW
      uint32_t address = r[rs] + static_cast<uint32_t>(simm(insn));
      if (psx_mod_instruction_hook_page(pc)) address = mod_memory_address(cpu, pc, insn, address);
      const uint32_t v = r[rt];
      if (op == 0x28) {
        store_pc_note(pc);
        cpu->write_byte(address, v & 0xFFu);
      } else if (op == 0x29) {
        if (address & 1u) return address_error(cpu, pc, address, true);
        store_pc_note(pc);
        cpu->write_half(address, v & 0xFFFFu);
      } else {
        if (address & 3u) return address_error(cpu, pc, address, true);
        store_pc_note(pc);
        cpu->write_word(address, v);
      }
      break;
    }
    default:
      wb = exec_cold(cpu, pc, insn, next, exact, cop0_value);
      if (wb.ended) return result;
      break;
  }

  // Load-delay commit of a delayed writer, or the cancel of a direct one.
  if (wb.delayed) {
    exec_delay_loaded_value(cpu, rt, wb.old_rt);
  } else if (wb.direct != 0 && wb.direct == cpu->pending_load_reg) {
    cpu->pending_load_reg = 0;
    cpu->pending_load_armed = 0;
  }
  return result;
}

}  // namespace

int exec_step_operation(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact,
                        uint32_t cop0_value) {
  return step_operation(cpu, pc, insn, next, exact, cop0_value);
}

namespace {

// The ALU hook, its common cases answered here without the call.
[[gnu::always_inline]] inline void report_alu(const uint32_t* r, uint32_t insn, uint32_t result, uint32_t a,
                                              uint32_t b) {
  if (!g_pgxp_active || !g_pgxp_lean_alu) {
    psx_pgxp_alu(r, insn, result, a, b);
    return;
  }
  if (pgxp_detail::alu_quick(insn, result, a, b, pgxp_detail::s_cpu_mode != 0)) return;
  pgxp_detail::alu_past_quick(insn, result, a, b);
}

}  // namespace

void exec_pgxp_report(CPUState* cpu, uint32_t insn, uint32_t vs, uint32_t vt, uint32_t pending_reg,
                      uint32_t pending_value) {
  uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  const uint32_t rd = (insn >> 11) & 31u;
  const uint32_t fn = insn & 0x3Fu;
  const uint32_t address = vs + static_cast<uint32_t>(simm(insn));
  // The value a load (or MFC2/CFC2) gave rt: still in its delay slot, or
  // already in the register.
  const uint32_t loaded = pending_reg == rt ? pending_value : r[rt];
  uint32_t res, x, y;  // an ALU form's result and operands, reported once below
  switch (op) {
    case 0x00: {
      const uint32_t sa = (insn >> 6) & 31u;
      switch (fn) {
        case 0x00: case 0x02: case 0x03: { res = r[rd]; x = vt; y = sa; goto alu; }
        case 0x04: case 0x06: case 0x07: { res = r[rd]; x = vt; y = vs; goto alu; }
        case 0x10: { res = cpu->hi; x = cpu->hi; y = 0; goto alu; }
        case 0x12: { res = cpu->lo; x = cpu->lo; y = 0; goto alu; }
        case 0x11: case 0x13: { res = vs; x = vs; y = 0; goto alu; }
        case 0x18: case 0x19: case 0x1A: case 0x1B: psx_pgxp_muldiv(r, insn, cpu->hi, cpu->lo, vs, vt); break;
        default:
          if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) { res = r[rd]; x = vs; y = vt; goto alu; }
      }
      break;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B:
      { res = r[rt]; x = vs; y = static_cast<uint32_t>(simm(insn)); goto alu; }
    case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      { res = r[rt]; x = vs; y = insn & 0xFFFFu; goto alu; }
    case 0x12:  // COP2 register moves
      if (!(insn & (1u << 25))) {
        const uint32_t kind = rs;
        if (kind == 0 || kind == 2) psx_pgxp_cop2(cpu, insn, loaded, 0);
        else if (kind == 4 || kind == 6) psx_pgxp_cop2(cpu, insn, vt, 0);
      }
      break;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
      if (rt != 0) psx_pgxp_load(cpu, insn, address, loaded);
      break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
      psx_pgxp_store(cpu, insn, address, vt);
      break;
    case 0x32: {  // LWC2: the word as memory holds it
      uint32_t w = 0;
      if (!psx_peek_word(address & ~3u, &w)) w = gte_read_data(cpu, static_cast<uint8_t>(rt));
      psx_pgxp_cop2(cpu, insn, w, address);
      break;
    }
    case 0x3A:  // SWC2
      psx_pgxp_cop2(cpu, insn, gte_read_data(cpu, static_cast<uint8_t>(rt)), address);
      break;
    default:
      break;
  }
  return;
alu:
  report_alu(r, insn, res, x, y);
}

void exec_pgxp_report_alu(CPUState* cpu, uint32_t insn, uint32_t vs, uint32_t vt) {
  const uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  uint32_t res, x, y;
  if (op == 0x00) {
    const uint32_t fn = insn & 0x3Fu;
    const uint32_t rd = (insn >> 11) & 31u;
    if (fn < 0x08 && fn != 0x01 && fn != 0x05) {  // the shifts: by sa, or by rs
      res = r[rd];
      x = vt;
      y = (fn & 0x04u) ? vs : (insn >> 6) & 31u;
    } else if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) {
      res = r[rd];
      x = vs;
      y = vt;
    } else {
      exec_pgxp_report(cpu, insn, vs, vt, 0, 0);
      return;
    }
  } else if (op >= 0x08 && op <= 0x0F) {
    res = r[(insn >> 16) & 31u];
    x = vs;
    y = op < 0x0C ? static_cast<uint32_t>(simm(insn)) : insn & 0xFFFFu;
  } else {
    exec_pgxp_report(cpu, insn, vs, vt, 0, 0);
    return;
  }
  report_alu(r, insn, res, x, y);
}

int exec_step_operation_pgxp(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact,
                             uint32_t cop0_value) {
  const uint32_t vs = cpu->gpr[(insn >> 21) & 31u], vt = cpu->gpr[(insn >> 16) & 31u];
  const int result = step_operation(cpu, pc, insn, next, exact, cop0_value);
  // A non-zero result of anything but a branch is an exception: the
  // instruction did not complete.
  if (result != 0 || g_unsupported_seen || !g_pgxp_active) return result;
  exec_pgxp_report(cpu, insn, vs, vt, cpu->pending_load_reg, cpu->pending_load_value);
  return result;
}

namespace {

// One instruction's whole step. slot_quiet: see exact_boundary.
[[gnu::always_inline]] inline int step_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                                               int in_slot, uint32_t slot_target, int slot_taken, bool exact,
                                               bool slot_quiet, bool use_carry) {
  // Precise boundary.
  bool boundary_done = false;
  if (exact &&
      exact_boundary(cpu, pc, insn, in_slot, slot_target, slot_taken, &boundary_done, slot_quiet, use_carry))
    return 1;
  const uint32_t cop0_value = exec_step_prologue(cpu, pc, insn, boundary_done);
  if (ws_interp_site_page(pc)) return exec_ws_site_step(cpu, pc, insn, next, exact, cop0_value);
  if (__builtin_expect(g_pgxp_active, 0)) return exec_step_operation_pgxp(cpu, pc, insn, next, exact, cop0_value);
  // Plain arithmetic steps the same in both modes.
  if (exec_is_plain_arithmetic(insn)) return exec_plain_arithmetic(cpu, pc, insn, next);
  // The commonest operations after plain arithmetic, stepped directly.
  const uint32_t op = insn >> 26;
  if (op == 0x04 || op == 0x05) {  // BEQ, BNE, as the operation part steps them
    const uint32_t rs = (insn >> 21) & 31u;
    const uint32_t rt = (insn >> 16) & 31u;
    *next = pc + 4;
    exec_issue_step(cpu, op, rs, rt, (insn >> 11) & 31u, insn & 0x3Fu, exact);
    return branch(cpu, pc, insn, (cpu->gpr[rs] == cpu->gpr[rt]) == (op == 0x04), exact);
  }
  if (op == 0x23 && !psx_mod_instruction_hook_page(pc))  // LW
    return exec_lw_direct(cpu, pc, insn, next, load_word);
  return step_operation(cpu, pc, insn, next, exact, cop0_value);
}

// The delay slot of exact mode carries its own copy of the step (the slot's
// boundary can then skip the interrupt test its branch has just answered).
[[gnu::noinline]] int delay_slot_exact(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken) {
  return delay_slot_in_mode(cpu, slot_pc, target, taken, true);
}

[[gnu::noinline]] int delay_slot_outside_exact(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken) {
  return delay_slot_in_mode(cpu, slot_pc, target, taken, false);
}

}  // namespace

int exec_one_fetched_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                             int in_slot, uint32_t slot_target, int slot_taken, bool exact) {
  const int r = step_in_mode(cpu, pc, insn, next, in_slot, slot_target, slot_taken, exact, false, false);
  // Called from outside the dispatch loop (native code, slices), whose code may
  // move anything after this: no answer is left for the loop to stand on.
  g_exec_irq_quiet_carry = 0;
  return r;
}

int exec_exact_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
  return step_in_mode(cpu, pc, insn, next, 0, 0, 0, true, false, true);
}

