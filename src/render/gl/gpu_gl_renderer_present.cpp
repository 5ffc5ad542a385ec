// The present paths: the displayed area of the internal-scale VRAM surface
// and the native-wide target, host pictures (24-bit movies and the composed
// fallback picture), blank frames and the held frame of the pause loops; the
// present records, probes and present timing.
//
// Every present ends the same way: the window is held (the picture with its
// post effects, without overlays), the overlays are composed and the buffers
// swapped (gl_swap_with_osd). A present whose picture cannot have changed is
// skipped before any GL work, by a test of the present-dirty tiles.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/gpu_fmv_hd.h"
#include "gpu/gpu.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace glr {

int probe_pixels = -1;

int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;
uint64_t s_probe_skip = 0, s_probe_swap = 0;
int s_hold_kind = 0;
HoldImage s_hold_image = {0, 0, 0};
int s_hold_force_4_3 = 0, s_hold_linear = 0;

namespace {

GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_tw = 0, s_hold_th = 0;
int s_present_d24 = 0;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;
// The HD movie frame texture: its size and the serial of the frame in it.
GLuint s_fmvhd_tex = 0;
int s_fmvhd_w = 0, s_fmvhd_h = 0;
uint64_t s_fmvhd_serial = 0;

GlPresentRecord s_pres_ring[4096];
uint64_t s_pres_seq = 0;

struct Clamped {
  int x0, y0, x1, y1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  uint64_t mask() const {
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    return (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  }
};

Clamped clamp_area(int x, int y, int w, int h) {
  return {std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511)};
}

bool dirty(const Clamped& c) {
  if (c.empty()) return false;
  const uint64_t m = c.mask();
  for (int r = c.y0 >> 4; r <= c.y1 >> 4; ++r)
    if (s_present_dirty[r] & m) return true;
  return false;
}

void clear_tiles(const Clamped& c) {
  if (c.empty()) return;
  const uint64_t m = c.mask();
  for (int r = c.y0 >> 4; r <= c.y1 >> 4; ++r) s_present_dirty[r] &= ~m;
}

void flush_pending(int flat_site, int tex_site) {
  flush_batches(flat_site, tex_site);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

// Blending presents every vertical blank itself (the skip test never holds).
bool blending_owns_cadence() { return gl_renderer_interpolation_owns_cadence() != 0; }

void note_skip(int source, int x, int y, int wide) {
  ++s_probe_skip;
  g_gl_host_link->gpu_timeline_note(7, static_cast<uint32_t>(source),
                                    static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
  gl_perf_present_enter();
  gl_perf_present_exit(wide);
}

}  // namespace

void present_vram_impl(int x, int y, int w, int h, int linear, int force_4_3) {
  // 1. The crop against the display origin (the render passes read it).
  if (!rt_on_render_thread()) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s_present_crop_dx = x - d.display_x;
    s_present_crop_dy = y - d.display_y;
    s_present_crop_w = w;
    s_present_crop_h = h;
  }
  // While the render thread runs the present is a record for it.
  if (rth_caller_records() && rth_record_mode()) {
    const int32_t args[6] = {x, y, w, h, linear, force_4_3};
    if (rth_record_present(31, 6, args)) return;
    handover("present_oversize");
  }
  // 3.
  if (!s_ctx || !s_raster_ok) return;
  flush_pending(11044, 11045);
  // A published stereo or multi-view set replaces the picture.
  if (stereo_present_view_set(x, y, w, h)) return;
  // 5. The skip test.
  const Clamped c = clamp_area(x, y, w, h);
  if (s_force_present_remaining < 1 && !s_native_surface_enabled && s_last_present_path == 0 && x == s_last_dx && y == s_last_dy &&
      w == s_last_dw && h == s_last_dh && !dirty(c) && !ov_needs_present() &&
      !g_gl_host_link->psx_present_vsync_owns_cadence() && !blending_owns_cadence()) {
    note_skip(2, x, y, 0);
    return;
  }
  // 6-7.
  gl_perf_present_enter();
  int W = 0, H = 0;
  window_size_px(&W, &H);
  const GlViewport vp = force_4_3 ? gl_fit_4_3(W, H) : gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
  // The source: the internal-scale surface, or in window mode the tile
  // that covers the displayed area (the 1x surface without one).
  GLuint src_tex = s_hr_tex, src_fbo = s_hr_fbo;
  int src_x = x, surface_w = 1024, scale = s_out_scale;
  if (s_hiw) {
    const HiresWindow* t = s_raster_ok ? hiw_ensure(x, x + w) : nullptr;
    if (t) {
      src_tex = t->tex;
      src_fbo = t->fbo;
      src_x = x - t->x0;
      surface_w = t->x1 - t->x0;
    } else {
      scale = s_hr_scale;
      src_fbo = 0;
    }
  }
  s_hiw_last_x0 = x;
  s_hiw_last_x1 = x + w;
  // 9.
  if (vp.x != 0 || vp.y != 0 || vp.w != W || vp.h != H) {
    clear_window(W, H);
  } else {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
  }
  // 10. Temporal blending takes the picture and presents the interval.
  if (s_interp_enabled) {
    if (!interp_xr_gate() && !s_interp_suspended && src_fbo && w > 0 && h > 0) {
      const int got = interp_capture(src_fbo, src_x, y, w, h, linear, force_4_3, 0, x, y, dirty(c) ? 1 : 0);
      if (got == 2) {
        interp_hold_current(force_4_3, linear);
      } else {
        hold_capture_native_fbo(src_fbo, src_x, y, w, h, force_4_3, linear);
      }
      interp_present_source_interval();
      gl_perf_present_exit(0);
      clear_tiles(c);
      if (s_force_present_remaining > 0) --s_force_present_remaining;
      s_last_dx = x;
      s_last_dy = y;
      s_last_dw = w;
      s_last_dh = h;
      s_last_present_path = 0;
      return;
    }
  }
  // 11. The bezel behind a picture that leaves a border.
  if (s_bezel_tex && W > 0 && H > 0 && (vp.x > 0 || vp.y > 0 || vp.w < W || vp.h < H)) present_bezel(W, H);
  // 12. A surface allocated larger than the scaled VRAM.
  float ext_w = static_cast<float>(surface_w), ext_h = 512.0f;
  if (src_tex == s_hr_tex && s_hr_alloc > s_hr_scale && s_hr_scale > 0) {
    const float k = static_cast<float>(s_hr_alloc) / static_cast<float>(s_hr_scale);
    ext_w *= k;
    ext_h *= k;
  }
  // 13-14.
  present_target_quad(src_tex, static_cast<float>(src_x), static_cast<float>(y), static_cast<float>(w),
                      static_cast<float>(h), linear, ext_w, ext_h, vp.x, vp.y, vp.w, vp.h, 1, 1, scale);
  if (src_fbo)
    postfx_note_source(src_fbo, src_tex, static_cast<float>(src_x), static_cast<float>(y), static_cast<float>(w),
                       static_cast<float>(h), ext_w, ext_h);
  // 15.
  pres_record(0, x, y, w, h, vp.x, vp.y, vp.w, vp.h);
  g_gl_host_link->gpu_timeline_note(6, 2, static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
  present_finish();
  gl_perf_present_exit(0);
  // 16.
  clear_tiles(c);
  if (s_force_present_remaining > 0) --s_force_present_remaining;
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
  s_last_present_path = 0;
  coh_record(8, x, y, x + w - 1, y + h - 1);
}

// The native-wide path: the target surface of the frame buffer shown, its
// rows over the whole wide width, fitted to the display aspect. 0 when there
// is no surface for the base, so the caller presents another way.
int present_wide_fbo_impl(int base, int y, int h, int linear) {
  // 1. While the render thread runs the present is a record for it.
  if (rth_caller_records() && rth_record_mode()) {
    if (!s_ctx || !s_raster_ok || s_rthm_wide_w < 1) return 0;
    bool known = false;
    for (int b : s_rthm_base) known = known || b == base;
    if (!known) return 0;
    const int32_t args[4] = {base, y, h, linear};
    if (rth_record_present(32, 4, args)) return 1;
    handover("present_oversize");
  }
  // 2.
  if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
  int c = -1;
  for (int i = 0; i < 4 && c < 0; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) c = i;
  if (c < 0) return 0;
  const int r0 = std::max(y, 0), r1 = std::min(y + h - 1, 511);
  // 3. Dynamic resolution keeps the rows shown.
  if (s_alloc_scale) {
    const int e1 = std::min(y + h, 512);
    if (s_dyn_wide_y0[c] < s_dyn_wide_y1[c]) {
      s_dyn_wide_y0[c] = std::min(s_dyn_wide_y0[c], r0);
      s_dyn_wide_y1[c] = std::max(s_dyn_wide_y1[c], e1);
    } else {
      s_dyn_wide_y0[c] = r0;
      s_dyn_wide_y1[c] = e1;
    }
  }
  // 4.
  flush_pending(11251, 11252);
  hiw_flush_pending();
  // 5. The skip test: every column of the rows counts.
  bool rows_dirty = false;
  for (int r = r0 >> 4; r1 >= r0 && r <= (r1 >> 4); ++r) rows_dirty = rows_dirty || s_present_dirty[r] != 0;
  if (!s_native_surface_enabled && s_force_present_remaining < 1 && s_last_present_path == 1 && base == s_last_dx && y == s_last_dy &&
      g_wide_w == s_last_dw && h == s_last_dh && !rows_dirty && !ov_needs_present() &&
      !g_gl_host_link->psx_present_vsync_owns_cadence() && !blending_owns_cadence()) {
    note_skip(1, base, y, 1);
    return 1;
  }
  const auto complete = [&]() {
    gl_perf_present_exit(1);
    for (int r = r0 >> 4; r1 >= r0 && r <= (r1 >> 4); ++r) s_present_dirty[r] = 0;
    if (s_force_present_remaining > 0) --s_force_present_remaining;
    s_last_dx = base;
    s_last_dy = y;
    s_last_dw = g_wide_w;
    s_last_dh = h;
    s_last_present_path = 1;
  };
  // 6. Never forced to 4:3.
  gl_perf_present_enter();
  int W = 0, H = 0;
  window_size_px(&W, &H);
  const GlViewport vp = gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
  wide_blit_center(s_wide_fbo[c], base);
  if (vp.x != 0 || vp.y != 0 || vp.w != W || vp.h != H) {
    clear_window(W, H);
  } else {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
  }
  // 7. Temporal blending takes the picture and presents the interval.
  if (s_interp_enabled) {
    if (!interp_xr_gate() && !s_interp_suspended && h > 0) {
      const int got = interp_capture(s_wide_fbo[c], 0, y, g_wide_w, h, linear, 0, 1, base, y, rows_dirty ? 1 : 0);
      if (got == 2)
        interp_hold_current(0, linear);
      else
        hold_capture_native_fbo(s_wide_fbo[c], 0, y, g_wide_w, h, 0, linear);
      interp_present_source_interval();
      complete();
      return 1;
    }
  }
  // 8. A surface allocated larger than the drawing scale.
  const int a = s_wide_as[c], S = s_out_scale;
  float ext_w = static_cast<float>(g_wide_w), ext_h = 512.0f;
  if (S > 0 && S < a) {
    ext_w = ext_w * static_cast<float>(a) / static_cast<float>(S);
    ext_h = ext_h * static_cast<float>(a) / static_cast<float>(S);
  }
  present_target_quad(s_wide_tex[c], 0.0f, static_cast<float>(y), static_cast<float>(g_wide_w), static_cast<float>(h),
                      linear, ext_w, ext_h, vp.x, vp.y, vp.w, vp.h, 1, 1, S);
  postfx_note_source(s_wide_fbo[c], s_wide_tex[c], 0.0f, static_cast<float>(y), static_cast<float>(g_wide_w),
                     static_cast<float>(h), ext_w, ext_h);
  // 9. The mask centre for the post effects.
  postfx_note_centre(base, y, h);
  // 10.
  pres_record(1, base, y, g_wide_w, h, vp.x, vp.y, vp.w, vp.h);
  g_gl_host_link->gpu_timeline_note(6, 1, static_cast<uint32_t>(base) | (static_cast<uint32_t>(y) << 16));
  present_finish();
  complete();
  coh_record(8, 0, y, g_wide_w - 1, y + h - 1);
  return 1;
}

namespace {

void draw_host_picture(int w, int h, const GlViewport& vp, float u_right, int linear) {
  // 5. The filter of host pictures applies to linear presents only.
  const int cfg = linear ? s_fmv_filter_cfg : 0;
  const GLint filter = cfg >= 1 ? GL_LINEAR : GL_NEAREST;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_present_tex);
  texture_filter_clamp(filter);
  // 6.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp.x, vp.y, vp.w, vp.h);
  const bool chroma = s_fmv_chroma && s_present_d24;
  p_glUseProgram(s_present_prog);
  if (s_present_uTex >= 0) p_glUniform1i(s_present_uTex, 0);
  if (s_present_uGamma >= 0) p_glUniform1f(s_present_uGamma, s_present_gamma);
  present_set_sharp(cfg >= 2 ? cfg - 1 : 0, w, h, vp.w, vp.h);
  present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale, h,
                       vp.h, static_cast<float>(h));
  if (s_present_uUvRect >= 0) {
    if (w > 0 && h > 0) {
      const float fw = static_cast<float>(w), fh = static_cast<float>(h);
      const float right = u_right < 1.0f ? u_right - 0.5f / fw : 1.0f - 0.5f / fw;
      p_glUniform4f(s_present_uUvRect, 0.5f / fw, 0.5f / fh, right, 1.0f - 0.5f / fh);
    } else {
      p_glUniform4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    }
  }
  // 7. Chroma smoothing of 24-bit movie frames.
  if (chroma && s_present_uChroma >= 0) {
    p_glUniform1i(s_present_uChroma, 1);
    if (s_present_uTexSize >= 0) p_glUniform2f(s_present_uTexSize, static_cast<float>(w), static_cast<float>(h));
  }
  if (chroma) ++s_fmv_chroma_frames;
  if (chroma && s_present_uChroma >= 0) {
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUniform1i(s_present_uChroma, 0);
    p_glUseProgram(0);
  } else {
    present_triangle();
  }
}

// An HD movie frame (RGBA rows, top-down) fitted at its own aspect, drawn
// by the present program with linear filtering; the texture is uploaded
// only when a different frame arrived.
void present_hd_movie_frame(const GpuFmvHdFrame& hd, int W, int H) {
  const int fw = hd.width, fh = hd.height;
  clear_window(W, H);
  const GlViewport vp = gl_fit_aspect(W, H, fw, fh);
  p_glActiveTexture(GL_TEXTURE0);
  if (!s_fmvhd_tex) glGenTextures(1, &s_fmvhd_tex);
  glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
  texture_filter_clamp(GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (fw == s_fmvhd_w && fh == s_fmvhd_h) {
    if (hd.serial != s_fmvhd_serial)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, hd.pixels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_RGBA, GL_UNSIGNED_BYTE, hd.pixels);
    s_fmvhd_w = fw;
    s_fmvhd_h = fh;
  }
  s_fmvhd_serial = hd.serial;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp.x, vp.y, vp.w, vp.h);
  p_glUseProgram(s_present_prog);
  if (s_present_uTex >= 0) p_glUniform1i(s_present_uTex, 0);
  if (s_present_uGamma >= 0) p_glUniform1f(s_present_uGamma, s_present_gamma);
  present_set_sharp(0, fw, fh, vp.w, vp.h);
  present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale, fh,
                       vp.h, static_cast<float>(fh));
  if (s_present_uUvRect >= 0) {
    const float w = static_cast<float>(fw), h = static_cast<float>(fh);
    p_glUniform4f(s_present_uUvRect, 0.5f / w, 0.5f / h, 1.0f - 0.5f / w, 1.0f - 0.5f / h);
  }
  present_triangle();
  // 8.
  pres_record(2, 0, 0, fw, fh, vp.x, vp.y, vp.w, vp.h);
  present_finish();
  if (s_force_present_remaining > 0) --s_force_present_remaining;
  s_last_present_path = 2;
}

