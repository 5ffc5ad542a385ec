// sw_scene_dump OUT: sends the reference scene's words to the GPU ports of a
// fresh machine with the software back end and writes the whole VRAM to OUT
// as raw little-endian 15-bit pixels (1024 x 512, 1 MiB).
#include <cstdio>
#include <fstream>
#include <iostream>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_script.h"
#include "gpu_scene/gpu_scene.h"

namespace {
void gp0(uint32_t word) { psx_write_word(0x1F801810u, word); }
void gp1(uint32_t word) { psx_write_word(0x1F801814u, word); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sw_scene_dump OUT\n";
    return 2;
  }
  gpu_test::gpu_script_reset();
  gr_set_backend(0);
  gr_init(gpu_get_vram());
  gpu_scene_emit(gp0, gp1);
  std::ofstream out(argv[1], std::ios::binary);
  const uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) {
    const char b[2] = {static_cast<char>(vram[i] & 0xFF), static_cast<char>(vram[i] >> 8)};
    out.write(b, 2);
  }
  return out ? 0 : 1;
}
