/*
 * Interpolates tracked guest-memory values between two captured frames, for drawing at moments
 * that fall between them. Two captures alternate: beginning a frame flips to the older one,
 * tracking copies values out of guest memory into it, and preparing sorts both captures and pairs
 * entries that agree in address, kind and key and changed by a plausible amount. Pairs can then be
 * blended at a fraction t, either written back to guest memory or returned to the caller. The
 * expected order is begin, track, prepare, then apply or blend. Guest access goes through one
 * replaceable table of functions shared by all sets.
 */
#include "render/pass/motion_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"

namespace {

const PsxMotionMemory kGuestMemory = {psx_read_half, psx_read_word, psx_write_half, psx_write_word};
// Points to the table in use and is never null, so the accessors below call through it unchecked.
const PsxMotionMemory* s_mem = &kGuestMemory;

uint32_t psx_mod_read_half(uint32_t a) { return s_mem->read_half(a); }
uint32_t psx_mod_read_word(uint32_t a) { return s_mem->read_word(a); }
void psx_mod_write_half(uint32_t a, uint32_t v) { s_mem->write_half(a, v); }
void psx_mod_write_word(uint32_t a, uint32_t v) { s_mem->write_word(a, v); }

constexpr double kPi = 3.14159265358979323846;

// Sign-extends the low halfword: 0xFFFF becomes -1, 0x8000 becomes -32768.
int32_t sx16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t nearest(double v) { return static_cast<int32_t>(std::llround(v)); }

// ---- Rotations ---------------------------------------------------------------

bool orthonormal(const int32_t* m) {
  // Elements are fixed point with 4096 as 1.0. Row lengths may be off by 4 percent (163.84), so
  // 3933 to 4259 passes; a scaled matrix fails and callers compare or blend its elements instead.
  for (int r = 0; r < 3; ++r) {
    const double len = std::sqrt(static_cast<double>(m[r * 3]) * m[r * 3] +
                                 static_cast<double>(m[r * 3 + 1]) * m[r * 3 + 1] +
                                 static_cast<double>(m[r * 3 + 2]) * m[r * 3 + 2]);
    if (std::fabs(len - 4096.0) > 163.84) return false;
  }
  // The three row pairs must be nearly perpendicular: 671088.64 is 4 percent of 4096 squared, the
  // scale of a dot product of two unit rows.
  const int rows[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& p : rows) {
    double dot = 0;
    for (int c = 0; c < 3; ++c) dot += static_cast<double>(m[p[0] * 3 + c]) * m[p[1] * 3 + c];
    if (std::fabs(dot) > 671088.64) return false;
  }
  return true;
}

double det(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Working copies scaled to 1.0; an improper matrix gets its third row negated.
int properness(const int32_t* a, const int32_t* b, double* wa, double* wb) {
  // The result is 0, 1 or 2. With exactly 1 the matrices differ in handedness, and no rotation
  // leads from one to the other.
  int improper = 0;
  for (int i = 0; i < 9; ++i) {
    wa[i] = a[i] / 4096.0;
    wb[i] = b[i] / 4096.0;
  }
  for (double* w : {wa, wb})
    if (det(w) < 0) {
      // Negating one row flips the sign of the determinant, which leaves a proper rotation that a
      // quaternion can represent.
      ++improper;
      for (int c = 6; c < 9; ++c) w[c] = -w[c];
    }
  return improper;
}

// Each branch takes the square root for a component that is large in that case, so the division by
// s stays away from zero. For a half turn about x, the diagonal 1, -1, -1 has trace -1 and takes
// the second branch: s = 4 and q = (1, 0, 0, 0).
void to_quat(const double* m, double q[4]) {  // x, y, z, w
  const double tr = m[0] + m[4] + m[8];
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    q[3] = 0.25 * s;
    q[0] = (m[7] - m[5]) / s;
    q[1] = (m[2] - m[6]) / s;
    q[2] = (m[3] - m[1]) / s;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
    q[3] = (m[7] - m[5]) / s;
    q[0] = 0.25 * s;
    q[1] = (m[1] + m[3]) / s;
    q[2] = (m[2] + m[6]) / s;
  } else if (m[4] > m[8]) {
    const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
    q[3] = (m[2] - m[6]) / s;
    q[0] = (m[1] + m[3]) / s;
    q[1] = 0.25 * s;
    q[2] = (m[5] + m[7]) / s;
  } else {
    const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
    q[3] = (m[3] - m[1]) / s;
    q[0] = (m[2] + m[6]) / s;
    q[1] = (m[5] + m[7]) / s;
    q[2] = 0.25 * s;
  }
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0)
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

// Expects a unit quaternion; any other length would scale the matrix. The layout is row by row,
// matching to_quat.
void from_quat(const double q[4], double* m) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  std::memcpy(m, r, sizeof(r));
}

