// The plugin audit. The registry itself is not built yet, so no plugin is
// registered (a plan that names one is refused) and no registered id can be
// undeclared.
#include "mods/runtime/mod_plugins.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

bool mod_plugin_registered(const std::string&) { return false; }

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      audit.errors.push_back(root.string() + ": not a directory");
      continue;
    }
    fs::recursive_directory_iterator it(root, ec), end;
    while (!ec && it != end) {
      const fs::directory_entry& entry = *it;
      std::error_code tec;
      fs::file_type type = entry.symlink_status(tec).type();
      if (tec || type == fs::file_type::unknown || type == fs::file_type::symlink)
        type = entry.status(tec).type();
      if (!tec && type == fs::file_type::regular && entry.path().filename() == "manifest.toml") {
        ModPackage package;
        std::string error;
        if (ModPackageManager::read_manifest(entry.path(), package, &error)) {
          ++audit.manifests;
          for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
        } else {
          audit.errors.push_back(entry.path().string() + ": " + error);
        }
      }
      it.increment(ec);
    }
    if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace KestralonV4
