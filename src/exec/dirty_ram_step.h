#pragma once
// The interpreter's step, split for the dispatch loop (exec only).
//
// One instruction's step is: the exact-timing boundary (exact mode only), the
// prologue (load-delay aging, the mod instruction hook and immediates, the
// executed-code bitmaps, the reference model's step boundary, the instruction
// histogram and the instruction-cache fetch), then the operation (the issue step, the
// instruction itself and the load-delay step at its end). The plain register
// and immediate arithmetic, LW and BEQ/BNE, which are most of what a program
// runs, are done inline by exec_step; everything else goes through
// exec_step_operation. exec_one_fetched_in_mode is the whole step out of line.

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/data_shards.h"
#include "core/guest_trace.h"
#include "core/memory.h"
#include "core/timed_loads.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/exec_sites.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp.h"
#include "widescreen/ws_state.h"

// Registers an instruction touches: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
inline constexpr uint8_t kExecRoleOp[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // SPECIAL .. LUI
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // loads, stores
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t kExecRoleSpecial[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // shifts, JR, JALR
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // HI/LO, MULT/DIV
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // ALU, SLT
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Whether interpreted code charges its cycles and fetches through the cache
// model: always, except while a load/store replay re-runs code whose cycles
// were charged when it was recorded. The native half of an overlay shadow
// diff replays loads and stores too, but the code it interprets (the calls
// of the compiled function) runs there for the first time, so it is charged
// as the interpreter half charged it.
[[gnu::always_inline]] inline bool exec_charges_cycles() {
  return !g_ls_replay_active || psx_overlay_shadow_diff_active();
}

[[gnu::always_inline]] inline void exec_charge_issue_cycle() {
  if (!exec_charges_cycles()) return;
  psx_cyc_charge(1);
}

// The RAM step of the timed loads, inline: a load of `rt` based on `base`.
[[gnu::always_inline]] inline void exec_inline_load_timing(CPUState* cpu, uint32_t base, uint32_t rt) {
  const uint32_t scr = cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32;
  uint8_t& shadow = cpu->load_stall[scr];
  if (shadow)
    --shadow;
  else
    exec_charge_issue_cycle();
  cpu->load_stall[base] = 0;
  psx_timed_load_rotate(cpu, scr, rt, !g_ls_replay_active);
}

// Loads of RAM that may bypass the memory bus.
[[gnu::always_inline]] inline bool exec_ram_fast_path(uint32_t address) {
  return address < 0xC0000000u && (address & 0x1F800000u) == 0 && g_ls_mode == 0 &&
         g_ds_recording == 0;
}

[[gnu::always_inline]] inline uint32_t exec_ram_index(uint32_t address) {
  return address & 0x1FFFFFFFu & g_psx_ram_mask;
}

// `load_delay`: psx_load_delay_enabled(), a constant of the process.
[[gnu::always_inline]] inline uint32_t exec_fast_ram_word(CPUState* cpu, uint32_t address, uint32_t base,
                                                          uint32_t rt, bool load_delay) {
  if (load_delay) exec_inline_load_timing(cpu, base, rt);
  uint32_t v;
  std::memcpy(&v, g_psx_ram + exec_ram_index(address), 4);
  // The watch takes RAM offsets, as the bus gives them.
  if (g_ram_read_watch_active) g_psx_links.debug->debug_server_trace_ram_read_watch(exec_ram_index(address), v);
  return v;
}

[[gnu::always_inline]] inline uint32_t exec_fast_ram_half(CPUState* cpu, uint32_t address, uint32_t base,
                                                          uint32_t rt, bool load_delay) {
  if (load_delay) exec_inline_load_timing(cpu, base, rt);
  uint16_t v;
  std::memcpy(&v, g_psx_ram + exec_ram_index(address), 2);
  return v;
}

// The issue step: consume a load shadow or charge a cycle, end the overlap
// of every register the instruction reads, rotate the pending timed load.
[[gnu::always_inline]] inline void exec_issue_step(CPUState* cpu, uint32_t op, uint32_t rs, uint32_t rt, uint32_t rd,
                            uint32_t fn, bool exact) {
  uint8_t role;
  if (op == 0)
    role = kExecRoleSpecial[fn];
  else if (op == 1)
    role = (rt == 16 || rt == 17) ? 9 : 1;
  else
    role = kExecRoleOp[op];
  uint8_t& shadow = cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32];
  if (shadow)
    --shadow;
  else
    exec_charge_issue_cycle();
  if ((role & 1) && rs) cpu->load_stall[rs] = 0;
  if ((role & 2) && rt) cpu->load_stall[rt] = 0;
  if ((role & 4) && rd) cpu->load_stall[rd] = 0;
  if (role & 8) cpu->load_stall[31] = 0;
  uint32_t t = cpu->load_reg <= 32 ? cpu->load_reg : 32;
  if (op == 0x12 && (rs == 0 || rs == 2) && (cpu->cop0[kPsxCop0Sr] & 0x40000000u) && exact &&
      rt == cpu->load_reg)
    t = 0;
  cpu->load_stall[t] = static_cast<uint8_t>(cpu->load_latency);
  cpu->last_load_reg = static_cast<uint8_t>(t);
  cpu->load_reg = 32;
  cpu->stall_check_reg = static_cast<uint8_t>((t & 31) | cpu->stall_check_reg);
}

// The prologue of an instruction's step. Returns the COP0 register an MFC0
// or CFC0 reads, taken before the boundary hooks run (0 for anything else).
// A mod's immediate alternative may replace insn here. `boundary_done`: the
// exact step's boundary already made the step-boundary call at this cycle and
// its owner says a second one changes nothing.
[[gnu::always_inline]] inline uint32_t exec_step_prologue(CPUState* cpu, uint32_t pc, uint32_t& insn,
                                                          bool boundary_done = false) {
  uint32_t* const r = cpu->gpr;

  // Load-delay aging.
  if (cpu->pending_load_reg != 0) {
    if (cpu->pending_load_armed == 0) {
      cpu->pending_load_armed = 1;
    } else {
      if (cpu->pending_load_reg < 32) r[cpu->pending_load_reg] = cpu->pending_load_value;
      r[0] = 0;
      cpu->pending_load_reg = 0;
      cpu->pending_load_armed = 0;
    }
  }

  if (psx_mod_instruction_hook_page(pc) && pc < 0xC0000000u) {
    g_exec_links.mod->psx_mod_instruction(cpu, pc, insn);
    g_psx_cpu_step_boundary_wake = 1;  // the hook may have done anything
  }
  if (g_psx_mod_immediate_live) insn = psx_mod_immediate_patch(pc, insn);

  // Executed-code bitmaps.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys < g_psx_ram_size && !(pc & 3u)) {
    // A page's bit is set with the first word bit in it and both are only
    // ever cleared together, so a word already marked needs nothing more.
    const uint32_t w = phys >> 2;
    uint32_t& words = g_dirty_ram_exec_pc_bitmap[w >> 5];
    if (!((words >> (w & 31u)) & 1u)) {
      words |= 1u << (w & 31u);
      const uint32_t page = phys >> 12;
      g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
    }
  }

  // MFC0 and CFC0 read the register before the instruction's own step.
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t cop0_value =
      ((insn >> 26) == 0x10 && (rs == 0 || rs == 2)) ? cpu->cop0[(insn >> 11) & 31u] : 0;

  if (!boundary_done && !g_precise_mode && g_psx_cpu_step_boundary_callback) psx_cpu_step_boundary_fn(cpu, pc);
  if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
  if (!psx_icache_holds(pc) && exec_charges_cycles()) psx_icache_fetch_miss(cpu, pc);
  return cop0_value;
}

