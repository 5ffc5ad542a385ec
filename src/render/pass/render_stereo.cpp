/*
 * Draws one frozen guest moment from two, three or four viewpoints and publishes the views as one
 * set, or not at all. The stereo, pair, triple and grid calls share one routine that checks the
 * request, sets a time budget, runs a transaction per view, compares the results and publishes.
 * Stereo sets also obey a shedding policy, which skips frames when drawing costs too much; local
 * sets don't. The module state holds the policy, the budgets and a busy flag that turns away
 * nested calls, while the public statistics record each outcome.
 */
#include "render/pass/render_stereo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "widescreen/stereo_shed.h"

RenderStereoStats g_render_stereo_stats = {};

namespace {

// A steady clock never runs backwards, so intervals survive a change of the system time.
uint64_t steady_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The geometry is the period and size the policy's measurements belong to. A budget of 0 means
// none was given.
struct Module {
  StereoShedPolicy policy;
  bool policy_ready = false;
  int busy = 0;
  struct {
    int valid = 0;
    uint32_t period = 0, w = 0, h = 0;
  } geometry;
  double xr_budget = 0;
  double env_budget = -1;  // -1 unread
  uint64_t (*now_ms)() = steady_ms;
  int have_average = 0;
  uint64_t last_traced_ms = 0;
  bool have_traced = false;
};
Module s;

// Set up on first use, so that a budget or reset call may come before any drawing.
StereoShedPolicy* policy() {
  if (!s.policy_ready) {
    stereo_shed_policy_init(&s.policy);
    stereo_shed_policy_configure_from_env(&s.policy);
    s.policy_ready = true;
  }
  return &s.policy;
}

// Read once and then kept, also across session resets. Text that isn't a number, or a value
// outside 0 to 1000 (both excluded), gives 0, which means no override; text after the number is
// ignored, so "12ms" gives 12.
double env_budget() {
  if (s.env_budget < 0) {
    s.env_budget = 0;
    if (const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS")) {
      char* end = nullptr;
      const double d = std::strtod(v, &end);
      if (end != v && d > 0 && d < 1000) s.env_budget = d;
    }
  }
  return s.env_budget;
}

// Carries the view number to a callback type that has no place for it. It lives on the stack for
// one transaction.
struct EyeContext {
  RenderEyeCallback cb;
  void* user;
  uint32_t view;
};

int stereo_eye_draw(CPUState* cpu, void* user, uint32_t) {
  const EyeContext* e = static_cast<const EyeContext*>(user);
  return e->cb(cpu, e->user, e->view);
}

// Here alpha_q16 is no blend fraction but a period of 1 to 8 vblanks. The rectangle must lie
// inside the 1024 by 512 video memory: x = 960 with w = 64 just fits.
bool request_ok(const RenderPassRequest* req) {
  return req && req->struct_size >= 16 && req->w && req->h && req->alpha_q16 >= 1 && req->alpha_q16 <= 8 &&
         req->x + req->w <= 1024 && req->y + req->h <= 512;
}

void budget_and_geometry(const RenderPassRequest* req) {
  RenderStereoStats& st = g_render_stereo_stats;
  const double env = env_budget();
  // The environment outranks the budget set by call, which outranks the computed one.
  if (env > 0) {
    st.budget_ms = env;
    st.budget_source = 2;
  } else if (s.xr_budget > 0) {
    st.budget_ms = s.xr_budget;
    st.budget_source = 1;
  } else {
    // 80 percent of the period, at 33868.8 CPU cycles per millisecond. With 564480 cycles per
    // vblank and a period of 2, that is 33.3 ms times 0.8, about 26.7 ms.
    st.budget_ms = static_cast<double>(g_psx_vblank_cycles) * req->alpha_q16 / 33868.8 * 0.8;
    st.budget_source = 0;
  }
  // Timings taken at another size or period say nothing about this one, so the policy starts over.
  // The first geometry is stored without counting as a reset.
  if (!s.geometry.valid || s.geometry.period != req->alpha_q16 || s.geometry.w != req->w ||
      s.geometry.h != req->h) {
    if (s.geometry.valid) ++st.budget_resets;
    s.geometry.valid = 1;
    s.geometry.period = req->alpha_q16;
    s.geometry.w = req->w;
    s.geometry.h = req->h;
    stereo_shed_policy_reset(policy());
  }
  stereo_shed_policy_set_budget(policy(), st.budget_ms);
}

// Draws `views` views (kinds first_kind ..) and publishes them as one set.
int render_set(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user, int views,
               int first_kind) {
  RenderStereoStats& st = g_render_stereo_stats;
  // View kinds 0 and 1 are the stereo eyes; local sets count up from 2, so a grid of four uses 2
  // to 5.
  const bool stereo = first_kind == 0;
  // A callback that asks for another set ends here, before anything is counted.
  if (s.busy) return 0;
  // Counted before any check, so each attempt has its own number; a successful one uses it as the
  // pair id.
  ++st.attempts;
  st.last_eye = -1;
  if (!cpu || !cb || !request_ok(req)) {
    ++st.refused;
    st.last_failure = "arguments";
    return 0;
  }
  if (transaction_status(stereo ? 1 : 3)) {
    ++st.refused;
    st.last_failure = "status";
    return 0;
  }
  const uint64_t now = s.now_ms();
  const RenderPassTraceLink* trace = stereo ? render_pass_trace() : nullptr;
  if (trace) {
    trace->open();
    // The time since the last traced attempt, in microseconds: 17 ms gives 17000. The first
    // attempt has none, and a clock that went back adds nothing.
    if (s.have_traced && now >= s.last_traced_ms)
      trace->add(kTraceGuestSim, static_cast<uint32_t>(std::min<uint64_t>((now - s.last_traced_ms) * 1000, 0xFFFFFFFFu)));
    s.last_traced_ms = now;
    s.have_traced = true;
    trace->attempt(st.attempts, 0, 0);
  }
  budget_and_geometry(req);
  StereoShedPolicy* p = policy();
  if (stereo) {
    // Read before the policy is asked, so the end of a streak can be noticed below.
    const int was_shedding = p->shedding;
    // A shed frame draws and publishes nothing and counts as stale. The trace was opened above, so
    // it has to be committed on this path too.
    if (stereo_shed_policy_should_shed(p, now)) {
      ++st.shed;
      ++st.stale_frames;
      st.shed_streak = stereo_shed_policy_streak_sheds(p);
      if (st.shed_streak > st.shed_streak_max) st.shed_streak_max = st.shed_streak;
      st.shed_streak_ms = stereo_shed_policy_streak_ms(p, now);
      st.shedding = 1;
      if (trace) {
        trace->attempt(st.attempts, static_cast<uint32_t>(st.shed_streak), st.shed_streak_ms);
        trace->flag(kTraceFlagStale | kTraceFlagShed);
        trace->commit();
      }
      return 0;
    }
    if (was_shedding)
      std::fprintf(stderr, "kestralon: stereo shed streak ended after %llu skipped, %u ms\n",
                   static_cast<unsigned long long>(st.shed_streak), st.shed_streak_ms);
    st.shedding = p->shedding;
  } else if (p->shedding) {
    std::fprintf(stderr, "kestralon: stereo shed streak ended after %llu skipped, %u ms\n",
                 static_cast<unsigned long long>(st.shed_streak), st.shed_streak_ms);
  }

  // Must come before the cycle count is sampled: cycles added after that would look like a guest
  // change and fail the set.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const RenderPassRendererOps* gl = render_pass_renderer();
  const uint64_t start_cycle = psx_cycle_count;
  const uint64_t start_stores = g_guest_store_count;
  // These counters are running totals; comparing them with a later copy shows whether this set
  // caused an abort or a mismatch.
  RenderPassStats before{};
  render_pass_get_stats(&before);
  st.last_failure = nullptr;
  std::memset(st.eye_cycles, 0, sizeof(st.eye_cycles));
  std::memset(st.eye_hashes, 0, sizeof(st.eye_hashes));
  gl->stereo_stage_reset();
  render_pass_next_plan_serial();
  s.busy = 1;
  render_pass_clear_baseline();
  const uint64_t t0 = gl->perf_counter();
  // A frequency of 0 would divide by zero in the timings.
  const uint64_t freq = gl->perf_frequency() ? gl->perf_frequency() : 1;

  bool ok = true;
  // The phase is 0, because the caller's alpha_q16 is a period here and must not reach the
  // transaction as a fraction.
  const RenderPassRequest view_req{16, 0, req->x, req->y, req->w, req->h};
  for (int v = 0; v < views && ok; ++v) {
    st.last_eye = v;
    // Each view must start from the same guest moment. If cycles or stores moved since the first,
    // the views would show different states, so the set is given up.
    if (psx_cycle_count != start_cycle || g_guest_store_count != start_stores) {
      st.last_failure = "checkpoint_changed";
      ok = false;
      break;
    }
    EyeContext ctx{cb, user, static_cast<uint32_t>(v)};
    if (!render_transaction(cpu, &view_req, stereo_eye_draw, &ctx, first_kind + v)) {
      RenderPassStats now_st{};
      render_pass_get_stats(&now_st);
      // A reason already recorded is more exact and is kept; otherwise a raised abort count
      // separates an abort from a refusal.
      if (!st.last_failure)
        st.last_failure = now_st.aborted == before.aborted ? "eye_refused_or_discarded" : "eye_abort";
      ok = false;
    }
  }
  if (ok) {
    const bool verify = render_pass_verification_enabled() != 0;
    // View 0 is the reference. Cycles are always compared, hashes just while verification is on.
    for (int v = 1; v < views; ++v)
      if (st.eye_cycles[v] != st.eye_cycles[0] || (verify && st.eye_hashes[v] != st.eye_hashes[0])) {
        if (!st.last_failure) st.last_failure = "eye_checkpoint_mismatch";
        ok = false;
      }
  }
  // Covers drawing and checking but not publishing. At 10,000,000 ticks per second, 125,000 ticks
  // make 12.5 ms.
  const double ms = static_cast<double>(gl->perf_counter() - t0) * 1000.0 / static_cast<double>(freq);
  st.last_pair_ms = ms;
  RenderPassStats after{};
  render_pass_get_stats(&after);
  if (after.verify_mismatch != before.verify_mismatch) ok = false;
  if (ok) {
    const uint64_t t_publish = gl->perf_counter();
    // Two views go through the stereo publisher, for a local pair as well; three or four go
    // through the grid publisher with their count.
    const int published = views == 2 ? gl->stereo_publish(st.attempts, start_cycle, st.eye_view)
                                     : gl->local_grid_publish(st.attempts, start_cycle, st.eye_view, views);
    if (!published) {
      st.last_failure = "pair_publish";
      ok = false;
    }
    // Asked for again because the pointer above is null for local sets, and their publishing is
    // traced too.
    if (const RenderPassTraceLink* t = render_pass_trace()) {
      const uint64_t ticks = gl->perf_counter() - t_publish;
      uint32_t us = static_cast<uint32_t>(static_cast<double>(ticks) * 1e6 / static_cast<double>(freq));
      // A publish shorter than a microsecond is shown as 1, so it can be told from none.
      if (ticks > 0 && us == 0) us = 1;
      t->add(kTraceSnapshotPublish, us);
      double scene_ms = 0, present_ms = 0;
      int32_t age = 0;
      if (gl->latest_gpu_sample && t->gpu_sample && gl->latest_gpu_sample(&scene_ms, &present_ms, &age))
        t->gpu_sample(static_cast<uint32_t>(scene_ms * 1000.0), static_cast<uint32_t>(present_ms * 1000.0),
                      age < 0 ? UINT32_MAX : static_cast<uint32_t>(age));
    }
  }
  if (ok) {
    ++st.pairs;
    st.last_pair_id = st.attempts;
    st.last_guest_cycle = start_cycle;
  } else {
    ++st.failed;
    st.last_failed_eye = st.last_eye;
    st.last_failed_attempt = st.attempts;
    // The last good pair keeps its id and is named as the one retained; the views staged by this
    // attempt are dropped.
    st.retained_pair_id = st.last_pair_id;
    st.last_failed_reason = st.last_failure;
    gl->stereo_stage_reset();
    ++st.stale_frames;
  }
  if (stereo) {
    // Failed pairs are reported as well, with a 0, and dated with the time taken at the start of
    // the attempt.
    stereo_shed_policy_note_pair(p, now, ok ? 1 : 0, ms);
    st.avg_pair_ms = stereo_shed_policy_avg_ms(p);
    st.last_pair_age_ms = stereo_shed_policy_pair_age_ms(p, now);
    st.shedding = p->shedding;
  } else {
    // A running average that gives the new set a tenth: 10 ms followed by 20 ms gives 11. The
    // first set counts whole.
    st.avg_pair_ms = s.have_average ? 0.9 * st.avg_pair_ms + 0.1 * ms : ms;
    s.have_average = 1;
    st.last_pair_age_ms = 0;
    st.shedding = 0;
  }
  if (trace) {
    trace->add(kTracePairTotal, static_cast<uint32_t>(ms * 1000.0));
    if (ok)
      trace->result(1, st.attempts, -1, nullptr);
    else
      trace->result(0, 0, st.last_eye, st.last_failure);
    trace->commit();
  }
  // The steps since the flag was set have no early return, so a failed set clears it as well.
  s.busy = 0;
  return ok ? 1 : 0;
}

}  // namespace

