// Dynamic resolution: the internal scale S moves between 1 and a ceiling
// while the game runs. A step copies the old surface down to 1x, seeds the
// new surface from that copy, and carries the displayed area and the
// drawing area over at their full old detail (resampled block by block);
// the rest of VRAM comes back blocky until it is drawn again.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/env_switch.h"
#include "gpu/gpu.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace glr {

int s_dyn_timing = -1;

int s_dyn_pending = 0;
int s_dyn_rth_disp[5] = {0, 0, 0, 0, 0};
int s_dyn_rth_disp_valid = 0;
uint64_t s_dyn_last_swap_ticks = 0;
GlHostLedger s_dyn_ledger = {};
int s_dyn_wide_y0[4] = {0, 0, 0, 0}, s_dyn_wide_y1[4] = {0, 0, 0, 0};

const char* const kDynTopLeftFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

// Each 1x texel repeated over an u_s x u_s block. The pixel centre over the
// scale floors to the same texel as the integer division, without one (a
// division per fragment is most of a software rasteriser's cost here).
const char* const kDynSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy * (1.0 / float(u_s))), 0); }
)";

const char* const kDynResampleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 o;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  ivec2 b = d / u_new;
  ivec2 r = d - b * u_new;
  o = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

namespace {

GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_dyn_tl_uHr = -1, s_dyn_tl_uS = -1, s_dyn_seed_uSrc = -1, s_dyn_seed_uS = -1;
GLint s_dyn_rs_uSrc = -1, s_dyn_rs_uOld = -1, s_dyn_rs_uNew = -1, s_dyn_rs_uOff = -1, s_dyn_rs_uSrcOff = -1;
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GlDynresStats s_dyn_stats = {};
std::atomic_flag s_dyn_stats_lock = ATOMIC_FLAG_INIT;

void stats_lock() {
  while (s_dyn_stats_lock.test_and_set(std::memory_order_acquire)) {
  }
}
void stats_unlock() { s_dyn_stats_lock.clear(std::memory_order_release); }

void count_refusal() {
  stats_lock();
  ++s_dyn_stats.refused;
  stats_unlock();
}

double ms(uint64_t ticks) {
  const uint64_t f = psx_sdl_performance_frequency();
  return f ? static_cast<double>(ticks) * 1000.0 / static_cast<double>(f) : 0.0;
}

void dyn_pass_begin(GLuint program, GLuint fbo, int x, int y, int w, int h, GLuint texture) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(x, y, w, h);
  glDisable(GL_SCISSOR_TEST);
  cap_disable(GL_BLEND);
  cap_disable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(program);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  p_glBindVertexArray(s_empty_vao);
}

void dyn_pass_end() {
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Resamples VRAM pixels (x, y, w, h) from a source at the old scale (its
// top-left at (sx, sy) in the source texture) into the target at the new.
void dyn_rescale_rect(GLuint src, int sx, int sy, int old_s, GLuint target, int x, int y, int w, int h, int new_s) {
  dyn_pass_begin(s_dyn_rs_prog, target, x * new_s, y * new_s, w * new_s, h * new_s, src);
  p_glUniform1i(s_dyn_rs_uSrc, 0);
  p_glUniform1i(s_dyn_rs_uOld, old_s);
  p_glUniform1i(s_dyn_rs_uNew, new_s);
  p_glUniform2i(s_dyn_rs_uOff, x * new_s, y * new_s);
  p_glUniform2i(s_dyn_rs_uSrcOff, sx, sy);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  dyn_pass_end();
}

bool timing() {
  if (s_dyn_timing < 0) s_dyn_timing = psx::env_set("PSX_DYNRES_TIMING") ? 1 : 0;
  return s_dyn_timing == 1;
}

uint64_t stamp(bool finish) {
  if (finish) glFinish();
  return psx_sdl_performance_counter();
}

struct Box {
  int x, y, w, h;
};

// A rectangle of VRAM pixels clipped to VRAM; false when empty or too large
// for the GL limit at the old scale.
bool keep_box(int x0, int y0, int x1, int y1, int old_s, Box* out) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return false;
  *out = Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  if (s_gl_max_dim > 0 && (out->w * old_s > s_gl_max_dim || out->h * old_s > s_gl_max_dim)) return false;
  return true;
}

}  // namespace

