// The dynamic-resolution driver: once per host frame it builds a sample,
// suspends judgement around events that distort timing (boot, game entry,
// fast-forward, movies, overlay compiles, rollback replays, window resizes,
// state loads), feeds the active governor (the render-thread one while the
// OpenGL render thread runs) and applies the level through the renderer.
// A CSV trace (PSX_DYNRES_TRACE) and a JSON status serve diagnostics.
#include "host/present/dynres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "exec/autocompile.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "host/present/dynres_governor.h"
#include "host/session/fast_forward.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "mods/runtime/host_enhancements.h"
#include "net/game/netplay_host_frame.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace {

int gl_level() {
  GlDynresStats s{};
  gl_renderer_dynres_stats(&s);
  return s.scale;
}

// The entries follow the field order of DynresRenderer: level, ceiling, step_now, measure.
const DynresRenderer kGlRenderer = {gl_level, gl_renderer_dynamic_resolution_ceiling,
                                    gl_renderer_step_internal_scale_now, gl_renderer_render_thread_measure};

// All state of the driver in one value, so that assigning a fresh Driver resets it. The trace file
// must be closed before such a reset, because the handle is held nowhere else.
struct Driver {
  bool enabled = false;
  DynresState res{};
  DynrtState rt{};
  bool rt_active = false;  // the render-thread governor is the active one
  // False until the first driven frame has stored its time. That frame has no predecessor, so it
  // yields no interval to judge.
  bool have_base = false;
  double last_now = 0.0;
  uint64_t pacer_ticks = 0;  // accumulated pacer sleep
  bool game_started_seen = false;
  int win_w = 0, win_h = 0;
  double load_hold = 0.0;    // a pending state-load hold
  // Points at string literals, so nothing owns or frees it. It keeps naming the reason until the
  // governor's hold has run out.
  const char* hold_text = "";
  int last_from = 0, last_to = 0;
  double last_ms = 0.0, last_interval_ms = 0.0;
  // Set by a step and cleared by the next driven frame, which is the first to know how long the
  // stepping frame took.
  int log_step = 0;
  double step_s = 0.0;       // this driver's own step time since the last frame
  std::FILE* trace = nullptr;
  double trace_t0 = 0.0;
  bool rt_header = false;
  double rt_cpu_ms = 0.0, rt_gpu_ms = 0.0;  // since the last trace line
  int rt_trace_frames = 0;
  int floor = 1, ceiling = 1;
  // Baselines of the host frame's cumulative figures.
  GlHostLedger ledger{};
  // These advance while the render thread runs and stand still otherwise, so a restart sees one
  // large difference. The hold that comes with the governor switch keeps that sample out of
  // judgement.
  uint64_t rt_records = 0, rt_cost_ns = 0, rt_cpu_ns = 0, rt_gpu_ns = 0, rt_bp_ns = 0, fg_generated = 0;
};

Driver g_dynres;
const DynresRenderer* R = &kGlRenderer;

// A zero counter frequency gives 0.0 rather than a division by zero.
double now_s() {
  const uint64_t f = psx_host_frequency();
  return f ? static_cast<double>(psx_host_counter()) / static_cast<double>(f) : 0.0;
}

int ref_lines() { return g_video_ref_lines > 0 ? g_video_ref_lines : 240; }

void close_trace() {
  if (g_dynres.trace) std::fclose(g_dynres.trace);
  g_dynres.trace = nullptr;
}

}  // namespace

// Applies a level through the renderer when it differs, timing the step.
void dynres_apply_level(int level) {
  const int current = R->level();
  if (level == current || level <= 0) return;
  const double t0 = now_s();
  const int ok = R->step_now(level);
  const double took = now_s() - t0;
  // A refused step records nothing. The governor keeps its new level, so the next driven frame
  // finds the difference again and retries.
  if (!ok) return;
  // The cost always goes to the resolution governor, since it alone waits for a frame with room
  // for the step.
  dynres_note_step_cost(&g_dynres.res, took);
  // Handed to the next frame's sample, which subtracts it so that the driver does not judge its
  // own work as load.
  g_dynres.step_s += took;
  g_dynres.last_from = current;
  g_dynres.last_to = level;
  g_dynres.last_ms = took * 1000.0;
  g_dynres.log_step = 1;
}

