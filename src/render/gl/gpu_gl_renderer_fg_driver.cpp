// Frame generation's driver: switches, rates, holds and statistics, and
// at each real present the decision. The present's bookkeeping (which
// display buffer was shown, flips against repeated presents, finishing the
// shown buffer's frame list, the guards' signals, the time budget, whether
// the two latest lists can be planned from), then how many frames fit, the
// camera fit for them, and the plan: the real frame is composed into a kept
// surface, the render thread's tick shows the generated frames at their
// display slots (primitive replay) and then the kept real frame. Generated
// frames are timed with GPU timer queries, read without stalling.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_camera_fit.h"
#include "render/gl/fg_placement.h"
#include "render/gl/fg_capture.h"
#include "render/gl/fg_classes.h"
#include "render/gl/fg_reproject.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/render_thread.h"

namespace glr {

// s_fg_force comes from the environment and overrides the guards. s_fg_reproject is the method, 0
// for redraw and 1 for depth reprojection.
int s_fg_force = 0, s_fg_reproject = 0;
// s_fg_vblanks counts presents since the last flip. At a flip it becomes s_fg_flip_vb, limited to
// 4, from which the time budget is computed. s_fg_last_dx and s_fg_last_dy are the shown buffer's
// origin, used to tell a flip from a repeat.
int s_fg_vblanks = 0, s_fg_flip_vb = 1, s_fg_last_dx = 0, s_fg_last_dy = 0;
uint64_t s_fg_flips = 0, s_fg_dups = 0;

// A refresh rate of 0 means not configured yet. The guest rate is only replaced by values above 1.
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{59.94};
double s_fg_cost_ema_pub = 0.0, s_fg_fit_s = 0.0;
int s_fg_last_n = 0, s_fg_last_slots = 0;
// Time on the rt_clock_ns clock before which nothing is planned; it is only ever moved later.
std::atomic<uint64_t> s_fg_hold_until{0};
// Handed over by pointer, so a reason must be a string that outlives the call, such as a literal.
// The next present takes it and leaves null; s_fg_hold_why then keeps it for the statistics.
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = nullptr;
std::atomic<int> s_fg_late{0};
FgPace s_fg_pace = {};
FgBreaker s_fg_brk = {};
// s_fg_brk_init holds the method plus 1, so 0 means not set up and a change of method shows as a
// mismatch.
int s_fg_brk_init = 0, s_fg_ceil_init = 0, s_fg_cost_init = 0;
FgCeiling s_fg_ceil = {};
FgCost s_fg_cost = {};
FgFit s_fg_fit = {};
uint64_t s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0, s_fg_last_gen_ns = 0;
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_last_match_ms = 0.0;
std::atomic<uint64_t> s_fg_gen_cost_ns{0}, s_fg_gen_measured{0};
// Odd while the cost sum and its count are being updated, even otherwise; readers on another
// thread use it to get a matching pair.
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
uint64_t s_fg_generated = 0, s_fg_real_presents = 0, s_fg_skipped_plan = 0;
uint64_t s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0;
uint64_t s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0;
uint64_t s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0;
uint64_t s_fg_ignored_late = 0, s_fg_ignored_bp = 0, s_fg_rejected = 0, s_fg_skip_unplaced = 0;
const char* s_fg_reject_why = nullptr;
char s_fg_noplan_why[96] = "";

// The plan's clock, in nanoseconds: the present's start, the length of the guest's interval, the
// distance between display slots, and when the next picture is due. s_fg_due outlives a plan so
// that the cadence can carry on into the next one.
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0;
int s_fg_capture_real = 0, s_fg_presenting = 0, s_fg_real_kept = 0;
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
uint8_t* s_fg_real_p = nullptr;
uint32_t s_fg_real_cap = 0, s_fg_real_bytes = 0;
GLuint s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_hr_fbo = 0;
int s_fg_hr_S = 0;
GLuint s_fg_w_tex = 0, s_fg_w_rb = 0, s_fg_w_fbo = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;
// Three places for each primitive; the capacity counts primitives, not vertices.
FgPlace* s_fg_verts = nullptr;
uint32_t s_fg_verts_cap = 0;
float *s_fg_px = nullptr, *s_fg_py = nullptr;
uint32_t s_fg_pos_cap = 0;
int s_fg_src_older = 0;
// Ring of four timer queries with the CPU time of the same frame beside each. s_fg_qh and s_fg_qt
// run freely and are reduced modulo 4 for the slot, so tail 5 reads slot 1; equal counters mean an
// empty ring.
GLuint s_fg_q[4] = {0, 0, 0, 0};
uint64_t s_fg_q_cpu[4] = {0, 0, 0, 0};
uint32_t s_fg_qh = 0, s_fg_qt = 0;
int s_fg_qok = -1;

// Makes room for three floats per primitive in both position arrays, doubling from 256, so 600
// primitives give a capacity of 1024. Existing contents survive.
bool fg_grow_positions(uint32_t prims) {
  if (prims <= s_fg_pos_cap) return true;
  uint32_t cap = s_fg_pos_cap ? s_fg_pos_cap : 256;
  while (cap < prims) cap *= 2;
  auto* px = static_cast<float*>(std::realloc(s_fg_px, static_cast<size_t>(cap) * 12));
  if (!px) return false;
  s_fg_px = px;
  auto* py = static_cast<float*>(std::realloc(s_fg_py, static_cast<size_t>(cap) * 12));
  // The capacity is raised only after both arrays have grown. If this one fails, the first is
  // merely larger than recorded and a later call tries again.
  if (!py) return false;
  s_fg_py = py;
  s_fg_pos_cap = cap;
  return true;
}

void fg_surface_warm(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Both the scissor box and the stencil mask limit glClear, so they are opened up first to reach
  // the whole surface.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  // A new surface's first frames do not count as cost.
  fg_cost_cold(&s_fg_cost, 2);
}

// Kept apart from the main scratch surface so that a change of wide width or output scale rebuilds
// only this one. Zeroed names and sizes make the next fg_surfaces_ensure allocate again.
void fg_wide_surface_free() {
  if (s_fg_w_fbo) p_glDeleteFramebuffers(1, &s_fg_w_fbo);
  if (s_fg_w_tex) glDeleteTextures(1, &s_fg_w_tex);
  if (s_fg_w_rb) p_glDeleteRenderbuffers(1, &s_fg_w_rb);
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
}

void fg_surfaces_free() {
  if (s_fg_hr_fbo) p_glDeleteFramebuffers(1, &s_fg_hr_fbo);
  if (s_fg_hr_tex) glDeleteTextures(1, &s_fg_hr_tex);
  if (s_fg_hr_rb) p_glDeleteRenderbuffers(1, &s_fg_hr_rb);
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
  fg_wide_surface_free();
}

// For a context that no longer exists: names are set to zero without being deleted here, since
// they mean nothing in a new context. The plan and the kept frame are dropped with them, and both
// ring counters are reset so that no harvest asks for a query named 0.
void fg_forget_gl() {
  rp_forget_gl();
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
  s_fg_pending = 0;
  for (GLuint& q : s_fg_q) q = 0;
  s_fg_qok = -1;
  s_fg_qh = s_fg_qt = 0;
}

// Called at every plannable present unless s_hiw is set, so it does nothing when sizes still
// match. Returns 0 without a context or when an allocation fails.
int fg_surfaces_ensure(int wide) {
  if (!s_ctx) return 0;
  // The scratch surface has the internal-scale surface's layout (its
  // allocated scale), so one copy and one present serve both.
  const int S = s_hr_alloc > s_hr_scale ? s_hr_alloc : s_hr_scale;
  if (S < 1) return 0;
  if (S != s_fg_hr_S || !s_fg_hr_fbo) {
    // Frees the wide surface as well, so a change of internal scale also rebuilds that one when a
    // wide list needs it.
    fg_surfaces_free();
    if (!hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
    s_fg_hr_S = S;
    fg_surface_warm(s_fg_hr_fbo);
  }
  // A wide list is replayed into a native-wide surface of its own, at the
  // scale the game's wide surfaces are drawn at.
  if (wide) {
    if (g_wide_w < 1) return 0;
    if (s_out_scale != s_fg_w_S || g_wide_w != s_fg_w_w || !s_fg_w_fbo) {
      fg_wide_surface_free();
      if (!wide_alloc_surface(s_out_scale, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
      s_fg_w_S = s_out_scale;
      s_fg_w_w = g_wide_w;
      fg_surface_warm(s_fg_w_fbo);
    }
  }
  return 1;
}

// Copies a w by h colour area one to one between framebuffers. The scissor test is switched off
// because it would clip the blit, and both bindings are left at 0, the window.
void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

namespace {

// Reads the i-th 32-bit word; memcpy avoids any demand on the payload's alignment or type.
int32_t iword(const void* p, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}

double guest_hz() {
  const double g = s_fg_guest_hz.load();
  return g > 1.0 ? g : 59.94;
}

double now_s() { return static_cast<double>(rt_clock_ns()) * 1e-9; }

void ceil_init() {
  // Without this check every present would start the ceiling afresh and lose the effect of earlier
  // trips.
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
  // Set up again only after a method change; each method has its own numbers.
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  if (s_fg_reproject)
    fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
  s_fg_brk_init = s_fg_reproject + 1;
}

// True within half a second of the last generated frame. Outside that window, slowness cannot be
// blamed on generation, so callers do not trip on it.
bool generation_active() {
  return s_fg_last_gen_ns != 0 && rt_clock_ns() - s_fg_last_gen_ns < 500000000ull;
}

// The guards' signals of one real present: a late guest, holds and queue
// back-pressure trip the breaker only while frames are being generated.
void present_signals(bool stale) {
  // The exchange uses up the flag even when the signal is ignored, so one late boundary counts
  // once. Reprojection also ignores it while the last measured frame took under 3 ms of CPU time.
  if (s_fg_late.exchange(0)) {
    if ((s_fg_reproject && s_fg_gen_cpu_ms < 3.0) || !generation_active())
      ++s_fg_ignored_late;
    else
      fg_trip("guest late");
  }
  if (const char* why = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = why;
  // Baseline for fg_tick: a count that has moved past this value means new back-pressure, and ends
  // the plan.
  s_fg_bp_seen = rt_backpressure_events();
  RenderThreadStats st{};
  rt_get_stats(&st);
  const uint64_t waited = st.frame_wait_ns + st.ring_full_ns;
  // The render thread reports running totals, so the wait since the previous present is the
  // difference; a total that went down counts as no wait.
  const double grown = waited > s_fg_bp_ns_seen ? static_cast<double>(waited - s_fg_bp_ns_seen) * 1e-9 : 0.0;
  s_fg_bp_ns_seen = waited;
  bool skip_behind = false;
  // A quarter of the guest's interval is the limit: with two vblanks per flip at 59.94 Hz that is
  // about 8.3 ms of waiting.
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
  // A stale present lowers the ceiling on generated frames but leaves the breaker alone, so
  // generation may go on with fewer frames.
  if (!skip_behind && stale && generation_active()) {
    ++s_fg_trip_behind;
    ceil_init();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now_s());
  }
}

// Whether the two latest lists can be planned from; the reason when not.
bool lists_usable(bool newer_elsewhere) {
  // Each refusal leaves its reason in s_fg_noplan_why and sets s_fg_last_n to 0; success empties
  // the text. Validity is tested first because the fields compared below mean nothing in an
  // invalid list.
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
  // Only width and height must agree. Two buffers of 320x240 at 0,0 and 0,240 are ordinary double
  // buffering and pass.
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

// Does nothing when no frame is kept, so the hook can run at any time without a second swap.
void show_kept() {
  if (s_fg_real_kept) fg_present_real();
}

void free_kept() {
  if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
  if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
}

// Finished timer queries of generated frames feed the cost estimator; an
// unfinished one stops the harvest until the next present (no stall).
void fg_harvest_costs() {
  cost_init();
  // Goes from the oldest query to the newest.
  while (s_fg_qok > 0 && s_fg_qt != s_fg_qh) {
    const int slot = static_cast<int>(s_fg_qt % 4);
    GLuint64 avail = 0;
    p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (!avail) break;
    GLuint64 gpu = 0;
    p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
    const uint64_t cpu = s_fg_q_cpu[slot];
    // The dearer of the two sides counts, not their sum, because CPU and GPU work overlap: 1.2 ms
    // of CPU and 2.0 ms of GPU time make a cost of 2.0 ms.
    const double cost = static_cast<double>(cpu > gpu ? cpu : gpu) * 1e-9;
    fg_cost_add(&s_fg_cost, cost, s_fg_fit_s);
    s_fg_cost_ema_pub = s_fg_cost.ema;
    // Makes the sequence odd before the sum and count change; the second increment makes it even
    // again. Keep both updates between the two, or a reader could divide a new sum by an old
    // count.
    s_fg_gen_cost_seq.fetch_add(1);
    s_fg_gen_cost_ns.fetch_add(static_cast<uint64_t>(cost * 1e9));
    s_fg_gen_measured.fetch_add(1);
    s_fg_gen_cost_seq.fetch_add(1);
    s_fg_gen_gpu_ms = static_cast<double>(gpu) * 1e-6;
    s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
    ++s_fg_qt;
  }
}

bool grow_fit_areas(uint32_t prims) {
  if (prims > s_fg_verts_cap) {
    uint32_t cap = s_fg_verts_cap ? s_fg_verts_cap : 256;
    while (cap < prims) cap *= 2;
    auto* v = static_cast<FgPlace*>(std::realloc(s_fg_verts, static_cast<size_t>(cap) * 3 * sizeof(FgPlace)));
    if (!v) return false;
    s_fg_verts = v;
    s_fg_verts_cap = cap;
  }
  return true;
}

// The camera fit for a plan: redraw fits newer -> older first and replays
// the older list when the camera moves forward (its geometry then covers
// what the motion uncovers), else the newer list. False refuses the plan
// (outside forced mode).
bool fit_plan(const FgFrameList& older, const FgFrameList& newer, int n) {
  const uint64_t t = rt_clock_ns();
  // Either list may end up as the source, so the areas are sized for the larger one before the
  // direction is known.
  const uint32_t most = older.prims.count > newer.prims.count ? older.prims.count : newer.prims.count;
  if (!grow_fit_areas(most)) return false;
  FgFitParams params;
  fg_cam_defaults(&params);
  params.keep_partial = static_cast<unsigned>(s_fg_reproject);
  params.small_view_freeze = static_cast<unsigned>(s_fg_reproject);
  if (s_fg_reproject) params.min_inlier_share = 0.3f;
  int ok = 0;
  s_fg_src_older = 0;
  if (!s_fg_reproject) {
    ok = fg_cam_fit(&newer.prims, &older.prims, &params, &s_fg_fit, s_fg_verts);
    // The view with the most items stands for the camera, and the first one wins a tie. Its shift
    // along the third axis decides: above 0 the older list is replayed, otherwise the newer.
    if (ok) {
      unsigned best = 0;
      int at = -1;
      for (unsigned v = 0; v < s_fg_fit.views && v < 4; ++v)
        if (at < 0 || s_fg_fit.view[v].items > best) {
          best = s_fg_fit.view[v].items;
          at = static_cast<int>(v);
        }
      s_fg_src_older = at >= 0 && s_fg_fit.view[at].shift[2] > 0.0 ? 1 : 0;
    }
  }
  // Runs for reprojection always, and for redraw when the older list was not chosen. It then
  // overwrites the first fit, so s_fg_fit always belongs to the list in src.
  if (!s_fg_src_older) ok = fg_cam_fit(&older.prims, &newer.prims, &params, &s_fg_fit, s_fg_verts);
  const FgFrameList& src = s_fg_src_older ? older : newer;
  // A view that spans a wide list's whole frame buffer spans its sides too.
  if (src.wide)
    for (unsigned v = 0; v < s_fg_fit.views && v < 4; ++v) {
      float* r = s_fg_fit.view[v].rect;
      // With a 320 wide display and an offset of 40, a view covering 0 to 319 becomes -40 to 359.
      // A view that stops short of either edge is left alone.
      if (r[0] <= 0.0f && r[2] >= static_cast<float>(src.rect[2] - 1)) {
        r[0] -= static_cast<float>(src.wide_off);
        r[2] += static_cast<float>(src.wide_off);
      }
    }
  s_fg_last_match_ms = static_cast<double>(rt_clock_ns() - t) * 1e-6;
  if (ok && fg_grow_positions(src.prims.count)) {
    // Tries the first in-between position, the one furthest from a whole step: one half for n = 1,
    // one third for n = 2. One clamped vertex is enough to refuse the fit.
    fg_cam_place(&src.prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, nullptr, 1.0 / (n + 1));
    if (s_fg_fit.clamped > 0) {
      ok = 0;
      s_fg_fit.reason = "camera passes through geometry";
    }
  }
  // Forced mode carries on with a failed fit; otherwise the reason is kept for the statistics and
  // the real frame is presented normally.
  if (!ok && !s_fg_force) {
    ++s_fg_rejected;
    s_fg_reject_why = s_fg_fit.reason;
    return false;
  }
  return true;
}

// The buffer only grows, and a failed realloc leaves the old block and its capacity as they were.
bool keep_payload(const void* payload, uint32_t bytes) {
  if (bytes > s_fg_real_cap) {
    auto* grown = static_cast<uint8_t*>(std::realloc(s_fg_real_p, bytes));
    if (!grown) return false;
    s_fg_real_p = grown;
    s_fg_real_cap = bytes;
  }
  if (bytes) std::memcpy(s_fg_real_p, payload, bytes);
  s_fg_real_bytes = bytes;
  return true;
}

}  // namespace

// Trips both guards: the breaker stops planning for a time and the ceiling lowers the number of
// frames.
void fg_trip(const char* reason) {
  breaker_init();
  // The first letter sorts the statistics: "guest late" counts as late, everything else as
  // back-pressure. A new reason starting with g would be counted as late.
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
  // Written as a negated comparison so that a rate that is not a number is refused too, before the
  // divisions below.
  if (!s_fg_on || !(g > 1.0)) return;
  // Only leaves a flag; the next present's signals decide whether it trips anything. At 59.94 Hz
  // the two periods passed are about 16.7 and 33.4 ms.
  if (fg_pace_note(&s_fg_pace, now_s(), 1.0 / g, 2.0 / g)) s_fg_late.store(1);
}

void fg_present_note(int type, const void* payload, uint32_t bytes, bool stale) {
  // The present's arguments follow its 13 header words.
  int32_t rect[4];
  // Words 13 and 14 are the display origin for both kinds of present. Type 31 carries width and
  // height after them; the other kind carries only the height, and its width is the wide width
  // less both margins, for example 400 - 2 * 40 = 320.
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
  // Taken before any work, so that the time spent planning counts against the schedule.
  const uint64_t t0 = rt_clock_ns();
  fg_take_break();
  fg_buffers_note(rect);

  // Counted before the flip test, so the flip's own present is included: a flip, one repeat and
  // the next flip give s_fg_flip_vb = 2. A game that flips at every present gives 1.
  ++s_fg_vblanks;
  const bool dup = s_fg_have_last && rect[0] == s_fg_last_dx && rect[1] == s_fg_last_dy;
  if (dup) {
    ++s_fg_dups;
    if (s_fg_pending) {
      // The plan keeps the display busy until the next real frame.
      rth_present_dropped();
      return;
    }
    rth_present_record(type, payload, stale);
    return;
  } else {
    // The old plan must end before the new frame is handled: its kept real frame is older and has
    // to reach the display first.
    if (s_fg_pending) fg_end_plan();
    ++s_fg_flips;
    s_fg_flip_vb = s_fg_have_last ? (s_fg_vblanks < 4 ? s_fg_vblanks : 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = rect[0];
    s_fg_last_dy = rect[1];
  }

  bool finished = false;
  // The index is -1 when no buffer is being drawn, hence the range test. Clearing it after the
  // rotation keeps the same list from being finished twice.
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && std::memcmp(s_fg_buf[s_fg_cur_buf], rect, sizeof rect) == 0) {
    fg_rotate();
    s_fg_cur_buf = -1;
    finished = true;
  }
  // The same buffer shown again with nothing new drawn into it: the last
  // interval was already shown. (A game drawing into the one buffer it
  // shows finishes a frame at every present, and plans from it.)
  if (dup && !finished) {
    present_signals(stale);
    rth_present_record(type, payload, stale);
    return;
  }
  FgFrameList& newer = s_fg_l[s_fg_newer];
  // The newer list describes a buffer other than the one shown. Its flags must then stay
  // untouched, and lists_usable refuses the plan.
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
  const double refresh = s_fg_refresh_hz.load();
  const int slots = fg_slots(interval, refresh);
  s_fg_last_slots = slots;
  // One swap plus the real drawing cost of each vblank in the interval.
  const double real_cost = s_fg_swap_ema + s_fg_flip_vb * s_fg_real_ema;
  // What is left for generated frames after the real work and one more swap, within 85% of the
  // interval. Two vblanks at 59.94 Hz, 4 ms of real work each and 0.5 ms per swap leave 28.4 - 8.5
  // - 0.5 = 19.4 ms. It is set before the harvest, which passes it to the estimator.
  s_fg_fit_s = 0.85 * interval - real_cost - s_fg_swap_ema;
  fg_harvest_costs();
  if (!lists_usable(elsewhere)) {
    rth_present_record(type, payload, stale);
    return;
  }
  const FgFrameList& older = s_fg_l[s_fg_older];
  if (!s_hiw) fg_surfaces_ensure(newer.wide);

  // How many frames.
  int n = 0;
  bool planned = false;
  const double now = now_s();
  cost_init();
  ceil_init();
  // An open breaker means that planning is allowed; a trip closes it for a while.
  const bool open = fg_breaker_open(&s_fg_brk, now) != 0;
  const bool held = t0 < s_fg_hold_until.load();
  if (s_fg_force) {
    // At least one frame even when the display has no spare slot; four slots give three. Breaker,
    // hold and stale are not consulted in this mode.
    n = (slots > 2 ? slots : 2) - 1;
    planned = true;
  } else if (open && !held && !stale) {
    const double est = fg_cost_estimate(&s_fg_cost, now, s_fg_fit_s);
    s_fg_cost_ema_pub = s_fg_cost.ema;
    const int ceiling = fg_ceiling_get(&s_fg_ceil, now);
    // A cost of 0 tells fg_plan that there is no estimate yet; the swap is added only to a real
    // estimate.
    const double gen_cost = est > 0.0 ? s_fg_swap_ema + est : 0.0;
    const double hz = fg_plan_hz(interval, refresh);
    n = fg_plan(ceiling, interval, hz, real_cost, gen_cost, 0.85);
    planned = true;
  }
  if (!planned || n <= 0) {
    ++s_fg_skipped_plan;
    // Exactly one reason is counted per skipped plan, in this order of precedence; lack of room is
    // what remains when no guard objected.
    if (!open)
      ++s_fg_np_brk;
    else if (stale)
      ++s_fg_np_stale;
    else if (held)
      ++s_fg_np_held;
    else
      ++s_fg_np_room;
    s_fg_last_n = 0;
    rth_present_record(type, payload, stale);
    return;
  }
  s_fg_last_n = n;

  // The camera fit, and whether its motion places the first frame's
  // vertices without passing through geometry.
  if (!fit_plan(older, newer, n)) {
    s_fg_last_n = 0;
    rth_present_record(type, payload, stale);
    return;
  }

  // Keep the real frame: composed now, shown after the in-between frames.
  if (!keep_payload(payload, bytes)) {
    rth_present_record(type, payload, stale);
    return;
  }
  // Cleared first so that only a successful copy during the next record sets it. If that copy
  // falls back to an immediate swap, it stays 0 and the plan's end does not show the frame twice.
  s_fg_real_kept = 0;
  s_fg_capture_real = 1;
  // Outside forced mode a plan is reached only when stale is false, so the 0 changes something
  // only when forced.
  rth_present_record(type, payload, 0);
  s_fg_capture_real = 0;
  // Depth reprojection warps this picture: keep a copy of its area.
  if (s_fg_reproject && s_raster_ok && s_fg_on) rp_layer_fill(s_fg_newer, newer.rect);

  // Schedule.
  s_fg_k = 1;
  // The plan's two lists are fixed here by index. s_fg_k numbers the next generated frame, from 1
  // to s_fg_n; beyond that only the real frame remains.
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_n = n;
  s_fg_t0 = t0;
  s_fg_flip_ns = static_cast<uint64_t>(interval * 1e9);
  s_fg_step_ns = static_cast<uint64_t>(fg_step_s(n, interval, refresh) * 1e9);
  // A due time left by the previous picture is kept if it lies within one step of this present,
  // which keeps the spacing even across frames. With a step of 8 ms, 5 ms ahead is kept, while 10
  // ms ahead or any past time restarts at t0.
  if (s_fg_due < t0 || s_fg_due > t0 + s_fg_step_ns) s_fg_due = t0;
  // Raised once the whole schedule is set, since fg_tick returns at once without it.
  s_fg_pending = 1;
  // s_fg_bp_seen keeps the count the present's signals read: back-pressure
  // that built up while this plan was made ends it at its first tick.
  const uint64_t due = fg_tick(rt_clock_ns());
  // The first tick has already run above and may have drawn a frame; 0 means that the plan is over
  // and needs no wake-up.
  if (due) rt_tick_at(due);
}

void fg_end_plan() {
  // Cuts a plan short: remaining generated frames are dropped and the real one is shown at once,
  // without waiting for its slot.
  if (!s_fg_pending) return;
  if (s_fg_k <= s_fg_n) ++s_fg_flushed;
  s_fg_pending = 0;
  if (s_fg_real_kept) fg_present_real();
}

uint64_t fg_tick(uint64_t now) {
  // Each call shows at most one picture. It returns the time for the next call, or 0 once the plan
  // is over.
  if (!s_fg_pending) return 0;
  const uint64_t bp = rt_backpressure_events();
  const int ahead = rt_frames_ahead();
  bool end_early = false;
  if (!s_fg_force) {
    if (ahead > 0) {
      // Two or more frames waiting, with no new back-pressure and recent generation, means that
      // generation itself is falling behind, so the ceiling drops as well. A single waiting frame
      // only ends the plan.
      if (ahead > 1 && bp == s_fg_bp_seen && s_fg_last_gen_ns != 0 && now - s_fg_last_gen_ns < 500000000ull) {
        ++s_fg_trip_behind;
        ceil_init();
        fg_ceiling_trip(&s_fg_ceil, s_fg_n, static_cast<double>(now) * 1e-9);
      }
      end_early = true;
    } else if (bp != s_fg_bp_seen) {
      end_early = true;
    }
  }
  if (end_early) {
    if (s_fg_k <= s_fg_n) {
      if (bp == s_fg_bp_seen)
        ++s_fg_end_ahead;
      else
        ++s_fg_end_bp;
      ++s_fg_flushed;
    }
    // Takes note of these events so that they do not end a later plan too.
    s_fg_bp_seen = bp;
  } else {
    // An early wake-up changes nothing and asks for the same time again. The real frame waits for
    // its slot here as well, once the generated ones are done.
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_k <= s_fg_n) {
      // The phase comes from the time since the present, not from s_fg_k, so a late tick shows the
      // position that fits the clock. A phase of 0 or less means that no in-between slot is left,
      // and control falls through to the real frame.
      const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
      if (phase > 0.0) {
        fg_generate_timed(phase);
        ++s_fg_k;
        // The clock is read again because generating took time; the next slot is worked out from
        // after that work.
        s_fg_due = fg_next_due(s_fg_due, rt_clock_ns(), s_fg_step_ns);
        return s_fg_due;
      }
      ++s_fg_flushed;
      ++s_fg_end_phase;
    }
  }
  s_fg_pending = 0;
  if (s_fg_real_kept) fg_present_real();
  return 0;
}

void fg_present_real() {
  // Cleared before the swap so that a later end of plan finds nothing left to show.
  s_fg_real_kept = 0;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  // The copy is not scaled. If the window grew from 1280x720 to 1920x1080, the picture fills only
  // the lower left corner, and the clear keeps old contents out of the rest.
  if (W != s_fg_real_w || H != s_fg_real_h) {
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  p_glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl_swap_now();
  ++s_fg_real_presents;
  // Advances the cadence past the real frame; the next plan picks this time up if it is still
  // close enough.
  s_fg_due = fg_next_due(s_fg_due, rt_clock_ns(), s_fg_step_ns);
}

// Copies the composed back buffer in place of a swap. It has to run before any swap of that frame,
// because the back buffer's contents are undefined afterwards.
void fg_keep_window() {
  int W = 0, H = 0;
  window_size_px(&W, &H);
  // A window without area cannot back a texture, so the frame is swapped directly and nothing is
  // kept.
  if (W < 1 || H < 1) {
    gl_swap_now();
    return;
  }
  if (!s_fg_real_fbo || W != s_fg_real_w || H != s_fg_real_h) {
    free_kept();
    glGenTextures(1, &s_fg_real_tex);
    glBindTexture(GL_TEXTURE_2D, s_fg_real_tex);
    texture_nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
      free_kept();
      // No kept surface: the real frame is shown now.
      gl_swap_now();
      return;
    }
    // The size is recorded only after the framebuffer is complete, so a failed attempt is repeated
    // at the next frame.
    s_fg_real_w = W;
    s_fg_real_h = H;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s_fg_real_kept = 1;
}

}  // namespace glr

using namespace glr;

void gl_renderer_set_frame_generation(int on) {
  handover("frame_generation");
  s_fg_on = on ? 1 : 0;
  // Capture ending a plan (it needs the plan's lists) shows its kept frame.
  fg_end_plan_hook = show_kept;
  // Read at each switch, so a changed value takes effect at the next call; only a leading 1 turns
  // it on.
  const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
  s_fg_force = force && force[0] == '1';
  if (!s_fg_on && s_ctx) {
    // The plan is dropped without showing its kept frame, and must be dropped before the surfaces
    // it uses are deleted.
    s_fg_pending = 0;
    fg_surfaces_free();
    free_kept();
    rp_free();
  }
  fg_invalidate();
}

int gl_renderer_frame_generation() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
  handover("frame_generation_method");
  const int m = method == 1 ? 1 : 0;
  // Setting the same method again must not throw away the captured lists, so it returns before
  // fg_invalidate.
  if (m == s_fg_reproject) return;
  s_fg_reproject = m;
  if (!m && s_ctx) rp_free();
  fg_invalidate();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest) {
  s_fg_refresh_hz.store(refresh_hz);
  // A guest rate of 1 or less leaves the previous one in place, while the refresh rate is stored
  // whatever it is.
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
    // An odd sequence means that an update is under way. Reading it again after both values
    // catches an update that began in between, and the loop starts over.
    if (a & 1u) continue;
    total = s_fg_gen_cost_ns.load();
    measured = s_fg_gen_measured.load();
    if (s_fg_gen_cost_seq.load() == a) break;
  }
  if (generated) *generated = s_fg_generated;
  // Mean cost per measured frame, or 0 before the first measurement.
  if (cost_ns) *cost_ns = measured ? static_cast<double>(total) / static_cast<double>(measured) : 0.0;
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on) return;
  const char* why;
  if (kind == 1) {
    // Reprojection ignores being over budget, and caps the other kind of hold at 0.05 s.
    if (s_fg_reproject) return;
    why = "dynres over budget";
  } else {
    why = "dynres stepped down";
    if (s_fg_reproject && seconds > 0.05) seconds = 0.05;
  }
  if (seconds <= 0.0) seconds = 0.1;
  s_fg_hold_reason.store(why);
  const uint64_t until = rt_clock_ns() + static_cast<uint64_t>(seconds * 1e9);
  uint64_t cur = s_fg_hold_until.load();
  // Only lengthens a hold: a shorter request leaves the longer one running. A failed exchange
  // reloads cur, so a later time stored meanwhile is respected.
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
  }
}