int dyn_resources() {
  auto build = [](GLuint* prog, const char* fs) {
    if (!*prog) *prog = build_program_ex(kFullscreenVs, fs, 0);
    return *prog != 0;
  };
  if (build(&s_dyn_tl_prog, kDynTopLeftFs)) {
    s_dyn_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_dyn_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
  }
  if (build(&s_dyn_seed_prog, kDynSeedFs)) {
    s_dyn_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_dyn_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
  }
  if (build(&s_dyn_rs_prog, kDynResampleFs)) {
    s_dyn_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_dyn_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_dyn_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_dyn_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_dyn_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
  }
  if (!s_dyn_tl_fbo) {
    glGenTextures(1, &s_dyn_tl_tex);
    glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
    texture_nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
      glDisable(GL_SCISSOR_TEST);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
      if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
      glDeleteTextures(1, &s_dyn_tl_tex);
      s_dyn_tl_fbo = s_dyn_tl_tex = 0;
    }
  }
  return s_dyn_tl_prog && s_dyn_seed_prog && s_dyn_rs_prog && s_dyn_tl_fbo ? 1 : 0;
}

void dyn_reset_context() {
  s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
  s_dyn_tl_tex = s_dyn_tl_fbo = 0;
  s_dyn_pending = 0;
  s_alloc_scale = 0;
  for (int i = 0; i < 4; ++i) s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
}

namespace {

// The native-wide surfaces at the new scale: each gets a surface at S with
// the presented rows of its carried columns resampled into it (in fast wide
// mode only the margins: the centre is a copy of the VRAM surface); a
// surface that cannot be reallocated is resampled in place when it is large
// enough, else dropped. Returns the surfaces reallocated.
uint64_t carry_wide_surfaces(int old, int S) {
  const int W = g_wide_w;
  if (W <= 0) return 0;
  const int off = g_wide_off;
  const bool fast = wide_fast_in_effect() && W - 2 * off >= 1 && off >= 1;
  int spans[2][2] = {{0, W}, {0, 0}};
  int nspans = 1;
  if (fast) {
    spans[0][0] = 0;
    spans[0][1] = off;
    spans[1][0] = W - off;
    spans[1][1] = W;
    nspans = 2;
  }
  uint64_t reallocs = 0;
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
    if (y0 >= y1) {
      y0 = 0;
      y1 = 512;
    }
    GLuint tex = 0, rb = 0, fbo = 0;
    if (wide_alloc_surface(S, &tex, &rb, &fbo)) {
      for (int k = 0; k < nspans; ++k)
        if (spans[k][1] > spans[k][0])
          dyn_rescale_rect(s_wide_tex[i], spans[k][0] * old, y0 * old, old, fbo, spans[k][0], y0,
                           spans[k][1] - spans[k][0], y1 - y0, S);
      const bool current = g_wide_cur == static_cast<int>(s_wide_fbo[i]);
      p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
      glDeleteTextures(1, &s_wide_tex[i]);
      p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
      s_wide_fbo[i] = fbo;
      s_wide_tex[i] = tex;
      s_wide_rb[i] = rb;
      s_wide_as[i] = S;
      if (current) g_wide_cur = static_cast<int>(fbo);
      ++reallocs;
    } else if (s_wide_as[i] < S) {
      if (g_wide_cur == static_cast<int>(s_wide_fbo[i])) g_wide_cur = 0;
      p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
      glDeleteTextures(1, &s_wide_tex[i]);
      p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
      s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
      s_wide_base[i] = -1;
      s_wide_as[i] = 0;
      s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
      s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
      continue;
    } else if (stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, W * old, 64 * old, "copy/stencil scratch",
                              &s_scratch_refused_logged)) {
      // In place, band by band through the scratch, in the order that
      // never overwrites rows not yet read.
      const int bands = (y1 - y0 + 63) / 64;
      for (int n = 0; n < bands; ++n) {
        const int b = S > old ? bands - 1 - n : n;
        const int r0 = y0 + 64 * b, rows = std::min(64, y1 - r0);
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        p_glBlitFramebuffer(0, r0 * old, W * old, (r0 + rows) * old, 0, 0, W * old, rows * old, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int k = 0; k < nspans; ++k)
          if (spans[k][1] > spans[k][0])
            dyn_rescale_rect(s_scratch_tex, spans[k][0] * old, 0, old, s_wide_fbo[i], spans[k][0], r0,
                             spans[k][1] - spans[k][0], rows, S);
      }
    }
    // Its stencil is rebuilt from alpha before the mask check reads it.
    s_wst_x0[i] = 0;
    s_wst_y0[i] = 0;
    s_wst_x1[i] = W;
    s_wst_y1[i] = 512;
  }
  return reallocs;
}

}  // namespace