// For unit quaternions this is the cosine of half the angle between the rotations. Its sign
// carries no meaning, since q and -q are the same rotation, so the caller takes the absolute
// value.
double quat_dot(const int32_t* a, const int32_t* b, int* improper_out) {
  double wa[9], wb[9], qa[4], qb[4];
  *improper_out = properness(a, b, wa, wb);
  to_quat(wa, qa);
  to_quat(wb, qb);
  return qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
}

// The fallback test for matrices that are not pure rotations: no element may move by more than
// 4096, which is 1.0.
bool elements_close(const int32_t* p, const int32_t* q) {
  for (int i = 0; i < 9; ++i)
    if (std::abs(q[i] - p[i]) > 4096) return false;
  return true;
}

// The rotation blend: out is q on failure.
bool blend_rotation(const int32_t* p, const int32_t* q, int32_t* out, double t, double max_angle) {
  if (orthonormal(p) && orthonormal(q)) {
    double wp[9], wq[9];
    const int improper = properness(p, q, wp, wq);
    if (improper != 1) {
      double qp[4], qq[4];
      to_quat(wp, qp);
      to_quat(wq, qq);
      double dot = qp[0] * qq[0] + qp[1] * qq[1] + qp[2] * qq[2] + qp[3] * qq[3];
      // Of the two quaternions for the same rotation, take the one on the near side, so the blend
      // follows the shorter arc.
      if (dot < 0) {
        for (double& c : qq) c = -c;
        dot = -dot;
      }
      // Plain linear weights remain in force when rounding pushed dot above 1 or the angle is
      // tiny, where acos or the division by its sine would break down.
      double w0 = 1 - t, w1 = t;
      bool ok = true;
      if (dot <= 1) {
        const double angle = std::acos(dot);
        // The angle between quaternions is half the rotation angle, hence the doubling. As dot is
        // not negative here, the rotation is at most pi, so the default limit refuses nothing.
        if (2 * angle > (max_angle <= 0 ? kPi : max_angle)) ok = false;
        if (ok && angle > 1e-6) {
          // Spherical weights keep the turning speed even. For a quarter turn at t = 0.5 the angle
          // is 0.785 and both weights are 0.3827 / 0.7071 = 0.541.
          w0 = std::sin((1 - t) * angle) / std::sin(angle);
          w1 = std::sin(t * angle) / std::sin(angle);
        }
      }
      if (ok) {
        double r[4], m[9];
        for (int i = 0; i < 4; ++i) r[i] = w0 * qp[i] + w1 * qq[i];
        const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
        if (n > 0)
          for (double& c : r) c /= n;
        from_quat(r, m);
        // The elements end up in signed halfwords, so they are held to that range before rounding.
        for (int i = 0; i < 9; ++i) out[i] = nearest(std::clamp(m[i] * 4096.0, -32768.0, 32767.0));
        // Both inputs had their third row negated in the working copies; negating it again
        // restores the original handedness.
        if (improper == 2)
          for (int c = 6; c < 9; ++c) out[c] = -out[c];
        return true;
      }
      std::memcpy(out, q, 9 * sizeof(int32_t));
      return false;
    }
    std::memcpy(out, q, 9 * sizeof(int32_t));
    return false;
  }
  // Reached when at least one matrix is not orthonormal, for example because it carries a scale.
  // Elements are blended one by one and max_angle plays no part.
  if (elements_close(p, q)) {
    for (int i = 0; i < 9; ++i) out[i] = nearest((q[i] - p[i]) * t + p[i]);
    return true;
  }
  std::memcpy(out, q, 9 * sizeof(int32_t));
  return false;
}

// ---- Entries -------------------------------------------------------------------

