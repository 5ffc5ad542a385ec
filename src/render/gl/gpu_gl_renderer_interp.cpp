// Temporal frame blending: on a display faster than the game, each real
// present captures the picture into one of two blend textures, and the
// source interval up to the next picture is filled with cross-faded frames
// on the display's own grid (linear, or change-adaptive so that strongly
// changed pixels snap instead of ghosting). No motion vectors are used.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace glr {

int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_xr_gated = 0;

namespace {

// s_interp_source is 0 when each present counts as a new picture and 1 when guest flips decide.
int s_interp_source = 0, s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_diag = 0;
double s_interp_host_hz = 0.0, s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;
GLuint s_interp_fbo = 0;
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
// s_interp_valid counts the pictures held, 0 to 2. s_interp_cur and s_interp_prev index
// s_interp_tex, and they are equal while only one picture is held.
int s_interp_cur = 0, s_interp_prev = 0, s_interp_valid = 0, s_interp_linear = 0, s_interp_force_4_3 = 0;
int s_interp_source_path = -1;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
// The part of the source interval that the next run of blended frames covers; 0 to 1 is all of it.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameInterpolationSchedule s_interp_schedule{};
FrameFlipTracker s_interp_flip{0, 1, 0};
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;
// The cadence report's last sample (counter 0: none yet).
uint64_t s_report_t = 0, s_report_swaps = 0, s_report_captures = 0;

// A host table may leave these out (tests fill only what they use).
int xr_active() {
  return g_gl_host_link->psx_openxr_session_active && g_gl_host_link->psx_openxr_session_active() ? 1 : 0;
}
uint64_t wait_until(uint64_t deadline, uint64_t f, uint64_t max_wait) {
  const auto wait = g_gl_host_link->psx_host_wait_until ? g_gl_host_link->psx_host_wait_until
                                                         : kGlAbsentHostLink.psx_host_wait_until;
  return wait(deadline, f, max_wait);
}
void mark(int point) {
  if (g_gl_host_link->latency_ring_mark) g_gl_host_link->latency_ring_mark(point);
}

// NaN counts as different even from itself, so a rate that is not a number forces a reset.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// The OpenXR gate: a change of the session's activity starts blending
// afresh; 1 while a session is shown.
int xr_gate() {
  // Asking has a side effect: when the answer changed since the last call, the captured pictures
  // are dropped.
  const int a = xr_active();
  if (a != s_interp_xr_gated) {
    s_interp_xr_gated = a;
    interp_reset();
  }
  return a;
}

void add_idle(uint64_t ticks) {
  pass_gen_note_idle(ticks);
  if (s_dyn_on) s_dyn_ledger.idle_ticks += ticks;
}

}  // namespace

int interp_xr_gate() { return xr_gate(); }

// Draws one blended frame from the two textures and swaps. The time spent is reported to the pass
// generator in full, and to the dynamic ledger without the swap.
int interp_present_pair(GLuint prev, GLuint curr, int mode, float alpha) {
  const uint64_t t0 = psx_sdl_performance_counter();
  int W = 0, H = 0;
  window_size_px(&W, &H);
  const GlViewport vp = s_interp_force_4_3 ? gl_fit_4_3(W, H) : gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
  // The window is cleared, and the bezel drawn, only when the fitted picture leaves part of it
  // uncovered.
  if (vp.x != 0 || vp.y != 0 || vp.w != W || vp.h != H) {
    clear_window(W, H);
    if (s_bezel_tex && W > 0 && H > 0) present_bezel(W, H);
  } else {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp.x, vp.y, vp.w, vp.h);
  const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, prev);
  texture_filter_clamp(filter);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, curr);
  texture_filter_clamp(filter);
  p_glUseProgram(s_interp_prog);
  if (s_interp_uPrev >= 0) p_glUniform1i(s_interp_uPrev, 0);
  if (s_interp_uCurr >= 0) p_glUniform1i(s_interp_uCurr, 1);
  if (s_interp_uAlpha >= 0) p_glUniform1f(s_interp_uAlpha, alpha);
  if (s_interp_uBlendMode >= 0) p_glUniform1i(s_interp_uBlendMode, mode);
  if (s_interp_uGamma >= 0) p_glUniform1f(s_interp_uGamma, s_present_gamma);
  if (s_interp_uUvRect >= 0) p_glUniform4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  // Scanlines follow the source height, which may be larger than that of a capture reduced to the
  // window.
  present_set_scanline(s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
                       s_interp_src_h, vp.h, static_cast<float>(s_interp_src_h));
  present_triangle();
  // Unit 1 is released first, so that unit 0 is the active one afterwards.
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  pres_record(4, 0, 0, s_interp_w, s_interp_h, vp.x, vp.y, vp.w, vp.h);
  // Zeroed before the swap so that an older swap's time is not subtracted below.
  s_dyn_last_swap_ticks = 0;
  gl_swap_with_osd();
  ++s_interp_swaps;
  const uint64_t d = psx_sdl_performance_counter() - t0;
  pass_gen_note_present(d);
  if (s_dyn_on) {
    // The swap's own time is not the present's cost.
    s_dyn_ledger.interp_present_ticks += d > s_dyn_last_swap_ticks ? d - s_dyn_last_swap_ticks : 0;
    ++s_dyn_ledger.interp_presents;
  }
  return 1;
}

