// libFuzzer target: the two host-input settings files as a user or another
// program might leave them (any bytes). The first byte chooses the reader:
// even bytes keybinds.ini, odd bytes input.ini; the rest is the file.
//
// keybinds.ini: the text written from what was read must read back to the
// same tables (the writer and reader agree). input.ini: the deadzone stays
// in range and every source names a real button or axis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/input_mapping.h"
#include "input/psx_keybinds.h"

// Player 1's claimed buttons belong to the per-frame sampling, which is not
// part of this target.
uint32_t g_p1_claimed_buttons = 0;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Key and button names come from SDL, which needs no display for them.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    psx_keybinds_reset_all();
    psx_keybinds_parse(text);
    const std::string once = psx_keybinds_text();
    psx_keybinds_reset_all();
    psx_keybinds_parse(once);
    if (psx_keybinds_text() != once) std::abort();
    for (int p = 1; p <= kKeybindPlayers; ++p)
      for (int i = 0; i < kKeybindInputs; ++i) {
        const int c = psx_keybinds_get_button(p, i);
        if (c < 0 || c > 517) std::abort();
      }
  } else {
    input_config_parse(text);
    if (controller_deadzone < 0 || controller_deadzone > 32767) std::abort();
    for (const PsxButtonMap& entry : controller_map)
      for (const ControllerSource& s : entry.sources) {
        const bool button = s.source_type == 1 && s.index >= 0 && s.index <= 25;
        const bool axis = (s.source_type == 2 || s.source_type == 3) && s.index >= 0 && s.index <= 5;
        if (!button && !axis) std::abort();
      }
  }
  return 0;
}
