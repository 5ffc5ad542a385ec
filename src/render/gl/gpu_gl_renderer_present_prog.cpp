// The present program's drawing (one picture rectangle into a viewport), its
// uniform setters, the bezel, and the picture settings: display aspect, the
// widest aspect the GPU allows, scanlines and the filter of host pictures.
#include <algorithm>
#include <cmath>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace glr {

// Settings live in the variables below; the gl_renderer_ setters change them after a handover
// call, and the drawing functions turn them into uniforms. present_target_quad binds target,
// texture and program, sets the uniforms, then calls present_triangle, which draws and unbinds the
// program. Uniform values stay in a program between draws, so both draw paths write gamma, sharp
// mode, scanlines and texture rectangle afresh. A uniform location below zero means the program
// has no such uniform, and its write is skipped.
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
int s_fmv_filter_cfg = 0;
GLuint s_bezel_tex = 0;
float s_present_gamma = 1.0f;

// Without a window both sizes come back 0, so a caller that divides by them or allocates from them
// must handle 0.
void window_size_px(int* w, int* h) {
  int W = 0, H = 0;
  if (s_win) psx_sdl_gl_drawable_size(s_win, &W, &H);
  *w = W;
  *h = H;
}

void clear_window(int W, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The scissor box would clip glClear, while the viewport does not; the test stays off
  // afterwards.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void present_set_sharp(int mode, int tw, int th, int vw, int vh) {
  if (s_present_uSharp < 0) return;
  // Glyph of no sharpening: a texture size below 1 switches the mode off before the divisions
  // below. The present program must be current, since glUniform writes to the program in use.
  if (tw < 1 || th < 1 || mode < 1) {
    p_glUniform1i(s_present_uSharp, 0);
    return;
  }
  p_glUniform1i(s_present_uSharp, mode);
  if (s_present_uTexSize >= 0) p_glUniform2f(s_present_uTexSize, static_cast<float>(tw), static_cast<float>(th));
  // Output pixels for one texel: a 1280 wide viewport over a 320 wide texture gives 4.0.
  if (s_present_uSharpScale >= 0)
    p_glUniform2f(s_present_uSharpScale, static_cast<float>(vw) / static_cast<float>(tw),
                  static_cast<float>(vh) / static_cast<float>(th));
}

void present_set_scanline(GLint on_loc, GLint strength_loc, GLint lines_loc, GLint scale_loc, int lines, int out_h,
                          float lines_f) {
  if (on_loc < 0) return;
  // Written as !(lines_f > 0) so that a NaN line count also turns the effect off.
  if (!s_scanline_on || !(lines_f > 0.0f) || lines <= 0 || out_h <= 0) {
    p_glUniform1i(on_loc, 0);
    return;
  }
  p_glUniform1i(on_loc, 1);
  if (strength_loc >= 0) p_glUniform1f(strength_loc, s_scanline_strength);
  if (lines_loc >= 0) p_glUniform1f(lines_loc, lines_f);
  // Output pixels for one picture line: 960 over 240 lines gives 4.0.
  if (scale_loc >= 0) p_glUniform1f(scale_loc, static_cast<float>(out_h) / static_cast<float>(lines));
}

void present_target_quad(GLuint texture, float sx, float sy, float sw, float sh, int linear, float ext_w,
                         float ext_h, int vx, int vy, int vw, int vh, int game, int gamma, int scale) {
  // 1-2. More than 1.25 texels an output pixel: an area resolve, so that a
  // picture drawn at a raised scale shrinks without shimmer.
  bool area = false;
  // For 320 columns at scale 8 in a 1280 wide viewport, 2560 / 1280 = 2 texels a pixel, so the
  // area resolve runs with sharp_x 0.5. At scale 4 the ratio is 1 and the caller's filter choice
  // stands.
  if (scale >= 2 && vw >= 1 && vh >= 1 && sw >= 1.0f && sh >= 1.0f)
    area = sw * static_cast<float>(scale) / static_cast<float>(vw) > 1.25f ||
           sh * static_cast<float>(scale) / static_cast<float>(vh) > 1.25f;
  const GLint filter = (area || linear) ? GL_LINEAR : GL_NEAREST;
  const float fs = static_cast<float>(scale);
  const float sharp_x = area ? static_cast<float>(vw) / (sw * fs) : 1.0f;
  const float sharp_y = area ? static_cast<float>(vh) / (sh * fs) : 1.0f;
  // 3.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vx, vy, vw, vh);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Filters belong to the texture object, so an earlier draw may have left another one set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  p_glUseProgram(s_present_prog);
  if (s_present_uTex >= 0) p_glUniform1i(s_present_uTex, 0);
  if (s_present_uGamma >= 0) p_glUniform1f(s_present_uGamma, gamma ? s_present_gamma : 1.0f);
  if (s_present_uSharp >= 0) p_glUniform1i(s_present_uSharp, area ? 3 : 0);
  if (area) {
    if (s_present_uTexSize >= 0) p_glUniform2f(s_present_uTexSize, ext_w * fs, ext_h * fs);
    if (s_present_uSharpScale >= 0) p_glUniform2f(s_present_uSharpScale, sharp_x, sharp_y);
  }
  // 4. A copy of the window carries its scanlines already.
  if (game)
    present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                         static_cast<int>(sh), vh, ext_h);
  else if (s_present_uScanline >= 0)
    p_glUniform1i(s_present_uScanline, 0);
  // 5. Texel centres at the edges: half a texel in from each side.
  const float e = scale >= 2 ? 0.5f / static_cast<float>(scale) : 0.5f;
  // The rectangle is in unscaled units, so half a texel shrinks with the scale. At scale 4, 320
  // columns from 0 in a 1024 wide texture run from 0.125 / 1024 to 319.875 / 1024, which keeps
  // linear filtering from blending in neighbouring columns.
  const float u0 = (sx + e) / ext_w, u1 = (sx + sw - e) / ext_w;
  const float vt = (sy + e) / ext_h, vb = (sy + sh - e) / ext_h;
  if (s_present_uUvRect >= 0) {
    // The two sources store their rows in opposite vertical order, so the second case swaps top
    // and bottom.
    if (game)
      p_glUniform4f(s_present_uUvRect, u0, vt, u1, vb);
    else
      p_glUniform4f(s_present_uUvRect, u0, vb, u1, vt);
  }
  // 6.
  present_triangle();
}

