// vkscene: runs a script of renderer operation-table calls through the
// Vulkan table (in a hidden window, under the tests' private X server, with
// Mesa's lavapipe) or through the software table, and writes the whole VRAM
// (1024 x 512 little-endian 16-bit words). The software run is the
// reference; the Vulkan words are those the GPU drew, read back.
//
//   vkscene --backend vulkan|software [--scale N] --out FILE SCRIPT
//
// Exit status 77 when there is no X server or no Vulkan device.
//
// Script lines (numbers decimal or 0x hex; # starts a comment):
//   fill X Y W H C                 copy SX SY DX DY W H
//   upload X Y W H SEED            words from a small generator seeded SEED
//   upload_fill X Y W H C          every word C
//   upload_ramp X Y W H            a smooth 15-bit ramp (red with x, green with y)
//   poke X Y C                     read X Y (prints "read X Y C")
//   semi ENABLED MODE              mask SET CHECK
//   window WORD                    mod R G B RAW
//   area X1 Y1 X2 Y2               offset X Y
//   filter MODE
//   flat_tri X0 Y0 X1 Y1 X2 Y2 C   gouraud_tri X0 Y0 C0 X1 Y1 C1 X2 Y2 C2
//   tex_tri X0 Y0 U0 V0 X1 Y1 U1 V1 X2 Y2 U2 V2 CX CY PAGE
//   shaded_tex_tri X0 Y0 U0 V0 C0 X1 Y1 U1 V1 C1 X2 Y2 U2 V2 C2 CX CY PAGE RAW
//   flat_rect X Y W H C            tex_rect X Y W H U V CX CY PAGE
//   tex_rect_scaled X Y W H U0 V0 U1 V1 CX CY PAGE
//   line X0 Y0 X1 Y1 C             shaded_line X0 Y0 C0 X1 Y1 C1
//   checkpoint                     writes the VRAM as it is now to FILE.pre
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_renderer.h"
#include "sdl/psx_sdl.h"

namespace {

constexpr int kSkip = 77;
std::vector<uint16_t> g_vram(1024 * 512, 0);
const RendererBackend* g_table = &SW_BACKEND;
bool g_vulkan = false;
std::string g_out;

std::vector<uint16_t> generated(int n, uint32_t seed) {
  std::vector<uint16_t> w(static_cast<size_t>(n));
  uint32_t x = seed * 0x9E3779B1u + 0x7F4A7C15u;
  for (auto& v : w) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint16_t>(x >> 11);
  }
  return w;
}

bool write_vram(const std::string& path) {
  if (g_vulkan) vk_renderer_sync_cpu();
  std::ofstream out(path, std::ios::binary);
  for (uint16_t v : g_vram) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
  }
  return static_cast<bool>(out);
}

