// PGXP: the value shadow's memory and COP2 hooks, the GTE's pushes into the
// screen-coordinate FIFO shadow and the GPU's precise-vertex queries.
#include "exec/pgxp.h"

#include <cmath>
#include <cstring>

#include "exec/gte.h"
#include "exec/pgxp_internal.h"

using namespace pgxp_detail;

namespace {

// The masks drop the flags a half-word write makes stale. 0xFFA2 clears X valid, X approx, depth,
// projection and unclamped, and leaves the two Y flags. 0xFF91 does the same with X and Y
// exchanged. Depth and projection describe the whole vertex, so they go whichever half changes.
constexpr uint16_t kKeepLow = 0xFFA2;   // a write into the low half
constexpr uint16_t kKeepHigh = 0xFF91;  // a write into the high half

inline uint32_t rt_of(uint32_t insn) { return (insn >> 16) & 31u; }
inline uint32_t rd_of(uint32_t insn) { return (insn >> 11) & 31u; }
inline int16_t lo16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }
inline int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// Validity is a match with the current generation, so resetting the stamp is enough; the old
// number may stay in place.
inline void invalidate_scalar(PGXPScalar& s) { s.generation = 0; }

// SXY2 and SXYP are two names of the newest screen coordinate.
inline void mirror(uint32_t reg) {
  if (reg == 14) s_reg.gte[15] = s_reg.gte[14];
  else if (reg == 15) s_reg.gte[14] = s_reg.gte[15];
}

// An 11-bit screen value away from the clamp (the wide window applies).
inline bool screen_value(int16_t i) {
  const int m = static_cast<uint16_t>(i) & 2047;
  // 1023 and 1024 (the low 11 bits of -1024) are the two ends of the GTE's screen clamp. There the
  // integer may stand for a position far outside, so the wide window is refused.
  if (m == 1023 || m == 1024) return false;
  const uint32_t u = static_cast<uint16_t>(i);
  const uint32_t b10 = (u >> 10) & 1u;
  // Bits 10, 11 and 12 must agree, meaning the value is still the sign extension of its 11-bit
  // form. 0x0805 fails: bit 11 is set while bit 10 is clear.
  return ((u >> 11) & 1u) == b10 && ((u >> 12) & 1u) == b10;
}

// The word's half as the GPU reads it: -1023..1022 with bits 11 and 12 equal
// to its sign.
inline bool preserved_screen_half(uint32_t half) {
  const int16_t i = static_cast<int16_t>(half);
  if (i < -1023 || i > 1022) return false;
  const uint32_t sign = i < 0 ? 1u : 0u;
  return ((half >> 11) & 1u) == sign && ((half >> 12) & 1u) == sign;
}

// Distance of a precise component from its integer, in pixels.
inline double distance(int32_t p, int32_t i, bool approx) {
  // The result is in pixels. An approximate component counts as exact anywhere from 0 to 1 pixel
  // above its integer. For integer 10, a precise 10.75 gives 0.75 normally but 0 when approximate,
  // and an approximate 11.5 gives 0.5.
  const double d = (static_cast<double>(p) - static_cast<double>(i) * 65536.0) / 65536.0;
  if (!approx) return std::fabs(d);
  if (d < 0) return -d;
  if (d > 1) return d - 1;
  return 0;
}

// The window test of a query candidate against the GPU's integer.
bool window_ok(int32_t cand, int integer, bool approx, uint32_t half) {
  // The difference is taken in 64 bits because scaling the integer by 65536 and subtracting can
  // leave the 32-bit range.
  const int64_t d = static_cast<int64_t>(cand) - static_cast<int64_t>(integer) * 65536;
  // An approximate component may lie strictly between 1 pixel below and 2 pixels above the
  // integer.
  if (approx) return d >= -0xFFFF && d <= 0x1FFFF;
  if (s_preserve_projection && integer >= -1023 && integer <= 1022) {
    const uint32_t sign = integer < 0 ? 1u : 0u;
    // With projection preserved, a value away from the clamp may lie strictly between 4 pixels
    // below and 5 above. The bits tested come from the raw half because the integer here is the
    // GPU's own and may have lost them.
    if (((half >> 11) & 1u) == sign && ((half >> 12) & 1u) == sign) return d >= -0x3FFFF && d <= 0x4FFFF;
  }
  // Otherwise the floor must equal the integer: -0.5 is stored as -32768 and shifts to -1, so it
  // belongs to -1 and not to 0.
  return (cand >> 16) == integer;
}

// A position under test, in 16.16, taken from the shadow or from geometry correction. A depth of 0
// means that no depth is known.
struct Candidate {
  int32_t x, y;
  uint16_t depth;
  bool x_approx, y_approx, unclamped;
};

