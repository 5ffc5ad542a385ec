#pragma once
// The in-game menu host: the PsxMenuHost table a menu provider reaches the
// host through, the posted requests its callbacks leave (atomic words and
// records under g_ovl_mu) and the pause service that carries them out once
// per frame on the main thread, the provider's attach and detach, its input
// sink and draw hook, the session settings, the fallback runtime menu's host
// table, and the menu-host status of the debug server.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "video/video_applied.h"
#include "menu/psx_menu_abi.h"
#include "menu/psx_runtime_menu.h"

extern const PsxMenuHost g_menu_host;
extern const PsxRuntimeMenuHost kRuntimeMenuHost;

// Posted requests (sequentially consistent stores, taken by exchange).
extern std::atomic<int> g_ovl_pause_wanted;  // 0/1
extern std::atomic<int> g_ovl_exit;          // 0 none, 1 quit, 2 launcher, 3 relaunch
extern std::atomic<int> g_ovl_state_req;     // bits 0-7 slot + 1, bit 8 save
extern std::atomic<int> g_ovl_disc_req;      // 0 none, else a disc number
extern std::atomic<int> g_ovl_reload_binds;  // 0/1
// Session words: scale (0 none), volume, port, antialiasing, dithering (-1
// none), reinsert and cold restart (0/1).
extern std::atomic<int> g_ovl_sess_scale;
extern std::atomic<int> g_ovl_sess_volume;
extern std::atomic<int> g_ovl_sess_port;
extern std::atomic<int> g_ovl_sess_reinsert;
extern std::atomic<int> g_ovl_restart_cold;
extern std::atomic<int> g_ovl_sess_aa;
extern std::atomic<int> g_ovl_sess_dither;
// The return to the launcher keeps the lobby's pending launch / came from the
// local menu (read by the session loop).
extern int g_ovl_launch_to_start;
extern int g_ovl_frontend_from_local;

// The process's arguments, for a relaunch.
void psx_menu_host_set_process_args(int argc, char** argv);
// The provider is attached / the pause service holds the "overlay" pause.
int psx_menu_host_attached();
int psx_menu_host_pause_held();

// Attaches the registered provider (else the built-in one) to the game's
// OpenGL context; skipped unless `gl_active` and not headless, or when
// PSX_OVERLAY begins with "0", or one is attached. 1 when attached.
struct PsxMenuHostAttach {
  int gl_active;
  int headless;
  void* sdl_window;
  void* gl_context;
  const char* game_name;
  const char* disc_path;
  const char* argv0;
  const char* user_dir;  // keybinds.ini and config.ini live here
  const char* exe_dir;   // assets live here
  int lock_mode;
  int lock_device;
  int locked_modes[2];
};
int psx_menu_host_attach(const PsxMenuHostAttach* info);
// Takes an attached provider down (session end).
void psx_menu_host_detach();
// Attaches `provider` itself (tests and the attach above).
int psx_menu_host_attach_provider(const PsxMenuProvider* provider, int default_selection, void* window,
                                  void* gl_context);

// Carries out what the provider posted; once per frame, main thread.
void host_pause_service();

// The exit the pause service performs for an exit request: set the paths and
// functions a test replaces (null restores the process's own).
struct PsxMenuExitHooks {
  void (*shutdown)();
  void (*exit_process)(int status);  // must not return
};
void psx_menu_host_set_exit_hooks(const PsxMenuExitHooks* hooks);

// The menu-host status members (no braces) for the debug server.
void psx_debug_menu_host_json(char* buffer, size_t size);

// The window scale a window width stands for (1..4).
int psx_menu_window_scale_for_width(int width);
// The remembered window width (0 none).
void psx_menu_host_set_remembered_width(int width);

// Mod-facing setters.
void psx_mod_set_rewind_blocked(int blocked);
void psx_mod_set_savestate_blocked(int blocked);

// Forgets every posted request and the attached provider (tests).
void psx_menu_host_reset_for_tests();
