// libFuzzer target: config.ini as the launcher reads its [KeyMap] hotkeys
// and assist keys, and the one-key writer every launcher edit of config.ini
// goes through: writing the same key twice changes nothing the second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/launcher_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "config.ini").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  static std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  m->host_shortcut_count = 4;
  g_launcher_config_path = path.c_str();
  reload_hotkey_display(m.get());
  char slots[4][64];
  for (int i = 0; i < 27; ++i) launcher_binds_hotkey_slots(m.get(), i, slots);
  if (!launcher_ini_kv_write(path.c_str(), "KeyMap", "QuickSave", "F4")) return 0;
  const std::string once = fuzz_scratch::read_file(path);
  if (!launcher_ini_kv_write(path.c_str(), "KeyMap", "QuickSave", "F4")) std::abort();
  if (fuzz_scratch::read_file(path) != once) std::abort();
  reload_hotkey_display(m.get());
  return 0;
}
