#pragma once
// The launcher's mod provider table (mod_provider.cpp) and the helpers its
// read and change slots share with the lobby glue and the in-game menu.

#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace KestralonV4 {

// Some feature of the package is enabled in the player's selections.
bool package_has_enabled_feature(const ModPackage& package);
// Some feature is enabled or switched on by another feature's requirement.
bool package_in_use(const ModPackage& package);
// The package's options (or one feature's) shown in the current context:
// "any", "offline" outside netplay, "online" inside it.
std::vector<const ModOption*> provider_options(const ModPackage& package);
std::vector<const ModOption*> provider_feature_options(const ModPackage& package, const std::string& feature);
// The package-level value the player chose, else the manifest default.
std::string selected_value(const ModPackage& package, const ModOption& option);
// Whether the option's `disabled_by` option currently reads "true".
bool option_is_disabled(const ModPackage& package, const ModOption& option);

// The bodies of the feature enable and feature option changes (the implicit
// feature of a package without features changes the package itself).
bool feature_enable_impl(const std::string& package, const std::string& feature, bool flag, std::string* error);
bool feature_set_option_impl(const std::string& package, const std::string& feature, const std::string& option,
                             const std::string& value, std::string* error);
// The feature enable change as one saved mutation (the launcher's slot and
// plugins): 1 done, 0 with the reason in the session's last error.
int provider_feature_enable_change(const char* package, const char* feature, int flag);
// The feature option change as one saved mutation (the launcher's slot and
// the in-game menu): 1 done, 0 with the reason in the session's last error.
int provider_feature_option_change(const char* package, const char* feature, const char* option,
                                   const char* value);

// Whether the folder is an installable texture pack for the game; the
// check's status text in `status`.
bool texture_pack_installable(const std::string& game_id, const std::string& path, std::string* status);

}  // namespace KestralonV4
