#pragma once
// The PGXP ALU hook's common cases, inline so that the interpreter's report
// can answer them without calling the hook (which answers them the same way
// first). Main thread only.

#include <cstdint>

#include "exec/pgxp.h"
#include "exec/pgxp_internal.h"

namespace pgxp_detail {

inline void lean_invalidate(PGXPScalar& s) { s.generation = 0; }

// ---- The lean rule ----
// Most ALU instructions meet sources that carry no precision: no half valid
// in the shadow (stale, or known imprecise) and, in CPU mode, no scalar for
// the value held. The full rules then give a known-imprecise destination
// (with the halves that are 0 known for the bitwise operations, and ORI's
// immediate onto a cleared low half) and no scalar; the lean rule gives the
// same without the operand copies and the rules' tests. Copies (a move,
// ADDIU by 0) and CPU-mode shifts by 16 keep the full rules.

// A source without precision: register 0, or a shadow with neither half
// valid, and no scalar for `v` in CPU mode.
[[gnu::always_inline]] inline bool lean_bare(uint32_t reg, uint32_t v, bool cpu) {
  if (reg == 0) return true;
  const PGXPValue& s = s_reg.gpr[reg];
  if (valid(s) && (s.flags & (PGXP_X_VALID | PGXP_Y_VALID))) return false;
  return !cpu || !valid(s_sca.gpr[reg], v);
}

// The bitwise rule's result when no source carries precision.
[[gnu::always_inline]] inline void lean_bitwise_bare(PGXPValue& d, uint32_t r) {
  set_imprecise(d, r);
  if ((r & 0xFFFFu) == 0) {
    d.x = 0;
    d.flags |= PGXP_X_VALID;
  }
  if ((r >> 16) == 0) {
    d.y = 0;
    d.flags |= PGXP_Y_VALID;
  }
}

// True when the lean rule handled the instruction.
[[gnu::always_inline]] inline bool lean_alu(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  if (op != 0) {
    const bool add = (op == 8 || op == 9) && (insn & 0xFFFFu) != 0;
    const bool bitwise = op >= 12 && op <= 14;
    if (rt == 0 || !(add || bitwise) || !lean_bare(rs, a, cpu)) return false;
    PGXPValue& d = s_reg.gpr[rt];
    if (add) {
      set_imprecise(d, result);
    } else {
      lean_bitwise_bare(d, result);
      if (op == 13 && !(d.flags & PGXP_X_VALID) && (a & 0xFFFFu) == 0) {
        d.x = static_cast<int32_t>((insn & 0xFFFFu) << 16);
        d.flags |= PGXP_X_VALID;
      }
    }
    if (cpu) lean_invalidate(s_sca.gpr[rt]);
    return true;
  }
  const uint32_t rd = (insn >> 11) & 31u;
  if (rd == 0) return false;
  const uint32_t fn = insn & 0x3Fu;
  PGXPValue& d = s_reg.gpr[rd];
  switch (fn) {
    case 0: case 2: case 3: case 4: case 6: case 7:  // shifts: a = rt value, b = amount
      if ((cpu && (b & 31u) == 16) || !lean_bare(rt, a, cpu)) return false;
      set_imprecise(d, result);
      break;
    case 32: case 33: case 34: case 35:  // ADD, ADDU, SUB, SUBU
      if (rs == 0 || rt == 0 || !lean_bare(rs, a, cpu) || !lean_bare(rt, b, cpu)) return false;
      set_imprecise(d, result);
      break;
    case 36: case 37: case 38: case 39:  // AND, OR, XOR, NOR
      if ((fn == 37 && ((rs == 0) != (rt == 0))) || !lean_bare(rs, a, cpu) || !lean_bare(rt, b, cpu)) return false;
      lean_bitwise_bare(d, result);
      break;
    default:
      return false;
  }
  if (cpu) lean_invalidate(s_sca.gpr[rd]);
  return true;
}

// LUI: both halves exact, no depth, no scalar.
[[gnu::always_inline]] inline void alu_lui(uint32_t rt, uint32_t result, bool cpu) {
  PGXPValue& d = s_reg.gpr[rt];
  d.x = 0;
  d.y = static_cast<int32_t>(result & 0xFFFF0000u);
  d.depth = 0;
  d.flags = PGXP_X_VALID | PGXP_Y_VALID;
  d.value = static_cast<int32_t>(result);
  d.generation = s_gen;
  if (cpu) lean_invalidate(s_sca.gpr[rt]);
}

// True when the hook's common cases handled the instruction: the lean rule,
// and what the full rules do at once: nothing for a register-form
// destination r0 (NOPs among them; MTHI/MTLO write HI/LO) or an immediate
// form's r0, an imprecise destination for the set-on-less-than forms, LUI.
// Nothing is changed when it answers false.
[[gnu::always_inline]] inline bool alu_quick(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  if (lean_alu(insn, result, a, b, cpu)) return true;
  const uint32_t op = insn >> 26;
  if (op == 0) {
    const uint32_t fn = insn & 0x3Fu;
    if (fn == 17 || fn == 19) return false;
    const uint32_t rd = (insn >> 11) & 31u;
    if (rd == 0) return true;
    if (fn != 42 && fn != 43) return false;  // SLT, SLTU
    set_imprecise(s_reg.gpr[rd], result);
    if (cpu) lean_invalidate(s_sca.gpr[rd]);
    return true;
  }
  const uint32_t rt = (insn >> 16) & 31u;
  if (rt == 0) return true;
  if (op == 15) {
    alu_lui(rt, result, cpu);
    return true;
  }
  if (op != 10 && op != 11) return false;  // SLTI, SLTIU
  set_imprecise(s_reg.gpr[rt], result);
  if (cpu) lean_invalidate(s_sca.gpr[rt]);
  return true;
}

}  // namespace pgxp_detail