// GPU timing of the presents: four slots of present and scene queries,
// read three presents after they were issued.
double s_pf_buf_total[4], s_pf_buf_pwall[4], s_pf_buf_prims[4], s_pf_buf_cw[4][5];
int s_pf_buf_wide[4];
uint64_t s_pf_buf_frame[4], s_pf_buf_guest_frame[4];
double s_pf_total_pending = 0.0, s_pf_prims_pending = 0.0, s_pf_cw_pending[5];
uint64_t s_pf_prims_last = 0;

double ticks_ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(s_pf_freq); }

void pf_present_enter(uint64_t t) {
  s_pf_total_pending = s_pf_last_enter ? ticks_ms(t - s_pf_last_enter) : 0.0;
  s_pf_enter = s_pf_last_enter = t;
  s_pf_prims_pending = static_cast<double>(s_scene_prims - s_pf_prims_last);
  s_pf_prims_last = s_scene_prims;
  s_pf_cw_pending[0] = s_cw_flush_ms;
  s_pf_cw_pending[1] = s_cw_wide_ms;
  s_pf_cw_pending[2] = static_cast<double>(s_cw_batches);
  s_pf_cw_pending[3] = static_cast<double>(s_cw_wide_sets);
  s_pf_cw_pending[4] = static_cast<double>(s_cw_fbo_creates);
  s_cw_flush_ms = 0.0;
  s_cw_wide_ms = 0.0;
  s_cw_batches = 0;
  s_cw_wide_sets = 0;
  s_cw_fbo_creates = 0;
  s_cw_wide_cfgs = 0;
  s_cw_wide_clears = 0;
  if (s_pf_scene_active) {
    p_glEndQuery(GL_TIME_ELAPSED);
    s_pf_scene_active = 0;
  }
  p_glBeginQuery(GL_TIME_ELAPSED, s_pf_present_q[s_pf_b & 3]);
}

