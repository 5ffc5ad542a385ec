/*
 * Passes a static two-function link by address, so it outlives the install call.
 */
#include "render/vk/vk_gpu_link.h"

#include "gpu/gpu_links.h"
#include "render/vk/vk_renderer.h"

namespace {
const GpuVkLink kLink = {vk_backend_get, vk_renderer_sync_cpu};
}  // namespace

void vk_gpu_link_install() { gpu_link_install_vk(&kLink); }