void run_line(const std::vector<std::string>& t) {
  const RendererBackend& b = *g_table;
  const std::string& op = t[0];
  auto need = [&](size_t n) {
    if (t.size() != n + 1) throw std::runtime_error("bad argument count: " + op);
  };
  auto a = [&](size_t i) { return static_cast<int>(std::strtol(t[i].c_str(), nullptr, 0)); };
  auto c16 = [&](size_t i) { return static_cast<uint16_t>(a(i)); };
  auto c24 = [&](size_t i) { return static_cast<uint32_t>(std::strtoul(t[i].c_str(), nullptr, 0)); };
  if (op == "fill") {
    need(5);
    b.fill_rect(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "copy") {
    need(6);
    b.copy_rect(a(1), a(2), a(3), a(4), a(5), a(6));
  } else if (op == "upload" || op == "upload_fill" || op == "upload_ramp") {
    need(op == "upload_ramp" ? 4 : 5);
    const int w = a(3), h = a(4);
    std::vector<uint16_t> words;
    if (op == "upload") {
      words = generated(w * h, static_cast<uint32_t>(a(5)));
    } else if (op == "upload_fill") {
      words.assign(static_cast<size_t>(w) * h, c16(5));
    } else {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          words.push_back(static_cast<uint16_t>((x * 32 / std::max(w, 1)) | (y * 32 / std::max(h, 1)) << 5 | 16 << 10));
    }
    b.vram_transfer_in(a(1), a(2), w, h, words.data());
  } else if (op == "poke") {
    need(3);
    b.vram_write(a(1), a(2), c16(3));
  } else if (op == "read") {
    need(2);
    std::printf("read %d %d %u\n", a(1), a(2), static_cast<unsigned>(b.vram_read(a(1), a(2))));
  } else if (op == "semi") {
    need(2);
    b.set_semi_transparency(a(1), a(2));
  } else if (op == "mask") {
    need(2);
    b.set_mask_bits(a(1), a(2));
  } else if (op == "window") {
    need(1);
    b.set_texture_window(c24(1));
  } else if (op == "mod") {
    need(4);
    b.set_color_modulation(a(1), a(2), a(3), a(4));
  } else if (op == "area") {
    need(4);
    b.set_draw_area(a(1), a(2), a(3), a(4));
  } else if (op == "offset") {
    need(2);
    b.set_draw_offset(a(1), a(2));
  } else if (op == "filter") {
    need(1);
    b.set_texture_filter(a(1));
  } else if (op == "flat_tri") {
    need(7);
    b.draw_flat_triangle(a(1), a(2), a(3), a(4), a(5), a(6), c16(7));
  } else if (op == "gouraud_tri") {
    need(9);
    b.draw_gouraud_triangle(a(1), a(2), c16(3), a(4), a(5), c16(6), a(7), a(8), c16(9));
  } else if (op == "tex_tri") {
    need(15);
    b.draw_textured_triangle(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13),
                             a(14), a(15));
  } else if (op == "shaded_tex_tri") {
    need(19);
    b.draw_shaded_textured_triangle(a(1), a(2), a(3), a(4), c24(5), a(6), a(7), a(8), a(9), c24(10), a(11), a(12),
                                    a(13), a(14), c24(15), a(16), a(17), a(18), a(19));
  } else if (op == "flat_rect") {
    need(5);
    b.draw_flat_rect(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "tex_rect") {
    need(9);
    b.draw_textured_rect(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9));
  } else if (op == "tex_rect_scaled") {
    need(11);
    b.draw_textured_rect_scaled(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11));
  } else if (op == "line") {
    need(5);
    b.draw_line(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "shaded_line") {
    need(6);
    b.draw_shaded_line(a(1), a(2), c16(3), a(4), a(5), c16(6));
  } else if (op == "checkpoint") {
    need(0);
    if (!write_vram(g_out + ".pre")) throw std::runtime_error("cannot write " + g_out + ".pre");
  } else {
    throw std::runtime_error("unknown operation: " + op);
  }
}

int usage() {
  std::fprintf(stderr, "usage: vkscene --backend vulkan|software [--scale N] --out FILE SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend, script;
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--backend" && i + 1 < argc)
      backend = argv[++i];
    else if (a == "--scale" && i + 1 < argc)
      scale = std::atoi(argv[++i]);
    else if (a == "--out" && i + 1 < argc)
      g_out = argv[++i];
    else if (script.empty())
      script = a;
    else
      return usage();
  }
  if ((backend != "vulkan" && backend != "software") || g_out.empty() || script.empty()) return usage();
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "vkscene: cannot read %s\n", script.c_str());
    return 2;
  }
  PsxSdlWindow* window = nullptr;
  if (backend == "vulkan") {
    if (!std::getenv("DISPLAY") || !psx_sdl_init_video()) {
      std::fprintf(stderr, "vkscene: no X server\n");
      return kSkip;
    }
    window = psx_sdl_create_window("vkscene", 320, 240, PSX_SDL_WINDOW_VULKAN | PSX_SDL_WINDOW_HIDDEN);
    if (!window) {
      std::fprintf(stderr, "vkscene: no Vulkan window: %s\n", psx_sdl_error());
      return kSkip;
    }
    g_table = vk_backend_get();
    g_vulkan = true;
  }
  g_table->init(g_vram.data());
  g_table->set_scale(scale);
  if (g_vulkan) {
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(window)) {
      std::fprintf(stderr, "vkscene: no Vulkan context\n");
      return kSkip;
    }
  }
  std::string line;
  int number = 0;
  try {
    while (std::getline(in, line)) {
      ++number;
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> t;
      for (std::string w; words >> w;) t.push_back(w);
      if (!t.empty()) run_line(t);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkscene: %s line %d: %s\n", script.c_str(), number, e.what());
    return 2;
  }
  const bool ok = write_vram(g_out);
  if (g_vulkan) {
    vk_renderer_shutdown();
    psx_sdl_destroy_window(window);
    psx_sdl_quit();
  }
  return ok ? 0 : 1;
}
