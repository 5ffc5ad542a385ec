// The present pass: a full-screen triangle that scales a source image (the
// VRAM image or a wide surface) into a rectangle of the swapchain image
// through a nearest or a linear sampler, leaving the rest black and the image
// in transfer-destination layout for the overlays. Device objects are made on
// the first present, swapchain objects once per swapchain.
#include <initializer_list>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_spirv.h"

namespace vkr {

namespace {

// Draws one textured triangle per call into a swapchain image, with handles kept in file-level
// statics that double as "already built" flags. pp_init_device_objects must succeed before
// pp_init_swapchain_objects, because the pipeline needs its layout and shader modules, and both
// must succeed before pp_draw. pp_draw adds the view and framebuffer of a swapchain image the
// first time that image is drawn. On teardown pp_release_swapchain goes before pp_release_device;
// the first alone is enough when only the swapchain changes.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// Two sets, so one can be rewritten while the GPU may still be reading the other; pp_draw picks by
// the low bit of its slot.
VkDescriptorSet s_pp_ds[2] = {};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Indexed by swapchain image and filled lazily by pp_draw, so entries stay null for images not
// drawn yet.
VkImageView s_pp_views[kMaxSwapImages] = {};
VkFramebuffer s_pp_fbs[kMaxSwapImages] = {};

VkSampler sampler_of(VkFilter filter) {
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = filter;
  si.minFilter = filter;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Clamping makes linear filtering at the image border repeat the edge texel instead of blending
  // in the opposite side.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkSampler s = VK_NULL_HANDLE;
  if (p_vkCreateSampler(s_dev, &si, nullptr, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
  return s;
}

}  // namespace

// Returns 1 when everything exists, 0 on failure. The pipeline layout is created last, so a
// non-null s_pp_pl proves that all earlier steps succeeded and serves as the early-out test.
int pp_init_device_objects() {
  if (s_pp_pl) return 1;
  s_pp_vs = make_module(spv_present_vert, spv_present_vert_size);
  s_pp_fs = make_module(spv_present_frag, spv_present_frag_size);
  if (!s_pp_vs || !s_pp_fs) return 0;
  s_pp_near = sampler_of(VK_FILTER_NEAREST);
  s_pp_lin = sampler_of(VK_FILTER_LINEAR);
  if (!s_pp_near || !s_pp_lin) return 0;
  const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       nullptr};
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 1;
  li.pBindings = &b;
  if (p_vkCreateDescriptorSetLayout(s_dev, &li, nullptr, &s_pp_dsl) != VK_SUCCESS) {
    s_pp_dsl = VK_NULL_HANDLE;
    return 0;
  }
  // Sized for exactly the two sets allocated below, each holding one combined image sampler.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 2;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &size;
  if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_pp_pool) != VK_SUCCESS) {
    s_pp_pool = VK_NULL_HANDLE;
    return 0;
  }
  // The allocation takes one layout per set, so the same layout is listed twice.
  const VkDescriptorSetLayout layouts[2] = {s_pp_dsl, s_pp_dsl};
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = s_pp_pool;
  ai.descriptorSetCount = 2;
  ai.pSetLayouts = layouts;
  if (p_vkAllocateDescriptorSets(s_dev, &ai, s_pp_ds) != VK_SUCCESS) {
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    return 0;
  }
  // 16 bytes are the four floats of the source rectangle that pp_draw pushes. Stage and size must
  // stay in step with that push.
  const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &s_pp_dsl;
  pli.pushConstantRangeCount = 1;
  pli.pPushConstantRanges = &range;
  if (p_vkCreatePipelineLayout(s_dev, &pli, nullptr, &s_pp_pl) != VK_SUCCESS) {
    s_pp_pl = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// The pipeline is built last and marks completion. The render pass has its own check, so a retry
// after a failed pipeline reuses it instead of creating a second one.
int pp_init_swapchain_objects() {
  if (s_pp_pipe) return 1;
  if (!s_pp_pl) return 0;
  if (!s_pp_rp) {
    VkAttachmentDescription att{};
    att.format = s_sc_format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    // The clear covers the full render area, not just the scissor, and that is what blackens the
    // bars around the drawn rectangle.
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Undefined lets the driver discard the old pixels, which is fine because the clear overwrites
    // them all.
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2] = {};
    // Holds the transition out of the undefined layout until earlier colour output is done. The
    // source access mask stays zero since no previous contents need to be kept.
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Makes the colour writes and the final layout transition complete before later transfer
    // commands read or write the image.
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkRenderPassCreateInfo ri{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ri.attachmentCount = 1;
    ri.pAttachments = &att;
    ri.subpassCount = 1;
    ri.pSubpasses = &sub;
    ri.dependencyCount = 2;
    ri.pDependencies = deps;
    if (p_vkCreateRenderPass(s_dev, &ri, nullptr, &s_pp_rp) != VK_SUCCESS) {
      s_pp_rp = VK_NULL_HANDLE;
      return 0;
    }
  }
  VkPipelineShaderStageCreateInfo stages[2];
  shader_stages(stages, s_pp_vs, s_pp_fs);
  // Left empty: no vertex buffer is bound, so the vertex shader has to produce positions without
  // attributes.
  VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineColorBlendAttachmentState ba{};
  // Blending stays off, so the source replaces the target, but the mask must be set because a zero
  // mask would write nothing.
  ba.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &ba;
  // Dynamic viewport and scissor let the target rectangle change per draw without rebuilding the
  // pipeline.
  const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  s_pp_pipe =
      make_graphics_pipeline(stages, &vin, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, nullptr, &cb, dyn, 2, s_pp_pl, s_pp_rp);
  if (!s_pp_pipe) return 0;
  return 1;
}

// Records the whole pass into cb, which must be recording and outside a render pass. Each failure
// returns 0 before the first command is recorded, so cb is then unchanged. The rectangle needs x1
// > x0 and y1 > y0 with a non-negative origin, since the differences become unsigned scissor
// sizes.
int pp_draw(VkCommandBuffer cb, uint32_t image_index, uint32_t slot, VkImageView source, int smooth, int x0, int y0,
            int x1, int y1, float left, float top, float right, float bottom) {
  // The first bound protects the static arrays, the second the images the current swapchain really
  // has.
  if (image_index >= kMaxSwapImages || image_index >= s_sc_count) return 0;
  if (!s_pp_fbs[image_index]) {
    if (!s_pp_views[image_index]) {
      VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = s_sc_images[image_index];
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = s_sc_format;
      vi.subresourceRange = kColourRange;
      if (p_vkCreateImageView(s_dev, &vi, nullptr, &s_pp_views[image_index]) != VK_SUCCESS) {
        s_pp_views[image_index] = VK_NULL_HANDLE;
        return 0;
      }
    }
    // If this fails the view is kept, and the next call for this image retries only the
    // framebuffer.
    s_pp_fbs[image_index] =
        make_framebuffer(s_pp_rp, &s_pp_views[image_index], 1, s_sc_extent.width, s_sc_extent.height);
    if (!s_pp_fbs[image_index]) return 0;
  }
  // The source must already be in shader-read layout when the commands execute; nothing here
  // transitions it.
  const VkDescriptorImageInfo info{smooth ? s_pp_lin : s_pp_near, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  // Slots 0 and 2 share set 0, slots 1 and 3 share set 1. Work submitted earlier with the same
  // parity must have finished, because a set in use by pending commands may not be updated.
  w.dstSet = s_pp_ds[slot & 1];
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &info;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  VkClearValue clear{};
  clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = s_pp_rp;
  bi.framebuffer = s_pp_fbs[image_index];
  bi.renderArea = {{0, 0}, s_sc_extent};
  bi.clearValueCount = 1;
  bi.pClearValues = &clear;
  p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  // Viewport and scissor cover the same area: x0=240, x1=1680, y0=0, y1=1080 gives 1440 by 1080 at
  // offset 240, leaving columns 0 to 239 black. The scissor cuts off the parts of the oversized
  // triangle outside it.
  const VkViewport vp{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                      static_cast<float>(y1 - y0), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  const VkRect2D sc{{x0, y0}, {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot & 1], 0, nullptr);
  const float rect[4] = {left, top, right, bottom};
  p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof rect, rect);
  // Three vertices in a strip form a single triangle.
  p_vkCmdDraw(cb, 3, 1, 0, 0);
  p_vkCmdEndRenderPass(cb);
  return 1;
}

// The GPU must be done with these objects. Nulling each handle makes a repeated call harmless and
// lets the next init and draws rebuild for the new swapchain.
void pp_release_swapchain() {
  if (!s_dev) return;
  for (uint32_t i = 0; i < kMaxSwapImages; ++i) {
    // The framebuffer refers to the view, so it goes first.
    if (s_pp_fbs[i]) p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
    s_pp_fbs[i] = VK_NULL_HANDLE;
    if (s_pp_views[i]) p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
    s_pp_views[i] = VK_NULL_HANDLE;
  }
  if (s_pp_pipe) p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
  s_pp_pipe = VK_NULL_HANDLE;
  if (s_pp_rp) p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
  s_pp_rp = VK_NULL_HANDLE;
}

// Run pp_release_swapchain first: a leftover s_pp_pipe would make pp_init_swapchain_objects return
// early with a stale pipeline.
void pp_release_device() {
  if (!s_dev) return;
  if (s_pp_pool) p_vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);
  s_pp_pool = VK_NULL_HANDLE;
  // Destroying the pool frees its sets, so their handles are only cleared.
  s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
  if (s_pp_pl) p_vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
  s_pp_pl = VK_NULL_HANDLE;
  if (s_pp_dsl) p_vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
  s_pp_dsl = VK_NULL_HANDLE;
  // The modules live until here because each new swapchain's pipeline is built from them. Looping
  // over pointers lets the statics themselves be nulled.
  for (VkShaderModule* m : {&s_pp_vs, &s_pp_fs}) {
    if (*m) p_vkDestroyShaderModule(s_dev, *m, nullptr);
    *m = VK_NULL_HANDLE;
  }
  for (VkSampler* s : {&s_pp_near, &s_pp_lin}) {
    if (*s) p_vkDestroySampler(s_dev, *s, nullptr);
    *s = VK_NULL_HANDLE;
  }
}

}  // namespace vkr
