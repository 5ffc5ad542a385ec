#include "render/gl/gl_openxr.h"

#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/wide/vr_facade.h"

using namespace glr;

namespace glr {
int s_native_surface_rect[4] = {0, 0, 0, 0};
}  // namespace glr

namespace {

// sRGB-encoded to linear per channel (the piecewise curve), after the
// present gamma.
const char* const kXrColorFs = R"(#version 330 core
in vec2 v_uv;
out vec4 frag;
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = c.rgb / 12.92;
    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
  }
  frag = c;
}
)";

GLuint s_xr_color_prog = 0;
// The window picture copied for the conversion of a native-surface frame.
GLuint s_xr_native_tex = 0;
int s_xr_native_w = 0, s_xr_native_h = 0;
GLint s_u_tex = -1, s_u_uv = -1, s_u_linear = -1, s_u_gamma = -1;

}  // namespace

int openxr_color_draw(uint32_t texture, int width, int height, int flip, int linear, float gamma) {
  if (!s_xr_color_prog) {
    s_xr_color_prog = build_program_ex(kPresentVs, kXrColorFs, 0);
    if (!s_xr_color_prog) return 0;
    s_u_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_u_uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    s_u_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
    s_u_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
  }
  if (!s_present_vao) return 0;

  GLint prog = 0, vao = 0, viewport[4] = {0, 0, 0, 0}, active = 0, bound = 0, min_f = 0, mag_f = 0;
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean was[4];
  for (int i = 0; i < 4; ++i) was[i] = glIsEnabled(caps[i]);
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);

  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum c : caps) glDisable(c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  p_glUseProgram(s_xr_color_prog);
  p_glUniform1i(s_u_tex, 0);
  if (flip)
    p_glUniform4f(s_u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
  else
    p_glUniform4f(s_u_uv, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glUniform1i(s_u_linear, linear ? 1 : 0);
  p_glUniform1f(s_u_gamma, gamma);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  p_glActiveTexture(static_cast<GLenum>(active));
  p_glBindVertexArray(static_cast<GLuint>(vao));
  p_glUseProgram(static_cast<GLuint>(prog));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  for (int i = 0; i < 4; ++i) {
    if (was[i])
      glEnable(caps[i]);
    else
      glDisable(caps[i]);
  }
  return 1;
}

int openxr_copy_native(const void*, uint32_t texture, int width, int height) {
  PsxOpenxrStats stats{};
  psx_openxr_stats(&stats);
  const bool srgb = stats.swapchain_format == GL_SRGB8_ALPHA8;
  const int rx = s_native_surface_rect[0], ry = s_native_surface_rect[1], rw = s_native_surface_rect[2],
            rh = s_native_surface_rect[3];
  if (rw < 1 || rh < 1 || rx < 0 || ry < 0) return 0;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), fb_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fb = 0, draw_fb = 0, read_buffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint tmp = 0;
  p_glGenFramebuffers(1, &tmp);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // The window picture: the present thread's slot while it runs (framebuffer
    // 0 is redirected there), else the back buffer.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    if (srgb) {
      p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
      if (!s_xr_native_tex) {
        glGenTextures(1, &s_xr_native_tex);
        glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        texture_filter_clamp(GL_LINEAR);
      }
      glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
      if (s_xr_native_w != rw || s_xr_native_h != rh) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rw, rh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_xr_native_w = rw;
        s_xr_native_h = rh;
      }
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rx, ry, rw, rh);
      glBindTexture(GL_TEXTURE_2D, 0);
      // The window picture already carries the present gamma.
      ok = openxr_color_draw(s_xr_native_tex, width, height, 0, 1, 1.0f);
    }
    glFlush();
    if (glGetError() != GL_NO_ERROR) ok = 0;
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (fb_srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  glReadBuffer(static_cast<GLenum>(read_buffer));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  p_glDeleteFramebuffers(1, &tmp);
  return ok;
}

void openxr_forget_gl(int have_context) {
  if (have_context && s_xr_color_prog) p_glDeleteProgram(s_xr_color_prog);
  if (have_context && s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
  s_xr_native_tex = 0;
  s_xr_native_w = s_xr_native_h = 0;
  s_xr_color_prog = 0;
  s_u_tex = s_u_uv = s_u_linear = s_u_gamma = -1;
}

int openxr_surface_draw(int eye) {
  (void)eye;
  // Surfaces are only accepted while a VR frame is open, which needs a VR
  // runtime; without one there is never a surface to draw.
  for (uint32_t i = 0; i < 2; ++i) {
    PsxOpenxrSurface s{};
    if (psx_openxr_surface_get(i, &s)) return 0;
  }
  return 1;
}

int openxr_copy_eye(int eye, uint32_t texture, int width, int height) {
  GLuint eye_fbo = 0, eye_tex = 0;
  int eye_w = 0, eye_h = 0;
  if (!stereo_front_view(eye, &eye_fbo, &eye_tex, &eye_w, &eye_h)) return 0;
  if (!openxr_surface_draw(eye)) return 0;
  PsxOpenxrStats stats{};
  psx_openxr_stats(&stats);
  const bool srgb = stats.swapchain_format == GL_SRGB8_ALPHA8;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), fb_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fb = 0, draw_fb = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  GLuint tmp = 0;
  p_glGenFramebuffers(1, &tmp);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
    if (srgb && s_present_gamma == 1.0f)
      p_glBlitFramebuffer(0, 0, eye_w, eye_h, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    else
      ok = openxr_color_draw(eye_tex, width, height, 1, srgb ? 0 : 1, s_present_gamma);
    glFlush();
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (fb_srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  p_glDeleteFramebuffers(1, &tmp);
  return ok;
}
