#pragma once
// The plugin registry's queries that program start-up uses: the registered
// ids and the audit of mod manifests against them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace KestralonV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no audited manifest declares
  std::vector<std::string> declared;    // distinct ids the manifests declare, ascending
  std::vector<std::string> errors;      // one per unreadable root or manifest
  std::size_t manifests = 0;            // manifests read successfully
};

// Whether the registry holds a usable plugin of that id.
bool mod_plugin_registered(const std::string& id);
// The registered plugin ids, ascending.
std::vector<std::string> mod_registered_plugin_ids();
// Searches each root recursively for files named exactly "manifest.toml" and
// compares the plugin ids they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

}  // namespace KestralonV4
