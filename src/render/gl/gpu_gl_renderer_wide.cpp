// Native-wide targets: one colour surface per game frame buffer, wider than
// the frame buffer by a margin on each side, that every batch drawn into
// that frame buffer is drawn into a second time (translated so the frame
// buffer's columns land in its centre). The widescreen code configures the
// width and margin and picks the target; the presenter reads the surface
// back. In fast wide mode a batch that lies in the frame buffer's columns
// (and is not a stretched backdrop) is not drawn twice: the centre is copied
// from the VRAM surface before the surface is shown or read. A tagged
// feedback rectangle fills a margin from another surface (the frame shown
// last).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/env_switch.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/render_thread.h"
#include "sdl/psx_sdl.h"

namespace glr {

int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 0;
uint64_t s_bdg_applied = 0;
int g_wide_cur = 0, g_wide_cur_base = 0, g_wide_off = 0, g_wide_w = 0;
int s_wide_base[4] = {-1, -1, -1, -1};
GLuint s_wide_fbo[4] = {0, 0, 0, 0}, s_wide_tex[4] = {0, 0, 0, 0};
int s_wide_fast = 1, s_wide_suppress = 0;
int s_bd_gate = 0;
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
double s_cw_wide_ms = 0.0;
uint64_t s_cw_wide_sets = 0, s_cw_fbo_creates = 0, s_cw_wide_cfgs = 0, s_cw_wide_clears = 0;

int s_wide_as[4] = {0, 0, 0, 0};
GLuint s_wide_rb[4] = {0, 0, 0, 0};

namespace {

int s_wide_refused_logged = 0;
// The feedback copy's program, built on first use (and again after the
// surfaces were freed, which a new context also does).
GLuint s_fb_prog = 0;
int s_fb_failed = 0;
GLint s_fb_uRect = -1, s_fb_uSize = -1, s_fb_uSrc = -1, s_fb_uDstScale = -1, s_fb_uSrcDelta = -1, s_fb_uMod = -1,
      s_fb_uRaw = -1, s_fb_uAccurate = -1;

void empty_slot_records(int i) {
  s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
  s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
}

void wide_free_all() {
  if (s_ctx) hiw_flush_pending();
  for (int i = 0; i < 4; ++i) {
    if (s_ctx) {
      if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
      if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
      if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
    }
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    empty_slot_records(i);
  }
  g_wide_cur = 0;
  if (s_ctx && s_fb_prog && p_glDeleteProgram) p_glDeleteProgram(s_fb_prog);
  s_fb_prog = 0;
  s_fb_failed = 0;
}

}  // namespace

int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  ++s_cw_fbo_creates;
  const int w = g_wide_w * scale, h = 512 * scale;
  drain_gl_errors();
  glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  if (glGetError() != GL_NO_ERROR || !make_fbo(fbo, *tex, *rb)) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    return 0;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

namespace {

// The surface of a base, made on first use; its slot (-1 none).
int wide_slot_for(int base) {
  if (g_wide_w <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  if (s_gl_max_dim > 0) {
    const int m = std::max(s_out_scale, s_alloc_scale);
    if (g_wide_w * m > s_gl_max_dim || 512 * m > s_gl_max_dim) {
      if (!s_wide_refused_logged) {
        std::printf("kestralon: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                    g_wide_w * m, 512 * m, m, s_gl_max_dim);
        std::fflush(stdout);
        s_wide_refused_logged = 1;
      }
      return -1;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (s_wide_fbo[i]) continue;
    if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return -1;
    s_wide_as[i] = s_out_scale;
    s_wide_base[i] = base;
    empty_slot_records(i);
    return i;
  }
  return -1;
}

double now_ms() {
  static uint64_t freq = 0;
  if (!freq) freq = psx_sdl_performance_frequency();
  return freq ? static_cast<double>(psx_sdl_performance_counter()) * 1000.0 / static_cast<double>(freq) : 0.0;
}

// Clears columns [c0, c1) (surface pixels) of rows y .. y + h of a slot.
void clear_columns(int slot, int y, int h, int c0, int c1, uint16_t colour) {
  const int S = s_out_scale;
  const int r0 = std::max(y * S, 0), r1 = std::min((y + h) * S, 512 * S);
  if (r1 <= r0 || c1 <= c0) return;
  const auto k = [](int v) { return s_accurate_blend ? static_cast<float>(v) * 8.0f / 255.0f : v / 31.0f; };
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[slot]);
  glEnable(GL_SCISSOR_TEST);
  glScissor(c0, r0, c1 - c0, r1 - r0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(k(colour & 31), k((colour >> 5) & 31), k((colour >> 10) & 31), (colour & 0x8000) ? 1.0f : 0.0f);
  glClearStencil((colour & 0x8000) ? 1 : 0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reads rows [r0, r0 + rows) of a slot, all columns, as 0xAARRGGBB pixels.
void read_rows(int slot, int r0, int rows, uint32_t* dst, int pitch) {
  const int width = g_wide_w * s_out_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<uint32_t> row(static_cast<size_t>(width));
  for (int i = 0; i < rows; ++i) {
    glReadPixels(0, r0 + i, width, 1, GL_BGRA, GL_UNSIGNED_BYTE, row.data());
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<int64_t>(i) * pitch);
    for (int x = 0; x < width; ++x) out[x] = row[static_cast<size_t>(x)] | 0xFF000000u;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

bool wide_fast_in_effect() {
  if (!s_wide_fast || s_view_enabled) return false;
  const bool rt = rt_on_render_thread();
  const GlHostLink& h = *g_gl_host_link;
  const int vp = rt ? s_rths_vp_w
                    : (h.gpu_ws_netplay_local_viewport_width ? h.gpu_ws_netplay_local_viewport_width() : 0);
  const int full = rt ? s_rths_bg_full
                      : (h.gpu_ws_background_requires_full_composite ? h.gpu_ws_background_requires_full_composite()
                                                                       : 0);
  return vp <= 0 && !full;
}

int mirror_x_center_only(float min_x, float max_x) {
  const int c = g_wide_w - 2 * g_wide_off;
  return wide_fast_in_effect() && c > 0 && min_x >= static_cast<float>(g_wide_cur_base) &&
                 max_x < static_cast<float>(g_wide_cur_base + c)
             ? 1
             : 0;
}

int wide_slot_of(int base) {
  if (g_wide_w <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  return -1;
}

// Fast wide mode's centre: the frame buffer's columns copied from the VRAM
// surface instead of drawn twice. Nothing while every batch is drawn twice
// (fast mode not in effect), since the centre is then already in the
// surface.
void wide_blit_center(GLuint target, int base) {
  const int c = g_wide_w - 2 * g_wide_off;
  if (!wide_fast_in_effect() || g_wide_w < 1 || c <= 0 || !target) return;
  const int S = s_out_scale;
  for (int i = 0; i < 4; ++i) {
    if (s_wide_fbo[i] != target) continue;
    const int x0 = std::max(g_wide_off, 0), x1 = std::min(g_wide_w, g_wide_off + c);
    if (s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) {
      s_wst_x0[i] = x0, s_wst_x1[i] = x1, s_wst_y0[i] = 0, s_wst_y1[i] = 512;
    } else {
      s_wst_x0[i] = std::min(s_wst_x0[i], x0), s_wst_x1[i] = std::max(s_wst_x1[i], x1);
      s_wst_y0[i] = 0, s_wst_y1[i] = 512;
    }
  }
  // With high-resolution windows the picture at the output scale is in the
  // tiles (VRAM itself is 1x); the bloom classes travel in the stencil.
  const GLbitfield what = GL_COLOR_BUFFER_BIT | (s_bcls_on && s_hiw ? GL_STENCIL_BUFFER_BIT : 0);
  const HiresWindow* cover = s_hiw && s_raster_ok ? hiw_ensure(base, base + c) : nullptr;
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  if (cover) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, cover->fbo);
    p_glBlitFramebuffer((base - cover->x0) * S, 0, (base + c - cover->x0) * S, 512 * S, g_wide_off * S, 0,
                        (g_wide_off + c) * S, 512 * S, what, GL_NEAREST);
  } else {
    // The VRAM surface is drawn at its own scale (dynamic resolution may
    // have lowered it; 1 with windows).
    const int R = s_hr_scale > 0 ? s_hr_scale : S;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBlitFramebuffer(base * R, 0, (base + c) * R, 512 * R, g_wide_off * S, 0, (g_wide_off + c) * S, 512 * S,
                        what, GL_NEAREST);
    // Then whatever windows hold of the centre, at the output scale.
    for (int i = 0; s_hiw && i < s_hiw_n; ++i) {
      const HiresWindow& t = s_hiw_t[i];
      const int x0 = std::max(base, t.x0), x1 = std::min(base + c, t.x1);
      if (x0 >= x1 || !t.fbo) continue;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
      p_glBlitFramebuffer((x0 - t.x0) * S, 0, (x1 - t.x0) * S, 512 * S, (g_wide_off + x0 - base) * S, 0,
                          (g_wide_off + x1 - base) * S, 512 * S, what, GL_NEAREST);
    }
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void wide_band_scissor_x(int x, int w) {
  const int S = s_out_scale;
  int top = std::max(s_area_y1, 0), bottom = std::min(s_area_y2 + 1, 512);
  if (s_pass_active) {
    top = std::max(top, s_pass_y);
    bottom = std::min(bottom, s_pass_y + s_pass_h);
  }
  glEnable(GL_SCISSOR_TEST);
  glScissor(x * S, top * S, w * S, std::max(bottom - top, 0) * S);
}

void wide_target_begin(int xoff) {
  const int S = s_out_scale;
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  // The surface is at the output scale: with windows (VRAM at 1x) its grid
  // shift is the windows' one.
  if (s_hiw) raster_uniform(0, s_shift_hi);
  glViewport(0, 0, g_wide_w * S, 512 * S);
  wide_band_scissor_x(s_view_pad_left, std::max(g_wide_w - s_view_pad_left - s_view_pad_right, 0));
  raster_uniform(1, static_cast<float>(xoff));
  raster_uniform(2, static_cast<float>(g_wide_w) / 2.0f);
}

void wide_target_end() {
  if (s_hiw) raster_uniform(0, s_shift_hr);
  raster_uniform(1, 0.0f);
  raster_uniform(2, 512.0f);
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

int s_wide_queue = -1;

bool wide_queue_on() {
  if (s_wide_queue < 0) s_wide_queue = psx::env_first("PSX_GL_WIDE_QUEUE") == '0' ? 0 : 1;
  return s_wide_queue == 1;
}

GLuint wide_fbo_for(int base) {
  const int slot = wide_slot_for(base);
  return slot >= 0 ? s_wide_fbo[slot] : 0;
}

int wide_draw_xoff() { return g_wide_off + s_view_shift - g_wide_cur_base; }

}  // namespace glr

using namespace glr;

void glb_wide_configure(int width, int margin) {
  if (!s_raster_ok) return;
  const double t0 = now_ms();
  ++s_cw_wide_cfgs;
  flush_line_batch();
  flush_tex_at(7543);
  hiw_flush_pending();
  if (width < 1) {
    wide_free_all();
    g_wide_w = g_wide_off = 0;
  } else {
    if (width != g_wide_w) {
      wide_free_all();
      s_wide_refused_logged = 0;
    }
    g_wide_w = width;
    g_wide_off = margin;
  }
  s_cw_wide_ms += now_ms() - t0;
}

void glb_wide_get_view(int32_t out[4]) {
  out[0] = s_view_enabled;
  out[1] = s_view_shift;
  out[2] = s_view_pad_left;
  out[3] = s_view_pad_right;
}

int glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
      pad_right == s_view_pad_right)
    return 0;
  flush_batches(7532, 7532);
  s_view_enabled = enabled;
  s_view_shift = shift;
  s_view_pad_left = pad_left;
  s_view_pad_right = pad_right;
  return 0;
}

void glb_wide_set_target(int base) {
  if (!s_raster_ok) {
    g_wide_cur = 0;
    return;
  }
  const double t0 = now_ms();
  flush_batches(7556, 7557);
  g_wide_cur = static_cast<int>(wide_fbo_for(base));
  g_wide_cur_base = base;
  ++s_cw_wide_sets;
  s_cw_wide_ms += now_ms() - t0;
}

void glb_wide_disable_target() {
  flush_batches(7564, 7564);
  g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!s_raster_ok || s_ws_ablate == 1) return;
  const double t0 = now_ms();
  ++s_cw_wide_clears;
  flush_tex_at(7572);
  hiw_flush_pending();
  const int slot = wide_slot_for(base);
  if (slot >= 0) clear_columns(slot, y, h, 0, g_wide_w * s_out_scale, colour);
  s_cw_wide_ms += now_ms() - t0;
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off <= 0) return;
  const double t0 = now_ms();
  flush_batches(7604, 7605);
  hiw_flush_pending();
  const int slot = wide_slot_for(base);
  const int S = s_out_scale, m = g_wide_off * S, width = g_wide_w * S;
  if (slot >= 0 && 2 * m < width) {
    if (sides & 1) clear_columns(slot, y, h, 0, m, colour);
    if (sides & 2) clear_columns(slot, y, h, width - m, width, colour);
  }
  s_cw_wide_ms += now_ms() - t0;
}

int glb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) slot = i;
  if (slot < 0) return 0;
  flush_batches(7773, 7774);
  gl_renderer_flush_cpu_uploads();
  hiw_flush_pending();
  wide_blit_center(s_wide_fbo[slot], base);
  glFinish();
  const int S = s_out_scale;
  const int first = std::max(y * S, 0);
  const int rows = std::max(0, std::min(h * S, 512 * S - first));
  if (rows <= 0) return 0;
  read_rows(slot, first, rows, dst, pitch);
  return g_wide_w * S * rows;
}

int glb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
  if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) slot = i;
  if (slot < 0) return 0;
  flush_tex_at(7825);
  gl_renderer_flush_cpu_uploads();
  hiw_flush_pending();
  wide_blit_center(s_wide_fbo[slot], base);
  glFinish();
  const int S = s_out_scale, width = g_wide_w * S;
  int rows = 512 * S;
  if (capacity > 0 && static_cast<int64_t>(capacity) < static_cast<int64_t>(width) * rows) rows = capacity / width;
  if (rows <= 0) return 0;
  read_rows(slot, 0, rows, dst, width * 4);
  if (out_w) *out_w = width;
  if (out_h) *out_h = rows;
  return width * rows;
}

namespace {

// The backdrop counters latched at the last present for the debug server,
// and the target then current.
int g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_clearx = -999999;
int g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
int s_bdg_clearx = -999999;

}  // namespace

void glr::wide_bd_scale(int gate, float* scale, float* centre) {
  *scale = 1.0f;
  *centre = 0.0f;
  const int c = g_wide_w - 2 * g_wide_off;
  if (gate == 0 || !g_ws_bd_stretch_on || g_wide_w <= 0 || c <= 0) return;
  const float d = g_ws_bd_stretch_pct <= 0 ? static_cast<float>(g_wide_w) / static_cast<float>(c)
                                           : static_cast<float>(g_ws_bd_stretch_pct) / 100.0f;
  if (gate == 2)
    *scale = -(g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : d);
  else
    *scale = d;
  *centre = static_cast<float>(g_wide_cur_base) + static_cast<float>(c) / 2.0f;
  if (*scale != 1.0f) ++s_bdg_applied;
}

void glr::bdg_latch() {
  g_bdg_applied = static_cast<int>(std::min<uint64_t>(s_bdg_applied, 0x7FFFFFFF));
  g_bdg_prims = static_cast<int>(std::min<uint64_t>(s_bdg_prims, 0x7FFFFFFF));
  g_bdg_clearx = s_bdg_clearx;
  s_bdg_applied = 0;
  s_bdg_prims = 0;
  s_bdg_clearx = -999999;
  g_bdg_cur = g_wide_cur != 0 ? 1 : 0;
  g_bdg_base = g_wide_cur_base;
  g_bdg_w = g_wide_w;
  g_bdg_off = g_wide_off;
}

namespace {

// The feedback program: a rectangle of the current surface filled from
// another surface at the matching place, each texel cut to 5 bits per
// channel (so repeated feedback does not brighten) and modulated unless raw.
const char* const kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  vec2 p = mix(u_rect.xy, u_rect.zw, corner);
  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 o_colour;
void main() {
  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
  ivec2 size = textureSize(u_src, 0);
  float ss = float(size.y) / 512.0;
  ivec2 at = ivec2(floor(n * ss));
  if (n.x < 0.0 || n.y < 0.0 || at.x >= size.x || at.y >= size.y) discard;
  vec4 t = texelFetch(u_src, at, 0);
  if (t.a < 0.5 && t.r == 0.0 && t.g == 0.0 && t.b == 0.0) discard;
  vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
  vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);
  o_colour = vec4(c, 1.0);
}
)";
}  // namespace

