// sw_scene_guest_dump OUT: boots the guest program gpu_scene (a test ROM)
// through the headless driver, requires it to end with BREAK code 1, and
// writes the VRAM it left to OUT as raw little-endian 15-bit pixels
// (1024 x 512, 1 MiB).
#include <fstream>
#include <iostream>

#include "gpu/gpu.h"
#include "headless_driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sw_scene_guest_dump OUT\n";
    return 2;
  }
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/gpu_scene.rom";
  opt.max_cycles = 100000000;
  const KtbRunResult r = ktb_run_rom(opt);
  if (r.outcome != KtbOutcome::kBreak || r.break_code != 1) {
    std::cerr << "sw_scene_guest_dump: the guest did not pass: " << r.reason << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  const uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) {
    const char b[2] = {static_cast<char>(vram[i] & 0xFF), static_cast<char>(vram[i] >> 8)};
    out.write(b, 2);
  }
  return out ? 0 : 1;
}