void pf_present_exit(uint64_t t, int wide) {
  p_glEndQuery(GL_TIME_ELAPSED);
  const int b = s_pf_b & 3;
  s_pf_buf_total[b] = s_pf_total_pending;
  s_pf_buf_pwall[b] = ticks_ms(t - s_pf_enter);
  s_pf_buf_prims[b] = s_pf_prims_pending;
  for (int i = 0; i < 5; ++i) s_pf_buf_cw[b][i] = s_pf_cw_pending[i];
  s_pf_buf_wide[b] = wide;
  s_pf_buf_frame[b] = s_pf_count;
  s_pf_buf_guest_frame[b] = host_frame_low();
  const int c = (b + 1) & 3;
  if (s_pf_count >= 4) {
    GLuint64 scene_ns = 0, present_ns = 0, flush_ns = 0;
    p_glGetQueryObjectui64v(s_pf_scene_q[c], GL_QUERY_RESULT, &scene_ns);
    p_glGetQueryObjectui64v(s_pf_present_q[c], GL_QUERY_RESULT, &present_ns);
    for (int i = 0; s_mq_ok && i < s_mq_n[c]; ++i) {
      GLuint64 a = 0, z = 0;
      p_glGetQueryObjectui64v(s_mq_q[c][2 * i], GL_QUERY_RESULT, &a);
      p_glGetQueryObjectui64v(s_mq_q[c][2 * i + 1], GL_QUERY_RESULT, &z);
      if (z > a) flush_ns += z - a;
    }
    GlPerfRecord& f = s_pf_ring[s_pf_ring_seq % 256];
    f.e[0] = s_pf_buf_total[c];
    f.e[1] = s_pf_buf_pwall[c];
    f.e[2] = static_cast<double>(scene_ns) / 1e6;
    f.e[3] = static_cast<double>(present_ns) / 1e6;
    f.e[4] = static_cast<double>(flush_ns) / 1e6;
    f.e[5] = s_pf_buf_prims[c];
    f.e[6] = static_cast<double>(s_mq_n[c]) + static_cast<double>(s_mq_over[c]);
    for (int i = 0; i < 5; ++i) f.e[7 + i] = s_pf_buf_cw[c][i];
    f.wide = s_pf_buf_wide[c];
    f.present_frame = s_pf_buf_frame[c];
    f.guest_frame = s_pf_buf_guest_frame[c];
    ++s_pf_ring_seq;
  }
  s_mq_over[c] = 0;
  s_mq_n[c] = 0;
  ++s_pf_count;
  s_pf_b = c;
  p_glBeginQuery(GL_TIME_ELAPSED, s_pf_scene_q[c]);
  s_pf_scene_active = 1;
}

}  // namespace