// Reports an instruction that completed to the PGXP hooks: vs and vt are its
// rs and rt before it ran, pending_reg and pending_value the load delay after
// it (a load's value may still be in its slot). The general step and the
// fast path both report through it.
void exec_pgxp_report(CPUState* cpu, uint32_t insn, uint32_t vs, uint32_t vt, uint32_t pending_reg,
                      uint32_t pending_value);
// exec_pgxp_report with no load pending, for the fast path's arithmetic
// words: their decode and report without the other kinds' work (any other
// word goes on to exec_pgxp_report).
void exec_pgxp_report_alu(CPUState* cpu, uint32_t insn, uint32_t vs, uint32_t vt);
// The operation part of the step while the PGXP hooks run: the same
// operation, then the instruction's hook with the values it used and gave.
int exec_step_operation_pgxp(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact,
                             uint32_t cop0_value);

// The operation part of the step (issue step, instruction, load-delay step).
int exec_step_operation(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact,
                        uint32_t cop0_value);

// A conditional branch outside exact mode: its delay slot, then the target.
int exec_branch_outside_exact(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken);
int exec_branch_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken, bool exact);
// The step of an instruction on a page holding widescreen sites (after the
// prologue): the game's culling widened at the configured sites.
int exec_ws_site_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact, uint32_t cop0_value);
uint32_t exec_load_word(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt);
int exec_address_error(CPUState* cpu, uint32_t pc, uint32_t bad, bool store);

