// Keeping the two views of VRAM consistent: CPU-side writes (transfers,
// single pixels, fills) change the CPU copy first and are queued as
// rectangles, uploaded into the raw mirror and, at the internal scale, into
// the VRAM image before the next GPU work; and the submission of the one-shot
// work command buffer.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

// CPU writes land in s_vram first, then become clipped, inclusive rectangles in s_up_rects.
// flush_cpu_upload empties that queue: it draws whatever was waiting, copies the pixels to staging
// memory and records the copies into the raw mirror and an upload image, from which a scaled pass
// paints the VRAM image. Staging buffers and used vertex ranges stay alive until
// vk_gpu_sync_internal has submitted the work and waited for it. While the display is in 24-bit
// mode, movie frames bypass the queue.
Rect5 s_up_rects[kMaxUpRects] = {};
int s_up_nrects = 0;
int s_gpu_dirty = 0;
Rect5 s_pack_dirty{};
// The 24-bit state seen at the last check; depth24_track compares it with the display to notice a
// change.
int s_depth24_skip_up = 0;
Rect5 s_d24_skip_fb{};

namespace {

// Moves the vertices not yet recorded to the start of the buffer, so it may run only when the GPU
// no longer reads there. With base 300 and count 6, vertices 300..305 become 0..5. The two ranges
// can overlap, hence memmove.
void move_pending(void* map, int stride, int* base, int count) {
  if (!map || *base == 0) return;
  auto* bytes = static_cast<unsigned char*>(map);
  if (count > 0)
    std::memmove(bytes, bytes + static_cast<size_t>(*base) * stride, static_cast<size_t>(count) * stride);
  *base = 0;
}

// The display left or entered 24-bit mode since the last CPU-side write.
// What was queued before is written into the GPU images (not dropped): the
// queue may hold textures and palettes as well as picture data.
void depth24_track() {
  // Acts only on a change of mode; while the mode stays the same, the call does nothing.
  const int d24 = gpu_display_is_depth24();
  if (d24 && !s_depth24_skip_up) {
    flush_cpu_upload();
    s_d24_skip_fb.valid = 0;
    s_depth24_skip_up = 1;
  } else if (!d24 && s_depth24_skip_up) {
    flush_cpu_upload();
    s_d24_skip_fb.valid = 0;
    gpu_depth24_upload_span_reset();
    s_depth24_skip_up = 0;
  }
}

// One queued rectangle against another: true when the new one is absorbed.
bool merge_into(Rect5& r, int x1, int y1, int x2, int y2) {
  if (x1 >= r.x1 && y1 >= r.y1 && x2 <= r.x2 && y2 <= r.y2) return true;
  if (x1 <= r.x1 && y1 <= r.y1 && x2 >= r.x2 && y2 >= r.y2) {
    r = {1, x1, y1, x2, y2};
    return true;
  }
  if (x1 == r.x1 && x2 == r.x2 && y1 <= r.y2 + 1 && r.y1 - 1 <= y2) {
    r.y1 = std::min(r.y1, y1);
    r.y2 = std::max(r.y2, y2);
    return true;
  }
  if (y1 == r.y1 && y2 == r.y2 && x1 <= r.x2 + 1 && r.x1 - 1 <= x2) {
    r.x1 = std::min(r.x1, x1);
    r.x2 = std::max(r.x2, x2);
    return true;
  }
  return false;
}

}  // namespace

// Brings the GPU to a stop and takes back everything its work was using. The order matters:
// submit, wait, reset the pool, and only then release staging buffers and reuse vertex memory.
void vk_gpu_sync_internal() {
  ++s_perf_cur.sync;
  if (s_work_cb) {
    p_vkEndCommandBuffer(s_work_cb);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s_work_cb;
    p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
    ++s_perf_cur.submit;
    s_work_cb = VK_NULL_HANDLE;
    // Submitted work is waited for before its pool is reset.
    s_work_pending = 1;
  }
  if (s_work_pending && s_queue) {
    const uint64_t t0 = perf_counter();
    p_vkQueueWaitIdle(s_queue);
    s_perf_cur.wait_us += elapsed_us(t0, perf_counter());
    if (s_work_pool) p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    work_cbs_recycled();
    s_work_pending = 0;
  }
  // These buffers were the source of recorded copies, so they can go only after the wait above.
  for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
  s_pending_n = 0;
  s_ds_blit_idx = 0;
  move_pending(s_vmap, kGeoVertexBytes, &s_vbase, s_vcount);
  move_pending(s_tmap, kTexVertexBytes, &s_tbase, s_tcount);
}

