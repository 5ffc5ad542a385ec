// libFuzzer target: the check a downloaded cover passes before it is kept
// (a JPEG or PNG of a plausible size, by its own headers).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "launcher/host/launcher_cover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "launcher-cover.jpg.part").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  int width = 0, height = 0;
  if (launcher_cover_check_file(path.c_str(), &width, &height) && (width <= 0 || height <= 0)) __builtin_trap();
  return 0;
}