// The load-delay step of a load into rt (not r0) that has just written its
// value: the register shows its old value until the next instruction, an
// older pending load to another register lands now, and this load becomes
// the pending one.
[[gnu::always_inline]] inline void exec_delay_loaded_value(CPUState* cpu, uint32_t rt, uint32_t old_rt) {
  uint32_t* const r = cpu->gpr;
  const uint32_t value = r[rt];
  r[rt] = old_rt;
  if (cpu->pending_load_reg != 0 && cpu->pending_load_reg != rt) {
    if (cpu->pending_load_reg < 32) r[cpu->pending_load_reg] = cpu->pending_load_value;
    r[0] = 0;
  }
  cpu->pending_load_reg = rt;
  cpu->pending_load_value = value;
  cpu->pending_load_armed = 0;
}

// LW stepped directly, as the operation part steps it (the caller made its
// issue step's prologue and checked that no mod instruction hook runs); the
// word comes through `load`: the exact step's inline load, or
// exec_load_word outside exact mode.
template <typename Load>
[[gnu::always_inline]] inline int exec_lw_direct(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                                                 Load load) {
  uint32_t* const r = cpu->gpr;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  *next = pc + 4;
  const uint32_t old_rt = r[rt];
  const uint32_t address =
      r[rs] + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
  if (address & 3u) return exec_address_error(cpu, pc, address, false);
  r[rt] = load(cpu, address, rs, rt);
  r[0] = 0;
  if (rt != 0) exec_delay_loaded_value(cpu, rt, old_rt);
  return 0;
}

// Whether the operation of insn is plain register or immediate arithmetic:
// no memory access, no control transfer, no coprocessor, no trap.
[[gnu::always_inline]] inline bool exec_is_plain_arithmetic(uint32_t insn) {
  const uint32_t op = insn >> 26;
  if (op >= 0x08 && op <= 0x0F) return true;  // ADDI .. LUI
  if (op != 0) return false;
  // SLL SRL SRA SLLV SRLV SRAV, MTHI MTLO, ADD .. NOR, SLT SLTU
  constexpr uint64_t kPlain = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) |
                              (1ull << 0x06) | (1ull << 0x07) | (1ull << 0x11) | (1ull << 0x13) |
                              (0xFFull << 0x20) | (1ull << 0x2A) | (1ull << 0x2B);
  return (kPlain >> (insn & 0x3Fu)) & 1u;
}

