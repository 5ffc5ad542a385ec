#pragma once
// The Vulkan back end, as the GPU's renderer dispatch reaches it.

#include <cstdint>

struct RendererBackend;

// The Vulkan operation table; null when Vulkan is not built into this program.
const RendererBackend* vk_backend_get();

// ---- Context and presentation (the session's video output and the host
// frame reach them) ----
struct PsxSdlWindow;

void vk_renderer_set_display_aspect(int num, int den);
void vk_renderer_set_present_mode(int swap_interval);
// Creates the Vulkan instance, surface and device; non-zero on success.
int vk_renderer_init_context(PsxSdlWindow* window);
void vk_renderer_shutdown();
void vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int pillarbox);
int vk_renderer_present_wide(int x, int y, int h, int smooth);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int smooth, int pillarbox);
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
