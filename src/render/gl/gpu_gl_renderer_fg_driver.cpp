// Frame generation's switches, rates, holds and statistics, and its
// bookkeeping at real presents: which display buffer was shown, flips
// against repeated presents, finishing the shown buffer's frame list, the
// guards' signals and the time budget, and whether the two latest lists can
// be planned from. Planning and drawing in-between frames are not built
// yet, so every real present is shown as it comes.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_camera_fit.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/render_thread.h"

namespace glr {

int s_fg_force = 0, s_fg_reproject = 0;
int s_fg_vblanks = 0, s_fg_flip_vb = 1, s_fg_last_dx = 0, s_fg_last_dy = 0;
uint64_t s_fg_flips = 0, s_fg_dups = 0;

std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{59.94};
double s_fg_cost_ema_pub = 0.0, s_fg_fit_s = 0.0;
int s_fg_last_n = 0, s_fg_last_slots = 0;
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = nullptr;
std::atomic<int> s_fg_late{0};
FgPace s_fg_pace = {};
FgBreaker s_fg_brk = {};
int s_fg_brk_init = 0, s_fg_ceil_init = 0, s_fg_cost_init = 0;
FgCeiling s_fg_ceil = {};
FgCost s_fg_cost = {};
FgFit s_fg_fit = {};
uint64_t s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0, s_fg_last_gen_ns = 0;
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_last_match_ms = 0.0;
std::atomic<uint64_t> s_fg_gen_cost_ns{0}, s_fg_gen_measured{0};
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
uint64_t s_fg_generated = 0, s_fg_real_presents = 0, s_fg_skipped_plan = 0;
uint64_t s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0;
uint64_t s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0;
uint64_t s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0;
uint64_t s_fg_ignored_late = 0, s_fg_ignored_bp = 0, s_fg_rejected = 0, s_fg_skip_unplaced = 0;
const char* s_fg_reject_why = nullptr;
char s_fg_noplan_why[96] = "";

namespace {

int32_t iword(const void* p, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}

double guest_hz() {
  const double g = s_fg_guest_hz.load();
  return g > 1.0 ? g : 59.94;
}

double now_s() { return static_cast<double>(rt_now_ns()) * 1e-9; }

void ceil_init() {
  if (s_fg_ceil_init) return;
  fg_ceiling_init(&s_fg_ceil, 15, 2.0);
  s_fg_ceil_init = 1;
}

void cost_init() {
  if (s_fg_cost_init) return;
  fg_cost_init(&s_fg_cost, 2.0, 16.0);
  s_fg_cost_init = 1;
}

void breaker_init() {
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  if (s_fg_reproject)
    fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
  s_fg_brk_init = s_fg_reproject + 1;
}

bool generation_active() {
  return s_fg_last_gen_ns != 0 && rt_now_ns() - s_fg_last_gen_ns < 500000000ull;
}

// The guards' signals of one real present: a late guest, holds and queue
// back-pressure trip the breaker only while frames are being generated.
void present_signals(bool stale) {
  if (s_fg_late.exchange(0)) {
    if ((s_fg_reproject && s_fg_gen_cpu_ms < 3.0) || !generation_active())
      ++s_fg_ignored_late;
    else
      fg_trip("guest late");
  }
  if (const char* why = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = why;
  s_fg_bp_seen = rt_backpressure_events();
  RenderThreadStats st{};
  rt_get_stats(&st);
  const uint64_t waited = st.frame_wait_ns + st.ring_full_ns;
  const double grown = waited > s_fg_bp_ns_seen ? static_cast<double>(waited - s_fg_bp_ns_seen) * 1e-9 : 0.0;
  s_fg_bp_ns_seen = waited;
  bool skip_behind = false;
  if (grown > s_fg_flip_vb * 0.25 / guest_hz()) {
    if (generation_active()) {
      fg_trip("queue backed up");
    } else {
      ++s_fg_ignored_bp;
      skip_behind = true;
    }
  } else if (grown > 0.0) {
    ++s_fg_ignored_bp;
  }
  if (!skip_behind && stale && generation_active()) {
    ++s_fg_trip_behind;
    ceil_init();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now_s());
  }
}

// Whether the two latest lists can be planned from; the reason when not.
bool lists_usable(bool newer_elsewhere) {
  const FgFrameList& o = s_fg_l[s_fg_older];
  const FgFrameList& n = s_fg_l[s_fg_newer];
  const char* why = newer_elsewhere ? "newer list is another buffer"
                    : !o.valid      ? "older list invalid"
                    : !n.valid      ? "newer list invalid"
                                    : nullptr;
  if (why) {
    std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "%s", why);
    s_fg_last_n = 0;
    return false;
  }
  if (o.rect[2] != n.rect[2] || o.rect[3] != n.rect[3])
    std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                  o.rect[2], o.rect[3], o.rect[0], o.rect[1], n.rect[2], n.rect[3], n.rect[0], n.rect[1]);
  else if (o.wide_w != n.wide_w)
    std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "wide width changed");
  else if (o.scale <= 0)
    std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "no scale");
  else
    s_fg_noplan_why[0] = '\0';
  if (s_fg_noplan_why[0]) {
    s_fg_last_n = 0;
    return false;
  }
  return true;
}

}  // namespace