// The step of plain register or immediate arithmetic after the prologue (the
// caller checked exec_is_plain_arithmetic): the same in and outside exact
// mode, which differ only for coprocessor 2 reads.
[[gnu::always_inline]] inline int exec_plain_arithmetic(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
  // The no-operation word (SLL r0, r0, 0), which fills most delay slots and
  // waiting loops: only its issue step, with every register field known.
  if (insn == 0) {
    *next = pc + 4;
    exec_issue_step(cpu, 0, 0, 0, 0, 0, false);
    cpu->gpr[0] = 0;
    return 0;
  }
  uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  const uint32_t rd = (insn >> 11) & 31u;
  const uint32_t fn = insn & 0x3Fu;
  *next = pc + 4;
  if (op == 0x09) {  // ADDIU, the commonest, with its issue step's roles known
    exec_issue_step(cpu, 0x09, rs, rt, rd, fn, false);
    r[rt] = r[rs] + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
    r[0] = 0;
    if (rt != 0 && rt == cpu->pending_load_reg) {
      cpu->pending_load_reg = 0;
      cpu->pending_load_armed = 0;
    }
    return 0;
  }
  exec_issue_step(cpu, op, rs, rt, rd, fn, false);

  uint32_t direct = 0;  // register written directly (cancels its pending load)
  if (op == 0) {
    const uint32_t sa = (insn >> 6) & 31u;
    const uint32_t s = r[rs], t = r[rt];
    switch (fn) {
      case 0x00: r[rd] = t << sa; direct = rd; break;
      case 0x02: r[rd] = t >> sa; direct = rd; break;
      case 0x03: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(t) >> sa); direct = rd; break;
      case 0x04: r[rd] = t << (s & 31u); direct = rd; break;
      case 0x06: r[rd] = t >> (s & 31u); direct = rd; break;
      case 0x07: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(t) >> (s & 31u)); direct = rd; break;
      case 0x11: cpu->hi = s; break;
      case 0x13: cpu->lo = s; break;
      case 0x20: {  // ADD
        const uint32_t v = s + t;
        r[rd] = v;
        if (!(((s ^ v) & (t ^ v)) >> 31)) direct = rd;
        break;
      }
      case 0x21: r[rd] = s + t; direct = rd; break;
      case 0x22: {  // SUB
        const uint32_t v = s - t;
        r[rd] = v;
        if (!(((s ^ t) & (s ^ v)) >> 31)) direct = rd;
        break;
      }
      case 0x23: r[rd] = s - t; direct = rd; break;
      case 0x24: r[rd] = s & t; direct = rd; break;
      case 0x25: r[rd] = s | t; direct = rd; break;
      case 0x26: r[rd] = s ^ t; direct = rd; break;
      case 0x27: r[rd] = ~(s | t); direct = rd; break;
      case 0x2A: r[rd] = static_cast<int32_t>(s) < static_cast<int32_t>(t) ? 1u : 0u; direct = rd; break;
      default: r[rd] = s < t ? 1u : 0u; direct = rd; break;  // 0x2B SLTU
    }
  } else {
    const uint32_t s = r[rs];
    const uint32_t imm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
    switch (op) {
      case 0x08: {  // ADDI
        const uint32_t v = s + imm;
        r[rt] = v;
        if (!(((s ^ v) & (imm ^ v)) >> 31)) direct = rt;
        break;
      }
      case 0x09: r[rt] = s + imm; break;
      case 0x0A: r[rt] = static_cast<int32_t>(s) < static_cast<int32_t>(imm) ? 1u : 0u; break;
      case 0x0B: r[rt] = s < imm ? 1u : 0u; break;
      case 0x0C: r[rt] = s & (insn & 0xFFFFu); break;
      case 0x0D: r[rt] = s | (insn & 0xFFFFu); break;
      case 0x0E: r[rt] = s ^ (insn & 0xFFFFu); break;
      default: r[rt] = (insn & 0xFFFFu) << 16; break;  // 0x0F LUI
    }
    if (op != 0x08) direct = rt;
  }
  r[0] = 0;
  // The load-delay step: a direct write cancels the register's pending load.
  if (direct != 0 && direct == cpu->pending_load_reg) {
    cpu->pending_load_reg = 0;
    cpu->pending_load_armed = 0;
  }
  return 0;
}

// One instruction's whole step outside exact mode (the caller checks): the
// same effects, in the same order, as exec_one_fetched_in_mode.
[[gnu::always_inline]] inline int exec_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
  const uint32_t cop0_value = exec_step_prologue(cpu, pc, insn);
  if (ws_interp_site_page(pc)) [[unlikely]]
    return exec_ws_site_step(cpu, pc, insn, next, false, cop0_value);
  if (__builtin_expect(g_pgxp_active, 0)) return exec_step_operation_pgxp(cpu, pc, insn, next, false, cop0_value);
  if (!exec_is_plain_arithmetic(insn)) {
    const uint32_t op = insn >> 26;
    uint32_t* const r = cpu->gpr;
    const uint32_t rs = (insn >> 21) & 31u;
    const uint32_t rt = (insn >> 16) & 31u;
    if (op == 0x04 || op == 0x05) {  // BEQ, BNE
      *next = pc + 4;
      exec_issue_step(cpu, op, rs, rt, (insn >> 11) & 31u, insn & 0x3Fu, false);
      return exec_branch_outside_exact(cpu, pc, insn, (r[rs] == r[rt]) == (op == 0x04));
    }
    if (op == 0x23 && !psx_mod_instruction_hook_page(pc))  // LW
      return exec_lw_direct(cpu, pc, insn, next, exec_load_word);
    return exec_step_operation(cpu, pc, insn, next, false, cop0_value);
  }

  return exec_plain_arithmetic(cpu, pc, insn, next);
}
