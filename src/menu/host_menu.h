#pragma once
// The pad shortcut bindings the in-game menu and the host frame read (the
// host volume is the on-screen display's, menu/host_osd.h).

#include <cstdint>

// Pad hotkey codes: 0 none; 1..26 and 100..111 single buttons; 1000 plus a bit
// set of gamepad button numbers for a chord.
extern uint32_t g_hotkey_pad_rewind;
extern uint32_t g_hotkey_pad_save_state_menu;
extern uint32_t g_hotkey_pad_fast_forward;
extern uint32_t g_hotkey_pad_fast_forward_toggle;
// The shortcuts the title assigns to a direct button are host input's
// (g_direct_shortcut_allowed, input/host_events.h).
// Whether the Select-button fallback shortcuts are on for this title.
extern int g_title_select_shortcuts;
// Whether the title allows the player to use the Select-button shortcuts.
extern int g_player_title_select_allowed;
