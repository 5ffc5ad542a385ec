// libFuzzer target: a memory-card file (any size, any bytes) searched for
// the save icon of the game's serial, as the game panel does for the
// desktop icon.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_scratch.h"
#include "launcher/host/launcher_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "card1.mcd").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  static const char* const kSerials[] = {"SLUS-01234", "scus_944.55", ""};
  uint8_t icon[1024];
  int block = -1;
  if (launcher_icon_from_memcard(path.c_str(), kSerials, 3, icon, &block)) {
    // A found icon lies in a save block, and only colour 0 is transparent.
    if (block < 1 || block > 15) __builtin_trap();
    for (int p = 0; p < 256; ++p)
      if (icon[p * 4 + 3] != 0 && icon[p * 4 + 3] != 255) __builtin_trap();
  }
  return 0;
}
