// libFuzzer target: keybinds.ini as the launcher's keyboard store reads it,
// and (when the first byte is odd) the same bytes as a keyboard profile file
// loaded into a player and compared with another. What the store writes (as
// it reads a file without keys, or when asked for its text) must read back
// to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/psx_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (fuzz_scratch::folder() / "keybinds.ini").string();
  static const std::string profile = (fuzz_scratch::folder() / "profile.ini").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  vui_psx_binds_init(path.c_str());
  if (size && (data[0] & 1)) {
    if (!fuzz_scratch::write_file(profile, data, size)) return 0;
    vui_psx_binds_load_profile(path.c_str(), 1, profile.c_str());
    vui_psx_binds_matches_profile(path.c_str(), 2, profile.c_str());
  }
  // A file the store rewrote as it read it (it held no keys) is what it
  // writes; otherwise the store's text is written.
  std::string first = fuzz_scratch::read_file(path);
  if (first == std::string(reinterpret_cast<const char*>(data), size)) {
    first = vui_psx_binds_text(path.c_str());
    if (!fuzz_scratch::write_file(path, first.data(), first.size())) return 0;
  }
  vui_psx_binds_init(path.c_str());
  if (vui_psx_binds_text(path.c_str()) != first) std::abort();
  return 0;
}