void read_payload(PsxMotionEntry& e) {
  const uint32_t a = e.address;
  // Slots a kind does not fill stay zero, so a rotation-only entry later yields a zero
  // translation.
  std::memset(e.v, 0, sizeof(e.v));
  switch (e.kind) {
    case 1:
    case 2:
    case 7:
      // Nine halfwords take 18 bytes, while the three translation words start at offset 20; the
      // halfword at 18 is neither read nor written. Kind 2 also reads the rotation, though only
      // its translation is blended.
      for (int i = 0; i < 9; ++i) e.v[i] = sx16(psx_mod_read_half(a + 2 * i));
      if (e.kind != 7)
        for (int i = 0; i < 3; ++i) e.v[9 + i] = static_cast<int32_t>(psx_mod_read_word(a + 20 + 4 * i));
      break;
    case 3:
      for (int i = 0; i < 3; ++i) e.v[i] = static_cast<int32_t>(psx_mod_read_word(a + 4 * i));
      break;
    case 4:
    case 5:
      for (int i = 0; i < 3; ++i) e.v[i] = sx16(psx_mod_read_half(a + 2 * i));
      break;
    // Only kind 6 gets here, because psx_motion_track admits kinds 1 to 7.
    default:
      e.v[0] = static_cast<int32_t>(psx_mod_read_word(a));
      break;
  }
}

// The sequence comes last, so repeated entries for one address and kind sit together with the
// newest at the end, as sort_capture needs.
bool entry_less(const PsxMotionEntry& a, const PsxMotionEntry& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.sequence < b.sequence;
}

// Does nothing on a capture already in order. Afterwards address and kind are unique within it,
// which the merge in psx_motion_prepare and the binary search in psx_motion_blend_at rely on.
void sort_capture(PsxMotionSet* s, int c) {
  if (s->sorted[c]) return;
  PsxMotionEntry* e = s->captures[c];
  std::sort(e, e + s->count[c], entry_less);
  // Keep the last tracked value of each address and kind.
  uint32_t out = 0;
  for (uint32_t i = 0; i < s->count[c]; ++i) {
    // An entry followed by one for the same address and kind is dropped: of sequences 4 and 9, 9
    // survives. The key is not compared, so a later track with another key also replaces the
    // earlier one.
    if (i + 1 < s->count[c] && e[i + 1].address == e[i].address && e[i + 1].kind == e[i].kind) continue;
    e[out++] = e[i];
  }
  s->count[c] = out;
  s->sorted[c] = 1;
}

double dist3(const int32_t* a, const int32_t* b) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    // Subtracting in double avoids overflow between distant 32-bit coordinates.
    const double d = static_cast<double>(b[i]) - a[i];
    s += d * d;
  }
  return std::sqrt(s);
}

bool rotation_ok(const int32_t* p, const int32_t* q, double max_angle) {
  if (orthonormal(p) && orthonormal(q)) {
    int improper = 0;
    const double dot = std::fabs(quat_dot(p, q, &improper));
    // Differing handedness counts as a full turn, beyond the default limit of pi. A dot rounded
    // above 1 is treated as no rotation, since acos would return NaN.
    const double angle = improper == 1 ? 2 * kPi : dot > 1 ? 0.0 : 2 * std::acos(dot);
    return angle <= max_angle;
  }
  return elements_close(p, q);
}

bool change_ok(const PsxMotionEntry& p, const PsxMotionEntry& c, uint32_t d, const PsxMotionLimits* lim) {
  const bool limited = lim && lim->max_distance > 0;
  // The distance limit is per frame and grows with the gap: a limit of 100 over 3 frames allows
  // 300. The angle limit is not scaled. Without a positive limit, distance is unbounded.
  const double max_d = limited ? d * lim->max_distance : INFINITY;
  const double max_a = lim && lim->max_angle > 0 ? lim->max_angle : kPi;
  switch (c.kind) {
    case 1:
      return dist3(p.v + 9, c.v + 9) <= max_d && rotation_ok(p.v, c.v, max_a);
    case 7:
      return rotation_ok(p.v, c.v, max_a);
    case 2:
      return dist3(p.v + 9, c.v + 9) <= max_d;
    case 3:
    case 4:
      return dist3(p.v, c.v) <= max_d;
    case 5:
      for (int i = 0; i < 3; ++i) {
        // Angles have 4096 steps per turn, so the difference is taken the short way round: from
        // 4000 to 100, -3900 masks to 196, a small forward step.
        int32_t w = (c.v[i] - p.v[i]) & 0xFFF;
        if (w > 2048) w -= 4096;
        // Converts the limit from radians to steps; the default pi becomes 2048, which no wrapped
        // difference exceeds.
        if (std::abs(w) > max_a * 4096 / (2 * kPi)) return false;
      }
      return true;
    default:
      return std::fabs(static_cast<double>(c.v[0]) - p.v[0]) <= max_d;
  }
}