// ---- Present records and timing ----

void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
  // 1.
  int W = 0, H = 0;
  window_size_px(&W, &H);
  // 2. The post effects over the picture just drawn (not over host
  // pictures, blank frames or stereo pairs).
  if ((kind == 0 || kind == 1 || kind == 4) && postfx_any_on()) postfx_present(kind != 4, 1, vx, vy, vw, vh);
  // 3. A local layout without a fresh set repeats the picture in its cells.
  if (kind != 5) local_pair_present_shared(&vx, &vy, &vw, &vh);
  // 4.
  g_gl_host_link->psx_video_telemetry_compose(2, s_out_scale, sw, sh, W, H, vw, vh);
  // 5. Where the picture is in the window (a VR native surface copies it);
  // a game picture is pending for the headset while native-surface mode is on.
  s_native_surface_pending = kind < 4 && s_native_surface_enabled ? 1 : 0;
  s_native_surface_rect[0] = vx;
  s_native_surface_rect[1] = vy;
  s_native_surface_rect[2] = vw;
  s_native_surface_rect[3] = vh;
  // 6.
  if (probe_pixels < 0) {
    const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
    probe_pixels = (v && v[0] == '1') ? 1 : 0;
  }
  GlPresentRecord r{};
  r.frame = host_frame_low();
  r.host_ms = static_cast<uint32_t>(psx_sdl_ticks_ms());
  r.kind = static_cast<uint8_t>(kind);
  if (probe_pixels) {
    r.gl_error = static_cast<uint16_t>(glGetError());
    if (vw > 0 && vh > 0) {
      uint8_t px[3] = {0, 0, 0};
      // The window is the present thread's slot framebuffer while that
      // thread swaps.
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      r.r = px[0];
      r.g = px[1];
      r.b = px[2];
    }
  }
  r.src_x = static_cast<int16_t>(sx);
  r.src_y = static_cast<int16_t>(sy);
  r.src_w = static_cast<int16_t>(sw);
  r.src_h = static_cast<int16_t>(sh);
  r.vp_x = static_cast<int16_t>(vx);
  r.vp_y = static_cast<int16_t>(vy);
  r.vp_w = static_cast<int16_t>(vw);
  r.vp_h = static_cast<int16_t>(vh);
  // 7. The surface pixel at the centre of the source.
  if (probe_pixels && kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
    uint8_t px[4] = {0, 0, 0, 0};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(s_hr_scale * (sx + sw / 2), s_hr_scale * (sy + sh / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    r.surf_r = px[0];
    r.surf_g = px[1];
    r.surf_b = px[2];
    r.surf_sampled = 1;
  }
  s_pres_ring[s_pres_seq % 4096] = r;
  ++s_pres_seq;
}

void gl_perf_present_enter() {
  // 1. The backdrop gate's counts of the frame just drawn.
  bdg_latch();
  // 2. The precise depth is cleared once a frame.
  if (s_depth_used) {
    s_depth_need_clear = 1;
    s_depth_need_reason = 4;
  }
  // 3. The widescreen debug rule's counts of the frame just drawn (the
  // render thread's presents publish them when their record is made).
  if (!rt_on_render_thread() && g_gl_host_link->psx_ws_dbg_gate_frame_snapshot)
    g_gl_host_link->psx_ws_dbg_gate_frame_snapshot();
  // 4.
  if (!s_pf_on) return;
  if (s_rth_on && (s_rthf_want || s_fg_on) && s_rthf_qok > 0) return;
  const uint64_t t = psx_sdl_performance_counter();
  pf_present_enter(t);
}

void gl_perf_present_exit(int wide) {
  if (!s_pf_on) return;
  if (s_rth_on && (s_rthf_want || s_fg_on) && s_rthf_qok > 0) return;
  pf_present_exit(psx_sdl_performance_counter(), wide);
}

// ---- Held frames ----

void hold_ensure_tex(int w, int h) {
  if (!s_hold_tex) {
    glGenTextures(1, &s_hold_tex);
    p_glGenFramebuffers(1, &s_hold_fbo);
    s_hold_tw = s_hold_th = 0;
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (w == s_hold_tw && h == s_hold_th) return;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  texture_nearest_clamp();
  define_window_copy_texture(w, h);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_hold_tw = w;
  s_hold_th = h;
}

void hold_capture_drawable() {
  if (!s_ctx) return;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (W <= 0 || H <= 0) return;
  hold_ensure_tex(W, H);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
  s_hold_kind = 1;
  s_hold_image = {s_hold_tex, s_hold_tw, s_hold_th};
  s_hold_force_4_3 = 0;
  s_hold_linear = 0;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
  if (!s_ctx || !fbo || w < 1 || h < 1) return;
  const int S = std::max(s_out_scale, 1);
  int cw = w * S, ch = h * S;
  hiw_capture_size(w * S, h * S, force_4_3, &cw, &ch);
  hold_ensure_tex(cw, ch);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
  glDisable(GL_SCISSOR_TEST);
  const bool same = cw == w * S && ch == h * S;
  p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, s_hold_tw, s_hold_th, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : (linear ? GL_LINEAR : GL_NEAREST));
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s_hold_kind = 2;
  s_hold_image = {s_hold_tex, s_hold_tw, s_hold_th};
  s_hold_force_4_3 = force_4_3 != 0;
  s_hold_linear = linear != 0;
}

void hold_drop() {
  s_hold_kind = 0;
  s_hold_image = {0, 0, 0};
}

void present_finish() {
  hold_capture_drawable();
  g_gl_host_link->latency_ring_mark(2);
  gl_swap_with_osd();
  g_gl_host_link->latency_ring_mark(3);
  ++s_probe_swap;
}

void invalidate_present() {
  for (uint64_t& w : s_present_dirty) w = ~0ull;
  s_last_present_path = -1;
  s_force_present_remaining = 8;
  hold_drop();
  interp_reset();
}

void present_forget_gl() {
  s_fmvhd_tex = 0;
  s_fmvhd_w = s_fmvhd_h = 0;
  s_hold_tex = s_hold_fbo = 0;
  s_hold_tw = s_hold_th = 0;
  hold_drop();
  interp_forget_gl();
  swap_forget_gl();
}

}  // namespace glr