// Forgets the pictures, the schedule and the flip history, but not the settings or the running
// counters. The zero sizes and the path of -1 make the next capture count as changed, which
// allocates the textures again.
void interp_reset() {
  s_interp_valid = 0;
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  s_interp_phase_lo = 0.0;
  s_interp_phase_hi = 1.0;
  pass_gen_reset();
}

void interp_pass_view(InterpPassView* out) {
  *out = InterpPassView{s_interp_enabled, s_interp_suspended, s_interp_source,   s_interp_hold,
                        s_interp_blend_mode, s_interp_valid, s_interp_w, s_interp_h, s_interp_source_path,
                        s_interp_source_hz};
}

// This is the live schedule, not a copy, so changes through the pointer affect the presents here.
FrameInterpolationSchedule* interp_schedule() { return &s_interp_schedule; }

// Takes the displayed picture from fb into a blend texture. Returns 2 for a new picture and 1 for
// a repeat, which leaves the textures alone. The position and size are unscaled and are multiplied
// by the output scale here.
int interp_capture(GLuint fb, int sx, int sy, int w, int h, int linear, int force_4_3, int path, int ox, int oy,
                   int dirty) {
  const int S = s_out_scale > 0 ? s_out_scale : 1;
  const int W = w * S, H = h * S;
  int cw = W, ch = H;
  hiw_capture_size(W, H, force_4_3, &cw, &ch);
  const bool changed = cw != s_interp_w || ch != s_interp_h || W != s_interp_src_w || H != s_interp_src_h ||
                       path != s_interp_source_path || force_4_3 != s_interp_force_4_3;
  if (s_interp_source == 0) {
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
  } else {
    const int fresh = frame_flip_is_new_frame(changed, s_interp_valid == 0, dirty, ox, oy, s_interp_origin_x,
                                              s_interp_origin_y);
    s_interp_origin_x = ox;
    s_interp_origin_y = oy;
    // Runs for repeats too: the tracker then moves the phase range on, so the blend goes on across
    // them instead of starting over.
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
    if (!fresh) {
      ++s_interp_duplicates;
      return 1;
    }
    pass_gen_match_flip(cw, ch, path, ox, oy);
  }
  if (changed) {
    s_interp_w = cw;
    s_interp_h = ch;
    s_interp_src_w = W;
    s_interp_src_h = H;
    // New storage has no contents, so both pictures are given up and the count starts at 0.
    s_interp_valid = s_interp_cur = s_interp_prev = 0;
    for (GLuint t : s_interp_tex) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The flip tracker's origin survives the re-allocation.
    s_interp_source_path = path;
    s_interp_force_4_3 = force_4_3;
  }
  // The older picture is the one overwritten. The first capture goes to texture 0, the second to
  // 1, and the third to 0 again, while 1 becomes the previous picture.
  const int target = s_interp_valid == 1 ? 1 - s_interp_cur : (s_interp_valid == 0 ? 0 : s_interp_prev);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
  // A plain copy cannot scale, so a capture reduced to the window size goes through a framebuffer
  // blit instead.
  if (W == cw && H == ch) {
    glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx * S, sy * S, cw, ch);
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx * S, sy * S, sx * S + W, sy * S + H, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        linear ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (s_interp_valid > 0) {
    // Must happen before s_interp_cur takes the new target, or both indices would name the same
    // texture.
    s_interp_prev = s_interp_cur;
    s_interp_valid = 2;
  } else {
    s_interp_valid = 1;
  }
  ++s_interp_captures;
  s_interp_force_4_3 = force_4_3;
  s_interp_linear = linear;
  s_interp_source_path = path;
  s_interp_cur = target;
  return 2;
}