int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user) {
  return render_set(cpu, req, cb, user, 2, 0);
}
int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user) {
  return render_set(cpu, req, cb, user, 2, 2);
}
int psx_mod_render_local_triple(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user) {
  return render_set(cpu, req, cb, user, 3, 2);
}
int psx_mod_render_local_grid(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user) {
  return render_set(cpu, req, cb, user, 4, 2);
}

int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user) {
  // A request refused here never reaches the transaction, so the attempt and its reason are
  // recorded by hand.
  if (!req || req->struct_size < 16 || req->x + req->w > 1024 || req->y + req->h > 512) {
    RenderPassStats& st = g_render_pass.stats;
    ++st.local_attempts;
    ++st.argument_refused;
    g_render_pass.attempt = RenderPassAttempt{};
    g_render_pass.attempt.status = static_cast<uint32_t>(transaction_status(2));
    g_render_pass.attempt.reason = "arguments";
    st.last_failure = g_render_pass.attempt;
    return 0;
  }
  const RenderPassRequest local{req->struct_size, 0, req->x, req->y, req->w, req->h};
  return render_transaction(cpu, &local, cb, user, kRenderPassLocalView);
}

int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb,
                                     void* user_left, void* user_right, void* out, uint32_t out_len) {
  // The buffer takes two images of four bytes per pixel: 320 by 240 needs 614400 bytes. The
  // product is formed in 64 bits so that it can't wrap. A refusal here leaves the statistics
  // untouched.
  if (s.busy || !cpu || !req || !cb || !out || !user_left || !user_right || req->struct_size < 16 || !req->w ||
      !req->h || req->x + req->w > 1024 || req->y + req->h > 512 ||
      out_len < static_cast<uint64_t>(req->w) * req->h * 8 || transaction_status(1))
    return 0;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const RenderPassRendererOps* gl = render_pass_renderer();
  render_pass_next_plan_serial();
  s.busy = 1;
  gl->stereo_stage_reset();
  const uint64_t cycle = psx_cycle_count, stores = g_guest_store_count;
  // Capture mode is global and has to be switched off again after both views; no return may come
  // in between.
  render_pass_set_capture(1, 1);
  render_pass_clear_baseline();
  const uint64_t t0 = gl->perf_counter();
  const uint64_t freq = gl->perf_frequency() ? gl->perf_frequency() : 1;
  auto us_since = [&](uint64_t from) {
    return static_cast<uint32_t>(static_cast<double>(gl->perf_counter() - from) * 1e6 / static_cast<double>(freq));
  };
  const RenderPassTraceLink* trace = render_pass_trace();
  const RenderPassRequest eye{req->struct_size, 0, req->x, req->y, req->w, req->h};
  const int left = render_transaction(cpu, &eye, cb, user_left, 0);
  // Unlike in a published set, a guest change after the left view doesn't end the capture; the
  // baseline is dropped and the right view is still drawn.
  if (psx_cycle_count != cycle || g_guest_store_count != stores) render_pass_clear_baseline();
  const int right = left ? render_transaction(cpu, &eye, cb, user_right, 1) : 0;
  render_pass_set_capture(0, 0);
  render_pass_clear_baseline();
  if (trace) trace->add(kTraceHudDraw, us_since(t0));
  int result = 0;
  if (left && right) {
    const uint64_t t_read = gl->perf_counter();
    // Has to run before the stage is reset below, and just when both views were drawn.
    result = gl->stereo_stage_readback_pair(req->w, req->h, out) ? 1 : 0;
    if (trace) trace->add(kTraceHudReadback, us_since(t_read));
  }
  gl->stereo_stage_reset();
  if (trace) trace->add(kTraceHudCapture, us_since(t0));
  s.busy = 0;
  return result;
}

