// The mask bit on the GL side: alpha carries bit 15 of every VRAM-content
// surface and stencil bit 0 mirrors it, so the check-mask bit becomes a
// stencil test. Drift between the two is tracked and the stencil rebuilt from
// alpha only when the check is switched on again.
#include <algorithm>

#include "base/env_switch.h"
#include "render/gl/gl_internal.h"

namespace glr {

// Zero makes glb_set_mask_bits rebuild the stencils when the check goes from off to on;
// rebuild_mask_stencils sets it back to 1.
int s_stencil_valid = 1;
// Inclusive VRAM rectangle in 1x pixels, hence the + 1 when it becomes a width. Read at output
// scales of 2 and up; below that whole surfaces are rebuilt.
Rect s_stencil_stale = {0, 0, 0, 0, 0};
// Stale span of each wide slot in 1x pixels, half-open: x0 >= x1 or y0 >= y1 means nothing is
// stale.
int s_wst_x0[4] = {0, 0, 0, 0}, s_wst_y0[4] = {0, 0, 0, 0}, s_wst_x1[4] = {0, 0, 0, 0},
    s_wst_y1[4] = {0, 0, 0, 0};

namespace {

int s_wide_stencil_full = -1;

// The environment is read on the first call and the answer kept, so a later change of the variable
// has no effect.
bool wide_stencil_full() {
  if (s_wide_stencil_full < 0) s_wide_stencil_full = psx::env_first("PSX_GL_WIDE_STENCIL_FULL") == '1' ? 1 : 0;
  return s_wide_stencil_full == 1;
}

bool fast_wide_mode() { return wide_fast_in_effect(); }

// The write mask comes before the callers' glClear, because a stencil clear honours it.
void stencil_pass_state() {
  cap_disable(GL_BLEND);
  cap_enable(GL_STENCIL_TEST);
  glStencilMask(1);
  glClearStencil(0);
}

// Fragments the program lets through write the reference 1; the rest keep the 0 left by the clear.
// The offset is the target pixel that scratch texel 0,0 was copied from.
void draw_stencil_program(int off_x, int off_y) {
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  p_glUseProgram(s_stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  p_glUniform1i(s_uStencilSrc, 0);
  p_glUniform2i(s_uStencilOff, off_x, off_y);
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void finish_rebuild() {
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// With the check on, a pixel passes where the stencil is 0. Setting then uses GL_INVERT, turning 0
// into 1, because GL_REPLACE would write the reference, which is 0 here.
void mask_stencil_ex(int set, int check) {
  cap_enable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (!check) {
    glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  } else {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
  }
}

// Alpha is copied to the scratch texture first, since sampling a texture attached to the
// framebuffer being drawn is undefined. The scratch grows in either dimension and is not shrunk
// here.
void rebuild_target_stencil(GLuint fbo, int w, int h) {
  if (s_scratch_w < w || s_scratch_h < h) {
    s_scratch_w = std::max(s_scratch_w, w);
    s_scratch_h = std::max(s_scratch_h, h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_scratch_w, s_scratch_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  stencil_pass_state();
  glClear(GL_STENCIL_BUFFER_BIT);
  draw_stencil_program(0, 0);
  finish_rebuild();
}

void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h) {
  clip_rect(&x, &y, &w, &h, W, H);
  if (w < 1 || h < 1) return;
  // A tile is at most 2048 a side, so a width of 5000 takes steps of 2048, 2048 and 904 while the
  // scratch stays small.
  const int tw = std::min(w, 2048), th = std::min(h, 2048);
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                      &s_scratch_refused_logged))
    return;
  for (int ty = y; ty < y + h; ty += th) {
    const int ch = std::min(th, y + h - ty);
    for (int tx = x; tx < x + w; tx += tw) {
      const int cw = std::min(tw, x + w - tx);
      // The scissor would clip the blit into the scratch, so it is off here and comes back on to
      // confine the clear and draw to this tile.
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
      p_glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, W, H);
      glEnable(GL_SCISSOR_TEST);
      glScissor(tx, ty, cw, ch);
      stencil_pass_state();
      glClear(GL_STENCIL_BUFFER_BIT);
      draw_stencil_program(tx, ty);
    }
  }
  // The offset is stored in the program and outlives this pass, so it goes back to zero.
  p_glUseProgram(s_stencil_prog);
  p_glUniform2i(s_uStencilOff, 0, 0);
  finish_rebuild();
}

void wst_rebuild(int i, int defer) {
  const int W = g_wide_w, off = g_wide_off, S = s_out_scale;
  if (s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) return;
  const int x0 = s_wst_x0[i], x1 = s_wst_x1[i], y0 = s_wst_y0[i], y1 = s_wst_y1[i];
  auto rebuild = [&](int a, int b) {
    if (b > a)
      rebuild_target_stencil_tiled(s_wide_fbo[i], W * S, 512 * S, a * S, y0 * S, (b - a) * S, (y1 - y0) * S);
  };
  if (off <= 0 || off >= W - off || !defer) {
    rebuild(x0, x1);
    s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0;
    return;
  }
  // With W = 432 and off = 56, a stale span 0..432 rebuilds 0..56 and 376..432 now and leaves
  // 56..376 stale.
  rebuild(x0, std::min(off, x1));
  rebuild(std::max(x0, W - off), x1);
  if (x1 <= off || x0 >= W - off) {
    s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0;
  } else {
    // The centre of a fast wide surface copies the VRAM surface; a later full
    // rebuild covers it.
    s_wst_x0[i] = std::max(x0, off);
    s_wst_x1[i] = std::min(W - off, x1);
  }
}

void rebuild_mask_stencils() {
  hiw_flush_pending();
  const int S = s_hr_scale;
  if (s_out_scale < 2) {
    rebuild_target_stencil(s_hr_fbo, 1024 * S, 512 * S);
    for (int i = 0; i < 4; ++i) {
      if (s_wide_fbo[i]) rebuild_target_stencil(s_wide_fbo[i], g_wide_w * s_out_scale, 512 * S);
      s_wst_x0[i] = s_wst_x1[i] = s_wst_y0[i] = s_wst_y1[i] = 0;
    }
  } else {
    if (s_stencil_stale.valid) {
      const Rect& r = s_stencil_stale;
      rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 + 1 - r.x0) * S,
                                   (r.y1 + 1 - r.y0) * S);
      if (s_hiw) {
        const int So = s_out_scale;
        for (int i = 0; i < s_hiw_n; ++i) {
          const HiresWindow& t = s_hiw_t[i];
          // Clips to the window and shifts to its origin: columns 100..199 against a window
          // 150..300 give a = 150, b = 200, so 50 columns from window column 0.
          const int a = std::max(r.x0, t.x0), b = std::min(r.x1 + 1, t.x1);
          if (b <= a) continue;
          rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * So, 512 * So, (a - t.x0) * So, r.y0 * So,
                                       (b - a) * So, (r.y1 + 1 - r.y0) * So);
        }
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (!s_wide_fbo[i]) continue;
      if (wide_stencil_full()) {
        if (g_wide_w == 0) continue;
        s_wst_x0[i] = 0;
        s_wst_x1[i] = g_wide_w;
        s_wst_y0[i] = 0;
        s_wst_y1[i] = 512;
        wst_rebuild(i, 0);
      } else {
        wst_rebuild(i, fast_wide_mode() ? 1 : 0);
      }
    }
  }
  rect_clear(&s_stencil_stale);
  s_stencil_valid = 1;
}

// Finishes a centre that an earlier deferred rebuild left stale, once the fast mode is no longer
// in effect and the current wide target is about to need its stencil.
void wide_stencil_ready() {
  if (!g_wide_cur || s_mask_check != 1 || s_out_scale <= 1) return;
  if (wide_stencil_full()) return;
  int index = -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && static_cast<int>(s_wide_fbo[i]) == g_wide_cur) index = i;
  if (index < 0 || s_wst_x0[index] >= s_wst_x1[index] || s_wst_y0[index] >= s_wst_y1[index]) return;
  if (fast_wide_mode()) return;
  hiw_flush_pending();
  wst_rebuild(index, 0);
}

}  // namespace glr

using namespace glr;

void glb_set_mask_bits(int set, int check) {
  if ((check != 0) != (s_mask_check != 0)) {
    // Batched primitives were queued under the old check state, so they are flushed before
    // s_mask_check changes below.
    flush_flat_at(5540);
    flush_tex_at(5541);
    if (check && s_raster_ok) {
      // Waiting uploads go first so that the rebuild reads their alpha as well.
      if (s_up_nrects) flush_cpu_upload();
      if (!s_stencil_valid && s_raster_ok) rebuild_mask_stencils();
    }
  }
  s_mask_check = check != 0;
  s_mask_set = set != 0;
  sw_set_mask_bits(set, check);
}