// Blends one pair into `out` (12 values); true when blended.
bool blend_values(const PsxMotionEntry& p, const PsxMotionEntry& c, double t, int32_t* out) {
  // Starting from the current values means whatever the kind does not blend, such as the rotation
  // of kind 2, passes through unchanged.
  std::memcpy(out, c.v, sizeof(c.v));
  switch (c.kind) {
    case 1:
    case 7: {
      // The limit of 2 pi switches off the angle check, because change_ok already judged the pair.
      const bool ok = blend_rotation(p.v, c.v, out, t, 2 * kPi);
      if (c.kind == 1)
        for (int i = 9; i < 12; ++i) out[i] = nearest(p.v[i] + (static_cast<double>(c.v[i]) - p.v[i]) * t);
      // Kind 1 counts as blended even if its rotation fell back to the current one, since its
      // translation was still interpolated.
      return ok || c.kind == 1;
    }
    case 2:
      for (int i = 9; i < 12; ++i) out[i] = nearest(p.v[i] + (static_cast<double>(c.v[i]) - p.v[i]) * t);
      return true;
    case 5:
      for (int i = 0; i < 3; ++i) {
        int32_t d = (c.v[i] - p.v[i]) & 0xFFF;
        if (d > 2048) d -= 4096;
        // May leave the range of one turn: from 4000 to 100 at t = 0.5 gives 4098, which
        // write_values masks to 2.
        out[i] = nearest(p.v[i] + d * t);
      }
      return true;
    case 6:
      out[0] = nearest(p.v[0] + (static_cast<double>(c.v[0]) - p.v[0]) * t);
      return true;
    default:
      for (int i = 0; i < 3; ++i) out[i] = nearest(p.v[i] + (static_cast<double>(c.v[i]) - p.v[i]) * t);
      return true;
  }
}

void write_values(uint32_t a, int kind, const int32_t* v) {
  switch (kind) {
    case 1:
    case 7:
      for (int i = 0; i < 9; ++i) psx_mod_write_half(a + 2 * i, static_cast<uint32_t>(v[i]) & 0xFFFFu);
      if (kind == 1)
        for (int i = 0; i < 3; ++i) psx_mod_write_word(a + 20 + 4 * i, static_cast<uint32_t>(v[9 + i]));
      break;
    // Leaves the rotation halfwords in guest memory alone.
    case 2:
      for (int i = 0; i < 3; ++i) psx_mod_write_word(a + 20 + 4 * i, static_cast<uint32_t>(v[9 + i]));
      break;
    case 3:
      for (int i = 0; i < 3; ++i) psx_mod_write_word(a + 4 * i, static_cast<uint32_t>(v[i]));
      break;
    case 4:
      for (int i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, static_cast<uint32_t>(v[i]) & 0xFFFFu);
      break;
    case 5:
      for (int i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, static_cast<uint32_t>(v[i]) & 0xFFFu);
      break;
    default:
      psx_mod_write_word(a, static_cast<uint32_t>(v[0]));
      break;
  }
}

// The kind decides how much `out` must hold: a whole PsxMotionMatrix for 1, 2 and 7, one 32-bit
// value for 6, three for the rest. Halfword vectors are therefore returned widened.
void to_output(int kind, const int32_t* v, void* out) {
  if (kind == 1 || kind == 2 || kind == 7) {
    PsxMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(v[i]);
    for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
    std::memcpy(out, &m, sizeof(m));
  } else if (kind == 6) {
    std::memcpy(out, v, 4);
  } else {
    std::memcpy(out, v, 12);
  }
}

}  // namespace

// Keeps only the pointer, so the table must outlive its use. Null restores the guest memory
// functions.
void psx_motion_memory_install(const PsxMotionMemory* memory) { s_mem = memory ? memory : &kGuestMemory; }

// The capacity applies to each capture. The pair list needs no more, as a current entry joins at
// most one pair. Zeroed memory leaves both captures invalid, so tracking fails until the first
// begin.
PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  auto* s = static_cast<PsxMotionSet*>(std::calloc(1, sizeof(PsxMotionSet)));
  if (!s) return nullptr;
  s->capacity = capacity;
  s->captures[0] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
  s->captures[1] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
  s->pairs = static_cast<uint32_t(*)[2]>(std::calloc(capacity, sizeof(uint32_t[2])));
  // The struct was zeroed, so destroy can free a partly built set: unallocated members are null.
  if (!s->captures[0] || !s->captures[1] || !s->pairs) {
    psx_motion_set_destroy(s);
    return nullptr;
  }
  return s;
}