// 6 is reported while a set or a capture pair is being drawn.
int psx_mod_render_stereo_status() { return s.busy ? 6 : transaction_status(1); }
int psx_mod_render_local_view_status() { return transaction_status(2); }

int psx_mod_render_view(const RenderViewPose* pose) {
  // The size is tested before the other fields, so a shorter structure isn't read past its end.
  // The pose is handed on after every check has passed; a rejected one changes nothing.
  if (!g_psx_render_pass_active || !pose || pose->size < 176) return 0;
  if (pose->active > 1 || pose->double_transform > 1 || pose->focal_divisor > 65535) return 0;
  for (const auto& row : pose->rotation)
    for (int32_t v : row)
      if (v < -4096 || v > 4096) return 0;
  for (int32_t v : pose->view)
    if (v < -65536 || v > 65536) return 0;
  if (pose->active && (pose->fx <= 0 || pose->fy <= 0)) return 0;
  if (pose->double_transform) {
    for (const auto& row : pose->m)
      for (double v : row)
        if (!std::isfinite(v) || std::fabs(v) > 1.001) return 0;
    for (double v : pose->t)
      if (!std::isfinite(v) || std::fabs(v) > 65536) return 0;
  }
  gte_render_pose_set(pose);
  return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!g_psx_render_pass_active) return 0;
  gte_render_view_set(x, y, z);
  return 1;
}

