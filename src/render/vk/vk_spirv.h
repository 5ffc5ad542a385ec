#pragma once
// The Vulkan renderer's shaders as SPIR-V 1.3 modules (compiled from
// src/render/vk/shaders when the program is built), each with its size in
// bytes. Entry point "main" everywhere.

#include <cstddef>
#include <cstdint>

extern const uint32_t spv_geo_vert[];
extern const size_t spv_geo_vert_size;
extern const uint32_t spv_geo_frag[];
extern const size_t spv_geo_frag_size;
extern const uint32_t spv_geo_tex_vert[];
extern const size_t spv_geo_tex_vert_size;
extern const uint32_t spv_geo_tex_frag[];
extern const size_t spv_geo_tex_frag_size;
extern const uint32_t spv_blit_vert[];
extern const size_t spv_blit_vert_size;
extern const uint32_t spv_blit_frag[];
extern const size_t spv_blit_frag_size;
extern const uint32_t spv_pack_comp[];
extern const size_t spv_pack_comp_size;
extern const uint32_t spv_present_vert[];
extern const size_t spv_present_vert_size;
extern const uint32_t spv_present_frag[];
extern const size_t spv_present_frag_size;

struct VkSpirvModule {
  const char* name;  // the array's name
  const uint32_t* words;
  size_t bytes;
};
extern const VkSpirvModule kVkSpirvModules[];
extern const int kVkSpirvModuleCount;
