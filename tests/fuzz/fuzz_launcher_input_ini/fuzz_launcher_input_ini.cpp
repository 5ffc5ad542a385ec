// libFuzzer target: input.ini as the launcher's gamepad store reads it when
// the launcher opens. What the store writes for it must read back to the
// same file, and an edit of a device must keep that true.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/psx_pad_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "input.ini").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  vui_psx_pad_binds_init(path.c_str());
  const std::string first = vui_pad_binds_text(&kPsxPadSpec, path.c_str());
  if (!fuzz_scratch::write_file(path, first.data(), first.size())) return 0;
  vui_psx_pad_binds_init(path.c_str());
  if (vui_pad_binds_text(&kPsxPadSpec, path.c_str()) != first) std::abort();
  char guid[40], name[64], label[32];
  if (vui_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name)) {
    vui_psx_pad_binds_set(path.c_str(), guid, 6, 1, 0, 0);
    vui_psx_pad_binds_label(path.c_str(), guid, 6, label, sizeof label);
    const std::string edited = vui_pad_binds_text(&kPsxPadSpec, path.c_str());
    vui_psx_pad_binds_init(path.c_str());
    if (vui_pad_binds_text(&kPsxPadSpec, path.c_str()) != edited) std::abort();
  }
  return 0;
}
