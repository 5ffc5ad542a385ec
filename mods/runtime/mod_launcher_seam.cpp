// Seam: the mod provider table and the mod selection are not built yet. The
// runtime offers the launcher no provider (its Mods view stays empty and the
// player-settings package is not shown), and there is never a selection to
// commit, so every launch commits nothing and succeeds, and no mod limits the
// seats of a match.
#include "mods/runtime/mod_launcher.h"

namespace KestralonV4 {

ZelvarLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }
void mod_runtime_set_launcher_netplay_context(bool) {}
void mod_runtime_set_netplay_lobby_view(bool) {}
// No mod limits a match: it may use every seat of the game.
int mod_runtime_netplay_player_limit(int players) { return players; }

}  // namespace KestralonV4

bool mod_runtime_commit(const std::string&, std::string* error, bool) {
  if (error) error->clear();
  return true;
}
