// What the drawing side needs once the VRAM image exists: the raw mirror,
// the depth-stencil image whose stencil bit carries the mask bit, the scratch
// and upload images, the drawing render pass and framebuffer, the sampler,
// the descriptor objects, the pipeline layouts, the shader modules, the pack
// pipeline and the vertex buffers; and the cache of graphics pipelines.
#include <algorithm>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_spirv.h"

namespace vkr {

VkImageView s_vram_view = VK_NULL_HANDLE;
VkImage s_raw_img = VK_NULL_HANDLE;
VkDeviceMemory s_raw_mem = VK_NULL_HANDLE;
VkImageView s_raw_view = VK_NULL_HANDLE;
// The layout the raw mirror will be in once the commands recorded so far have run. Code that moves
// the image passes the address to img_to, so a barrier recorded without it would leave the tracker
// wrong for the next user.
VkImageLayout s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkImage s_ds_img = VK_NULL_HANDLE;
VkDeviceMemory s_ds_mem = VK_NULL_HANDLE;
VkImageView s_ds_view = VK_NULL_HANDLE;
// Chosen for the device in create_render_targets. The depth-stencil image and the render pass
// attachment must both use this same value. The image has no layout tracker because
// clear_depth_stencil leaves it in the attachment layout, where the render pass and
// feedback_barriers expect it.
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkImage s_scratch_img = VK_NULL_HANDLE;
VkDeviceMemory s_scratch_mem = VK_NULL_HANDLE;
VkImageView s_scratch_view = VK_NULL_HANDLE;
VkImageLayout s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkImage s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_up_mem = VK_NULL_HANDLE;
VkImageView s_up_view = VK_NULL_HANDLE;
VkImageLayout s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
// One descriptor set for each blit pass recorded between two syncs. A set may not be rewritten
// while recorded or running commands still use it, so each pass takes the next one instead of
// updating a shared set.
VkDescriptorSet s_ds_blit_ring[kBlitRing] = {};
int s_ds_blit_idx = 0;
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
               s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
// Indexed by vk_pipeline_key. A null entry means the pipeline is not made yet or its creation
// failed; get_pipeline fills entries on first use.
VkPipeline s_pipe_cache[kPipelineCache] = {};
VkPipeline s_pipe_pack = VK_NULL_HANDLE;
VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
// Host addresses of the two mapped vertex buffers: this one for s_vbuf, the next for s_tbuf.
void* s_vmap = nullptr;
void* s_tmap = nullptr;

namespace {

// True when the device can use the format as a depth-stencil attachment in an image with optimal
// tiling; the features for linear tiling are not looked at.
bool ds_attachable(VkFormat f) {
  VkFormatProperties fp{};
  p_vkGetPhysicalDeviceFormatProperties(s_phys, f, &fp);
  return (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Returns null on failure, so the callers can assign and test in one expression. The bindings are
// read only during the call, and a local array will do.
VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = n;
  ci.pBindings = b;
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

// Makes a layout with at most one descriptor set (none when `set` is null) and one push constant
// range starting at offset 0. The stages given here must match those named in vkCmdPushConstants,
// and `size` must cover the pushed struct: PackPush is three int32_t, hence the 12 bytes of the
// pack layout.
VkPipelineLayout make_pl(const VkDescriptorSetLayout* set, VkShaderStageFlags stages, uint32_t size) {
  VkPushConstantRange range{stages, 0, size};
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = set ? 1 : 0;
  ci.pSetLayouts = set;
  ci.pushConstantRangeCount = 1;
  ci.pPushConstantRanges = &range;
  VkPipelineLayout l = VK_NULL_HANDLE;
  if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

// Logs the text and returns 0, the failure result of create_render_targets, so that a failing step
// is a single return statement.
int fail(const char* text) {
  log_fail(text);
  return 0;
}

}  // namespace

// Clears a new depth-stencil image to depth 0 and stencil 0 and leaves it as
// an attachment (also the wide surfaces' images).
void clear_depth_stencil(VkCommandBuffer cb, VkImage image) {
  // Both aspects are named in the barriers and in the clear, as a combined depth-stencil image
  // changes layout as a whole here.
  constexpr VkImageAspectFlags kDs = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  // Starting from the undefined layout discards whatever the image held, which is fine only
  // because the clear rewrites all of it. The commands must be recorded outside a render pass,
  // where Vulkan forbids this kind of clear.
  image_barrier(cb, image, kDs, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkClearDepthStencilValue zero{0.0f, 0};
  const VkImageSubresourceRange range{kDs, 0, 1, 0, 1};
  p_vkCmdClearDepthStencilImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  // The final layout is the one the render pass names as both initial and final for this
  // attachment. The barrier also makes the cleared values visible to the stencil test of the first
  // draw.
  image_barrier(cb, image, kDs, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

// Builds everything in dependency order: images before the views and framebuffer that use them,
// set layouts before the sets and pipeline layouts, modules before the pack pipeline. Returns 1 on
// success. Any failed step returns 0 at once and leaves the earlier objects in their globals for
// the caller to release. It needs the device, s_vram_img and s_scale to be set already.
int create_render_targets() {
  const uint32_t S = static_cast<uint32_t>(s_scale);
  // Size of the scaled images. With 1024 x 512 VRAM and scale 2 this is 2048 x 1024. The raw
  // mirror and the upload image stay at 1x, so they use kVramW and kVramH directly.
  const uint32_t W = kVramW * S, H = kVramH * S;
  // 1. The colour view of the VRAM image.
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = s_vram_img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = kColourRange;
  if (p_vkCreateImageView(s_dev, &vi, nullptr, &s_vram_view) != VK_SUCCESS) {
    // After a failed create call the output is not relied on; the global is put back to null so
    // that it holds either a live handle or nothing. The other create calls below follow the same
    // rule.
    s_vram_view = VK_NULL_HANDLE;
    return fail("vram image view failed");
  }
  // 2. Raw mirror, depth-stencil, scratch and upload images.
  if (!make_image(VK_FORMAT_R16_UINT, kVramW, kVramH,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_STORAGE_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
    return 0;
  s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Vulkan requires devices to support at least one of these two formats as a depth-stencil
  // attachment, so the last branch only gives the variable a definite value before make_image is
  // tried.
  if (ds_attachable(VK_FORMAT_D24_UNORM_S8_UINT))
    s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
  else if (ds_attachable(VK_FORMAT_D32_SFLOAT_S8_UINT))
    s_ds_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  else
    s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
  if (!make_image(s_ds_format, W, H,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
    return 0;
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view))
    return 0;
  s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, kVramW, kVramH,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img,
                  &s_up_mem, &s_up_view))
    return 0;
  s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // 3. The raw mirror and the stencil start at zero.
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return fail("vkAllocateCommandBuffers failed");
  // The clears are only recorded here. They run at the sync near the end of this function, and
  // setting s_work_pending marks that the command buffer holds something to submit.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero{};
  p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &kColourRange);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  clear_depth_stencil(cb, s_ds_img);
  s_work_pending = 1;
  // 4. Render pass, framebuffer, sampler.
  VkAttachmentDescription att[2] = {};
  att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  att[0].samples = VK_SAMPLE_COUNT_1_BIT;
  // Colour is loaded and stored because VRAM keeps its contents from one pass to the next; a pass
  // that cleared or dropped it would erase everything drawn earlier.
  att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The initial and final layouts are equal, so the pass makes no transition of its own. Whoever
  // begins it must have moved the VRAM image to the colour attachment layout first, as
  // begin_blit_pass does.
  att[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[1].format = s_ds_format;
  att[1].samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth is never tested or written by the pipelines of get_pipeline, so its contents may be lost
  // between passes.
  att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Stencil must survive from pass to pass, since it holds the mask bit of the pixels already
  // drawn.
  att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference ds_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &colour_ref;
  sub.pDepthStencilAttachment = &ds_ref;
  // No subpass dependency is declared. The ordering between one pass and the next comes from
  // feedback_barriers, which begin_geo_pass records before it begins the pass.
  VkRenderPassCreateInfo rpi{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rpi.attachmentCount = 2;
  rpi.pAttachments = att;
  rpi.subpassCount = 1;
  rpi.pSubpasses = &sub;
  if (p_vkCreateRenderPass(s_dev, &rpi, nullptr, &s_rpass) != VK_SUCCESS) {
    s_rpass = VK_NULL_HANDLE;
    return fail("render pass failed");
  }
  // The order follows the attachment numbers in the render pass: 0 is colour, 1 is depth-stencil.
  const VkImageView views[2] = {s_vram_view, s_ds_view};
  if (!(s_fbo = make_framebuffer(s_rpass, views, 2, W, H))) return fail("framebuffer failed");
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Nearest filtering is a requirement and not just a preference: the raw mirror is an integer
  // format, which cannot be filtered linearly. The same sampler is used for the VRAM, scratch and
  // other blit sources.
  si.magFilter = VK_FILTER_NEAREST;
  si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxLod = 0.0f;
  if (p_vkCreateSampler(s_dev, &si, nullptr, &s_samp) != VK_SUCCESS) {
    s_samp = VK_NULL_HANDLE;
    return fail("sampler failed");
  }
  // 5. Descriptor set layouts, the pool, the sets.
  const VkDescriptorSetLayoutBinding frag_sampler{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  if (!(s_dsl_tex = make_dsl(&frag_sampler, 1))) return fail("dsl tex");
  if (!(s_dsl_blit = make_dsl(&frag_sampler, 1))) return fail("dsl blit");
  // The pack shader reads the scaled VRAM image through binding 0 and writes the 1x words through
  // binding 1.
  const VkDescriptorSetLayoutBinding pack_b[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  if (!(s_dsl_pack = make_dsl(pack_b, 2))) return fail("dsl pack");
  // The texture set, the pack set and every set of the blit ring hold one sampled image each. Of
  // the 66, two go to the first two sets and 64 are left for the ring, so a kBlitRing above 64
  // needs larger numbers here and in maxSets. Only the pack set has a storage image.
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
  VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dpi.maxSets = 66;
  dpi.poolSizeCount = 2;
  dpi.pPoolSizes = sizes;
  if (p_vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_dpool) != VK_SUCCESS) {
    s_dpool = VK_NULL_HANDLE;
    return fail("desc pool");
  }
  VkDescriptorSetLayout two[2] = {s_dsl_tex, s_dsl_pack};
  VkDescriptorSet sets[2] = {};
  VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  dai.descriptorPool = s_dpool;
  dai.descriptorSetCount = 2;
  dai.pSetLayouts = two;
  if (p_vkAllocateDescriptorSets(s_dev, &dai, sets) != VK_SUCCESS) return fail("desc set alloc");
  s_ds_tex = sets[0];
  s_ds_pack = sets[1];
  // The sets are allocated but not written yet; next_blit_set points each one at its source image
  // when a pass takes it.
  for (VkDescriptorSet& ds : s_ds_blit_ring) {
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &s_dsl_blit;
    if (p_vkAllocateDescriptorSets(s_dev, &dai, &ds) != VK_SUCCESS) {
      ds = VK_NULL_HANDLE;
      return fail("blit set alloc");
    }
  }
  s_ds_blit_idx = 0;
  const VkDescriptorImageInfo raw_info{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorImageInfo vram_info{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  // The same raw view appears under two layouts: read-only when textures are fetched from it,
  // general while the pack writes it. pack_flush moves the image to general before its dispatch
  // and back to read-only after it, to agree with these descriptors.
  const VkDescriptorImageInfo raw_storage{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w[3] = {};
  for (VkWriteDescriptorSet& x : w) {
    x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    x.descriptorCount = 1;
  }
  w[0].dstSet = s_ds_tex;
  w[0].dstBinding = 0;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[0].pImageInfo = &raw_info;
  w[1].dstSet = s_ds_pack;
  w[1].dstBinding = 0;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[1].pImageInfo = &vram_info;
  w[2].dstSet = s_ds_pack;
  w[2].dstBinding = 1;
  w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  w[2].pImageInfo = &raw_storage;
  // These two sets are written once and keep pointing at the same views, unlike the blit sets.
  // Replacing the raw or VRAM view would require writing them again.
  p_vkUpdateDescriptorSets(s_dev, 3, w, 0, nullptr);
  // 6. Pipeline layouts.
  if (!(s_pl_geo = make_pl(nullptr, VK_SHADER_STAGE_VERTEX_BIT, 12))) return fail("pl geo");
  if (!(s_pl_tex = make_pl(&s_dsl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 48)))
    return fail("pl tex");
  if (!(s_pl_blit = make_pl(&s_dsl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 48)))
    return fail("pl blit");
  if (!(s_pl_pack = make_pl(&s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12))) return fail("pl pack");
  // 7. The graphics modules, each attempted.
  s_mod_geo_v = make_module(spv_geo_vert, spv_geo_vert_size);
  s_mod_geo_f = make_module(spv_geo_frag, spv_geo_frag_size);
  s_mod_tex_v = make_module(spv_geo_tex_vert, spv_geo_tex_vert_size);
  s_mod_tex_f = make_module(spv_geo_tex_frag, spv_geo_tex_frag_size);
  s_mod_blit_v = make_module(spv_blit_vert, spv_blit_vert_size);
  s_mod_blit_f = make_module(spv_blit_frag, spv_blit_frag_size);
  if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
    return fail("shader module failed");
  // 8. The pack pipeline; its module is not kept.
  VkShaderModule pack = make_module(spv_pack_comp, spv_pack_comp_size);
  if (!pack) return fail("pack module failed");
  VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cpi.stage.module = pack;
  cpi.stage.pName = "main";
  cpi.layout = s_pl_pack;
  const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cpi, nullptr, &s_pipe_pack);
  // A module is needed only while a pipeline is being created, so it is destroyed before the
  // result is checked and neither path leaks it. The graphics modules are kept instead, because
  // get_pipeline creates its pipelines later.
  p_vkDestroyShaderModule(s_dev, pack, nullptr);
  if (pr != VK_SUCCESS) {
    s_pipe_pack = VK_NULL_HANDLE;
    return fail("pack pipeline failed");
  }
  // 9. Vertex buffers.
  if (!create_buffer_mapped(static_cast<VkDeviceSize>(kGeoVertices) * kGeoVertexBytes, &s_vbuf, &s_vbuf_mem, &s_vmap))
    return 0;
  if (!create_buffer_mapped(static_cast<VkDeviceSize>(kTexVertices) * kTexVertexBytes, &s_tbuf, &s_tbuf_mem, &s_tmap))
    return 0;
  // 10-11. Run the clears, then start the GPU images as a copy of the CPU copy.
  vk_gpu_sync_internal();
  // Set only when every object above exists, because readback_cpu and vkb_copy_rect use it to
  // decide whether the GPU side may be touched. The whole VRAM is then marked for upload, with
  // inclusive corners, and sent.
  s_ready = 1;
  up_add(0, 0, kVramW - 1, kVramH - 1);
  flush_cpu_upload();
  return 1;
}

// Fills in the state common to the graphics pipelines and leaves the rest to the caller. `stages`
// must hold two entries, vertex then fragment. Returns null on failure without logging, so the
// caller reports it.
VkPipeline make_graphics_pipeline(const VkPipelineShaderStageCreateInfo* stages,
                                  const VkPipelineVertexInputStateCreateInfo* vertex_input, VkPrimitiveTopology topology,
                                  const VkPipelineDepthStencilStateCreateInfo* depth_stencil,
                                  const VkPipelineColorBlendStateCreateInfo* blend, const VkDynamicState* dynamic,
                                  uint32_t dynamic_count, VkPipelineLayout layout, VkRenderPass pass) {
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = topology;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are given, with no viewport or scissor values. The `dynamic` list must
  // therefore contain both states, and they must be set in the command buffer before a draw.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so triangles of either winding are drawn.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = dynamic_count;
  dy.pDynamicStates = dynamic;
  VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gi.stageCount = 2;
  gi.pStages = stages;
  gi.pVertexInputState = vertex_input;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = depth_stencil;
  gi.pColorBlendState = blend;
  gi.pDynamicState = &dy;
  gi.layout = layout;
  gi.renderPass = pass;
  gi.subpass = 0;
  VkPipeline pipe = VK_NULL_HANDLE;
  if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gi, nullptr, &pipe) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pipe;
}

// Returns the cached pipeline for the combination, creating it on first use. Null means the key is
// outside the cache or creation failed; a failure is not stored, so the next request tries again.
// Callers must check for null, as gpu_copy_rows does by skipping the draw. All pipelines are made
// for s_rpass.
VkPipeline get_pipeline(int kind, int blend, int stencil, int colour_off) {
  const int key = vk_pipeline_key(kind, blend, stencil, colour_off);
  if (key < 0 || key >= kPipelineCache) return VK_NULL_HANDLE;
  if (s_pipe_cache[key]) return s_pipe_cache[key];

  VkPipelineShaderStageCreateInfo stages[2];
  shader_stages(stages, VK_NULL_HANDLE, VK_NULL_HANDLE);  // the modules follow the kind
  VkPipelineLayout layout = s_pl_geo;
  // The textured fragment shader's constant 0: the bilinear filter's code.
  const VkBool32 filter_on = VK_TRUE;
  // Maps constant id 0 to the four bytes of filter_on. These are locals that the stage refers to
  // by pointer, so they must stay alive until make_graphics_pipeline has returned.
  const VkSpecializationMapEntry filter_entry{0, 0, sizeof filter_on};
  const VkSpecializationInfo filter_spec{1, &filter_entry, sizeof filter_on, &filter_on};
  VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[14] = {};
  VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  if (kind == 0) {
    stages[0].module = s_mod_geo_v;
    stages[1].module = s_mod_geo_f;
    binding.stride = kGeoVertexBytes;
    // Each entry is location, binding, format and byte offset, and must agree with the vertex data
    // written to the buffer and with the shader inputs. The last attribute starts at 56 and takes
    // 16 bytes, so a vertex needs at least 72.
    attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
    attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SINT, 24};
    attrs[3] = {3, 0, VK_FORMAT_R32G32B32A32_SINT, 40};
    attrs[4] = {4, 0, VK_FORMAT_R32G32B32A32_SINT, 56};
    vin.vertexBindingDescriptionCount = 1;
    vin.pVertexBindingDescriptions = &binding;
    vin.vertexAttributeDescriptionCount = 5;
    vin.pVertexAttributeDescriptions = attrs;
  } else if (kind == 1 || kind == 3) {
    stages[0].module = s_mod_tex_v;
    stages[1].module = s_mod_tex_f;
    // Kinds 1 and 3 share shaders, layout and vertex format; they differ only in this constant,
    // which is fixed when the pipeline is made.
    if (kind == 3) stages[1].pSpecializationInfo = &filter_spec;
    layout = s_pl_tex;
    binding.stride = kTexVertexBytes;
    attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
    attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
    attrs[3] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
    attrs[4] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
    attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
    attrs[6] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
    attrs[7] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
    // This float ends at byte 76 while the next attribute starts at 80, so four bytes between them
    // are not read. The last attribute ends at 160, the least size a vertex can have.
    attrs[8] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
    attrs[9] = {9, 0, VK_FORMAT_R32G32B32A32_SINT, 80};
    attrs[10] = {10, 0, VK_FORMAT_R32G32B32A32_SINT, 96};
    attrs[11] = {11, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 112};
    attrs[12] = {12, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 128};
    attrs[13] = {13, 0, VK_FORMAT_R32G32B32A32_SINT, 144};
    vin.vertexBindingDescriptionCount = 1;
    vin.pVertexBindingDescriptions = &binding;
    vin.vertexAttributeDescriptionCount = 14;
    vin.pVertexAttributeDescriptions = attrs;
  } else {
    // Blits have no vertex input: vin keeps its zero counts and the six vertices of a draw come
    // from the vertex shader, so no vertex buffer needs to be bound.
    stages[0].module = s_mod_blit_v;
    stages[1].module = s_mod_blit_f;
    layout = s_pl_blit;
  }
  VkStencilOpState so{};
  so.failOp = VK_STENCIL_OP_KEEP;
  so.depthFailOp = VK_STENCIL_OP_KEEP;
  // Only stencil bit 0 takes part in the compare and can be changed, which also limits the invert
  // below to that bit.
  so.compareMask = 1;
  so.writeMask = 1;
  // Mode 0 draws everywhere and stores the reference value as the new mask bit. The reference is
  // dynamic, so one pipeline serves both for setting and for clearing the bit.
  if (stencil == 0) {
    so.compareOp = VK_COMPARE_OP_ALWAYS;
    so.passOp = VK_STENCIL_OP_REPLACE;
  } else {
    // Modes 1 and 2 draw only where the mask bit equals the reference. With reference 0, as the
    // copy uses under mask checking, a pixel holding 1 is left alone. Mode 1 keeps the 0 of a
    // drawn pixel, mode 2 flips it to 1, so a later draw with the same test cannot touch that
    // pixel again.
    so.compareOp = VK_COMPARE_OP_EQUAL;
    so.passOp = stencil == 2 ? VK_STENCIL_OP_INVERT : VK_STENCIL_OP_KEEP;
  }
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // The depth test stays off from the zero initialisation, so only the stencil test decides
  // whether a fragment is kept. Both faces get the same rule because neither is culled.
  ds.stencilTestEnable = VK_TRUE;
  ds.front = so;
  ds.back = so;
  VkPipelineColorBlendAttachmentState ba{};
  // With colour off a draw changes nothing but the stencil.
  ba.colorWriteMask = colour_off ? 0
                                 : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                       VK_COLOR_COMPONENT_A_BIT;
  float constant = 1.0f;
  // Values outside 1 to 4 leave blending disabled, and the shader's output replaces the pixel.
  if (blend >= 1 && blend <= 4) {
    ba.blendEnable = VK_TRUE;
    ba.alphaBlendOp = VK_BLEND_OP_ADD;
    // Alpha is never blended: the shader's alpha replaces the stored one in all four modes.
    ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    ba.colorBlendOp = VK_BLEND_OP_ADD;
    switch (blend) {
      // F is the colour being drawn and B the one already in VRAM. With F = 200 and B = 100 this
      // gives 150.
      case 1:  // F/2 + B/2
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        constant = 0.5f;
        break;
      case 2:  // F + B
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        break;
      case 3:  // B - F
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        // Reverse subtract computes destination minus source. The normalised format clamps at
        // zero, so B = 50 and F = 80 give 0 and not a wrapped value.
        ba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
        break;
      default:  // F/4 + B
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        // With F = 200 and B = 100 this gives 50 + 100 = 150. Sums above full intensity are
        // clamped by the format.
        constant = 0.25f;
        break;
    }
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &ba;
  // The blend factors above read only the alpha constant; all four are filled with the same value.
  for (float& c : cb.blendConstants) c = constant;
  const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                 VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  const VkPipeline pipe =
      make_graphics_pipeline(stages, &vin, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, &ds, &cb, dyn, 3, layout, s_rpass);
  if (!pipe) {
    log_fail("graphics pipeline create failed");
    return VK_NULL_HANDLE;
  }
  s_pipe_cache[key] = pipe;
  return pipe;
}

// Orders a new pass after the draws of earlier ones without changing any layout. Blending reads
// the stored colour and the mask test reads the stored stencil, so without these barriers a pass
// could work on values from before the previous pass finished writing. Both images must already be
// in their attachment layouts, and the call must come before the render pass begins.
void feedback_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth_stencil) {
  image_barrier(cb, depth_stencil, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
  image_barrier(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}

// Turns the drawing area, whose corners are inclusive 1x pixels, into a rectangle in scaled
// pixels. At scale 2, columns 0 to 319 become offset 0 and width 640.
VkRect2D draw_area_rect() {
  const int S = s_scale;
  // Negative corners are cut to 0, as Vulkan does not accept a negative scissor offset.
  const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
  // An empty or reversed area gives size 0: for columns 100 to 50 the sum is 50 - 100 + 1 = -49.
  // Without the outer max the cast below would turn that into a huge unsigned width.
  const int w = std::max(std::min(s_da_x2, kVramW - 1) - x + 1, 0);
  const int h = std::max(std::min(s_da_y2, kVramH - 1) - y + 1, 0);
  return {{x * S, y * S}, {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S)}};
}

// Begins the drawing pass on the VRAM image and leaves it open; the caller ends it. `area` is in
// scaled pixels and null means the whole image. The VRAM image must already be in the colour
// attachment layout.
void begin_geo_pass(VkCommandBuffer cb, const VkRect2D* area) {
  feedback_barriers(cb, s_vram_img, s_ds_img);
  VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = s_rpass;
  bi.framebuffer = s_fbo;
  // The pass covers what its draws may touch (their scissor lies inside):
  // a software device then works through those tiles of the image alone.
  bi.renderArea =
      area ? *area
           : VkRect2D{{0, 0}, {static_cast<uint32_t>(kVramW * s_scale), static_cast<uint32_t>(kVramH * s_scale)}};
  p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// Opens a pass that draws from `src` into VRAM, with the viewport and source set bound. The caller
// still sets the scissor, pipeline, stencil reference and push constants, and ends the pass. On
// null no pass was begun, so there is nothing to end.
VkCommandBuffer begin_blit_pass(VkImage src, VkImageLayout* tracker, VkImageView view) {
  // Taken before the command buffer because it may sync the GPU, after which a command buffer
  // fetched earlier could no longer be the one to record into.
  const VkDescriptorSet set = next_blit_set(view);
  VkCommandBuffer cb = get_work_cb();
  if (!cb) return VK_NULL_HANDLE;
  const int S = s_scale;
  // Both layout changes come before the pass begins, since images cannot be moved to another
  // layout inside it.
  img_to(cb, src, tracker, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  begin_geo_pass(cb);
  const VkViewport vp{0.0f, 0.0f, static_cast<float>(kVramW * S), static_cast<float>(kVramH * S), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
  return cb;
}

// Hands out the next set of the ring, pointed at `view`, which must be in the read-only layout
// when the blit runs.
VkDescriptorSet next_blit_set(VkImageView view) {
  // When the ring is used up, the sync waits for the work that uses the old sets so they can be
  // rewritten. The index is not reset here: the read below relies on the sync having set it back.
  if (s_ds_blit_idx >= kBlitRing) vk_gpu_sync_internal();
  VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
  const VkDescriptorImageInfo info{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &info;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  return set;
}

}  // namespace vkr