int dyn_apply(int requested) {
  if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
    count_refusal();
    return 0;
  }
  const int S = std::clamp(requested, 1, s_alloc_scale);
  const int old = s_hr_scale;
  if (S == old) return 1;
  if (s_pass_active) {
    stats_lock();
    ++s_dyn_stats.deferred;
    stats_unlock();
    s_dyn_pending = S;
    return 0;
  }
  const bool fin = timing();
  const uint64_t t0 = psx_sdl_performance_counter();
  flush_flat_at(11587);
  flush_tex_at(11588);
  if (s_raster_ok) {
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush_pending();
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
  }
  const uint64_t t1 = stamp(fin);
  // Every 1x pixel takes the top-left internal pixel of its block.
  dyn_pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
  p_glUniform1i(s_dyn_tl_uHr, 0);
  p_glUniform1i(s_dyn_tl_uS, old);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  dyn_pass_end();
  // The displayed area and the drawing area keep their detail.
  int disabled = 0, dx = 0, dy = 0, dw = 0, dh = 0;
  bool display_known = true;
  if (rt_on_render_thread() && s_rth_on) {
    if (s_dyn_rth_disp_valid) {
      disabled = s_dyn_rth_disp[0];
      dx = s_dyn_rth_disp[1];
      dy = s_dyn_rth_disp[2];
      dw = s_dyn_rth_disp[3];
      dh = s_dyn_rth_disp[4];
    } else {
      display_known = false;
    }
  } else {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    disabled = d.disabled;
    dx = d.display_x;
    dy = d.display_y;
    dw = d.width;
    dh = d.height;
  }
  Box keep[2];
  int nkeep = 0;
  const bool area = s_area_x2 >= s_area_x1 && s_area_y2 >= s_area_y1;
  if (display_known && !disabled && dw > 0 && dh > 0) {
    if (keep_box(dx, dy, dx + dw - 1, dy + dh - 1, old, &keep[nkeep])) ++nkeep;
    const bool inside = s_area_x1 >= dx && s_area_y1 >= dy && s_area_x2 <= dx + dw - 1 && s_area_y2 <= dy + dh - 1;
    if (area && !inside && keep_box(s_area_x1, s_area_y1, s_area_x2, s_area_y2, old, &keep[nkeep])) ++nkeep;
  } else if (area) {
    if (keep_box(s_area_x1, s_area_y1, s_area_x2, s_area_y2, old, &keep[nkeep])) ++nkeep;
  }
  if (nkeep == 2) {
    const int wsum = (keep[0].w + keep[1].w) * old, hmax = std::max(keep[0].h, keep[1].h) * old;
    if (s_gl_max_dim > 0 && (wsum > s_gl_max_dim || hmax > s_gl_max_dim)) nkeep = 1;
  }
  if (nkeep > 0) {
    int need_w = 0, need_h = 0;
    for (int i = 0; i < nkeep; ++i) {
      need_w += keep[i].w * old;
      need_h = std::max(need_h, keep[i].h * old);
    }
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, need_w, need_h, "copy/stencil scratch",
                        &s_scratch_refused_logged)) {
      nkeep = 0;
    } else {
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
      int at = 0;
      for (int i = 0; i < nkeep; ++i) {
        const Box& b = keep[i];
        p_glBlitFramebuffer(b.x * old, b.y * old, (b.x + b.w) * old, (b.y + b.h) * old, at, 0, at + b.w * old,
                            b.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        at += b.w * old;
      }
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  const uint64_t t2 = stamp(fin);
  // The surface at the new scale; when it cannot be had, a scale the
  // allocated surface holds stays in it, a larger one is refused.
  GLuint tex = 0, rb = 0, fbo = 0;
  bool reallocated = false;
  if (hr_alloc_surface(S, &tex, &rb, &fbo)) {
    p_glDeleteFramebuffers(1, &s_hr_fbo);
    glDeleteTextures(1, &s_hr_tex);
    p_glDeleteRenderbuffers(1, &s_hr_rb);
    s_hr_fbo = fbo;
    s_hr_tex = tex;
    s_hr_rb = rb;
    s_hr_alloc = S;
    reallocated = true;
  } else if (S <= s_hr_alloc) {
    // What reads depth or the bloom marks finds them afresh, as on a new
    // surface (the mask stencil is rebuilt from alpha before it is used).
    const GLbitfield clear = (s_depth_used ? GL_DEPTH_BUFFER_BIT : 0) | (s_bcls_on ? GL_STENCIL_BUFFER_BIT : 0);
    if (clear) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
      glDisable(GL_SCISSOR_TEST);
      glStencilMask(0xFF);
      glDepthMask(GL_TRUE);
      glClearStencil(0);
      glClearDepth(1.0);
      glClear(clear);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  } else {
    count_refusal();
    std::printf("kestralon: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old, S);
    std::fflush(stdout);
    return 0;
  }
  // The whole new surface from the 1x copy.
  dyn_pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, 1024 * S, 512 * S, s_dyn_tl_tex);
  p_glUniform1i(s_dyn_seed_uSrc, 0);
  p_glUniform1i(s_dyn_seed_uS, S);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  dyn_pass_end();
  const uint64_t t3 = stamp(fin);
  int at = 0;
  for (int i = 0; i < nkeep; ++i) {
    const Box& b = keep[i];
    dyn_rescale_rect(s_scratch_tex, at, 0, old, s_hr_fbo, b.x, b.y, b.w, b.h, S);
    at += b.w * old;
  }
  const uint64_t t4 = stamp(fin);
  const uint64_t wide_reallocs = carry_wide_surfaces(old, S);
  // The scratch back to the new scale's size.
  const int sw = S > 2 ? std::min(1024 * S, 2048) : 1024 * S, sh = S > 2 ? std::min(512 * S, 2048) : 512 * S;
  if (s_scratch_w > sw || s_scratch_h > sh) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_scratch_w = sw;
    s_scratch_h = sh;
  }
  const uint64_t t5 = stamp(fin);
  s_hr_scale = s_out_scale = S;
  s_shift_hi = s_shift_hr = 0.5f / static_cast<float>(S) - 0.015625f;
  for (GLuint p : {s_geo_prog, s_tex_prog, s_tex_nearest_prog, s_blit_prog}) {
    if (!p) continue;
    p_glUseProgram(p);
    const GLint l = p_glGetUniformLocation(p, "u_shift");
    if (l >= 0) p_glUniform1f(l, s_shift_hr);
  }
  p_glUseProgram(0);
  // What depended on the old scale.
  s_stencil_valid = 0;
  rect_grow(&s_stencil_stale, 0, 0, 1023, 511);
  if (s_mask_check) rebuild_mask_stencils();
  // The render pass's backup and the present generations hold pictures at
  // the old scale.
  s_pb_valid = 0;
  pass_gen_reset();
  for (uint64_t& w : s_present_dirty) w = ~0ull;
  const uint64_t t6 = psx_sdl_performance_counter();
  stats_lock();
  ++s_dyn_stats.steps;
  s_dyn_stats.last_from = old;
  s_dyn_stats.last_to = S;
  s_dyn_stats.last_total_ms = ms(t6 - t0);
  s_dyn_stats.last_drain_ms = ms(t1 - t0);
  s_dyn_stats.last_copy_ms = ms(t3 - t1);
  s_dyn_stats.last_rects_ms = ms(t4 - t3);
  s_dyn_stats.last_wide_ms = ms(t5 - t4);
  s_dyn_stats.last_rects = nkeep;
  if (reallocated) ++s_dyn_stats.surface_reallocs;
  s_dyn_stats.wide_reallocs += wide_reallocs;
  stats_unlock();
  if (fin) {
    std::printf("kestralon: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
                "back %.2f, wide %.2f)\n",
                old, S, ms(t6 - t0), ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), ms(t4 - t3), ms(t5 - t4));
    std::fflush(stdout);
  }
  return 1;
}

}  // namespace glr

