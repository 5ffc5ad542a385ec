#pragma once
// The save-state menu: the host's own paused menu over the twelve save-state
// slots and the twelve replay slots. Its picture (a 640 x 480 ARGB panel with
// an 8 x 8 font) is redrawn only when a setter marked it changed; its
// controller (opening, closing, its pause loop, submitting saves and loads,
// the input guard after a menu or a load) and the notifications the
// save-state machinery sends back to the player live here too. Main thread
// only, except picture fetches (published_picture.h).

#include <cstdint>

struct ZelvarRuntimeUi;

// ---- Notifications from the save-state machinery ----
// A save (operation 0) or load (1) was refused with a message for the player.
void psx_frontend_on_savestate_refused(int operation, int slot, const char* message);
// A save or load of a slot finished (ok non-zero on success).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// The host's resets after a completed load.
void psx_frontend_on_savestate_loaded();
// Mounts disc `disc` for a state taken on it: 1 when it is now mounted, else
// 0 with the reason in `message` (cleared first).
int psx_frontend_savestate_mount_disc(int disc, char* message, int size);
// Ends that mount with the load's result.
void psx_frontend_savestate_mount_result(int disc, int ok);
// After rollback restored a snapshot: the host's resets; the netplay
// driver's own answer.
int psx_frontend_on_rb_snap_loaded();

// ---- The panel ----
inline constexpr int kSavestateMenuSlots = 12;
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_set_replays(int replays);
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available);
void psx_savestate_menu_set_runtime_ui(ZelvarRuntimeUi* ui);
// The notice line (null means empty; at most 95 characters kept).
void psx_savestate_menu_set_notice(const char* text);
void psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_note_slots_changed();
void psx_savestate_menu_note_runtime_changed();
// The menu or its runtime page is open, so presents must go on.
int psx_savestate_menu_needs_present();
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
// 1 and the panel (640 x 480, 0xAARRGGBB, rows packed) while something is
// shown, else 0 with null and zero sizes.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The notice as stored (tests).
const char* psx_savestate_menu_notice();

// ---- The controller ----
// The menu is open.
int savestate_menu_open();
// The selected slot (0..11) and page (1 replays).
int savestate_menu_selected_slot();
int savestate_menu_on_replays();
// Hands the controller's state to the panel.
void savestate_menu_sync_overlay();
// Opens or closes the menu (the key code that toggled it; 0 from a pad
// shortcut).
void savestate_menu_toggle(int keycode);
void savestate_menu_close();
// Closed, on the save-state page at slot 1, no key held, as at start-up
// (tests).
void savestate_menu_reset_for_tests();
// Submits the selected slot: save (1) or load (0); play or export on the
// replay page.
void savestate_menu_submit(int save);
// Saves (save 1) or loads (0) a slot, 12 being the quick slot; the request's
// result (0 refused, with a message).
int savestate_submit_slot(int slot, int save);
// One key press of the menu's pause loop (key code, scancode, modifiers,
// repeat) and one key release.
void savestate_menu_key(int32_t keycode, int scancode, uint16_t mod, bool repeat);
void savestate_menu_key_up(int32_t keycode);
// Text typed while a replay is renamed.
void savestate_menu_text(const char* text);
// The pad step of the loop (player 1's active-low pad word, left stick X,
// whether a gamepad is open, the time).
void savestate_menu_poll_nav_with(uint16_t pad, int stick_x, bool gamepad, uint32_t now_ms);
// The menu's pause loop: runs while the menu is open.
void savestate_menu_host_pause_loop();

// ---- The input guard (armed and tested by pad sampling) ----
// Something that could act is held: with the window focused (or none) the
// keys Return, Keypad Enter, Space or L or a key of player 1's keyboard pad
// bindings; or any button of a connected gamepad.
bool savestate_input_guard_active();
