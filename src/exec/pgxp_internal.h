#pragma once
// The PGXP shadow's state shared by the hook, arithmetic and session units.
// Main thread only.

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "exec/pgxp.h"

namespace pgxp_detail {

constexpr uint32_t kRamSlots = 0x440000;  // RAM words, the GPU-DMA arena, the mod arena
constexpr uint32_t kScratchSlots = 256;

// The register shadows, contiguous in this order (checkpoints copy them whole).
struct Registers {
  PGXPValue gtc[32];
  PGXPValue gte[32];
  PGXPValue gpr[34];  // r0..r31, HI (32), LO (33)
};
struct Scalars {
  PGXPScalar gtc[32];
  PGXPScalar gte[32];
  PGXPScalar gpr[34];
};

// The registers' shadow state the ALU rules touch on every word, in one
// object: the position-independent code reaches each separate global through
// an address of its own, one object through one (the names below are its
// members).
struct RegisterState {
  uint32_t gen;
  uint8_t lazy[34];
  uint32_t lazy_val[34];
  Scalars sca;
  Registers reg;
};
extern RegisterState s_regstate;
inline constexpr uint32_t& s_gen = s_regstate.gen;
inline constexpr Registers& s_reg = s_regstate.reg;
inline constexpr Scalars& s_sca = s_regstate.sca;
extern PGXPValue* s_ram;
extern PGXPValue s_scratch[kScratchSlots];
extern const PGXPValue kNoShadow;

extern int s_enabled;
extern int s_suppress;
extern int s_cpu_mode;
extern int s_projection_tracking;
extern float s_tolerance;
extern int s_position_fallback;
extern int s_preserve_projection;
extern int s_culling;
extern PGXPStats s_stats;

inline bool valid(const PGXPValue& v) { return v.generation == s_gen; }
inline bool valid(const PGXPScalar& s, uint32_t value) {
  return s.generation == s_gen && s.value == static_cast<int32_t>(value);
}

// The lazy register shadow. A general register (r1-r31, HI, LO) whose shadow
// an ALU rule makes known-imprecise or integer-exact may be marked instead
// of written: `s_lazy[r]` non-zero (0x80 | the valid halves, none for
// known-imprecise) means the shadow's value is `s_lazy_val[r]`, its flags
// those halves, each valid half restating the integer (x = value << 16,
// y = value's high half), the others and the depth 0, its stamp the current
// generation and its projection bytes whatever they were (what
// `set_imprecise`, `set_exact` and the bitwise rule would have left). Every
// access to the shadow goes through `gpr_at`, which writes a marked register
// out first; a change of generation or a whole-array copy writes all of them
// (`lazy_flush`). The scalars are never lazy. One byte per register, not
// one mask, so that marks of different registers do not wait on each other.
constexpr uint8_t kLazyMarked = 0x80;
inline constexpr uint8_t (&s_lazy)[34] = s_regstate.lazy;
inline constexpr uint32_t (&s_lazy_val)[34] = s_regstate.lazy_val;

// The fields a mark of r stands for, written into d (its projection bytes
// are left as they are).
inline void lazy_fill(PGXPValue& d, uint32_t r) {
  const uint32_t v = s_lazy_val[r];
  const uint16_t h = s_lazy[r] & (PGXP_X_VALID | PGXP_Y_VALID);
  d.x = (h & PGXP_X_VALID) ? static_cast<int32_t>(v << 16) : 0;
  d.y = (h & PGXP_Y_VALID) ? static_cast<int32_t>(v & 0xFFFF0000u) : 0;
  d.depth = 0;
  d.flags = h;
  d.value = static_cast<int32_t>(v);
  d.generation = s_gen;
}
inline void lazy_write(uint32_t r) {
  lazy_fill(s_reg.gpr[r], r);
  s_lazy[r] = 0;
}
// Write every marked register out (before the generation changes or the
// register arrays are copied whole).
void lazy_flush();
// Forget every mark (the register arrays are about to be replaced whole).
inline void lazy_drop() { std::memset(s_lazy, 0, sizeof s_lazy); }
// Mark r with integer v and its integer-exact halves h (0: known-imprecise).
[[gnu::always_inline]] inline void lazy_mark(uint32_t r, uint32_t v, uint32_t h = 0) {
  s_lazy[r] = static_cast<uint8_t>(kLazyMarked | h);
  s_lazy_val[r] = v;
}
[[gnu::always_inline]] inline PGXPValue& gpr_at(uint32_t r) {
  if (__builtin_expect(s_lazy[r] != 0, 0)) lazy_write(r);
  return s_reg.gpr[r];
}
// r's shadow for a reader that only copies or looks at it: a marked
// register stays marked and its written-out form is made in t (the
// register's own projection bytes with the mark's fields).
[[gnu::always_inline]] inline const PGXPValue& gpr_view(uint32_t r, PGXPValue& t) {
  if (__builtin_expect(s_lazy[r] == 0, 1)) return s_reg.gpr[r];
  t = s_reg.gpr[r];
  lazy_fill(t, r);
  return t;
}
// A shadow a mark can stand for: valid, its valid halves restating its
// integer, the others, the depth and every other flag 0.
inline bool markable(const PGXPValue& v) {
  const uint32_t h = v.flags;
  const uint32_t n = static_cast<uint32_t>(v.value);
  return v.generation == s_gen && (h & ~static_cast<uint32_t>(PGXP_X_VALID | PGXP_Y_VALID)) == 0 && v.depth == 0 &&
         v.x == ((h & PGXP_X_VALID) ? static_cast<int32_t>(n << 16) : 0) &&
         v.y == ((h & PGXP_Y_VALID) ? static_cast<int32_t>(n & 0xFFFF0000u) : 0);
}
// The scalars are never lazy: a mark says nothing about them.
[[gnu::always_inline]] inline PGXPScalar& sca_at(uint32_t r) { return s_sca.gpr[r]; }

// The slot of a guest address, null when it has none (I/O, ROM, no RAM
// shadow yet). RAM mirrors share slots.
inline PGXPValue* slot_for(uint32_t a) {
  if ((a & 0x1F800000u) == 0)
    return s_ram ? &s_ram[(a >> 2) & 0x1FFFFFu & (g_psx_ram_mask >> 2)] : nullptr;
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p >= 0x00800000u && p <= 0x00FFFFFFu) return s_ram ? &s_ram[0x200000u + ((p - 0x800000u) >> 2)] : nullptr;
  if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) return s_ram ? &s_ram[0x400000u + ((p - 0x1F000000u) >> 2)] : nullptr;
  if ((a & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(a >> 2) & 0xFFu];
  return nullptr;
}