using namespace glr;

namespace {

// A step through the render thread when the caller records; returns -1 when
// the caller goes on itself (after a hand-over or without the thread).
int request_through_thread(int scale) {
  if (!rth_caller_records()) return -1;
  if (gpu_display_is_depth24()) {
    handover("depth24");
    return -1;
  }
  if (scale == s_rthm_scale) return 1;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (auto* p = static_cast<int32_t*>(rt_cmd_begin(36, 0, static_cast<uint32_t>(kRthPayload[36])))) {
    const int32_t words[6] = {scale, d.disabled ? 1 : 0, d.display_x, d.display_y, d.width, d.height};
    for (int i = 0; i < 6; ++i) p[i] = words[i];
    rt_cmd_commit();
    s_rthm_scale = scale;
    return 1;
  }
  handover("dyn_step");
  return -1;
}

}  // namespace

int gl_renderer_set_dynamic_resolution(int on) {
  if (!s_ctx) {
    s_dyn_on = on ? 1 : 0;
    return s_dyn_on;
  }
  handover("set_dynamic_resolution");
  s_dyn_on = on ? 1 : 0;
  if (!s_raster_ok) return 0;
  if (on) {
    if (s_alloc_scale) return s_alloc_scale;
    if (s_hiw || s_cpu_auth_dual) return 1;
    if (s_hr_scale < 2) return 0;
    if (!dyn_resources()) return 0;
    s_alloc_scale = s_hr_scale;
    return s_alloc_scale;
  }
  if (s_alloc_scale) s_dyn_pending = s_alloc_scale;
  return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling() { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

int gl_renderer_internal_scale_live_capable() { return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual ? 1 : 0; }

int gl_renderer_request_internal_scale(int scale) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  scale = std::clamp(scale, 1, s_alloc_scale);
  const int r = request_through_thread(scale);
  if (r >= 0) return r;
  s_dyn_pending = scale == s_hr_scale ? 0 : scale;
  return 1;
}

int gl_renderer_step_internal_scale_now(int scale) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  scale = std::clamp(scale, 1, s_alloc_scale);
  const int r = request_through_thread(scale);
  if (r >= 0) return r;
  s_dyn_pending = 0;
  return dyn_apply(scale) && s_hr_scale == scale ? 1 : 0;
}

