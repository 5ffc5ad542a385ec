// Memory types, images with their memory and view, mapped vertex buffers,
// the staging cache, the one-shot work command buffer and the tracked image
// layout transitions.
#include <vector>

#include <initializer_list>

#include "render/vk/vk_internal.h"

namespace vkr {

// Supplies the buffers, images and recording helpers that the present code builds on. A resource
// is created first, asked for its memory requirements, then given memory through allocate_memory
// and bound, and host-visible buffers are mapped once and stay mapped. Staging buffers live in a
// small table that lends them out again instead of freeing them. One-shot work is appended to a
// single open command buffer, s_work_cb, that callers share until it is null again. Layout
// trackers change when a barrier is recorded, not when it runs, so command buffers have to be
// submitted in the order they were recorded.
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
int s_work_pending = 0;
// Entry i here belongs with entry i of s_pending_mem; the first s_pending_n pairs are in use.
VkBuffer s_pending_buf[kMaxPending] = {};
VkDeviceMemory s_pending_mem[kMaxPending] = {};
int s_pending_n = 0;
// A slot with a null buffer is empty. One with a buffer is either lent out (in_use 1) or idle and
// still mapped, ready for make_staging.
StagingSlot s_staging_cache[kStagingSlots] = {};

namespace {
// Work command buffers allocated from the work pool; the first s_work_next
// were handed out since the pool was last reset (the rest are free).
std::vector<VkCommandBuffer> s_work_cbs;
size_t s_work_next = 0;

// Null handles are skipped, so a half-built pair can be passed. The memory goes last because
// unmapping needs it alive and the buffer is bound to it.
void destroy_buffer(VkBuffer buffer, VkDeviceMemory memory, bool mapped) {
  if (mapped && memory) p_vkUnmapMemory(s_dev, memory);
  if (buffer) p_vkDestroyBuffer(s_dev, buffer, nullptr);
  if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
}

// The stages and accesses a layout stands for in a layout barrier: on the
// source side (what came before) or the destination side (what follows).
// Only a source can be undefined or a layout nothing touched yet.
void layout_side(VkImageLayout layout, bool source, VkPipelineStageFlags* stage, VkAccessFlags* access) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
      *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      return;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      return;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      *access = VK_ACCESS_TRANSFER_READ_BIT;
      return;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      *access = VK_ACCESS_TRANSFER_WRITE_BIT;
      return;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      // Leaves the switch for the shared case at the end: shader reads in whatever stage, hence
      // ALL_COMMANDS with SHADER_READ.
      break;
    default:  // undefined, the depth-stencil layouts and any other
      if (!source) break;  // a destination other than these is read by shaders
      *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
      *access = 0;
      return;
  }
  *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  *access = VK_ACCESS_SHADER_READ_BIT;
}

}  // namespace

// Gives the lowest index that the resource accepts and that has all wanted flags; extra flags do
// not matter. With type_bits 0b0110, type 1 lacking a wanted flag and type 2 having them, the
// result is 2. -1 means none fits.
int find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags wanted) {
  for (uint32_t i = 0; i < s_memprops.memoryTypeCount; ++i)
    if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & wanted) == wanted)
      return static_cast<int>(i);
  return -1;
}

// Three results: 1 for success, 0 when no memory type fits, -1 when the allocation itself failed.
// Test for 1, since -1 also counts as true; *memory is null in both failures.
int allocate_memory(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, VkDeviceMemory* memory) {
  *memory = VK_NULL_HANDLE;
  const int type = find_memory_type(req.memoryTypeBits, wanted);
  if (type < 0) return 0;
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (p_vkAllocateMemory(s_dev, &mai, nullptr, memory) == VK_SUCCESS) return 1;
  *memory = VK_NULL_HANDLE;
  return -1;
}