// Steps 2 to 6 of the precise-vertex query; counts only when `count`.
int vertex_decide(int32_t address, uint32_t word, int ix, int iy, Candidate* out, bool count) {
  Candidate c{};
  int source = 0;
  // An address of -1 stands for a vertex without a guest address, which can then be answered by
  // the fallback alone.
  if (s_enabled && address != -1) {
    if (PGXPValue* s = slot_for(static_cast<uint32_t>(address))) {
      if (valid(*s) && (s->flags & (PGXP_X_VALID | PGXP_Y_VALID))) {
        // The shadow counts only if it was made for exactly this word and both halves are precise.
        // A live slot with one precise half also takes the else branch and is counted there.
        if (static_cast<uint32_t>(s->value) == word && (s->flags & PGXP_X_VALID) && (s->flags & PGXP_Y_VALID)) {
          c.x = s->x;
          c.y = s->y;
          c.x_approx = s->flags & PGXP_X_APPROX;
          c.y_approx = s->flags & PGXP_Y_APPROX;
          c.unclamped = s->flags & PGXP_UNCLAMPED;
          c.depth = (s->flags & PGXP_DEPTH_VALID) ? s->depth : 0;
          source = 2;
        } else if (count) {
          ++s_stats.vertex_value_mismatch;
        }
      }
    }
  }
  // Geometry correction is asked only when the shadow gave nothing. A shadow candidate that fails
  // the tests below is rejected outright and does not come back here.
  if (!source) {
    int32_t fx = 0, fy = 0;
    // Uncounted queries go through the probe form of the lookup, in keeping with a probe that has
    // no side effects.
    const int found = s_position_fallback
                          ? (count ? gte_geometry_correction_lookup(word, &fx, &fy)
                                   : gte_geometry_correction_lookup_probe(word, &fx, &fy))
                          : 0;
    if (!found) {
      if (count) ++s_stats.vertex_rejects;
      return 0;
    }
    // A fallback position has no depth and no approximate or unclamped flag, so it gets neither
    // the relaxed window nor the exemption from it.
    c = Candidate{fx, fy, 0, false, false, false};
    source = 1;
  }
  // The GPU uses only the low 11 bits of each coordinate.
  const int16_t wx = lo16(word), wy = hi16(word);
  // The shifts sign-extend bits 0 to 10 for x and bits 16 to 26 for y. A half of 0x0805 reads as
  // 5, and one of 0x07FF as -1.
  const int ex = static_cast<int>(static_cast<int32_t>(word << 21) >> 21);
  const int ey = static_cast<int>(static_cast<int32_t>(word << 5) >> 21);
  const uint32_t bx = (word >> 11) & 31u, by = (word >> 27) & 31u;
  // When the upper five bits are not a plain sign extension, the shadow was made for the 16-bit
  // value and must move by whole pixels to the GPU's. For 0x0805 the word says 2053 and the GPU 5,
  // so a precise 2053.25 becomes 5.25. A plain 1024, which the GPU reads as -1024, is not moved
  // and normally fails the window test. The shift is done unsigned because the difference may be
  // negative.
  if (ix == ex && ix != wx && bx != ((word >> 15) & 1u ? 31u : 0u))
    c.x += static_cast<int32_t>(static_cast<uint32_t>(ix - wx) << 16);
  if (iy == ey && iy != wy && by != ((word >> 31) & 1u ? 31u : 0u))
    c.y += static_cast<int32_t>(static_cast<uint32_t>(iy - wy) << 16);
  // An unclamped position can lie far from the clamped integer in the word, so the window would
  // reject exactly the vertices that preserving the projection is meant to keep. The tolerance
  // below still applies to them.
  if (!(s_preserve_projection && c.unclamped)) {
    if (!window_ok(c.x, ix, c.x_approx, word & 0xFFFFu) || !window_ok(c.y, iy, c.y_approx, word >> 16)) {
      if (count) {
        ++s_stats.vertex_window_fail;
        ++s_stats.vertex_rejects;
      }
      return 0;
    }
  }
  // A negative tolerance switches this test off. Zero is the strictest setting: an exact component
  // must then have no fraction at all.
  if (s_tolerance >= 0.0f &&
      (distance(c.x, ix, c.x_approx) > s_tolerance || distance(c.y, iy, c.y_approx) > s_tolerance)) {
    if (count) {
      ++s_stats.vertex_tolerance_fail;
      ++s_stats.vertex_rejects;
      // Counts separately the shadow vertices whose depth is lost along with the position.
      if (source == 2 && c.depth) ++s_stats.vertex_tolerance_fail_depth;
    }
    return 0;
  }
  *out = c;
  return source;
}

void note_miss(uint32_t address, uint32_t word, const PGXPValue* slot, uint8_t reason);

}  // namespace

namespace pgxp_detail {

// Tells whether a 16.16 component can belong to the signed 16-bit integer stored with it. It
// applies the same three windows as window_ok, but against the full 16-bit half instead of the
// GPU's 11-bit reading, and it leaves the choice of the wide window to screen_value.
bool component_consistent(int32_t p, int16_t i, bool approx) {
  const int64_t d = static_cast<int64_t>(p) - static_cast<int64_t>(i) * 65536;
  if (approx) return d >= -0xFFFF && d <= 0x1FFFF;
  if (s_preserve_projection && screen_value(i)) return d >= -0x3FFFF && d <= 0x4FFFF;
  return (p >> 16) == i;
}

}  // namespace pgxp_detail

// ---- Memory ----

void pgxp_invalidate_word(uint32_t address) {
  if (!g_pgxp_active) return;
  PGXPValue* s = slot_for(address);
  if (!s) return;
  // ck_note gets the slot before it changes; called after the write it would see only the new
  // contents.
  ck_note(s);
  s->generation = 0;
}

void pgxp_invalidate_reg(uint32_t reg) {
  // Register 0 is hardwired to zero, so it has no shadow worth dropping. Numbers from 32 up are
  // refused before they can index anything.
  if (!g_pgxp_active || reg == 0 || reg >= 32) return;
  gpr_at(reg).generation = 0;
  sca_at(reg).generation = 0;
}

