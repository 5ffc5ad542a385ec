// Aspect-cone, angle, cull-scale and SXY sites.
#include "widescreen/ws_cone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_state.h"

namespace {

// Widens four kinds of cull test in the game's code so that objects in the extra side margin are
// kept. A lookup matches the running instruction to a table of guest sites, and the hook behind it
// computes the replacement from the current margin. The setters here fill their table first and
// rebuild the site pages last. Only the aspect cone lets earlier calls influence a result: a
// hashed table remembers which objects were visible, which feeds its hysteresis, and it is emptied
// on the first cone call that finds no margin.
struct ConeSite {
  // expected is the instruction word the site must hold. threshold is the cosine of the cone's
  // half angle times 1024, so 512 stands for 60 degrees.
  uint32_t address, expected, threshold;
  uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
  // A call adds one to calls and to exactly one of the other seven, so those seven sum to calls.
  uint64_t calls, identity, vanilla, visible, guard, hysteresis, outside, queue;
};
ConeSite s_cone[kWsSiteCap];
int s_cone_n = 0;

struct ConeParams {
  // Guest address of the view direction: signed halfwords in Q12 (4096 is 1.0), with the offsets
  // below in the order x, z, y.
  uint32_t forward_addr;
  uint32_t forward_offsets[3] = {0, 2, 4};
  uint32_t type_offset, hysteresis, reserve;
  uint32_t queue_count_addrs[3], queue_capacities[3], queue_type_masks[3];
} s_params;

// Last verdict for one object at one site. A zero object marks a free entry, so a memset to zero
// empties the table.
struct ConeState {
  uint32_t site, object, frame;
  uint8_t visible;
};
constexpr uint32_t kStates = 512;
ConeState s_state[kStates];

struct Counters {
  uint64_t calls, identity, vanilla, visible, guard, hysteresis, outside, queue;
} s_counters;
uint32_t s_highwater[3];
// Set while cone calls see a positive margin, so that the first call without one clears the
// visibility table once and not on every call.
int s_wide_latched = 0;

// One fold of packed vertex coordinates: n is 3 or 4, and only the first n entries of the arrays
// are used. The consumer is read just to confirm that the whole sequence is still in memory.
struct SxySite {
  uint32_t n;
  uint32_t fold_addr[4], fold_word[4], reg[4];
  uint32_t consumer_addr, consumer_word;
};
SxySite s_sxy[kWsSxyCap];

constexpr double kTwoPi = 6.283185307179586;
}  // namespace

int g_psx_ws_sxy_cull_n = 0;

namespace {

// M' and a value rescaled like it (pixels on a 320-pixel screen).
int32_t rescale(int32_t v) {
  // Scales by 160 / h, and adding h / 2 rounds positive values to nearest: with a half width of
  // 256, a margin of 43 becomes (6880 + 128) / 256 = 27.
  const int32_t h = ws_cull_half_width();
  if (h == 160 || h <= 0) return v;
  return static_cast<int32_t>((160LL * v + h / 2) / h);
}
int32_t margin_320() { return rescale(psx_ws_x_margin()); }

int16_t half_at(uint32_t address) { return static_cast<int16_t>(psx_read_half(address)); }

ConeState& state_for(uint32_t site, uint32_t object) {
  const uint32_t f = ws_frame_now();
  const uint32_t j = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
  ConeState* oldest = nullptr;
  // All eight probes are searched for a match before an entry is claimed. A free or stale entry
  // can sit ahead of the live one, and taking it early would duplicate the object and lose its
  // visible bit.
  for (uint32_t k = 0; k < 8; ++k) {
    ConeState& s = s_state[(j + k) % kStates];
    if (s.object == object && s.site == site && object != 0) {
      s.frame = f;
      return s;
    }
  }
  for (uint32_t k = 0; k < 8; ++k) {
    ConeState& s = s_state[(j + k) % kStates];
    // The age is an unsigned difference, so it stays right when the frame counter wraps. Object 0
    // never matches above and therefore starts as not visible on every call.
    if (s.object == 0 || f - s.frame > 120) {
      s = {site, object, f, 0};
      return s;
    }
    // When all eight are in use, the one untouched for longest is evicted and its object loses its
    // hysteresis.
    if (!oldest || f - s.frame > f - oldest->frame) oldest = &s;
  }
  *oldest = {site, object, f, 0};
  return *oldest;
}

// 1 keep (0 returned to the game), 0 reject.
bool queue_keeps(uint32_t object) {
  if (object == 0) return false;
  const uint32_t type = psx_read_byte(object + s_params.type_offset);
  // The masks have 32 bits, so a larger type belongs to no queue, and shifting by it would be
  // undefined.
  if (type > 31) return true;
  for (int i = 0; i < 3; ++i) {
    // The first mask holding the type decides alone; later queues are not consulted.
    if (!((s_params.queue_type_masks[i] >> type) & 1u)) continue;
    const uint32_t cap = s_params.queue_capacities[i];
    if (cap == 0 || s_params.queue_count_addrs[i] == 0) return true;
    // Must come before the subtraction, which is unsigned and would wrap. With a capacity of 64
    // and a reserve of 8, objects are kept while the count is below 56.
    if (cap <= s_params.reserve) return false;
    return psx_read_half(s_params.queue_count_addrs[i]) < cap - s_params.reserve;
  }
  return true;
}

}  // namespace

