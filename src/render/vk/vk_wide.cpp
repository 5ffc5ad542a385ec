// Wide surfaces for native widescreen: up to four, one per frame buffer
// (identified by its VRAM x, the base), each wider than the frame buffer with
// the 4:3 picture at an offset inside. While one is current every batch is
// drawn into it as well; clears of the whole width or of the margins, and a
// read-back of a surface as 32-bit pixels.
#include <algorithm>

#include "render/vk/vk_internal.h"

namespace vkr {

// Both are in unscaled frame-buffer pixels; the extents handed to Vulkan are these times s_scale.
// A width of 0 means wide drawing is off, and wide_surf_for then hands out no surface.
int s_wide_w = 0, s_wide_offset = 0;
VkImage s_wide_img[kWideSurfaces] = {};
VkDeviceMemory s_wide_mem[kWideSurfaces] = {};
VkImageView s_wide_view[kWideSurfaces] = {};
VkImage s_wide_ds_img[kWideSurfaces] = {};
VkDeviceMemory s_wide_ds_mem[kWideSurfaces] = {};
VkImageView s_wide_ds_view[kWideSurfaces] = {};
VkFramebuffer s_wide_fb[kWideSurfaces] = {};
// Layout each colour image was last moved to, kept up to date through img_to. It returns to
// undefined when the image is destroyed, because the next image created in that slot starts out
// undefined.
VkImageLayout s_wide_layout[kWideSurfaces] = {};
// VRAM x that each slot serves, -1 for none. The four values are spelled out because 0 is itself a
// valid base: entries added by a larger kWideSurfaces would start at 0, not -1.
int s_wide_base[kWideSurfaces] = {-1, -1, -1, -1};
// Index into the s_wide_ arrays, -1 when no surface is current. It must not outlive the surfaces,
// so wide_free_all resets it.
int s_wide_cur = -1;
int s_wide_cur_base = 0;
// The pads are unscaled pixels that wide_pass_begin cuts off the left and right of the scissor.
// All four are zero while the view is off.
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;

namespace {

// Called before the surface or view changes and before a clear or read-back, so that batches
// gathered earlier are drawn under the state they were gathered with and in their original order.
void flush_batches() {
  flush_tex_batch();
  flush_geometry();
}

// Begins the drawing render pass over a whole surface, its colour image an
// attachment and the feedback barriers recorded.
void begin_surface_pass(VkCommandBuffer cb, int i) {
  // The layout change and the barriers are recorded before the render pass begins, since Vulkan
  // does not allow such a layout transition inside one. The caller has to end the pass.
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  feedback_barriers(cb, s_wide_img[i], s_wide_ds_img[i]);
  VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = s_rpass;
  bi.framebuffer = s_wide_fb[i];
  bi.renderArea = {{0, 0}, {static_cast<uint32_t>(s_wide_w * s_scale), static_cast<uint32_t>(kVramH * s_scale)}};
  p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// Clears rows y to y + h - 1 of the surface for base: the whole width when rect_mask is 0, else
// the left margin (bit 0) and the right margin (bit 1). A surface that does not exist yet is
// created on the way.
void clear_lines(int base, int y, int h, uint16_t colour, int rect_mask) {
  flush_batches();
  // The lookup comes before the pass begins because creating a surface records image clears, which
  // are not allowed inside a render pass.
  const int i = wide_surf_for(base);
  if (i < 0) return;
  const int S = s_scale;
  // Rows are clamped to the surface in scaled pixels. With y = -8, h = 16 and a scale of 2 the
  // range -16 to 16 becomes 0 to 16; a range wholly outside ends empty and nothing is recorded.
  const int y0 = std::max(y * S, 0), y1 = std::min((y + h) * S, kVramH * S);
  if (y0 >= y1) return;
  VkClearRect rects[2] = {};
  uint32_t n = 0;
  const uint32_t rows = static_cast<uint32_t>(y1 - y0);
  if (rect_mask == 0) {
    rects[n++] = {{{0, y0}, {static_cast<uint32_t>(s_wide_w * S), rows}}, 0, 1};
  } else {
    // With a width of 426, an offset of 53 and a scale of 1, the left rectangle covers x 0 to 52
    // and the right one 373 to 425, leaving the 320 pixels of the picture untouched.
    const uint32_t margin = static_cast<uint32_t>(s_wide_offset * S);
    if (rect_mask & 1) rects[n++] = {{{0, y0}, {margin, rows}}, 0, 1};
    if (rect_mask & 2) rects[n++] = {{{(s_wide_w - s_wide_offset) * S, y0}, {margin, rows}}, 0, 1};
  }
  ++s_perf_cur.wclr;
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return;
  begin_surface_pass(cb, i);
  // Bit 15 of the colour is the mask bit. It goes to both alpha and stencil, which have to agree:
  // 0x8000 clears to black with alpha 1 and stencil 1, 0x7FFF to white with both 0.
  const bool mask = (colour & 0x8000) != 0;
  VkClearAttachment att[2] = {};
  att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  att[0].colorAttachment = 0;
  att[0].clearValue.color = {{static_cast<float>(colour & 31) / 31.0f, static_cast<float>((colour >> 5) & 31) / 31.0f,
                              static_cast<float>((colour >> 10) & 31) / 31.0f, mask ? 1.0f : 0.0f}};
  // Just the stencil aspect is named, so the depth values stay as they are and the 0.0 below is
  // not used.
  att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  att[1].clearValue.depthStencil = {0.0f, mask ? 1u : 0u};
  // This clear ignores the scissor and viewport state, so the rectangles alone bound it and
  // neither has to be set for this pass.
  if (n) p_vkCmdClearAttachments(cb, 2, att, n, rects);
  p_vkCmdEndRenderPass(cb);
  s_work_pending = 1;
}

}  // namespace

// Returns the slot for base, creating the surface in the first free slot when there is none yet.
// The result is -1 when wide drawing is off, the renderer is not ready, all slots are taken or a
// Vulkan object could not be made, so callers have to test it before indexing.
int wide_surf_for(int base) {
  if (s_wide_w <= 0 || !s_ready) return -1;
  for (int i = 0; i < kWideSurfaces; ++i)
    if (s_wide_img[i] && s_wide_base[i] == base) return i;
  int i = 0;
  while (i < kWideSurfaces && s_wide_img[i]) ++i;
  if (i == kWideSurfaces) return -1;
  const uint32_t W = static_cast<uint32_t>(s_wide_w * s_scale), H = static_cast<uint32_t>(kVramH * s_scale);
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]))
    return -1;
  if (!make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                  &s_wide_ds_view[i]))
    return -1;
  const VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
  if (!(s_wide_fb[i] = make_framebuffer(s_rpass, views, 2, W, H))) return -1;
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return -1;
  // A new image has undefined contents, so it is cleared to zero before the first batch draws on
  // it. That clear needs the transfer layout; afterwards the image goes to the attachment layout
  // that drawing expects.
  s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero{};
  p_vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &kColourRange);
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  clear_depth_stencil(cb, s_wide_ds_img[i]);
  s_work_pending = 1;
  // The base is entered last, so a lookup finds the slot only once its images, framebuffer and
  // first clears are in place.
  s_wide_base[i] = base;
  return i;
}