// The feedback copy: a rectangle of another native-wide surface (the frame
// buffer shown last) copied into the current target the way the game copies
// between its frame buffers, blended as the rectangle's semi-transparency
// mode (semi below 0: opaque).
int glr::wide_feedback_rect_ex(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b,
                               int raw, int semi) {
  if (!s_raster_ok || !s_ctx || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0) return 0;
  flush_batches(7724, 7725);
  hiw_flush_pending();
  int src = -1, cur = -1;
  for (int i = 0; i < 4; ++i) {
    if (s_wide_fbo[i] && s_wide_base[i] == base) src = i;
    if (s_wide_fbo[i] && static_cast<int>(s_wide_fbo[i]) == g_wide_cur) cur = i;
  }
  if (src < 0 || src == cur) return 0;
  if (!s_fb_prog && !s_fb_failed) {
    s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
    s_fb_failed = s_fb_prog ? 0 : 1;
    if (s_fb_prog) {
      const auto loc = [](const char* name) { return p_glGetUniformLocation(s_fb_prog, name); };
      s_fb_uRect = loc("u_rect");
      s_fb_uSize = loc("u_size");
      s_fb_uSrc = loc("u_src");
      s_fb_uDstScale = loc("u_dst_scale");
      s_fb_uSrcDelta = loc("u_src_delta");
      s_fb_uMod = loc("u_mod");
      s_fb_uRaw = loc("u_raw");
      s_fb_uAccurate = loc("u_accurate");
    }
  }
  if (!s_fb_prog) return 0;
  const int S = s_out_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  glViewport(0, 0, g_wide_w * S, 512 * S);
  wide_band_scissor_x(s_view_pad_left, std::max(g_wide_w - s_view_pad_left - s_view_pad_right, 0));
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(s_fb_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
  const int x0 = s_view_shift + x + g_wide_off - g_wide_cur_base;
  p_glUniform1i(s_fb_uSrc, 0);
  p_glUniform4f(s_fb_uRect, static_cast<float>(x0), static_cast<float>(y), static_cast<float>(x0 + w),
                static_cast<float>(y + h));
  p_glUniform2f(s_fb_uSize, static_cast<float>(g_wide_w), 512.0f);
  p_glUniform1f(s_fb_uDstScale, static_cast<float>(S));
  p_glUniform2f(s_fb_uSrcDelta, static_cast<float>(sx + g_wide_cur_base - base - x), static_cast<float>(sy - y));
  p_glUniform3f(s_fb_uMod, static_cast<float>(r & 0xFF), static_cast<float>(g & 0xFF), static_cast<float>(b & 0xFF));
  p_glUniform1i(s_fb_uRaw, raw ? 1 : 0);
  p_glUniform1i(s_fb_uAccurate, s_accurate_blend ? 1 : 0);
  if (semi < 0)
    cap_disable(GL_BLEND);
  else
    apply_psx_blend(semi);
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  p_glBindVertexArray(0);
  cap_disable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The copied rectangle's stencil no longer follows its alpha.
  if (cur >= 0) {
    const int cx0 = std::max(x0, 0), cx1 = std::min(x0 + w, g_wide_w);
    const int cy0 = std::max(y, 0), cy1 = std::min(y + h, 512);
    if (cx0 < cx1 && cy0 < cy1) {
      if (s_wst_x0[cur] >= s_wst_x1[cur] || s_wst_y0[cur] >= s_wst_y1[cur]) {
        s_wst_x0[cur] = cx0, s_wst_x1[cur] = cx1, s_wst_y0[cur] = cy0, s_wst_y1[cur] = cy1;
      } else {
        s_wst_x0[cur] = std::min(s_wst_x0[cur], cx0), s_wst_x1[cur] = std::max(s_wst_x1[cur], cx1);
        s_wst_y0[cur] = std::min(s_wst_y0[cur], cy0), s_wst_y1[cur] = std::max(s_wst_y1[cur], cy1);
      }
    }
  }
  return w * h;
}

// The table's slot: the rectangle's semi-transparency is the drawing state the
// command set just before it.
int glb_wide_feedback_rect(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw) {
  return wide_feedback_rect_ex(base, sx, sy, x, y, w, h, r, g, b, raw, s_semi_en ? s_semi_mode : -1);
}

void gl_renderer_backdrop_stretch(int on, int pct, int thresh, int mode, int out[4], GlBackdropGate* gate) {
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  if (out) {
    out[0] = g_ws_bd_stretch_on;
    out[1] = g_ws_bd_stretch_pct;
    out[2] = g_ws_bd_phase_thresh;
    out[3] = g_ws_bd_phase_mode;
  }
  // The snapshot of the last present: batches stretched and primitives
  // classified over that frame, and the target then current.
  if (gate) *gate = GlBackdropGate{g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_clearx};
}
