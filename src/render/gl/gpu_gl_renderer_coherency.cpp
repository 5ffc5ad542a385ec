// The VRAM mirror: which copy of VRAM is current where, the queue of CPU
// writes waiting for upload, the pack of the internal-scale surface into the
// 1x word texture, the readback into the CPU copy, the present-dirty tiles and
// the coherency event ring.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/hd_textures.h"
#include "base/env_switch.h"
#include "core/psx_links.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "render/gl/gl_internal.h"
#include "sdl/psx_sdl.h"

namespace glr {

// ensure_cpu() reads back only while this is nonzero and zeroes it when done. s_cpu_dirty narrows
// the area to read; if it is not valid, the whole 1024x512 is read.
int s_gpu_dirty = 0;
Rect s_cpu_dirty = {0, 0, 0, 0, 0};
Rect s_pack_dirty = {0, 0, 0, 0, 0};
// Corners are inclusive, so a width is x1 - x0 + 1. Entries may overlap: pixels are taken from the
// CPU copy at flush time, so uploading some of them twice gives the same result.
UploadRect s_up_rects[16];
int s_up_nrects = 0;
// One word per band of 16 rows and one bit per 16 columns: 32 x 16 = 512 rows, 64 x 16 = 1024
// columns.
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0;
CohEvent s_coh_ring[kCohRing];
uint64_t s_coh_seq = 0;
uint64_t s_readback_diag[2] = {0, 0};
// Filled only under PSX_RUNTIME_PERF_DIAG: flushes, rectangles, pixels, then the ticks spent
// converting, uploading the two textures and drawing into the surfaces.
uint64_t s_rt_up_diag[6] = {0, 0, 0, 0, 0, 0};
uint8_t* s_conv = nullptr;

namespace {

// -1 means the environment has not been read yet. The first call settles the answer for the rest
// of the run.
int s_perf_diag = -1;
int s_pbo_upload = -1;

bool perf_diag() {
  if (s_perf_diag < 0) s_perf_diag = psx::env_set("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
  return s_perf_diag == 1;
}

bool pbo_upload() {
  if (s_pbo_upload < 0) s_pbo_upload = psx::env_set("PSX_GL_PBO_UPLOAD") ? 1 : 0;
  return s_pbo_upload == 1;
}

uint64_t ticks() { return psx_sdl_performance_counter(); }

// 15-bit words to RGBA8 (alpha carries bit 15), rows packed at the width.
void convert_rect(int x0, int y0, int w, int h) {
  // The rectangle must lie inside VRAM, because rows are neither wrapped nor clipped here. Each
  // 5-bit channel lands in the top bits of its byte, with the low three bits zero: 0x801F (red 31,
  // bit 15 set) becomes 0xFF0000F8.
  uint32_t* out = reinterpret_cast<uint32_t*>(s_conv);
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = s_vram + (y0 + y) * 1024 + x0;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      *out++ = ((p & 31u) << 3) | (((p >> 5) & 31u) << 11) | (((p >> 10) & 31u) << 19) |
               ((p & 0x8000u) ? 0xFF000000u : 0u);
    }
  }
}

// The two stencil passes of an upload (the pass uniform at `pass`): pixels
// without bit 15 get stencil 0, those with it stencil 1.
void upload_mask_passes(GLint pass) {
  // The caller must already have enabled the stencil test with GL_REPLACE and a write mask of 1.
  // GL_ALWAYS lets both passes through, so the reference value of each pass is what gets written.
  glStencilFunc(GL_ALWAYS, 0, 1);
  p_glUniform1i(pass, 1);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glStencilFunc(GL_ALWAYS, 1, 1);
  p_glUniform1i(pass, 2);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Six vertices (two triangles) covering native pixels x0..x1 x y0..y1.
void load_quad(float x0, float y0, float x1, float y1) {
  // x1 and y1 are exclusive edges here, unlike the inclusive rectangles of the queue, which is why
  // callers pass r.x1 + 1. The blit vertex array already points at s_blit_vbo, so refilling the
  // buffer is enough.
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

}  // namespace

void present_dirty_mark(int x0, int y0, int x1, int y1) {
  // Clamping comes first because the tile numbers index a 32-word array and shift a 64-bit value.
  // After it, x 20..40 covers columns 1 and 2, so bits is 6.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  uint64_t bits = 0;
  for (int c = x0 >> 4; c <= x1 >> 4; ++c) bits |= 1ull << c;
  for (int r = y0 >> 4; r <= y1 >> 4; ++r) s_present_dirty[r] |= bits;
  ++s_probe_dirty_marks;
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
  // The sequence number keeps growing and its remainder picks the slot, so the newest event
  // overwrites the oldest once the ring is full.
  CohEvent& e = s_coh_ring[s_coh_seq % kCohRing];
  e.frame = host_frame_low();
  e.kind = static_cast<uint8_t>(kind);
  e.x0 = static_cast<int16_t>(x0);
  e.y0 = static_cast<int16_t>(y0);
  e.x1 = static_cast<int16_t>(x1);
  e.y1 = static_cast<int16_t>(y1);
  ++s_coh_seq;
  // Only these kinds mark tiles for the present. Packs (6), readbacks (7), peeks (10) and diffs
  // (11) copy pixels elsewhere without changing the picture.
  if (kind == 1 || kind == 2 || kind == 4 || kind == 5) present_dirty_mark(x0, y0, x1, y1);
}

void reset_coherency() {
  // Emptying the queue before up_add() leaves one entry covering all of VRAM, so the next flush
  // rebuilds the surface from the CPU copy. Every present tile is marked as well, since nothing
  // shown earlier can be relied on.
  rect_clear(&s_pack_dirty);
  rect_clear(&s_stencil_stale);
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
  s_gpu_dirty = 0;
  for (uint64_t& w : s_present_dirty) w = ~0ull;
  for (int& b : s_wide_base) b = -1;
  rect_clear(&s_cpu_dirty);
  s_stencil_valid = 1;
  s_last_present_path = -1;
  g_wide_cur_base = g_wide_cur = g_wide_off = g_wide_w = 0;
}

void up_add(int x0, int y0, int x1, int y1) {
  // Only the far corner is clamped, so callers must pass x0 and y0 that are not negative.
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  for (int i = 0; i < s_up_nrects; ++i) {
    UploadRect& r = s_up_rects[i];
    // Already covered: the queued entry will pick up the new words when it is flushed.
    if (r.x0 <= x0 && r.y0 <= y0 && r.x1 >= x1 && r.y1 >= y1) return;
    if (x0 <= r.x0 && y0 <= r.y0 && x1 >= r.x1 && y1 >= r.y1) {
      r = UploadRect{x0, y0, x1, y1, 1};
      return;
    }
    // Same columns, with rows that touch or overlap: rows 0..9 and 10..19 become 0..19, while 0..9
    // and 11..19 stay apart. The union is exact, so no unwritten pixel is uploaded over newer
    // drawing in the surface.
    if (r.x0 == x0 && r.x1 == x1 && r.y1 + 1 >= y0 && r.y0 - 1 <= y1) {
      r.y0 = std::min(r.y0, y0);
      r.y1 = std::max(r.y1, y1);
      return;
    }
    if (r.y0 == y0 && r.y1 == y1 && r.x1 + 1 >= x0 && r.x0 - 1 <= x1) {
      r.x0 = std::min(r.x0, x0);
      r.x1 = std::max(r.x1, x1);
      return;
    }
  }
  if (s_up_nrects == 16) {
    // Without a working pipeline nothing can be uploaded, so a full queue collapses into one
    // bounding box. That box may take in pixels nobody wrote, which is acceptable while there is
    // no surface drawing to overwrite.
    if (!s_raster_ok) {
      UploadRect box{x0, y0, x1, y1, 1};
      for (const UploadRect& r : s_up_rects) {
        box.x0 = std::min(box.x0, r.x0);
        box.y0 = std::min(box.y0, r.y0);
        box.x1 = std::max(box.x1, r.x1);
        box.y1 = std::max(box.y1, r.y1);
      }
      s_up_rects[0] = box;
      s_up_nrects = 1;
      return;
    }
    // The flush empties the queue, so the append below has room again.
    flush_cpu_upload();
  }
  s_up_rects[s_up_nrects++] = UploadRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h) {
  // A transfer that runs past the right or bottom edge wraps round, giving up to four pieces when
  // it crosses both. Sizes are turned into the inclusive corners that up_add() expects.
  SwVramPiece seg[4];
  const int n = sw_vram_wrap_pieces(x, y, w, h, seg);
  for (int i = 0; i < n; ++i) up_add(seg[i].x, seg[i].y, seg[i].x + seg[i].w - 1, seg[i].y + seg[i].h - 1);
}

void flush_cpu_upload() {
  const bool diag = perf_diag();
  if (diag) {
    ++s_rt_up_diag[0];
    s_rt_up_diag[1] += static_cast<uint64_t>(s_up_nrects);
  }
  // Primitives batched so far are drawn before the upload. If they came later they would cover the
  // newer CPU words.
  flush_batches(2602, 2603);
  hiw_flush_pending();
  // The queue is copied and emptied before any GL work, so a nested call finds it empty and does
  // not upload the same entries again.
  UploadRect rects[16];
  const int n = s_up_nrects;
  std::copy(s_up_rects, s_up_rects + n, rects);
  s_up_nrects = 0;
  if (!s_vram || n == 0) return;

  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    coh_record(1, r.x0, r.y0, r.x1, r.y1);
    const uint64_t t0 = diag ? ticks() : 0;
    convert_rect(r.x0, r.y0, w, h);
    const uint64_t t1 = diag ? ticks() : 0;
    p_glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Each rectangle goes into two textures: the RGBA form that is drawn into the surface below,
    // and the 16-bit word texture that pack_flush() also maintains.
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // The source is the full VRAM array, so the row length is 1024 words. It is put back to 0
    // because the RGBA upload of the next rectangle reads tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    s_vram + r.y0 * 1024 + r.x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (diag) {
      s_rt_up_diag[2] += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
      s_rt_up_diag[3] += t1 - t0;
      s_rt_up_diag[4] += ticks() - t1;
    }
  }