void fg_trip(const char* reason) {
  breaker_init();
  if (reason && reason[0] == 'g')
    ++s_fg_trip_late;
  else
    ++s_fg_trip_bp;
  const double now = now_s();
  fg_breaker_trip(&s_fg_brk, reason, now);
  ceil_init();
  fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now);
}

void fg_boundary_note() {
  const double g = s_fg_guest_hz.load();
  if (!s_fg_on || !(g > 1.0)) return;
  if (fg_pace_note(&s_fg_pace, now_s(), 1.0 / g, 2.0 / g)) s_fg_late.store(1);
}

void fg_present_note(int type, const void* payload, bool stale) {
  // The present's arguments follow its 13 header words.
  int32_t rect[4];
  rect[0] = iword(payload, 13);
  rect[1] = iword(payload, 14);
  if (type == 31) {
    rect[2] = iword(payload, 15);
    rect[3] = iword(payload, 16);
  } else {
    const int w = g_wide_w - 2 * g_wide_off;
    rect[2] = w < 1 ? 320 : w;
    rect[3] = iword(payload, 15);
  }
  fg_take_break();
  fg_buffers_note(rect);

  ++s_fg_vblanks;
  if (s_fg_have_last && rect[0] == s_fg_last_dx && rect[1] == s_fg_last_dy) {
    ++s_fg_dups;
  } else {
    ++s_fg_flips;
    s_fg_flip_vb = s_fg_have_last ? (s_fg_vblanks < 4 ? s_fg_vblanks : 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = rect[0];
    s_fg_last_dy = rect[1];
  }

  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && std::memcmp(s_fg_buf[s_fg_cur_buf], rect, sizeof rect) == 0) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }
  FgFrameList& newer = s_fg_l[s_fg_newer];
  const bool elsewhere = newer.valid && (newer.rect[0] != rect[0] || newer.rect[1] != rect[1]);
  if (!elsewhere) {
    newer.wide = type == 32;
    // Recorded presents never show a 24-bit display: those are drawn with
    // the context taken.
    newer.depth24 = 0;
    newer.force43 = type == 31 ? iword(payload, 18) != 0 : 0;
  }

  present_signals(stale);
  breaker_init();
  const double interval = s_fg_flip_vb / guest_hz();
  s_fg_last_slots = fg_slots(interval, s_fg_refresh_hz.load());
  const double real_cost = s_fg_swap_ema + s_fg_flip_vb * s_fg_real_ema;
  s_fg_fit_s = 0.85 * interval - real_cost - s_fg_swap_ema;
  // Planning and generation are not built: a usable pair is noted, and the
  // real frame is shown as it comes.
  lists_usable(elsewhere);
  s_fg_last_n = 0;
}

}  // namespace glr