void psx_motion_set_destroy(PsxMotionSet* s) {
  if (!s) return;
  std::free(s->captures[0]);
  std::free(s->captures[1]);
  std::free(s->pairs);
  std::free(s);
}

// With both captures invalid, tracking is refused until the next begin, and pairs can form again
// only after a second one.
void psx_motion_invalidate(PsxMotionSet* s) {
  if (!s) return;
  s->previous_valid = 0;
  s->valid[0] = s->valid[1] = 0;
  s->count[0] = s->count[1] = 0;
  s->pair_count = 0;
  s->frame_delta = 0;
}

void psx_motion_begin(PsxMotionSet* s, int32_t frame) {
  if (!s) return;
  const uint32_t old = s->current;
  s->current = old ^ 1u;
  // Must be read from the capture just left, so the first frame after creation or invalidation has
  // no predecessor.
  s->previous_valid = s->valid[old];
  s->count[s->current] = 0;
  s->frame[s->current] = frame;
  s->valid[s->current] = 1;
  s->sorted[s->current] = 0;
  // Old pairs hold indices into a capture that is about to be overwritten.
  s->pair_count = 0;
  s->frame_delta = 0;
}

// Copies the value at the moment of the call, so later guest writes do not affect it. Returns 0
// for a kind outside 1 to 7, a full capture or a set without a begun frame.
int psx_motion_track(PsxMotionSet* s, int kind, uint32_t address, uint32_t key) {
  if (!s || kind < 1 || kind > 7) return 0;
  const uint32_t c = s->current;
  if (!s->valid[c] || s->count[c] >= s->capacity) return 0;
  PsxMotionEntry& e = s->captures[c][s->count[c]];
  e.address = address;
  e.key = key;
  e.sequence = s->count[c];
  e.kind = static_cast<uint8_t>(kind);
  read_payload(e);
  ++s->count[c];
  // Appending breaks the sort order; the next prepare sorts again.
  s->sorted[c] = 0;
  return 1;
}

uint32_t psx_motion_prepare(PsxMotionSet* s, const PsxMotionLimits* limits, PsxMotionStats* stats) {
  PsxMotionStats st{};
  if (!s || !s->valid[s->current]) {
    if (stats) *stats = st;
    return 0;
  }
  s->pair_count = 0;
  const uint32_t c = s->current, p = c ^ 1u;
  sort_capture(s, static_cast<int>(c));
  st.entries = s->count[c];
  // Widened so that distant frame numbers cannot overflow. Only gaps of 1 to 8 are paired: frames
  // 10 and 12 give 2, while a repeated or earlier frame yields no pairs.
  const int64_t d = static_cast<int64_t>(s->frame[c]) - s->frame[p];
  if (!s->previous_valid || !s->valid[p] || d < 1 || d > 8) {
    s->frame_delta = 0;
    st.unmatched = st.entries;
    if (stats) *stats = st;
    return 0;
  }
  s->frame_delta = static_cast<uint32_t>(d);
  st.frame_delta = s->frame_delta;
  sort_capture(s, static_cast<int>(p));
  const PsxMotionEntry* cur = s->captures[c];
  const PsxMotionEntry* prev = s->captures[p];
  // Both captures share one order, so j only moves forward and the matching is a single linear
  // merge.
  uint32_t j = 0;
  for (uint32_t i = 0; i < s->count[c]; ++i) {
    const PsxMotionEntry& e = cur[i];
    while (j < s->count[p] &&
           (prev[j].address < e.address || (prev[j].address == e.address && prev[j].kind < e.kind)))
      ++j;
    // A different key at the same address and kind means the value is not treated as a
    // continuation, and it counts as unmatched, not rejected.
    if (j >= s->count[p] || prev[j].address != e.address || prev[j].kind != e.kind || prev[j].key != e.key) {
      ++st.unmatched;
      continue;
    }
    if (change_ok(prev[j], e, s->frame_delta, limits)) {
      s->pairs[s->pair_count][0] = j;
      s->pairs[s->pair_count][1] = i;
      ++s->pair_count;
    } else {
      ++st.rejected;
    }
  }
  st.pairs = s->pair_count;
  if (stats) *stats = st;
  return s->pair_count;
}

