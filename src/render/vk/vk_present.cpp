// Presentation: the displayed area of VRAM, a picture the CPU composed, the
// native-wide surface or a black frame, each fitted into the window at the
// display aspect with black bars, the on-screen overlays copied on top, and
// the frame's timings recorded. One frame protocol for all: finish the
// drawing work, acquire a swapchain image, fill it, overlays, present.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

// Each present path finishes the drawing, gets a Frame with an open command buffer from
// acquire_present, fills the swapchain image and passes the Frame to finish_present, which submits
// and presents it. The image is filled by pp_draw or, failing that, by a black clear and a blit.
// Two frame slots alternate through s_frame_idx, with their own fence, acquire semaphore, command
// buffer and overlay buffer. The last picture is remembered so that it can be shown again, and is
// blended with the overlays on the CPU when one of them is translucent.
int s_pp_failed = 0;
// One overlay buffer per frame slot, so the CPU can fill one while the GPU still reads the other.
// s_osd_cap is in bytes.
VkBuffer s_osd_buf[2] = {};
VkDeviceMemory s_osd_mem[2] = {};
void* s_osd_map[2] = {};
uint64_t s_osd_cap[2] = {};
// Image and staging buffer of the CPU picture, kept from frame to frame while the size stays
// s_cpres_w x s_cpres_h.
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
int s_cpres_w = 0, s_cpres_h = 0;
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;

namespace {

// `slot` picks the fence, acquire semaphore and command buffer and alternates between 0 and 1;
// `index` is whichever swapchain image was acquired and picks the render semaphore. The two need
// not agree.
struct Frame {
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  uint32_t slot;
};

// The swapchain image from undefined to transfer destination.
void sc_to_transfer(VkCommandBuffer cb, VkImage image) {
  // The old contents are dropped, as the whole image gets redrawn. The source stage is one that
  // finish_present's semaphore wait covers, so the transition cannot run before the image is
  // acquired.
  image_barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
}

void sc_clear_black(VkCommandBuffer cb, VkImage image) {
  const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
  p_vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &kColourRange);
  // The layout stays the same; this barrier makes the clear finish before the blit or overlay
  // copies write over it.
  image_barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
}

// On true, the command buffer is open and finish_present has to follow. On false there is no frame
// to finish and the caller drops it.
bool acquire_present(Frame* f) {
  if (!s_swapchain && !create_swapchain()) return false;
  const uint32_t slot = s_frame_idx & 1;
  // Waits for the last submission of this slot, after which its command buffer and overlay buffer
  // may be reused.
  p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX);
  uint32_t index = 0;
  const uint64_t t0 = perf_counter();
  const VkResult r =
      p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
  const uint32_t acquired_us = elapsed_us(t0, perf_counter());
  s_perf_cur.acquire_us += acquired_us;
  s_swapchain_us += acquired_us;
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    // Reset after the acquire succeeded, not before: with no submission to signal it, the next
    // wait on this slot would hang forever.
    p_vkResetFences(s_dev, 1, &s_fence[slot]);
    if (index >= kMaxSwapImages || index >= s_sc_count) {
      // No image of ours has that index: the frame is skipped, and the
      // acquire semaphore is waited by an empty submission so it can be
      // signalled again.
      const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.waitSemaphoreCount = 1;
      si.pWaitSemaphores = &s_sem_acquire[slot];
      si.pWaitDstStageMask = &stage;
      // The fence goes along because it was just reset, and s_frame_idx has not moved, so the next
      // call waits on this same fence.
      p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
      return false;
    }
    VkCommandBuffer cb = s_cmd[slot];
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &bi);
    *f = {s_sc_images[index], cb, index, slot};
    return true;
  }
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    // The GPU has to be idle before the swapchain and the objects built on it go, the dependent
    // ones first. This frame is skipped.
    p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    destroy_swapchain();
    create_swapchain();
  }
  return false;
}

// An overlay's pixels and place, as the held picture's composer takes them.
using Overlay = ComposeOverlay;

