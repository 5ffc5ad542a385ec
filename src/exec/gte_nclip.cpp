// Precise NCLIP: a second opinion on the sign of the native normal clip from
// the PGXP positions and the render pose, remembered for the last two NCLIP
// commands and offered to the code that branches on the result, with
// per-function and per-site statistics of where the two disagree.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "exec/exec_links.h"
#include "exec/gte.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_state.h"

using Kestralon::GTE::GTEState;

// Set only by widescreen_sign, and cleared before each new evaluation and on invalidation. It says
// that a native result of exactly 0 came from three points whose precise positions all round down
// to the integer ones, so gte_nclip_zero_positive may trust the precise sign.
int g_gte_nclip_zero_safe = 0;

namespace {

struct Verdict {
  // The value the precise sign was worked out against. Readers compare their own MAC0 with it, so
  // a verdict is not applied to the result of some other command.
  int32_t native = 0;
  int precise_valid = 0;
  int8_t precise_sign = 0;
  int horizontal_saturated = 0;
  uint32_t generation = 0;
};
Verdict s_last, s_previous;

int s_nclip_exact_enabled = 1;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

GteNclipStat s_nclip_func[256], s_nclip_site[256];
uint32_t s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }

inline bool quiet() { return gte_precision_speculative_depth() > 0 || gte_replay_sandbox_open(); }

// Open addressing over 256 slots; null (and counted as dropped) when full.
GteNclipStat* slot_of(GteNclipStat* table, uint32_t* dropped, uint32_t key) {
  // The multiplication spreads nearby addresses and its top 8 bits pick the first slot, 0 to 255.
  // A key of 0 marks a free slot, and entries are never removed singly, so a probe may stop at the
  // first free one.
  uint32_t i = (key * 0x9E3779B1u) >> 24;
  for (int n = 0; n < 256; ++n, i = (i + 1) & 255u) {
    if (table[i].key == key) return &table[i];
    if (table[i].key == 0) {
      table[i].key = key;
      return &table[i];
    }
  }
  ++*dropped;
  return nullptr;
}

void site_note(uint32_t site, bool correction, bool fallback) {
  GteNclipStat* s = slot_of(s_nclip_site, &s_nclip_site_dropped, site);
  if (!s) return;
  ++s->calls;
  // In the site table, second counts answers that differ from the native sign and third counts
  // fallbacks. The function table uses the same fields for disagreements and for points at a
  // coordinate limit.
  if (correction) ++s->second;
  if (fallback) ++s->third;
  s->frame = pgxp_trace_frame();
}

// Widescreen precise sign (step 3).
void widescreen_sign(const GTEState* g, int32_t mac0) {
  uint32_t words[3];
  int32_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    words[i] = static_cast<uint16_t>(g->SXY[i].x) | (static_cast<uint32_t>(static_cast<uint16_t>(g->SXY[i].y)) << 16);
    // One point without a precise position makes the whole triangle a fallback. The verdict then
    // stays invalid, because the caller cleared precise_valid beforehand.
    if (!pgxp_get_gte_sxy_checked(i, words[i], 1, &x[i], &y[i])) {
      ++s_nclip_fallbacks;
      return;
    }
  }
  ++s_nclip_precise_hits;
  // Same orientation as the native formula, in 16.16 coordinates: points (0,0), (10,0) and (0,10)
  // give 10 * 10 - 0 * 0, scaled by 2^32, so d is positive.
  const int64_t d = (int64_t{y[2]} - y[0]) * (int64_t{x[1]} - x[0]) - (int64_t{y[1]} - y[0]) * (int64_t{x[2]} - x[0]);
  s_last.precise_sign = static_cast<int8_t>(sign_of(d));
  s_last.precise_valid = 1;
  s_last.generation = gte_precision_generation();

  const uint32_t h = gte_effective_h(g->H);
  // The depth queue holds four entries, and the newest three belong to SXY 0 to 2.
  const int z[3] = {g->SZ[1], g->SZ[2], g->SZ[3]};
  // Each point must agree with its precise position (exactly, or by lying
  // really beyond the X limit it was clamped to) for the verdicts to hold.
  bool chain = true, exact = true, beyond = false, at_limit = false, in_front = true, y_inside = true;
  for (int i = 0; i < 3 && chain; ++i) {
    const int sx = g->SXY[i].x, sy = g->SXY[i].y;
    const int32_t px = x[i] >> 16;
    const bool y_agrees = sy == (y[i] >> 16) && px >= -4095 && px <= 4095;
    // This admits the boundary that the strict test below refuses. With h = 1000 and z = 500 the
    // depth passes here, but 1000 < 1000 is false, so in_front drops and only the zero verdict is
    // lost.
    const bool depth_ok = z[i] != 0 && static_cast<uint32_t>(z[i]) >= (h >> 1);
    bool agrees = y_agrees && depth_ok;
    if (sx < -1023 || sx > 1022) {
      at_limit = true;
      // The limits are 1024.0 and -1024.0 in 16.16. A point at sx 1023 whose precise x is 1023.5
      // (0x3FF8000) was not clamped, so it breaks the chain.
      const bool really = (sx == 1023 && x[i] > 0x3FFFFFF) || (sx == -1024 && x[i] < -0x4000000);
      agrees = agrees && really;
      if (really) beyond = true;
      exact = false;
    } else {
      if (sx != px) exact = false;
      agrees = agrees && sx == px;
      if (sy < -1023 || sy > 1022) y_inside = false;
      else if (!(h < 2u * static_cast<uint32_t>(z[i]))) in_front = false;
    }
    chain = agrees;
  }
  s_last.horizontal_saturated = chain && beyond ? 1 : 0;
  // A clamped or off-by-one point can produce a zero by itself, so every point has to match
  // exactly and lie inside the limits before a zero may be reinterpreted.
  g_gte_nclip_zero_safe = chain && exact && in_front && y_inside && !at_limit && mac0 == 0 ? 1 : 0;

  // A native 0 against a nonzero d counts as a disagreement; d == 0 does not.
  const bool disagree = (d > 0 && mac0 <= 0) || (d < 0 && mac0 >= 0);
  if (disagree) ++s_nclip_disagreements;
  uint32_t key = pgxp_trace_pc();
  // Key 0 would read as a free slot.
  if (key == 0) key = 1;
  if (GteNclipStat* f = slot_of(s_nclip_func, &s_nclip_func_dropped, key)) {
    ++f->calls;
    if (disagree) ++f->second;
    bool limit = false;
    for (int i = 0; i < 3; ++i)
      for (int v : {int{g->SXY[i].x}, int{g->SXY[i].y}})
        if (v == -1024 || v == 1023) limit = true;
    if (limit) ++f->third;
    f->frame = pgxp_trace_frame();
  }
}