using namespace glr;

// ---- The per-frame entries ----

namespace {
// After a present on the thread that owns the context: a pending step of
// dynamic resolution.
void apply_pending_step() {
  if (rth_caller_records() || !s_dyn_pending) return;
  const int scale = s_dyn_pending;
  s_dyn_pending = 0;
  dyn_apply(scale);
}
}  // namespace

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
  // A VRAM picture breaks a movie's sequence (on the caller's thread: the
  // movie's tracking belongs to the emulation, not to the render thread).
  gpu_fmv_hd_reset_tracking();
  present_vram_impl(x, y, w, h, linear, force_4_3);
  apply_pending_step();
}

int gl_renderer_present_wide_fbo(int base, int y, int h, int linear) {
  // A native-wide picture breaks a movie's sequence like a VRAM picture.
  gpu_fmv_hd_reset_tracking();
  const int r = present_wide_fbo_impl(base, y, h, linear);
  apply_pending_step();
  return r;
}

void gl_renderer_invalidate_present() {
  handover("invalidate_present");
  invalidate_present();
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  handover("present_rect_dirty");
  if (!s_raster_ok || w < 1 || h < 1) return 0;
  return dirty(clamp_area(x, y, w, h)) ? 1 : 0;
}

// ---- Host pictures, blank and held frames ----

