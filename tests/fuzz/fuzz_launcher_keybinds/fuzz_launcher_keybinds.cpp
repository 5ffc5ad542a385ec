// libFuzzer target: keybinds.ini as the launcher's keyboard store reads it,
// and the same bytes as a keyboard profile file. What the store writes must
// read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/psx_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "keybinds.ini").string();
  const std::string profile = (fuzz_scratch::folder() / "profile.ini").string();
  if (!fuzz_scratch::write_file(path, data, size) || !fuzz_scratch::write_file(profile, data, size)) return 0;
  vui_psx_binds_init(path.c_str());
  vui_psx_binds_load_profile(path.c_str(), 1, profile.c_str());
  vui_psx_binds_matches_profile(path.c_str(), 2, profile.c_str());
  const std::string first = vui_psx_binds_text(path.c_str());
  if (!fuzz_scratch::write_file(path, first.data(), first.size())) return 0;
  vui_psx_binds_init(path.c_str());
  if (vui_psx_binds_text(path.c_str()) != first) std::abort();
  return 0;
}