void up_add(int x1, int y1, int x2, int y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kVramW - 1);
  y2 = std::min(y2, kVramH - 1);
  // A rectangle entirely outside VRAM ends up inverted after clipping and is ignored.
  if (x2 < x1 || y2 < y1) return;
  for (int i = 0; i < s_up_nrects; ++i)
    if (merge_into(s_up_rects[i], x1, y1, x2, y2)) return;
  if (s_up_nrects >= kMaxUpRects) {
    // Before the renderer is ready flush_cpu_upload returns without emptying the queue, so a full
    // queue is collapsed into one bounding box to keep the append below within the array.
    if (!s_ready) {
      Rect5 box{1, x1, y1, x2, y2};
      for (int i = 0; i < s_up_nrects; ++i)
        rect_grow(&box, s_up_rects[i].x1, s_up_rects[i].y1, s_up_rects[i].x2, s_up_rects[i].y2);
      s_up_rects[0] = box;
      s_up_nrects = 1;
      return;
    }
    flush_cpu_upload();
  }
  s_up_rects[s_up_nrects++] = {1, x1, y1, x2, y2};
}

// A transfer may wrap at the right and bottom edges, which splits it into up to four pieces. Sizes
// become inclusive corners: x 8 with w 4 covers 8..11.
void up_add_transfer(int x, int y, int w, int h) {
  SwVramPiece seg[4];
  const int n = sw_vram_wrap_pieces(x, y, w, h, seg);
  for (int i = 0; i < n; ++i) up_add(seg[i].x, seg[i].y, seg[i].x + seg[i].w - 1, seg[i].y + seg[i].h - 1);
}

void pack_add(int x1, int y1, int x2, int y2) { rect_grow(&s_pack_dirty, x1, y1, x2, y2); }

