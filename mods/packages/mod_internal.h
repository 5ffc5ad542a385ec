#pragma once
// What the units of the package store share among themselves (not for use
// outside mods/packages).

#include <filesystem>
#include <set>
#include <string>

#include "base/bounded_file.h"
#include "mods/packages/mod_packages.h"

namespace KestralonV4 {

// A manifest.toml and a legacy settings.toml: small text files.
inline constexpr psx::BoundedFileKind kModTextFile{"mod configuration file", 4u * 1024u * 1024u};

// Removes developer-channel features and what they own; false when no
// feature is left.
bool strip_developer_features(ModPackage& package);

// Switches on what feature `feature` requires inside its package (through
// requires_feature constraints), recursively; false with a message on an
// invalid requirement.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
// Switches off every feature whose in-package requirement is no longer met.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// The feature's selection, created off and unchosen when absent.
ModFeatureSelection& feature_selection(ModSelection& selection, const std::string& feature);

// The resolver services the runtime installed (null members when none).
const ModResolverServices& mod_resolver_services();

// The string quoting of state.toml.
std::string quote_toml(const std::string& text);

// Whether `path` (after links) lies inside `folder` (after links); false
// when either cannot be resolved.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace KestralonV4
