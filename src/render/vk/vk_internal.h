#pragma once
// The Vulkan back end's shared state and internal operations.
//
// The back end keeps its state in file-level variables (named s_*), shared
// by its units through this header, and holds every Vulkan entry point in a
// p_vk* pointer loaded once when the context is made. Everything runs on the
// main thread; nothing here is touched from another thread.

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct PsxSdlWindow;
struct VkHostLink;

namespace vkr {

// ---- Entry points ----
// Looked up through vkGetInstanceProcAddr with the instance, in this order.
#define VKR_INSTANCE_FUNCS(X)                  \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkGetPhysicalDeviceFeatures)               \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkCreateDevice)                            \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetDeviceProcAddr)

// Looked up through vkGetDeviceProcAddr, in this order.
#define VKR_DEVICE_FUNCS(X)          \
  X(vkDestroyDevice)                 \
  X(vkGetDeviceQueue)                \
  X(vkDeviceWaitIdle)                \
  X(vkQueueWaitIdle)                 \
  X(vkCreateSwapchainKHR)            \
  X(vkDestroySwapchainKHR)           \
  X(vkGetSwapchainImagesKHR)         \
  X(vkAcquireNextImageKHR)           \
  X(vkQueuePresentKHR)               \
  X(vkCreateImageView)               \
  X(vkDestroyImageView)              \
  X(vkCreateImage)                   \
  X(vkDestroyImage)                  \
  X(vkGetImageMemoryRequirements)    \
  X(vkBindImageMemory)               \
  X(vkCreateBuffer)                  \
  X(vkDestroyBuffer)                 \
  X(vkGetBufferMemoryRequirements)   \
  X(vkBindBufferMemory)              \
  X(vkAllocateMemory)                \
  X(vkFreeMemory)                    \
  X(vkMapMemory)                     \
  X(vkUnmapMemory)                   \
  X(vkCreateCommandPool)             \
  X(vkDestroyCommandPool)            \
  X(vkResetCommandPool)              \
  X(vkAllocateCommandBuffers)        \
  X(vkFreeCommandBuffers)            \
  X(vkBeginCommandBuffer)            \
  X(vkEndCommandBuffer)              \
  X(vkResetCommandBuffer)            \
  X(vkQueueSubmit)                   \
  X(vkCreateSemaphore)               \
  X(vkDestroySemaphore)              \
  X(vkCreateFence)                   \
  X(vkDestroyFence)                  \
  X(vkWaitForFences)                 \
  X(vkResetFences)                   \
  X(vkCmdPipelineBarrier)            \
  X(vkCmdClearColorImage)            \
  X(vkCmdClearDepthStencilImage)     \
  X(vkCmdCopyBufferToImage)          \
  X(vkCmdCopyImageToBuffer)          \
  X(vkCmdBlitImage)                  \
  X(vkCmdCopyImage)                  \
  X(vkCreateRenderPass)              \
  X(vkDestroyRenderPass)             \
  X(vkCreateFramebuffer)             \
  X(vkDestroyFramebuffer)            \
  X(vkCreateShaderModule)            \
  X(vkDestroyShaderModule)           \
  X(vkCreatePipelineLayout)          \
  X(vkDestroyPipelineLayout)         \
  X(vkCreateGraphicsPipelines)       \
  X(vkCreateComputePipelines)        \
  X(vkDestroyPipeline)               \
  X(vkCreateDescriptorSetLayout)     \
  X(vkDestroyDescriptorSetLayout)    \
  X(vkCreateDescriptorPool)          \
  X(vkDestroyDescriptorPool)         \
  X(vkAllocateDescriptorSets)        \
  X(vkUpdateDescriptorSets)          \
  X(vkCreateSampler)                 \
  X(vkDestroySampler)                \
  X(vkCmdBeginRenderPass)            \
  X(vkCmdEndRenderPass)              \
  X(vkCmdBindPipeline)               \
  X(vkCmdBindVertexBuffers)          \
  X(vkCmdBindDescriptorSets)         \
  X(vkCmdPushConstants)              \
  X(vkCmdSetViewport)                \
  X(vkCmdSetScissor)                 \
  X(vkCmdSetStencilReference)        \
  X(vkCmdDispatch)                   \
  X(vkCmdDraw)                       \
  X(vkCmdClearAttachments)

#define VKR_DECLARE_PFN(name) extern PFN_##name p_##name;
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
extern PFN_vkCreateInstance p_vkCreateInstance;
VKR_INSTANCE_FUNCS(VKR_DECLARE_PFN)
VKR_DEVICE_FUNCS(VKR_DECLARE_PFN)
#undef VKR_DECLARE_PFN

// ---- Limits ----
inline constexpr int kVramW = 1024;
inline constexpr int kVramH = 512;
inline constexpr uint32_t kMaxSwapImages = 8;
inline constexpr int kStagingSlots = 16;
inline constexpr int kMaxPending = 1024;
inline constexpr int kBlitRing = 64;
inline constexpr int kMaxUpRects = 64;
inline constexpr int kGeoVertexBytes = 72;
inline constexpr int kGeoVertices = 65536;
inline constexpr int kTexVertexBytes = 160;
inline constexpr int kTexVertices = 24576;
// Kinds 0 geometry, 1 textured, 2 blit, 3 textured with the bilinear filter.
inline constexpr int kPipelineCache = 240;
inline constexpr int kWideSurfaces = 4;
inline constexpr int kPerfRing = 256;

// ---- Context and frames (context unit) ----
extern PsxSdlWindow* s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern uint32_t s_qfam;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandPool s_cmd_pool;
extern VkCommandPool s_work_pool;
extern VkCommandBuffer s_cmd[2];
extern VkSemaphore s_sem_acquire[2];
// One per swapchain image: a present may still wait on the semaphore of its
// image while the other frame slot is recorded, so a slot's semaphore would
// be signalled again too early.
extern VkSemaphore s_sem_render[kMaxSwapImages];
extern VkFence s_fence[2];
extern uint32_t s_frame_idx;
extern int s_ctx_ok;
extern int s_ready;

extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern uint32_t s_sc_count;
extern VkImage s_sc_images[kMaxSwapImages];
extern int s_present_mode_req;
extern int s_aspect_num, s_aspect_den;

// ---- VRAM and render targets ----
extern int s_scale;
extern uint16_t* s_vram;
extern VkImage s_vram_img;
extern VkDeviceMemory s_vram_mem;
extern VkImageView s_vram_view;
extern VkImageLayout s_vram_layout;
extern VkImage s_raw_img;
extern VkDeviceMemory s_raw_mem;
extern VkImageView s_raw_view;
extern VkImageLayout s_raw_layout;
extern VkImage s_ds_img;
extern VkDeviceMemory s_ds_mem;
extern VkImageView s_ds_view;
extern VkFormat s_ds_format;
extern VkImage s_scratch_img;
extern VkDeviceMemory s_scratch_mem;
extern VkImageView s_scratch_view;
extern VkImageLayout s_scratch_layout;
extern VkImage s_up_img;
extern VkDeviceMemory s_up_mem;
extern VkImageView s_up_view;
extern VkImageLayout s_up_layout;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack;
extern VkDescriptorSet s_ds_blit_ring[kBlitRing];
extern int s_ds_blit_idx;
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f;
extern VkPipeline s_pipe_cache[kPipelineCache];
extern VkPipeline s_pipe_pack;
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
extern void* s_vmap;
extern void* s_tmap;

// ---- One-shot work and staging ----
struct StagingSlot {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint64_t size;
  void* map;
  int in_use;
};
extern VkCommandBuffer s_work_cb;
extern int s_work_pending;
extern VkBuffer s_pending_buf[kMaxPending];
extern VkDeviceMemory s_pending_mem[kMaxPending];
extern int s_pending_n;
extern StagingSlot s_staging_cache[kStagingSlots];

// ---- Draw state ----
extern int s_texfilter;
extern int s_semi_en, s_semi_mode;
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b;
extern int s_mod_raw;
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];