// Returns 1 or 0. After a failure past image creation, *image and perhaps *memory still hold live
// handles, which the caller has to destroy. A null view skips the view, as for an image used in
// transfers alone.
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The caller's layout tracker has to start at UNDEFINED too, or the first img_to would name a
  // wrong old layout.
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(s_dev, &ii, nullptr, image) != VK_SUCCESS) {
    *image = VK_NULL_HANDLE;
    log_fail("image create failed");
    return 0;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(s_dev, *image, &req);
  if (allocate_memory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory) != 1) {
    log_fail("image memory alloc failed");
    return 0;
  }
  // Memory has to be bound before a view of the image can be created.
  p_vkBindImageMemory(s_dev, *image, *memory, 0);
  if (view) {
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
      *view = VK_NULL_HANDLE;
      log_fail("image view failed");
      return 0;
    }
  }
  return 1;
}

int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** map) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) {
    *buffer = VK_NULL_HANDLE;
    log_fail("vertex buffer failed");
    return 0;
  }
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
  // Coherent memory lets CPU writes through the lasting map reach the GPU without explicit
  // flushes.
  if (allocate_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, memory) != 1) {
    log_fail("vertex buffer memory failed");
    return 0;
  }
  p_vkBindBufferMemory(s_dev, *buffer, *memory, 0);
  *map = nullptr;
  p_vkMapMemory(s_dev, *memory, 0, size, 0, map);
  return 1;
}

// Lends a mapped buffer of at least the given size, from the cache if one fits, else newly made.
// With idle slots of 64, 256 and 128 KB, a request for 100 KB gets the 128 KB one. Hand it back
// with staging_release or staging_destroy. On failure it returns 0 with the outputs untouched.
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** map) {
  // Best fit among the free slots: the smallest that holds the request, the
  // lowest slot among equals.
  int best = -1;
  for (int i = 0; i < kStagingSlots; ++i) {
    const StagingSlot& s = s_staging_cache[i];
    if (!s.buffer || s.in_use || s.size < size) continue;
    if (best < 0 || s.size < s_staging_cache[best].size) best = i;
  }
  if (best >= 0) {
    StagingSlot& s = s_staging_cache[best];
    s.in_use = 1;
    *buffer = s.buffer;
    *memory = s.memory;
    *map = s.map;
    return 1;
  }
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  // Both directions are allowed, so a cached buffer can serve an upload now and a readback later.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buf = VK_NULL_HANDLE;
  if (p_vkCreateBuffer(s_dev, &bi, nullptr, &buf) != VK_SUCCESS) return 0;
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(s_dev, buf, &req);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (allocate_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &mem) != 1) {
    p_vkDestroyBuffer(s_dev, buf, nullptr);
    return 0;
  }
  p_vkBindBufferMemory(s_dev, buf, mem, 0);
  void* mapped = nullptr;
  if (p_vkMapMemory(s_dev, mem, 0, size, 0, &mapped) != VK_SUCCESS || !mapped) {
    p_vkDestroyBuffer(s_dev, buf, nullptr);
    p_vkFreeMemory(s_dev, mem, nullptr);
    return 0;
  }
  // With a full table the new buffer is handed out without a slot; staging_release then finds no
  // match and destroys it instead of keeping it.
  for (StagingSlot& s : s_staging_cache)
    if (!s.buffer) {
      s = {buf, mem, size, mapped, 1};
      break;
    }
  // Counts new allocations, not cache hits. The size is rounded down to whole KB, so 1500 bytes
  // add 1 and 1000 bytes add 0.
  ++s_perf_cur.alloc;
  s_perf_cur.alloc_kb += static_cast<uint32_t>(size / 1024);
  *buffer = buf;
  *memory = mem;
  *map = mapped;
  return 1;
}

// A cached buffer merely becomes idle and keeps its memory and map. The GPU must be done with it,
// because the next make_staging may lend it out and have it overwritten at once.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer && s.buffer == buffer && s.memory == memory) {
      s.in_use = 0;
      return;
    }
  destroy_buffer(buffer, memory, true);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer && s.buffer == buffer && s.memory == memory) {
      destroy_buffer(s.buffer, s.memory, s.map != nullptr);
      // An emptied slot can take a new buffer; a stale handle left here would be lent out again.
      s = StagingSlot{};
      return;
    }
  destroy_buffer(buffer, memory, true);
}

