// The HD texture residency beside a save state: a "PHDR" blob with the H
// pack's HDT1 tracking inside. The session runs on a one-image pack over a
// zeroed VRAM. Odd first byte: the rest is a PHDR blob for the session; even:
// an HDT1 state straight to the pack. Nothing crashes, and a state that
// loads saves back to exactly the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/hd_residency.h"
#include "assets/hd_session_internal.h"
#include "assets/hd_texture_pack.h"
#include "assets/hd_textures.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

void open_session() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestralon_fuzz_hdres_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  if (std::FILE* f = std::fopen((dir / "1-0.png").c_str(), "wb")) std::fclose(f);
  char err[256];
  gpu_hd_textures_set_vram(g_vram.data());
  if (!gpu_hd_textures_configure(dir.c_str(), 1, 0, err, sizeof err)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  open_session();
  HdTexturePack* pack = hd_session_h_pack();
  if (data[0] & 1) {
    gpu_hd_textures_residency_load(data + 1, size - 1);
    return 0;
  }
  const bool valid = hd_texture_pack_tracking_state_check(data + 1, size - 1);
  if (hd_texture_pack_tracking_state_load(pack, data + 1, size - 1) != valid) std::abort();
  if (!valid) return 0;
  uint8_t* back = nullptr;
  size_t back_size = 0;
  if (!hd_texture_pack_tracking_state_save(pack, &back, &back_size)) std::abort();
  if (back_size != size - 1 || std::memcmp(back, data + 1, back_size) != 0) std::abort();
  std::free(back);
  return 0;
}
