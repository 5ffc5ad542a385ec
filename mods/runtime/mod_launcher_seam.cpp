// Seam: the mod provider table and the mod selection are not built yet. The
// runtime offers the launcher no provider (its Mods view stays empty and the
// player-settings package is not shown), and there is never a selection to
// commit, so every launch commits nothing and succeeds.
#include "mods/runtime/mod_launcher.h"

namespace KestralonV4 {

ZelvarLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }

}  // namespace KestralonV4

bool mod_runtime_commit(const std::string&, std::string* error, bool) {
  if (error) error->clear();
  return true;
}
