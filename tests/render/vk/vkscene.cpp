// vkscene: runs a scene script (tests/render/scene/scene_script.h) through
// the Vulkan table (in a hidden window, under the tests' private X server,
// with Mesa's lavapipe) or through the software table, and writes the whole
// VRAM (1024 x 512 little-endian 16-bit words). The software run is the
// reference; the Vulkan words are those the GPU drew, read back
// (vk_renderer_sync_cpu).
//
//   vkscene --backend vulkan|software [--scale N] --out FILE SCRIPT
//
// Exit status 77 when there is no X server or no Vulkan device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_renderer.h"
#include "scene_script.h"
#include "sdl/psx_sdl.h"

namespace {

constexpr int kSkip = 77;
std::vector<uint16_t> g_vram(1024 * 512, 0);

int usage() {
  std::fprintf(stderr, "usage: vkscene --backend vulkan|software [--scale N] --out FILE SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend, out, script;
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--backend" && i + 1 < argc)
      backend = argv[++i];
    else if (a == "--scale" && i + 1 < argc)
      scale = std::atoi(argv[++i]);
    else if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (script.empty() && a[0] != '-')
      script = a;
    else
      return usage();
  }
  if ((backend != "vulkan" && backend != "software") || out.empty() || script.empty()) return usage();
  const bool vulkan = backend == "vulkan";
  const RendererBackend* table = &SW_BACKEND;
  PsxSdlWindow* window = nullptr;
  if (vulkan) {
    if (!std::getenv("DISPLAY") || !psx_sdl_init_video()) {
      std::fprintf(stderr, "vkscene: no X server\n");
      return kSkip;
    }
    window = psx_sdl_create_window("vkscene", 320, 240, PSX_SDL_WINDOW_VULKAN | PSX_SDL_WINDOW_HIDDEN);
    if (!window) {
      std::fprintf(stderr, "vkscene: no Vulkan window: %s\n", psx_sdl_error());
      return kSkip;
    }
    table = vk_backend_get();
  }
  table->init(g_vram.data());
  table->set_scale(scale);
  if (vulkan) {
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(window)) {
      std::fprintf(stderr, "vkscene: no Vulkan context\n");
      return kSkip;
    }
  }
  // The words the GPU drew, read back into the CPU copy.
  const auto write = [&](const std::string& path) {
    if (vulkan) vk_renderer_sync_cpu();
    return scene_write_vram(path, g_vram.data());
  };
  if (const int status = scene_script_run("vkscene", script, *table, [&] { return write(out + ".pre"); }))
    return status;
  const bool ok = write(out);
  if (vulkan) {
    vk_renderer_shutdown();
    psx_sdl_destroy_window(window);
    psx_sdl_quit();
  }
  return ok ? 0 : 1;
}