namespace {

const char* json_text(const char* s) { return s ? s : ""; }

}  // namespace

// Null puts the OpenGL operations back, so R can be called without a check.
void dynres_set_renderer(const DynresRenderer* renderer) { R = renderer ? renderer : &kGlRenderer; }

// Pure arithmetic from settings to a floor and a ceiling. With 240 reference lines, a matched
// 1440-line display gives (1440 + 239) / 240 = 6, and a request of 721 lines rounds up to 4.
void dynres_plan(const DynresPlanInputs& in, DynresPlan* out) {
  *out = DynresPlan{};
  // With a ceiling of 1 there is no level to move between. The plan stays zeroed, and a message is
  // made just when the feature was asked for.
  if (!in.gl_active || in.ceiling <= 1) {
    if (in.requested)
      std::snprintf(out->line, sizeof out->line,
                    "kestralon: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                    "window, or dual raster)\n");
    return;
  }
  out->run = 1;
  const int ref = in.ref_lines > 0 ? in.ref_lines : 240;
  int lines = in.display_lines;
  // The cap applies before the division: a 2160-line display capped at 1080 lines counts as 1080,
  // which makes 5x instead of 9x.
  if (in.match_max_lines > 0 && lines > in.match_max_lines) lines = in.match_max_lines;
  int internal = in.internal_res == -2 ? -1 : in.internal_res;
  int request = in.floor_request;
  // An automatic floor takes over the internal-resolution code when one is set, so a setting of
  // 480 lines gives a floor of 2x. With a code of 0 the request stays -1 and follows the display.
  if (request == -1 && (in.internal_res == -2 || in.internal_res != 0)) request = internal;
  int floor = 1;
  // Codes -101 to -132 name a scale directly: -103 becomes -100 + 103 = 3x. Positive requests up
  // to the reference lines match no branch and keep 1x.
  if (request <= -101 && request >= -132)
    floor = -100 - request;
  else if (request == -1 || request == -2)
    floor = lines > ref ? (lines + ref - 1) / ref : 1;
  else if (request > ref)
    floor = (request + ref - 1) / ref;
  // A floor above the ceiling is pulled down to it: 9x wanted under a ceiling of 8 gives 8..8,
  // which leaves enabled at 0 and the message at inert.
  floor = std::clamp(floor, 1, in.ceiling);
  out->floor = floor;
  out->ceiling = in.ceiling;
  out->enabled = floor < in.ceiling;
  std::snprintf(out->line, sizeof out->line, "kestralon: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                out->enabled ? "on" : "inert (floor = ceiling)", floor, in.ceiling, floor * ref, in.ceiling * ref);
}

// Both governors are set up, though one is active at a time, and both start at the ceiling and
// work downwards. A null parameter pointer selects their defaults. A trace file that cannot be
// opened leaves the handle null, and the driver runs on without a trace.
void dynres_setup_levels(int floor, int ceiling, const char* trace_path) {
  close_trace();
  g_dynres = Driver{};
  g_dynres.floor = floor;
  g_dynres.ceiling = ceiling;
  dynres_init(&g_dynres.res, nullptr, floor, ceiling, ceiling);
  dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
  g_dynres.enabled = floor < ceiling;
  if (trace_path && *trace_path) {
    g_dynres.trace = std::fopen(trace_path, "w");
    if (g_dynres.trace) {
      // Flushed at once, like the later trace lines, so the file is readable while the program
      // runs.
      std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
      std::fflush(g_dynres.trace);
    }
  }
}

// Gathers the settings, lets dynres_plan decide, then builds the driver. When the plan does not
// run, the fresh Driver stays disabled and dynres_tick returns at its first test.
void dynres_setup() {
  close_trace();
  g_dynres = Driver{};
  DynresPlanInputs in{};
  in.gl_active = g_gl_active && gr_backend() == 1;
  in.ceiling = gl_renderer_dynamic_resolution_ceiling();
  // An environment value of 0 still overrides the setting, because a negative value is what marks
  // it as absent. The result selects the plan's message and does not switch the driver.
  in.requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  PsxSdlDisplayMode mode{};
  const int display = psx_sdl_primary_display();
  if (display >= 0 && psx_sdl_current_display_mode(display, &mode)) {
    // The mode height is scaled to real pixels: 1080 lines at a density of 2.0 count as 2160. A
    // density that is not positive counts as 1.0.
    const double density = mode.pixel_density > 0.0f ? mode.pixel_density : 1.0;
    in.display_lines = static_cast<int>(std::lround(mode.h * density));
  }
  in.match_max_lines = g_video_match_max_lines;
  in.ref_lines = g_video_ref_lines;
  // The first non-zero source wins: environment, then the mods' request, then the setting.
  int internal = g_video_internal_res_env;
  if (!internal) internal = psx_mod_internal_resolution_request();
  if (!internal) internal = g_video_internal_res;
  in.internal_res = internal;
  in.floor_request = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
  DynresPlan plan{};
  dynres_plan(in, &plan);
  if (!plan.run) {
    if (plan.line[0]) {
      std::fputs(plan.line, stdout);
      std::fflush(stdout);
    }
    return;
  }
  // 6-7, 9.
  const char* trace = psx::env_get("PSX_DYNRES_TRACE");
  // Must come before the trace start time and the forced level, because it replaces the whole
  // Driver and would wipe both.
  dynres_setup_levels(plan.floor, plan.ceiling, trace);
  g_dynres.trace_t0 = now_s();
  // A positive value enables the driver even when floor equals ceiling. Both governors take it, so
  // the level stays pinned when the render thread starts or stops, and each clamps it to its own
  // range.
  const long long force = psx::env_int("PSX_DYNRES_FORCE", 0);
  if (force > 0) {
    g_dynres.enabled = true;
    dynres_force(&g_dynres.res, static_cast<int>(force));
    dynrt_force(&g_dynres.rt, static_cast<int>(force));
    dynres_apply_level(g_dynres.res.level);
  }
  std::fputs(plan.line, stdout);
  std::fflush(stdout);
}

void dynres_note_pacer_wait(uint64_t ticks) {
  // Waits are dropped while disabled, so they cannot pile up and then be charged to one frame.
  if (g_dynres.enabled) g_dynres.pacer_ticks += ticks;
}

// Several requests before the next frame do not add up: 2 s and 5 s give 5 s.
void dynres_note_load_hold(double seconds) { g_dynres.load_hold = std::max(g_dynres.load_hold, seconds); }

// Turns one frame's figures into a sample, collects the reasons to pause, switches governor if the
// render thread changed state, feeds the active one and applies its level. Holds are passed on
// before the sample, because the governor discards a sample that falls inside a hold.
int dynres_drive(const DynresFrame& f) {
  if (!g_dynres.enabled) return R->level();
  if (!g_dynres.have_base) {
    g_dynres.have_base = true;
    g_dynres.last_now = f.now_s;
    if (g_dynres.trace_t0 == 0.0) g_dynres.trace_t0 = f.now_s;
    return R->level();
  }
  // The sample: the frame's interval less the time that was not work.
  DynresSample sample{};
  sample.budget_s = f.budget_s;
  sample.elapsed_s = f.now_s - g_dynres.last_now;
  g_dynres.last_now = f.now_s;
  const bool late = sample.elapsed_s > f.budget_s * g_dynres.res.p.late_factor;
  // What remains after known waiting and the driver's own step counts as work. The result can fall
  // below zero, which dynres_sample raises to zero.
  double busy = sample.elapsed_s - f.pacer_s - f.interp_wait_s - f.pass_s - f.step_s;
  // In a late frame without render passes the swap time stays in as work. Otherwise it is taken
  // off as waiting.
  if (!late || f.pass_s > 0.0) busy -= f.swap_s;
  // All but one present's share is removed: three presents taking 6 ms together remove 4 ms and
  // leave 2 ms as the normal frame's cost.
  if (f.interp_presents > 1) busy -= f.interp_present_s * (f.interp_presents - 1) / f.interp_presents;
  sample.busy_s = busy;
  // The step taken in the previous frame.
  if (g_dynres.log_step && g_dynres.trace) {
    std::fprintf(g_dynres.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", f.now_s - g_dynres.trace_t0, g_dynres.last_to,
                 g_dynres.last_from, g_dynres.last_to, g_dynres.last_ms, sample.elapsed_s * 1000.0);
    std::fflush(g_dynres.trace);
  }
  if (g_dynres.log_step) g_dynres.last_interval_ms = sample.elapsed_s * 1000.0;
  g_dynres.log_step = 0;
  // Suspensions.
  double hold = 0.0;
  const char* text = nullptr;
  // A one-second pause of judgement whose frames do not count either.
  const auto suspend = [&](bool when, const char* why) {
    if (!when) return;
    hold = std::max(hold, 1.0);
    text = why;
    sample.discontinuity = 1;
  };
  // No hold is needed during boot: the mark repeats on each frame until the game starts, and each
  // marked frame empties the governor's window.
  if (!f.game_started) {
    text = "boot";
    sample.discontinuity = 1;
  } else if (!g_dynres.game_started_seen) {
    g_dynres.game_started_seen = true;
    // Set once per set-up, on the first judged frame with the game started.
    hold = 5.0;
    text = "game entry";
  }
  suspend(f.fast_forward, "fast-forward");
  suspend(f.fmv_or_no_display, "FMV or no display");
  suspend(f.overlay_compile, "overlay compile");
  suspend(f.resim, "resim");
  // A zero size is ignored and the last known one kept, so returning from it at the same size is
  // no resize. The first size seen is just stored.
  if (f.window_w > 0 && f.window_h > 0) {
    if (g_dynres.win_w > 0 && (f.window_w != g_dynres.win_w || f.window_h != g_dynres.win_h)) {
      hold = std::max(hold, 1.0);
      text = "window resize";
    }
    g_dynres.win_w = f.window_w;
    g_dynres.win_h = f.window_h;
  }
  // Checked last among these events, so a load's text wins over the others. Clearing the value
  // makes each request count once.
  if (g_dynres.load_hold > 0.0) {
    hold = std::max(hold, g_dynres.load_hold);
    g_dynres.load_hold = 0.0;
    text = "savestate load";
  }
  // The governor follows the render thread.
  if ((f.render_thread != 0) != g_dynres.rt_active) {
    g_dynres.rt_active = f.render_thread != 0;
    R->measure(g_dynres.rt_active ? 1 : 0);
    const int level = R->level() > 0 ? R->level() : g_dynres.ceiling;
    if (g_dynres.rt_active) {
      const int forced = g_dynres.rt.forced;
      dynrt_init(&g_dynres.rt, nullptr, g_dynres.floor, g_dynres.ceiling, level);
      if (forced) dynrt_force(&g_dynres.rt, forced);
    } else {
      const int forced = g_dynres.res.forced;
      dynres_init(&g_dynres.res, nullptr, g_dynres.floor, g_dynres.ceiling, level);
      if (forced) dynres_force(&g_dynres.res, forced);
    }
    hold = std::max(hold, 1.0);
    // The switch is named just when no other event already claimed the text.
    if (!text) text = g_dynres.rt_active ? "render thread started" : "render thread stopped";
  }
  int level;
  if (g_dynres.rt_active) {
    // The render-thread governor: a shorter game-entry hold; entries, loads and
    // resizes arm the fast descent.
    if (text && std::strcmp(text, "game entry") == 0) hold = std::min(hold, 0.5);
    // Arming leaves the descent deadline at zero, and the governor starts it at its first measured
    // window, so the hold set next does not use it up.
    if (text && (std::strcmp(text, "savestate load") == 0 || std::strcmp(text, "game entry") == 0 ||
                 std::strcmp(text, "window resize") == 0))
      dynrt_arm_descent(&g_dynres.rt);
    if (hold > 0.0) dynrt_hold(&g_dynres.rt, f.now_s, hold);
    if (text) g_dynres.hold_text = text;
    else if (f.now_s >= g_dynres.rt.hold_until) g_dynres.hold_text = "";
    DynrtSample s{};
    s.budget_s = f.budget_s;
    s.elapsed_s = sample.elapsed_s;
    s.records = f.rt_records;
    s.cost_s = f.rt_cost_s;
    s.bp_s = f.rt_bp_s;
    s.discontinuity = sample.discontinuity;
    // These sums feed the trace alone and grow until a window closes.
    if (f.rt_records > 0) {
      g_dynres.rt_cpu_ms += f.rt_cpu_s * 1000.0;
      g_dynres.rt_gpu_ms += f.rt_gpu_s * 1000.0;
      g_dynres.rt_trace_frames += f.rt_records;
    }
    // Generated-frame cost is meaningful as a part of measured render cost, so it is zero when
    // there were no records or the frame does not count.
    s.fg_s = f.rt_records > 0 && !sample.discontinuity ? f.fg_s : 0.0;
    // Copies from before the sample: a changed window count shows that a window closed, and a
    // lower level shows a down step.
    const uint64_t windows = g_dynres.rt.windows;
    const int before = g_dynres.rt.level;
    level = dynrt_sample(&g_dynres.rt, &s, f.now_s);
    // Generated frames wait while the scale comes down, and while the
    // real frames alone are over budget.
    if (level < before)
      gl_renderer_frame_gen_hold(0, 0.25);
    else if (g_dynres.rt.over && g_dynres.rt.load_without_fg >= 1.0 - g_dynres.rt.p.busy_margin)
      gl_renderer_frame_gen_hold(1, 0.1);
    // The trace after a closed window.
    if (g_dynres.rt.windows != windows && g_dynres.trace) {
      // These columns differ from those written at set-up, so a second header goes in before the
      // first render-thread line. The flag keeps it to one per set-up.
      if (!g_dynres.rt_header) {
        std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", g_dynres.trace);
        g_dynres.rt_header = true;
      }
      // Guards the two averages against division by zero: 90 ms over 30 frames prints 3.00, and no
      // frames print 0.00.
      const double frames = g_dynres.rt_trace_frames > 0 ? g_dynres.rt_trace_frames : 1;
      // The decision column is filled when the decision was made on this very frame. The exact
      // comparison works because the governor stored the same now_s value.
      std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", f.now_s - g_dynres.trace_t0, level, g_dynres.rt.load,
                   g_dynres.rt.bp_share, g_dynres.rt.guest_hz, g_dynres.rt_cpu_ms / frames, g_dynres.rt_gpu_ms / frames, g_dynres.rt.guest_bound,
                   g_dynres.rt.last_decision_t == f.now_s ? json_text(g_dynres.rt.reason) : "");
      std::fflush(g_dynres.trace);
      g_dynres.rt_cpu_ms = g_dynres.rt_gpu_ms = 0.0;
      g_dynres.rt_trace_frames = 0;
    }
  } else {
    // The same order as above for the main-thread case: hold, then text, then sample. Here no
    // descent is armed and the game entry keeps its full 5 s.
    if (hold > 0.0) dynres_hold(&g_dynres.res, f.now_s, hold);
    if (text) g_dynres.hold_text = text;
    else if (f.now_s >= g_dynres.res.hold_until) g_dynres.hold_text = "";
    const uint64_t windows = g_dynres.res.windows;
    level = dynres_sample(&g_dynres.res, &sample, f.now_s);
    if (g_dynres.res.windows != windows && g_dynres.trace) {
      std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", f.now_s - g_dynres.trace_t0, level, g_dynres.res.load, g_dynres.res.late,
                   g_dynres.res.vblank_hz, g_dynres.res.last_decision_t == f.now_s ? json_text(g_dynres.res.reason) : "");
      std::fflush(g_dynres.trace);
    }
  }
  dynres_apply_level(level);
  return level;
}