void ws_cone_mark_pages() {
  for (int i = 0; i < s_cone_n; ++i) ws_site_page_mark(s_cone[i].address);
  // Only the folds are marked, because the SXY lookup starts from a fold address; the consumer is
  // merely read from there.
  for (int i = 0; i < g_psx_ws_sxy_cull_n; ++i)
    for (uint32_t k = 0; k < s_sxy[i].n; ++k) ws_site_page_mark(s_sxy[i].fold_addr[k]);
}

void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                            const uint32_t forward_offsets[3], uint32_t object_type_offset,
                            uint32_t hysteresis_pixels, uint32_t queue_reserve, const uint32_t queue_count_addrs[3],
                            const uint32_t queue_capacities[3], const uint32_t queue_type_masks[3]) {
  // These four arrays are required, and without one of them the table ends up empty. The other
  // arrays may be null and fall back to defaults.
  count = (addrs && expected && object_regs && x_regs) ? std::clamp(count, 0, kWsSiteCap) : 0;
  std::memset(s_cone, 0, sizeof s_cone);
  for (int i = 0; i < count; ++i) {
    ConeSite& s = s_cone[i];
    s.address = addrs[i] & kWsPhysMask;
    s.expected = expected[i];
    s.threshold = thresholds ? thresholds[i] : 0;
    s.object_reg = static_cast<uint8_t>(object_regs[i] & 31);
    s.x_reg = static_cast<uint8_t>(x_regs[i] & 31);
    // A missing z or y list selects register 0, which is constant zero on MIPS, so that coordinate
    // drops out of the test.
    s.z_reg = static_cast<uint8_t>(z_regs ? z_regs[i] & 31 : 0);
    s.y_reg = static_cast<uint8_t>(y_regs ? y_regs[i] & 31 : 0);
    s.queue_guard = queue_guards ? (queue_guards[i] ? 1 : 0) : 1;
  }
  s_cone_n = count;
  s_params = ConeParams{};
  s_params.forward_addr = forward_addr;
  for (int i = 0; i < 3; ++i) {
    if (forward_offsets) s_params.forward_offsets[i] = forward_offsets[i];
    s_params.queue_count_addrs[i] = queue_count_addrs ? queue_count_addrs[i] : 0;
    s_params.queue_capacities[i] = queue_capacities ? queue_capacities[i] : 0;
    s_params.queue_type_masks[i] = queue_type_masks ? queue_type_masks[i] : 0;
  }
  s_params.type_offset = object_type_offset;
  s_params.hysteresis = hysteresis_pixels;
  s_params.reserve = queue_reserve;
  s_wide_latched = 0;
  s_counters = Counters{};
  std::memset(s_highwater, 0, sizeof s_highwater);
  // Verdicts belong to the old site list and thresholds, so they must not survive a new
  // configuration.
  std::memset(s_state, 0, sizeof s_state);
  ws_site_pages_rebuild();
}