  // The surface receives exactly what the CPU copy holds: colour, the mask
  // bit in alpha and stencil bit 0, whatever the drawing's mask settings.
  const uint64_t t2 = diag ? ticks() : 0;
  const int S = s_hr_scale;
  // Called with 0 because an upload ignores the drawing area. Each rectangle sets its own scissor
  // instead: columns 10..19 at scale 4 give x 40 and width 40.
  hr_begin(0);
  cap_disable(GL_BLEND);
  p_glUseProgram(s_blit_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_up_tex);
  p_glUniform1i(s_uBlitSrc, 0);
  p_glUniform1i(s_uBlitMaskset, 0);
  p_glUniform1i(s_uBlitSrcDiv, S);
  p_glUniform2i(s_uBlitSrcOff, 0, 0);
  p_glBindVertexArray(s_blit_vao);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  cap_enable(GL_STENCIL_TEST);
  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
    load_quad(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 + 1),
              static_cast<float>(r.y1 + 1));
    upload_mask_passes(s_uBlitPass);
  }
  hr_end();
  // The tiles of high-resolution windows take the same rectangles at the
  // output scale.
  if (s_hiw && s_hiw_n > 0) {
    hiw_flush_pending();
    const int So = s_out_scale;
    for (int ti = 0; ti < s_hiw_n; ++ti) {
      const HiresWindow& t = s_hiw_t[ti];
      bool begun = false;
      for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        // Tiles cut VRAM by columns and t.x1 is exclusive, hence r.x1 + 1. Rows need no clipping
        // because the tile's scissor uses the same y origin.
        const int a = std::max(r.x0, t.x0), b = std::min(r.x1 + 1, t.x1);
        if (b <= a) continue;
        // The pass is opened at the first overlapping rectangle, so a tile that none of them
        // touches costs no state changes.
        if (!begun) {
          hiw_blit_begin(&t, s_up_tex, So, 0, 0, 0);
          glStencilMask(1);
          glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
          cap_enable(GL_STENCIL_TEST);
          begun = true;
        }
        glScissor((a - t.x0) * So, r.y0 * So, (b - a) * So, (r.y1 - r.y0 + 1) * So);
        load_quad(static_cast<float>(a), static_cast<float>(r.y0), static_cast<float>(b),
                  static_cast<float>(r.y1 + 1));
        upload_mask_passes(s_uBhPass);
      }
      if (begun) hr_end();
    }
  }
  if (diag) s_rt_up_diag[5] += ticks() - t2;
}