// Begins the pass that repeats a batch on the current surface. s_wide_cur must be a valid index
// here, as it is used without a test; the caller ends the pass.
void wide_pass_begin(VkCommandBuffer cb) {
  const int i = s_wide_cur;
  ++s_perf_cur.wide;
  begin_surface_pass(cb, i);
  const int S = s_scale;
  const VkViewport vp{0.0f, 0.0f, static_cast<float>(s_wide_w * S), static_cast<float>(kVramH * S), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  // The drawing area's rows are inclusive, hence the + 1: rows 0 to 239 give a height of 240. Its
  // x range is not applied; horizontally the pads alone bound the scissor, so 426 wide with pads
  // of 10 and 20 leaves 396 from x = 10.
  const int y = std::max(s_da_y1, 0);
  const int h = std::max(std::min(s_da_y2, kVramH - 1) - y + 1, 0);
  const int w = std::max(s_wide_w - view_pad_left - view_pad_right, 0);
  const VkRect2D sc{{std::max(view_pad_left, 0) * S, y * S},
                    {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

// Destroys all surfaces and empties every slot. The handles are reset even without a device, so a
// second call finds nothing to destroy.
void wide_free_all() {
  bool any = false;
  for (VkImage img : s_wide_img) any = any || img;
  // Work recorded on the surfaces and not yet submitted goes first: a
  // command buffer that names a destroyed image could not be submitted.
  if (any && s_queue) vk_gpu_sync_internal();
  for (int i = 0; i < kWideSurfaces; ++i) {
    if (s_dev) {
      // Users go before what they use: the framebuffer before its views, each view before its
      // image, each image before the memory bound to it.
      if (s_wide_fb[i]) p_vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
      if (s_wide_view[i]) p_vkDestroyImageView(s_dev, s_wide_view[i], nullptr);
      if (s_wide_img[i]) p_vkDestroyImage(s_dev, s_wide_img[i], nullptr);
      if (s_wide_mem[i]) p_vkFreeMemory(s_dev, s_wide_mem[i], nullptr);
      if (s_wide_ds_view[i]) p_vkDestroyImageView(s_dev, s_wide_ds_view[i], nullptr);
      if (s_wide_ds_img[i]) p_vkDestroyImage(s_dev, s_wide_ds_img[i], nullptr);
      if (s_wide_ds_mem[i]) p_vkFreeMemory(s_dev, s_wide_ds_mem[i], nullptr);
    }
    s_wide_fb[i] = VK_NULL_HANDLE;
    s_wide_view[i] = VK_NULL_HANDLE;
    s_wide_img[i] = VK_NULL_HANDLE;
    s_wide_mem[i] = VK_NULL_HANDLE;
    s_wide_ds_view[i] = VK_NULL_HANDLE;
    s_wide_ds_img[i] = VK_NULL_HANDLE;
    s_wide_ds_mem[i] = VK_NULL_HANDLE;
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    s_wide_base[i] = -1;
  }
  s_wide_cur = -1;
}

// Sets the surface width and picture offset. A new width drops the surfaces, which wide_surf_for
// then makes again on demand at the new size; a change of offset alone keeps them and their
// contents.
void vkb_wide_configure(int width, int offset) {
  if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
  flush_batches();
  if (width <= 0) {
    wide_free_all();
    s_wide_w = 0;
    s_wide_offset = 0;
    return;
  }
  if (width != s_wide_w) wide_free_all();
  s_wide_w = width;
  s_wide_offset = offset;
}

// Values passed with the view off are replaced by zeros before the comparison, so repeated calls
// with it off cost no flush whatever pads they carry.
int vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  const int e = enabled != 0 ? 1 : 0;
  const int sh = e ? shift : 0, pl = e ? pad_left : 0, pr = e ? pad_right : 0;
  if (e == view_enabled && sh == view_shift && pl == view_pad_left && pr == view_pad_right) return 1;
  flush_batches();
  view_enabled = e;
  view_shift = sh;
  view_pad_left = pl;
  view_pad_right = pr;
  return 1;
}

// Makes the surface for base current. Naming the base already in use does nothing more than store
// it again, while after a failed attempt each call tries once more to get a surface.
int vkb_wide_set_target(int base) {
  if (!s_ready) {
    s_wide_cur = -1;
    return 0;
  }
  if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base) {
    flush_batches();
    s_wide_cur = wide_surf_for(base);
  }
  s_wide_cur_base = base;
  return s_wide_cur;
}

void vkb_wide_disable_target() {
  if (s_wide_cur < 0) return;
  flush_batches();
  s_wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!s_ready || s_wide_w <= 0) return;
  clear_lines(base, y, h, colour, 0);
}

// Needs margins that leave some picture between them: an offset of 0, or one of half the width or
// more, does nothing. Nor does a call with neither of the two low flag bits set, which clear_lines
// would take for the whole width.
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
  if (!s_ready || s_wide_w <= 0 || s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w) return;
  if ((flags & 3) == 0) return;
  clear_lines(base, y, h, colour, flags & 3);
}

