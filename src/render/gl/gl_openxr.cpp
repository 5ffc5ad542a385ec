#include "render/gl/gl_openxr.h"

#include "render/gl/gl_internal.h"

using namespace glr;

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

void openxr_forget_gl(int have_context) {
  if (have_context && s_xr_color_prog) p_glDeleteProgram(s_xr_color_prog);
  s_xr_color_prog = 0;
  s_u_tex = s_u_uv = s_u_linear = s_u_gamma = -1;
}