double gl_renderer_frame_gen_real_share() {
  // The full share is returned wherever presents are not being recorded for the render thread,
  // since no frames are generated there.
  if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_record_mode()) return 1.0;
  const double interval = s_fg_flip_vb / guest_hz();
  const double refresh = s_fg_refresh_hz.load();
  if (interval <= 0.0 || refresh <= 0.0 || s_fg_flip_vb <= 1) return 1.0;
  const int slots = fg_slots(interval, refresh);
  const double cost = s_fg_cost_ema_pub;
  if (slots <= 1 || cost <= 0.0) return 1.0;
  const double c = cost + s_fg_swap_ema;
  if (c <= 0.0) return 1.0;
  // The part of the interval left to real drawing once every other slot has its generated frame
  // and swap. With four slots, 33.4 ms and 3 ms per frame this is (28.4 - 9) / 33.4, about 0.58.
  // The result is kept between 0.35 and 1.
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
    // vsnprintf returns the length it wanted. Equal to the remaining size is already too long
    // because of the terminating zero: 4 characters do not fit into the last 4 bytes. The
    // terminator goes back to the old end to remove the partial member.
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
    // The longest escape takes six characters plus the terminator, so 7 bytes are kept free.
    // Longer texts are cut between characters of the input, never inside an escape; null gives an
    // empty text.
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
    // Starts with a comma, so a text cannot be the first member.
    add(",\"%s\":\"%s\"", key, esc);
  }
};

