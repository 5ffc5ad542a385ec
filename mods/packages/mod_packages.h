#pragma once
// The mod package store, as far as program start-up and the plugin audit use
// it: the user state folder and the manifest reader.

#include <filesystem>
#include <string>
#include <vector>

namespace KestralonV4 {

// One [[plugin]] entry of a manifest.
struct ModPlugin {
  std::string id;
  std::string feature;
};

// One package as its manifest.toml describes it.
struct ModPackage {
  std::string id;
  std::vector<ModPlugin> plugins;
};

class ModPackageManager {
 public:
  // The process-wide folder from which the mod selections file state.toml is
  // read and to which it is written. No check that it exists.
  static void set_user_state_dir(const std::filesystem::path& dir);
  static std::filesystem::path user_state_dir();
  // Reads one manifest.toml into `package`; false with a message in `*error`
  // (when given) when the file cannot be read or is invalid.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& package,
                            std::string* error);
};

}  // namespace KestralonV4
