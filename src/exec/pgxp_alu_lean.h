#pragma once
// The PGXP ALU hook's common cases, inline so that the interpreter's report
// can answer them without calling the hook (which answers them the same way
// first). Main thread only.

#include <cstdint>
#include <cstring>

#include "exec/pgxp.h"
#include "exec/pgxp_internal.h"

namespace pgxp_detail {

inline void lean_invalidate(PGXPScalar& s) { s.generation = 0; }

// The ALU hook past its common cases (active, the lean rule on, alu_quick
// answered false): the full rules.
void alu_past_quick(uint32_t insn, uint32_t result, uint32_t a, uint32_t b);

// ---- The lean rule ----
// Most ALU instructions meet sources that carry no precision (register 0, a
// stale shadow, no half valid) or only restate their integer. The full
// rules' answers for those follow from the integers alone (and the
// operands' real values in CPU mode), so the common cases below give them
// without the operand copies and the rules' tests. ADD/SUB of register 0
// (copies, a negation), CPU-mode shifts by 16 and sources with a real
// fraction, a depth or an approximation keep the full rules.

// ---- Integer-exact sources ----
// A source whose valid halves only restate its integer (after LUI, a
// bitwise result with a zero half, ADDIU onto such a value: no
// approximation, depth or unclamped mark, made for the operand it holds)
// carries nothing the integer does not. The full rules' answers for such
// sources follow from the integer alone, so the common cases answer them too.

// The valid halves a source brings to the rules: 0 for none (register 0, a
// stale shadow, no half valid), X/Y_VALID for an integer-exact source, -1
// for anything else (the full rules decide).
[[gnu::always_inline]] inline int exact_halves(uint32_t reg, uint32_t v) {
  if (reg == 0) return 0;
  if (s_lazy[reg]) {  // marked: its halves restate its integer
    const int h = s_lazy[reg] & (PGXP_X_VALID | PGXP_Y_VALID);
    return h == 0 || s_lazy_val[reg] == v ? h : -1;
  }
  const PGXPValue& s = s_reg.gpr[reg];
  if (!valid(s)) return 0;
  const int h = s.flags & (PGXP_X_VALID | PGXP_Y_VALID);
  if (h == 0) return 0;
  if ((s.flags & ~(PGXP_X_VALID | PGXP_Y_VALID | PGXP_HAS_PROJECTION)) != 0 || static_cast<uint32_t>(s.value) != v)
    return -1;
  if ((h & PGXP_X_VALID) && s.x != static_cast<int32_t>(v << 16)) return -1;
  if ((h & PGXP_Y_VALID) && s.y != static_cast<int32_t>(v & 0xFFFF0000u)) return -1;
  return h;
}

// The bitwise rule for sources that are bare or integer-exact (halves h1,
// h2 as `exact_halves` gives them): a result half is exact when it is 0 or
// a source brings that half and the operation kept its low 11 bits.
[[gnu::always_inline]] inline void exact_bitwise(uint32_t dst, int h1, uint32_t o1, int h2, uint32_t o2, uint32_t r,
                                                 uint32_t ori_x = 0) {
  bool x = (r & 0xFFFFu) == 0 || ((h1 & PGXP_X_VALID) && ((r ^ o1) & 0x7FFu) == 0) ||
                 ((h2 & PGXP_X_VALID) && ((r ^ o2) & 0x7FFu) == 0);
  const bool y = (r >> 16) == 0 || ((h1 & PGXP_Y_VALID) && (((r ^ o1) >> 16) & 0x7FFu) == 0) ||
                 ((h2 & PGXP_Y_VALID) && (((r ^ o2) >> 16) & 0x7FFu) == 0);
  if (ori_x) x = true;  // ORI onto a zero low half: the immediate (the result's low half) is exact
  lazy_mark(dst, r, (x ? PGXP_X_VALID : 0) | (y ? PGXP_Y_VALID : 0));
}

// An addition without a carry between the halves onto an integer-exact
// source: both halves of the result restate its integer (the projection
// bytes stay as they were; no flag refers to them).
[[gnu::always_inline]] inline void set_exact(uint32_t dst, uint32_t r) {
  lazy_mark(dst, r, PGXP_X_VALID | PGXP_Y_VALID);
}

// An operand's real value: its scalar, else a shadow with both halves for
// a 16-bit integer.
[[gnu::always_inline]] inline bool scalar_value(uint32_t reg, uint32_t v, double* out) {
  if (reg == 0) return false;
  const PGXPScalar& s = s_sca.gpr[reg];
  if (valid(s, v)) {
    *out = s.precise;
    return true;
  }
  if (s_lazy[reg]) {  // marked: only both halves give a value
    if (s_lazy[reg] != (kLazyMarked | PGXP_X_VALID | PGXP_Y_VALID)) return false;
    lazy_write(reg);
  }
  const PGXPValue& p = s_reg.gpr[reg];
  const int32_t sv = static_cast<int32_t>(v);
  if (valid(p) && static_cast<uint32_t>(p.value) == v && (p.flags & PGXP_X_VALID) && (p.flags & PGXP_Y_VALID) &&
      ((sv >= -32768 && sv <= 32767) || v <= 0xFFFFu) && p.y == static_cast<int32_t>(v & 0xFFFF0000u)) {
    double x = p.x / 65536.0;
    if (v >= 0x8000u && v <= 0xFFFFu) x += 65536.0;
    *out = x;
    return true;
  }
  return false;
}

// A register copy (the OR move, ADDIU by 0): dst = src's shadow reconciled
// with v. A marked source still holding v leaves dst marked alike, with the
// source's projection bytes (what the copy would have carried); writing the
// source out only to copy it back would cost more than the copy.
[[gnu::always_inline]] inline void copy_reg(uint32_t dst, uint32_t src, uint32_t v) {
  if (src != 0 && s_lazy[src] && s_lazy_val[src] == v) {
    if (dst != src) std::memcpy(s_reg.gpr[dst].projection, s_reg.gpr[src].projection, sizeof s_reg.gpr[dst].projection);
    lazy_mark(dst, v, s_lazy[src] & (PGXP_X_VALID | PGXP_Y_VALID));
    return;
  }
  const PGXPValue& from = src ? gpr_at(src) : kNoShadow;
  s_lazy[dst] = 0;
  copy_reconciled(s_reg.gpr[dst], from, v);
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
  lazy_mark(rt, result, PGXP_X_VALID | PGXP_Y_VALID);  // x: the low half is 0
  if (cpu) lean_invalidate(s_sca.gpr[rt]);
}

// MFHI/MFLO of a marked HI or LO still holding the value moved: the
// destination is marked alike, with HI's or LO's projection bytes and, in
// CPU mode, its scalar (what the copy would have carried). False, with
// nothing changed, for a written-out HI or LO (the full rules copy it).
[[gnu::always_inline]] inline bool alu_quick_move_from(uint32_t insn, uint32_t result, bool cpu) {
  const uint32_t dst = (insn >> 11) & 31u;
  if (dst == 0) return true;
  const uint32_t src = (insn & 0x3Fu) == 16 ? 32 : 33;
  const uint32_t m = s_lazy[src];
  if (!m) return false;
  const uint32_t h = m & (PGXP_X_VALID | PGXP_Y_VALID);
  if (h != 0 && s_lazy_val[src] != result) return false;
  if (!cpu) {  // known-imprecise: the projection bytes stay as they were
    lazy_mark(dst, result);
    return true;
  }
  std::memcpy(s_reg.gpr[dst].projection, s_reg.gpr[src].projection, sizeof s_reg.gpr[dst].projection);
  lazy_mark(dst, result, h);
  if (valid(s_sca.gpr[src], result))
    s_sca.gpr[dst] = s_sca.gpr[src];
  else
    lean_invalidate(s_sca.gpr[dst]);
  return true;
}

// A shift's, an addition's and a bitwise word's variant (`var` below): what
// the rules need of the function bits. The blocks engine has it from its
// record's kind; `alu_variant` takes it from the word.
enum : uint32_t { kShiftLeft = 0, kShiftRight = 1, kShiftArith = 2 };  // kShift
// kAddSub: 1 for a subtraction; kBitwise: 1 for OR; any other form: 0.
template <AluForm F>
[[gnu::always_inline]] inline uint32_t alu_variant(uint32_t insn) {
  const uint32_t fn = insn & 0x3Fu;
  if constexpr (F == AluForm::kShift) return (fn & 3u) == 0 ? kShiftLeft : (fn & 3u) - 1u;
  else if constexpr (F == AluForm::kAddSub) return fn >= 34 ? 1u : 0u;
  else if constexpr (F == AluForm::kBitwise) return fn == 37 ? 1u : 0u;
  else return 0;
}

// A CPU-mode shift (not by 16): an imprecise destination carrying the
// source's real value (`has`, `sc`) scaled, where the shift kept it whole.
[[gnu::always_inline]] inline void answer_shift(uint32_t var, uint32_t dst, uint32_t result, uint32_t a,
                                                uint32_t amount, bool has, double sc) {
  const bool left = var == kShiftLeft;
  const bool keep = has && (left ? (static_cast<uint64_t>(a) << amount) == static_cast<uint64_t>(result)
                                 : !(var == kShiftArith && static_cast<int32_t>(a) < 0));
  lazy_mark(dst, result);
  if (keep) {
    s_sca.gpr[dst] = PGXPScalar{left ? sc * static_cast<double>(1u << amount) : sc / static_cast<double>(1u << amount),
                                static_cast<int32_t>(result), s_gen};
  } else {
    lean_invalidate(s_sca.gpr[dst]);
  }
}

// A CPU-mode ADD/SUB of two registers whose halves are known (`any_halves`:
// either brings one) and whose real values are `ca`, `cb` where `pa`, `pb`:
// the halves survive an exact 16-bit sum without a carry between them, the
// real value an addition that did not wrap.
[[gnu::always_inline]] inline void answer_add_sub(bool sub, uint32_t dst, uint32_t result, uint32_t a,
                                                  uint32_t b, int any_halves, bool pa, double ca, bool pb,
                                                  double cb) {
  const int64_t low = sub ? int64_t{a & 0xFFFFu} - (b & 0xFFFFu) : int64_t{a & 0xFFFFu} + (b & 0xFFFFu);
  const bool exact = any_halves != 0 && result == (sub ? a - b : a + b) && low >= 0 && low <= 0xFFFF;
  lazy_mark(dst, result, exact ? PGXP_X_VALID | PGXP_Y_VALID : 0);
  // (The sum and the operands' integers as real values only where a real
  // value comes in.)
  if (pa || pb) {
    const int64_t w = sub ? int64_t{static_cast<int32_t>(a)} - static_cast<int32_t>(b)
                          : int64_t{static_cast<int32_t>(a)} + static_cast<int32_t>(b);
    if (w == static_cast<int32_t>(result)) {
      if (!pa) ca = static_cast<int32_t>(a);
      if (!pb) cb = static_cast<int32_t>(b);
      s_sca.gpr[dst] = PGXPScalar{sub ? ca - cb : ca + cb, static_cast<int32_t>(result), s_gen};
      return;
    }
  }
  lean_invalidate(s_sca.gpr[dst]);
}

// A CPU-mode ADDI/ADDIU by k (not 0) of a register whose halves are known
// (`halves`) and whose real value is `sc` where `has_sc`: the halves survive
// an exact 16-bit sum without a carry, the real value a sum that did not wrap.
[[gnu::always_inline]] inline void answer_add_imm(uint32_t dst, uint32_t result, uint32_t a, uint32_t k, int halves,
                                                  bool has_sc, double sc) {
  const int64_t low = int64_t{a & 0xFFFFu} + static_cast<int32_t>(k);
  const bool exact = halves != 0 && result == a + k && low >= 0 && low <= 0xFFFF;
  lazy_mark(dst, result, exact ? PGXP_X_VALID | PGXP_Y_VALID : 0);
  if (has_sc && static_cast<int64_t>(static_cast<int32_t>(a)) + static_cast<int32_t>(k) ==
                    static_cast<int32_t>(result))
    s_sca.gpr[dst] = PGXPScalar{sc + static_cast<int32_t>(k), static_cast<int32_t>(result), s_gen};
  else
    lean_invalidate(s_sca.gpr[dst]);
}

// True when the hook's common cases handled an instruction of form F: the
// lean rule, and what the full rules do at once: nothing for a destination
// r0 (NOPs among them), an imprecise destination for the set-on-less-than
// forms, LUI, the copies (the OR move, ADDIU by 0). Nothing is changed
// when it answers false.
template <AluForm F>
[[gnu::always_inline]] inline bool alu_quick_form(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  constexpr bool reg_form = F == AluForm::kShift || F == AluForm::kAddSub || F == AluForm::kBitwise ||
                            F == AluForm::kSlt;
  const uint32_t dst = reg_form ? (insn >> 11) & 31u : rt;
  if (dst == 0) return true;
  if constexpr (F == AluForm::kShift) {
    // Only a CPU-mode shift by 16 moves a half; any other shift leaves an
    // imprecise destination, with the source's real value scaled in CPU mode.
    const uint32_t amount = b & 31u;
    if (cpu && amount == 16) return false;
    if (!cpu) {
      lazy_mark(dst, result);
      return true;
    }
    double sc = 0;
    const bool has = scalar_value(rt, a, &sc);
    answer_shift(alu_variant<F>(insn), dst, result, a, amount, has, sc);
    return true;
  } else if constexpr (F == AluForm::kAddSub) {
    if (rs == 0 || rt == 0) return false;  // the copies and the negation keep the full rules
    if (!cpu) {  // only CPU mode carries precision through an addition
      lazy_mark(dst, result);
      return true;
    }
    const int hs = exact_halves(rs, a), ht = exact_halves(rt, b);
    if (hs < 0 || ht < 0) return false;
    double ca = 0, cb = 0;
    const bool pa = scalar_value(rs, a, &ca), pb = scalar_value(rt, b, &cb);
    answer_add_sub(alu_variant<F>(insn) != 0, dst, result, a, b, hs | ht, pa, ca, pb, cb);
    return true;
  } else if constexpr (F == AluForm::kBitwise) {
    if ((insn & 0x3Fu) == 37 && ((rs == 0) != (rt == 0))) {  // the OR move: a copy, with its scalar
      const uint32_t src = rs ? rs : rt;
      double sc = 0;
      const bool has_sc = cpu && scalar_value(src, rs ? a : b, &sc);
      copy_reg(dst, src, result);
      if (has_sc)
        s_sca.gpr[dst] = PGXPScalar{sc, static_cast<int32_t>(result), s_gen};
      else if (cpu)
        lean_invalidate(s_sca.gpr[dst]);
      return true;
    }
    const int hs = exact_halves(rs, a), ht = exact_halves(rt, b);
    if (hs < 0 || ht < 0) return false;
    exact_bitwise(dst, hs, a, ht, b, result);
  } else if constexpr (F == AluForm::kSlt || F == AluForm::kSltImm) {
    lazy_mark(dst, result);
  } else if constexpr (F == AluForm::kAddImm) {
    const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
    if (k == 0) {  // a copy, with its scalar
      double sc = 0;
      const bool has_sc = cpu && scalar_value(rs, a, &sc);
      copy_reg(dst, rs, result);
      if (has_sc && static_cast<int32_t>(a) == static_cast<int32_t>(result))
        s_sca.gpr[dst] = PGXPScalar{sc, static_cast<int32_t>(result), s_gen};
      else if (cpu)
        lean_invalidate(s_sca.gpr[dst]);
      return true;
    }
    if (!cpu) {  // only CPU mode carries precision through an addition
      lazy_mark(dst, result);
      return true;
    }
    const int h = exact_halves(rs, a);
    if (h < 0) return false;
    double sc = 0;
    const bool has_sc = scalar_value(rs, a, &sc);
    answer_add_imm(dst, result, a, k, h, has_sc, sc);
    return true;
  } else if constexpr (F == AluForm::kBitImm) {
    const int h = exact_halves(rs, a);
    if (h < 0) return false;
    exact_bitwise(dst, h, a, 0, 0, result, (insn >> 26) == 13 && (a & 0xFFFFu) == 0 ? insn & 0xFFFFu : 0);
  } else {
    alu_lui(dst, result, cpu);
    return true;
  }
  if (cpu) lean_invalidate(s_sca.gpr[dst]);
  return true;
}

// The blocks engine's answer without the call, for the common case of the
// lazy shadow: every register source is register 0 or marked (its halves
// made for the integer it holds), so the answer is a mark made from the
// integers and, in CPU mode, a scalar made from the sources' real values (a
// live scalar, or the integer itself for a 16-bit integer with both
// halves), as `alu_quick_form` makes them. A copy (the OR move, ADDIU by 0)
// of such a source marks its destination alike, with the source's
// projection bytes. A CPU-mode shift takes its source's real value from a
// written-out source too. False, with nothing changed, when the hook must be
// called (another form's source written out, ADD/SUB with register 0,
// CPU-mode shifts by 16).
//
// `alu_mark_known` is the answer past the switches and register 0: the
// blocks engine reads the switches (`cpu` is CPU mode) once when it is
// entered, as they only change in host code, which it never runs, and its
// words with destination 0 are no-ops it does not report; `alu_mark_only`
// reads them for any other caller.
//
// `alu_mark_regs` takes the word's registers already decoded (rs, rt and
// the destination) and its variant (`alu_variant`): the blocks engine's
// record holds them.
template <AluForm F>
[[gnu::always_inline]] inline bool alu_mark_regs(uint32_t insn, uint32_t var, uint32_t rs, uint32_t rt, uint32_t dst,
                                                 uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  // The halves a source brings (register 0: none), -1 when the hook must look.
  auto halves = [](uint32_t reg, uint32_t v) -> int {
    if (reg == 0) return 0;
    const uint32_t m = s_lazy[reg];
    if (!m) return -1;
    const int h = static_cast<int>(m & (PGXP_X_VALID | PGXP_Y_VALID));
    return h == 0 || s_lazy_val[reg] == v ? h : -1;
  };
  // A source's real value in CPU mode (what `scalar_value` gives for a
  // source with halves h): its live scalar, else, with both halves, a
  // 16-bit integer itself.
  auto real = [cpu](uint32_t reg, uint32_t v, int h, double* out) {
    if (!cpu || reg == 0) return false;
    const PGXPScalar& sc = s_sca.gpr[reg];
    if (sc.generation == s_gen && sc.value == static_cast<int32_t>(v)) {
      *out = sc.precise;
      return true;
    }
    const int32_t sv = static_cast<int32_t>(v);
    if (h != (PGXP_X_VALID | PGXP_Y_VALID) || !((sv >= -32768 && sv <= 32767) || v <= 0xFFFFu)) return false;
    *out = sv;
    return true;
  };
  // The copies: dst takes the source's mark, projection bytes and real value.
  auto copy = [&](uint32_t src, uint32_t v, bool keep_scalar) __attribute__((always_inline)) {
    const int h = halves(src, v);
    if (h < 0 || (src != 0 && s_lazy_val[src] != v)) return false;
    double sc = 0;
    const bool has_sc = real(src, v, h, &sc) && keep_scalar;
    if (src != 0 && dst != src)
      std::memcpy(s_reg.gpr[dst].projection, s_reg.gpr[src].projection, sizeof s_reg.gpr[dst].projection);
    lazy_mark(dst, result, static_cast<uint32_t>(h));
    if (has_sc)
      s_sca.gpr[dst] = PGXPScalar{sc, static_cast<int32_t>(result), s_gen};
    else if (cpu)
      lean_invalidate(s_sca.gpr[dst]);
    return true;
  };
  uint32_t h = 0;
  if constexpr (F == AluForm::kShift) {
    if (cpu) {
      const uint32_t amount = b & 31u;
      if (amount == 16) return false;
      // A shift's answer needs only its source's real value, which a
      // written-out source gives too (`scalar_value`, without writing a
      // marked one out): the answer for any source here.
      double sc = 0;
      bool has = false;
      if (rt != 0) {
        const PGXPScalar& s = s_sca.gpr[rt];
        const uint32_t m = s_lazy[rt];
        const int32_t sv = static_cast<int32_t>(a);
        if (s.generation == s_gen && s.value == sv) {
          sc = s.precise;
          has = true;
        } else if (m) {
          has = m == (kLazyMarked | PGXP_X_VALID | PGXP_Y_VALID) && s_lazy_val[rt] == a &&
                ((sv >= -32768 && sv <= 32767) || a <= 0xFFFFu);
          sc = sv;
        } else {
          const PGXPValue& p = s_reg.gpr[rt];
          if (valid(p) && static_cast<uint32_t>(p.value) == a && (p.flags & PGXP_X_VALID) &&
              (p.flags & PGXP_Y_VALID) && ((sv >= -32768 && sv <= 32767) || a <= 0xFFFFu) &&
              p.y == static_cast<int32_t>(a & 0xFFFF0000u)) {
            sc = p.x / 65536.0;
            if (a >= 0x8000u && a <= 0xFFFFu) sc += 65536.0;
            has = true;
          }
        }
      }
      answer_shift(var, dst, result, a, amount, has, sc);
      return true;
    }
  } else if constexpr (F == AluForm::kAddSub) {
    if (rs == 0 || rt == 0) return false;
    if (cpu) {
      const int hs = halves(rs, a), ht = halves(rt, b);
      if (hs < 0 || ht < 0) return false;
      double ca = 0, cb = 0;
      const bool pa = real(rs, a, hs, &ca), pb = real(rt, b, ht, &cb);
      answer_add_sub(var != 0, dst, result, a, b, hs | ht, pa, ca, pb, cb);
      return true;
    }
  } else if constexpr (F == AluForm::kBitwise || F == AluForm::kBitImm) {
    if (F == AluForm::kBitwise && var != 0 && ((rs == 0) != (rt == 0)))
      return copy(rs ? rs : rt, rs ? a : b, true);
    const int hs = halves(rs, a);
    const int ht = F == AluForm::kBitwise ? halves(rt, b) : 0;
    if (hs < 0 || ht < 0) return false;
    const uint32_t o2 = F == AluForm::kBitwise ? b : 0;
    const bool x = (result & 0xFFFFu) == 0 || ((hs & PGXP_X_VALID) && ((result ^ a) & 0x7FFu) == 0) ||
                   ((ht & PGXP_X_VALID) && ((result ^ o2) & 0x7FFu) == 0) ||
                   (F == AluForm::kBitImm && (insn >> 26) == 13 && (a & 0xFFFFu) == 0 && (insn & 0xFFFFu) != 0);
    const bool y = (result >> 16) == 0 || ((hs & PGXP_Y_VALID) && (((result ^ a) >> 16) & 0x7FFu) == 0) ||
                   ((ht & PGXP_Y_VALID) && (((result ^ o2) >> 16) & 0x7FFu) == 0);
    h = (x ? PGXP_X_VALID : 0u) | (y ? PGXP_Y_VALID : 0u);
  } else if constexpr (F == AluForm::kAddImm) {
    const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
    if (k == 0) return copy(rs, a, static_cast<int32_t>(a) == static_cast<int32_t>(result));
    if (cpu) {
      const int hs = halves(rs, a);
      if (hs < 0) return false;
      double sc = 0;
      const bool has_sc = real(rs, a, hs, &sc);
      answer_add_imm(dst, result, a, k, hs, has_sc, sc);
      return true;
    }
  } else if constexpr (F == AluForm::kLui) {
    h = PGXP_X_VALID | PGXP_Y_VALID;
  }
  lazy_mark(dst, result, h);
  if (cpu) lean_invalidate(s_sca.gpr[dst]);
  return true;
}

template <AluForm F>
[[gnu::always_inline]] inline bool alu_mark_known(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, bool cpu) {
  constexpr bool reg_form = F == AluForm::kShift || F == AluForm::kAddSub || F == AluForm::kBitwise ||
                            F == AluForm::kSlt;
  const uint32_t rt = (insn >> 16) & 31u;
  return alu_mark_regs<F>(insn, alu_variant<F>(insn), (insn >> 21) & 31u, rt, reg_form ? (insn >> 11) & 31u : rt, result, a, b, cpu);
}

template <AluForm F>
[[gnu::always_inline]] inline bool alu_mark_only(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active || !g_pgxp_lean_alu) return false;
  constexpr bool reg_form = F == AluForm::kShift || F == AluForm::kAddSub || F == AluForm::kBitwise ||
                            F == AluForm::kSlt;
  if ((reg_form ? (insn >> 11) & 31u : (insn >> 16) & 31u) == 0) return true;  // the hook does nothing for it
  return alu_mark_known<F>(insn, result, a, b, s_cpu_mode != 0);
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
      case 16: case 18:
        return alu_quick_move_from(insn, result, cpu);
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