// ---- Coherence ----
struct Rect5 {
  int valid, x1, y1, x2, y2;
};
// Grows *r to cover (x1, y1)..(x2, y2) as well (all of it when *r is not
// valid); nothing for an empty rectangle.
inline void rect_grow(Rect5* r, int x1, int y1, int x2, int y2) {
  if (x2 < x1 || y2 < y1) return;
  if (!r->valid) {
    *r = {1, x1, y1, x2, y2};
    return;
  }
  r->x1 = x1 < r->x1 ? x1 : r->x1;
  r->y1 = y1 < r->y1 ? y1 : r->y1;
  r->x2 = x2 > r->x2 ? x2 : r->x2;
  r->y2 = y2 > r->y2 ? y2 : r->y2;
}
extern Rect5 s_up_rects[kMaxUpRects];
extern int s_up_nrects;
extern int s_gpu_dirty;
extern Rect5 s_pack_dirty;
extern int s_depth24_skip_up;
extern Rect5 s_d24_skip_fb;

// ---- Geometry and textured batches ----
extern int s_vbase, s_vcount;
extern int s_geo_semi, s_geo_mask, s_geo_check;
extern Rect5 s_geo_bbox;
extern int s_geo_mirror_suppress;
extern int s_tbase, s_tcount;
extern int s_tb_semi, s_tb_mask, s_tb_check, s_tb_filter;
extern int s_tb_twin[4];