int gl_renderer_set_internal_scale_live(int scale) {
  if (!s_ctx) return 0;
  handover("set_internal_scale_live");
  if (!s_ctx || !s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
  int S = std::min(scale, 32);
  if (S < 2) {
    S = 1;
  } else {
    const uint64_t limit = static_cast<uint64_t>(s_gl_max_dim > 0 ? s_gl_max_dim : 0);
    const uint64_t budget = s_vram_budget;
    auto fits = [&](int k) {
      const uint64_t kk = static_cast<uint64_t>(k);
      if (limit && (1024 * kk > limit || 512 * kk > limit)) return false;
      if (budget && kk * kk * 4194304ull > budget) return false;
      return true;
    };
    while (S > 1 && !fits(S)) --S;
  }
  int old_ceiling = s_alloc_scale;
  if (!s_alloc_scale) {
    if (!dyn_resources()) return 0;
    old_ceiling = s_hr_scale;
  }
  s_alloc_scale = S;
  if (dyn_apply(S) && s_hr_scale == S) {
    s_dyn_pending = 0;
    s_rthm_scale = S;
    s_req_scale = S;
    return S;
  }
  s_alloc_scale = old_ceiling;
  return 0;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
  if (!out) return;
  stats_lock();
  *out = s_dyn_stats;
  stats_unlock();
  if (rth_caller_records()) {
    out->scale = s_rthm_scale;
    out->ceiling = gl_renderer_dynamic_resolution_ceiling();
    out->pending = 0;
    return;
  }
  out->scale = s_raster_ok ? s_hr_scale : 0;
  out->ceiling = gl_renderer_dynamic_resolution_ceiling();
  out->pending = s_dyn_pending;
}

void gl_renderer_host_ledger(GlHostLedger* out) {
  if (out) *out = s_dyn_ledger;
}