int psx_mod_set_stereo_presentation(int mode) {
  if (mode != 0 && mode != 1) return 0;
  render_pass_renderer()->stereo_set_presentation(mode);
  return 1;
}
int psx_mod_set_local_pair_presentation(int on) {
  // The first argument is the number of views in the layout: 2 here, 4 for the grid, 3 for the
  // triple.
  return render_pass_renderer()->local_layout_set_presentation(2, on ? 1 : 0);
}
int psx_mod_set_local_grid_presentation(int on) {
  return render_pass_renderer()->local_layout_set_presentation(4, on ? 1 : 0);
}
int psx_mod_set_local_triple_presentation(int on) {
  return render_pass_renderer()->local_layout_set_presentation(3, on ? 1 : 0);
}

void psx_mod_stereo_reset_budget() {
  stereo_shed_policy_reset(policy());
  ++g_render_stereo_stats.budget_resets;
  // Makes the next request store its geometry afresh without counting a second reset.
  s.geometry.valid = 0;
  s.xr_budget = 0;
}

double psx_mod_stereo_set_budget_ms(double ms) {
  // Zero, negative, NaN or 1000 and more all clear the budget. The new value takes effect at the
  // next set.
  s.xr_budget = ms > 0 && ms < 1000 ? ms : 0;
  return s.xr_budget;
}

void render_stereo_get_stats(RenderStereoStats* out) {
  if (out) *out = g_render_stereo_stats;
}

// Clears statistics, policy and geometry, but keeps the clock and both budgets. Forgetting the
// last traced time stops the first interval from spanning two sessions.
void render_stereo_reset_session() {
  g_render_stereo_stats = RenderStereoStats{};
  g_render_stereo_stats.last_eye = -1;
  s.busy = 0;
  stereo_shed_policy_init(&s.policy);
  stereo_shed_policy_configure_from_env(&s.policy);
  stereo_shed_policy_reset(&s.policy);
  s.policy_ready = true;
  s.geometry.valid = 0;
  s.have_average = 0;
  s.have_traced = false;
}

void render_stereo_set_clock(uint64_t (*now_ms)()) { s.now_ms = now_ms ? now_ms : steady_ms; }
