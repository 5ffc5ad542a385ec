// libFuzzer target: the binding files of the launcher's other system
// profiles; the first byte chooses the reader: the generic keybinds file, the
// NES keybinds file, Genesis settings.ini, Game Boy runtime_prefs.ini, N64
// input.cfg, the SNES [GamepadMap] of config.ini, or an N64 input.ini. What
// each writes must read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"

namespace {

int s_nes_button = 0;  // the NES button an input sets

void check_settles(const std::string& path, void (*load_and_write)(const char*)) {
  load_and_write(path.c_str());
  const std::string once = fuzz_scratch::read_file(path);
  load_and_write(path.c_str());
  if (fuzz_scratch::read_file(path) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 7;
  const std::string path = (fuzz_scratch::folder() / "keybinds.ini").string();
  if (!fuzz_scratch::write_file(path, data + 1, size - 1)) return 0;
  switch (which) {
    case 0:
      check_settles(path, [](const char* p) {
        zelvarui_keybinds_init(p);
        zelvarui_keybinds_save();
      });
      break;
    case 1:
      // One button, chosen by the first byte: every set rewrites the whole
      // file, and each button's line goes through the same writer.
      s_nes_button = (data[0] / 7) % 8;
      check_settles(path, [](const char* p) {
        vui_nes_binds_init(p);
        vui_nes_binds_set(p, 2, s_nes_button, vui_nes_binds_get(p, 2, s_nes_button));
      });
      break;
    case 2:
      check_settles(path, [](const char* p) {
        vui_genesis_binds_init(p);
        vui_genesis_binds_set_key(p, 3, 0, vui_genesis_binds_get_key(p, 3, 0));
      });
      break;
    case 3:
      check_settles(path, [](const char* p) {
        vui_gb_binds_init(p);
        vui_gb_binds_set_slot(p, 7, 1, vui_gb_binds_get_slot(p, 7, 1));
      });
      break;
    case 4: {
      n64_parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
      const std::string once = n64_text();
      n64_parse(once);
      if (n64_text() != once) std::abort();
      break;
    }
    case 5: {
      static LauncherSystemProfile snes{};
      snes.id = "snes";
      static std::unique_ptr<LauncherModel> m(new LauncherModel());
      m->profile = &snes;
      m->max_players = 2;
      g_launcher_config_path = path.c_str();
      char name[64];
      snes_profile_get("0300", "Name", name, sizeof name);
      check_settles(path, [](const char*) { snes_gamepad_set_button(m.get(), 1, 4, 1, 0, 0); });
      break;
    }
    default: {
      vui_n64_pad_binds_init(path.c_str());
      const std::string once = vui_pad_binds_text(&kN64PadSpec, path.c_str());
      if (!fuzz_scratch::write_file(path, once.data(), once.size())) return 0;
      vui_n64_pad_binds_init(path.c_str());
      if (vui_pad_binds_text(&kN64PadSpec, path.c_str()) != once) std::abort();
      break;
    }
  }
  return 0;
}