unsigned long long u(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Writes members without enclosing braces and returns the length written, or 0 for a missing
// buffer or a size below 1.
int gl_renderer_frame_gen_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  ceil_init();
  cost_init();
  const double now = now_s();
  // A breaker that was never set up counts as open, so asking for statistics does not have to
  // initialise it.
  const bool open = s_fg_brk_init == 0 || fg_breaker_open(&s_fg_brk, now);
  const double breaker_s = s_fg_brk_init && s_fg_brk.until > now ? s_fg_brk.until - now : 0.0;
  const uint64_t hold = s_fg_hold_until.load(), now_ns = rt_clock_ns();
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
  o.add(",\"rp_older\":%llu,\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,"
        "\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu",
        u(s_rp_older_frames), static_cast<double>(s_rp_pzs_last), 2.0 * std::acos(w) * 57.29578, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok,
        u(s_fg_rejected));
  o.text("reject_why", s_fg_reject_why);
  o.text("noplan_why", s_fg_noplan_why);
  // The four np counts are plans not made, in the order breaker, stale, held and no room.
  o.add(",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        0.0, s_rp_t_z, s_rp_t_w, s_rp_zn, u(s_rp_frames), u(s_rp_fallback), s_fg_reproject, u(s_fg_np_brk),
        u(s_fg_np_stale), u(s_fg_np_held), u(s_fg_np_room), u(s_fg_end_ahead), u(s_fg_end_bp), u(s_fg_end_phase));
  return o.len;
}