void gl_renderer_present(const uint32_t* pixels, int w, int h, int linear, int force_4_3, int visible,
                         uint64_t guest_cycles, uint64_t frame, uint32_t fmv_epoch, uint32_t stream_generation,
                         int32_t stream_start_lba, int32_t delivered_lba, uint64_t mdec_decodes) {
  handover("present");
  if (!s_ctx) return;
  // 2. A 24-bit picture may be a movie frame with an HD replacement.
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (s_present_d24) {
    GpuFmvHdFrame hd{};
    if (gpu_fmv_hd_lookup(pixels, w, h, visible, &hd, guest_cycles, frame, fmv_epoch, stream_generation,
                          stream_start_lba, delivered_lba, static_cast<uint32_t>(mdec_decodes)) == 1) {
      interp_reset();
      present_hd_movie_frame(hd, W, H);
      return;
    }
  } else {
    gpu_fmv_hd_reset_tracking();
  }
  // 3. Every host picture starts blending afresh.
  interp_reset();
  clear_window(W, H);
  // 4.
  const GlViewport fit = force_4_3 ? gl_fit_4_3(W, H) : gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
  float u_right = 1.0f;
  const GlViewport vp = gl_host_picture_viewport(fit, w, h, visible, &u_right);
  // 5. The upload: in place while the size stays.
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_present_tex);
  if (pixels && w > 0 && h > 0) upload_bgra(pixels, w, h, GL_RGBA, &s_present_w, &s_present_h);
  draw_host_picture(w, h, vp, u_right, linear);
  // 8.
  pres_record(2, 0, 0, w, h, vp.x, vp.y, vp.w, vp.h);
  present_finish();
  if (s_force_present_remaining > 0) --s_force_present_remaining;
  s_last_present_path = 2;
}

