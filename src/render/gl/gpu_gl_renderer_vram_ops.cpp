// The operations that move whole rectangles of VRAM: fills, VRAM-to-VRAM
// copies, CPU transfers in and out, single pixels, the software display
// renderers, and the 24-bit display policy that keeps movie frames shown in
// 24-bit colour on the CPU side.
#include <algorithm>

#include "gpu/gpu.h"
#include "render/gl/gl_internal.h"

namespace glr {

int s_depth24_skip_up = 0;
Rect s_d24_skip_fb = {0, 0, 0, 0, 0};

namespace {

bool authority_mode() { return s_cpu_auth_dual || s_hd_native_authority; }

// The emulated GPU's display registers belong to the emulation thread: the
// render thread never decides on them (it is parked while the display is 24-bit;
// this keeps a late record from reading them across threads).
bool display_24bit_here() { return !rt_on_render_thread() && gpu_display_is_depth24(); }

// The GPU-side operation alone, or the software rasteriser first.
template <class Gpu, class Sw>
void vram_write_op(Gpu&& gpu, Sw&& sw) {
  if (s_raster_ok) {
    depth24_upload_policy();
    if (s_raster_ok && !s_depth24_skip_up) {
      if (!authority_mode() || s_pass_active || s_fg_drawing) {
        gpu();
        return;
      }
    }
  }
  sw_call(sw);
  if (s_raster_ok) gpu();
}

// The surface's representation of a 5-bit channel.
float channel(int k) {
  return s_accurate_blend ? static_cast<float>(k * 8) / 255.0f : static_cast<float>(k) / 31.0f;
}

using Piece = SwVramPiece;

void blit_quad(float x0, float y0, float x1, float y1) {
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// The two mask passes of a copy (the pass uniform at `pass`): the source
// pixels without bit 15 under the drawing's mask bits, those with it as
// set-mask.
void copy_mask_passes(GLint pass) {
  mask_stencil_ex(s_mask_set, s_mask_check);
  p_glUniform1i(pass, 1);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  mask_stencil_ex(1, s_mask_check);
  p_glUniform1i(pass, 2);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The high-resolution windows' side of a copy whose source rows are in the
// 1x scratch (scratch column k is the copy's column k): destination columns
// inside tiles take their source at the high scale where the source lies in
// a tile too, else the 1x source scaled up. Columns go in chunks the window
// scratch can hold, right to left when the destination lies right of the
// source, so no tile content is overwritten before it is read.
void copy_into_windows(int w, const Piece* src, int ns, const Piece* dst, int nd, bool rightwards) {
  hiw_flush_pending();
  const int So = s_out_scale;
  // The scratch columns whose destination lies in a tile.
  auto dest_col = [&](int k) {
    for (int i = 0; i < nd; ++i)
      if (k >= dst[i].ox && k < dst[i].ox + dst[i].w) return dst[i].x + (k - dst[i].ox);
    return -1;
  };
  int lo = w, hi = -1;
  for (int k = 0; k < w; ++k) {
    const int c = dest_col(k);
    for (int t = 0; t < s_hiw_n && c >= 0; ++t)
      if (c >= s_hiw_t[t].x0 && c < s_hiw_t[t].x1) {
        lo = std::min(lo, k);
        hi = std::max(hi, k + 1);
      }
  }
  if (hi <= lo) return;
  int rows = 0;
  for (int i = 0; i < ns; ++i) rows = std::max(rows, src[i].oy + src[i].h);
  const int cw = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / So) : hi - lo;
  uint8_t hi_src[1024];
  const int chunks = (hi - lo + cw - 1) / cw;
  for (int ci = 0; ci < chunks; ++ci) {
    const int c0 = rightwards ? lo + (chunks - 1 - ci) * cw : lo + ci * cw;
    const int c1 = std::min(c0 + cw, hi);
    std::fill(hi_src + c0, hi_src + c1, 0);
    // The source's high-scale columns, gathered before anything is written.
    if (s_hiw_scratch_fbo &&
        stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (c1 - c0) * So, rows * So,
                       "high-resolution copy scratch", &s_hiw_scratch_refused_logged)) {
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
      for (int i = 0; i < ns; ++i) {
        const Piece& p = src[i];
        for (int t = 0; t < s_hiw_n; ++t) {
          const HiresWindow& tile = s_hiw_t[t];
          // Source columns of this piece within the tile and the chunk.
          const int a = std::max({p.x, tile.x0, p.x + (c0 - p.ox)});
          const int b = std::min({p.x + p.w, tile.x1, p.x + (c1 - p.ox)});
          if (b <= a) continue;
          const int k0 = p.ox + (a - p.x);
          p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile.fbo);
          p_glBlitFramebuffer((a - tile.x0) * So, p.y * So, (b - tile.x0) * So, (p.y + p.h) * So, (k0 - c0) * So,
                              p.oy * So, (k0 - c0 + b - a) * So, (p.oy + p.h) * So, GL_COLOR_BUFFER_BIT, GL_NEAREST);
          std::fill(hi_src + k0, hi_src + k0 + (b - a), 1);
        }
      }
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Two sweeps into every tile: the 1x source, then the high-scale one.
    for (int t = 0; t < s_hiw_n; ++t) {
      const HiresWindow& tile = s_hiw_t[t];
      for (int sweep = 0; sweep < 2; ++sweep) {
        bool begun = false;
        for (int i = 0; i < nd; ++i) {
          const Piece& p = dst[i];
          const int ka = std::max({c0, p.ox, p.ox + (tile.x0 - p.x)});
          const int kb = std::min({c1, p.ox + p.w, p.ox + (tile.x1 - p.x)});
          for (int k = ka; k < kb;) {
            if (hi_src[k] != sweep) {
              ++k;
              continue;
            }
            int e = k;
            while (e < kb && hi_src[e] == sweep) ++e;
            if (!begun) {
              if (sweep == 0)
                hiw_blit_begin(&tile, s_scratch_tex, So, 0, 0, s_mask_set);
              else
                hiw_blit_begin(&tile, s_hiw_scratch_tex, 1, 0, 0, s_mask_set);
              begun = true;
            }
            // Tile pixel (x, y) shows VRAM column tile.x0 + x / So; its
            // scratch column is that minus p.x plus p.ox.
            if (sweep == 0)
              p_glUniform2i(s_uBhSrcOff, tile.x0 - p.x + p.ox, p.oy - p.y);
            else
              p_glUniform2i(s_uBhSrcOff, (tile.x0 - p.x + p.ox - c0) * So, (p.oy - p.y) * So);
            const int x0 = p.x + (k - p.ox), x1 = p.x + (e - p.ox);
            glScissor((x0 - tile.x0) * So, p.y * So, (x1 - x0) * So, p.h * So);
            blit_quad(static_cast<float>(x0), static_cast<float>(p.y), static_cast<float>(x1),
                      static_cast<float>(p.y + p.h));
            copy_mask_passes(s_uBhPass);
            k = e;
          }
        }
        if (begun) hr_end();
      }
    }
  }
}

// Copies rows [r0, r0 + rows) of the copy: the source chunk is read whole
// into the scratch before any of it is written.
bool copy_chunk(int sx, int sy, int dx, int dy, int w, int r0, int rows) {
  const int S = s_hr_scale;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, rows * S,
                      "copy/stencil scratch", &s_scratch_refused_logged))
    return false;
  Piece src[4], dst[4];
  const int ns = sw_vram_wrap_pieces(sx, sy + r0, w, rows, src);
  const int nd = sw_vram_wrap_pieces(dx, dy + r0, w, rows, dst);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  for (int i = 0; i < ns; ++i) {
    const Piece& p = src[i];
    p_glBlitFramebuffer(p.x * S, p.y * S, (p.x + p.w) * S, (p.y + p.h) * S, p.ox * S, p.oy * S,
                        (p.ox + p.w) * S, (p.oy + p.h) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  hr_begin(0);
  cap_disable(GL_BLEND);
  p_glUseProgram(s_blit_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  p_glUniform1i(s_uBlitSrc, 0);
  p_glUniform1i(s_uBlitMaskset, s_mask_set);
  p_glUniform1i(s_uBlitSrcDiv, 1);
  p_glBindVertexArray(s_blit_vao);
  for (int i = 0; i < nd; ++i) {
    const Piece& p = dst[i];
    glScissor(p.x * S, p.y * S, p.w * S, p.h * S);
    p_glUniform2i(s_uBlitSrcOff, (p.ox - p.x) * S, (p.oy - p.y) * S);
    blit_quad(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.x + p.w),
              static_cast<float>(p.y + p.h));
    copy_mask_passes(s_uBlitPass);
    rect_grow(&s_pack_dirty, p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
    if (!authority_mode() && !s_depth24_skip_up) {
      rect_grow(&s_cpu_dirty, p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
      s_gpu_dirty = 1;
    }
    present_dirty_mark(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
  }
  hr_end();
  if (s_hiw && s_hiw_n > 0) copy_into_windows(w, src, ns, dst, nd, sx < dx);
  return true;
}

}  // namespace

void gpu_fill(int x, int y, int w, int h, uint16_t colour) {
  if (w < 1 || h < 1) return;
  flush_batches(5332, 5333);
  if (s_up_nrects) flush_cpu_upload();
  const float r = channel(colour & 31), g = channel((colour >> 5) & 31), b = channel((colour >> 10) & 31);
  x &= 1023;
  w = std::min(w, 1024);
  y &= 511;
  h = std::min(h, 512);
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  Piece seg[4];
  const int n = sw_vram_wrap_pieces(x, y, w, h, seg);
  for (int i = 0; i < n; ++i) fill_segment(seg[i].x, seg[i].y, seg[i].w, seg[i].h, r, g, b);
  if (s_hiw && s_hiw_n > 0)
    for (int i = 0; i < n; ++i) hiw_clear_rect(seg[i].x, seg[i].y, seg[i].w, seg[i].h, r, g, b);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!authority_mode() && !s_depth24_skip_up) s_gpu_dirty = 1;
  coh_record(2, x, y, x + w - 1, y + h - 1);
  // The wrapped parts are shown changed too.
  for (int i = 1; i < n; ++i)
    present_dirty_mark(seg[i].x, seg[i].y, seg[i].x + seg[i].w - 1, seg[i].y + seg[i].h - 1);
}

// The GPU copy follows the GPU's own rule, as the 1x reference does: source
// and destination wrap at the VRAM edges and the rectangle is copied row by
// row, each row read whole before it is written. Where a row reads a row the
// copy wrote earlier, the copy goes in chunks of rows that only read rows
// already final, so GPU authority keeps what the software rasteriser draws.
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1 || w > 1024) return;
  flush_batches(5369, 5370);
  if (s_up_nrects) flush_cpu_upload();
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  const int chunk = sw_copy_rows_per_block(sx, sy, dx, dy, w, h);
  for (int r0 = 0; r0 < h; r0 += chunk) {
    const int rows = std::min(chunk, h - r0);
    if (!copy_chunk(sx, sy, dx, dy, w, r0, rows)) return;
  }
  coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
  coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

void depth24_mark_scanout_band() {
  int x0, y0, x1, y1, fw, fh;
  if (sw_depth24_scanout_band(&x0, &y0, &x1, &y1, &fw, &fh)) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy() {
  if (!s_raster_ok) return;
  if (display_24bit_here()) {
    if (!s_depth24_skip_up) {
      ensure_cpu();
      // Writes queued before the switch still reach the GPU side.
      if (s_up_nrects) flush_cpu_upload();
      rect_clear(&s_d24_skip_fb);
    }
    s_depth24_skip_up = 1;
    return;
  }
  if (!s_depth24_skip_up) return;
  s_depth24_skip_up = 0;
  if (s_d24_skip_fb.valid) {
    flush_batches(5951, 5952);
    hiw_flush_pending();
    const Rect b = s_d24_skip_fb;
    const int S = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    cap_disable(GL_BLEND);
    cap_disable(GL_STENCIL_TEST);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0 * S, b.y0 * S, (b.x1 - b.x0 + 1) * S, (b.y1 - b.y0 + 1) * S);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (s_hiw && s_hiw_n > 0) hiw_clear_rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, 0, 0, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glScissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int x0 = std::max(b.x0, 0), y0 = std::max(b.y0, 0);
    const int x1 = std::min(b.x1, 1023), y1 = std::min(b.y1, 511);
    if (x1 >= x0 && y1 >= y0) {
      rect_grow(&s_pack_dirty, x0, y0, x1, y1);
      if (!authority_mode()) {
        rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
        present_dirty_mark(x0, y0, x1, y1);
      }
    } else if (!authority_mode()) {
      s_gpu_dirty = 1;
    }
    rect_clear(&s_d24_skip_fb);
    if (s_up_nrects) flush_cpu_upload();
  } else if (s_up_nrects) {
    flush_cpu_upload();
  }
  gpu_depth24_upload_span_reset();
  invalidate_present();
}

}  // namespace glr

using namespace glr;

void depth24_upload_policy_slot() { depth24_upload_policy(); }

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (pass_refuse_write("fill", x, y, w, h)) return;
  if (s_depth_used) {
    s_depth_need_clear = 1;
    s_depth_need_reason = 2;
  }
  vram_write_op([&] { gpu_fill(x, y, w, h, colour); }, [&] { sw_fill_rect(x, y, w, h, colour); });
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (pass_refuse_write("copy", dx, dy, w, h)) return;
  vram_write_op([&] { gpu_copy_rect(sx, sy, dx, dy, w, h); },
                [&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
}

void glb_vram_write(int x, int y, uint16_t value) {
  const int xm = x & 1023, ym = y & 511;
  if (pass_refuse_write("poke", xm, ym, 1, 1)) return;
  if (s_raster_ok) depth24_upload_policy();
  sw_vram_write(x, y, value);
  up_add(xm, ym, xm, ym);
}

uint16_t glb_vram_read(int x, int y) {
  if (s_raster_ok) depth24_upload_policy();
  if (s_gpu_dirty) {
    const Rect& d = s_cpu_dirty;
    if (!d.valid || static_cast<unsigned>(x) > 1023u || static_cast<unsigned>(y) > 511u ||
        (x >= d.x0 && x <= d.x1 && y >= d.y0 && y <= d.y1))
      ensure_cpu();
  }
  return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
  if (pass_refuse_write("upload", x, y, w, h)) return;
  if (s_raster_ok) depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, words);
  if (s_depth24_skip_up && !rt_on_render_thread() && sw_transfer_is_depth24_frame(x, y, w, h)) {
    if (w >= 1024 && h >= 512) {
      up_add_transfer(x, y, w, h);
      rect_clear(&s_d24_skip_fb);
    }
    depth24_mark_scanout_band();
    coh_record(9, x, y, x + w - 1, y + h - 1);
    return;
  }
  up_add_transfer(x, y, w, h);
  coh_record(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words) {
  if (s_raster_ok) depth24_upload_policy();
  if (s_gpu_dirty) {
    const Rect& d = s_cpu_dirty;
    const bool inside = w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512;
    const bool disjoint = x > d.x1 || x + w - 1 < d.x0 || y > d.y1 || y + h - 1 < d.y0;
    if (!(d.valid && inside && disjoint)) ensure_cpu();
  }
  sw_vram_transfer_out(x, y, w, h, words);
}

int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (s_raster_ok) depth24_upload_policy();
  if (s_gpu_dirty) ensure_cpu();
  return sw_render_display(dst, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (s_raster_ok) depth24_upload_policy();
  if (s_gpu_dirty) ensure_cpu();
  return sw_render_display_hires(dst, pitch, x, y, w, h);
}