using namespace glr;

void gl_renderer_set_frame_generation(int on) {
  handover("frame_generation");
  s_fg_on = on ? 1 : 0;
  const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
  s_fg_force = force && force[0] == '1';
  fg_invalidate();
}

int gl_renderer_frame_generation() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
  handover("frame_generation_method");
  const int m = method == 1 ? 1 : 0;
  if (m == s_fg_reproject) return;
  s_fg_reproject = m;
  fg_invalidate();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest) {
  s_fg_refresh_hz.store(refresh_hz);
  if (guest > 1.0) s_fg_guest_hz.store(guest);
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = s_fg_generated;
  if (real) *real = s_fg_real_presents;
}

void gl_renderer_frame_gen_costs(uint64_t* generated, double* cost_ns) {
  uint64_t total = 0, measured = 0;
  for (;;) {
    const uint32_t a = s_fg_gen_cost_seq.load();
    if (a & 1u) continue;
    total = s_fg_gen_cost_ns.load();
    measured = s_fg_gen_measured.load();
    if (s_fg_gen_cost_seq.load() == a) break;
  }
  if (generated) *generated = s_fg_generated;
  if (cost_ns) *cost_ns = measured ? static_cast<double>(total) / static_cast<double>(measured) : 0.0;
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on) return;
  const char* why;
  if (kind == 1) {
    if (s_fg_reproject) return;
    why = "dynres over budget";
  } else {
    why = "dynres stepped down";
    if (s_fg_reproject && seconds > 0.05) seconds = 0.05;
  }
  if (seconds <= 0.0) seconds = 0.1;
  s_fg_hold_reason.store(why);
  const uint64_t until = rt_now_ns() + static_cast<uint64_t>(seconds * 1e9);
  uint64_t cur = s_fg_hold_until.load();
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
  }
}

double gl_renderer_frame_gen_real_share() {
  if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_record_mode()) return 1.0;
  const double interval = s_fg_flip_vb / guest_hz();
  const double refresh = s_fg_refresh_hz.load();
  if (interval <= 0.0 || refresh <= 0.0 || s_fg_flip_vb <= 1) return 1.0;
  const int slots = fg_slots(interval, refresh);
  const double cost = s_fg_cost_ema_pub;
  if (slots <= 1 || cost <= 0.0) return 1.0;
  const double c = cost + s_fg_swap_ema;
  if (c <= 0.0) return 1.0;
  const double share = (0.85 * interval - (slots - 1) * c) / interval;
  return share < 0.35 ? 0.35 : (share > 1.0 ? 1.0 : share);
}

namespace {

// Members appended to a bounded buffer: a member that does not fit is left
// out whole (with everything after it), so the text is always complete
// members, and the length is what was written.
struct JsonOut {
  char* buf;
  int size, len = 0;
  bool full = false;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<size_t>(size - len), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= size - len) {
      full = true;
      buf[len] = '\0';
      return;
    }
    len += n;
  }
  // A member whose value is a text, escaped.
  void text(const char* key, const char* value) {
    char esc[256];
    size_t e = 0;
    for (const char* c = value ? value : ""; *c && e + 7 < sizeof esc; ++c) {
      const unsigned char ch = static_cast<unsigned char>(*c);
      if (ch == '"' || ch == '\\') {
        esc[e++] = '\\';
        esc[e++] = static_cast<char>(ch);
      } else if (ch < 0x20) {
        e += static_cast<size_t>(std::snprintf(esc + e, sizeof esc - e, "\\u%04x", ch));
      } else {
        esc[e++] = static_cast<char>(ch);
      }
    }
    esc[e] = '\0';
    add(",\"%s\":\"%s\"", key, esc);
  }
};