// ---- CPU hooks: loads, stores, COP2 transfers ----

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  const uint32_t rt = rt_of(insn);
  if (rt == 0) return;
  const uint32_t op = insn >> 26;
  // Every path below writes all of the destination's shadow a mark stands
  // for, so an earlier mark is dropped, not written out first.
  invalidate_scalar(s_sca.gpr[rt]);
  s_lazy[rt] = 0;
  PGXPValue& d = s_reg.gpr[rt];
  // LW, and the LWL and LWR forms whose alignment makes them fetch the whole word (offset 3 and
  // offset 0 on this little-endian machine).
  if (op == 35 || (op == 34 && (address & 3u) == 3) || (op == 38 && (address & 3u) == 0)) {
    PGXPValue* s = slot_for(address);
    if (s && valid(*s)) {
      // Memory no longer holds the integer the slot was made for. The slot itself is reconciled
      // with the loaded value before the copy, so later readers of the word meet the corrected
      // form too.
      if (static_cast<uint32_t>(s->value) != value) {
        ck_note(s);
        reconcile(*s, value);
      }
      d = *s;
    } else {
      lazy_mark(rt, value);
    }
    return;
  }
  if (op == 33 || op == 37) {  // LH, LHU: the high half is the exact extension
    d.x = 0;
    // After a sign or zero extension the upper half is known exactly. Loading -5 gives 0xFFFFFFFB,
    // so y is -1.0; a zero extension gives 0. Y is therefore valid even when the source had no
    // precision.
    d.y = static_cast<int32_t>(value & 0xFFFF0000u);
    d.depth = 0;
    d.flags = PGXP_Y_VALID;
    d.value = static_cast<int32_t>(value);
    d.generation = s_gen;
    const PGXPValue* s = slot_for(address);
    // An unclamped position is not split into halves: the loaded half would lose the flag that
    // explains why it disagrees with its integer.
    if (s && valid(*s) && !(s->flags & PGXP_UNCLAMPED)) {
      const bool high = (address & 2u) != 0;
      const uint16_t bit = high ? PGXP_Y_VALID : PGXP_X_VALID;
      const uint32_t half = high ? static_cast<uint32_t>(s->value) >> 16 : static_cast<uint32_t>(s->value) & 0xFFFFu;
      if ((s->flags & bit) && (value & 0xFFFFu) == half) {
        d.x = high ? s->y : s->x;
        d.flags = PGXP_X_VALID | PGXP_Y_VALID;
        // Whichever half of memory was read, it lands in the register's low half, so its
        // approximate flag moves to the X bit.
        if (s->flags & (high ? PGXP_Y_APPROX : PGXP_X_APPROX)) d.flags |= PGXP_X_APPROX;
      }
    }
    return;
  }
  // Byte loads and partial word loads carry no precision over.
  lazy_mark(rt, value);
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  PGXPValue* s = slot_for(address);
  if (!s) return;
  ck_note(s);
  const uint32_t op = insn >> 26;
  const uint32_t rt = rt_of(insn);
  const bool high = (address & 2u) != 0;
  const uint16_t keep = high ? kKeepHigh : kKeepLow;
  const PGXPValue& r = gpr_at(rt);
  switch (op) {
    case 40: {  // SB
      if (!valid(*s)) return;
      const uint32_t shift = 8u * (address & 3u);
      // The byte is patched into the described integer so that it keeps matching memory. The half
      // it falls in loses its precision through the mask, while the other half survives. At offset
      // 2 the shift is 16 and y is the half that goes.
      const uint32_t v = (static_cast<uint32_t>(s->value) & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
      s->value = static_cast<int32_t>(v);
      s->depth = 0;
      s->flags &= keep;
      return;
    }
    case 41: {  // SH
      const uint32_t shift = high ? 16u : 0u;
      // A dead slot is revived with the other half as zero and no flags. This lets two half-word
      // stores build one vertex: 0x0010 at offset 0, then 0x0020 at offset 2, leave the value
      // 0x00200010, with both halves valid if both sources were precise.
      if (!valid(*s)) {
        s->x = s->y = 0;
        s->depth = 0;
        s->flags = 0;
        s->value = static_cast<int32_t>((value & 0xFFFFu) << shift);
        s->generation = s_gen;
      }
      s->value = static_cast<int32_t>((static_cast<uint32_t>(s->value) & ~(0xFFFFu << shift)) |
                                      ((value & 0xFFFFu) << shift));
      s->flags &= keep;
      s->depth = 0;
      int32_t& comp = high ? s->y : s->x;
      const uint16_t vbit = high ? PGXP_Y_VALID : PGXP_X_VALID;
      const uint16_t abit = high ? PGXP_Y_APPROX : PGXP_X_APPROX;
      const PGXPScalar& sc = sca_at(rt);
      bool done = false;
      // The scalar is tried first. Only the low 16 bits are compared, since the register may hold
      // a wider number than the half being stored.
      if (s_cpu_mode && rt != 0 && sc.generation == s_gen &&
          (static_cast<uint32_t>(sc.value) & 0xFFFFu) == (value & 0xFFFFu)) {
        const double f = lo16(value);
        const double diff = sc.precise - f;
        if (diff > -1.0 && diff < 2.0) {
          comp = static_cast<int32_t>(std::floor(sc.precise * 65536.0));
          s->flags |= vbit;
          // The flag records that the real number has a different floor from the stored integer.
          // With 10 stored and a precise 11.25, the difference 1.25 is accepted, the component
          // becomes 737280, and it is marked approximate.
          if (std::floor(sc.precise) != f) s->flags |= abit;
          done = true;
        }
      }
      // Without a usable scalar, the register's low half supplies the component for either half of
      // memory, again on condition that the 16 bits agree.
      if (!done && valid(r) && !(r.flags & PGXP_UNCLAMPED) && (r.flags & PGXP_X_VALID) &&
          (value & 0xFFFFu) == (static_cast<uint32_t>(r.value) & 0xFFFFu)) {
        comp = r.x;
        s->flags |= vbit;
        if (r.flags & PGXP_X_APPROX) s->flags |= abit;
      }
      note_store(41, static_cast<uint8_t>(rt), address, value, rt ? &r : nullptr, s);
      return;
    }
    case 42: case 43: case 46: {  // SWL, SW, SWR
      const bool full = op == 43 || (op == 42 && (address & 3u) == 3) || (op == 46 && (address & 3u) == 0);
      // A partial SWL or SWR mixes old and new bytes, so the whole slot is dropped.
      if (!full) {
        s->generation = 0;
        return;
      }
      if (rt != 0 && valid(r)) copy_reconciled(*s, r, value);
      else set_imprecise(*s, value);
      const PGXPScalar& sc = sca_at(rt);
      const int32_t v = static_cast<int32_t>(value);
      // A register holding a plain 16-bit number takes its precision from the scalar, which
      // overrides the copy made above. For -3 with a precise -2.6, x becomes -170394 and y -1.0,
      // the exact sign extension; the floor is still -3, so nothing is marked approximate.
      if (s_cpu_mode && rt != 0 && valid(sc, value) && v >= -32768 && v <= 32767) {
        const double diff = sc.precise - v;
        if (diff > -1.0 && diff < 2.0) {
          s->x = static_cast<int32_t>(std::floor(sc.precise * 65536.0));
          s->y = static_cast<int32_t>(value & 0xFFFF0000u);
          s->depth = 0;
          s->flags = PGXP_X_VALID | PGXP_Y_VALID;
          if (std::floor(sc.precise) != v) s->flags |= PGXP_X_APPROX;
          s->value = v;
          s->generation = s_gen;
        }
      }
      note_store(43, static_cast<uint8_t>(rt), address, value, rt ? &r : nullptr, s);
      return;
    }
    // A store that is not recognised has changed memory in an untracked way, so the slot cannot
    // stay valid.
    default:
      s->generation = 0;
      return;
  }
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  const uint32_t op = insn >> 26;
  const uint32_t rt = rt_of(insn);
  const uint32_t rd = rd_of(insn);
  if (op == 50) {  // LWC2
    PGXPValue* s = slot_for(address);
    if (s && valid(*s)) {
      if (static_cast<uint32_t>(s->value) != value) {
        ck_note(s);
        reconcile(*s, value);
      }
      s_reg.gte[rt] = *s;
    } else {
      set_imprecise(s_reg.gte[rt], value);
    }
    // Memory slots hold no scalar, so whatever real number the register had before is out of date.
    invalidate_scalar(s_sca.gte[rt]);
    // The hook runs after the instruction, and the FIFO shift for a write of register 15 belongs
    // to pgxp_gte_reg_written. Here the newest entry is replaced and its second name kept equal,
    // without another shift.
    mirror(rt);
    return;
  }
  if (op == 58) {  // SWC2
    PGXPValue* s = slot_for(address);
    if (!s) return;
    ck_note(s);
    copy_reconciled(*s, s_reg.gte[rt], value);
    note_store(58, static_cast<uint8_t>(rt), address, value, &s_reg.gte[rt], s);
    return;
  }
  if (op != 18) return;
  switch ((insn >> 21) & 31u) {
    case 0:  // MFC2
      if (rt == 0) return;
      copy_reconciled(gpr_at(rt), s_reg.gte[rd], value);
      // The scalar moves along only when it describes the integer actually transferred; otherwise
      // the destination must lose its old one.
      if (s_cpu_mode && valid(s_sca.gte[rd], value)) sca_at(rt) = s_sca.gte[rd];
      else invalidate_scalar(sca_at(rt));
      return;
    case 2:  // CFC2
      if (rt == 0) return;
      // Outside CPU mode CTC2 records control registers as plain integers, so there is no
      // precision to hand back.
      if (!s_cpu_mode) {
        set_imprecise(gpr_at(rt), value);
        invalidate_scalar(sca_at(rt));
        return;
      }
      copy_reconciled(gpr_at(rt), s_reg.gtc[rd], value);
      if (valid(s_sca.gtc[rd], value)) sca_at(rt) = s_sca.gtc[rd];
      else invalidate_scalar(sca_at(rt));
      return;
    case 4: {  // MTC2
      if (rt != 0) copy_reconciled(s_reg.gte[rd], gpr_at(rt), value);
      else set_imprecise(s_reg.gte[rd], value);
      invalidate_scalar(s_sca.gte[rd]);
      const int32_t v = static_cast<int32_t>(value);
      // The registers 8 to 11 are IR0 to IR3, which hold 16-bit numbers, so a scalar is kept only
      // for a value in that range. The early return skips the mirroring, which concerns registers
      // 14 and 15 alone.
      if (s_cpu_mode && rd >= 8 && rd <= 11 && rt != 0 && valid(sca_at(rt), value) && v >= -32768 &&
          v <= 32767) {
        s_sca.gte[rd] = PGXPScalar{sca_at(rt).precise, v, s_gen};
        return;
      }
      mirror(rd);
      return;
    }
    case 6:  // CTC2
      // Control registers are followed in CPU mode only, where pgxp_gte_mvmva uses them as precise
      // matrix and translation inputs.
      if (s_cpu_mode && rt != 0) {
        copy_reconciled(s_reg.gtc[rd], gpr_at(rt), value);
        if (valid(sca_at(rt), value)) s_sca.gtc[rd] = sca_at(rt);
        else invalidate_scalar(s_sca.gtc[rd]);
      } else {
        set_imprecise(s_reg.gtc[rd], value);
        invalidate_scalar(s_sca.gtc[rd]);
      }
      return;
    default:
      return;
  }
}

