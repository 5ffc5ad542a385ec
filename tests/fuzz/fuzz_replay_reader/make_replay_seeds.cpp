// Recordings for the replay reader's fuzz seeds, written by the program's own
// replay writer (against the tests' replay host): an anchored replay with a
// thumbnail, settings and digests, and a power-on replay without cards.
#include <cstdio>
#include <filesystem>
#include <string>

#include "state/replay/fake_replay_host.h"
#include "state/replay_session.h"

namespace {

bool record(const std::string& path, bool power_on, int frames) {
  const uint8_t neutral[4] = {0x80, 0x80, 0x80, 0x80};
  uint16_t b;
  uint8_t s[4];
  if (!(power_on ? replay_session_record_power_on(path.c_str()) : replay_session_record_to(path.c_str()))) return false;
  for (int f = 0; f < frames + 1; ++f) {
    const uint8_t sticks[4] = {static_cast<uint8_t>(f), 0x40, 0x80, 0xC0};
    replay_session_boundary(f % 7 ? 0xFFFF : 0xFFEF, f % 3 ? neutral : sticks, &b, s);
  }
  replay_session_toggle_record();
  replay_session_boundary(0xFFFF, neutral, &b, s);
  return std::filesystem::exists(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  g_fake_host.reset();
  g_fake_host.card_mask = 0;
  g_fake_host.product = "exe_sha256=" + std::string(64, 'c') + "\ncodegen=68ad6057\nplatform=linux-x64\n";
  for (const char* name : {"/anchored.psxrpl", "/power_on.psxrpl"}) std::filesystem::remove(dir + name);
  const bool ok = record(dir + "/anchored.psxrpl", false, 70) && record(dir + "/power_on.psxrpl", true, 130);
  std::printf("replay seeds %s\n", ok ? "written" : "FAILED");
  return ok ? 0 : 1;
}
