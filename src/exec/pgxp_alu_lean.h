#pragma once
// The PGXP ALU hook's common cases, inline so that the interpreter's report
// can answer them without calling the hook (which answers them the same way
// first). Main thread only.

#include <cstdint>

#include "exec/pgxp.h"
#include "exec/pgxp_internal.h"

namespace pgxp_detail {

inline void lean_invalidate(PGXPScalar& s) { s.generation = 0; }

// The ALU hook past its common cases (active, the lean rule on, alu_quick
// answered false): the copies, then the full rules.
void alu_past_quick(uint32_t insn, uint32_t result, uint32_t a, uint32_t b);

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

// The ALU forms the hook's common cases tell apart. The interpreter's
// blocks engine knows an instruction's form from its decoding and asks the
// form's answer directly (`alu_quick_form`); `alu_quick` decodes it first.
enum class AluForm {
  kShift,    // SLL SRL SRA SLLV SRLV SRAV: a = rt's value, b = the amount
  kAddSub,   // ADD ADDU SUB SUBU
  kBitwise,  // AND OR XOR NOR
  kSlt,      // SLT SLTU
  kAddImm,   // ADDI ADDIU
  kBitImm,   // ANDI ORI XORI
  kSltImm,   // SLTI SLTIU
  kLui,
};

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

// True when the hook's common cases handled an instruction of form F: the
// lean rule, and what the full rules do at once: nothing for a destination
// r0 (NOPs among them), an imprecise destination for the set-on-less-than
// forms, LUI. Copies (a move, ADDIU by 0) and CPU-mode shifts by 16 keep
// the full rules. Nothing is changed when it answers false.
template <AluForm F>
[[gnu::always_inline]] inline bool alu_quick_form(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  constexpr bool reg_form = F == AluForm::kShift || F == AluForm::kAddSub || F == AluForm::kBitwise ||
                            F == AluForm::kSlt;
  const uint32_t dst = reg_form ? (insn >> 11) & 31u : rt;
  if (dst == 0) return true;
  PGXPValue& d = s_reg.gpr[dst];
  if constexpr (F == AluForm::kShift) {
    if ((cpu && (b & 31u) == 16) || !lean_bare(rt, a, cpu)) return false;
    set_imprecise(d, result);
  } else if constexpr (F == AluForm::kAddSub) {
    if (rs == 0 || rt == 0 || !lean_bare(rs, a, cpu) || !lean_bare(rt, b, cpu)) return false;
    set_imprecise(d, result);
  } else if constexpr (F == AluForm::kBitwise) {
    if (((insn & 0x3Fu) == 37 && ((rs == 0) != (rt == 0))) || !lean_bare(rs, a, cpu) || !lean_bare(rt, b, cpu))
      return false;
    lean_bitwise_bare(d, result);
  } else if constexpr (F == AluForm::kSlt || F == AluForm::kSltImm) {
    set_imprecise(d, result);
  } else if constexpr (F == AluForm::kAddImm) {
    if ((insn & 0xFFFFu) == 0 || !lean_bare(rs, a, cpu)) return false;
    set_imprecise(d, result);
  } else if constexpr (F == AluForm::kBitImm) {
    if (!lean_bare(rs, a, cpu)) return false;
    lean_bitwise_bare(d, result);
    if ((insn >> 26) == 13 && !(d.flags & PGXP_X_VALID) && (a & 0xFFFFu) == 0) {
      d.x = static_cast<int32_t>((insn & 0xFFFFu) << 16);
      d.flags |= PGXP_X_VALID;
    }
  } else {
    alu_lui(dst, result, cpu);
    return true;
  }
  if (cpu) lean_invalidate(s_sca.gpr[dst]);
  return true;
}

// The same for any instruction the hook takes: the form decoded first. A
// register form with destination r0 is nothing at once (MTHI/MTLO write
// HI/LO and keep the full rules), as is an immediate form's r0.
[[gnu::always_inline]] inline bool alu_quick(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  const uint32_t op = insn >> 26;
  if (op == 0) {
    switch (insn & 0x3Fu) {
      case 0: case 2: case 3: case 4: case 6: case 7:
        return alu_quick_form<AluForm::kShift>(insn, result, a, b, cpu);
      case 32: case 33: case 34: case 35:
        return alu_quick_form<AluForm::kAddSub>(insn, result, a, b, cpu);
      case 36: case 37: case 38: case 39:
        return alu_quick_form<AluForm::kBitwise>(insn, result, a, b, cpu);
      case 42: case 43:
        return alu_quick_form<AluForm::kSlt>(insn, result, a, b, cpu);
      case 17: case 19:
        return false;
      default:
        return ((insn >> 11) & 31u) == 0;
    }
  }
  switch (op) {
    case 8: case 9: return alu_quick_form<AluForm::kAddImm>(insn, result, a, b, cpu);
    case 10: case 11: return alu_quick_form<AluForm::kSltImm>(insn, result, a, b, cpu);
    case 12: case 13: case 14: return alu_quick_form<AluForm::kBitImm>(insn, result, a, b, cpu);
    case 15: return alu_quick_form<AluForm::kLui>(insn, result, a, b, cpu);
    default: return ((insn >> 16) & 31u) == 0;
  }
}

// The ALU hook for an instruction of form F, its common cases answered
// without decoding the form (the blocks engine knows it); out of line, one
// small body per form.
template <AluForm F>
[[gnu::noinline]] void alu_report_form(const uint32_t* r, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active || !g_pgxp_lean_alu) {
    psx_pgxp_alu(r, insn, result, a, b);
    return;
  }
  if (alu_quick_form<F>(insn, result, a, b, s_cpu_mode != 0)) return;
  alu_past_quick(insn, result, a, b);
}

}  // namespace pgxp_detail
