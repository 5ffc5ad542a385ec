// Seam, except the seat records: the pads, host gamepads and memory cards are
// not built yet. The seats are filled as the player configured them; the
// port keeps no pad, no gamepad is opened, and no card is bound to a file
// (so nothing is ever written to one).
#include "input/session_pads.h"

#include <cctype>
#include <cstring>
#include <string>

PlayerInput g_players[2] = {};
int controller_deadzone = 3277;
bool g_controller_route_input = false;

void sio_init() {}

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

void sio_netplay_canonicalize_session_pads(int) {}
int assert_sio_pad_profile(int port, bool) {
  return (port >= 0 && port < 2) ? g_players[port].pad_mode : 0;
}
bool live_pad_mode(int) { return false; }
void sio_reset_dualshock(int) {}
void sio_set_pad_type(int, int, uint8_t, uint8_t, uint8_t, uint8_t) {}
int mod_pad_transform_initial_type(int) { return -1; }

void memcard_init_slots(const char*, const MemcardSlotPaths*) {}
void memcard_flush_all() {}

void load_input_config(const char*) {}
void refresh_player_devices() {}
void close_player(PlayerInput*) {}
void psx_local_mouse_clear() {}