// Known-imprecise: the integer is known and carries no precision (the
// projection bytes are left as they were; no flag refers to them).
inline void set_imprecise(PGXPValue& d, uint32_t value) {
  d.x = 0;
  d.y = 0;
  d.depth = 0;
  d.flags = 0;
  d.value = static_cast<int32_t>(value);
  d.generation = s_gen;
}

// The shadow made for another integer keeps only the halves that still match.
inline void reconcile(PGXPValue& v, uint32_t nv) {
  const uint32_t old = static_cast<uint32_t>(v.value);
  if (old == nv) return;
  v.flags &= static_cast<uint16_t>(~(PGXP_HAS_PROJECTION | PGXP_UNCLAMPED));
  if ((v.flags & PGXP_X_VALID) && ((old ^ nv) & 0xFFFFu))
    v.flags &= static_cast<uint16_t>(~(PGXP_X_VALID | PGXP_DEPTH_VALID | PGXP_X_APPROX));
  if ((v.flags & PGXP_Y_VALID) && ((old ^ nv) >> 16))
    v.flags &= static_cast<uint16_t>(~(PGXP_Y_VALID | PGXP_DEPTH_VALID | PGXP_Y_APPROX));
  v.value = static_cast<int32_t>(nv);
}

// d = a copy of src reconciled with v, or known-imprecise when src is stale.
inline void copy_reconciled(PGXPValue& d, const PGXPValue& src, uint32_t v) {
  if (!valid(src)) {
    set_imprecise(d, v);
    return;
  }
  PGXPValue t = src;
  reconcile(t, v);
  d = t;
}

// Whether a precise 16.16 component p agrees with the 16-bit integer half i.
bool component_consistent(int32_t p, int16_t i, bool approx);

// A slot about to change inside an open checkpoint is logged first.
void ck_note(PGXPValue* slot);
extern int s_ck_depth;

// A store ring note for the slot just written.
void note_store(uint8_t opcode, uint8_t reg, uint32_t address, uint32_t value, const PGXPValue* src,
                const PGXPValue* slot);

}  // namespace pgxp_detail
