#pragma once
// The in-game menu's host volume and the pad shortcut bindings it and the host
// frame read.

#include <cstdint>

// Host audio volume in percent, 0..100.
void host_volume_set(int volume);
int host_volume_get();
// Adds `delta` (clamped to 0..100), shows the new volume and returns it.
int host_volume_adjust(int delta);

// Pad hotkey codes: 0 none; 1..26 and 100..111 single buttons; 1000 plus a bit
// set of gamepad button numbers for a chord.
extern uint32_t g_hotkey_pad_rewind;
extern uint32_t g_hotkey_pad_save_state_menu;
extern uint32_t g_hotkey_pad_fast_forward;
extern uint32_t g_hotkey_pad_fast_forward_toggle;
// Bit per shortcut (0 rewind, 1 save-state menu, 2 fast-forward, 3 toggle)
// that the title assigns to its direct button.
extern uint32_t g_direct_shortcut_allowed;
// Whether the Select-button fallback shortcuts are on for this title.
extern int g_title_select_shortcuts;
// Whether the title allows the player to use the Select-button shortcuts.
extern int g_player_title_select_allowed;
