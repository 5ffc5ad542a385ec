// glscene: runs a script of renderer operation-table calls through the
// OpenGL table (in a hidden window, on a private X server under the tests) or
// through the software table, and writes the packed VRAM (1024 x 512
// little-endian 16-bit words). The software run is the reference.
//
//   glscene --backend opengl|software [--scale N] [--dual] [--render-thread]
//           [--max-dim N] [--hires FILE] [--shot FILE] --out FILE SCRIPT
//
// The script is a scene script (tests/render/scene/scene_script.h).
//
// --render-thread runs the script through the render thread's recording
// table. --max-dim lowers the GL size limit (PSX_GL_MAX_DIM: high-resolution
// windows at a large scale; the displayed area 0,0 320x240 is presented once
// before the script, so its window exists while the script draws). --hires
// writes that area as the surface holds it at the output scale (0xAARRGGBB
// words, rows packed); --shot presents it in a 640 x 480 window and writes
// the window as a PNG.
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
#include "render/gl/gl_gpu_link.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"
#include "scene_script.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);
const RendererBackend* g_table = &SW_BACKEND;

int usage() {
  std::fprintf(stderr, "usage: glscene --backend opengl|software [--scale N] [--dual] [--render-thread] "
                       "[--max-dim N] [--hires FILE] [--shot FILE] --out FILE SCRIPT\n");
  return 2;
}

// The screenshot hand-shake of the host, for the one shot this tool asks.
std::string g_shot;
int g_shot_ok = -1;
GlHostLink g_link;

bool write_whole(const char* path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

constexpr int kShotX = 0, kShotY = 0, kShotW = 320, kShotH = 240;

// Through the render thread the table is driven as the emulated GPU drives
// it: CPU writes land in the GPU's own VRAM (the public copy) as they come,
// and the back end is told of them.
RendererBackend g_rt_table;
void gpu_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) g_vram[((y + r) & 511) * 1024 + ((x + c) & 1023)] = words[r * w + c];
  GL_RT_BACKEND.vram_transfer_in(x, y, w, h, words);
}
void gpu_vram_write(int x, int y, uint16_t value) {
  g_vram[(y & 511) * 1024 + (x & 1023)] = value;
  GL_RT_BACKEND.vram_write(x, y, value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend, out, script_path;
  int scale = 1;
  bool dual = false, render_thread = false;
  std::string hires, shot, max_dim;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--backend" && i + 1 < argc) backend = argv[++i];
    else if (a == "--scale" && i + 1 < argc) scale = std::atoi(argv[++i]);
    else if (a == "--dual") dual = true;
    else if (a == "--render-thread") render_thread = true;
    else if (a == "--max-dim" && i + 1 < argc) max_dim = argv[++i];
    else if (a == "--hires" && i + 1 < argc) hires = argv[++i];
    else if (a == "--shot" && i + 1 < argc) shot = argv[++i];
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
    if (!max_dim.empty()) setenv("PSX_GL_MAX_DIM", max_dim.c_str(), 1);
    const int ww = shot.empty() ? 64 : 640, wh = shot.empty() ? 64 : 480;
    window = psx_sdl_create_window("glscene", ww, wh, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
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
    g_link = kGlAbsentHostLink;
    g_link.present_shot_take = [](char* buffer, int size) {
      if (g_shot.empty() || g_shot_ok >= 0 || size <= 0) return 0;
      std::snprintf(buffer, static_cast<size_t>(size), "%s", g_shot.c_str());
      return 1;
    };
    g_link.present_shot_done = [](int ok) { g_shot_ok = ok; };
    g_link.write_file = write_whole;
    gl_host_link_install(&g_link);
    // The displayed area's window exists before anything is drawn.
    if (!max_dim.empty()) gl_renderer_present_vram(kShotX, kShotY, kShotW, kShotH, 0, 0);
    if (render_thread) {
      gl_gpu_link_install();
      gr_set_backend(1);
      if (!gl_renderer_render_thread_start(2)) {
        std::fprintf(stderr, "glscene: the render thread did not start\n");
        return 1;
      }
      g_rt_table = *gl_backend_get();
      g_rt_table.vram_transfer_in = gpu_transfer_in;
      g_rt_table.vram_write = gpu_vram_write;
      g_table = &g_rt_table;
    }
  } else {
    g_table->init(g_vram.data());
  }

  // A checkpoint writes the words as the final picture is taken: from the
  // GPU surface with OpenGL.
  const auto checkpoint = [&] {
    std::vector<uint16_t> now = g_vram;
    if (backend == "opengl" && !gl_renderer_fbo_peek(0, 0, 1024, 512, now.data())) return false;
    // The peek took the context from the render thread: the next frame
    // boundary gives it back, so the rest of the script is recorded too.
    if (render_thread) gl_renderer_render_thread_frame_boundary();
    return scene_write_vram(out + ".pre", now.data());
  };
  if (const int status = scene_script_run("glscene", script_path, *g_table, checkpoint)) return status;

  std::vector<uint16_t> packed = g_vram;
  if (backend == "opengl") {
    if (!shot.empty()) {
      g_shot = shot;
      if (render_thread) gl_renderer_render_thread_frame_boundary();
      gl_renderer_present_vram(kShotX, kShotY, kShotW, kShotH, 0, 0);
      if (render_thread) gl_renderer_render_thread_frame_boundary();
      gl_renderer_render_thread_sync("glscene");
      if (g_shot_ok != 1) {
        std::fprintf(stderr, "glscene: the screenshot was not written\n");
        return 1;
      }
    }
    if (!hires.empty()) {
      GlScaleInfo info{};
      gl_renderer_scale_info(&info);
      const int S = info.output_scale;
      std::vector<uint32_t> argb(static_cast<size_t>(kShotW) * kShotH * S * S);
      int w = 0, h = 0;
      if (!gl_renderer_read_display_hires(kShotX, kShotY, kShotW, kShotH, argb.data(), static_cast<int>(argb.size()),
                                          &w, &h) ||
          !write_whole(hires.c_str(), argb.data(), argb.size() * 4)) {
        std::fprintf(stderr, "glscene: the displayed area could not be read at %dx\n", S);
        return 1;
      }
      std::printf("hires %dx%d%s\n", w, h, info.windows_mode ? " windowed" : "");
    }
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
    if (render_thread) {
      RenderThreadStats st{};
      rt_get_stats(&st);
      std::printf("render_thread records %llu\n", static_cast<unsigned long long>(st.records));
    }
    gl_renderer_shutdown();
    psx_sdl_destroy_window(window);
    psx_sdl_quit();
  }
  return scene_write_vram(out, packed.data()) ? 0 : 1;
}