// Tests a point relative to the viewer against a view pyramid whose sides, not its top and bottom,
// are widened by the margin. Mind the x, z, y order. For threshold 512 the slope t is 1.732:
// looking along z at depth 100, an x of 200 is outside at margin 0 (limit 173) and inside at
// margin 53 (limit 230).
int psx_ws_aspect_cone_contains(double x, double z, double y, double fx, double fz, double fy, int threshold_q10,
                                double margin) {
  if (threshold_q10 < 1 || threshold_q10 > 1023 || margin < 0) return 0;
  const double c = threshold_q10 / 1024.0;
  const double u = std::hypot(fx, fz);
  // A direction pointing straight up or down has no sideways axis, and u is a divisor below.
  if (u < 1) return 0;
  // Depth along the view direction; the division removes the Q12 scale. Points at or behind the
  // viewer are rejected.
  const double d = (fx * x + fz * z + fy * y) / 4096.0;
  if (d <= 0) return 0;
  const double t = std::sqrt((1 - c * c) / (c * c));
  // Offset along the view's own up axis, so the vertical limit holds for a tilted camera too.
  const double v = (fy * (fx * x + fz * z) - y * u * u) / (4096.0 * u);
  if (std::fabs(v) > d * t) return 0;
  const double s = (fz * x - fx * z) / u;
  return (margin + 160) / 160 * d * t >= std::fabs(s) ? 1 : 0;
}

int32_t psx_ws_aspect_cone_result(uint32_t site_pc, int32_t status, int32_t object, int32_t x, int32_t z,
                                  int32_t y) {
  const uint32_t a = site_pc & kWsPhysMask;
  ConeSite* site = nullptr;
  for (int i = 0; i < s_cone_n && !site; ++i)
    if (s_cone[i].address == a) site = &s_cone[i];
  if (!site) return status;
  ++site->calls;
  ++s_counters.calls;
  const int32_t m = margin_320();
  // Without a margin the game's own status passes through. Verdicts from the last wide period are
  // dropped so they cannot feed hysteresis when the margin returns.
  if (m <= 0) {
    ++site->identity;
    ++s_counters.identity;
    if (s_wide_latched) {
      s_wide_latched = 0;
      std::memset(s_state, 0, sizeof s_state);
    }
    return status;
  }
  s_wide_latched = 1;
  for (int i = 0; i < 3; ++i)
    if (s_params.queue_count_addrs[i])
      s_highwater[i] = std::max<uint32_t>(s_highwater[i], psx_read_half(s_params.queue_count_addrs[i]));
  ConeState& st = state_for(a, static_cast<uint32_t>(object));
  // Zero means the game keeps the object, and that is never overruled. Marking it visible lets
  // hysteresis hold it once it leaves the game's cone.
  if (status == 0) {
    st.visible = 1;
    ++site->vanilla;
    ++s_counters.vanilla;
    return 0;
  }
  // Three nested margins follow: f, m, and m plus hysteresis. With m 53, a guard of 8 and a
  // hysteresis of 10, they are 45, 53 and 63.
  const int32_t g = rescale(ws_cull_guard_pixels);
  const int32_t f = g < m ? m - g : 0;
  const double fx = half_at(s_params.forward_addr + s_params.forward_offsets[0]);
  const double fz = half_at(s_params.forward_addr + s_params.forward_offsets[1]);
  const double fy = half_at(s_params.forward_addr + s_params.forward_offsets[2]);
  const double px = static_cast<int16_t>(x), pz = static_cast<int16_t>(z), py = static_cast<int16_t>(y);
  const int th = static_cast<int>(site->threshold);
  auto keep = [&](uint64_t& here, uint64_t& all) {
    st.visible = 1;
    ++here;
    ++all;
    return 0;
  };
  // For the outer two bands, where an object may be refused when its queue is nearly full. A
  // refusal also clears the visible bit, so hysteresis cannot bring it back next frame.
  auto queue_check = [&](uint64_t& here, uint64_t& all) {
    if (queue_keeps(static_cast<uint32_t>(object))) return keep(here, all);
    st.visible = 0;
    ++site->queue;
    ++s_counters.queue;
    return 1;
  };
  if (psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, th, f)) return keep(site->visible, s_counters.visible);
  if (psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, th, m))
    return site->queue_guard ? queue_check(site->guard, s_counters.guard) : keep(site->guard, s_counters.guard);
  // Only an object already visible gets the widest margin, which stops it from flickering at the
  // edge.
  if (st.visible &&
      psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, th, m + rescale(static_cast<int32_t>(s_params.hysteresis))))
    return site->queue_guard ? queue_check(site->hysteresis, s_counters.hysteresis)
                             : keep(site->hysteresis, s_counters.hysteresis);
  st.visible = 0;
  ++site->outside;
  ++s_counters.outside;
  return 1;
}

