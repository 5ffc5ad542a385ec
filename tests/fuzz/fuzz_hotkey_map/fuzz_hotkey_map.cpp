// libFuzzer target: config.ini's [KeyMap] section as a player or another
// program might leave it (any bytes) through the hotkey map's reader. Every
// action keeps at most four bindings, matching and labels stay in bounds,
// and a label always fits its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/host_keymap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Key names come from SDL, which needs no display for them.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_keymap_load(nullptr);
  host_keymap_parse(std::string(reinterpret_cast<const char*>(data), size));
  uint8_t keys[512] = {};
  if (size > 0) keys[data[0] % 512] = 1;
  for (int action = -1; action <= 18; ++action) {
    char label[16];
    host_keymap_label(action, label, sizeof label);
    if (std::strlen(label) >= sizeof label) std::abort();
    host_keymap_match_event(action, 0x4000003A, 58, 0x00C0);
    host_keymap_down(action, keys, 0x0003);
  }
  return 0;
}
