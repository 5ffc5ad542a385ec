// Whether a feature's HD texture packs are installed: each resource with a
// texture game id must name a folder the install check accepts. Answers are
// cached per game id and path, since the check walks and decodes the pack.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

#include "assets/texture_pack_install.h"
#include "include/zelvar_launcher_c.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {

// Decides whether texture packs can be used, and lists and sets the paths of a feature's
// resources. The launcher listing and the feature check share one cache of verdicts, while the
// direct query and the path setter run the check afresh. Setting a path for a texture resource
// empties that cache, checks the pack and only then hands the path to the manager, which holds the
// selection.
struct InstallStatus {
  std::string status;
  bool installable = false;
};

// Per texture game id and pack path ("<game id>\n<path>"); emptied whenever a
// texture resource's path is set.
std::map<std::string, InstallStatus>& texture_install_status() {
  static std::map<std::string, InstallStatus> cache;
  return cache;
}

// Both buffers start empty, so a check that writes no text yields empty strings. The installed
// path is passed on even on failure, so callers must look at installable first.
InstallStatus validate(const std::string& game_id, const std::string& path, std::string* installed_path = nullptr) {
  char installed[4096] = "", status[1024] = "";
  const int ok = gpu_hd_textures_validate_install(path.c_str(), game_id.c_str(), installed, sizeof installed, status,
                                                  sizeof status);
  if (installed_path) *installed_path = installed;
  return {status, ok != 0};
}

// N comes from the array itself, so longer text is cut to N - 1 characters and still terminated.
// It does not accept a plain pointer.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace


bool texture_pack_installable(const std::string& game_id, const std::string& path, std::string* status) {
  const InstallStatus st = validate(game_id, path);
  if (status) *status = st.status;
  return st.installable;
}

bool texture_install_check(const ModPackage& package, const std::string& feature, std::string* error, bool force) {
  RuntimeMods& s = state();
  // With replacements turned off the feature needs no pack, so even a missing path passes.
  if (s.manager.feature_option_value(package.id, feature, "replacements") == "false") return true;
  for (const ModResource& r : package.resources) {
    if (r.feature != feature || r.texture_game_id.empty()) continue;
    const std::string path = s.manager.feature_resource_path(package.id, feature, r.id).string();
    // The game id is part of the key because one folder may suit one game and not another.
    const std::string key = r.texture_game_id + "\n" + path;
    auto& cache = texture_install_status();
    auto it = cache.find(key);
    // force replaces a cached verdict, which is how a pack changed on disk under the same path
    // gets noticed.
    if (force || it == cache.end()) it = cache.insert_or_assign(key, validate(r.texture_game_id, path)).first;
    if (!it->second.installable) {
      if (error) *error = it->second.status;
      // Stops at the first pack that fails, so error describes that one alone.
      return false;
    }
  }
  return true;
}

int feature_resource_get(const std::string& package_id, const std::string& feature, int index,
                         ZelvarLauncherCModResource* out) {
  if (!out || index < 0) return 0;
  RuntimeMods& s = state();
  const ModPackage* package = s.manager.selected_package(package_id);
  if (!package) return 0;
  const ModResource* found = nullptr;
  int seen = 0;
  for (const ModResource& r : package->resources) {
    // index counts only visible, active resources of this feature: with a, hidden b and c, index 1
    // gives c. Changing an option can thus shift which resource an index means.
    if (r.feature != feature || r.hidden || !s.manager.feature_resource_active(package_id, feature, r.id)) continue;
    if (seen++ == index) {
      found = &r;
      break;
    }
  }
  if (!found) return 0;
  const std::string path = s.manager.feature_resource_path(package_id, feature, found->id).string();
  std::error_code ec;
  const bool folder = found->format == "directory" || found->format == "folder";
  // An empty path never reaches the file system. The overload with ec reports trouble there
  // instead of throwing, and valid then becomes false.
  const auto type = path.empty() ? std::filesystem::file_type::none : std::filesystem::status(path, ec).type();
  bool valid = !ec && (folder ? type == std::filesystem::file_type::directory : type == std::filesystem::file_type::regular);
  // Reached only once a resource is found, so a return of 0 leaves the caller's struct untouched.
  std::memset(out, 0, sizeof *out);
  put(out->id, found->id);
  put(out->label, found->label);
  put(out->description, found->description);
  put(out->path, path);
  put(out->file_patterns, found->file_patterns);
  put(out->file_description, found->file_description);
  out->required = found->required ? 1 : 0;
  put(out->format, found->format);
  std::string status = path.empty() ? "Not selected" : valid ? "Selected" : "Selected path is missing";
  // For a texture resource the pack check replaces both the status and the validity found above:
  // an existing folder can still be refused.
  if (!found->texture_game_id.empty()) {
    auto& cache = texture_install_status();
    const std::string key = found->texture_game_id + "\n" + path;
    auto it = cache.find(key);
    // Listing again reuses the verdict, so the launcher can ask often without decoding the pack
    // each time.
    if (it == cache.end()) it = cache.emplace(key, validate(found->texture_game_id, path)).first;
    status = it->second.status;
    valid = it->second.installable;
  }
  put(out->status, status);
  out->valid = valid ? 1 : 0;
  return 1;
}

bool feature_resource_set_path(const std::string& package_id, const std::string& feature, const std::string& resource,
                               const std::string& path, std::string* error) {
  RuntimeMods& s = state();
  std::string stored = path;
  const ModPackage* package = s.manager.selected_package(package_id);
  // An empty path clears the selection, so there is nothing to check.
  if (package && !path.empty()) {
    for (const ModResource& r : package->resources) {
      if (r.feature != feature || r.id != resource || r.texture_game_id.empty()) continue;
      // Comes before the replacements test, so old verdicts go even when the pack itself is not
      // checked.
      texture_install_status().clear();
      // With replacements off the path is stored as given, without checking the pack.
      if (s.manager.feature_option_value(package_id, feature, "replacements") == "false") continue;
      std::string installed;
      const InstallStatus st = validate(r.texture_game_id, path, &installed);
      if (!st.installable) {
        if (error) *error = st.status;
        return false;
      }
      // The pack's own folder, absolute and canonical, not the text typed.
      if (!installed.empty()) stored = installed;
    }
  }
  std::string why;
  // Saving is tried only after the manager has accepted the path; whichever step fails puts its
  // reason in why.
  if (!s.manager.set_feature_resource_path(package_id, feature, resource, stored, &why) ||
      !s.manager.save_state(&why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

}  // namespace KestralonV4