// ---- Wide surfaces ----
extern int s_wide_w, s_wide_offset;
extern VkImage s_wide_img[kWideSurfaces];
extern VkDeviceMemory s_wide_mem[kWideSurfaces];
extern VkImageView s_wide_view[kWideSurfaces];
extern VkImage s_wide_ds_img[kWideSurfaces];
extern VkDeviceMemory s_wide_ds_mem[kWideSurfaces];
extern VkImageView s_wide_ds_view[kWideSurfaces];
extern VkFramebuffer s_wide_fb[kWideSurfaces];
extern VkImageLayout s_wide_layout[kWideSurfaces];
extern int s_wide_base[kWideSurfaces];
extern int s_wide_cur;
extern int s_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;

// ---- Presentation ----
extern int s_pp_failed;

// What a paused window shows while an overlay is translucent: the held
// picture (w x h, placed in the W x H window as vk_present_fit places it at
// num:den and `lines`) with each overlay's B, G, R, A pixels blended over it
// at its place. The last composition is kept with copies of what it was
// made of: a paused window presents the same picture and overlays frame
// after frame, and an unchanged set gives the kept one back as it is.
struct ComposeOverlay {
  const uint32_t* px;
  int w, h, x, y;
};
class HeldComposer {
 public:
  // The W x H composition of `pic` and the first `n` overlays (five at
  // most); *blended (when given) says whether it was made anew rather than
  // kept.
  const std::vector<uint32_t>& compose(int W, int H, const std::vector<uint32_t>& pic, int w, int h, int num, int den,
                                       int lines, const ComposeOverlay* list, int n, bool* blended = nullptr);

 private:
  bool same(int W, int H, const std::vector<uint32_t>& pic, int w, int h, int num, int den, int lines,
            const ComposeOverlay* list, int n) const;
  bool valid_ = false;
  int W_ = 0, H_ = 0, w_ = 0, h_ = 0, num_ = 0, den_ = 0, lines_ = 0, n_ = 0;
  int place_[5][4] = {};
  std::vector<uint32_t> pic_, px_[5], out_;
};

// Overlay staging, one buffer per frame slot: the GPU may still copy the
// other slot's overlays while this frame's are written.
extern VkBuffer s_osd_buf[2];
extern VkDeviceMemory s_osd_mem[2];
extern void* s_osd_map[2];
extern uint64_t s_osd_cap[2];
extern VkImage s_cpres_img;
extern VkDeviceMemory s_cpres_imem;
extern VkBuffer s_cpres_buf;
extern VkDeviceMemory s_cpres_mem;
extern void* s_cpres_map;
extern int s_cpres_w, s_cpres_h;
extern VkImageLayout s_cpres_layout;

// ---- Per-frame performance ring ----
struct VkPerfFrame {
  uint32_t f;
  uint64_t qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy,
      geo, tex, wide, wclr;
};
extern VkPerfFrame s_perf_cur;
// Microseconds inside the swapchain's acquire and present calls so far.
extern uint64_t s_swapchain_us;
extern VkPerfFrame s_perf_ring[kPerfRing];
extern uint32_t s_perf_head;
extern uint32_t s_present_idx;
// The frame record step at the end of a completed present.
void perf_record_frame();

// Host services of the presentation (overlays, telemetry, netplay).
const VkHostLink& host_link();

// ---- Helpers ----
// One failure line: "kestralon: vulkan: <text>".
void log_fail(const char* text);
// Microseconds between two SDL performance counter readings.
uint32_t elapsed_us(uint64_t start, uint64_t end);
uint64_t perf_counter();
// Where a draw samples, in VRAM pixels from a scaled pixel's corner: 1/64
// right of and below the top-left of its VRAM pixel (textured primitives
// and blits: every texel coordinate lands inside its texel).
float draw_bias();
// Untextured geometry samples the top-left corner itself, so the device's
// own top-left rule decides pixels on an edge, as the software raster does.
float geo_bias();
inline constexpr VkImageSubresourceRange kColourRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

// Memory, images, buffers, staging and layouts.
int find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags wanted);
// Memory for `req` of a type with `wanted`: 1; 0 when no type has them, -1
// when the allocation failed (*memory then null either way).
int allocate_memory(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, VkDeviceMemory* memory);
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** map);
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** map);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
void staging_cache_free();
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracker, VkImageLayout target);
// One image barrier on the whole of `aspect` (queue families unchanged).
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags src_stage, VkAccessFlags src_access, VkPipelineStageFlags dst_stage,
                   VkAccessFlags dst_access);
