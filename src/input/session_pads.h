#pragma once
// The pads, host player seats and memory cards as the session sets them up
// and shuts them down.

#include <cstdint>

// A host player seat: what device drives the guest pad of one port.
struct PlayerInput {
  int32_t device_kind;    // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun
  char device_name[40];   // a specific gamepad's name (empty: any)
  int32_t pad_mode;       // 1 analog, 2 digital, 3 NeGcon, 0 default
  int32_t deadzone;       // 0..32767
  int32_t gamepad_index;  // 0-based gamepad chosen in the launcher, -1 any
  int32_t jogcon;         // the seat is a JogCon seat
};
extern PlayerInput g_players[2];
// The global analog deadzone, 0..32767.
extern int controller_deadzone;
// The pads follow an input route or a replay.
extern bool g_controller_route_input;

// Resets the serial port and the pads.
void sio_init();
// Stores the mode, clears the device name and sets the device kind from the
// trimmed, lower-cased text: empty or "none" 0, "keyboard" 1, "mouse" 3,
// "guncon" 4, "auto"/"gamepad"/"controller" 2 (any gamepad); any other text is
// a specific gamepad (kind 2) of that name (at most 39 characters).
void set_player_device(PlayerInput* seat, const char* device, int32_t pad_mode);
// Puts both pads of a match in their canonical state.
void sio_netplay_canonicalize_session_pads(int ports);
// Applies the seat's profile to the port and returns its pad mode.
int assert_sio_pad_profile(int port, bool dev_input);
// True when the port's analog mode is the player's to switch.
bool live_pad_mode(int port);
// A fresh DualShock in digital mode on the port.
void sio_reset_dualshock(int port);
// Pad type 0 digital, 1 analog, 2 JogCon, 3 NeGcon, with its four axes.
void sio_set_pad_type(int port, int type, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
// A mod's initial pad type for the port; -1 when none.
int mod_pad_transform_initial_type(int port);

// Memory cards: the folder and the two card files (null: the defaults) with
// whether each slot is used.
struct MemcardSlotPaths {
  const char* card1;
  bool enable1;
  const char* card2;
  bool enable2;
};
void memcard_init_slots(const char* folder, const MemcardSlotPaths* slots);
// Writes every changed card image to its file.
void memcard_flush_all();

// Reads input.ini beside the program.
void load_input_config(const char* argv0);
// Opens and closes host gamepads for the seats.
void refresh_player_devices();
// Closes the seat's gamepad or joystick and haptics.
void close_player(PlayerInput* seat);
// Releases the host mouse mapping.
void psx_local_mouse_clear();