// Determinant of the left 3x3 part of the three rows; the fourth column is not used.
double det3(const float r[3][4]) {
  const double a = r[0][0], b = r[0][1], c = r[0][2];
  const double d = r[1][0], e = r[1][1], f = r[1][2];
  const double g = r[2][0], h = r[2][1], i = r[2][2];
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

int32_t gte_nclip_precise_evaluate(GTEState* g, int32_t mac0) {
  uint32_t words[3];
  for (int i = 0; i < 3; ++i)
    words[i] = static_cast<uint16_t>(g->SXY[i].x) | (static_cast<uint32_t>(static_cast<uint16_t>(g->SXY[i].y)) << 16);
  const bool q = quiet();

  // 1. Geometry correction's precise cross product.
  if (gte_geometry_correction_enabled() && !q && !psx_overlay_shadow_diff_active()) {
    int64_t p = 0;
    if (pgxp_gte_nclip_precise(words[0], words[1], words[2], &p) && p != 0 && sign_of(p) != sign_of(mac0)) {
      const int correct = pgxp_culling();
      if (correct) {
        // Adding 1 before negating keeps the most negative 64-bit value from overflowing.
        const uint64_t magnitude = p < 0 ? static_cast<uint64_t>(-(p + 1)) + 1u : static_cast<uint64_t>(p);
        uint64_t b = (magnitude + 0x80000000u) >> 32;
        // Dropping the 32 fraction bits may round a thin triangle to 0, which would lose the sign.
        // For p = -0x40000000 the sum shifts down to 0, is raised to 1, and mac0 becomes -1.
        if (b < 1) b = 1;
        if (b > 0x7FFFFFFF) b = 0x7FFFFFFF;
        mac0 = p < 0 ? -static_cast<int32_t>(b) : static_cast<int32_t>(b);
      }
      pgxp_note_nclip(1, correct);
    }
  }

  // 2. The last verdict becomes the previous one.
  const int previous_valid = s_previous.precise_valid;
  s_previous = s_last;
  if (q) s_previous.precise_valid = previous_valid;
  // Stored after step 1 but before step 4. A value replaced by the render pose has another sign
  // than this one, so it cannot match, and gte_nclip_exact_sign then keeps the render pose's
  // answer.
  s_last.native = mac0;
  s_last.precise_valid = 0;
  s_last.horizontal_saturated = 0;
  g_gte_nclip_zero_safe = 0;

  // 3. The widescreen precise sign, while the option is on and the picture
  // is actually widened (a positive x margin): at 4:3 the game's own sign
  // stands.
  if (!q && gpu_ws_precise_nclip_enabled()) widescreen_sign(g, mac0);

  // 4. The render pose's sign.
  PsxRenderPose pose{};
  gte_render_pose_get(&pose);
  if (pose.active && pgxp_gpu_render_projective_enabled()) {
    auto count = [](const char* name) { g_exec_links.mod->psx_mod_counter_add(name, 1); };
    count("vr.nclip.render.total");
    float rec[3][4];
    bool all = true;
    for (int i = 0; i < 3 && all; ++i) all = pgxp_get_gte_projection(i, words[i], rec[i]) != 0;
    bool corrected = false;
    if (all) {
      count("vr.nclip.render.precise");
      const double f = det3(rec);
      // A zero determinant gives no opinion and leaves mac0 alone. Otherwise only the sign is
      // replaced: mac0 = 250 with f = -3.5 returns -1.
      if (f != 0.0 && (f > 0 ? 1 : -1) != sign_of(mac0)) {
        mac0 = f > 0 ? 1 : -1;
        corrected = true;
        count("vr.nclip.render.corrected");
      }
    } else {
      count("vr.nclip.render.miss");
    }
    if (corrected || mac0 != 0)
      count(mac0 > 0 ? "vr.nclip.render.positive" : "vr.nclip.render.negative");
    else
      count("vr.nclip.render.zero");
  }
  return mac0;
}

// Run whenever the precision timeline moves to a new generation, so no verdict outlives the
// positions it came from. Statistics are kept.
void gte_nclip_invalidate() {
  s_last.precise_valid = 0;
  s_previous.precise_valid = 0;
  g_gte_nclip_zero_safe = 0;
}

// Returns -1, 0 or 1. With a stored native of -3 and a precise sign of 1, a caller passing -3 gets
// 1 and the site records a correction; a caller passing -4 gets the native -1 and a fallback.
int gte_nclip_exact_sign(int32_t mac0, uint32_t site) {
  const int native = sign_of(mac0);
  int answer = native;
  bool used = false;
  if (s_nclip_exact_enabled && s_last.precise_valid && mac0 == s_last.native) {
    answer = s_last.precise_sign;
    used = true;
  }
  if (!quiet()) site_note(site, used && answer != native, !used);
  return answer;
}

namespace {
// Answers only for a triangle with a point truly beyond the X limit, while the generation is still
// the one it was judged in. On 0, out is left untouched.
int wide_sign(const Verdict& v, int32_t mac0, int* out) {
  if (!v.horizontal_saturated || !v.precise_valid || mac0 != v.native ||
      v.generation != gte_precision_generation() || quiet())
    return 0;
  if (out) *out = v.precise_sign;
  return 1;
}
}  // namespace

int gte_nclip_native_wide_sign(int32_t mac0, int* out) { return wide_sign(s_last, mac0, out); }
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* out) { return wide_sign(s_previous, mac0, out); }

