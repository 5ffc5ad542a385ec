#pragma once
// The host player seats as the session sets them up and shuts them down, and
// the per-port pad profile they push into the serial port.

#include <cstdint>

// A seat's pad mode setting. Not the serial port's pad type (SioPadType, 0
// digital, 1 analog, 2 JogCon, 3 NeGcon): the host maps one onto the other.
enum class SeatPadMode : int32_t { analog = 1, digital = 2, negcon = 3 };

// A host player seat: what device drives the guest pad of one port.
struct PlayerInput {
  int32_t device_kind;    // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun
  char device_name[40];   // a specific gamepad's name (empty: any)
  int32_t pad_mode;       // SeatPadMode: 1 analog, 2 digital, 3 NeGcon; 0 default
  int32_t deadzone;       // 0..32767
  int32_t gamepad_index;  // 0-based gamepad chosen in the launcher, -1 any
  int32_t jogcon;         // the seat is a JogCon seat
};
extern PlayerInput g_players[2];
// The global analog deadzone, 0..32767.
extern int controller_deadzone;
// The pads follow an input route or a replay.
extern bool g_controller_route_input;

// Stores the mode, clears the device name and sets the device kind from the
// trimmed, lower-cased text: empty or "none" 0, "keyboard" 1, "mouse" 3,
// "guncon" 4, "auto"/"gamepad"/"controller" 2 (any gamepad); any other text is
// a specific gamepad (kind 2) of that name (at most 39 characters).
void set_player_device(PlayerInput* seat, const char* device, int32_t pad_mode);
// Applies the seat's profile to the port (device kind, connection, config
// capability) and returns its pad mode (SeatPadMode number).
int assert_sio_pad_profile(int port, bool force_connected);
// True when the port's analog mode is the player's to switch.
bool live_pad_mode(int port);
// A mod's initial pad type for the port; -1 when none.
int mod_pad_transform_initial_type(int port);

// Reads input.ini beside the program.
void load_input_config(const char* argv0);
// Opens and closes host gamepads for the seats.
void refresh_player_devices();
// Closes the seat's gamepad or joystick and haptics.
void close_player(PlayerInput* seat);
// Releases the host mouse mapping.
void psx_local_mouse_clear();
