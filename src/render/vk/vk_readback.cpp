// Pixels from the GPU back to the guest: the pack turns a rectangle of the
// scaled VRAM image into 15-bit words in the raw mirror; the read-back brings
// the whole raw mirror into the CPU copy when a reader needs it; and the
// VRAM-to-VRAM copy runs on the GPU at the internal scale and on the CPU copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

namespace {

constexpr VkDeviceSize kVramBytes = static_cast<VkDeviceSize>(kVramW) * kVramH * 2;

struct PackPush {
  int32_t scale, x0, y0;
};

bool netplay_active() {
  const VkHostLink& link = host_link();
  return link.netplay_active && link.netplay_active() != 0;
}

// One piece of a copy that wraps neither in the source nor in the
// destination: w x h pixels from (sx, sy) to (dx, dy).
struct Piece {
  int sx, sy, dx, dy, w, h;
};

// Splits [0, n) where either start + i reaches `limit` (wraps).
int spans(int s, int d, int n, int limit, int* cut) {
  int cuts[4] = {0, n, n, n};
  int k = 1;
  if (limit - s < n) cuts[k++] = limit - s;
  if (limit - d < n) cuts[k++] = limit - d;
  std::sort(cuts, cuts + k);
  int m = 0;
  cut[m++] = 0;
  for (int i = 1; i < k; ++i)
    if (cuts[i] > cut[m - 1] && cuts[i] < n) cut[m++] = cuts[i];
  cut[m] = n;
  return m;
}

// The GPU side of copying rows r0 .. r1-1 of the copy: the source pieces
// into the scratch image first, then each piece from there into place.
void gpu_copy_rows(int sx, int sy, int dx, int dy, int w, int r0, int r1) {
  const int S = s_scale;
  int ccut[4], rcut[4];
  const int nc = spans(sx, dx, w, kVramW, ccut);
  const int nr = spans((sy + r0) & (kVramH - 1), (dy + r0) & (kVramH - 1), r1 - r0, kVramH, rcut);
  Piece pieces[9];
  int np = 0;
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) {
      const int i = ccut[c], j = r0 + rcut[r];
      pieces[np++] = {(sx + i) & (kVramW - 1), (sy + j) & (kVramH - 1), (dx + i) & (kVramW - 1),
                      (dy + j) & (kVramH - 1), ccut[c + 1] - i, rcut[r + 1] - rcut[r]};
    }
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return;
  VkImageCopy regions[9] = {};
  for (int i = 0; i < np; ++i) {
    const Piece& p = pieces[i];
    regions[i].srcSubresource = regions[i].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    regions[i].srcOffset = regions[i].dstOffset = {p.sx * S, p.sy * S, 0};
    regions[i].extent = {static_cast<uint32_t>(p.w * S), static_cast<uint32_t>(p.h * S), 1};
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(np), regions);
  s_work_pending = 1;
  ++s_perf_cur.blit;

