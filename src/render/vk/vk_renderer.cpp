// Seam: the Vulkan back end is not built into the program yet, so there is
// no table and a request for it falls back to software.
#include "render/vk/vk_renderer.h"

const RendererBackend* vk_backend_get() { return nullptr; }

// Without Vulkan no context can be made, so every session presents through
// software; the presentation calls are never reached and do nothing.
void vk_renderer_set_display_aspect(int, int) {}
void vk_renderer_set_present_mode(int) {}
int vk_renderer_init_context(PsxSdlWindow*) { return 0; }
void vk_renderer_shutdown() {}
void vk_renderer_present_vram(int, int, int, int, int, int) {}
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
void vk_renderer_present_blank() {}
void vk_renderer_sync_cpu() {}