// Tells whether a native 0 should be taken as positive. A nonzero result or a disabled option
// returns 0 without touching the statistics; an unusable verdict returns 0 and is noted as a
// fallback.
int gte_nclip_zero_positive(int32_t mac0, uint32_t site) {
  if (mac0 != 0 || s_last.native != 0 || !s_nclip_exact_enabled || !gpu_ws_precise_nclip_enabled()) return 0;
  const bool safe = s_last.precise_valid && g_gte_nclip_zero_safe && s_last.generation == gte_precision_generation();
  if (safe && quiet()) return 0;
  if (!safe || psx_overlay_shadow_diff_active()) {
    if (!quiet()) site_note(site, false, true);
    return 0;
  }
  const int answer = s_last.precise_sign > 0 ? 1 : 0;
  site_note(site, answer == 1, false);
  return answer;
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on ? 1 : 0; }
int gte_nclip_exact_enabled() { return s_nclip_exact_enabled; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

namespace {
// Copies in slot order, not by count, and stops at capacity. With a null out it only counts, still
// up to capacity.
uint32_t copy_used(const GteNclipStat* table, GteNclipStat* out, int capacity) {
  uint32_t n = 0;
  for (int i = 0; i < 256; ++i) {
    if (!table[i].key) continue;
    if (static_cast<int>(n) >= capacity) break;
    if (out) out[n] = table[i];
    ++n;
  }
  return n;
}
}  // namespace

uint32_t gte_nclip_func_stats(GteNclipStat* out, int capacity) { return copy_used(s_nclip_func, out, capacity); }
uint32_t gte_nclip_site_stats(GteNclipStat* out, int capacity) { return copy_used(s_nclip_site, out, capacity); }

void gte_nclip_stats_dropped(uint32_t* func, uint32_t* site) {
  if (func) *func = s_nclip_func_dropped;
  if (site) *site = s_nclip_site_dropped;
}

// Zeroed keys free every slot. The hit, fallback and disagreement totals are separate and keep
// running.
void gte_nclip_stats_reset() {
  std::memset(s_nclip_func, 0, sizeof s_nclip_func);
  std::memset(s_nclip_site, 0, sizeof s_nclip_site);
  s_nclip_func_dropped = s_nclip_site_dropped = 0;
}