  cb = begin_blit_pass(s_scratch_img, &s_scratch_layout, s_scratch_view);
  if (!cb) return;
  struct Draw {
    int stencil;
    uint32_t reference;
  };
  Draw draws[2];
  if (!s_mask_check) {
    draws[0] = {0, static_cast<uint32_t>(s_mask_set)};
    draws[1] = {0, 1};
  } else {
    draws[0] = {s_mask_set ? 2 : 1, 0};
    draws[1] = {2, 0};
  }
  for (int i = 0; i < np; ++i) {
    const Piece& p = pieces[i];
    const VkRect2D sc{{p.dx * S, p.dy * S}, {static_cast<uint32_t>(p.w * S), static_cast<uint32_t>(p.h * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    BlitPush pc{draw_bias(), 1, s_mask_set, 1, (p.sx - p.dx) * S, (p.sy - p.dy) * S, 0, 0,
                {p.dx, p.dy, p.dx + p.w, p.dy + p.h}};
    for (int k = 0; k < 2; ++k) {
      const VkPipeline pipe = get_pipeline(2, 0, draws[k].stencil, 0);
      if (!pipe) continue;
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, draws[k].reference);
      pc.pass = k + 1;
      p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
      p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
    pack_add(p.dx, p.dy, p.dx + p.w - 1, p.dy + p.h - 1);
  }
  p_vkCmdEndRenderPass(cb);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

}  // namespace

void pack_flush() {
  const Rect5 r = s_pack_dirty;
  s_pack_dirty.valid = 0;
  ++s_perf_cur.pack;
  VkCommandBuffer cb = get_work_cb();
  if (!cb || !r.valid) return;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
  const PackPush pc{s_scale, r.x1, r.y1};
  p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
  p_vkCmdDispatch(cb, static_cast<uint32_t>((r.x2 - r.x1 + 8) / 8), static_cast<uint32_t>((r.y2 - r.y1 + 8) / 8), 1);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
}

bool readback_cpu() {
  if (!s_ready || !s_gpu_dirty || !s_vram) return true;
  if (netplay_active()) {
    // The CPU copy stays the authority during a match.
    s_gpu_dirty = 0;
    return true;
  }
  flush_cpu_upload();
  flush_tex_batch();
  flush_geometry();
  pack_add(0, 0, kVramW - 1, kVramH - 1);
  pack_flush();
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void* map = nullptr;
  if (!make_staging(kVramBytes, &buf, &mem, &map)) return false;
  VkCommandBuffer cb = get_work_cb();
  if (!cb) {
    staging_release(buf, mem);
    return false;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {kVramW, kVramH, 1};
  p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
  // The copy's writes are made visible to the host before the CPU reads them.
  host_read_barrier(cb, buf);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s_work_pending = 1;
  vk_gpu_sync_internal();
  std::memcpy(s_vram, map, kVramBytes);
  staging_release(buf, mem);
  s_gpu_dirty = 0;
  // The read-back rewrote the CPU copy: rows a snapshot mirror keeps must be
  // taken again.
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_all();
  return true;
}

uint16_t vkb_vram_read(int x, int y) {
  if (s_ready && s_gpu_dirty && !s_vram) return 0;
  readback_cpu();
  if (!s_vram) return 0;
  return s_vram[(x & (kVramW - 1)) + kVramW * (y & (kVramH - 1))];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!dst || w <= 0 || h <= 0) return;
  readback_cpu();
  for (int row = 0; row < h; ++row) {
    uint16_t* out = dst + static_cast<size_t>(row) * w;
    if (!s_vram) {
      std::fill(out, out + w, static_cast<uint16_t>(0));
      continue;
    }
    const int yy = (y + row) & (kVramH - 1);
    for (int col = 0; col < w; ++col) out[col] = s_vram[yy * kVramW + ((x + col) & (kVramW - 1))];
  }
}

int vkb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  readback_cpu();
  return sw_render_display(dst, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  readback_cpu();
  return sw_render_display_hires(dst, pitch, x, y, w, h);
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  // The GPU's copies are 1..1024 by 1..512 and wrap at the VRAM edges; they
  // run row by row, so a destination below an overlapping source reads the
  // rows the copy already wrote.
  sx &= kVramW - 1;
  sy &= kVramH - 1;
  dx &= kVramW - 1;
  dy &= kVramH - 1;
  w = std::min(w, kVramW);
  h = std::min(h, kVramH);
  if (s_ctx_ok && s_ready) {
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    ++s_perf_cur.copy;
    const int chunk = sw_copy_rows_per_block(sx, sy, dx, dy, w, h);
    for (int r0 = 0; r0 < h; r0 += chunk) gpu_copy_rows(sx, sy, dx, dy, w, r0, std::min(h, r0 + chunk));
  }
  if (s_vram) {
    // The same copy on the CPU copy, with the same mask rules.
    sw_set_mask_bits(s_mask_set, s_mask_check);
    sw_copy_rect(sx, sy, dx, dy, w, h);
  }
}

}  // namespace vkr

using namespace vkr;

void vk_renderer_sync_cpu() {
  if (!s_ctx_ok) return;
  readback_cpu();
}