// ---- GTE side ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t word) {
  if (!g_pgxp_active) return;
  PGXPValue* g = s_reg.gte;
  // Shifts the three-entry FIFO: 12 is the oldest, 14 the newest, and 15 repeats 14. The copies
  // must run in this order or an entry would be overwritten before it moved on.
  // pgxp_gte_mark_unclamped and pgxp_gte_set_projection amend entry 14, so they belong after the
  // push of their vertex.
  g[12] = g[13];
  g[13] = g[14];
  PGXPValue& n = g[14];
  n.x = x;
  n.y = y;
  n.depth = static_cast<uint16_t>(depth & 0xFFFFu);
  // A depth of 0 leaves the depth flag clear. The projection flag is clear too, so floats left
  // over from an earlier entry are not taken for this vertex's.
  n.flags = PGXP_X_VALID | PGXP_Y_VALID | (n.depth ? PGXP_DEPTH_VALID : 0);
  n.value = static_cast<int32_t>(word);
  n.generation = s_gen;
  g[15] = g[14];
  ++s_stats.sxy_pushes;
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  // The test is on suppression and not on g_pgxp_active, so register writes are followed even
  // while PGXP is disabled.
  if (s_suppress || reg > 31) return;
  PGXPValue* g = s_reg.gte;
  // Writing register 15 pushes the FIFO, whereas writing 14 replaces the newest entry in place.
  // Either way both names end up equal.
  if (reg == 15) {
    g[12] = g[13];
    g[13] = g[14];
    set_imprecise(g[14], value);
    g[15] = g[14];
  } else if (reg == 14) {
    set_imprecise(g[14], value);
    g[15] = g[14];
  } else {
    set_imprecise(g[reg], value);
  }
}