void pack_flush() {
  hiw_flush_pending();
  // The mark is copied and cleared before the work. Callers test that it is valid, or grow it,
  // before they come here.
  const Rect r = s_pack_dirty;
  rect_clear(&s_pack_dirty);
  coh_record(6, r.x0, r.y0, r.x1, r.y1);
  const int x0 = std::clamp(r.x0, 0, 1023), y0 = std::clamp(r.y0, 0, 511);
  const int x1 = std::clamp(r.x1, 0, 1023), y1 = std::clamp(r.y1, 0, 511);
  if (x1 < x0 || y1 < y0) return;
  // Here the CPU copy is the authority, so its words go straight into the word texture and the
  // surface is not sampled at all.
  if (s_hd_native_authority) {
    if (!s_vram) return;
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    const uint16_t* first = s_vram + y0 * 1024 + x0;
    if (pbo_upload()) {
      if (!s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
      // The last row ends at its last used word, so the buffer never reads beyond the rectangle's
      // end. A 10x2 rectangle needs 1024 + 10 = 1034 words, or 2068 bytes.
      const size_t words = static_cast<size_t>(y1 - y0) * 1024 + static_cast<size_t>(x1 - x0 + 1);
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
      p_glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(words * 2), first, GL_STREAM_DRAW);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER,
                      GL_UNSIGNED_SHORT, nullptr);
      // While an unpack buffer is bound, GL takes pixel pointers as offsets into it. Leaving it
      // bound would break the later uploads that pass CPU addresses.
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER,
                      GL_UNSIGNED_SHORT, first);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  cap_disable(GL_BLEND);
  cap_disable(GL_STENCIL_TEST);
  p_glUseProgram(s_pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  p_glUniform1i(s_uPackHr, 0);
  p_glUniform1i(s_uPackScale, s_hr_scale);
  p_glBindVertexArray(s_empty_vao);
  // One triangle without vertex data; the scissor above limits the pack to the dirty rectangle.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void flush_pack_if_sampling(int px, int py, int depth, int cx, int cy) {
  // A reference, not a copy: the batch flushes below can enlarge the dirty area, and pack() must
  // see the final state.
  const Rect& d = s_pack_dirty;
  auto pack = [] {
    if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
  };
  if (px >= 0) {
    // Page width in 16-bit words: 256 texels take 64 words at 4 bits, 128 at 8 bits and 256 at 15
    // bits. A negative px skips the page test and leaves only the palette test.
    const int W = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    if (!(d.x0 >= px + W || d.x1 < px || py + 255 < d.y0 || d.y1 < py)) {
      // Waiting batches are drawn first, or the pack would miss drawing that the coming primitive
      // samples.
      flush_flat_at(3307);
      flush_tex_at(3308);
      pack();
      return;
    }
  }
  if (depth == 0 || depth == 1) {
    // A palette is a single row of 16 or 256 words, so its row only has to fall between d.y0 and
    // d.y1.
    const int L = depth == 0 ? 16 : 256;
    if (!(d.x0 >= cx + L || d.x1 < cx || cy < d.y0 || d.y1 < cy)) {
      flush_flat_at(3314);
      flush_tex_at(3315);
      pack();
    }
  }
}

namespace {
// Reads the packed words of a rectangle from the word texture's framebuffer.
void read_raw(int x, int y, int w, int h, uint16_t* out, int row_length) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  // Words are two bytes, so rows of odd width would be padded under the default alignment of 4:
  // three words would take 8 bytes instead of 6.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}
}  // namespace

void ensure_cpu() {
  if (!s_raster_ok || !s_gpu_dirty) return;
  // The render thread's readbacks wait for the main thread's hand-over.
  if (s_rth_on && rt_on_render_thread()) return;
  // In these modes the CPU copy must not be replaced by surface pixels, so the marks are dropped
  // without reading.
  if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || psx_link_netplay_active()) {
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
    return;
  }
  flush_flat_at(3345);
  flush_tex_at(3346);
  // The order matters: batches, then CPU writes, then the pack. A readback before the uploads
  // would overwrite queued CPU words with old surface contents.
  if (s_up_nrects) flush_cpu_upload();
  if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
  Rect r = s_cpu_dirty.valid ? s_cpu_dirty : Rect{0, 0, 1023, 511, 1};
  r.x0 = std::clamp(r.x0, 0, 1023);
  r.y0 = std::clamp(r.y0, 0, 511);
  r.x1 = std::clamp(r.x1, 0, 1023);
  r.y1 = std::clamp(r.y1, 0, 511);
  if (s_vram && r.x1 >= r.x0 && r.y1 >= r.y0) {
    read_raw(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, s_vram + r.y0 * 1024 + r.x0, 1024);
    // The rows changed in the CPU copy: snapshot mirrors copy them again.
    gpu_vram_dirty_mark_rows(static_cast<uint32_t>(r.y0), static_cast<uint32_t>(r.y1 - r.y0 + 1));
  }
  ++s_readback_diag[0];
  s_gpu_dirty = 0;
  rect_clear(&s_cpu_dirty);
  coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

}  // namespace glr

