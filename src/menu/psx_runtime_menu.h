#pragma once
// The fallback runtime menu: a minimal "Game menu" (disc selection, three
// host settings, Resume) used while no in-game menu provider is attached,
// and the picture of whichever host menu is open for the presenters. Main
// thread only, except picture fetches (published_picture.h).

#include <cstdint>

struct ZelvarRuntimeUi;

// The host settings the menu reads and changes: 0 display.fullscreen (0
// windowed, 1 borderless, 2 exclusive), 1 display.window_scale (1..4),
// 2 audio.volume (0..100).
struct PsxRuntimeMenuHost {
  void* user;
  int (*get)(void* user, int setting, int* out);  // 1 = value written
  int (*set)(void* user, int setting, int value);  // 1 = done
  int (*enabled)(void* user, int setting);         // optional
};

// Installs a copy of the table (when it and its get and set exist), else clears it.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
// Builds the model afresh (once per session, after the host table).
void psx_runtime_menu_init();
int psx_runtime_menu_open();
void psx_runtime_menu_close();
int psx_runtime_menu_is_open();
// Codes 0..6 as the runtime menu model takes them (1 back, 2 up, 3 down,
// 4 left, 5 right, 6 accept).
void psx_runtime_menu_input(int code, int repeat);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_insert();
int psx_runtime_menu_selected_disc();
ZelvarRuntimeUi* psx_runtime_menu_model();
// Disabling also closes the menu.
void psx_runtime_menu_set_fallback_enabled(int enabled);
int psx_runtime_menu_fallback_enabled();
// The menu's status line and mounted-disc line (tests and diagnostics).
const char* psx_runtime_menu_status();
const char* psx_runtime_menu_mounted_text();
// 1 and the open menu's 640 x 480 picture, else 0 with null and zero sizes.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The picture of the open host menu: the runtime menu's, else the save-state
// menu's.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