void pgxp_gte_mark_unclamped(uint32_t depth) {
  if (!g_pgxp_active) return;
  s_reg.gte[14].flags |= PGXP_UNCLAMPED;
  // The depth is kept as a float because the 16-bit field cannot hold one beyond 65535;
  // pgxp_get_unclamped_depth reads it back. A later pgxp_gte_set_projection replaces it with the
  // third float of its record.
  s_reg.gte[14].projection[2] = static_cast<float>(depth);
  s_reg.gte[15] = s_reg.gte[14];
}

void pgxp_gte_set_projection(const float* record) {
  if (!g_pgxp_active || !s_projection_tracking || !record) return;
  s_reg.gte[14].flags |= PGXP_HAS_PROJECTION;
  // The record must supply four floats, the size of the whole array.
  std::memcpy(s_reg.gte[14].projection, record, sizeof s_reg.gte[14].projection);
  s_reg.gte[15] = s_reg.gte[14];
}

int pgxp_project_precise(int64_t a, int64_t b, int64_t c, int shift, int32_t e, int32_t f, uint32_t h,
                         uint32_t l, int32_t o, int32_t t, int64_t u, int64_t den, int32_t* out_x,
                         int32_t* out_y) {
  // c carries 12 fractional bits, so 4096 is a depth of 1. Refusing less also keeps the division
  // below away from zero.
  if (den <= 0 || shift != 12 || c < 4096) return 0;
  int result = 1;
  // The plain case: neither e nor f was saturated and the depth fits 16 bits. Anything else is
  // accepted only with projection preserved, and only if the integers are exactly what saturation
  // gives; for instance, 40000 must have become 32767. Values outside the signed 44-bit range are
  // refused.
  if (!(e == (a >> 12) && f == (b >> 12) && c <= 0xFFFFFFF)) {
    constexpr int64_t kLo = -(int64_t{1} << 43), kHi = (int64_t{1} << 43) - 1;
    auto sat = [](int64_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); };
    if (!s_preserve_projection || a < kLo || a > kHi || b < kLo || b > kHi || c < kLo || c > kHi ||
        e != sat(a >> 12) || f != sat(b >> 12))
      return 0;
    result = 2;
  }
  const uint32_t want = c < 0x10000000 ? static_cast<uint32_t>(c >> 12) : 0xFFFFu;
  // h must be the depth as clamped to 16 bits. The second test is the point where the GTE's
  // division overflows: at depth 100, an l of 199 passes and 200 does not.
  if (h != want || static_cast<int64_t>(l) >= (c >> 12) * 2) return 0;
  // The 12 fractional bits of a and c cancel, and the factor 65536 makes the result 16.16. With a
  // at 50, c at 100 and l at 100, the offset is 50 pixels, or 3276800, before the ratio and the
  // screen offset are applied.
  const double q = static_cast<double>(l) * 65536.0 / static_cast<double>(c);
  const double x = static_cast<double>(a) * q * static_cast<double>(u) / static_cast<double>(den) + o;
  const double y = static_cast<double>(b) * q + t;
  // Limits the result to -4096 up to just under 4096 pixels, so the conversion to 32 bits cannot
  // overflow. Rounding down matches the shift by 16 that the consistency tests use.
  auto fit = [](double v) -> int32_t {
    if (v < -268435456.0) return static_cast<int32_t>(0xF0000000u);
    if (v > 268435455.0) return 0x0FFFFFFF;
    return static_cast<int32_t>(std::floor(v));
  };
  if (out_x) *out_x = fit(x);
  if (out_y) *out_y = fit(y);
  return result;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word) {
  // There is no approximate case here: a component must have the half as its floor, or lie within
  // the wide window when projection is preserved and the half is away from the clamp.
  auto ok = [](int32_t p, uint32_t half) {
    const int16_t i = static_cast<int16_t>(half);
    const int64_t d = static_cast<int64_t>(p) - static_cast<int64_t>(i) * 65536;
    if (s_preserve_projection && preserved_screen_half(half)) return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == i;
  };
  if (ok(x, word & 0xFFFFu) && ok(y, word >> 16)) {
    ++s_stats.ppp_accepted;
    return 1;
  }
  ++s_stats.ppp_rejected;
  return 0;
}

