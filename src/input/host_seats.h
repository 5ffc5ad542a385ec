#pragma once
// The two host player seats, one per console port: which host device drives
// the port, which gamepad is open for it, its pad mode and deadzone, and the
// seat's rumble and wheel force-feedback state; opening the right gamepad
// among those connected, closing it, and the hot-plug pass.

#include <cstdint>
#include <string>

#include "input/psx_jogcon_ffb_sdl.h"

struct PsxSdlGamepad;

// PlayerInput::kind.
enum PlayerDeviceKind : int32_t {
  kPlayerNone = 0,
  kPlayerKeyboard = 1,
  kPlayerGamepad = 2,
  kPlayerMouse = 3,
  kPlayerGuncon = 4,
};

// A seat's pad mode setting. Not the serial port's pad type (SioPadType, 0
// digital, 1 analog, 2 JogCon, 3 NeGcon): the host maps one onto the other.
enum class SeatPadMode : int32_t { analog = 1, digital = 2, negcon = 3 };

struct PlayerInput {
  int32_t kind = kPlayerNone;
  // The SDL GUID text of the wanted gamepad (empty: any); once a gamepad is
  // opened, that gamepad's GUID text.
  char device_guid[40] = {};
  int32_t pad_mode = 1;    // SeatPadMode
  int32_t deadzone = 3277;  // below 1 the global controller_deadzone applies
  PsxSdlGamepad* gamepad = nullptr;
  int32_t instance = -1;
  int32_t preferred_instance = -1;
  uint8_t rumble_small = 0;
  uint8_t rumble_large = 0;
  uint8_t rumble_sent = 0;
  uint8_t rumble_refused = 0;
  uint8_t wheel = 0;    // the open gamepad is a steering wheel (the port presents a JogCon)
  uint8_t adopted = 0;  // a keyboard seat adopted this gamepad; its binds stay live
  PsxJogconHaptic haptic;
  int16_t ffb_constant = 0;
  int16_t ffb_spring = 0;
  int32_t ffb_playing = 0;
  uint8_t haptic_tried = 0;
};

// Index 0 is player 1 and port 1.
extern PlayerInput g_players[2];

// True when the lower-cased gamepad name names a steering wheel.
bool psx_controller_name_is_wheel(const char* name);

// Sets the seat from a device text: empty or "none", "keyboard", "mouse",
// "guncon", "auto"/"gamepad"/"controller" (any gamepad), or a gamepad's GUID
// text. Opens nothing.
void set_player_device(PlayerInput* seat, const char* device, int32_t pad_mode);
// Opens a gamepad for a seat that has none (port 0 or 1).
void open_player(PlayerInput* seat, int port);
// Stops the seat's rumble and force feedback and closes its devices.
void close_player(PlayerInput* seat);
// The hot-plug pass: keeps, closes, opens and adopts gamepads for both seats
// and pushes the resulting pad profiles to the serial port.
void refresh_player_devices();
// Seat 1's gamepad axis 0..5 (0 without one); the context is ignored.
int p1_host_axis_value(void* context, int axis);
// Forgets the pad profiles last pushed (a new session).
void host_seats_reset_presented();

namespace KestralonV4 {
// The launcher's device code of a device text: 0 none, 1 keyboard, 2 gamepad,
// 3 mouse, 4 GunCon (3 and 4 only where allowed).
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed);
// The device text of a code; a device the launcher cannot offer, or a chosen
// gamepad's GUID, is written back unchanged.
std::string launcher_device_from_source(int code, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed);
}  // namespace KestralonV4
