/*
 * Builds the environment block for a child process by copying this process's own entries, leaving
 * out those that match a caller-chosen prefix list, and then adding the host's library path.
 */
#include "launcher/host/launcher_spawn.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

const char* const kLinuxSpawnDropPrefixes[] = {
    "LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "GTK_PATH=", "GTK_EXE_PREFIX=", "GTK_DATA_PREFIX=",
    "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",
    "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=", "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=",
    "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=", "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=",
    "PYTHONHOME=", "PYTHONPATH=", "PERLLIB=", "PERL5LIB=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD=",
    "ZELVAR_HOST_LD_LIBRARY_PATH="};
const int kLinuxSpawnDropPrefixCount = sizeof kLinuxSpawnDropPrefixes / sizeof kLinuxSpawnDropPrefixes[0];
const char* const kLauncherSpawnLoaderPrefixes[] = {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT="};
const int kLauncherSpawnLoaderPrefixCount = 3;

LauncherChildEnv::LauncherChildEnv(const char* const* drop, int count) {
  for (char** e = environ; e && *e; ++e) {
    bool keep = true;
    // Each prefix ends in "=", so it matches one exact variable name: "LD_PRELOAD=" leaves
    // LD_PRELOAD_X=1 in place.
    for (int i = 0; i < count && keep; ++i) keep = std::strncmp(*e, drop[i], std::strlen(drop[i])) != 0;
    if (keep) entries_.emplace_back(*e);
  }
  if (const char* lib = std::getenv("ZELVAR_HOST_LD_LIBRARY_PATH"); lib && *lib)
    entries_.push_back(std::string("LD_LIBRARY_PATH=") + lib);
  // Pointers are taken only once entries_ is complete, because a growing vector moves its strings.
  // The final null ends the block.
  for (std::string& s : entries_) ptrs_.push_back(&s[0]);
  ptrs_.push_back(nullptr);
}