// Collects one frame's figures from the renderer, pacer, guest and window, then hands them to
// dynres_drive. The counters it reads grow for good, so each is turned into a difference to the
// value stored last time.
void dynres_tick() {
  if (!g_dynres.enabled || !g_gl_active || gr_backend() != 1) return;
  const uint64_t freq = psx_host_frequency();
  const double per_tick = freq ? 1.0 / static_cast<double>(freq) : 0.0;
  DynresFrame f{};
  f.now_s = now_s();
  f.budget_s = g_frame_period_ms / 1000.0;
  // The renderer's ledger and the render thread's figures as differences to
  // the previous frame.
  GlHostLedger l{};
  gl_renderer_host_ledger(&l);
  f.interp_wait_s = static_cast<double>(l.idle_ticks - g_dynres.ledger.idle_ticks) * per_tick;
  f.pass_s = static_cast<double>(l.pass_ticks - g_dynres.ledger.pass_ticks) * per_tick;
  f.interp_present_s = static_cast<double>(l.interp_present_ticks - g_dynres.ledger.interp_present_ticks) * per_tick;
  f.interp_presents = static_cast<int>(l.interp_presents - g_dynres.ledger.interp_presents);
  f.swap_s = static_cast<double>(l.swap_ticks - g_dynres.ledger.swap_ticks) * per_tick;
  // Stored after all the differences are taken. An earlier store would make the later ones zero.
  g_dynres.ledger = l;
  f.pacer_s = static_cast<double>(g_dynres.pacer_ticks) * per_tick;
  // Emptied as soon as it is read, so each wait is charged to one frame. The step time below works
  // the same way.
  g_dynres.pacer_ticks = 0;
  f.step_s = g_dynres.step_s;
  g_dynres.step_s = 0.0;
  f.game_started = fntrace_is_game_started();
  f.fast_forward = psx_presentation_fast_forward();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The conditional covers the whole chain of tests, so one true condition gives 1.
  f.fmv_or_no_display = d.disabled || gpu_display_is_depth24() || mdec_recently_active(2) ? 1 : 0;
  f.overlay_compile = autocompile_busy();
  f.resim = psx_netplay_is_resimulating();
  if (sdl_window) psx_sdl_gl_drawable_size(sdl_window, &f.window_w, &f.window_h);
  f.render_thread = gl_renderer_render_thread_active();
  if (f.render_thread) {
    RenderThreadStats st{};
    rt_get_stats(&st);
    uint64_t c[6] = {0, 0, 0, 0, 0, 0};
    gl_renderer_render_thread_costs(c);
    // Both ways the main thread can be blocked by the render thread are added up: waiting for a
    // frame and a full ring.
    const uint64_t bp = st.frame_wait_ns + st.ring_full_ns;
    f.rt_records = static_cast<int>(c[0] - g_dynres.rt_records);
    f.rt_cost_s = static_cast<double>(c[1] - g_dynres.rt_cost_ns) * 1e-9;
    f.rt_cpu_s = static_cast<double>(c[2] - g_dynres.rt_cpu_ns) * 1e-9;
    f.rt_gpu_s = static_cast<double>(c[3] - g_dynres.rt_gpu_ns) * 1e-9;
    f.rt_bp_s = static_cast<double>(bp - g_dynres.rt_bp_ns) * 1e-9;
    uint64_t generated = 0;
    double gen_cost_ns = 0.0;
    gl_renderer_frame_gen_costs(&generated, &gen_cost_ns);
    // An estimate from a count and a unit cost: 2 new frames at 1,500,000 ns each give 0.003 s.
    f.fg_s = static_cast<double>(generated - g_dynres.fg_generated) * gen_cost_ns * 1e-9;
    g_dynres.fg_generated = generated;
    g_dynres.rt_records = c[0];
    g_dynres.rt_cost_ns = c[1];
    g_dynres.rt_cpu_ns = c[2];
    g_dynres.rt_gpu_ns = c[3];
    g_dynres.rt_bp_ns = bp;
  }
  dynres_drive(f);
}