void gl_renderer_present_blank() {
  handover("present_blank");
  if (!s_ctx) return;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  interp_reset();
  clear_window(W, H);
  pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
  present_finish();
  if (s_force_present_remaining > 0) --s_force_present_remaining;
  s_last_present_path = 3;
}

int gl_renderer_present_hold_last() {
  handover("present_hold_last");
  if (!s_ctx || !s_win || s_hold_kind == 0 || !s_hold_image.tex) return 0;
  int W = 0, H = 0;
  window_size_px(&W, &H);
  if (W <= 0 || H <= 0) return 0;
  clear_window(W, H);
  const int wi = s_hold_image.w, hi = s_hold_image.h;
  if (s_hold_kind == 1) {
    const GlViewport vp = gl_window_copy_viewport(W, H, wi, hi);
    present_target_quad(s_hold_image.tex, 0.0f, 0.0f, static_cast<float>(wi), static_cast<float>(hi), 0,
                        static_cast<float>(wi), static_cast<float>(hi), vp.x, vp.y, vp.w, vp.h, 0, 0, 1);
  } else {
    const GlViewport vp = s_hold_force_4_3 ? gl_fit_4_3(W, H) : gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
    present_target_quad(s_hold_image.tex, 0.0f, 0.0f, static_cast<float>(wi), static_cast<float>(hi), s_hold_linear,
                        static_cast<float>(wi), static_cast<float>(hi), vp.x, vp.y, vp.w, vp.h, 1, 1, 1);
    // A local layout repeats the held picture in its cells, as the present did.
    int32_t lx = vp.x, ly = vp.y, lw = vp.w, lh = vp.h;
    local_pair_present_shared(&lx, &ly, &lw, &lh);
    hold_capture_drawable();
  }
  g_gl_host_link->gpu_timeline_note(6, 4, 0);
  g_gl_host_link->latency_ring_mark(2);
  gl_swap_with_osd();
  g_gl_host_link->latency_ring_mark(3);
  ++s_probe_swap;
  return 1;
}

