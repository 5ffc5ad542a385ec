// Seam, except the seat records and the pad profile: host gamepads, the
// mapping files and mod pad transforms are not built yet. The seats are
// filled as the player configured them and each port presents the seat's
// device (no policy, no live Analog toggle); no gamepad is opened.
#include "input/session_pads.h"

#include <cctype>
#include <cstring>
#include <string>

#include "input/sio.h"

PlayerInput g_players[2] = {};
int controller_deadzone = 3277;
bool g_controller_route_input = false;

void set_player_device(PlayerInput* seat, const char* device, int32_t pad_mode) {
  if (!seat) return;
  seat->pad_mode = pad_mode;
  seat->device_name[0] = '\0';
  std::string text = device ? device : "";
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "none") {
    seat->device_kind = 0;
  } else if (lower == "keyboard") {
    seat->device_kind = 1;
  } else if (lower == "mouse") {
    seat->device_kind = 3;
  } else if (lower == "guncon") {
    seat->device_kind = 4;
  } else {
    seat->device_kind = 2;
    if (lower != "auto" && lower != "gamepad" && lower != "controller") {
      std::strncpy(seat->device_name, text.c_str(), sizeof seat->device_name - 1);
      seat->device_name[sizeof seat->device_name - 1] = '\0';
    }
  }
}

int assert_sio_pad_profile(int port, bool force_connected) {
  if (port < 0 || port > 1) return 0;
  const PlayerInput& seat = g_players[port];
  const SioPortDevice device = seat.device_kind == 3   ? SioPortDevice::mouse
                               : seat.device_kind == 4 ? SioPortDevice::guncon
                                                       : SioPortDevice::pad;
  sio_set_port_device(port, static_cast<int>(device));
  sio_set_pad_connected(port, seat.device_kind != 0 || force_connected);
  const bool digital_setting = seat.pad_mode == static_cast<int32_t>(SeatPadMode::digital);
  sio_set_pad_config_capable(port, !digital_setting || seat.jogcon != 0);
  return seat.pad_mode;
}

bool live_pad_mode(int) { return false; }
int mod_pad_transform_initial_type(int) { return -1; }

void load_input_config(const char*) {}
void refresh_player_devices() {}
void close_player(PlayerInput*) {}
void psx_local_mouse_clear() {}