using namespace glr;

void gl_renderer_sync_cpu() {
  handover("sync_cpu");
  ensure_cpu();
}

void gl_renderer_flush_cpu_uploads() {
  handover("flush_cpu_uploads");
  if (!s_raster_ok) return;
  flush_flat_at(7313);
  flush_tex_at(7314);
  if (s_up_nrects) flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
  handover("restage_vram_after_savestate");
  gpu_hd_textures_restage();
  if (!s_raster_ok || !s_vram) return;
  // Queued rectangles are replaced by one covering everything, and the 24-bit skip is lifted so
  // the loaded state reaches the surface. It is set again below if the display is in 24-bit mode.
  s_up_nrects = 0;
  rect_clear(&s_d24_skip_fb);
  s_depth24_skip_up = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (!rt_on_render_thread() && gpu_display_is_depth24()) {
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  if (s_cpu_auth_dual || s_hd_native_authority) {
    // The CPU copy was just uploaded whole and is the authority here, so nothing is left to read
    // back.
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
  }
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  handover("fbo_peek");
  if (!s_raster_ok || !s_ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 ||
      y + h > 512)
    return 0;
  // Primitives still waiting in a batch are part of what the surface holds.
  flush_batches(3350, 3351);
  if (s_up_nrects) flush_cpu_upload();
  // Growing the dirty area forces the requested rectangle through the pack even if nothing had
  // marked it.
  rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
  if (!s_fg_drawing) pack_flush();
  coh_record(10, x, y, x + w - 1, y + h - 1);
  read_raw(x, y, w, h, out, 0);
  return 1;
}

// While the render thread runs the peek is a record: the render thread fills
// the caller's buffer when it gets there. Otherwise it is made at once.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  if (rth_caller_records() && rth_record_mode()) {
    if (!out || x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return 0;
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(34, 0, static_cast<uint32_t>(kRthPayload[34])));
    if (!p) return 0;  // refused: no peek will fill the buffer
    // The record holds four 32-bit integers and then the 64-bit buffer address, 24 bytes in all.
    // The result 1 means only that the peek is queued, so the buffer must stay alive until the
    // render thread has filled it.
    const int32_t words[4] = {x, y, w, h};
    const uint64_t dst = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out));
    std::memcpy(p, words, sizeof words);
    std::memcpy(p + 16, &dst, 8);
    rt_cmd_commit();
    return 1;
  }
  return gl_renderer_fbo_peek(x, y, w, h, out);
}