// Blends from the captured values, not from what memory holds now, so repeated calls with
// different t do not accumulate. Entries without a pair are not written.
void psx_motion_apply(PsxMotionSet* s, double t) {
  if (!s || s->pair_count == 0) return;
  const uint32_t c = s->current, p = c ^ 1u;
  for (uint32_t k = 0; k < s->pair_count; ++k) {
    const PsxMotionEntry& pe = s->captures[p][s->pairs[k][0]];
    const PsxMotionEntry& ce = s->captures[c][s->pairs[k][1]];
    int32_t v[12];
    blend_values(pe, ce, t, v);
    write_values(ce.address, ce.kind, v);
  }
}

// Returns 1 for a blended pair, 0 when the current value is handed out as tracked, and 0xFFFFFFFF
// when nothing was found or an argument is missing. Guest memory is not touched.
uint32_t psx_motion_blend_at(PsxMotionSet* s, int kind, uint32_t address, void* out, double t) {
  if (!s || !out || !s->valid[s->current]) return 0xFFFFFFFFu;
  const uint32_t c = s->current;
  const PsxMotionEntry* e = s->captures[c];
  const uint32_t n = s->count[c];
  if (!s->sorted[c]) {
    // Before prepare has sorted the capture, scanning from the end finds the latest tracked value,
    // the same one sorting would keep.
    for (uint32_t i = n; i-- > 0;)
      if (e[i].address == address && e[i].kind == kind) {
        to_output(kind, e[i].v, out);
        return 0;
      }
    return 0xFFFFFFFFu;
  }
  PsxMotionEntry key{};
  key.address = address;
  key.kind = static_cast<uint8_t>(kind);
  const PsxMotionEntry* it = std::lower_bound(e, e + n, key, [](const PsxMotionEntry& a, const PsxMotionEntry& b) {
    return a.address != b.address ? a.address < b.address : a.kind < b.kind;
  });
  if (it == e + n || it->address != address || it->kind != kind) return 0xFFFFFFFFu;
  const uint32_t idx = static_cast<uint32_t>(it - e);
  for (uint32_t k = 0; k < s->pair_count; ++k)
    if (s->pairs[k][1] == idx) {
      int32_t v[12];
      blend_values(s->captures[c ^ 1u][s->pairs[k][0]], *it, t, v);
      to_output(kind, v, out);
      return 1;
    }
  to_output(kind, it->v, out);
  return 0;
}

void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out) {
  if (!out) return;
  *out = PsxMotionMatrix{};
  for (int i = 0; i < 9; ++i) out->m[i] = static_cast<int16_t>(psx_mod_read_half(address + 2 * i));
  for (int i = 0; i < 3; ++i) out->t[i] = static_cast<int32_t>(psx_mod_read_word(address + 20 + 4 * i));
}

// Without with_rotation only the translation words change, and the rotation in guest memory stays
// as it is.
void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* m, int with_rotation) {
  if (!m) return;
  if (with_rotation)
    for (int i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, static_cast<uint16_t>(m->m[i]));
  for (int i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, static_cast<uint32_t>(m->t[i]));
}

int psx_motion_blend_matrix(const PsxMotionMatrix* p, const PsxMotionMatrix* q, PsxMotionMatrix* out, double t,
                            double max_angle) {
  if (!p || !q || !out) return 0;
  int32_t a[9], b[9], r[9];
  for (int i = 0; i < 9; ++i) {
    a[i] = p->m[i];
    b[i] = q->m[i];
  }
  // If the rotation cannot be blended, the translation is taken from q as well, unlike kind 1 in
  // blend_values, so the result is wholly q.
  const bool ok = blend_rotation(a, b, r, t, max_angle);
  // Assembling a local copy lets `out` be the same object as p or q.
  PsxMotionMatrix m{};
  for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(r[i]);
  for (int i = 0; i < 3; ++i)
    m.t[i] = ok ? nearest(p->t[i] + (static_cast<double>(q->t[i]) - p->t[i]) * t) : q->t[i];
  *out = m;
  return ok ? 1 : 0;
}

// A 32-bit FNV-1a hash over the twelve bytes, low byte of each word first, so the result does not
// depend on host byte order. Swapping arguments generally changes it, and distinct inputs can
// collide.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t v : {a, b, c})
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 16777619u;
  return h;
}