int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* out) {
  if (!g_pgxp_active) return 0;
  const uint32_t words[3] = {w0, w1, w2};
  int64_t px[3], py[3];
  for (int k = 0; k < 3; ++k) {
    const PGXPValue& e = s_reg.gte[12 + k];
    // The three FIFO entries must match the words the caller used. One failing vertex rejects the
    // whole triangle, since mixing precise and integer corners could turn the sign.
    if (!valid(e) || !(e.flags & PGXP_X_VALID) || !(e.flags & PGXP_Y_VALID) ||
        static_cast<uint32_t>(e.value) != words[k])
      return 0;
    const bool xa = e.flags & PGXP_X_APPROX, ya = e.flags & PGXP_Y_APPROX;
    const int16_t ix = lo16(words[k]), iy = hi16(words[k]);
    if (!(s_preserve_projection && (e.flags & PGXP_UNCLAMPED))) {
      if (!component_consistent(e.x, ix, xa) || !component_consistent(e.y, iy, ya)) return 0;
    }
    if (s_tolerance >= 0.0f && (distance(e.x, ix, xa) > s_tolerance || distance(e.y, iy, ya) > s_tolerance))
      return 0;
    px[k] = e.x;
    py[k] = e.y;
  }
  // The cross product has the sign of the integer NCLIP but is scaled by 2 to the 32nd, as both
  // factors are 16.16. The corners (0,0), (1,0), (0,1) give 4294967296 instead of 1.
  const int64_t r = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (out) *out = r;
  ++s_stats.nclip_precise;
  return 1;
}

int pgxp_get_gte_sxy(int index, int32_t* out_x, int32_t* out_y) {
  return pgxp_get_gte_sxy_checked(index, 0, 0, out_x, out_y);
}

int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t* out_x, int32_t* out_y) {
  // Indexes 0 to 3 map to registers 12 to 15, so 2 and 3 both name the newest entry.
  if (index < 0 || index > 3) return 0;
  const PGXPValue& e = s_reg.gte[12 + index];
  if (!valid(e) || !(e.flags & PGXP_X_VALID) || !(e.flags & PGXP_Y_VALID)) return 0;
  if (check && static_cast<uint32_t>(e.value) != word) return 0;
  if (out_x) *out_x = e.x;
  if (out_y) *out_y = e.y;
  return 1;
}

namespace {
int projection_of(const PGXPValue& e, uint32_t word, float out[4]) {
  constexpr uint16_t need = PGXP_HAS_PROJECTION | PGXP_X_VALID | PGXP_Y_VALID;
  // All three flags are required together with the exact word. The test uses s_enabled, so a
  // suspended shadow can still be read.
  if (!s_enabled || !s_projection_tracking || !valid(e) || static_cast<uint32_t>(e.value) != word ||
      (e.flags & need) != need)
    return 0;
  if (out) std::memcpy(out, e.projection, sizeof e.projection);
  return 1;
}
}  // namespace

int pgxp_get_gte_projection(int index, uint32_t word, float out[4]) {
  if (index < 0 || index > 3) return 0;
  return projection_of(s_reg.gte[12 + index], word, out);
}

int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]) {
  const PGXPValue* s = slot_for(address);
  return s ? projection_of(*s, word, out) : 0;
}