// Hands over the blend texture itself, not a copy. The second capture after this one writes into
// it again.
void interp_hold_current(int force_4_3, int linear) {
  s_hold_kind = 2;
  s_hold_image = {s_interp_tex[s_interp_cur], s_interp_w, s_interp_h};
  s_hold_force_4_3 = force_4_3 != 0;
  s_hold_linear = linear != 0;
}

// The framebuffer name is dropped without a delete, so the next scaled capture creates a new one.
void interp_forget_gl() {
  s_interp_fbo = 0;
  interp_reset();
}

// Fills the time up to the next picture: wait for a grid point, show a frame, repeat, then wait
// out the rest of the interval. It blocks the calling thread throughout, and the waiting is booked
// as idle time.
void interp_present_source_interval() {
  const uint64_t f = psx_sdl_performance_frequency();
  const uint64_t t = psx_sdl_performance_counter();
  if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, t, f, s_interp_source_hz, s_interp_target_hz,
                                                s_interp_phase_lo, s_interp_phase_hi))
    return;
  pass_gen_promote_interval();
  // Never wait longer than a source interval plus one present for a grid point.
  const uint64_t max_wait = static_cast<uint64_t>(s_interp_schedule.end - s_interp_schedule.start) +
                            static_cast<uint64_t>(s_interp_schedule.period) + 1;
  uint64_t p = 0;
  float alpha = 0.0f;
  while (frame_interpolation_schedule_next(&s_interp_schedule, psx_sdl_performance_counter(), &p, &alpha)) {
    const uint64_t idle = wait_until(p, f, max_wait);
    if (p && f) add_idle(idle);
    mark(2);
    // A picture from a render pass takes precedence; the cross-fade is only the fallback.
    if (pass_gen_present(p)) {
      // An in-between picture of a render pass was shown.
    } else if (s_ctx && s_interp_enabled) {
      // Hold mode replaces the scheduled alpha with 1.0 for every frame.
      const float a = s_interp_hold ? 1.0f : alpha;
      const GLuint cur = s_interp_tex[s_interp_cur], prev = s_interp_tex[s_interp_prev];
      // The gate is asked first because it may reset and bring s_interp_valid to 0, which the last
      // test then sees.
      if (!xr_gate() && !s_interp_suspended && s_interp_valid > 0)
        interp_present_pair(prev, cur, s_interp_blend_mode, a);
    }
    mark(3);
  }
  const uint64_t end = frame_interpolation_schedule_end(&s_interp_schedule);
  if (end) add_idle(wait_until(end, f, max_wait));
  const uint64_t now = psx_sdl_performance_counter();
  // The first call only takes a sample. Later ones print once at least five seconds have passed
  // and then start a new sample: 300 captures in 5 seconds read as 60.00 captures/s.
  if (!s_report_t) {
    s_report_t = now;
    s_report_swaps = s_interp_swaps;
    s_report_captures = s_interp_captures;
  } else if (s_interp_diag && f && now - s_report_t >= 5 * f) {
    const double secs = static_cast<double>(now - s_report_t) / static_cast<double>(f);
    std::printf("kestralon: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(s_interp_captures - s_report_captures) / secs,
                static_cast<double>(s_interp_swaps - s_report_swaps) / secs);
    std::fflush(stdout);
    s_report_t = now;
    s_report_swaps = s_interp_swaps;
    s_report_captures = s_interp_captures;
  }
}

}  // namespace glr

using namespace glr;

