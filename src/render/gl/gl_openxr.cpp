/*
 * Fills VR swapchain images from what the renderer has already drawn. In stereo, openxr_copy_eye
 * blends the mod surfaces into the published eye picture and then copies that picture, upside down
 * relative to its storage, into the image. In native-surface mode, openxr_native_surface_frame
 * opens a session frame at the buffer swap, places a quad and has openxr_copy_native fetch the
 * window rectangle. Both copies blit when the stored values already suit the swapchain and
 * otherwise go through openxr_color_draw. GL objects are made on first use and kept in file
 * statics until openxr_forget_gl zeroes them, after which the next use builds them again.
 */
#include "render/gl/gl_openxr.h"

#include <cmath>

#include "core/psx_links.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "widescreen/vr_facade.h"

using namespace glr;

namespace glr {
// Used directly as GL read coordinates by the copy. The zero size it starts with counts as no
// picture: both the frame step and the copy refuse a width or height below 1.
int s_native_surface_rect[4] = {0, 0, 0, 0};
int s_native_surface_enabled = 0, s_native_surface_pending = 0;
double s_native_surface_distance = 0, s_native_surface_width = 0, s_native_surface_units = 0;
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

// Zero means not built. A failed build leaves it zero, so the next draw tries again.
GLuint s_xr_color_prog = 0;
// The mod-surface drawing objects, made on first use.
GLuint s_xr_surface_program = 0, s_xr_surface_vao = 0, s_xr_surface_vbo = 0, s_xr_surface_tex[2] = {0, 0};
// The window picture copied for the conversion of a native-surface frame.
GLuint s_xr_native_tex = 0;
// Size of the storage behind s_xr_native_tex. It must be cleared together with the texture name: a
// new texture of the same size would otherwise get no storage and the copy into it would fail.
int s_xr_native_w = 0, s_xr_native_h = 0;
GLint s_u_tex = -1, s_u_uv = -1, s_u_linear = -1, s_u_gamma = -1;

}  // namespace

