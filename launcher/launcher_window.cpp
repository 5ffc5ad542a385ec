// Seam, except the relaunch record: the launcher window is not built yet. It
// cannot be shown, which is a platform failure (program entry then goes on
// without the launcher), so it never asks for a relaunch by itself.
#include "launcher/launcher_window.h"

#include <cstdio>
#include <string>

namespace {
int s_preserve_sdl = 0;
std::string s_relaunch_exe;
}  // namespace

int zelvar_launcher_run_window(const char*, ZelvarLauncherCSettings*, const ZelvarLauncherCGameInfo*, const char*,
                               const char*, char* out_path, std::size_t out_size) {
  if (out_path && out_size) out_path[0] = '\0';
  return kZelvarLauncherPlatformFailure;
}

void zelvar_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve ? 1 : 0; }

int zelvar_launcher_relaunch_exe(char* out, std::size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (s_relaunch_exe.empty() || s_relaunch_exe.size() + 1 > size) return 0;
  std::snprintf(out, size, "%s", s_relaunch_exe.c_str());
  return 1;
}

void zelvar_launcher_note_relaunch_exe(const char* path) { s_relaunch_exe = path ? path : ""; }