// Each pointer may be null. Level and ceiling come from the renderer, so they are valid while the
// driver is disabled too.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  if (enabled) *enabled = g_dynres.enabled ? 1 : 0;
  if (level) *level = R->level();
  if (floor) *floor = g_dynres.enabled ? g_dynres.floor : 0;
  if (ceiling) *ceiling = R->ceiling();
}

int psx_dynres_force(int level) {
  if (!g_dynres.enabled) return -1;
  // The governor clamps the level to its range and returns the one it settled on. A release
  // returns the present level, so nothing is stepped and judgement resumes from there.
  const int l = g_dynres.rt_active ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.res, level);
  dynres_apply_level(l);
  return l;
}

double psx_dynres_load() {
  if (!g_dynres.enabled) return 0.0;
  return g_dynres.rt_active ? g_dynres.rt.load : g_dynres.res.load;
}

// Writes one of two member lists, depending on the active governor. Both carry the shared keys,
// and the render-thread list alone starts with a mode key.
int psx_dynres_status_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const double now = now_s();
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  const int requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  const int ref = ref_lines();
  std::string up;
  // The block times of the active governor, read as remaining seconds, so levels that are free to
  // enter drop out of the list.
  const double* blocked = g_dynres.rt_active ? g_dynres.rt.up_blocked_until : g_dynres.res.up_blocked_until;
  for (int lv = g_dynres.floor; lv <= g_dynres.ceiling && lv < kDynresLevels; ++lv) {
    const double left = blocked[lv] - now;
    // No further entry is added once the text is past 232 characters, which bounds the part that
    // goes into the caller's buffer.
    if (left <= 0.0 || up.size() > 232) continue;
    char item[48];
    std::snprintf(item, sizeof item, "%s\"%d\":%.1f", up.empty() ? "" : ",", lv, left);
    up += item;
  }
  int n;
  if (g_dynres.rt_active) {
    const DynrtState& s = g_dynres.rt;
    // Entry 0 counts measured frames and entry 4 those with a GPU time, so the two means below
    // divide by different counts: 300,000,000 ns over 100 frames gives 3 ms. A zero count prints
    // 0.
    uint64_t c[6] = {0, 0, 0, 0, 0, 0};
    gl_renderer_render_thread_costs(c);
    n = std::snprintf(
        buffer, static_cast<size_t>(size),
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
        "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
        "\"frames_dropped\":%llu,\"down_blocked_s\":%.2f,\"up_blocked\":{%s},\"fast_downs\":%llu,"
        "\"descent_armed\":%d",
        g_dynres.enabled ? 1 : 0, requested, st.ceiling, g_dynres.enabled ? g_dynres.floor : 0, s.level, s.level * ref, s.forced, s.load,
        1.0 - s.p.busy_margin, s.bp_share, s.guest_hz, c[0] ? static_cast<double>(c[2]) / c[0] / 1e6 : 0.0,
        c[4] ? static_cast<double>(c[3]) / c[4] / 1e6 : 0.0, s.guest_bound, s.over, s.scaled_share, g_dynres.hold_text,
        std::max(0.0, s.hold_until - now), json_text(s.reason), static_cast<unsigned long long>(s.downs),
        static_cast<unsigned long long>(s.ups), static_cast<unsigned long long>(s.undos),
        static_cast<unsigned long long>(s.relapses), static_cast<unsigned long long>(s.windows),
        static_cast<unsigned long long>(s.held_windows), static_cast<unsigned long long>(s.guest_bound_windows),
        static_cast<unsigned long long>(s.thin_windows), static_cast<unsigned long long>(st.steps), st.last_from,
        st.last_to, st.last_total_ms, static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[4]),
        static_cast<unsigned long long>(c[5]), std::max(0.0, s.not_bound_until - now), up.c_str(),
        static_cast<unsigned long long>(s.fast_downs), s.descent_armed);
  } else {
    const DynresState& s = g_dynres.res;
    n = std::snprintf(
        buffer, static_cast<size_t>(size),
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
        "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.2f,\"up_blocked\":{%s}",
        g_dynres.enabled ? 1 : 0, requested, st.ceiling, g_dynres.enabled ? g_dynres.floor : 0, s.level, s.level * ref, s.forced, s.load,
        s.late, s.vblank_hz, s.scaled_share, g_dynres.hold_text, std::max(0.0, s.hold_until - now), json_text(s.reason),
        static_cast<unsigned long long>(s.downs), static_cast<unsigned long long>(s.ups),
        static_cast<unsigned long long>(s.undos), static_cast<unsigned long long>(s.relapses),
        static_cast<unsigned long long>(s.windows), static_cast<unsigned long long>(s.held_windows),
        static_cast<unsigned long long>(st.steps), static_cast<unsigned long long>(st.deferred), st.last_from,
        st.last_to, st.last_total_ms, g_dynres.last_interval_ms, st.last_drain_ms, st.last_copy_ms, st.last_rects_ms,
        st.last_wide_ms, static_cast<unsigned long long>(st.surface_reallocs),
        static_cast<unsigned long long>(st.wide_reallocs), s.step_cost_s * 1000.0,
        std::max(0.0, s.not_bound_until - now), up.c_str());
  }
  // snprintf returns the length it wanted, not the length it wrote. With a size of 100 and 250
  // characters wanted, 99 were stored before the terminator, and 99 is returned.
  if (n < 0) return 0;
  return n < size ? n : size - 1;
}
