// Precise-geometry depth: with the GTE's per-vertex depths the renderer can
// depth-test opaque 3D triangles (hiding what the game's sorting gets wrong),
// interpolate vertex colours perspective-correctly and close the hairline
// seams between neighbouring triangles at raised internal scale.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "render/gl/gl_internal.h"

namespace glr {

int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
float s_pgxp_depth_threshold = 4096.0f, s_pgxp_depth_near = -1.0f, s_pgxp_depth_tol = -1.0f;
int s_depth_used = 0, s_depth_need_clear = 1, s_depth_need_reason = 0;
float s_depth_last_avg = 0.0f;
uint64_t s_depth_clear_reason[5] = {0, 0, 0, 0, 0};
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;

namespace {

float depth_near() {
  if (s_pgxp_depth_near < 0.0f) {
    const char* v = psx::env_get("PSX_PGXP_DEPTH_NEAR");
    s_pgxp_depth_near = (v && *v) ? std::strtof(v, nullptr) : 1024.0f;
  }
  return s_pgxp_depth_near;
}

float depth_tol() {
  if (s_pgxp_depth_tol < 0.0f) {
    const char* v = psx::env_get("PSX_PGXP_DEPTH_TOL");
    float t = (v && *v) ? std::strtof(v, nullptr) : 0.02f;
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 0.5f) t = 0.5f;
    s_pgxp_depth_tol = t;
  }
  return s_pgxp_depth_tol;
}

void set_zbias(int textured, float value) {
  const GLint l = textured ? s_tex_uZbias : s_geo_uZbias;
  if (l >= 0) p_glUniform1f(l, value);
}

}  // namespace

void pgxp_update_render_wanted() {
  s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
}

int pgxp_tri_depth_mode(int semi) {
  if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
  return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= depth_near() ? 1 : 0;
}

void depth_before_tri() {
  const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
  if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
    s_depth_need_clear = 1;
    s_depth_need_reason = 3;
  }
  s_depth_last_avg = avg;
  if (s_depth_need_clear) {
    const int reason = s_depth_need_reason;
    s_depth_need_clear = 0;
    flush_flat_at(4671);
    flush_tex_at(4672);
    flat_batch_put_depth_clear(static_cast<float>(s_area_x1 - 1024), static_cast<float>(s_area_y1),
                               static_cast<float>(s_area_x2 + 1 + 1024), static_cast<float>(s_area_y2 + 1));
    flush_flat_at(4683);
    ++s_depth_clears;
    if (reason >= 0 && reason < 5) ++s_depth_clear_reason[reason];
    if (std::FILE* log = pgxp_tri_log()) std::fputs("C\n", log);
  }
  ++s_depth_tris;
  s_depth_used = 1;
}

