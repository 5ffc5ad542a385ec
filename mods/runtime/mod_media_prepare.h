#pragma once
// Media preparation: registered preparers derive a package's verified
// resources from material the player owns (their disc image, files they
// picked) before a launch; the outputs become the resource paths of the
// feature selections, so the resolution loads them like any other verified
// resource.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "mods/packages/mod_packages.h"
#include "mods/runtime/mod_plugins.h"

namespace KestralonV4 {

// What a preparer is given (read-only).
struct ModPrepareContext {
  const ModPackage* package = nullptr;  // the selected version being prepared
  std::string feature;                   // the enabled feature being prepared
  std::filesystem::path source_disc;     // the player's disc image (may be empty)
  std::filesystem::path imports_dir;     // the imports cache folder (not created here)
  std::filesystem::path data_dir;        // the parent of the mods root
  std::map<std::string, std::filesystem::path> inputs;  // input resource id -> chosen path (may be empty)
  std::function<bool(float, const std::string&)> progress;  // may be empty
};

// The imports cache folder: $XDG_CACHE_HOME, else $HOME/.cache, else the
// system temporary folder, then "kestralon/imports".
std::filesystem::path mod_imports_dir();

// Prepares the session's resources for the disc, measuring it first (the
// lobby's description of the local plan).
bool mod_runtime_prepare_resources(const std::filesystem::path& source_disc, std::string* error);

// The disc image mounted right now (see mod_runtime_set_mounted_disc_resolver).
struct RuntimeMods;
std::filesystem::path mounted_disc_path(const RuntimeMods& session);

}  // namespace KestralonV4

// The roster number of the mounted disc, 0 when the roster has one disc.
int psx_mod_mounted_disc();