void pgxp_gte_mvmva(const PGXPMvmvaInput* in) {
  if (!g_pgxp_active || !in) return;
  // All results start as plain integers without scalars, so the early returns and skipped rows
  // below leave nothing from an earlier command.
  for (int k = 0; k < 3; ++k) {
    set_imprecise(s_reg.gte[25 + k], static_cast<uint32_t>(in->mac[k]));
    set_imprecise(s_reg.gte[9 + k], static_cast<uint32_t>(in->ir[k]));
    invalidate_scalar(s_sca.gte[25 + k]);
    invalidate_scalar(s_sca.gte[9 + k]);
  }
  // The substitute matrix and the FC translation get no precise result.
  if (!s_cpu_mode || in->matrix > 2 || in->translation == 2) return;
  bool any = false;
  // A 16-bit element held in one half of a shadow word.
  auto half_of = [&any](const PGXPValue& e, bool high, int16_t element) -> double {
    const uint16_t vbit = high ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t abit = high ? PGXP_Y_APPROX : PGXP_X_APPROX;
    // The half is used only if it describes the element the GTE really multiplied; otherwise the
    // integer stands in, so a row can mix both kinds.
    const int16_t h = high ? hi16(static_cast<uint32_t>(e.value)) : lo16(static_cast<uint32_t>(e.value));
    if (valid(e) && (e.flags & vbit) && h == element) {
      const double p = (high ? e.y : e.x) / 65536.0;
      const double d = p - element;
      if ((e.flags & abit) ? (d > -1.0 && d < 2.0) : std::floor(p) == element) {
        any = true;
        return p;
      }
    }
    return element;
  };
  double m[9];
  const int base = 8 * static_cast<int>(in->matrix);
  // Matrices start at control registers 0, 8 and 16 and pack two elements per word, even ones in
  // the low half. Element 5 is thus the high half of base + 2, and element 8 the low half of base
  // + 4.
  for (int k = 0; k < 9; ++k) m[k] = half_of(s_reg.gtc[base + k / 2], k & 1, in->elements[k]);
  double v[3];
  if (in->vector == 3) {
    for (int k = 0; k < 3; ++k) {
      const int16_t comp = in->elements[9 + k];
      const PGXPScalar& sc = s_sca.gte[9 + k];
      const PGXPValue& e = s_reg.gte[9 + k];
      // For an IR vector the scalar is preferred. The shadow serves second, and only if its upper
      // half is the pure sign extension, -1.0 for a negative number, which shows that it is one
      // number and not a packed pair.
      if (valid(sc, static_cast<uint32_t>(static_cast<int32_t>(comp)))) {
        v[k] = sc.precise;
        any = true;
      } else if (valid(e) && (e.flags & PGXP_X_VALID) && (e.flags & PGXP_Y_VALID) && e.value == comp &&
                 e.y == (comp < 0 ? -65536 : 0)) {
        v[k] = e.x / 65536.0;
        any = true;
      } else {
        v[k] = comp;
      }
    }
  } else {
    // A vector takes two registers: x and y share the first, z is the low half of the second.
    const int r = 2 * static_cast<int>(in->vector);
    v[0] = half_of(s_reg.gte[r], false, in->elements[9]);
    v[1] = half_of(s_reg.gte[r], true, in->elements[10]);
    v[2] = half_of(s_reg.gte[r + 1], false, in->elements[11]);
  }
  double tr[3];
  for (int k = 0; k < 3; ++k) {
    tr[k] = static_cast<double>(in->translation_values[k]);
    // Translation 3 adds nothing to look up. Otherwise TR sits in control registers 5 to 7 and BK
    // in 13 to 15, and the shift by 12 recovers the integer the register holds.
    if (in->translation > 1) continue;
    const int idx = (in->translation == 0 ? 5 : 13) + k;
    const int64_t tv = in->translation_values[k] >> 12;
    const PGXPScalar& sc = s_sca.gtc[idx];
    const PGXPValue& e = s_reg.gtc[idx];
    if (valid(sc, static_cast<uint32_t>(tv))) {
      tr[k] = sc.precise * 4096.0;
      any = true;
    } else if (valid(e) && (e.flags & PGXP_X_VALID) && (e.flags & PGXP_Y_VALID) && e.value == tv &&
               tv >= -32768 && tv <= 65535 && e.y == static_cast<int32_t>((tv >> 16) << 16)) {
      double p = e.x / 65536.0;
      // The low half is stored as a signed component, so a translation of 40000 reads as -25536
      // and needs 65536 added back.
      if (tv >= 0x8000) p += 65536.0;
      tr[k] = p * 4096.0;
      any = true;
    }
  }
  // With no precise input the sum would only repeat the integers, so the scalars stay cleared.
  if (!any) return;
  static constexpr uint32_t kOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26),
                                            (1u << 28) | (1u << 25)};
  static constexpr uint32_t kIrSat[3] = {1u << 24, 1u << 23, 1u << 22};
  for (int r = 0; r < 3; ++r) {
    // These FLAG bits report MAC overflow of the row, positive and negative; the integer result
    // has then wrapped and no real number describes it.
    if (in->flag & kOverflow[r]) continue;
    int64_t isum = in->translation_values[r];
    for (int k = 0; k < 3; ++k) isum += int64_t{in->elements[3 * r + k]} * in->elements[9 + k];
    // The integer sum is repeated as a cross-check. If it does not reproduce MAC, the inputs are
    // not the ones behind the result and the row gets no scalar.
    if (static_cast<int32_t>(isum >> in->shift) != in->mac[r]) continue;
    double p = tr[r];
    for (int k = 0; k < 3; ++k) p += m[3 * r + k] * v[k];
    if (in->shift == 12) p /= 4096.0;
    s_sca.gte[25 + r] = PGXPScalar{p, in->mac[r], s_gen};
    // IR shares the number only when it was not saturated. With MAC at 40000 and IR at 32767, MAC
    // keeps its scalar and IR gets none.
    if (!(in->flag & kIrSat[r]) && in->ir[r] == in->mac[r]) s_sca.gte[9 + r] = PGXPScalar{p, in->ir[r], s_gen};
  }
}

void pgxp_gte_op_end(uint32_t cmd) {
  invalidate_scalar(s_sca.gte[24]);
  // NCLIP (6), AVSZ3 (45) and AVSZ4 (46) leave IR and MAC1 to MAC3 alone, so their scalars outlive
  // the command. MVMVA (18) has just had them set by pgxp_gte_mvmva, which must therefore run
  // before this.
  if (cmd == 6 || cmd == 18 || cmd == 45 || cmd == 46) return;
  for (int r = 8; r <= 11; ++r) invalidate_scalar(s_sca.gte[r]);
  for (int r = 25; r <= 27; ++r) invalidate_scalar(s_sca.gte[r]);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  if (!g_pgxp_active) return;
  PGXPValue* s = slot_for(address);
  if (!s) return;
  ck_note(s);
  const PGXPValue& g = s_reg.gte[reg & 31u];
  if (!valid(g)) return;
  *s = g;
  ++s_stats.gte_stores;
}