// Copies rows of a surface into dst as 0xAARRGGBB with alpha forced to 255, and returns the number
// of pixels written, 0 on failure. pitch is in bytes. At width 426, scale 2 and h = 240, it writes
// 480 rows of 852 pixels, so 408960.
int vkb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  if (!s_ready || s_wide_w <= 0 || !dst) return 0;
  // Searched here and not through wide_surf_for, so that reading a base never drawn returns 0 and
  // creates no surface.
  int i = -1;
  for (int k = 0; k < kWideSurfaces; ++k)
    if (s_wide_img[k] && s_wide_base[k] == base) {
      i = k;
      break;
    }
  if (i < 0) return 0;
  flush_cpu_upload();
  flush_batches();
  const int S = s_scale;
  const int y0 = std::max(y * S, 0);
  int n = h * S;
  if (y0 + n > kVramH * S) n = kVramH * S - y0;
  if (n <= 0) return 0;
  const int row = s_wide_w * S;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void* map = nullptr;
  if (!make_staging(static_cast<VkDeviceSize>(n) * row * 4, &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = get_work_cb();
  if (!cb) {
    staging_release(buf, mem);
    return 0;
  }
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, y0, 0};
  region.imageExtent = {static_cast<uint32_t>(row), static_cast<uint32_t>(n), 1};
  p_vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
  // The copy's writes are made visible to the host before the CPU reads them.
  host_read_barrier(cb, buf);
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // The mapped buffer holds the picture only after the GPU has run the copy, so the sync has to
  // stand between recording it and the loop below.
  s_work_pending = 1;
  vk_gpu_sync_internal();
  const auto* px = static_cast<const uint8_t*>(map);
  // Staging rows are tightly packed at row * 4 bytes while dst rows are pitch bytes apart, so each
  // side gets its own row start. The bytes arrive as R, G, B, A and are reordered.
  for (int r = 0; r < n; ++r) {
    auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<size_t>(r) * pitch);
    const uint8_t* in = px + static_cast<size_t>(r) * row * 4;
    for (int c = 0; c < row; ++c)
      out[c] = 0xFF000000u | static_cast<uint32_t>(in[4 * c]) << 16 | static_cast<uint32_t>(in[4 * c + 1]) << 8 |
               in[4 * c + 2];
  }
  staging_release(buf, mem);
  return n * row;
}

}  // namespace vkr
