// libFuzzer target: launcher-window.ini as the launcher reads it when its
// window opens; a size it accepts is written back and must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "launcher/host/launcher_ng_capi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "launcher-window.ini").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  int width = 0, height = 0;
  if (!launcher_window_ini_read(path, &width, &height)) return 0;
  if (!launcher_window_ini_write(path, width, height)) std::abort();
  int again_w = 0, again_h = 0;
  if (!launcher_window_ini_read(path, &again_w, &again_h) || again_w != width || again_h != height) std::abort();
  return 0;
}