// Sets the rates and the blend type; type 1 is change-adaptive, 2 is hold, and others are linear.
void gl_renderer_set_interpolation(int mode, int type, double host, int fps, double source) {
  handover("set_interpolation");
  // A positive fps overrides the host rate, and the target is never left below the source. With
  // fps 0, host 144 and source 60 the target is 144; with fps 30 and source 59.94 it is raised to
  // 59.94.
  double target = fps > 0 ? static_cast<double>(fps) : host;
  if (source > target) target = source;
  // Rates outside 1 to 1000 turn blending off. NaN fails these comparisons and does the same.
  const int on = mode != 0 && source >= 1.0 && source <= 1000.0 && source <= target && target <= 1000.0;
  const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
  // Any value that is not empty and does not begin with 0 turns the cadence report on.
  s_interp_diag = diag && diag[0] && diag[0] != '0';
  const double new_target = on ? target : 0.0, new_source = on ? source : 0.0;
  // Only a change of state or rate drops the pictures. While blending is off the stored rates are
  // 0, so switching it off twice does not reset again.
  if (on != s_interp_enabled || differs(new_source, s_interp_source_hz) || differs(new_target, s_interp_target_hz))
    interp_reset();
  s_interp_enabled = on;
  s_interp_host_hz = host;
  s_interp_blend_mode = type == 1;
  s_interp_hold = type == 2;
  s_interp_target_hz = new_target;
  s_interp_source_hz = new_source;
  if (on) {
    std::printf(
        "kestralon: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
        "thread (%s; no motion vectors)\n",
        target, source,
        type == 2 ? "hold, in-between frames from render passes"
                  : (type == 1 ? "change-adaptive blend" : "linear blend"));
  } else {
    std::printf("kestralon: GL temporal frame blending disabled (host %.1f Hz)\n", host);
  }
  std::fflush(stdout);
}

// Changes only how the frames are mixed, so the pictures and the schedule carry on.
void gl_renderer_set_interpolation_blend(int type) {
  handover("set_interpolation_blend");
  s_interp_blend_mode = type == 1;
  s_interp_hold = type == 2;
}

void gl_renderer_set_interpolation_source(int source) {
  handover("set_interpolation_source");
  const int flips = source == 1 ? 1 : 0;
  // The phase range and flip history of one source mean nothing to the other, so a switch starts
  // afresh.
  if (flips != s_interp_source) interp_reset();
  s_interp_source = flips;
  if (s_interp_enabled && flips) {
    std::printf("kestralon: GL temporal blending follows guest frame flips (flip-aware source)\n");
    std::fflush(stdout);
  }
}

void gl_renderer_set_interpolation_suspended(int suspended) {
  const int s = suspended ? 1 : 0;
  // While the caller is recording, the request goes into the command stream to keep its place
  // among the other commands, and nothing is changed here.
  if (rth_caller_records() && rth_record_mode()) {
    if (auto* p = static_cast<int32_t*>(rt_cmd_begin(30, 0, static_cast<uint32_t>(kRthPayload[30])))) {
      *p = s;
      rt_cmd_commit();
    }
    return;
  }
  if (s != s_interp_suspended) {
    interp_reset();
    s_interp_suspended = s;
  }
}

// Returns 1 while blending paces the presents. The gate is asked here too, so a call can drop the
// pictures when an OpenXR session starts or ends.
int gl_renderer_interpolation_owns_cadence() {
  if (!s_ctx || !s_interp_enabled) return 0;
  return !xr_gate() && !s_interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures,
                                           uint64_t* duplicates) {
  handover("interpolation_source_diag");
  if (source) *source = s_interp_source;
  // A tracker without a measured cadence reports 1, so the caller does not get 0. Null pointers
  // are skipped, here and in the function below.
  if (cadence) *cadence = s_interp_flip.cadence ? s_interp_flip.cadence : 1;
  if (captures) *captures = s_interp_captures;
  if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
  handover("interpolation_diag");
  if (enabled) *enabled = s_interp_enabled;
  if (suspended) *suspended = s_interp_suspended;
  // This is the number of pictures held, 0 to 2, not just a yes or no.
  if (valid) *valid = s_interp_valid;
  if (host_hz) *host_hz = s_interp_host_hz;
  if (target_hz) *target_hz = s_interp_target_hz;
  if (swaps) *swaps = s_interp_swaps;
}