unsigned long long u(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

int gl_renderer_frame_gen_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  // Off, there is nothing to report: the caller answers "enabled":0 itself.
  if (!s_fg_on) return 0;
  ceil_init();
  cost_init();
  const double now = now_s();
  const bool open = s_fg_brk_init == 0 || fg_breaker_open(&s_fg_brk, now);
  const double breaker_s = s_fg_brk_init && s_fg_brk.until > now ? s_fg_brk.until - now : 0.0;
  const uint64_t hold = s_fg_hold_until.load(), now_ns = rt_now_ns();
  const double held_s = hold > now_ns ? static_cast<double>(hold - now_ns) * 1e-9 : 0.0;
  const FgViewFit& v0 = s_fg_fit.view[0];
  // No fitted view is no turn (not the half turn of a zero quaternion).
  const double w = s_fg_fit.views == 0 ? 1.0 : (std::fabs(v0.rot[0]) < 1.0 ? std::fabs(v0.rot[0]) : 1.0);
  const double shift =
      std::sqrt(v0.shift[0] * v0.shift[0] + v0.shift[1] * v0.shift[1] + v0.shift[2] * v0.shift[2]);
  // The ceiling's limit now, without stepping the render thread's copy.
  FgCeiling ceiling = s_fg_ceil;
  const int limit = fg_ceiling_get(&ceiling, now);
  JsonOut o{buffer, size};
  o.add("\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,"
        "\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,"
        "\"refresh_hz\":%.1f,\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,"
        "\"swap_ms\":%.3f,\"match_ms\":%.3f",
        s_fg_on, s_fg_on && s_rth_on && open ? 1 : 0, s_fg_force, u(s_fg_generated), u(s_fg_real_presents),
        u(s_fg_flips), u(s_fg_dups), u(s_fg_flushed), u(s_fg_skipped_plan), s_fg_last_n, s_fg_last_slots,
        s_fg_flip_vb, s_fg_refresh_hz.load(), 1000.0 * s_fg_real_ema, 1000.0 * s_fg_cost.ema, s_fg_gen_cpu_ms,
        s_fg_gen_gpu_ms, 1000.0 * s_fg_swap_ema, s_fg_last_match_ms);
  o.add(",\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,"
        "\"trips\":%u",
        s_fg_fit.prims, s_fg_fit.views, v0.pairs, v0.inliers, s_fg_src_seen, breaker_s, s_fg_brk.trips);
  o.text("last_trip", s_fg_brk.reason);
  o.add(",\"held_s\":%.2f", held_s);
  o.text("last_hold", s_fg_hold_why);
  o.add(",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,"
        "\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d,\"trips_late\":%llu,"
        "\"trips_backed_up\":%llu,\"trips_behind\":%llu,\"place_camera\":%u,\"place_object\":%u,"
        "\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu",
        u(s_swaps_total), s_fg_cost.samples, s_fg_cost.cold_discarded, s_fg_cost.probes, u(s_fg_ignored_late),
        u(s_fg_ignored_bp), 1000.0 * s_fg_real_ema, 1000.0 * s_fg_real_gpu_ema, limit,
        u(s_fg_trip_late), u(s_fg_trip_bp), u(s_fg_trip_behind), s_fg_fit.n_camera, s_fg_fit.n_object,
        s_fg_fit.n_neighbour, s_fg_fit.n_unchanged, u(s_fg_skip_unplaced));
  // Depth reprojection is not built: its figures are zero.
  o.add(",\"rp_older\":0,\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,"
        "\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu",
        0.0, 2.0 * std::acos(w) * 57.29578, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok,
        u(s_fg_rejected));
  o.text("reject_why", s_fg_reject_why);
  o.text("noplan_why", s_fg_noplan_why);
  o.add(",\"rp_ms\":[0.000,0.000,0.000],\"rp_zn\":0,\"reprojected\":0,\"reproject_fallback\":0,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_reproject, u(s_fg_np_brk), u(s_fg_np_stale), u(s_fg_np_held), u(s_fg_np_room), u(s_fg_end_ahead),
        u(s_fg_end_bp), u(s_fg_end_phase));
  return o.len;
}