// Makes a transfer's writes into `buffer` visible to the host.
void host_read_barrier(VkCommandBuffer cb, VkBuffer buffer);
VkFramebuffer make_framebuffer(VkRenderPass pass, const VkImageView* views, uint32_t count, uint32_t w, uint32_t h);
VkShaderModule make_module(const uint32_t* words, size_t bytes);
// A pipeline's two stages: vertex shader `vs` and fragment shader `fs`, both
// entered at "main".
void shader_stages(VkPipelineShaderStageCreateInfo stages[2], VkShaderModule vs, VkShaderModule fs);
VkCommandBuffer get_work_cb();
// Every work command buffer is free again after the work pool was reset;
// forgotten when the pool is destroyed.
void work_cbs_recycled();
void work_cbs_forget();
// Buffers used by recorded work, handed back after the next wait.
void pending_add(VkBuffer buffer, VkDeviceMemory memory);

// Context.
int pick_device();
int create_swapchain();
void destroy_swapchain();

// Render targets and pipelines.
int create_render_targets();
VkPipeline get_pipeline(int kind, int blend, int stencil, int colour_off);
// A graphics pipeline with one viewport and scissor (dynamic), filled
// triangles without culling, one sample; null on failure.
VkPipeline make_graphics_pipeline(const VkPipelineShaderStageCreateInfo* stages,
                                  const VkPipelineVertexInputStateCreateInfo* vertex_input, VkPrimitiveTopology topology,
                                  const VkPipelineDepthStencilStateCreateInfo* depth_stencil,
                                  const VkPipelineColorBlendStateCreateInfo* blend, const VkDynamicState* dynamic,
                                  uint32_t dynamic_count, VkPipelineLayout layout, VkRenderPass pass);
// The blit shaders' push constants.
struct BlitPush {
  float bias;
  int32_t pass;      // 1: pixels without the mask bit, 2: those with it
  int32_t mask_set;
  int32_t divisor;   // scaled pixels per source pixel
  int32_t src_x, src_y;
  int32_t pad0, pad1;
  int32_t dst[4];    // x0, y0, x1, y1 (exclusive), VRAM pixels
};
static_assert(sizeof(BlitPush) == 48, "blit push constants");
// Opens the drawing pass for blits from `view` of `src` (moved to
// shader-read-only): the next blit set written and bound, the viewport over
// the whole image; null without a work command buffer.
VkCommandBuffer begin_blit_pass(VkImage src, VkImageLayout* tracker, VkImageView view);
// Begins the drawing render pass over `area` (null: the whole image).
void begin_geo_pass(VkCommandBuffer cb, const VkRect2D* area = nullptr);
// The drawing area at the internal scale, clamped to the image.
VkRect2D draw_area_rect();
// Clears a new depth-stencil image to 0 and leaves it as an attachment.
void clear_depth_stencil(VkCommandBuffer cb, VkImage image);
void feedback_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth_stencil);
void set_vp_scissor(VkCommandBuffer cb);
// The next blit descriptor set, written with `view` (synchronising first
// when the ring is used up).
VkDescriptorSet next_blit_set(VkImageView view);

// Work submission and uploads.
void vk_gpu_sync_internal();
void up_add(int x1, int y1, int x2, int y2);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_add(int x1, int y1, int x2, int y2);

// Batches.
void flush_geometry();
void flush_tex_batch();
// Space for `n` more geometry vertices (draws the batch, then synchronises
// when still short); false when the back end is not ready.
bool geo_reserve(int n);

// Pack and readback.
void pack_flush();
// Brings the CPU copy up to date when the GPU holds newer pixels; false when
// the read-back could not be made.
bool readback_cpu();

// Present pass.
int pp_init_device_objects();
int pp_init_swapchain_objects();
int pp_draw(VkCommandBuffer cb, uint32_t image_index, uint32_t slot, VkImageView source, int smooth, int x0,
            int y0, int x1, int y1, float left, float top, float right, float bottom);
void pp_release_swapchain();
void pp_release_device();

// Presentation.
void cpres_cache_free();
void osd_buffers_free();
void depth24_mark_scanout_band();

// Wide surfaces.
int wide_surf_for(int base);
void wide_pass_begin(VkCommandBuffer cb);
void wide_free_all();

// ---- Operations of the table ----
void vkb_init(uint16_t* vram);
int vkb_set_scale(int scale);
int vkb_scale();
void vkb_set_texture_filter(int on);
int vkb_texture_filter();
void vkb_set_semi_transparency(int enabled, int mode);
void vkb_set_mask_bits(int set, int check);
void vkb_set_texture_window(uint32_t word);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int cx, int cy, int page);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       int page, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int page);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   int page);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int vkb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, uint16_t value);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void vkb_set_draw_area(int x1, int y1, int x2, int y2);
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int width, int offset);
int vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
int vkb_wide_set_target(int base);
void vkb_wide_disable_target();
void vkb_wide_clear(int base, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
int vkb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h);

}  // namespace vkr
