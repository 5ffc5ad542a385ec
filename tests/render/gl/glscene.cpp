// glscene: runs a script of renderer operation-table calls through the
// OpenGL table (in a hidden window, on a private X server under the tests) or
// through the software table, and writes the packed VRAM (1024 x 512
// little-endian 16-bit words). The software run is the reference.
//
//   glscene --backend opengl|software [--scale N] [--dual] --out FILE SCRIPT
//
// The script is a scene script (tests/render/scene/scene_script.h).
//
// With OpenGL the packed words come from the GPU surface; the program then
// prints "vram_diff N" (words where the GPU side differs from the CPU copy
// after the read-back, 0 when both agree). With --dual the software
// rasteriser draws beside OpenGL as the authority, and "dual_diff N" counts
// the words where OpenGL drew differently from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"
#include "scene_script.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);
const RendererBackend* g_table = &SW_BACKEND;

int usage() {
  std::fprintf(stderr, "usage: glscene --backend opengl|software [--scale N] [--dual] --out FILE SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend, out, script_path;
  int scale = 1;
  bool dual = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--backend" && i + 1 < argc) backend = argv[++i];
    else if (a == "--scale" && i + 1 < argc) scale = std::atoi(argv[++i]);
    else if (a == "--dual") dual = true;
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (script_path.empty() && a[0] != '-') script_path = a;
    else return usage();
  }
  if ((backend != "opengl" && backend != "software") || out.empty() || script_path.empty()) return usage();

  PsxSdlWindow* window = nullptr;
  if (backend == "opengl") {
    if (!psx_sdl_init_video()) {
      std::fprintf(stderr, "glscene: no video (%s)\n", psx_sdl_error());
      return 77;
    }
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window = psx_sdl_create_window("glscene", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window) {
      std::fprintf(stderr, "glscene: no window (%s)\n", psx_sdl_error());
      return 77;
    }
    g_table = &GL_BACKEND;
    g_table->init(g_vram.data());
    g_table->set_scale(scale);
    gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
    if (!gl_renderer_init_context(window)) {
      std::fprintf(stderr, "glscene: no OpenGL pipeline\n");
      return 1;
    }
  } else {
    g_table->init(g_vram.data());
  }

  // A checkpoint writes the words as the final picture is taken: from the
  // GPU surface with OpenGL.
  const auto checkpoint = [&] {
    std::vector<uint16_t> now = g_vram;
    if (backend == "opengl" && !gl_renderer_fbo_peek(0, 0, 1024, 512, now.data())) return false;
    return scene_write_vram(out + ".pre", now.data());
  };
  if (const int status = scene_script_run("glscene", script_path, *g_table, checkpoint)) return status;

  std::vector<uint16_t> packed = g_vram;
  if (backend == "opengl") {
    uint32_t count = 0;
    int32_t box[4];
    if (dual) {
      gl_renderer_vram_diff(&count, box, nullptr, nullptr);
      std::printf("dual_diff %u\n", count);
    }
    if (!gl_renderer_fbo_peek(0, 0, 1024, 512, packed.data())) {
      std::fprintf(stderr, "glscene: the GPU surface could not be read\n");
      return 1;
    }
    if (!dual) {
      gl_renderer_sync_cpu();
      gl_renderer_vram_diff(&count, box, nullptr, nullptr);
      std::printf("vram_diff %u\n", count);
    }
    gl_renderer_shutdown();
    psx_sdl_destroy_window(window);
    psx_sdl_quit();
  }
  return scene_write_vram(out, packed.data()) ? 0 : 1;
}
