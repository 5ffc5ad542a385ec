#pragma once
// The environment the launcher's child processes (desktop pickers, curl)
// get: the launcher's own without the entries that would load the
// launcher's libraries or plug-ins into a foreign program, plus the host's
// library path when ZELVAR_HOST_LD_LIBRARY_PATH names one.

#include <string>
#include <vector>

// The prefixes the pickers drop (28) and the three loader ones curl drops.
extern const char* const kLinuxSpawnDropPrefixes[];
extern const int kLinuxSpawnDropPrefixCount;
extern const char* const kLauncherSpawnLoaderPrefixes[];
extern const int kLauncherSpawnLoaderPrefixCount;

class LauncherChildEnv {
 public:
  LauncherChildEnv(const char* const* drop, int count);
  char* const* envp() { return ptrs_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> ptrs_;
};
