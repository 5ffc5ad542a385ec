#pragma once
// The host event pump and hotkeys: once per emulated frame the host frame
// drains SDL's event queue here (window close, gamepad hot-plug, the pad's
// mode button, the keyboard hotkeys of config.ini). Also the gamepad hotkey
// codes, the host keymap's loading, mouse capture for mouse seats, whether
// the local mouse may act, the console-port swap, and the debug server's
// synthetic host input, which enters through the same queue.

#include <cstdint>

#include "input/local_mouse_sdl.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"

// True when the queue was emptied; false after a netplay soft exit (the frame
// then returns at once). Closing the window outside a match ends the process
// with status 0.
bool drain_host_events();

// Gamepad hotkey codes (tested on player 1's gamepad; "Back" is button 4):
// 1..26 Back + button (code - 1); 100..111 Back + an axis past 16000 (odd
// codes above +16000, even codes below -16000, axis (code - 100) / 2);
// 1000 + mask every button of the mask held (a single-button mask needs Back
// too, unless a mod allowed that action directly). Actions: 0 rewind, 1
// save-state menu, 2 fast-forward, 3 fast-forward toggle.
bool hotkey_shortcut_down(int action, int code);
// Bit per shortcut (0 rewind, 1 save-state menu, 2 fast-forward, 3 toggle)
// that the title assigns to its direct button.
extern uint32_t g_direct_shortcut_allowed;

// Loads config.ini's hotkeys from the user data folder (else the program's
// folder), else the working folder, else the defaults.
void load_host_keymap(const char* argv0);

void mouse_capture_sync();
void mouse_capture_toggle();
void controller_port_swap_toggle();

// The reasons the local mouse must stay out of play; it is live only when
// every flag is 0.
struct PadExtLiveState {
  uint32_t override_active;
  uint32_t headless;
  uint32_t netplay_active;
  uint32_t netplay_resimulating;
  uint32_t selfcheck_input_locked;
  uint32_t selfcheck_resimulating;
  uint32_t render_pass_active;
  uint32_t savestate_menu_open;
  uint32_t rewind_menu_open;
  uint32_t savestate_guard_holding;
  uint32_t host_ui_capturing;
};
bool pad_ext_live(const PadExtLiveState* state);
// Whether the local mouse may act this frame (port-1 override word, -1 none).
int local_mouse_live(int override_word);

// The debug server's synthetic host input: each pushes onto SDL's queue, so
// the events reach the pump, the local mouse and SDL's own state next frame.
bool psx_debug_push_host_key(const char* name, int down, int mods);
bool psx_debug_push_host_button(const char* name, int down);
bool psx_debug_push_host_mouse(int wheel, float x, float y);
// No debug keys in this build: writes why and returns 0.
int psx_debug_toggle_key(int key, char* out, int size);