void flush_cpu_upload() {
  if (s_up_nrects == 0 || !s_ready || !s_vram) return;
  Rect5 rects[kMaxUpRects];
  const int n = s_up_nrects;
  // The queue is copied and emptied before any other work, so a nested call finds nothing to do.
  // An early return further down does not put the rectangles back.
  std::copy(s_up_rects, s_up_rects + n, rects);
  s_up_nrects = 0;
  // Triangles queued before this upload must be drawn first: they sample the old texels, and drawn
  // later they would cover the new pixels.
  flush_tex_batch();
  flush_geometry();
  ++s_perf_cur.upload;

  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    const size_t px = static_cast<size_t>(rects[i].x2 - rects[i].x1 + 1) * (rects[i].y2 - rects[i].y1 + 1);
    // Rounded up to an even number of pixels so that each rectangle's 16-bit data starts on a
    // multiple of four bytes: 3 by 3 pixels take 10 words, or 20 bytes. The advance of at below
    // has to round the same way.
    total += (px + 1) & ~static_cast<size_t>(1);
  }
  VkBuffer wbuf = VK_NULL_HANDLE, cbuf = VK_NULL_HANDLE;
  VkDeviceMemory wmem = VK_NULL_HANDLE, cmem = VK_NULL_HANDLE;
  void* wmap = nullptr;
  void* cmap = nullptr;
  if (!make_staging(total * 2, &wbuf, &wmem, &wmap)) return;
  if (!make_staging(total * 4, &cbuf, &cmem, &cmap)) {
    // Even an unused buffer goes to the pending list, which the next sync releases.
    pending_add(wbuf, wmem);
    return;
  }
  VkBufferImageCopy wreg[kMaxUpRects] = {}, creg[kMaxUpRects] = {};
  auto* words = static_cast<uint16_t*>(wmap);
  auto* colours = static_cast<uint8_t*>(cmap);
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const Rect5& r = rects[i];
    const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
    for (int row = 0; row < h; ++row) {
      // Rows are a full VRAM width apart in the source but packed tightly in staging, so each is
      // copied separately.
      const uint16_t* src = s_vram + static_cast<size_t>(r.y1 + row) * kVramW + r.x1;
      uint16_t* wd = words + at + static_cast<size_t>(row) * w;
      uint8_t* cd = colours + (at + static_cast<size_t>(row) * w) * 4;
      std::memcpy(wd, src, static_cast<size_t>(w) * 2);
      for (int col = 0; col < w; ++col) {
        const uint16_t v = src[col];
        // Five bits are shifted up without filling the low ones, so 31 becomes 248, not 255. The
        // word 0x801F gives 248, 0, 0 with alpha 255, the alpha carrying the mask bit.
        cd[4 * col + 0] = static_cast<uint8_t>((v & 31) << 3);
        cd[4 * col + 1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
        cd[4 * col + 2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
        cd[4 * col + 3] = (v & 0x8000) ? 255 : 0;
      }
    }
    for (VkBufferImageCopy* reg : {&wreg[i], &creg[i]}) {
      reg->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      reg->imageOffset = {r.x1, r.y1, 0};
      reg->imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    }
    // at counts pixels; the raw words take 2 bytes each and the colours 4.
    wreg[i].bufferOffset = at * 2;
    creg[i].bufferOffset = at * 4;
    at += (static_cast<size_t>(w) * h + 1) & ~static_cast<size_t>(1);
  }
  VkCommandBuffer cb = get_work_cb();
  if (!cb) {
    pending_add(wbuf, wmem);
    pending_add(cbuf, cmem);
    return;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, wbuf, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(n), wreg);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, cbuf, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(n), creg);
  // Set already here because the copies are recorded even if the blit pass below cannot begin.
  s_work_pending = 1;
  pending_add(wbuf, wmem);
  pending_add(cbuf, cmem);

  // The colours at the internal scale: pass 1 writes the pixels without the
  // mask bit (stencil 0), pass 2 those with it (stencil 1).
  cb = begin_blit_pass(s_up_img, &s_up_layout, s_up_view);
  if (!cb) return;
  const int S = s_scale;
  const VkPipeline pipe = get_pipeline(2, 0, 0, 0);
  for (int i = 0; i < n && pipe; ++i) {
    const Rect5& r = rects[i];
    // Inclusive VRAM corners become a scaled offset and size: at scale 4, columns 10..19 give
    // offset 40 and width 40.
    const VkRect2D sc{{r.x1 * S, r.y1 * S},
                      {static_cast<uint32_t>((r.x2 - r.x1 + 1) * S), static_cast<uint32_t>((r.y2 - r.y1 + 1) * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    ++s_perf_cur.blit;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    BlitPush pc{draw_bias(), 1, 0, S, 0, 0, 0, 0, {r.x1, r.y1, r.x2 + 1, r.y2 + 1}};
    for (int pass = 1; pass <= 2; ++pass) {
      pc.pass = pass;
      p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, pass == 1 ? 0u : 1u);
      p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
  }
  p_vkCmdEndRenderPass(cb);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  sw_vram_transfer_in(x, y, w, h, src);
  if (!s_ctx_ok) return;
  // Runs before this write is queued, so a mode change flushes only what was queued earlier.
  depth24_track();
  if (sw_transfer_is_depth24_frame(x, y, w, h)) {
    // A movie frame into the displayed picture: presented from the CPU
    // copy, never uploaded (a whole-VRAM write still is).
    if (w >= kVramW && h >= kVramH) {
      up_add_transfer(x, y, w, h);
      s_d24_skip_fb.valid = 0;
    }
    depth24_mark_scanout_band();
    return;
  }
  up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t value) {
  sw_vram_write(x, y, value);
  if (!s_ctx_ok) return;
  depth24_track();
  // Wraps the coordinates by masking, which relies on both VRAM dimensions being powers of two.
  up_add(x & (kVramW - 1), y & (kVramH - 1), x & (kVramW - 1), y & (kVramH - 1));
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_fill_rect(x, y, w, h, colour);
  if (!s_ctx_ok) return;
  up_add_transfer(x, y, w, h);
}

}  // namespace vkr

using namespace vkr;

// The whole of VRAM is queued again, which makes older rectangles redundant, so the queue is
// simply cleared. If the renderer is not ready yet, the full rectangle stays queued for a later
// flush.
void vk_renderer_restage_vram_after_savestate() {
  if (!s_ctx_ok || !s_vram) return;
  s_up_nrects = 0;
  s_d24_skip_fb.valid = 0;
  s_depth24_skip_up = 0;
  up_add(0, 0, kVramW - 1, kVramH - 1);
  flush_cpu_upload();
  if (gpu_display_is_depth24()) {
    // Set directly, so that the next CPU write does not take the restored 24-bit mode for a
    // change.
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
}
