#pragma once
// Hands the Vulkan renderer's operation table to the GPU (gpu/gpu_links.h).

void vk_gpu_link_install();