// One overlay into the swapchain image at (x, y), clipped to the image on
// every side; its pixels go through this slot's overlay buffer at `offset`.
void vk_osd_copy_rect(VkCommandBuffer cb, VkImage image, uint32_t slot, const Overlay& o, VkDeviceSize offset) {
  if (o.w <= 0 || o.h <= 0 || !o.px) return;
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  // For an overlay at x = -10 and 100 wide, skip_x is 10, x becomes 0 and at most 90 columns are
  // copied.
  const int skip_x = std::max(0, -o.x), skip_y = std::max(0, -o.y);
  const int x = o.x + skip_x, y = o.y + skip_y;
  const int cw = std::min(o.w - skip_x, W - x), ch = std::min(o.h - skip_y, H - y);
  // The whole overlay is stored, even if clipped or out of sight, because draw_overlays reserves
  // its full size and the row length below relies on full rows.
  std::memcpy(static_cast<uint8_t*>(s_osd_map[slot]) + offset, o.px, static_cast<size_t>(o.w) * o.h * 4);
  if (cw <= 0 || ch <= 0) return;
  VkBufferImageCopy region{};
  // Starts at the first visible pixel: with skip_x 10, skip_y 2 and a width of 100, that is (2 *
  // 100 + 10) * 4 = 840 bytes in.
  region.bufferOffset = offset + (static_cast<VkDeviceSize>(skip_y) * o.w + skip_x) * 4;
  region.bufferRowLength = static_cast<uint32_t>(o.w);
  region.bufferImageHeight = static_cast<uint32_t>(o.h);
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {x, y, 0};
  region.imageExtent = {static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), 1};
  p_vkCmdCopyBufferToImage(cb, s_osd_buf[slot], image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// The on-screen overlays of this frame, placed in a W x H window; their
// count. `list` holds five.
int collect_overlays(int W, int H, Overlay* list) {
  const VkHostLink& link = host_link();
  int n = 0;
  // Appends an overlay if its callback exists and gives a non-empty picture, else returns null and
  // leaves n alone. The pointer lies inside `list`, so `o - list` is the matching index in
  // `place`.
  auto take = [&](int (*fn)(const uint32_t**, int*, int*)) -> Overlay* {
    if (!fn) return nullptr;
    Overlay o{};
    if (!fn(&o.px, &o.w, &o.h) || !o.px || o.w <= 0 || o.h <= 0) return nullptr;
    list[n] = o;
    return &list[n++];
  };
  // The places and sizes of the OpenGL presenter: messages, volume and the
  // recording mark at a whole scale of the 480-line picture, the rewind
  // strip across the width, an open menu over the whole window.
  VkOverlayPlace place[5];
  // The order of these calls is the drawing order: later overlays cover earlier ones, so the
  // recording mark lies over the menu.
  if (Overlay* o = take(link.osd_image)) place[o - list] = vk_overlay_place(kVkOverlayMessages, o->w, o->h, W, H, 1.0f);
  if (Overlay* o = take(link.volume_image)) place[o - list] = vk_overlay_place(kVkOverlayVolume, o->w, o->h, W, H, 1.0f);
  if (Overlay* o = take(link.rewind_image))
    place[o - list] =
        vk_overlay_place(kVkOverlayRewind, o->w, o->h, W, H, link.rewind_slide ? link.rewind_slide() : 1.0f);
  if (Overlay* o = take(link.menu_image)) place[o - list] = vk_overlay_place(kVkOverlayMenu, o->w, o->h, W, H, 1.0f);
  if (Overlay* o = take(link.rec_image)) place[o - list] = vk_overlay_place(kVkOverlayRecording, o->w, o->h, W, H, 1.0f);
  // Scaled on the CPU to the size they show at (nearest pixel, as the
  // OpenGL presenter samples them).
  static std::vector<uint32_t> s_scaled[5];
  for (int i = 0; i < n; ++i) {
    Overlay& o = list[i];
    const VkOverlayPlace& q = place[i];
    o.x = q.x;
    o.y = q.y;
    if (q.w == o.w && q.h == o.h) continue;
    if (q.w <= 0 || q.h <= 0) {
      // A zero size keeps the entry and its index but makes the later loops pass over it.
      o.w = o.h = 0;
      continue;
    }
    // The scaled pixels live in static storage, one vector per list position, and stay valid until
    // the next call. An overlay shown at its own size keeps the callback's pointer instead.
    std::vector<uint32_t>& out = s_scaled[i];
    out.resize(static_cast<size_t>(q.w) * static_cast<size_t>(q.h));
    for (int y = 0; y < q.h; ++y) {
      // Nearest row: scaling 240 rows to 480, output row 5 reads source row 5 * 240 / 480 = 2. The
      // 64-bit product avoids overflow.
      const uint32_t* src = o.px + static_cast<size_t>(static_cast<int64_t>(y) * o.h / q.h) * o.w;
      uint32_t* dst = out.data() + static_cast<size_t>(y) * q.w;
      for (int x = 0; x < q.w; ++x) dst[x] = src[static_cast<int64_t>(x) * o.w / q.w];
    }
    o.px = out.data();
    o.w = q.w;
    o.h = q.h;
  }
  return n;
}

// Set while a picture the CPU composed with its overlays is presented.
bool s_overlays_composed = false;

void draw_overlays(const Frame& f) {
  if (s_overlays_composed) return;
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  Overlay list[5];
  const int n = collect_overlays(W, H, list);
  // Overlay pixels are B, G, R, A bytes: copied as they are onto a BGRA
  // swapchain only.
  if (n == 0 || (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB)) return;
  // The overlays lie one after another in a single buffer: 100 x 20 and 64 x 64 need 8000 + 16384
  // = 24384 bytes.
  uint64_t need = 0;
  for (int i = 0; i < n; ++i) need += static_cast<uint64_t>(list[i].w) * list[i].h * 4;
  const uint32_t slot = f.slot;
  if (s_osd_cap[slot] < need) {
    p_vkQueueWaitIdle(s_queue);
    if (s_osd_buf[slot]) staging_destroy(s_osd_buf[slot], s_osd_mem[slot]);
    // Cleared before the new allocation, so that if it fails the slot is plainly empty: this frame
    // goes out without overlays and the next one tries again.
    s_osd_buf[slot] = VK_NULL_HANDLE;
    s_osd_mem[slot] = VK_NULL_HANDLE;
    s_osd_map[slot] = nullptr;
    s_osd_cap[slot] = 0;
    if (!make_staging(need, &s_osd_buf[slot], &s_osd_mem[slot], &s_osd_map[slot])) return;
    s_osd_cap[slot] = need;
  }
  VkDeviceSize offset = 0;
  for (int i = 0; i < n; ++i) {
    vk_osd_copy_rect(f.cb, f.image, slot, list[i], offset);
    offset += static_cast<VkDeviceSize>(list[i].w) * list[i].h * 4;
  }
}

// Whatever filled the swapchain image must have left it in TRANSFER_DST_OPTIMAL, which both the
// overlay copies and the barrier below assume.
void finish_present(const Frame& f) {
  const VkHostLink& link = host_link();
  draw_overlays(f);
  if (link.osd_present_done) link.osd_present_done();
  image_barrier(f.cb, f.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
  p_vkEndCommandBuffer(f.cb);
  // The image is first touched by a transfer or as a colour attachment, so those stages wait for
  // the acquire while earlier ones may start.
  const VkPipelineStageFlags wait_stage =
      VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s_sem_acquire[f.slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &f.cb;
  si.signalSemaphoreCount = 1;
  // Chosen by image, not by slot: the presentation may hold this semaphore until the same image is
  // acquired again, which can outlast the slot's fence.
  si.pSignalSemaphores = &s_sem_render[f.index];
  p_vkQueueSubmit(s_queue, 1, &si, s_fence[f.slot]);
  const uint64_t t0 = perf_counter();
  if (link.telemetry_compose)
    link.telemetry_compose(3, s_scale, 0, 0, static_cast<int>(s_sc_extent.width),
                           static_cast<int>(s_sc_extent.height), 0, 0);
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s_sem_render[f.index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s_swapchain;
  pi.pImageIndices = &f.index;
  // A failed present is reported to telemetry but not handled here; the swapchain is rebuilt when
  // an acquire returns out of date.
  const VkResult r = p_vkQueuePresentKHR(s_queue, &pi);
  if (link.telemetry_present) link.telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR ? 1 : 0);
  const uint32_t presented_us = elapsed_us(t0, perf_counter());
  s_perf_cur.present_us += presented_us;
  s_swapchain_us += presented_us;
  // Moves on to the other slot. Frames dropped in acquire_present do not get here and so keep
  // their slot.
  ++s_frame_idx;
}

// Called before acquire_present in each present path, so the drawing is dealt with before the
// commands that read its result are recorded.
void finish_drawing() {
  flush_tex_batch();
  flush_geometry();
  vk_gpu_sync_internal();
}

}  // namespace

// The GPU must no longer use these objects; vk_renderer_present_cpu drains the queue first.
// Without a device the handles are just forgotten. The zero size makes the next CPU picture build
// them anew.
void cpres_cache_free() {
  if (s_dev) {
    if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
  }
  s_cpres_img = VK_NULL_HANDLE;
  s_cpres_imem = VK_NULL_HANDLE;
  s_cpres_buf = VK_NULL_HANDLE;
  s_cpres_mem = VK_NULL_HANDLE;
  s_cpres_map = nullptr;
  s_cpres_w = s_cpres_h = 0;
  s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void osd_buffers_free() {
  for (int i = 0; i < 2; ++i) {
    if (s_dev && s_osd_buf[i]) staging_destroy(s_osd_buf[i], s_osd_mem[i]);
    s_osd_buf[i] = VK_NULL_HANDLE;
    s_osd_mem[i] = VK_NULL_HANDLE;
    s_osd_map[i] = nullptr;
    // With zero capacity, the next frame that has overlays allocates a buffer again.
    s_osd_cap[i] = 0;
  }
}

void depth24_mark_scanout_band() {
  int x0, y0, x1, y1, fw, fh;
  // The band's corners are read only when the call reports one, as they are uninitialised
  // otherwise.
  if (sw_depth24_scanout_band(&x0, &y0, &x1, &y1, &fw, &fh)) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

}  // namespace vkr

using namespace vkr;

namespace {

// The last picture presented, so that a paused game (the pause and menu
// loops present without new frames) keeps it on the screen.
struct LastPicture {
  enum Kind { none, vram, wide, cpu } kind = none;
  // Their meaning depends on the kind: x, y, w, h for vram; base, y, h for wide; w, h for cpu.
  int a = 0, b = 0, c = 0, d = 0, smooth = 0, force_4_3 = 0;
  std::vector<uint32_t> pixels;  // the CPU picture (w x h)
};
LastPicture s_last;
// While set, the present functions leave s_last alone. Otherwise a replayed CPU picture would be
// assigned from its own storage, and a composed one would replace the picture being held.
bool s_replaying = false;

}  // namespace

// Compares contents, not pointers, because collect_overlays may rewrite the same storage with new
// pixels. The cheap numbers are tested before the pixels.
bool vkr::HeldComposer::same(int W, int H, const std::vector<uint32_t>& pic, int w, int h, int num, int den,
                             int lines, const ComposeOverlay* list, int n) const {
  if (!valid_ || W != W_ || H != H_ || w != w_ || h != h_ || num != num_ || den != den_ || lines != lines_ || n != n_ ||
      pic != pic_)
    return false;
  for (int i = 0; i < n; ++i) {
    const ComposeOverlay& o = list[i];
    const size_t count = static_cast<size_t>(o.w) * o.h;
    if (o.w != place_[i][0] || o.h != place_[i][1] || o.x != place_[i][2] || o.y != place_[i][3] ||
        count != px_[i].size() || (count && std::memcmp(o.px, px_[i].data(), count * 4) != 0))
      return false;
  }
  return true;
}

// Returns the window-sized result, blending again only if an input changed; `blended` reports
// which. The reference is to the composer's own storage and is overwritten by the next blend.
// `pic` must hold w * h pixels.
const std::vector<uint32_t>& vkr::HeldComposer::compose(int W, int H, const std::vector<uint32_t>& pic, int w, int h,
                                                        int num, int den, int lines, const ComposeOverlay* list, int n,
                                                        bool* blended) {
  // There is room for five overlays; further ones are ignored.
  n = std::max(0, std::min(n, 5));
  const bool kept = same(W, H, pic, w, h, num, den, lines, list, n);
  if (blended) *blended = !kept;
  if (kept) return out_;
  out_.assign(static_cast<size_t>(W) * H, 0u);
  const VkFitRect d = vk_present_fit(W, H, num, den, lines);
  const int dw = d.x1 - d.x0, dh = d.y1 - d.y0;
  // The loops cover the fitted rectangle clipped to the window; the rest stays black. Nearest
  // sampling: with 240 source rows shown on 480, row 101 of the rectangle reads source row 101 *
  // 240 / 480 = 50.
  for (int y = std::max(0, d.y0); y < std::min(H, d.y1); ++y)
    for (int x = std::max(0, d.x0); x < std::min(W, d.x1); ++x)
      out_[static_cast<size_t>(y) * W + x] = pic[static_cast<size_t>((y - d.y0) * h / dh) * w + (x - d.x0) * w / dw];
  for (int i = 0; i < n; ++i) {
    const ComposeOverlay& o = list[i];
    for (int y = 0; y < o.h; ++y) {
      const int ty = o.y + y;
      if (ty < 0 || ty >= H) continue;
      for (int x = 0; x < o.w; ++x) {
        const int tx = o.x + x;
        if (tx < 0 || tx >= W) continue;
        const uint32_t src = o.px[static_cast<size_t>(y) * o.w + x];
        const uint32_t a = src >> 24;
        uint32_t& dst = out_[static_cast<size_t>(ty) * W + tx];
        uint32_t mixed = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const uint32_t sc = (src >> shift) & 0xFFu, dc = (dst >> shift) & 0xFFu;
          // Blends one channel with straight alpha, rounded to nearest. Source 200 over 100 at
          // alpha 128 gives (25600 + 12700 + 127) / 255 = 150. Alpha 255 yields the source exactly
          // and alpha 0 the old value.
          mixed |= ((sc * a + dc * (255u - a) + 127u) / 255u) << shift;
        }
        dst = mixed;
      }
    }
  }
  valid_ = true;
  W_ = W, H_ = H, w_ = w, h_ = h, num_ = num, den_ = den, lines_ = lines, n_ = n;
  // Inputs are copied, pixels included, since the caller's buffers may change before the next
  // comparison.
  pic_ = pic;
  for (int i = 0; i < 5; ++i) {
    if (i >= n) {
      px_[i].clear();
      continue;
    }
    const ComposeOverlay& o = list[i];
    place_[i][0] = o.w, place_[i][1] = o.h, place_[i][2] = o.x, place_[i][3] = o.y;
    px_[i].assign(o.px, o.px + static_cast<size_t>(o.w) * o.h);
  }
  return out_;
}

// Largest centred rectangle of shape num:den in a W x H window. For 4:3 in 1920 x 1080, full width
// would need 1440 rows, so the height decides: 1440 columns, from x 240 to 1680. In 1024 x 1024 it
// is 768 rows, from y 128 to 896.
VkFitRect vk_present_fit(int W, int H, int num, int den, int lines) {
  // An unusable ratio falls back to 4:3, which also avoids dividing by zero.
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  VkFitRect r{};
  const int fitted_h = static_cast<int>(static_cast<int64_t>(W) * den / num);
  if (H >= fitted_h) {
    r = {0, (H - fitted_h) / 2, W, 0};
    r.y1 = r.y0 + fitted_h;
  } else {
    const int fitted_w = static_cast<int>(static_cast<int64_t>(H) * num / den);
    r = {(W - fitted_w) / 2, 0, 0, H};
    r.x1 = r.x0 + fitted_w;
  }
  // 0 or 240 and more leave the rectangle alone. With 120 lines in 1080 rows, the height becomes
  // 120 * 1080 / 240 = 540 and the top moves down by 270.
  if (lines >= 1 && lines <= 239) {
    // A short CPU picture sits where it would in a 240-line screen.
    const int fh = r.y1 - r.y0;
    const int64_t scaled = static_cast<int64_t>(lines) * fh;
    // Keeps at least one row where the division would give 0.
    const int new_h = scaled <= 239 ? 1 : static_cast<int>(scaled / 240);
    r.y0 += (fh - new_h) / 2;
    r.y1 = r.y0 + new_h;
  }
  return r;
}

// 0 means there is no context. A frame skipped by acquire_present still returns 1.
int vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (!s_ctx_ok) return 0;
  if (!s_replaying) s_last = {LastPicture::vram, x, y, w, h, smooth, force_4_3, {}};
  // Comes before finish_drawing and the acquire, so that pixels written by the CPU are part of the
  // picture.
  flush_cpu_upload();
  finish_drawing();
  Frame f{};
  if (!acquire_present(&f)) return 1;
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  const VkFitRect d = force_4_3 ? vk_present_fit(W, H, 4, 3, 0) : vk_present_fit(W, H, s_aspect_num, s_aspect_den, 0);
  // The area is kept inside VRAM; what lies beyond shows black.
  const int x0 = std::clamp(x, 0, kVramW), y0 = std::clamp(y, 0, kVramH);
  // A negative size counts as zero, and the far edges cannot fall below the near ones, so an area
  // outside VRAM becomes empty rather than inverted.
  const int x1 = std::clamp(x + std::max(w, 0), x0, kVramW), y1 = std::clamp(y + std::max(h, 0), y0, kVramH);
  img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (!s_pp_failed && (!pp_init_device_objects() || !pp_init_swapchain_objects())) {
    log_fail("present pass unavailable, using blit");
    // Sticks, so later frames go straight to the blit and the message is not logged every frame.
    s_pp_failed = 1;
  }
  if (!s_pp_failed && x1 > x0 && y1 > y0) {
    // The source area is given as fractions of VRAM, so unlike the blit below it needs no s_scale.
    const bool drawn = pp_draw(f.cb, f.index, f.slot, s_vram_view, smooth, d.x0, d.y0, d.x1, d.y1,
                               static_cast<float>(x0) / kVramW, static_cast<float>(y0) / kVramH,
                               static_cast<float>(x1) / kVramW, static_cast<float>(y1) / kVramH) != 0;
    // VRAM is returned to TRANSFER_SRC whether or not the pass drew. If it did not, the blit takes
    // over in the same command buffer and the next img_to records nothing.
    img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (drawn) {
      finish_present(f);
      perf_record_frame();
      return 1;
    }
  }
  img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  sc_to_transfer(f.cb, f.image);
  sc_clear_black(f.cb, f.image);
  if (x1 > x0 && y1 > y0) {
    const int s = s_scale;
    VkImageBlit blit{};
    blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Blit offsets are in texels of the scaled image: at scale 2, column 320 starts at 640.
    blit.srcOffsets[0] = {x0 * s, y0 * s, 0};
    blit.srcOffsets[1] = {x1 * s, y1 * s, 1};
    blit.dstOffsets[0] = {d.x0, d.y0, 0};
    blit.dstOffsets[1] = {d.x1, d.y1, 1};
    p_vkCmdBlitImage(f.cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  }
  finish_present(f);
  perf_record_frame();
  return 1;
}

namespace {

// One 0x00RRGGBB pixel of the CPU copy of VRAM (15-bit colour).
uint32_t vram_rgb(int x, int y) {
  // Coordinates wrap at 1024 x 512, so an area past the edge reads from the opposite side.
  const uint16_t w = gpu_vram_peek(static_cast<uint32_t>(x) & 1023u, static_cast<uint32_t>(y) & 511u);
  // Widens 5 bits to 8 by repeating the top bits: 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4
  // = 132.
  auto c = [](uint32_t v) { return (v << 3) | (v >> 2); };
  return c(w & 31u) << 16 | c((w >> 5) & 31u) << 8 | c((w >> 10) & 31u);
}

// The held picture as the CPU sees it (w x h, 0x00RRGGBB), with the fit it
// is presented at; false for a picture kept only on the GPU (a wide one).
bool held_picture(std::vector<uint32_t>* px, int* w, int* h, int* num, int* den, int* lines) {
  const LastPicture& l = s_last;
  *num = l.force_4_3 ? 4 : s_aspect_num;
  *den = l.force_4_3 ? 3 : s_aspect_den;
  if (l.kind == LastPicture::cpu) {
    *px = l.pixels;
    *w = l.a, *h = l.b, *lines = l.b;
    return true;
  }
  if (l.kind != LastPicture::vram || l.c <= 0 || l.d <= 0) return false;
  // Brings the CPU copy up to date before gpu_vram_peek reads it.
  vk_renderer_sync_cpu();
  *w = l.c, *h = l.d, *lines = 0;
  px->resize(static_cast<size_t>(l.c) * l.d);
  for (int y = 0; y < l.d; ++y)
    for (int x = 0; x < l.c; ++x) (*px)[static_cast<size_t>(y) * l.c + x] = vram_rgb(l.a + x, l.b + y);
  return true;
}

// A translucent overlay (the runtime menu's backdrop) cannot be copied onto
// the swapchain: the held picture and every overlay are composed on the CPU
// at the window's size, blended, and presented as they are.
bool present_held_composed() {
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  if (W <= 0 || H <= 0) return false;
  Overlay list[5];
  const int n = collect_overlays(W, H, list);
  bool translucent = false;
  // Stops at the first pixel whose alpha is not 255. If there is none, the false below sends the
  // caller to the ordinary present, which copies overlays unblended.
  for (int i = 0; i < n && !translucent; ++i)
    for (int p = 0; p < list[i].w * list[i].h && !translucent; ++p) translucent = (list[i].px[p] >> 24) != 0xFFu;
  if (!translucent) return false;
  std::vector<uint32_t> pic;
  int w = 0, h = 0, num = 4, den = 3, lines = 0;
  if (!held_picture(&pic, &w, &h, &num, &den, &lines)) return false;
  // Static, so a paused loop with an unchanged menu reuses the blended picture.
  static HeldComposer s_composer;
  const std::vector<uint32_t>& out = s_composer.compose(W, H, pic, w, h, num, den, lines, list, n);
  // Presented as it is: fitted to its own shape, which is the window's.
  const int saved_num = s_aspect_num, saved_den = s_aspect_den;
  // With the window's own shape the fit has no bars: for 1280 x 720, the fitted height is 1280 *
  // 720 / 1280 = 720. The saved aspect is put back after the call.
  s_aspect_num = W;
  s_aspect_den = H;
  // The overlays are already in the pixels; draw_overlays would otherwise put them on a second
  // time.
  s_overlays_composed = true;
  vk_renderer_present_cpu(out.data(), W, H, 0, 0);
  s_overlays_composed = false;
  s_aspect_num = saved_num;
  s_aspect_den = saved_den;
  return true;
}

}  // namespace

// Returns 0 if there is no picture to hold, or if a held wide picture no longer has its surface.
int vk_renderer_present_hold_last() {
  if (!s_ctx_ok || s_last.kind == LastPicture::none) return 0;
  // The guest does not run while this is called: VRAM and the wide
  // surfaces still hold what the last present showed.
  s_replaying = true;
  if (present_held_composed()) {
    s_replaying = false;
    return 1;
  }
  int shown = 1;
  const LastPicture& l = s_last;
  switch (l.kind) {
    case LastPicture::vram: shown = vk_renderer_present_vram(l.a, l.b, l.c, l.d, l.smooth, l.force_4_3); break;
    case LastPicture::wide: shown = vk_renderer_present_wide(l.a, l.b, l.c, l.smooth); break;
    case LastPicture::cpu: vk_renderer_present_cpu(l.pixels.data(), l.a, l.b, l.smooth, l.force_4_3); break;
    case LastPicture::none: shown = 0; break;
  }
  // Has to be cleared on every way out, or later pictures would not be remembered.
  s_replaying = false;
  return shown;
}

// Does not touch s_last, so vk_renderer_present_hold_last brings back the picture shown before the
// black frame.
void vk_renderer_present_blank() {
  if (!s_ctx_ok) return;
  finish_drawing();
  Frame f{};
  if (!acquire_present(&f)) return;
  sc_to_transfer(f.cb, f.image);
  sc_clear_black(f.cb, f.image);
  finish_present(f);
  perf_record_frame();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int smooth, int force_4_3) {
  if (!s_ctx_ok || !pixels || w <= 0 || h <= 0) {
    vk_renderer_present_blank();
    return;
  }
  if (!s_replaying) {
    s_last.kind = LastPicture::cpu;
    s_last.a = w, s_last.b = h, s_last.smooth = smooth, s_last.force_4_3 = force_4_3;
    // A full copy, since the caller's pixels need not outlive the call.
    s_last.pixels.assign(pixels, pixels + static_cast<size_t>(w) * h);
  }
  finish_drawing();
  if (s_cpres_w != w || s_cpres_h != h) {
    // The old image and buffer may still be in use by submitted work, so the queue is drained
    // before they are freed.
    p_vkQueueWaitIdle(s_queue);
    cpres_cache_free();
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(w) * h * 4;
    if (!make_staging(bytes, &s_cpres_buf, &s_cpres_mem, &s_cpres_map)) {
      s_cpres_buf = VK_NULL_HANDLE;
      s_cpres_mem = VK_NULL_HANDLE;
      vk_renderer_present_blank();
      return;
    }
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_cpres_img, &s_cpres_imem, nullptr)) {
      // make_image may have failed with its image already created; this frees that together with
      // the staging buffer.
      cpres_cache_free();
      vk_renderer_present_blank();
      return;
    }
    s_cpres_w = w;
    s_cpres_h = h;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  // The buffer is free to write because every earlier call that submitted a copy from it waited
  // for the queue afterwards.
  std::memcpy(s_cpres_map, pixels, static_cast<size_t>(w) * h * 4);
  Frame f{};
  if (!acquire_present(&f)) return;
  // From UNDEFINED on a new image, from TRANSFER_SRC on later frames, where the previous blit left
  // it.
  img_to(f.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
  p_vkCmdCopyBufferToImage(f.cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  img_to(f.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  sc_to_transfer(f.cb, f.image);
  sc_clear_black(f.cb, f.image);
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  // Unlike the VRAM path, the height is passed as the line count, so pictures under 240 lines are
  // not stretched to the full fit.
  const VkFitRect d =
      force_4_3 ? vk_present_fit(W, H, 4, 3, h) : vk_present_fit(W, H, s_aspect_num, s_aspect_den, h);
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {w, h, 1};
  blit.dstOffsets[0] = {d.x0, d.y0, 0};
  blit.dstOffsets[1] = {d.x1, d.y1, 1};
  p_vkCmdBlitImage(f.cb, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  finish_present(f);
  // The staging buffer is written again by the next frame.
  p_vkQueueWaitIdle(s_queue);
  perf_record_frame();
}

// Returns 0, with s_last and the frame state untouched, if no surface has this base. Otherwise
// returns 1, even for a skipped frame.
int vk_renderer_present_wide(int base, int y, int h, int smooth) {
  if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
  int slot = -1;
  for (int i = 0; i < kWideSurfaces; ++i)
    if (s_wide_img[i] && s_wide_base[i] == base) {
      slot = i;
      break;
    }
  if (slot < 0) return 0;
  if (!s_replaying) s_last = {LastPicture::wide, base, y, h, 0, smooth, 0, {}};
  flush_cpu_upload();
  finish_drawing();
  Frame f{};
  if (!acquire_present(&f)) return 1;
  // The width left without the margin on either side, or the full width if nothing would be left.
  const int e = s_wide_w - 2 * s_wide_offset > 0 ? s_wide_w - 2 * s_wide_offset : s_wide_w;
  const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
  // Chosen so that the inner e columns appear at 4:3 and the margins add to the sides. With
  // s_wide_w 428 and offset 54, e is 320 and the shape 1712:960, about 1.78.
  const VkFitRect d = vk_present_fit(W, H, 4 * s_wide_w, 3 * e, 0);
  img_to(f.cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (!s_pp_failed && (!pp_init_device_objects() || !pp_init_swapchain_objects())) {
    log_fail("present pass unavailable, using blit");
    s_pp_failed = 1;
  }
  if (!s_pp_failed && pp_draw(f.cb, f.index, f.slot, s_wide_view[slot], smooth, d.x0, d.y0, d.x1, d.y1, 0.0f,
                              static_cast<float>(y) / kVramH, 1.0f, static_cast<float>(y + h) / kVramH)) {
    // Unlike VRAM, a wide surface is put back to COLOR_ATTACHMENT after use, here and after the
    // blit.
    img_to(f.cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(f);
    perf_record_frame();
    return 1;
  }
  const int s = s_scale;
  sc_to_transfer(f.cb, f.image);
  sc_clear_black(f.cb, f.image);
  img_to(f.cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Rows are clipped to the surface's height; if none are left the frame stays black.
  const int sy0 = std::max(0, y * s), sy1 = std::min(kVramH * s, (y + h) * s);
  if (sy1 > sy0) {
    VkImageBlit blit{};
    blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[0] = {0, sy0, 0};
    blit.srcOffsets[1] = {s_wide_w * s, sy1, 1};
    blit.dstOffsets[0] = {d.x0, d.y0, 0};
    blit.dstOffsets[1] = {d.x1, d.y1, 1};
    p_vkCmdBlitImage(f.cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  }
  img_to(f.cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  finish_present(f);
  perf_record_frame();
  return 1;
}

VkOverlayPlace vk_overlay_place(int kind, int w, int h, int W, int H, float slide) {
  VkOverlayPlace p{0, 0, w, h};
  // Whole-number scale from the window height: 1 below 480, 2 at 1080, at most 8. The margin M
  // grows with it, 16 pixels at 1080.
  const int G = H < 480 ? 1 : std::min(H / 480, 8), M = 8 * G;
  switch (kind) {
    case kVkOverlayMessages:
      p = {M, M, G * w, G * h};
      break;
    case kVkOverlayVolume:
      p.w = G * w;
      p.h = G * h;
      // Right-aligned with the margin, or at the left margin if too wide. At scale 2 in a 1920
      // window, a 100-pixel overlay is 200 wide and starts at 1920 - 16 - 200 = 1704.
      p.x = M + p.w < W ? W - M - p.w : M;
      p.y = p.h < H ? (H - p.h) / 2 : M;
      break;
    case kVkOverlayRecording:
      p.w = G * w;
      p.h = G * h;
      p.x = M + p.w < W ? W - M - p.w : M;
      p.y = M;
      break;
    case kVkOverlayRewind:
      p.w = W;
      // Scales the height with the window, 32 rows becoming 72 at 1080, but keeps the source
      // height where the result would be under 8 rows (3840 / 480).
      p.h = static_cast<int64_t>(h) * H >= 3840 ? static_cast<int>(static_cast<int64_t>(h) * H / 480) : h;
      p.x = 0;
      // Slide 0 puts the strip just below the window and 1 shows it fully. At 0.5, a 72-row strip
      // in 1080 starts at 1080 - 36 = 1044, and the copy clips the rest.
      p.y = H - static_cast<int>(slide * static_cast<float>(p.h) + 0.5f);
      break;
    case kVkOverlayMenu:
      p = {0, 0, W, H};
      break;
    default:
      break;
  }
  return p;
}
