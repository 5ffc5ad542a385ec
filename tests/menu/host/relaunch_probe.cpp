// Test program: the menu host's relaunch into the game. Started plainly, it
// attaches a provider of its own, posts the relaunch the menu's Restart
// posts and lets the pause service carry it out (no disc is known); started
// again with --no-launcher it says so and ends.
#include <cstdio>
#include <cstring>

#include "host/wiring/core_links.h"
#include "menu/psx_host_menu.h"

namespace {
const PsxMenuHost* s_host = nullptr;
int attach(void*, void*, void*, const PsxMenuHost* host) {
  s_host = host;
  return 1;
}
int is_open(void*) { return 0; }
const PsxMenuProvider kProvider = {2, "probe", nullptr, attach, nullptr, is_open, nullptr, nullptr, nullptr};
void no_shutdown() {}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-launcher") == 0) {
      std::printf("relaunched with %d argument(s)\n", argc - 1);
      return 0;
    }
  host_install_menu_links();
  psx_menu_host_set_process_args(argc, argv);
  static const PsxMenuExitHooks hooks = {no_shutdown, nullptr};
  psx_menu_host_set_exit_hooks(&hooks);
  if (!psx_menu_host_attach_provider(&kProvider, 0, nullptr, nullptr) || !s_host) return 2;
  s_host->session_set(5, 1);  // a cold restart
  s_host->request_exit(2);
  host_pause_service();
  return 3;  // the relaunch did not happen
}
