// PGXP arithmetic propagation: the ALU and multiply/divide hooks. Without
// CPU mode only moves, LUI and the bitwise instructions carry precision; in
// CPU mode additions, subtractions, shifts by 16 and HI/LO moves do too, and
// a real-number scalar per register follows arithmetic.
#include <cstdint>
#include <cstring>
#include <utility>

#include "exec/pgxp.h"
#include "exec/pgxp_alu_lean.h"
#include "exec/pgxp_internal.h"

using namespace pgxp_detail;

namespace {

inline uint32_t lo(uint32_t v) { return v & 0xFFFFu; }
inline uint32_t hi(uint32_t v) { return v >> 16; }
// A scalar counts only while its generation equals s_gen, so zeroing the generation retires it and
// the stale value can stay. This relies on s_gen not being 0.
inline void invalidate(PGXPScalar& s) { s.generation = 0; }

inline const PGXPValue& src_of(uint32_t r) { return r ? gpr_at(r) : kNoShadow; }

// Only the low half has to match, so x outlives a change to the other half: a shadow made for
// 0x00050010 still gives x for operand 0x00070010, while usable_y refuses its y.
inline bool usable_x(const PGXPValue& s, uint32_t operand) {
  return valid(s) && !(s.flags & PGXP_UNCLAMPED) && (s.flags & PGXP_X_VALID) &&
         lo(static_cast<uint32_t>(s.value)) == lo(operand);
}
inline bool usable_y(const PGXPValue& s, uint32_t operand) {
  return valid(s) && !(s.flags & PGXP_UNCLAMPED) && (s.flags & PGXP_Y_VALID) &&
         hi(static_cast<uint32_t>(s.value)) == hi(operand);
}
// A depth of 0 counts as no depth. The integer is not compared here, so this tells whether a
// source carries a depth, not whether it fits the operand.
inline bool has_depth(const PGXPValue& s) { return valid(s) && (s.flags & PGXP_DEPTH_VALID) && s.depth != 0; }

// A copy of S for the result (reconciled when S was made for another integer).
inline void copy_to(PGXPValue& d, const PGXPValue& s, uint32_t result) { copy_reconciled(d, s, result); }

// The bitwise rule: each half comes from the first source whose precise
// fraction survives the operation; the integer follows the result.
void alu_bitwise(PGXPValue& d, const PGXPValue* s1, uint32_t o1, const PGXPValue* s2, uint32_t o2,
                 uint32_t r) {
  // d is overwritten before the sources are read, so s1 and s2 must not point at it; alu_full
  // passes copies. The steps below then only add halves, flags and depth.
  set_imprecise(d, r);
  // The common case: no source carries precision, so only a half that is 0
  // is known exactly.
  if (!valid(*s1) && (!s2 || !valid(*s2))) {
    if (lo(r) == 0) {
      d.x = 0;
      d.flags |= PGXP_X_VALID;
    }
    if (hi(r) == 0) {
      d.y = 0;
      d.flags |= PGXP_Y_VALID;
    }
    return;
  }
  // A source with depth goes first, so its halves win when both sources qualify. The operands swap
  // along with it, as each shadow is checked against its own integer.
  if (s2 && !has_depth(*s1) && has_depth(*s2)) {
    std::swap(s1, s2);
    std::swap(o1, o2);
  }
  const PGXPValue* from[2] = {nullptr, nullptr};
  // Pass 0 settles x from the low halves, pass 1 y from the high halves. They are chosen
  // independently and may come from different sources.
  for (int h = 0; h < 2; ++h) {
    const uint16_t vbit = h ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t abit = h ? PGXP_Y_APPROX : PGXP_X_APPROX;
    const uint32_t rh = h ? hi(r) : lo(r);
    const PGXPValue* srcs[2] = {s1, s2};
    const uint32_t ops[2] = {o1, o2};
    for (int k = 0; k < 2; ++k) {
      const PGXPValue* s = srcs[k];
      if (!s) continue;
      const uint32_t oh = h ? hi(ops[k]) : lo(ops[k]);
      const uint32_t sh = h ? hi(static_cast<uint32_t>(s->value)) : lo(static_cast<uint32_t>(s->value));
      const int32_t comp = h ? s->y : s->x;
      // The shadow must have been made for this operand half, and the operation must leave the
      // half's low 11 bits alone. Masking 0x0923 to 0x0123 passes, since only bit 11 changes;
      // masking it to 0x0920 does not.
      if (!valid(*s) || (s->flags & PGXP_UNCLAMPED) || !(s->flags & vbit) || oh != sh ||
          !component_consistent(comp, static_cast<int16_t>(oh), (s->flags & abit) != 0) ||
          ((rh ^ oh) & 0x7FFu) != 0)
        continue;
      // The component moves by the integer change and keeps its fraction: for 0x0923 becoming
      // 0x0123, 0x09238000 drops by 0x08000000 to 0x01238000, still ending in .5.
      const int32_t v = static_cast<int32_t>(
          static_cast<uint32_t>(comp) +
          static_cast<uint32_t>((static_cast<int32_t>(static_cast<int16_t>(rh)) -
                                 static_cast<int32_t>(static_cast<int16_t>(oh))) *
                                65536));
      (h ? d.y : d.x) = v;
      d.flags |= vbit;
      if (s->flags & abit) d.flags |= abit;
      from[h] = s;
      break;
    }
    // A zero half is exact whatever the sources held, but it is filled in only when no source
    // supplied the half, so a surviving fraction is not overwritten.
    if (!from[h] && rh == 0) {
      (h ? d.y : d.x) = 0;
      d.flags |= vbit;
    }
  }
  // Depth follows only when both halves come from one source and the other source has no depth of
  // its own. A mix of two sources, or two competing depths, leaves the result without one.
  if (from[0] && from[0] == from[1] && (d.flags & PGXP_X_VALID) && (d.flags & PGXP_Y_VALID) &&
      has_depth(*from[0])) {
    const PGXPValue* other = from[0] == s1 ? s2 : s1;
    if (!other || !has_depth(*other)) {
      d.depth = from[0]->depth;
      d.flags |= PGXP_DEPTH_VALID;
    }
  }
}

// ADD/SUB in CPU mode: exact when no carry crosses between the halves.
void alu_arith(PGXPValue& d, const PGXPValue& a, uint32_t c, const PGXPValue& b, uint32_t e, uint32_t r,
               bool sub, bool add_only) {
  const uint32_t want = sub ? c - e : c + e;
  // The low halves are summed alone to expose a carry or borrow. 0x0001FFFF + 1 gives 0x10000 and
  // 0x00020000 - 1 gives -1; both fall outside 0..0xFFFF and make the result imprecise.
  const int64_t low = sub ? int64_t{lo(c)} - lo(e) : int64_t{lo(c)} + lo(e);
  const bool ax = usable_x(a, c), ay = usable_y(a, c), bx = usable_x(b, e), by = usable_y(b, e);
  if (lo(r) != lo(want) || r != want || low < 0 || low > 0xFFFF || !(ax || ay || bx || by)) {
    set_imprecise(d, r);
    return;
  }
  // A half without usable precision is replaced by its integer in 16.16, so one precise half among
  // the four is enough to compute both result halves.
  const int64_t cx = ax ? a.x : int64_t{lo(c)} << 16;
  const int64_t cy = ay ? a.y : static_cast<int64_t>(static_cast<int32_t>(c & 0xFFFF0000u));
  const int64_t dx = bx ? b.x : int64_t{lo(e)} << 16;
  const int64_t dy = by ? b.y : static_cast<int64_t>(static_cast<int32_t>(e & 0xFFFF0000u));
  PGXPValue n{};
  // The low half is widened unsigned above, and narrowing to 32 bits restores the sign: 0xFFF0 + 5
  // gives 0xFFF50000, which reads as -11.0.
  n.x = static_cast<int32_t>(sub ? cx - dx : cx + dx);
  n.y = static_cast<int32_t>(sub ? cy - dy : cy + dy);
  n.flags = PGXP_X_VALID | PGXP_Y_VALID;
  if ((ax && (a.flags & PGXP_X_APPROX)) || (bx && (b.flags & PGXP_X_APPROX))) n.flags |= PGXP_X_APPROX;
  if ((ay && (a.flags & PGXP_Y_APPROX)) || (by && (b.flags & PGXP_Y_APPROX))) n.flags |= PGXP_Y_APPROX;
  n.value = static_cast<int32_t>(r);
  n.generation = s_gen;
  // Stricter than has_depth: both halves must be valid and the whole integer must match, because
  // the depth is about to be passed on.
  auto keeps = [](const PGXPValue& s, uint32_t op) {
    return valid(s) && (s.flags & PGXP_X_VALID) && (s.flags & PGXP_Y_VALID) &&
           static_cast<uint32_t>(s.value) == op && (s.flags & PGXP_DEPTH_VALID) && s.depth != 0;
  };
  // The first operand's depth survives only if the second has none. The second's can survive only
  // in an addition, where the operands are interchangeable.
  if (keeps(a, c)) {
    if (!has_depth(b)) {
      n.depth = a.depth;
      n.flags |= PGXP_DEPTH_VALID;
    }
  } else if (!sub && add_only && keeps(b, e)) {
    if (!has_depth(a)) {
      n.depth = b.depth;
      n.flags |= PGXP_DEPTH_VALID;
    }
  }
  // n starts zeroed, so the destination's projection bytes are carried over before d is replaced.
  std::memcpy(n.projection, d.projection, sizeof n.projection);
  d = n;
}

// An operand's real value: its scalar, else a precise 16-bit shadow.
bool scalar_of(uint32_t reg, uint32_t v, double* out) { return scalar_value(reg, v, out); }

// The scalar is stamped with the integer it was computed for, so a later read with a different
// register value rejects it.
inline void set_scalar(uint32_t reg, double p, uint32_t result) {
  if (reg == 0) return;
  sca_at(reg) = PGXPScalar{p, static_cast<int32_t>(result), s_gen};
}

// The full rules, kept out of line: the hook's common cases (the lean rule,
// LUI) then run without this function's large frame.
[[gnu::noinline]] void alu_full(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  const uint32_t rd = (insn >> 11) & 31u;
  const bool cpu = s_cpu_mode != 0;

  if (op != 0) {  // immediate forms
    // Register 0 cannot be written, so it gets neither shadow nor scalar.
    if (rt == 0) return;
    PGXPValue& d = gpr_at(rt);
    const PGXPValue& s = src_of(rs);
    const uint32_t imm = insn & 0xFFFFu;
    switch (op) {
      case 15:  // LUI
        alu_lui(rt, result, cpu);
        return;
      case 12: case 13: case 14: {  // ANDI, ORI, XORI
        const PGXPValue src = s;  // d may be s
        // With no second source, only the register operand can supply precision.
        alu_bitwise(d, &src, a, nullptr, imm, result);
        // ORI onto a cleared low half gives the immediate exactly.
        if (op == 13 && !(d.flags & PGXP_X_VALID) && lo(a) == 0) {
          // This keeps x through the usual LUI/ORI pair. After LUI 0x1234 the low half is 0; ORI
          // 0x8001 changes its low 11 bits, so alu_bitwise drops x, and it is set here to
          // 0x80010000.
          d.x = static_cast<int32_t>(imm << 16);
          d.flags |= PGXP_X_VALID;
        }
        // A bitwise result has no arithmetic real value, so the old scalar must not outlive the
        // write.
        if (cpu) invalidate(sca_at(rt));
        return;
      }
      case 8: case 9: {  // ADDI, ADDIU
        const int32_t k = static_cast<int16_t>(imm);
        double sc = 0;
        // Read before d is written: with rt equal to rs, the value may come from the very shadow
        // about to be replaced.
        const bool has_sc = cpu && scalar_of(rs, a, &sc);
        // Adding 0 is a register move, so the shadow is carried over outside CPU mode too.
        if (k == 0) {
          copy_to(d, s, result);
        } else {
          const PGXPValue src = s;
          const bool ux = usable_x(src, a), uy = usable_y(src, a);
          // k is signed, so the sum can leave the half either way: 0x00010005 plus -6 gives -1, a
          // borrow from y, and the result is made imprecise.
          const int64_t low = int64_t{lo(a)} + k;
          if (!cpu || lo(result) != lo(a + static_cast<uint32_t>(k)) || result != a + static_cast<uint32_t>(k) ||
              low < 0 || low > 0xFFFF || !valid(src) || (src.flags & PGXP_UNCLAMPED) || !(ux || uy)) {
            set_imprecise(d, result);
          } else {
            PGXPValue n{};
            // x shifts by k whole units and keeps its fraction: 0x00058000 (5.5) with k = -2
            // becomes 0x00038000 (3.5). Unsigned arithmetic lets a negative k wrap as intended.
            n.x = ux ? static_cast<int32_t>(static_cast<uint32_t>(src.x) + static_cast<uint32_t>(k) * 65536u)
                     : static_cast<int32_t>((a + static_cast<uint32_t>(k)) << 16);
            // No carry reaches the high half, so y passes through unchanged.
            n.y = uy ? src.y : static_cast<int32_t>(a & 0xFFFF0000u);
            n.flags = PGXP_X_VALID | PGXP_Y_VALID;
            if (ux && (src.flags & PGXP_X_APPROX)) n.flags |= PGXP_X_APPROX;
            if (uy && (src.flags & PGXP_Y_APPROX)) n.flags |= PGXP_Y_APPROX;
            if (ux && uy && static_cast<uint32_t>(src.value) == a && (src.flags & PGXP_DEPTH_VALID) && src.depth) {
              n.depth = src.depth;
              n.flags |= PGXP_DEPTH_VALID;
            }
            n.value = static_cast<int32_t>(result);
            n.generation = s_gen;
            std::memcpy(n.projection, d.projection, sizeof n.projection);
            d = n;
          }
        }
        if (cpu) {
          // The scalar survives only if the signed sum did not wrap: 0x7FFFFFFF + 1 is 2147483648
          // in 64 bits but a negative register value, so it is dropped.
          if (has_sc && static_cast<int64_t>(static_cast<int32_t>(a)) + k == static_cast<int32_t>(result))
            set_scalar(rt, sc + k, result);
          else
            invalidate(sca_at(rt));
        }
        return;
      }
      default:
        set_imprecise(d, result);
        if (cpu) invalidate(sca_at(rt));
        return;
    }
  }

  const uint32_t fn = insn & 0x3Fu;
  if (fn == 17 || fn == 19) {  // MTHI, MTLO
    // HI and LO have their own slots, 32 and 33, after the general registers. These moves must be
    // handled before the rd test below, since rd is not their destination.
    const uint32_t dst = fn == 17 ? 32 : 33;
    if (cpu && rs != 0 && valid(gpr_at(rs))) copy_to(gpr_at(dst), gpr_at(rs), result);
    else set_imprecise(gpr_at(dst), result);
    if (cpu) {
      double sc;
      if (scalar_of(rs, a, &sc)) sca_at(dst) = PGXPScalar{sc, static_cast<int32_t>(result), s_gen};
      else invalidate(sca_at(dst));
    }
    return;
  }
  if (rd == 0) return;
  PGXPValue& d = gpr_at(rd);
  switch (fn) {
    case 0: case 2: case 3: case 4: case 6: case 7: {  // shifts: a = rt value, b = amount
      const uint32_t amount = b & 31u;
      // Copied because rd may equal rt, and d is cleared before the halves are moved.
      const PGXPValue src = gpr_at(rt);
      // The source's real value is read before the destination (it may be
      // the source) changes.
      double sc = 0;
      const bool has_sc = cpu && scalar_of(rt, a, &sc);
      set_imprecise(d, result);
      // Only a shift by exactly 16 carries a whole half into the other's place; any other amount
      // leaves the shadow imprecise.
      if (cpu && amount == 16 && rt != 0 && valid(src)) {
        const bool right = fn == 2 || fn == 3 || fn == 6 || fn == 7;
        if (right) {
          // y becomes x: 0x00050000 with y = 5.5 shifts right to 5 with x = 5.5.
          if (usable_y(src, a)) {
            d.x = src.y;
            d.flags |= PGXP_X_VALID;
            if (src.flags & PGXP_Y_APPROX) d.flags |= PGXP_X_APPROX;
          }
          // The upper half is now pure fill, taken from the result: 0 for a logical shift, 0 or
          // 0xFFFF0000 (-1.0) for an arithmetic one.
          d.y = static_cast<int32_t>(result & 0xFFFF0000u);
          d.flags |= PGXP_Y_VALID;
        } else {
          if (usable_x(src, a)) {
            d.y = src.x;
            d.flags |= PGXP_Y_VALID;
            if (src.flags & PGXP_X_APPROX) d.flags |= PGXP_Y_APPROX;
          }
          d.x = 0;
          d.flags |= PGXP_X_VALID;
        }
      }
      if (cpu) {
        const bool left = fn == 0 || fn == 4;
        const bool srl = fn == 2 || fn == 6;
        // A left shift keeps its scalar only if no bit leaves the register, and SRL only for a
        // non-negative source, as it would turn a negative one into a large positive. Division
        // keeps what the integer drops: 7 shifted right by 1 stores 3 with scalar 3.5.
        if (has_sc &&
            (left ? (static_cast<uint64_t>(a) << amount) == static_cast<uint64_t>(result)
                  : !(srl && static_cast<int32_t>(a) < 0)))
          set_scalar(rd, left ? sc * static_cast<double>(1u << amount) : sc / static_cast<double>(1u << amount),
                     result);
        else
          invalidate(sca_at(rd));
      }
      return;
    }
    case 16: case 18: {  // MFHI, MFLO
      const uint32_t src = fn == 16 ? 32 : 33;
      if (cpu && valid(gpr_at(src))) copy_to(d, gpr_at(src), result);
      else set_imprecise(d, result);
      if (cpu) {
        // The scalar moves along only if it was made for the very integer being read.
        if (valid(sca_at(src), result)) sca_at(rd) = sca_at(src);
        else invalidate(sca_at(rd));
      }
      return;
    }
    case 32: case 33: case 34: case 35: {  // ADD, ADDU, SUB, SUBU
      const bool sub = fn >= 34;
      const PGXPValue sa = src_of(rs), sb = src_of(rt);
      // The operands' real values, before the destination (it may be one of
      // them) changes.
      double ca = 0, cb = 0;
      const bool pa = cpu && scalar_of(rs, a, &ca), pb = cpu && scalar_of(rt, b, &cb);
      // Adding to register 0 is a move and works in both modes. Subtracting from it is a negation,
      // which borrows unless the low half is 0: 0x00050000 can stay precise, 0x00050003 cannot.
      if (rs == 0 && rt != 0) {
        if (!sub) copy_to(d, sb, result);
        else if (cpu) alu_arith(d, kNoShadow, a, sb, b, result, true, false);
        else set_imprecise(d, result);
      } else if (rt == 0) {
        if (rs != 0) copy_to(d, sa, result);
        else set_imprecise(d, result);
      } else if (cpu) {
        alu_arith(d, sa, a, sb, b, result, sub, !sub);
      } else {
        set_imprecise(d, result);
      }
      if (cpu) {
        // An operand without a real value joins the sum as its signed integer.
        if (!pa) ca = static_cast<int32_t>(a);
        if (!pb) cb = static_cast<int32_t>(b);
        const int64_t w = sub ? int64_t{static_cast<int32_t>(a)} - static_cast<int32_t>(b)
                              : int64_t{static_cast<int32_t>(a)} + static_cast<int32_t>(b);
        // With no real value on either side, a scalar would only repeat the integer, so none is
        // stored. A wrapped sum loses it too.
        if ((pa || pb) && w == static_cast<int32_t>(result)) set_scalar(rd, sub ? ca - cb : ca + cb, result);
        else invalidate(sca_at(rd));
      }
      return;
    }
    case 36: case 37: case 38: case 39: {  // AND, OR, XOR, NOR
      const PGXPValue sa = src_of(rs), sb = src_of(rt);
      // OR with exactly one register 0 is the usual move. With both it is not a copy: alu_bitwise
      // sees a zero result and marks both halves exact.
      const bool move = fn == 37 && ((rs == 0) != (rt == 0));
      if (move) copy_to(d, rs ? sa : sb, result);
      else alu_bitwise(d, &sa, a, &sb, b, result);
      if (cpu) {
        double sc;
        if (move && scalar_of(rs ? rs : rt, rs ? a : b, &sc)) set_scalar(rd, sc, result);
        else invalidate(sca_at(rd));
      }
      return;
    }
    default:
      // The set-on-less-than results and any other function code carry no precision.
      set_imprecise(d, result);
      if (cpu) invalidate(sca_at(rd));
      return;
  }
}

}  // namespace

