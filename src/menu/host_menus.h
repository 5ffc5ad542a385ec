#pragma once
// The in-game menus and pause loops as the host frame runs them, and the disc
// tray's automatic insertion.

#include <cstdint>

// The runtime menu: whether it is open, and its loop (runs until it closes).
int psx_runtime_menu_is_open();
void runtime_menu_host_loop();
// Services pending in-game menu requests.
void host_pause_service();
// The host pause loop: runs while the host pause stack is not empty.
void host_pause_loop();
// The save-state menu is open.
int savestate_menu_open();
// Inserts the requested roster disc once per change: -1 nothing to do, 0
// inserted, 1..4 why it could not be.
int psx_disc_tray_auto_poll(int disc, int requested);

// The save-state menu or its runtime page is open, so presents must go on.
int psx_savestate_menu_needs_present();
// 1 and the picture of the open host menu (the runtime menu, else the
// save-state menu; 0xAARRGGBB, rows packed), else 0 with null and zero sizes.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// Opens the runtime menu; true when it opened (the key is then consumed).
bool psx_runtime_menu_open();
// Opens or closes the save-state menu (the key code that toggled it; 0 from
// a pad shortcut).
void savestate_menu_toggle(int keycode);
// Saves (save 1) or loads (0) a savestate slot, 12 being the quick slot.
void savestate_submit_slot(int slot, int save);
// True while keys or buttons that ended a menu or a load are still held.
bool savestate_input_guard_active();
// Opens and closes the virtual disc tray for a disc change: 0 when the cycle
// started, non-zero when disc changes are unavailable in this game mode.
int psx_disc_tray_cycle(int a, int b);
