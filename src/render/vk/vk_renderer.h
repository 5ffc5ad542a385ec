#pragma once
// The Vulkan back end, as the GPU's renderer dispatch reaches it.

struct RendererBackend;

// The Vulkan operation table; null when Vulkan is not built into this program.
const RendererBackend* vk_backend_get();