void depth_apply_ex(int mode, int textured) {
  if (mode == 0) {
    glDisable(GL_DEPTH_TEST);
    return;
  }
  glEnable(GL_DEPTH_TEST);
  if (mode == 1) {
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    set_zbias(textured, depth_tol());
    return;
  }
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  cap_disable(GL_STENCIL_TEST);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

void depth_restore_ex(int mode, int textured, int count) {
  if (mode == 1) {
    set_zbias(textured, 0.0f);
    const int stencil = cap_is_enabled(GL_STENCIL_TEST), blend = cap_is_enabled(GL_BLEND);
    cap_disable(GL_STENCIL_TEST);
    cap_disable(GL_BLEND);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    if (textured) p_glUniform1i(s_uSemipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) cap_enable(GL_STENCIL_TEST);
    if (blend) cap_enable(GL_BLEND);
  }
  if (mode == 1 || mode == 2) {
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
}

float pgxp_seam_width() {
  static float px = -1.0f;
  if (s_out_scale < 2 || s_pgxp_seam == 0) return 0.0f;
  if (s_pgxp_seam == 2) return 0.5f;
  if (px < 0.0f) {
    const char* v = psx::env_get("PSX_PGXP_SEAM_PX");
    float w = (v && *v) ? std::strtof(v, nullptr) : 1.0f;
    if (!(w >= 0.0f)) w = 0.0f;
    px = w;
  }
  return px / static_cast<float>(s_out_scale);
}

int seam_expand(float x[3], float y[3], float out[9], float width) {
  const float area2 = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  if (std::fabs(area2) < 0.0001f) return 0;
  float nx[3], ny[3];  // outward normal of edge i: P(i) -> P(i+1)
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const float ex = x[j] - x[i], ey = y[j] - y[i];
    const float L = std::sqrt(ex * ex + ey * ey);
    if (L < 0.00001f) return 0;
    if (area2 > 0.0f) {
      nx[i] = ey / L;
      ny[i] = -ex / L;
    } else {
      nx[i] = -ey / L;
      ny[i] = ex / L;
    }
  }
  float px[3], py[3];
  for (int k = 0; k < 3; ++k) {
    const int a = (k + 2) % 3, b = k;  // the edges ending and starting at vertex k
    const float sx = nx[a] + nx[b], sy = ny[a] + ny[b];
    const float d = 1.0f + nx[a] * nx[b] + ny[a] * ny[b];
    float ox, oy;
    if (d >= 0.25f) {
      ox = sx / d;
      oy = sy / d;
    } else {
      const float len = std::sqrt(sx * sx + sy * sy);
      if (len > 0.000001f) {
        ox = sx / len * 2.0f;
        oy = sy / len * 2.0f;
      } else {
        ox = sx;
        oy = sy;
      }
    }
    px[k] = x[k] + ox * width;
    py[k] = y[k] + oy * width;
  }
  for (int k = 0; k < 3; ++k) {
    out[3 * k + 0] = ((x[2] - x[1]) * (py[k] - y[1]) - (y[2] - y[1]) * (px[k] - x[1])) / area2;
    out[3 * k + 1] = ((x[0] - x[2]) * (py[k] - y[2]) - (y[0] - y[2]) * (px[k] - x[2])) / area2;
    out[3 * k + 2] = ((x[1] - x[0]) * (py[k] - y[0]) - (y[1] - y[0]) * (px[k] - x[0])) / area2;
  }
  for (int k = 0; k < 3; ++k) {
    x[k] = px[k];
    y[k] = py[k];
  }
  ++s_seam_tris;
  return 1;
}

void seam_sz(const float out[9], float z[3]) {
  const float z0 = z[0], z1 = z[1], z2 = z[2];
  const float hi = (z0 > 65535.0f || z1 > 65535.0f || z2 > 65535.0f) ? 2147483648.0f : 65535.0f;
  for (int k = 0; k < 3; ++k) {
    const float s = out[3 * k] / z0 + out[3 * k + 1] / z1 + out[3 * k + 2] / z2;
    float zk = s > 1e-9f ? 1.0f / s : z[k];
    z[k] = std::clamp(zk, 1.0f, hi);
  }
}

std::FILE* pgxp_tri_log() {
  static char path[400];
  static int read = 0;
  static std::FILE* log = nullptr;
  if (!read) {
    read = 1;
    const char* v = psx::env_get("PSX_PGXP_TRI_LOG");
    if (v && *v) {
      std::strncpy(path, v, sizeof path - 1);
      path[sizeof path - 1] = '\0';
    }
  }
  if (!path[0]) return nullptr;
  char on[408];
  std::snprintf(on, sizeof on, "%s.on", path);
  if (std::FILE* probe = std::fopen(on, "r")) {
    std::fclose(probe);
  } else {
    if (log) std::fclose(log);
    log = nullptr;
    return nullptr;
  }
  if (!log) log = std::fopen(path, "a");
  return log;
}

}  // namespace glr

using namespace glr;

int gl_renderer_set_pgxp_depth(int on) {
  handover("set_pgxp_depth");
  s_depth_need_clear = 1;
  s_depth_need_reason = 0;
  s_pgxp_depth = on != 0;
  s_pz_valid = 0;
  pgxp_update_render_wanted();
  return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on) {
  handover("set_pgxp_color_perspective");
  s_pgxp_cpersp = on != 0;
  pgxp_update_render_wanted();
  return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
  handover("set_pgxp_seam");
  s_pgxp_seam = std::clamp(mode, 0, 2);
  pgxp_update_render_wanted();
  return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
  handover("set_pgxp_depth_threshold");
  s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted() { return s_pgxp_render_wanted; }

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  handover("pgxp_depth_clear_reasons");
  for (int i = 0; i < 5; ++i) out[i] = s_depth_clear_reason[i];
}

void gl_renderer_pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* seams) {
  handover("pgxp_render_stats");
  if (triangles) *triangles = s_depth_tris;
  if (clears) *clears = s_depth_clears;
  if (seams) *seams = s_seam_tris;
}
