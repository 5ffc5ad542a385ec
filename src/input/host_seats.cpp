/*
 * Keeps the state of two player seats and matches it to the connected gamepads and to the pad type
 * the serial port presents. A device text first sets a seat's kind and wanted GUID without opening
 * anything; refresh_player_devices then closes what no longer fits, opens or adopts a gamepad, and
 * pushes the resulting profile. Both seats live in g_players, and opening one reads the other so
 * that two seats never take the same device. The launcher functions at the end translate between
 * device texts and numeric codes and touch no seat.
 */
#include "input/host_seats.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/psx_links.h"
#include "input/input_links.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "sdl/psx_sdl_input.h"

PlayerInput g_players[2] = {};

namespace {

// The pad profile last pushed to each port.
struct Presented {
  int32_t kind;
  int32_t profile;  // 1 ordinary, 2 wheel, 3 NeGcon
  int32_t instance;
  // Set only by a push in live pad mode; while false, the next live push cannot be skipped.
  bool valid;
};
Presented s_presented[2] = {};

// Null gives an empty string. The casts to unsigned char matter because isspace is undefined for
// negative char values.
std::string trim(const char* text) {
  std::string s = text ? text : "";
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void set_guid(PlayerInput* seat, const char* guid) {
  std::snprintf(seat->device_guid, sizeof seat->device_guid, "%s", guid ? guid : "");
}

// GUID texts compare without regard to letter case: SDL writes them in lower
// case, a player may not.
bool same_guid(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Only the live branch may skip work: an unchanged kind, profile and instance returns before
// sio_reset_dualshock, so repeated refreshes do not reset the port's pad each time. The other
// branch sets the port's type on every call.
void push_profile(int port) {
  PlayerInput& seat = g_players[port];
  // A wheel outranks the pad mode: a wheel with pad_mode 3 gives profile 2, not 3.
  const int profile = seat.wheel ? 2 : (seat.pad_mode == 3 ? 3 : 1);
  if (live_pad_mode(port)) {
    Presented& p = s_presented[port];
    if (p.valid && p.kind == seat.kind && p.profile == profile && p.instance == seat.instance) return;
    p = {seat.kind, profile, seat.instance, true};
    assert_sio_pad_profile(port, false);
    sio_reset_dualshock(port);
    return;
  }
  s_presented[port] = {seat.kind, profile, seat.instance, false};
  const int mode = assert_sio_pad_profile(port, false);
  // A type of 0 or more from the transform wins over the seat; a negative one leaves the choice to
  // the wheel flag and then to the mode the port reported.
  int type = mod_pad_transform_initial_type(port);
  if (type < 0) {
    if (seat.wheel)
      type = 2;
    else if (mode == 3)
      type = 3;
    else if (mode == 1)
      type = 1;
    else
      type = 0;
  }
  if (type == 1 || type == 2) sio_set_pad_config_capable(port, 1);
  // Type 3 rests with just its first value at the centre, 128, and the other three at 0; the other
  // types rest with all four at 128.
  if (type == 3)
    sio_set_pad_type(port, type, 128, 0, 0, 0);
  else
    sio_set_pad_type(port, type, 128, 128, 128, 128);
}

}  // namespace

// Matches a token anywhere in the lower-cased name, so "Racer G920 USB" matches through "g920". A
// null name becomes "(unnamed)", which contains no token.
bool psx_controller_name_is_wheel(const char* name) {
  static constexpr const char* kTokens[] = {"wheel", "g29",     "g920", "g923",         "g27",
                                            "g25",   "driving force", "t150", "t300", "t500",
                                            "t248",  "tx racing", "thrustmaster", "fanatec", "moza"};
  const std::string n = lower(name ? name : "(unnamed)");
  for (const char* token : kTokens)
    if (n.find(token) != std::string::npos) return true;
  return false;
}

// Leaves an open gamepad and preferred_instance alone; the next refresh decides whether that
// gamepad still suits the seat.
void set_player_device(PlayerInput* seat, const char* device, int32_t pad_mode) {
  if (!seat) return;
  seat->pad_mode = pad_mode;
  seat->device_guid[0] = '\0';
  seat->adopted = 0;
  const std::string text = trim(device);
  const std::string l = lower(text);
  if (l.empty() || l == "none") {
    seat->kind = kPlayerNone;
  } else if (l == "keyboard") {
    seat->kind = kPlayerKeyboard;
  } else if (l == "mouse") {
    seat->kind = kPlayerMouse;
  } else if (l == "guncon") {
    seat->kind = kPlayerGuncon;
  } else {
    seat->kind = kPlayerGamepad;
    // Any unrecognised text is taken as a GUID and stored trimmed in its own letter case, cut to
    // the 39 characters the field holds.
    if (l != "auto" && l != "gamepad" && l != "controller") set_guid(seat, text.c_str());
  }
}

// One pass over at most 64 devices remembers the first candidate of each rank. A wanted GUID is a
// preference, not a condition: without a match the seat still gets another free gamepad.
void open_player(PlayerInput* seat, int port) {
  if (!seat || port < 0 || port > 1 || seat->gamepad) return;
  const PlayerInput& other = g_players[port ^ 1];
  PsxSdlJoystickInfo list[64];
  const int n = psx_sdl_joysticks(list, 64);
  int32_t chosen = -1, exact = -1, steam = -1, ordinary = -1;
  for (int i = 0; i < n && i < 64; ++i) {
    const PsxSdlJoystickInfo& c = list[i];
    // SDL 2 numbers its first device 0, so only negative ids mean none.
    if (c.instance < 0 || !c.gamepad) continue;
    if (other.gamepad && other.instance == c.instance) continue;
    // The gamepad the other seat last used stays reserved for it even while closed, unless this
    // seat prefers the same instance.
    if (other.kind == kPlayerGamepad && other.preferred_instance == c.instance &&
        seat->preferred_instance != c.instance)
      continue;
    // The remembered instance ends the search at once, but only if the wanted GUID is empty or
    // agrees.
    if (c.instance == seat->preferred_instance &&
        (seat->device_guid[0] == '\0' || same_guid(seat->device_guid, c.guid))) {
      chosen = c.instance;
      break;
    }
    if (seat->device_guid[0] != '\0' && same_guid(seat->device_guid, c.guid)) {
      if (exact < 0) exact = c.instance;
    } else if (c.vendor == 0x28DE && c.product != 0x11FF) {
      if (steam < 0) steam = c.instance;
    } else if (ordinary < 0) {
      ordinary = c.instance;
    }
  }
  // Rank order is GUID match, ordinary, then the vendor 0x28DE group. With no GUID wanted, if
  // instance 0 is in that group and instance 1 is ordinary, 1 is opened although it is listed
  // later.
  if (chosen < 0) chosen = exact >= 0 ? exact : (ordinary >= 0 ? ordinary : steam);
  if (chosen < 0) return;
  PsxSdlGamepad* pad = psx_sdl_gamepad_open(chosen);
  if (!pad) return;
  seat->gamepad = pad;
  seat->instance = psx_sdl_gamepad_instance(pad);
  seat->preferred_instance = seat->instance;
  char guid[33];
  psx_sdl_gamepad_guid(pad, guid);
  set_guid(seat, guid);
  const char* name = psx_sdl_gamepad_name(pad);
  seat->wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
  std::printf("kestralon runtime: opened controller for slot %d (instance %d): %s\n", port + 1,
              seat->instance, name ? name : "(unnamed)");
  if (seat->wheel)
    std::printf("kestralon runtime: steering wheel detected for slot %d; using JogCon SIO input\n", port + 1);
  std::fflush(stdout);
  seat->rumble_sent = 0;
  seat->rumble_refused = 0;
}

// Keeps kind, adopted, device_guid and preferred_instance, which the refresh needs to return an
// adopted seat to the keyboard or to find the same gamepad again.
void close_player(PlayerInput* seat) {
  if (!seat) return;
  // The effect is stopped through the haptic device, so this must come before
  // psx_jogcon_haptic_close.
  if (seat->ffb_playing) {
    PsxJogconFfbBackend backend;
    psx_jogcon_haptic_backend(&backend, &seat->haptic);
    backend.stop(backend.context);
  }
  seat->ffb_constant = 0;
  seat->ffb_spring = 0;
  seat->ffb_playing = 0;
  psx_jogcon_haptic_close(&seat->haptic);
  seat->haptic_tried = 0;
  if (seat->gamepad) {
    // Motors still running are silenced while the handle is valid, before the close.
    if (seat->rumble_small != 0 || seat->rumble_large != 0) psx_sdl_gamepad_rumble(seat->gamepad, 0, 0, 0);
    psx_sdl_gamepad_close(seat->gamepad);
    seat->gamepad = nullptr;
    seat->instance = -1;
  }
  seat->rumble_small = 0;
  seat->rumble_large = 0;
  seat->rumble_sent = 0;
  seat->rumble_refused = 0;
  seat->wheel = 0;
}

void refresh_player_devices() {
  psx_local_mouse_reset();
  for (int port = 0; port < 2; ++port) {
    PlayerInput& seat = g_players[port];
    if (seat.gamepad) {
      const bool connected = psx_sdl_gamepad_connected(seat.gamepad);
      char guid[33];
      psx_sdl_gamepad_guid(seat.gamepad, guid);
      // An empty GUID on either side counts as a match, so a seat set to any gamepad keeps the one
      // it has open.
      const bool guid_ok = seat.device_guid[0] == '\0' || guid[0] == '\0' || same_guid(seat.device_guid, guid);
      if (!(seat.kind == kPlayerGamepad && connected && guid_ok)) close_player(&seat);
    } else if (seat.kind != kPlayerGamepad) {
      close_player(&seat);
    }
    // The adopted gamepad is gone, so the seat becomes a keyboard again; for port 0 the adoption
    // step below may take another one in this same pass.
    if (seat.adopted && !seat.gamepad) {
      seat.kind = kPlayerKeyboard;
      seat.adopted = 0;
      seat.device_guid[0] = '\0';
    } else if (seat.kind == kPlayerGamepad && !seat.adopted && !seat.gamepad) {
      open_player(&seat, port);
    }
    // Only the first seat adopts, and only while the second is not a gamepad seat and no match
    // runs. The kind is switched before the attempt and put back if nothing opens.
    if (port == 0 && seat.kind == kPlayerKeyboard && g_players[1].kind != kPlayerGamepad &&
        !psx_link_netplay_active()) {
      seat.kind = kPlayerGamepad;
      seat.device_guid[0] = '\0';
      seat.preferred_instance = -1;
      open_player(&seat, port);
      if (seat.gamepad) {
        seat.adopted = 1;
        std::printf("kestralon runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay "
                    "live\n",
                    port + 1, seat.instance);
        std::fflush(stdout);
      } else {
        seat.kind = kPlayerKeyboard;
      }
    }
    // Devices were already updated above; only the push is held back, so the port's pad type stays
    // as it is during a match, locked input, a route that preserves ports, or a replay.
    if (psx_link_netplay_active() || g_input_links.netplay->psx_selfcheck_input_locked() ||
        g_input_links.state->input_route_session_preserves_ports_on_refresh() ||
        g_input_links.state->replay_session_state() != 0)
      continue;
    push_profile(port);
  }
}

int p1_host_axis_value(void*, int axis) {
  if (!g_players[0].gamepad || axis < 0 || axis > 5) return 0;
  return psx_sdl_gamepad_axis(g_players[0].gamepad, axis);
}

void host_seats_reset_presented() {
  for (Presented& p : s_presented) p = Presented{};
}

namespace KestralonV4 {

int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed) {
  const std::string l = lower(trim(device.c_str()));
  if (l.empty() || l == "none") return 0;
  if (l == "mouse") return mouse_allowed ? 3 : 0;
  if (l == "guncon") return guncon_allowed ? 4 : 0;
  if (l == "keyboard") return 1;
  return 2;
}

std::string launcher_device_from_source(int code, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed) {
  if (code == 3 && mouse_allowed) return "mouse";
  if (code == 4 && guncon_allowed) return "guncon";
  // Codes 3 and 4 get here only when not allowed. With code 0 and current "mouse", the result is
  // "mouse" if the mouse is not allowed, since the launcher could not show it, but "none" if it
  // is.
  if (code == 3 || code == 4 || code <= 0) {
    const std::string l = lower(trim(current.c_str()));
    if (!mouse_allowed && l == "mouse") return "mouse";
    if (!guncon_allowed && l == "guncon") return "guncon";
    return "none";
  }
  if (code == 1) return "keyboard";
  // A current "auto" or GUID survives code 2, while a current "keyboard" becomes "gamepad".
  if (launcher_source_from_device(current, mouse_allowed, guncon_allowed) == 2) return trim(current.c_str());
  return "gamepad";
}

}  // namespace KestralonV4
