// Seam: the Vulkan back end is not built into the program yet, so there is
// no table and a request for it falls back to software.
#include "render/vk/vk_renderer.h"

const RendererBackend* vk_backend_get() { return nullptr; }