// Draws three vertices from the shared present vertex array, with the fragment shader doing the
// gamma and the decoding. Scissor test and GL_FRAMEBUFFER_SRGB are not handled here, so the caller
// must turn them off first, as both copies do; a live scissor would cut the picture.
int openxr_color_draw(uint32_t texture, int width, int height, int flip, int linear, float gamma) {
  if (!s_xr_color_prog) {
    s_xr_color_prog = build_program_ex(kPresentVs, kXrColorFs, 0);
    if (!s_xr_color_prog) return 0;
    s_u_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_u_uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    s_u_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
    s_u_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
  }
  // Tested before any state is read, so this return has nothing to restore.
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
  // The 2D binding query answers for the active unit, so unit 0 is selected first; the caller's
  // unit was read just above. The sampler is set to unit 0 as well.
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Filters belong to the texture object, not to the context. They are read here and written back
  // after the draw so that other users of the same texture keep their sampling.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);

  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // With blending and the tests off and the colour mask open, the triangle replaces what the
  // target held instead of mixing with it or being rejected.
  for (GLenum c : caps) glDisable(c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  p_glUseProgram(s_xr_color_prog);
  p_glUniform1i(s_u_tex, 0);
  // The two cases differ only in swapped vertical ends of the rectangle: 0 to 1 when flipped, 1 to
  // 0 otherwise.
  if (flip)
    p_glUniform4f(s_u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
  else
    p_glUniform4f(s_u_uv, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glUniform1i(s_u_linear, linear ? 1 : 0);
  p_glUniform1f(s_u_gamma, gamma);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  // The source texture must still be bound here, or the filters would land on another texture. The
  // old binding then goes back while unit 0 is active, and only after that does the caller's unit
  // return.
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

// Attaches the swapchain image to a temporary framebuffer and copies the window rectangle into it,
// scaled to width x height. The first parameter is ignored.
int openxr_copy_native(const void*, uint32_t texture, int width, int height) {
  PsxOpenxrStats stats{};
  psx_openxr_stats(&stats);
  // The window holds sRGB-encoded values. An sRGB image can take them as they are; any other
  // format is treated as linear and needs the decoding draw.
  const bool srgb = stats.swapchain_format == GL_SRGB8_ALPHA8;
  const int rx = s_native_surface_rect[0], ry = s_native_surface_rect[1], rw = s_native_surface_rect[2],
            rh = s_native_surface_rect[3];
  if (rw < 1 || rh < 1 || rx < 0 || ry < 0) return 0;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), fb_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fb = 0, draw_fb = 0, read_buffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  // Empties errors left by earlier GL calls, so that the check after the copy reports only this
  // function's own.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint tmp = 0;
  p_glGenFramebuffers(1, &tmp);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
  if (ok) {
    // Scissor would clip both the blit and the draw. With GL_FRAMEBUFFER_SRGB off, values are
    // stored as written, without a second encoding.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // The window picture: the present thread's slot while it runs (framebuffer
    // 0 is redirected there), else the back buffer.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The name must fit what is bound: a framebuffer object has colour attachments but no back
    // buffer, and the real window framebuffer is the reverse.
    glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    if (srgb) {
      p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
      // The shader can only sample a texture, so the rectangle is first copied out of the window.
      // Filter and clamp stay with the texture object, so they are set once at creation.
      if (!s_xr_native_tex) {
        glGenTextures(1, &s_xr_native_tex);
        glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        texture_filter_clamp(GL_LINEAR);
      }
      glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
      // Storage is allocated again only when the rectangle changes size; otherwise the copy below
      // overwrites the old pixels.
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
    // A GL error overrides a draw that reported success, so the caller does not take a failed copy
    // for a good one.
    if (glGetError() != GL_NO_ERROR) ok = 0;
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (fb_srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  // The read buffer is state of the bound framebuffer, so the caller's framebuffer has to be bound
  // again before its read buffer is set.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  glReadBuffer(static_cast<GLenum>(read_buffer));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  // Deleted after the caller's binding is back. This drops only the framebuffer object; the
  // swapchain texture that was attached to it lives on.
  p_glDeleteFramebuffers(1, &tmp);
  return ok;
}

// Deleting needs a current context. Without one the names are merely dropped, since they mean
// nothing in the next context and a stale nonzero name would stop the lazy creation.
void openxr_forget_gl(int have_context) {
  if (have_context) {
    if (s_xr_surface_program) p_glDeleteProgram(s_xr_surface_program);
    if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao);
    if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo);
    for (GLuint t : s_xr_surface_tex)
      if (t) glDeleteTextures(1, &t);
  }
  s_xr_surface_program = s_xr_surface_vao = s_xr_surface_vbo = 0;
  s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
  if (have_context && s_xr_color_prog) p_glDeleteProgram(s_xr_color_prog);
  if (have_context && s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
  s_xr_native_tex = 0;
  s_xr_native_w = s_xr_native_h = 0;
  s_xr_color_prog = 0;
  s_u_tex = s_u_uv = s_u_linear = s_u_gamma = -1;
}

void gl_renderer_openxr_native_surface_set(int enabled, double distance_m, double width_m, double units_per_meter) {
  s_native_surface_pending = 0;
  s_native_surface_distance = distance_m;
  s_native_surface_width = width_m;
  s_native_surface_units = units_per_meter;
  s_native_surface_enabled = enabled ? 1 : 0;
}

int gl_renderer_openxr_native_surface_enabled() { return s_native_surface_enabled; }

// The quad's height follows from the rectangle: 960 x 720 pixels at a width of 2 m gives 720 * 2 /
// 960 = 1.5 m.
void openxr_native_surface_frame(int W, int H) {
  // Returning here leaves the pending mark alone, so a picture held back by an active pass can
  // still be sent at a later swap.
  if (!s_native_surface_enabled || !s_native_surface_pending || s_pass_active) return;
  // Cleared before the checks below: a picture with a bad rectangle, or one the session does not
  // accept, is not tried again.
  s_native_surface_pending = 0;
  const int x = s_native_surface_rect[0], y = s_native_surface_rect[1], w = s_native_surface_rect[2],
            h = s_native_surface_rect[3];
  // The whole rectangle must lie inside the window. For W = 1280 and w = 960, x = 160 ends at 1120
  // and passes, while x = 400 ends at 1360 and is refused.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > W || y + h > H) return;
  // Once begin succeeds, both branches below call psx_openxr_end, so an opened frame is closed
  // whether or not the quad was accepted.
  if (!psx_openxr_begin(512, 240, s_native_surface_units)) return;
  // The quad keeps the picture's proportions at the chosen width.
  if (psx_openxr_quad(s_native_surface_distance, s_native_surface_width,
                      static_cast<double>(h) * s_native_surface_width / w)) {
    // A null counter pointer gives frame 0. The relaxed load suffices because only the number
    // itself is wanted, not an ordering with other data.
    const uint64_t* frame = g_psx_links.host->s_frame_count;
    psx_openxr_native_metadata(frame ? __atomic_load_n(frame, __ATOMIC_RELAXED) : 0);
    // The lambda captures nothing, so it can be passed as a plain function pointer; the copy finds
    // its rectangle in the file-level state.
    psx_openxr_end(1, [](int, uint32_t image, int width, int height) {
      return openxr_copy_native(nullptr, image, width, height);
    });
  } else {
    psx_openxr_end(0, nullptr);
  }
}

namespace {

// Computes t = 2 (q x v) once and reuses it. Example: q = (0, 0.7071, 0, 0.7071), a quarter turn
// about y, with v = (1, 0, 0) gives t = (0, 0, -1.4142) and the result (0, 0, -1). A quaternion
// that is not of unit length would also distort the vector.
void rotate(const float q[4], const double v[3], double out[3]) {
  // v' = v + 2w (q x v) + 2 q x (q x v), for a unit quaternion (x, y, z, w).
  const double qx = q[0], qy = q[1], qz = q[2], qw = q[3];
  const double tx = 2.0 * (qy * v[2] - qz * v[1]), ty = 2.0 * (qz * v[0] - qx * v[2]),
               tz = 2.0 * (qx * v[1] - qy * v[0]);
  out[0] = v[0] + qw * tx + (qy * tz - qz * ty);
  out[1] = v[1] + qw * ty + (qz * tx - qx * tz);
  out[2] = v[2] + qw * tz + (qx * ty - qy * tx);
}

// y is negated because the eye pictures are stored upside down; openxr_copy_eye turns them over
// again, surfaces included. Passing w through keeps the texture coordinates perspective-correct.
const char* const kSurfaceVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
}
)";
const char* const kSurfaceFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 o;
void main() { o = texture(u_tex, v_uv); }
)";

}  // namespace

// Places each corner in the world, moves it into the eye's space and projects it through that
// eye's possibly lopsided field of view. Each vertex takes six floats of out. A return of 0 can
// come after some vertices were written, so out is then not to be used.
int openxr_surface_vertices(const PsxOpenxrSurface& s, const PsxOpenxrEyePose eyes[2], const float fov[2][4],
                            int eye, float out[36]) {
  if (eye < 0 || eye > 1) return 0;
  const double tl = std::tan(static_cast<double>(fov[eye][0])), tr = std::tan(static_cast<double>(fov[eye][1])),
               tu = std::tan(static_cast<double>(fov[eye][2])), td = std::tan(static_cast<double>(fov[eye][3]));
  // Written as a negated test so that NaN angles fail too. It also keeps the divisors tr - tl and
  // tu - td above zero.
  if (!(tl < tr && td < tu)) return 0;
  double right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
  // Flag bit 0 makes the surface turn toward the viewer; its own orientation is then ignored.
  const bool facing = (s.flags & 1u) != 0;
  if (facing) {
    // The direction runs from the surface to the midpoint between the eyes, not to the eye being
    // drawn, so both eyes see the same plane.
    double d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = (static_cast<double>(eyes[0].position_m[i]) + eyes[1].position_m[i]) / 2.0 - s.position_m[i];
    const double n2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // 0.0004 is 0.02 squared: within 2 cm of the midpoint the direction is too short to normalise
    // sensibly.
    if (!std::isfinite(n2) || n2 < 0.0004) return 0;
    const double n = std::sqrt(n2);
    for (double& c : d) c /= n;
    // h is the horizontal part of the direction. right stays level, so the surface does not roll,
    // and up is d x right. For a viewer straight along +x, d = (1, 0, 0) gives right = (0, 0, -1)
    // and up = (0, 1, 0).
    const double h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    if (h > 0.0001) {
      right[0] = d[2] / h, right[1] = 0, right[2] = -d[0] / h;
      up[0] = right[2] * d[1], up[1] = h, up[2] = -right[0] * d[1];
    } else {
      // The viewer is almost straight above or below, where dividing by h would blow up. right
      // stays on the x axis and up is again d x right: d = (0, 1, 0) gives up = (0, 0, -1).
      up[0] = 0, up[1] = d[2], up[2] = -d[1];
    }
  }
  const PsxOpenxrEyePose& e = eyes[eye];
  // Negating the vector part inverts a unit quaternion, which turns world directions into the
  // eye's.
  const float inverse[4] = {-e.orientation_xyzw[0], -e.orientation_xyzw[1], -e.orientation_xyzw[2],
                            e.orientation_xyzw[3]};
  // Two triangles sharing a diagonal. The same 0 to 1 values serve as texture coordinates, so the
  // first uploaded pixel row lies along the lower edge.
  static const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 6; ++k) {
    const double cx = kCorners[k][0], cy = kCorners[k][1];
    const double local[3] = {(cx - 0.5) * s.width_m, (cy - 0.5) * s.height_m, 0.0};
    double offset[3];
    if (facing) {
      for (int i = 0; i < 3; ++i) offset[i] = right[i] * local[0] + up[i] * local[1];
    } else {
      rotate(s.orientation_xyzw, local, offset);
    }
    double rel[3], view[3];
    // The eye position is subtracted before rotating, as the rotation must be about the eye.
    for (int i = 0; i < 3; ++i) rel[i] = offset[i] + s.position_m[i] - e.position_m[i];
    rotate(inverse, rel, view);
    // Behind the eye or closer than 2 cm: the whole surface is left out.
    if (!std::isfinite(view[2]) || view[2] >= -0.02) return 0;
    float* v = out + 6 * k;
    // Maps the field of view's edges to -w and w. With tl = -1, tr = 0.5 and z = -2, the middle of
    // the view is x = -0.5, giving (-1 + 1) / 1.5 = 0, the centre of the picture.
    v[0] = static_cast<float>((2.0 * view[0] + (tl + tr) * view[2]) / (tr - tl));
    v[1] = static_cast<float>((2.0 * view[1] + (tu + td) * view[2]) / (tu - td));
    // Depth testing is off when this is drawn, and z = 0 with a positive w is always between the
    // near and far clip planes.
    v[2] = 0.0f;
    v[3] = static_cast<float>(-view[2]);
    v[4] = static_cast<float>(cx);
    v[5] = static_cast<float>(cy);
  }
  return 1;
}

// Saves the GL state, prepares the shared objects, then uploads and draws the surfaces in list
// order, so a later one covers an earlier one. A surface that cannot be drawn is skipped and does
// not make the call fail.
int openxr_surface_draw_list(int eye, const PsxOpenxrSurface* const* surfaces, int count,
                             const PsxOpenxrEyePose eyes[2], const float fov[2][4]) {
  if (count <= 0) return 1;
  uint32_t eye_fbo = 0, eye_tex = 0;
  int eye_w = 0, eye_h = 0;
  if (!stereo_front_view(eye, &eye_fbo, &eye_tex, &eye_w, &eye_h)) return 0;
  // 1. Everything touched is put back.
  GLint prog = 0, vao = 0, abuf = 0, active = 0, tex0 = 0, draw_fb = 0, viewport[4], src_rgb = 0, dst_rgb = 0,
        src_a = 0, dst_a = 0, eq_rgb = 0, eq_a = 0, align = 0, ubuf = 0, row = 0, skip_rows = 0, skip_px = 0;
  GLboolean mask[4];
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glGetIntegerv(GL_BLEND_SRC_RGB, &src_rgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst_rgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_a);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_a);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_a);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  // An unpack buffer left bound would make glTexImage2D read the pixel pointer as an offset into
  // that buffer, so it is saved here and unbound before the uploads.
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &ubuf);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_px);
  const GLenum caps[6] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
  GLboolean was[6];
  for (int i = 0; i < 6; ++i) {
    was[i] = glIsEnabled(caps[i]);
    glDisable(caps[i]);
  }
  // Shared by both exits that follow the saving. The texture goes back while unit 0 is still
  // active, before the caller's unit is selected.
  const auto restore = [&] {
    p_glUseProgram(static_cast<GLuint>(prog));
    p_glBindVertexArray(static_cast<GLuint>(vao));
    p_glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(abuf));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex0));
    p_glActiveTexture(static_cast<GLenum>(active));
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    p_glBlendFuncSeparate(static_cast<GLenum>(src_rgb), static_cast<GLenum>(dst_rgb), static_cast<GLenum>(src_a),
                          static_cast<GLenum>(dst_a));
    p_glBlendEquationSeparate(static_cast<GLenum>(eq_rgb), static_cast<GLenum>(eq_a));
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(ubuf));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_px);
    for (int i = 0; i < 6; ++i) {
      if (was[i])
        glEnable(caps[i]);
      else
        glDisable(caps[i]);
    }
  };
  // 2.
  if (!s_xr_surface_program) {
    s_xr_surface_program = build_program_ex(kSurfaceVs, kSurfaceFs, 0);
    if (!s_xr_surface_program) {
      restore();
      return 0;
    }
  }
  if (!s_xr_surface_vao) p_glGenVertexArrays(1, &s_xr_surface_vao);
  if (!s_xr_surface_vbo) p_glGenBuffers(1, &s_xr_surface_vbo);
  for (GLuint& t : s_xr_surface_tex) {
    if (t) continue;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    texture_filter_clamp(GL_LINEAR);
  }
  // 3.
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, eye_fbo);
  glViewport(0, 0, eye_w, eye_h);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  // Colour is weighted by the source alpha, while the alpha channel uses a factor of one: alpha
  // 0.25 over an opaque eye gives 0.25 + 1 * 0.75 = 1, so the eye stays opaque.
  p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glUseProgram(s_xr_surface_program);
  p_glBindVertexArray(s_xr_surface_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
  p_glEnableVertexAttribArray(0);
  // The pointer call records the buffer bound at that moment, so the vertex buffer has to be bound
  // first. The stride of 24 bytes is six floats, with u and v starting after the four position
  // floats at byte 16.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(0));
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Zero row length and skips mean the pixels are read as tightly packed rows from the start of
  // the pointer.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  const GLint u_tex = p_glGetUniformLocation(s_xr_surface_program, "u_tex");
  if (u_tex >= 0) p_glUniform1i(u_tex, 0);
  // 4.
  for (int i = 0; i < count && i < 2; ++i) {
    const PsxOpenxrSurface* s = surfaces[i];
    if (!s || !s->pixels) continue;
    float vertices[36];
    if (!openxr_surface_vertices(*s, eyes, fov, eye, vertices)) continue;
    // Indices above 1 share the second texture. That works because each surface is drawn before
    // the next upload replaces the pixels.
    const GLuint t = s_xr_surface_tex[s->index > 1 ? 1 : s->index];
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(s->width), static_cast<GLsizei>(s->height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, s->pixels);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  // 5.
  restore();
  return 1;
}

int openxr_surface_draw(int eye) {
  // Surfaces exist only while a VR frame is open (a VR back end's).
  PsxOpenxrSurface got[2];
  const PsxOpenxrSurface* list[2] = {nullptr, nullptr};
  int n = 0;
  // Packs the surfaces that exist to the front: if only index 1 is present, list[0] points at
  // got[1] and n is 1. The list points into got, which therefore has to outlive the draw call.
  for (uint32_t i = 0; i < 2; ++i)
    if (psx_openxr_surface_get(i, &got[i])) list[n++] = &got[i];
  if (n == 0) return 1;
  PsxOpenxrStats st{};
  // Poses and field of view are taken from the session's stats, so the surfaces are projected with
  // the values it reports for this eye.
  psx_openxr_stats(&st);
  return openxr_surface_draw_list(eye, list, n, st.eye_pose, st.eye_fov_lrud);
}

int openxr_copy_eye(int eye, uint32_t texture, int width, int height) {
  GLuint eye_fbo = 0, eye_tex = 0;
  int eye_w = 0, eye_h = 0;
  if (!stereo_front_view(eye, &eye_fbo, &eye_tex, &eye_w, &eye_h)) return 0;
  // Has to come before the copy, since the surfaces are drawn into the published eye picture
  // itself. A failure here gives up the eye rather than sending it without its surfaces.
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
    // The blit's destination runs from height down to 0, which turns the picture over; the draw
    // does the same through its flip argument. An sRGB image with another gamma also takes the
    // draw, but without the decoding, because its stored values must stay encoded.
    if (srgb && s_present_gamma == 1.0f)
      p_glBlitFramebuffer(0, 0, eye_w, eye_h, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    else
      ok = openxr_color_draw(eye_tex, width, height, 1, srgb ? 0 : 1, s_present_gamma);
    glFlush();
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (fb_srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  // Read and draw bindings are restored separately, since the caller may have had different
  // framebuffers on each.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  p_glDeleteFramebuffers(1, &tmp);
  return ok;
}