int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t address, uint32_t insn, int32_t plain, uint32_t* slot) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < s_cone_n; ++i) {
    const ConeSite& s = s_cone[i];
    // A zero insn skips the word check. With a null slot this is a pure query that touches neither
    // cpu nor the counters.
    if (s.address != a || (insn != 0 && s.expected != insn)) continue;
    if (!slot) return 1;
    *slot = static_cast<uint32_t>(psx_ws_aspect_cone_result(
        address, plain, static_cast<int32_t>(cpu->gpr[s.object_reg]), static_cast<int16_t>(cpu->gpr[s.x_reg]),
        static_cast<int16_t>(cpu->gpr[s.z_reg]), static_cast<int16_t>(cpu->gpr[s.y_reg])));
    return 1;
  }
  return 0;
}

void ws_cone_totals(uint64_t out[8], uint32_t highwater[3]) {
  const Counters& c = s_counters;
  const uint64_t v[8] = {c.calls, c.identity, c.vanilla, c.visible, c.guard, c.hysteresis, c.outside, c.queue};
  for (int i = 0; i < 8; ++i) out[i] = v[i];
  for (int i = 0; i < 3; ++i) highwater[i] = s_highwater[i];
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, WsAspectConeSiteDebug* out) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < s_cone_n; ++i) {
    const ConeSite& s = s_cone[i];
    if (s.address != a) continue;
    if (out)
      *out = {s.address | 0x80000000u, s.calls,   s.identity, s.vanilla, s.visible,
              s.guard,                 s.hysteresis, s.outside, s.queue};
    return 1;
  }
  return 0;
}

// ---- Angle ----------------------------------------------------------------

int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m) {
  if (m <= 0 || a == 0) return a;
  // Angles have 4096 units per turn, so 1024 is a right angle, where the tangent has no finite
  // value.
  if (a >= 1024) return 1023;
  // Widens the tangent, not the angle: 512 (45 degrees) with a margin of 53 gives atan(1.33125),
  // which is 604.
  const double r = std::atan((m + 160) / 160.0 * std::tan(a * kTwoPi / 4096.0)) * 4096.0 / kTwoPi;
  const long v = std::lround(r);
  return v <= 0 ? 1 : (v >= 1024 ? 1023 : static_cast<int32_t>(v));
}

int32_t psx_ws_angle_widen(uint32_t limit) {
  ++ws_angle_stats.calls;
  const int32_t a = static_cast<int32_t>(limit);
  const int32_t m = margin_320();
  if (m <= 0) {
    ++ws_angle_stats.identities;
    return a;
  }
  ws_angle_stats.max_vanilla = std::max(ws_angle_stats.max_vanilla, a);
  const int32_t w = psx_ws_widen_angle_q12(a, m);
  ws_angle_stats.max_widened = std::max(ws_angle_stats.max_widened, w);
  return w;
}

int psx_ws_angle_site(uint32_t address, uint32_t insn, uint32_t* slot) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_angle_n; ++i) {
    if (ws_angle_sites[i].address != a || ws_angle_sites[i].expected != insn) continue;
    if (!slot) return 1;
    *slot = static_cast<uint32_t>(psx_ws_angle_widen(static_cast<uint32_t>(static_cast<int16_t>(insn & 0xFFFF))));
    return 1;
  }
  return 0;
}

