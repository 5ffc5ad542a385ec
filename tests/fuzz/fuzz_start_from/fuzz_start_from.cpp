// libFuzzer target: the files START FROM reads when the launcher opens. The
// input is cut at each "~~" into a save state, its thumbnail, a replay and
// the build's overlay_codegen_hash.h, laid out as the run-time saves them,
// and the folder is scanned.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/host/psx_start_from.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path game = fuzz_scratch::folder() / "game";
  const fs::path saves = game / "saves";
  std::error_code ec;
  fs::remove_all(game, ec);
  fs::create_directories(saves / "scph1001", ec);
  fs::create_directories(saves / "replays", ec);
  const fs::path files[4] = {saves / "scph1001" / "state_0000ABCD_disc1_slot03.pst",
                             saves / "scph1001" / "state_0000ABCD_disc1_slot03.thumb",
                             saves / "replays" / "run.psxrpl", game / "overlay_codegen_hash.h"};
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  for (int part = 0; part < 4; ++part) {
    const uint8_t* cut = at;
    while (part < 3 && cut + 1 < end && !(cut[0] == '~' && cut[1] == '~')) ++cut;
    if (part == 3 || cut + 1 >= end) cut = end;
    fuzz_scratch::write_file(files[part], at, static_cast<size_t>(cut - at));
    at = cut < end ? cut + 2 : end;
  }
  // A replay slot beside the state, with the replay's bytes.
  fs::copy_file(files[2], saves / "scph1001" / "replay_0000ABCD_disc1_slot01.psxrpl", ec);
  LauncherStartEntry entries[kStartFromListCap * 2];
  LauncherStartScanInfo info{};
  const int n = psx_start_scan(saves.c_str(), game.c_str(), entries, kStartFromListCap * 2, &info);
  for (int i = 0; i < n; ++i)
    if (!std::memchr(entries[i].label, 0, sizeof entries[i].label) || !std::memchr(entries[i].path, 0, sizeof entries[i].path))
      __builtin_trap();
  return 0;
}
