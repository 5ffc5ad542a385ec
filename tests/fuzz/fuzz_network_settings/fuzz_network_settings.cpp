// libFuzzer target: the netplay network settings file as the Netplay view
// reads it; what it accepts is written back and must read the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/ui/launcher_imgui_netplay.h"

namespace {
struct Fields {
  std::string url, ip, preferred, port;
  bool operator==(const Fields& o) const {
    return url == o.url && ip == o.ip && preferred == o.preferred && port == o.port;
  }
};
Fields read_back(const LauncherModel& m) {
  return {g_lobby_url_edit, m.room_host_address, m.preferred_ip, m.room_port};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZelvarLauncherCNetplayCallbacks table{};
  if (chdir(fuzz_scratch::folder().c_str()) != 0) return 0;
  auto m = std::make_unique<LauncherModel>();
  m->netplay = &table;
  g_lobby_url_edit[0] = '\0';
  np_apply_network_settings(m.get(), std::string(reinterpret_cast<const char*>(data), size));
  if (!std::memchr(g_lobby_url_edit, 0, sizeof g_lobby_url_edit) ||
      !std::memchr(m->room_host_address, 0, sizeof m->room_host_address) ||
      !std::memchr(m->room_port, 0, sizeof m->room_port))
    std::abort();
  const Fields first = read_back(*m);
  np_save_network_settings(m.get());
  auto again = std::make_unique<LauncherModel>();
  again->netplay = &table;
  g_lobby_url_edit[0] = '\0';
  if (!np_load_network_settings(again.get())) std::abort();
  if (!(read_back(*again) == first)) std::abort();
  return 0;
}