// ---- Cull scale -----------------------------------------------------------

int32_t psx_ws_cull_scale(int32_t v, int32_t e) {
  const int32_t m = margin_320();
  if (m <= 0 || e <= 0) return v;
  // Computed in 64 bits and clamped, since the product can exceed 32 bits. A value of 100 with
  // half extent 160 and margin 53 becomes 133.
  const int64_t r = static_cast<int64_t>(v) * (e + m) / e;
  return static_cast<int32_t>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int psx_ws_cull_scale_site(uint32_t address, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* slot) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_scale_n; ++i) {
    const WsScaleSite& s = ws_scale_sites[i];
    if (s.address != a || s.expected != insn) continue;
    // Only the configured operand is scaled; scaling both would leave the comparison nearly
    // unchanged.
    if (s.operand_rt)
      rt = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rt), s.half_extent));
    else
      rs = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rs), s.half_extent));
    // Function code 0x2A is SLT; the other case compares unsigned, as SLTU does.
    const bool signed_compare = (insn & 63) == 0x2A;
    *slot = signed_compare ? (static_cast<int32_t>(rs) < static_cast<int32_t>(rt)) : (rs < rt);
    return 1;
  }
  return 0;
}

// ---- SXY ------------------------------------------------------------------

int gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addrs, const uint32_t* fold_words,
                              const uint32_t* vertex_regs, const uint32_t* consumer_addrs,
                              const uint32_t* consumer_words, int count) {
  g_psx_ws_sxy_cull_n = 0;
  if (!kinds || !fold_addrs || !fold_words || !vertex_regs || !consumer_addrs || !consumer_words) {
    ws_site_pages_rebuild();
    return 0;
  }
  count = std::clamp(count, 0, kWsSxyCap);
  for (int i = 0; i < count; ++i) {
    // Skipped kinds leave no gap, so the table index can differ from i. The inputs still hold four
    // entries per site: site 1 starts at index 4 even when site 0 has three vertices.
    if (kinds[i] != 3 && kinds[i] != 4) continue;
    SxySite& s = s_sxy[g_psx_ws_sxy_cull_n++];
    s = SxySite{};
    s.n = kinds[i];
    for (uint32_t k = 0; k < 4; ++k) {
      s.fold_addr[k] = fold_addrs[4 * i + k] & kWsPhysMask;
      s.reg[k] = vertex_regs[4 * i + k] & 31;
      s.fold_word[k] = k < s.n ? fold_words[4 * i + k] : 0;
    }
    s.consumer_addr = consumer_addrs[i] & kWsPhysMask;
    s.consumer_word = consumer_words[i];
  }
  ws_site_pages_rebuild();
  return g_psx_ws_sxy_cull_n;
}

int psx_ws_sxy_cull_vertex_reg(uint32_t address, uint32_t insn, uint32_t (*read_word)(uint32_t)) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < g_psx_ws_sxy_cull_n; ++i) {
    const SxySite& s = s_sxy[i];
    uint32_t k = 0;
    while (k < s.n && !(s.fold_addr[k] == a && s.fold_word[k] == insn)) ++k;
    if (k == s.n) continue;
    // The consumer and the other folds must still hold their configured words, otherwise different
    // code now occupies the addresses and the search goes on. A result of 0 means no site.
    bool intact = read_word(s.consumer_addr) == s.consumer_word;
    for (uint32_t j = 0; j < s.n && intact; ++j)
      if (j != k) intact = read_word(s.fold_addr[j]) == s.fold_word[j];
    if (intact) return static_cast<int>(s.reg[k]);
  }
  return 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex_value) {
  uint32_t r = other & vertex_value;
  const int32_t m = psx_ws_x_margin();
  // Bit 15 is the sign of x and survives the fold only if all vertices lie left of 0. Clearing it
  // for a vertex inside the margin keeps the polygon: with a margin of 53, x -20 clears it and x
  // -60 does not. The other bits are left alone.
  if (m > 0 && (r & 0x8000u)) {
    if (!(static_cast<int16_t>(vertex_value & 0xFFFF) < -m)) r &= ~0x8000u;
  }
  return r;
}
