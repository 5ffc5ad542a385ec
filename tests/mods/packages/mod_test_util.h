#pragma once
// Shared by the package tests: manifests written into a private mods root,
// and a store scanned from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/packages/mod_packages.h"
#include "support/test_files.h"

namespace mod_test {

// The package keys of a valid manifest; `extra` follows them.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& extra,
                            int format = 13, const std::string& game = "kdemo") {
  return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"" + id + " name\"\n" + extra + "\n[[target]]\ngame_id = \"" + game + "\"\n";
}

// A feature-style package with one feature `f` (its default state given).
inline std::string feature(const std::string& id, bool default_enabled = false, const std::string& extra = "") {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " feature\"\ndefault_enabled = " +
         (default_enabled ? "true" : "false") + "\n" + extra;
}

class Store : public ::testing::Test {
 protected:
  Store() : dir_("mods"), store_(dir_.path() / "mods") { KestralonV4::ModPackageManager::set_user_state_dir({}); }

  std::filesystem::path root() const { return dir_.path() / "mods"; }
  // Writes installed/<id>/<version>/manifest.toml (and nothing else).
  std::filesystem::path put(const std::string& id, const std::string& version, const std::string& text,
                            const char* area = "installed") {
    const std::filesystem::path folder = root() / area / id / version;
    test_files::write_file(folder / "manifest.toml", text);
    return folder;
  }
  // Rescans; every manifest must have read.
  void scan() {
    std::string error;
    ASSERT_TRUE(store_.scan(&error)) << error;
    for (const std::string& e : store_.scan_errors) ADD_FAILURE() << e;
  }

  test_files::TempDir dir_;
  KestralonV4::ModPackageManager store_;
};

}  // namespace mod_test