// Zero turns off the lean answers in the header as well, so all reports end up in alu_full.
int g_pgxp_lean_alu = 1;

// Past the common cases (alu_quick, which the interpreter's reports answer
// without calling here): the full rules.
void pgxp_detail::alu_past_quick(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  alu_full(insn, result, a, b);
}

// The common cases first, then the full rules; the lean
// switch off sends everything to the full rules.
void psx_pgxp_alu(const uint32_t*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  if (!g_pgxp_lean_alu) {
    alu_full(insn, result, a, b);
    return;
  }
  if (alu_quick(insn, result, a, b, s_cpu_mode != 0)) return;
  alu_past_quick(insn, result, a, b);
}

void psx_pgxp_muldiv(const uint32_t*, uint32_t insn, uint32_t hi_result, uint32_t lo_result, uint32_t a,
                     uint32_t b) {
  if (!g_pgxp_active) return;
  // Marking HI and LO comes before the early returns, so each path leaves them imprecise for the
  // new integers and without an old scalar. Only LO can regain one below. The operands are
  // registers 0 to 31, so clearing these slots cannot disturb them.
  lazy_mark(32, hi_result);
  lazy_mark(33, lo_result);
  invalidate(sca_at(32));
  invalidate(sca_at(33));
  if (!s_cpu_mode) return;
  const uint32_t fn = insn & 0x3Fu;
  const uint32_t rs = (insn >> 21) & 31u;
  const uint32_t rt = (insn >> 16) & 31u;
  // The lowest function bit separates the pairs: 24 and 26 are signed, 25 and 27 unsigned.
  const bool is_unsigned = fn & 1u;
  // Fallback values and scalars follow the signed reading, but an unsigned operation takes
  // 0xFFFFFFFF as 4294967295, not -1. Such operands get no scalar.
  if (is_unsigned && (static_cast<int32_t>(a) < 0 || static_cast<int32_t>(b) < 0)) return;
  double ca = 0, cb = 0;
  const bool pa = scalar_of(rs, a, &ca), pb = scalar_of(rt, b, &cb);
  if (!pa) ca = rs ? (is_unsigned ? static_cast<double>(a) : static_cast<int32_t>(a)) : 0.0;
  if (!pb) cb = rt ? (is_unsigned ? static_cast<double>(b) : static_cast<int32_t>(b)) : 0.0;
  if (!pa && !pb) return;
  if (fn == 24 || fn == 25) {  // MULT, MULTU
    // Unsigned operands are below 2^31 here, so their product fits the signed 64-bit type.
    const int64_t product = is_unsigned ? static_cast<int64_t>(uint64_t{a} * b)
                                        : int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b);
    // LO must hold the whole product: 0x10000 * 0x10000 leaves LO at 0, so no scalar is kept.
    if (static_cast<int64_t>(static_cast<int32_t>(lo_result)) == product ||
        (is_unsigned && static_cast<int64_t>(lo_result) == product))
      sca_at(33) = PGXPScalar{ca * cb, static_cast<int32_t>(lo_result), s_gen};
  } else if (fn == 26 || fn == 27) {  // DIV, DIVU
    // Division by zero and the one overflowing quotient, -2^31 / -1, give no scalar. Otherwise it
    // keeps the part the integer loses: 7 / 2 puts 3 in LO with scalar 3.5.
    if (b != 0 && cb != 0.0 && !(a == 0x80000000u && b == 0xFFFFFFFFu))
      sca_at(33) = PGXPScalar{ca / cb, static_cast<int32_t>(lo_result), s_gen};
  }
}
