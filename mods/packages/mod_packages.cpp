// Seam: the package store is not built yet. The user state folder is kept, and
// the manifest reader checks only what the plugin audit needs: the file parses
// as TOML and every [[plugin]] entry names an id. Like every reader of outside
// files it reads only a small regular file, and parses only text that passes
// the TOML guard.
#include "mods/packages/mod_packages.h"

#include <toml.hpp>

#include <sstream>
#include <string>

#include "base/bounded_file.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {
fs::path& state_dir() {
  static fs::path dir;
  return dir;
}
}  // namespace

void ModPackageManager::set_user_state_dir(const fs::path& dir) { state_dir() = dir; }

fs::path ModPackageManager::user_state_dir() { return state_dir(); }

bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& package,
                                      std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // A manifest comes with a package from anywhere: only a small regular file
  // is read, and only text the parser can take safely is parsed.
  std::string text, why;
  if (!psx::read_bounded_file(manifest, psx::kConfigFile, &text, &why))
    return fail(why);
  if (!psx::toml_text_acceptable(text, &why)) return fail(why);
  try {
    std::istringstream in(text);
    const toml::value doc = psx::toml_parse(in, manifest.string());
    ModPackage result;
    if (doc.is_table() && doc.contains("id") && doc.at("id").is_string())
      result.id = doc.at("id").as_string();
    if (doc.is_table() && doc.contains("plugin")) {
      const toml::value& list = doc.at("plugin");
      if (!list.is_array()) return fail("plugin must be an array of tables");
      for (const toml::value& entry : list.as_array()) {
        if (!entry.is_table() || !entry.contains("id") || !entry.at("id").is_string())
          return fail("invalid plugin id");
        ModPlugin plugin;
        plugin.id = entry.at("id").as_string();
        if (entry.contains("feature") && entry.at("feature").is_string())
          plugin.feature = entry.at("feature").as_string();
        result.plugins.push_back(std::move(plugin));
      }
    }
    package = std::move(result);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace KestralonV4
