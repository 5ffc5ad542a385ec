#pragma once
// The launcher window as program entry reaches it: run it, keep SDL after it
// closes, and the product it asked to relaunch.

#include <cstddef>

#include "include/zelvar_launcher_c.h"

// Runs one showing of the launcher with the host's settings record (edited
// in place when the player commits) and game description; returns a
// ZelvarLauncherResult and may leave a path in `out_path` (the disc the
// player picked, or the disc to relaunch with).
int zelvar_launcher_run_window(const char* window_title, ZelvarLauncherCSettings* settings,
                               const ZelvarLauncherCGameInfo* info, const char* program_dir,
                               const char* disc_path, char* out_path, std::size_t out_size);
// When set, the launcher leaves SDL initialised when it closes.
void zelvar_launcher_set_preserve_sdl(int preserve);
// 1 with the executable the launcher recorded when its window last ended
// with the relaunch result; 0 when none was recorded (or no buffer).
int zelvar_launcher_relaunch_exe(char* out, std::size_t size);
// Records the executable a relaunch starts.
void zelvar_launcher_note_relaunch_exe(const char* path);
// The launcher's changes to the environment, made by program entry once no
// other thread reads it (after the overlay worker was joined): the START
// FROM choice (PSX_LOAD_SLOT / PSX_REPLAY_FILE) and the removal of a
// consumed ZELVAR_NETPLAY_LAUNCH.
void zelvar_launcher_apply_environment();