void present_triangle() {
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  // No program is current after this, so uniforms must be set before the call.
  p_glUseProgram(0);
}

// The caller binds framebuffer, viewport and texture first; this only resets the uniforms and
// draws.
void present_whole_texture() {
  p_glUseProgram(s_present_prog);
  if (s_present_uTex >= 0) p_glUniform1i(s_present_uTex, 0);
  if (s_present_uGamma >= 0) p_glUniform1f(s_present_uGamma, 1.0f);
  if (s_present_uSharp >= 0) p_glUniform1i(s_present_uSharp, 0);
  if (s_present_uScanline >= 0) p_glUniform1i(s_present_uScanline, 0);
  if (s_present_uUvRect >= 0) p_glUniform4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  present_triangle();
}

// The bezel is artwork: sampled by its own filter (mode 0), never sharpened
// with whatever mode the picture's last draw used.
void present_bezel(int W, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  // Without blending the artwork replaces what is in the viewport, so the picture has to be drawn
  // after it.
  cap_disable(GL_BLEND);
  glViewport(0, 0, W, H);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  present_whole_texture();
}

}  // namespace glr

using namespace glr;

// The old bezel goes first, so a failed upload leaves none. Null pixels or an empty size count as
// a successful removal and return 1; 0 means no texture could be made.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
  handover("set_bezel");
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  if (w <= 0 || h <= 0 || !rgba) return 1;
  if (!s_ctx || !s_raster_ok) return 0;
  glGenTextures(1, &s_bezel_tex);
  if (!s_bezel_tex) return 0;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  texture_filter_clamp(GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Back to GL's default of 4, which other uploads may rely on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex != 0 ? 1 : 0; }

void gl_renderer_set_display_aspect(int num, int den) {
  handover("set_display_aspect");
  // One bad value replaces both: 16:0 becomes 4:3, not 16:3.
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  s_aspect_num = num;
  s_aspect_den = den;
}

int gl_renderer_fit_wide_aspect(int cols, int* num, int* den) {
  if (!s_raster_ok || s_gl_max_dim <= 0 || cols <= 0 || !num || !den) return 0;
  // The larger of both scales counts, since either may size a surface. With scales 4 and 8 and a
  // limit of 16384, 512 * 8 rows fit and 16384 / 8 = 2048 columns remain. If the rows do not fit,
  // the limit stays 1.
  const int m = std::max({s_out_scale, s_alloc_scale, 1});
  int L = 1;
  if (512 * m <= s_gl_max_dim && s_gl_max_dim / m > 0) L = s_gl_max_dim / m;
  return gl_fit_wide_aspect_limit(cols, L, num, den);
}

void gl_renderer_set_scanlines(int on, double strength) {
  handover("set_scanlines");
  s_scanline_on = on != 0 ? 1 : 0;
  float s = static_cast<float>(strength);
  // The negated test sends NaN to 0 along with negative values; 1.7 becomes 1.
  if (!(s >= 0.0f)) s = 0.0f;
  if (s > 1.0f) s = 1.0f;
  s_scanline_strength = s;
}

int gl_renderer_get_scanlines(float* strength) {
  // The strength is reported even while scanlines are off.
  if (strength) *strength = s_scanline_strength;
  return s_scanline_on;
}

void gl_renderer_set_fmv_filter(int filter) {
  handover("set_fmv_filter");
  // A value outside 0..3 keeps the earlier choice instead of falling back to a default.
  if (filter >= 0 && filter <= 3) s_fmv_filter_cfg = filter;
}
