// glscene: runs a script of renderer operation-table calls through the
// OpenGL table (in a hidden window, on a private X server under the tests) or
// through the software table, and writes the packed VRAM (1024 x 512
// little-endian 16-bit words). The software run is the reference.
//
//   glscene --backend opengl|software [--scale N] [--dual] --out FILE SCRIPT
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
//   dither ON                      filter MODE
//   flat_tri X0 Y0 X1 Y1 X2 Y2 C   gouraud_tri X0 Y0 C0 X1 Y1 C1 X2 Y2 C2
//   tex_tri X0 Y0 U0 V0 X1 Y1 U1 V1 X2 Y2 U2 V2 CX CY PAGE
//   shaded_tex_tri X0 Y0 U0 V0 C0 X1 Y1 U1 V1 C1 X2 Y2 U2 V2 C2 CX CY PAGE RAW
//   flat_rect X Y W H C            tex_rect X Y W H U V CX CY PAGE
//   tex_rect_scaled X Y W H U0 V0 U1 V1 CX CY PAGE
//   line X0 Y0 X1 Y1 C             shaded_line X0 Y0 C0 X1 Y1 C1
//
// With OpenGL the packed words come from the GPU surface; the program then
// prints "vram_diff N" (words where the GPU side differs from the CPU copy
// after the read-back, 0 when both agree). With --dual the software
// rasteriser draws beside OpenGL as the authority, and "dual_diff N" counts
// the words where OpenGL drew differently from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);
const RendererBackend* g_table = &SW_BACKEND;

long num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

int usage() {
  std::fprintf(stderr, "usage: glscene --backend opengl|software [--scale N] [--dual] --out FILE SCRIPT\n");
  return 2;
}

std::vector<uint16_t> generated(int n, uint32_t seed) {
  std::vector<uint16_t> w(static_cast<size_t>(n));
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& v : w) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint16_t>(x >> 7);
  }
  return w;
}

bool run_line(const std::vector<std::string>& t) {
  const RendererBackend& b = *g_table;
  const std::string& op = t[0];
  auto need = [&](size_t n) {
    if (t.size() != n + 1) throw std::runtime_error("bad argument count: " + op);
  };
  auto a = [&](size_t i) { return static_cast<int>(num(t[i])); };
  if (op == "fill") {
    need(5);
    b.fill_rect(a(1), a(2), a(3), a(4), static_cast<uint16_t>(a(5)));
  } else if (op == "copy") {
    need(6);
    b.copy_rect(a(1), a(2), a(3), a(4), a(5), a(6));
  } else if (op == "upload" || op == "upload_fill") {
    need(5);
    const int w = a(3), h = a(4);
    std::vector<uint16_t> words = op == "upload" ? generated(w * h, static_cast<uint32_t>(a(5)))
                                                 : std::vector<uint16_t>(static_cast<size_t>(w * h),
                                                                         static_cast<uint16_t>(a(5)));
    b.vram_transfer_in(a(1), a(2), w, h, words.data());
  } else if (op == "upload_ramp") {
    need(4);
    const int w = a(3), h = a(4);
    std::vector<uint16_t> words(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        words[static_cast<size_t>(y * w + x)] = static_cast<uint16_t>(((x / 4) & 31) | (((y / 4) & 31) << 5) | (16 << 10));
    b.vram_transfer_in(a(1), a(2), w, h, words.data());
  } else if (op == "poke") {
    need(3);
    b.vram_write(a(1), a(2), static_cast<uint16_t>(a(3)));
  } else if (op == "read") {
    need(2);
    std::printf("read %d %d 0x%04x\n", a(1), a(2), b.vram_read(a(1), a(2)));
  } else if (op == "semi") {
    need(2);
    b.set_semi_transparency(a(1), a(2));
  } else if (op == "mask") {
    need(2);
    b.set_mask_bits(a(1), a(2));
  } else if (op == "window") {
    need(1);
    b.set_texture_window(static_cast<uint32_t>(a(1)));
  } else if (op == "mod") {
    need(4);
    b.set_color_modulation(a(1), a(2), a(3), a(4));
  } else if (op == "area") {
    need(4);
    b.set_draw_area(a(1), a(2), a(3), a(4));
  } else if (op == "offset") {
    need(2);
    b.set_draw_offset(a(1), a(2));
  } else if (op == "dither") {
    need(1);
    if (b.set_dither) b.set_dither(a(1));
  } else if (op == "filter") {
    need(1);
    b.set_texture_filter(a(1));
  } else if (op == "flat_tri") {
    need(7);
    b.draw_flat_triangle(a(1), a(2), a(3), a(4), a(5), a(6), static_cast<uint16_t>(a(7)));
  } else if (op == "gouraud_tri") {
    need(9);
    b.draw_gouraud_triangle(a(1), a(2), static_cast<uint16_t>(a(3)), a(4), a(5), static_cast<uint16_t>(a(6)), a(7),
                            a(8), static_cast<uint16_t>(a(9)));
  } else if (op == "tex_tri") {
    need(15);
    b.draw_textured_triangle(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13), a(14),
                             a(15));
  } else if (op == "shaded_tex_tri") {
    need(19);
    b.draw_shaded_textured_triangle(a(1), a(2), a(3), a(4), static_cast<uint32_t>(num(t[5])), a(6), a(7), a(8),
                                    a(9), static_cast<uint32_t>(num(t[10])), a(11), a(12), a(13), a(14),
                                    static_cast<uint32_t>(num(t[15])), a(16), a(17), a(18), a(19));
  } else if (op == "flat_rect") {
    need(5);
    b.draw_flat_rect(a(1), a(2), a(3), a(4), static_cast<uint16_t>(a(5)));
  } else if (op == "tex_rect") {
    need(9);
    b.draw_textured_rect(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9));
  } else if (op == "tex_rect_scaled") {
    need(11);
    b.draw_textured_rect_scaled(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11));
  } else if (op == "line") {
    need(5);
    b.draw_line(a(1), a(2), a(3), a(4), static_cast<uint16_t>(a(5)));
  } else if (op == "shaded_line") {
    need(6);
    b.draw_shaded_line(a(1), a(2), static_cast<uint16_t>(a(3)), a(4), a(5), static_cast<uint16_t>(a(6)));
  } else {
    return false;
  }
  return true;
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
  std::ifstream in(script_path);
  if (!in) {
    std::fprintf(stderr, "glscene: cannot open %s\n", script_path.c_str());
    return 2;
  }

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

  std::string line;
  int line_no = 0;
  try {
    while (std::getline(in, line)) {
      ++line_no;
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> t;
      for (std::string w; words >> w;) t.push_back(w);
      if (t.empty()) continue;
      if (!run_line(t)) throw std::runtime_error("unknown operation " + t[0]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glscene: %s:%d: %s\n", script_path.c_str(), line_no, e.what());
    return 2;
  }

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
  std::ofstream o(out, std::ios::binary);
  for (uint16_t v : packed) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    o.write(b, 2);
  }
  return o ? 0 : 1;
}
