#pragma once
// The start choices: what the command line asks for this run, refined by the
// start-up steps (configuration, settings, game mode) before the launcher and
// the session read them. Also the process-wide state that start-up sets.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/game/psx_netplay_config.h"

struct StartChoices {
  std::string bios_path = "bios/SCPH1001.BIN";
  // A BIOS was named on the command line (option or positional) or taken from
  // the settings.
  bool bios_given = false;
  // Set when the BIOS choice refused the BIOS named for this start: the
  // player message count before it, so that its message (which names the
  // file and why) stands as the start's refusal.
  std::optional<uint32_t> bios_refusal_seq;
  std::optional<std::string> game_config_path;  // --game
  std::optional<std::string> disc_path;         // --disc
  // A disc check accepted disc_path before the session (the launcher's); a
  // disc named only on the command line was not looked at before it is
  // mounted.
  bool disc_verified = false;
  // The disc as it was chosen, before the image to mount was derived from it
  // (a track file chosen for its cue sheet, a sheet replaced by its image):
  // a disc the drive cannot mount is named as the player chose it.
  std::string disc_selected;
  std::optional<std::string> memcard_dir;       // --memcard-dir
  std::optional<std::string> data_dir;          // --data-dir
  // --debug-port: 0 or more replaces the configured port, a negative value
  // (or none given) keeps it.
  int32_t debug_port = -1;
  // --debug-port named a number past the last port: the debug server stays
  // off.
  bool debug_port_refused = false;
  std::vector<std::string> run_overrides;       // --set, in order
  int fullscreen_choice = -1;                   // 1 --fullscreen, 0 --windowed
  int renderer_choice = -1;                     // 0 software, 1 OpenGL, 2 Vulkan
  std::optional<std::string> window_title;      // --window-title
  bool launcher_forced = false;                 // --launcher, --netplay-query
  bool no_launcher = false;  // --no-launcher, headless, hidden window
  int game_mode_choice = -1;  // 1 --game-mode, 0 --no-game-mode
  bool launcher_disc_check = false;
  std::optional<std::string> netplay_query;
  PsxNetplayConfig netplay{};
  // Storage of every path value taken from the command line. Adding a value
  // never moves the earlier ones, so the texts handed out stay where they are
  // for the whole run.
  std::deque<std::string> path_values;
};

// The program's arguments, kept for relaunch and diagnostics.
extern int g_main_argc;
extern char** g_main_argv;
// No window or audio; a hidden OpenGL context; a full presenter in a window
// that is never shown.
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
// The game configuration file in use (empty when none).
extern std::string g_active_config_path;
// Window mode of the game window: 0 windowed, 1 desktop fullscreen, 2 exclusive.
extern int g_fullscreen;
