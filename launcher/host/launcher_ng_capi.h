#pragma once
// The launcher's flat entry beside zelvar_launcher_run_window: the command
// line switches, the game version text, the window-size file and the
// netplay hand-off.

#include <string>

#include "launcher/launcher_window.h"

// 0 nothing, 1 --launcher, 2 --no-launcher / --skip-launcher (the last
// wins); the switches are removed from the vector.
int zelvar_launcher_parse_cli_args(int* argc, char** argv);
int zelvar_launcher_cli_should_skip(int cli, int skip_setting);
const char* zelvar_launcher_set_game_version(const char* version);
const char* zelvar_launcher_get_game_version();

// launcher-window.ini: its path for a config.ini path ("" when none is
// used), reading (false: use the default 1100 x 880) and the exact text
// written.
std::string launcher_window_ini_path(const char* config_ini_path);
bool launcher_window_ini_read(const std::string& path, int* width, int* height);
bool launcher_window_ini_write(const std::string& path, int width, int height);

// The hand-off of a netplay launch record named by ZELVAR_NETPLAY_LAUNCH;
// 0 success, 1 failure (both answered in <record>.status).
int zelvar_launcher_netplay_handoff(const char* record, ZelvarLauncherCSettings* settings,
                                    const ZelvarLauncherCGameInfo* info, const char* rom_path, char* out_path,
                                    std::size_t out_size);
