// The displayed picture read back at the internal resolution (the debug
// server's screenshots, without the window's scaling, overlays or post
// effects) and the report of how the internal scale was chosen.
#include <algorithm>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"

using namespace glr;

// Turns a rectangle given in unscaled picture coordinates into pixels at s_out_scale. Both public
// readers call handover and check their arguments before coming here, where pending drawing is
// flushed, the surface holding the span is chosen, and the pixels are read with the pack state
// restored afterwards. A result of 0 means nothing was read, and the capture function then falls
// back to the software renderer. gl_renderer_scale_info stands apart and only reports the scale
// state.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int max, int* out_w, int* out_h) {
  const int S = s_out_scale;
  // 64 bits keep W * H from overflowing before it is compared with max. 640 x 480 at scale 4 is
  // 2560 x 1920, so max must be at least 4915200 pixels and stride 10240 bytes.
  const int64_t W = static_cast<int64_t>(w) * S, H = static_cast<int64_t>(h) * S;
  // 1.
  if (x < 0 || y < 0 || x + w > 1024 || y + h > 512 || max < W * H || stride < 4 * W || stride % 4 != 0) return 0;
  // 2.
  flush_batches(6719, 6720);
  // Pending uploads have to land before the read, or it would return older pixels.
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  // The internal-scale surface, or the high-resolution window holding the
  // whole span.
  GLuint fbo = s_hr_fbo;
  int col = x;
  if (s_hiw) {
    hiw_flush_pending();
    // Tested again because the flush above may change the window state.
    if (!s_hiw || s_hiw_n <= 0) return 0;
    fbo = 0;
    for (int i = 0; i < s_hiw_n && i < 4; ++i)
      if (s_hiw_t[i].x0 <= x && x + w <= s_hiw_t[i].x1) {
        fbo = s_hiw_t[i].fbo;
        // Columns count from the window's left edge: x 400 in a window starting at 320 reads from
        // column 80. A span that no single window holds fails.
        col = x - s_hiw_t[i].x0;
        break;
      }
    if (!fbo) return 0;
  }
  if (!fbo) return 0;
  // 4.
  GLint read_fb = 0, pack_buf = 0, row_length = 0, alignment = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  // With a pack buffer bound, glReadPixels would take dst as an offset into that buffer.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // Row length counts pixels, stride bytes; a wider stride leaves padding that is not written.
  glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(col * S, y * S, static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_BGRA, GL_UNSIGNED_BYTE, dst);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buf));
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  // 5. The alpha byte carries the mask bit on the surface; a picture has none.
  const int per_row = stride / 4;
  for (int64_t r = 0; r < H; ++r)
    for (int64_t c = 0; c < W; ++c) dst[r * per_row + c] |= 0xFF000000u;
  if (out_w) *out_w = static_cast<int>(W);
  if (out_h) *out_h = static_cast<int>(H);
  return static_cast<int>(W * H);
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int max, int* out_w, int* out_h) {
  handover("read_display_hires");
  if (!s_raster_ok || !s_ctx || !dst || w < 1 || h < 1) return 0;
  // Rows are packed tightly here: 320 columns at scale 4 give a stride of 5120 bytes.
  return gl_read_display_argb(x, y, w, h, dst, 4 * w * s_out_scale, max, out_w, out_h);
}

int gl_renderer_capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
  handover("capture_display_hires");
  if (!dst || w < 1 || h < 1 || stride < 4 * s_out_scale * w) return 0;
  if (s_raster_ok) {
    depth24_upload_policy();
    // s_raster_ok is read again since the policy call may change it. The large max lifts the pixel
    // limit, so the caller must provide stride bytes for each of the h * scale rows.
    if (s_raster_ok && stride > 0 && stride % 4 == 0 && !s_depth24_skip_up && s_ctx) {
      const int n = gl_read_display_argb(x, y, w, h, dst, stride, 0x7FFFFFFF, nullptr, nullptr);
      if (n > 0) return n;
    }
  }
  // The software renderer draws from the CPU's copy, which must be current first.
  ensure_cpu();
  return sw_render_display_hires(dst, stride, x, y, w, h);
}

int gl_renderer_scale_info(GlScaleInfo* out) {
  handover("scale_info");
  if (!out) return 0;
  *out = GlScaleInfo{};
  out->requested_scale = s_req_scale;
  // Zero marks values that have no meaning while the GL raster is not running; the requested scale
  // is reported regardless.
  out->output_scale = s_raster_ok ? s_out_scale : 0;
  out->largest_scale = gl_largest_usable_scale(s_gl_max_dim, s_vram_budget);
  out->max_dim = s_gl_max_dim;
  out->clamp_reason = s_scale_clamp_reason;
  out->alloc_retries = s_scale_alloc_retries;
  out->budget_mib = static_cast<int32_t>(s_vram_budget / (1024 * 1024));
  out->surface_w = s_raster_ok ? 1024 * s_hr_alloc : 0;
  out->surface_h = s_raster_ok ? 512 * s_hr_alloc : 0;
  out->internal_scale = s_raster_ok ? s_hr_scale : 0;
  out->windows_mode = s_hiw;
  // The chosen high-resolution window.
  if (s_hiw_n > 0) {
    int chosen = 0;
    // Picks the window that holds the last span, or the first window if none does.
    for (int i = 0; i < s_hiw_n && i < 4; ++i)
      if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_last_x1 <= s_hiw_t[i].x1) {
        chosen = i;
        break;
      }
    const HiresWindow& t = s_hiw_t[chosen];
    const int S = std::max(s_out_scale, 1);
    out->window_x0 = t.x0;
    out->window_cols = t.x1 - t.x0;
    out->window_px_w = (t.x1 - t.x0) * s_out_scale;
    out->window_px_h = 512 * s_out_scale;
    out->window_count = s_hiw_n;
    uint64_t bytes = 0;
    // 640 columns at scale 4 count 640 * 16 * 4096 bytes, which is 40 MiB.
    for (int i = 0; i < s_hiw_n && i < 4; ++i)
      bytes += static_cast<uint64_t>(s_hiw_t[i].x1 - s_hiw_t[i].x0) * S * S * 4096;
    out->windows_mib = static_cast<int32_t>(bytes / (1024 * 1024));
  }
  out->window_grows = s_hiw_grows;
  out->alloc_scale = s_raster_ok ? s_alloc_scale : 0;
  // 4.
  if (s_ctx && s_win) psx_sdl_gl_drawable_size(s_win, &out->window_w, &out->window_h);
  // Returns the raster state, not success: the report is filled in even when this is 0.
  return s_raster_ok;
}