// Destroys lent-out buffers as well as idle ones, so nobody may use a staging buffer after this.
void staging_cache_free() {
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer) staging_destroy(s.buffer, s.memory);
}

// Covers the one mip level and one layer that make_image creates. With from equal to to it changes
// no layout and just orders the accesses; with from UNDEFINED the old contents may be lost.
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags src_stage, VkAccessFlags src_access, VkPipelineStageFlags dst_stage,
                   VkAccessFlags dst_access) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// When the layout already matches, nothing is recorded, so two writes in the same layout need a
// barrier of their own. From TRANSFER_SRC to SHADER_READ_ONLY, the barrier goes from
// TRANSFER/TRANSFER_READ to ALL_COMMANDS/SHADER_READ.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracker, VkImageLayout target) {
  if (*tracker == target) return;
  VkPipelineStageFlags src_stage = 0, dst_stage = 0;
  VkAccessFlags src_access = 0, dst_access = 0;
  layout_side(*tracker, true, &src_stage, &src_access);
  layout_side(target, false, &dst_stage, &dst_access);
  image_barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, *tracker, target, src_stage, src_access, dst_stage, dst_access);
  *tracker = target;
}

// Makes copies into the buffer visible to CPU reads. The CPU still has to wait for the submission
// to finish before it reads.
void host_read_barrier(VkCommandBuffer cb, VkBuffer buffer) {
  VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.size = VK_WHOLE_SIZE;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &b, 0,
                         nullptr);
}

// The views must be in the order of the pass's attachments. Failure gives a null handle and logs
// nothing.
VkFramebuffer make_framebuffer(VkRenderPass pass, const VkImageView* views, uint32_t count, uint32_t w, uint32_t h) {
  VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = pass;
  fi.attachmentCount = count;
  fi.pAttachments = views;
  fi.width = w;
  fi.height = h;
  fi.layers = 1;
  VkFramebuffer fb = VK_NULL_HANDLE;
  if (p_vkCreateFramebuffer(s_dev, &fi, nullptr, &fb) != VK_SUCCESS) return VK_NULL_HANDLE;
  return fb;
}

// The length is in bytes, not words, and has to be a multiple of 4.
VkShaderModule make_module(const uint32_t* words, size_t bytes) {
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = bytes;
  ci.pCode = words;
  VkShaderModule m = VK_NULL_HANDLE;
  if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

void shader_stages(VkPipelineShaderStageCreateInfo stages[2], VkShaderModule vs, VkShaderModule fs) {
  for (int i = 0; i < 2; ++i) {
    stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? vs : fs;
    stages[i].pName = "main";
  }
}

// Returns the open work command buffer, beginning one if needed, or null without a pool or on
// failure. Each request counts as a one-shot, even when it shares the open buffer. With three
// buffers allocated and the pool reset, the next three begins reuse them and the fourth allocates.
VkCommandBuffer get_work_cb() {
  ++s_perf_cur.oneshot;
  if (s_work_cb) return s_work_cb;
  if (!s_work_pool) return VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (s_work_next < s_work_cbs.size()) {
    cb = s_work_cbs[s_work_next];
  } else {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (p_vkAllocateCommandBuffers(s_dev, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    s_work_cbs.push_back(cb);
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (p_vkBeginCommandBuffer(cb, &bi) != VK_SUCCESS) return VK_NULL_HANDLE;
  // Advanced after a successful begin, so a buffer whose begin failed is tried again by the next
  // call.
  ++s_work_next;
  s_work_cb = cb;
  return cb;
}

// After the work pool was reset every work command buffer is free again.
void work_cbs_recycled() { s_work_next = 0; }

// The work pool is gone, and its command buffers with it.
void work_cbs_forget() {
  s_work_cbs.clear();
  s_work_next = 0;
}

void pending_add(VkBuffer buffer, VkDeviceMemory memory) {
  // The sync has to bring s_pending_n back below kMaxPending, because the writes below use it as
  // their index.
  if (s_pending_n >= kMaxPending) vk_gpu_sync_internal();
  s_pending_buf[s_pending_n] = buffer;
  s_pending_mem[s_pending_n] = memory;
  ++s_pending_n;
}

}  // namespace vkr
