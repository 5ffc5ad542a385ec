#pragma once
// Three small services the mod and settings screens share: the registry of
// mod text options that hold a file path, the listing rules that decide
// which mod features and packages the launcher shows, and the lookup every
// fixed text of the launcher passes through. Main thread only.

#include <cstdint>

#include "include/zelvar_launcher_c.h"

// One registered text option's picker filter.
struct ZelvarLauncherCModTextPath {
  char filter_name[128];
  int32_t pattern_count;  // 0..8
  char patterns[8][64];
};

// Registers, replaces or (with no record) removes the entry of the key
// (provider, package, feature, option); 1 on success, 0 refused.
int zelvar_launcher_register_mod_text_path_v1(const ZelvarLauncherCModProvider* provider, const char* package,
                                              const char* feature, const char* option,
                                              const ZelvarLauncherCModTextPath* path);
// 1 when an entry exists (copied into `out` when given); `out` is cleared first.
int zelvar_launcher_get_mod_text_path_v1(const ZelvarLauncherCModProvider* provider, const char* package,
                                         const char* feature, const char* option, ZelvarLauncherCModTextPath* out);
void zelvar_launcher_unregister_mod_text_paths(const ZelvarLauncherCModProvider* provider);
// Stores a text option's value (at most 127 bytes) through the provider; 1
// when the provider took it.
int launcher_mod_text_path_set(const ZelvarLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* key, const char* value);

// The listing rules. Features of the package "psx.runtime.settings" belong
// to the Settings view and are never listed.
bool launcher_mod_feature_concealed(const ZelvarLauncherCModProvider* provider, const ZelvarLauncherCModFeature* f);
bool launcher_mod_feature_listed(const ZelvarLauncherCModProvider* provider, const ZelvarLauncherCModFeature* f);
bool launcher_mod_package_listed(const ZelvarLauncherCModProvider* provider, const char* package);
int launcher_mod_listed_feature_count(const ZelvarLauncherCModProvider* provider);

// The launcher's fixed texts: the argument itself ("" for none). With
// LNG_TEXT_TRACE=<file> every text returned is appended to that file, one a
// line, so screen tests can check the exact words drawn.
const char* launcher_i18n_text(const char* text);
const char* launcher_i18n_language();