int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t positions[16], uint16_t values[16]) {
  handover("vram_diff");
  if (!s_raster_ok || !s_ctx) return 0;
  std::vector<uint16_t> gpu;
  try {
    gpu.resize(1024 * 512);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  flush_batches(3352, 3353);
  if (s_up_nrects) flush_cpu_upload();
  rect_grow(&s_pack_dirty, 0, 0, 1023, 511);
  if (!s_fg_drawing) pack_flush();
  coh_record(11, 0, 0, 1023, 511);
  read_raw(0, 0, 1024, 512, gpu.data(), 0);
  // Starts inverted so the first difference sets all four edges. With no difference the box is
  // returned as 1024, 512, -1, -1.
  int32_t bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1;
  uint32_t n = 0;
  int samples = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t g = gpu[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)];
      const uint16_t c = s_vram ? s_vram[y * 1024 + x] : 0;
      if (g == c) continue;
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x);
      by1 = std::max(by1, y);
      // Samples are the 1st, 978th, 1955th difference and so on, which spreads at most eight of
      // them over a large mismatch. Eight pairs fill the 16 entries of both arrays.
      if (samples < 8 && n % 977 == 0) {
        if (positions) {
          positions[2 * samples] = x;
          positions[2 * samples + 1] = y;
        }
        if (values) {
          values[2 * samples] = g;
          values[2 * samples + 1] = c;
        }
        ++samples;
      }
      ++n;
    }
  if (count) *count = n;
  if (box) {
    box[0] = bx0;
    box[1] = by0;
    box[2] = bx1;
    box[3] = by1;
  }
  // One more than the number of samples, so 0 is left to mean failure and 1 means the comparison
  // ran without recording a sample.
  return samples + 1;
}

uint64_t gl_renderer_coh_total() {
  handover("coh_total");
  return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t index, GlCohEvent* out) {
  handover("coh_get");
  // Only the last kCohRing events still exist; an older index would return a newer event stored in
  // the same slot.
  if (index >= s_coh_seq || s_coh_seq - index > static_cast<uint64_t>(kCohRing)) return 0;
  if (out) *out = s_coh_ring[index % kCohRing];
  return 1;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = s_rt_up_diag[i];
}

void gl_renderer_readback_diag(uint64_t out[2]) {
  out[0] = s_readback_diag[0];
  out[1] = s_readback_diag[1];
}