void gl_renderer_note_present_depth24(int depth24) {
  handover("present_d24");
  s_present_d24 = depth24 != 0 ? 1 : 0;
}

int gl_renderer_set_fmv_chroma_smoothing(int on) {
  handover("fmv_chroma");
  s_fmv_chroma = on != 0 ? 1 : 0;
  return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames() {
  handover("fmv_chroma_stats");
  return s_fmv_chroma_frames;
}

void gl_renderer_fmv_hd_debug_json(char* buffer, size_t size) {
  handover("fmv_hd_debug_json");
  gpu_fmv_hd_debug_json(buffer, size);
}

void glr::present_fmv_hd_shutdown() {
  gpu_fmv_hd_shutdown();
  if (s_ctx && s_fmvhd_tex) glDeleteTextures(1, &s_fmvhd_tex);
  s_fmvhd_tex = 0;
  s_fmvhd_w = s_fmvhd_h = 0;
  s_fmvhd_serial = 0;
}

// ---- Records and probes ----

uint64_t gl_renderer_pres_total() {
  handover("pres_total");
  return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t n, GlPresentRecord* out) {
  handover("pres_get");
  if (n >= s_pres_seq || s_pres_seq - n > 4096) return 0;
  if (out) *out = s_pres_ring[n % 4096];
  return 1;
}

void gl_renderer_present_probe_reset() {
  handover("present_probe_reset");
  s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
  handover("present_probe_take");
  if (skips) {
    *skips = s_probe_skip;
    s_probe_skip = 0;
  }
  if (swaps) {
    *swaps = s_probe_swap;
    s_probe_swap = 0;
  }
  if (dirty_marks) {
    *dirty_marks = s_probe_dirty_marks;
    s_probe_dirty_marks = 0;
  }
  if (forced) *forced = s_force_present_remaining;
}
