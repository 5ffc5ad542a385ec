// Whether a feature's HD texture packs are installed: each resource with a
// texture game id must name a folder the install check accepts. Answers are
// cached per game id and path, since the check walks and decodes the pack.
#include <map>
#include <string>

#include "assets/texture_pack_install.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {

struct InstallStatus {
  std::string status;
  bool installable = false;
};

std::map<std::string, InstallStatus>& install_cache() {
  static std::map<std::string, InstallStatus> cache;
  return cache;
}

InstallStatus validate(const std::string& game_id, const std::string& path) {
  char installed[4096], status[1024];
  const int ok = gpu_hd_textures_validate_install(path.c_str(), game_id.c_str(), installed, sizeof installed, status,
                                                  sizeof status);
  return {status, ok != 0};
}

}  // namespace


bool texture_install_check(const ModPackage& package, const std::string& feature, std::string* error, bool force) {
  RuntimeMods& s = state();
  if (s.manager.feature_option_value(package.id, feature, "replacements") == "false") return true;
  for (const ModResource& r : package.resources) {
    if (r.feature != feature || r.texture_game_id.empty()) continue;
    const std::string path = s.manager.feature_resource_path(package.id, feature, r.id).string();
    const std::string key = r.texture_game_id + "\n" + path;
    auto& cache = install_cache();
    auto it = cache.find(key);
    if (force || it == cache.end()) it = cache.insert_or_assign(key, validate(r.texture_game_id, path)).first;
    if (!it->second.installable) {
      if (error) *error = it->second.status;
      return false;
    }
  }
  return true;
}

}  // namespace KestralonV4