int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t regword, uint32_t word) {
  if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3u)) return 0;
  // The stored word may differ from the register only in the upper five bits of each half, which
  // the GPU ignores.
  if (((regword ^ word) & 0x07FF07FFu) != 0) return 0;
  const PGXPValue& g = s_reg.gte[reg];
  constexpr uint16_t need = PGXP_X_VALID | PGXP_Y_VALID | PGXP_DEPTH_VALID;
  if (!valid(g) || static_cast<uint32_t>(g.value) != regword || g.depth == 0 || (g.flags & need) != need)
    return 0;
  // The position moves by the whole pixels the changed bits add, to stay consistent with the
  // 16-bit half. If 0x0005 is stored as 0x0805, a precise 5.25 becomes 2053.25, and vertex_decide
  // takes the 2048 off again.
  const int64_t nx = int64_t{g.x} + (int64_t{lo16(word)} - lo16(regword)) * 65536;
  const int64_t ny = int64_t{g.y} + (int64_t{hi16(word)} - hi16(regword)) * 65536;
  // A position that no longer fits 16.16 is refused before the slot is touched.
  if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
  PGXPValue* s = slot_for(address);
  if (!s) return 0;
  ck_note(s);
  *s = g;
  s->value = static_cast<int32_t>(word);
  s->x = static_cast<int32_t>(nx);
  s->y = static_cast<int32_t>(ny);
  return 1;
}

// ---- GPU side ----

int pgxp_get_precise_vertex(int32_t address, uint32_t word, int x, int y, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_depth) {
  ++s_stats.vertex_queries;
  Candidate c{};
  const int r = vertex_decide(address, word, x, y, &c, true);
  if (!r) {
    // On failure the caller still gets a usable position, the native integers in 16.16 with depth
    // 0.
    if (out_x) *out_x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    if (out_y) *out_y = static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
    if (out_depth) *out_depth = 0;
    return 0;
  }
  if (r == 2) ++s_stats.vertex_shadow_hits;
  else ++s_stats.vertex_fallback_hits;
  if (c.depth) ++s_stats.vertex_with_depth;
  if (out_x) *out_x = c.x;
  if (out_y) *out_y = c.y;
  if (out_depth) *out_depth = c.depth;
  return r;
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y) {
  Candidate c{};
  return vertex_decide(static_cast<int32_t>(address), word, x, y, &c, false);
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
  if (!g_pgxp_active || !s_preserve_projection) return 0.0f;
  const PGXPValue* s = slot_for(address);
  if (!s || !valid(*s) || static_cast<uint32_t>(s->value) != word) return 0.0f;
  // The float is meaningful only with both flags: the unclamped mark says that it was written, the
  // depth flag that the vertex had a depth.
  if ((s->flags & (PGXP_DEPTH_VALID | PGXP_UNCLAMPED)) != (PGXP_DEPTH_VALID | PGXP_UNCLAMPED)) return 0.0f;
  return s->projection[2];
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* out_x, int32_t* out_y,
                           uint16_t* out_depth) {
  if (!s_enabled) return 0;
  ++s_stats.word_queries;
  const PGXPValue* s = slot_for(address);
  if (!s) {
    note_miss(address, word, nullptr, 1);
    ++s_stats.word_missing;
    return 0;
  }
  if (!valid(*s)) {
    note_miss(address, word, s, 1);
    ++s_stats.word_missing;
    return 0;
  }
  if (static_cast<uint32_t>(s->value) != word) {
    note_miss(address, word, s, 2);
    ++s_stats.word_mismatch;
    return 0;
  }
  if (!(s->flags & PGXP_X_VALID) || !(s->flags & PGXP_Y_VALID)) {
    note_miss(address, word, s, 3);
    ++s_stats.word_not_precise;
    return 0;
  }
  // The position is written before the depth is checked, so a return of 0 for a missing depth
  // still fills x and y. The earlier failures leave all outputs untouched.
  if (out_x) *out_x = s->x;
  if (out_y) *out_y = s->y;
  const uint16_t d = (s->flags & PGXP_DEPTH_VALID) ? s->depth : 0;
  if (out_depth) *out_depth = d;
  if (d) {
    ++s_stats.word_with_depth;
    return 1;
  }
  note_miss(address, word, s, 4);
  ++s_stats.word_without_depth;
  return 0;
}

// The miss ring lives with the other rings.
void pgxp_note_word_miss(uint32_t address, uint32_t word, uint32_t shadow, uint8_t flags, uint8_t live,
                         uint8_t reason);

namespace {
void note_miss(uint32_t address, uint32_t word, const PGXPValue* slot, uint8_t reason) {
  pgxp_note_word_miss(address, word, slot ? static_cast<uint32_t>(slot->value) : 0,
                      slot ? static_cast<uint8_t>(slot->flags & 0xFFu) : 0,
                      slot && valid(*slot) ? 1 : 0, reason);
}
}  // namespace

// The entries are positional, so they must stay in the member order of PsxPgxpHooks.
const PsxPgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                       psx_pgxp_cop2};
