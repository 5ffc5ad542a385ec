#pragma once
// Host input settings that start-up takes from the game configuration and the
// player's settings.

// Analog anti-deadzone, 0..32767 (input_mapping.h).
extern int controller_anti_deadzone;
// JogCon force feedback: the title's default and the inversion of the
// constant force; the player's switch is psx_jogcon_ffb_set_player_enabled.
extern int g_jogcon_ffb_title_default;
extern bool g_jogcon_ffb_invert;
void psx_jogcon_ffb_set_player_enabled(int on);
int psx_jogcon_ffb_player_enabled();

// The title's one-button shortcut: the gamepad button (0..25) and the shortcut
// it triggers (0 rewind, 1 save-state menu, 2 fast-forward, 3 fast-forward
// toggle); -1 each when the title has none.
extern int g_title_direct_button;
extern int g_title_direct_shortcut;
// The pad hotkey code of the title's one-button shortcut, 1000 + (1 << button)
// (0 when the title has none).
int title_pad_default();
// The title locks the controller mode (pad_sampling.h); digital pads are
// forced.
extern int g_controller_mode_locked;
extern int g_force_digital_pads;
