// libFuzzer target: the netplay network settings file as the Netplay view
// reads it; what it accepts is written back and must read the same. The two
// launcher models are made once (a model is large: making one per input
// cost more than everything else); each input starts them from the fields a
// new model holds.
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

// A model whose fields of the file are those of a new model.
struct Model {
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  LauncherModel* fresh() {
    static const std::unique_ptr<LauncherModel> pristine = std::make_unique<LauncherModel>();
    std::memcpy(m->room_host_address, pristine->room_host_address, sizeof m->room_host_address);
    std::memcpy(m->preferred_ip, pristine->preferred_ip, sizeof m->preferred_ip);
    std::memcpy(m->room_port, pristine->room_port, sizeof m->room_port);
    g_lobby_url_edit[0] = '\0';
    return m.get();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZelvarLauncherCNetplayCallbacks table{};
  static const bool ready = chdir(fuzz_scratch::folder().c_str()) == 0;
  static Model first_model, second_model;
  if (!ready) return 0;
  LauncherModel* m = first_model.fresh();
  m->netplay = &table;
  np_apply_network_settings(m, std::string(reinterpret_cast<const char*>(data), size));
  if (!std::memchr(g_lobby_url_edit, 0, sizeof g_lobby_url_edit) ||
      !std::memchr(m->room_host_address, 0, sizeof m->room_host_address) ||
      !std::memchr(m->room_port, 0, sizeof m->room_port))
    std::abort();
  const Fields first = read_back(*m);
  np_save_network_settings(m);
  LauncherModel* again = second_model.fresh();
  again->netplay = &table;
  if (!np_load_network_settings(again)) std::abort();
  if (!(read_back(*again) == first)) std::abort();
  return 0;
}
