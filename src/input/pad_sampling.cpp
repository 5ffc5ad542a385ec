/*
 * Builds each port's pad from keyboard binds, gamepads, the mouse or the guncon cursor and hands
 * it to the serial port. sample_pad_into_sio is the entry: a replay wins first, then an override
 * word, and only then are the seats read port by port, with mouse and guncon last. The capture
 * functions build a PsxNetPad from a seat and leave the serial port's state alone. Pad words are
 * active low throughout: 0xFFFF means nothing is held, and sources are merged with AND. The seat
 * table g_players and the savestate guard deadlines are shared by most steps.
 */
#include "input/pad_sampling.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_links.h"
#include "input/input_mapping.h"
#include "input/pad_external_input.h"
#include "input/psx_keybinds.h"
#include "input/psx_net_pad.h"
#include "input/psx_stick.h"
#include "input/sio.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

// Only the user's wish: sample_pad_into_sio decides on each call whether the swap may take effect.
bool g_controller_ports_swapped = false;
int g_offline_pad_count = 2;
int g_controller_mode_locked = 0;
bool g_controller_route_input = false;
// A null callback means the port has no policy; the mode and config values count only when
// policy_set holds.
ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
// -1 means no override; a value of 0 or more takes the port out of live_pad_mode.
int32_t g_mod_controller_mode_override[2] = {-1, -1};
// Both deadlines are 32-bit millisecond ticks that may wrap, so compare them by signed difference.
// A maximum of 0 means no guard is armed.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
// 0 means no input has been seen yet, so a hold at tick 0 is stored as 1.
uint64_t g_valve_echo_last_held_ms = 0;
bool g_mouse_capture_wanted = true;
bool g_mouse_captured = false;
double g_mouse_sensitivity = 1.0;
// Motion too small to send, kept for the next sample so that slow movement is not lost.
double g_mouse_frac[2] = {0.0, 0.0};
bool g_guncon_cursor_on = false;
uint32_t g_p1_claimed_buttons = 0;

namespace {

// Bit positions in the pad word; a held button has its bit clear, so test these with pressed().
constexpr uint16_t kSelect = 0x0001, kStart = 0x0008, kUp = 0x0010, kRight = 0x0020, kDown = 0x0040,
                   kLeft = 0x0080, kL1 = 0x0400, kCross = 0x4000, kSquare = 0x8000;

// Set while apply_input_override_port drives a port, so that the release is written once and not
// on every idle call.
bool s_was_driven[2] = {false, false};

// PSX_HOLD_PADS: -1 until read.
int s_hold_count = -1;
unsigned s_hold_words[2] = {0xFFFF, 0xFFFF};
// -1 until PSX_DEV_INPUT is read, then 0 or 1.
int s_dev_input = -1;

bool pressed(uint16_t word, uint16_t bit) { return (word & bit) == 0; }

// The truncation wraps after about 49.7 days, so callers must compare differences, never raw
// values.
uint32_t now_ms32() { return static_cast<uint32_t>(psx_sdl_ticks_ms()); }

// The range check is also the bounds check for code that indexes g_mod_controller_policy after
// this returns true.
bool policy_set(int port) { return port >= 0 && port <= 1 && g_mod_controller_policy[port].callback != nullptr; }

void print_invalid_mode(uint32_t answer, uint32_t player) {
  std::fprintf(stderr, "kestralon: mod controller policy returned invalid mode %u (player %u)\n", answer, player);
}

const uint8_t* keys() { return psx_sdl_key_state(); }

// Buttons of a keyboard seat (focused window or none), or of a gamepad seat.
uint16_t seat_buttons(const PlayerInput& seat, int player, bool analog) {
  // Without focus the keyboard reads as released, so typing in another window does not reach the
  // game. A run with no window still reads keys.
  if (seat.kind == kPlayerKeyboard) return input_window_focused_or_absent() ? psx_keybinds_pad_word(keys(), player) : 0xFFFF;
  if (seat.kind == kPlayerGamepad) return pad_buttons_for(seat, player, analog);
  return 0xFFFF;
}

// Gamepads this unit opened for the development merges (no seat had them).
PsxSdlGamepad* s_dev_pads[16] = {};

// Calls fn(handle, guid) for every connected gamepad, opening those no one
// has open; they stay open.
template <typename Fn>
void for_each_connected_gamepad(Fn fn) {
  // Unplugged pads are closed first, which frees their slots for pads opened further down.
  for (PsxSdlGamepad*& pad : s_dev_pads)
    if (pad && !psx_sdl_gamepad_connected(pad)) {
      psx_sdl_gamepad_close(pad);
      pad = nullptr;
    }
  PsxSdlJoystickInfo list[32];
  const int n = std::min(psx_sdl_joysticks(list, 32), 32);
  // The count is capped at the array size, so a larger return value cannot run the loop past the
  // list.
  for (int i = 0; i < n; ++i) {
    const PsxSdlJoystickInfo& c = list[i];
    if (c.instance < 0 || !c.gamepad) continue;
    PsxSdlGamepad* handle = nullptr;
    // A seat's own handle is preferred, then one opened here earlier; a new one is opened only
    // when both searches fail.
    for (const PlayerInput& seat : g_players)
      if (seat.gamepad && seat.instance == c.instance) handle = seat.gamepad;
    for (PsxSdlGamepad* pad : s_dev_pads)
      if (!handle && pad && psx_sdl_gamepad_instance(pad) == c.instance) handle = pad;
    if (!handle) {
      PsxSdlGamepad** slot = std::find(std::begin(s_dev_pads), std::end(s_dev_pads), nullptr);
      // With all 16 slots taken, a further pad is skipped before it is opened, so no handle is
      // left without an owner.
      if (slot == std::end(s_dev_pads)) continue;
      handle = psx_sdl_gamepad_open(c.instance);
      if (!handle) continue;  // one that cannot be opened is skipped
      *slot = handle;
    }
    fn(handle, c.guid);
  }
}

// A pad with no mapping of its own uses the shared controller_map.
const ControllerMapping& mapping_of(const char* guid) {
  const ControllerMapping* m = controller_mapping_for_guid(guid);
  return m ? *m : controller_map;
}

// The test is on the distance from centre, not on each axis. With a deadzone of 8000, x = 6000 and
// y = 6000 count as active, since the distance is about 8485.
bool left_stick_active(PsxSdlGamepad* pad, int deadzone) {
  const double x = psx_sdl_gamepad_axis(pad, 0), y = psx_sdl_gamepad_axis(pad, 1);
  return std::sqrt(x * x + y * y) > deadzone;
}

}  // namespace

// A replay supplies port 0 only; port 1 is set to released buttons and centred sticks so that live
// input from before cannot linger there.
void apply_replay_p1_to_sio() {
  sio_set_pad_state_slot(1, 0xFFFF);
  sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
  const InputStateLink& state = *g_input_links.state;
  const uint8_t* sticks = state.g_replay_p1_sticks;
  sio_set_pad_state_slot(0, *state.g_replay_p1_buttons);
  sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
}

namespace {

// Gives the self-check the same pad that was sent to the port.
void note_pad(int port, const PsxNetPad& p) {
  g_input_links.netplay->psx_selfcheck_note_pad(port, p.buttons, p.axes[0], p.axes[1], p.axes[2], p.axes[3], p.type);
}

void negcon_port_sample(int port) {
  // Under the guard the neutral state is written, not skipped; otherwise the port would keep the
  // buttons from its last sample. At rest the twist is 128 and the three analog buttons are 0.
  if (savestate_input_guard_holds()) {
    sio_set_negcon_state(port, 0xFFFF, 128, 0, 0, 0);
    return;
  }
  const PlayerInput& seat = g_players[port];
  const int player = port + 1;
  const uint16_t buttons = seat_buttons(seat, player, true);
  uint8_t sticks[4];
  pad_sticks_for(seat, player, sticks, true);
  const bool open_pad = seat.kind == kPlayerGamepad && seat.gamepad;
  // A held Cross gives full travel and hides the trigger. Only with Cross released does trigger
  // axis 5 supply a partial value; Square and axis 4 work the same way below.
  const uint8_t i = pressed(buttons, kCross) ? 255 : (open_pad ? trigger_to_byte(psx_sdl_gamepad_axis(seat.gamepad, 5)) : 0);
  const uint8_t ii = pressed(buttons, kSquare) ? 255 : (open_pad ? trigger_to_byte(psx_sdl_gamepad_axis(seat.gamepad, 4)) : 0);
  const uint8_t l = pressed(buttons, kL1) ? 255 : 0;
  sio_set_negcon_state(port, buttons, sticks[0], i, ii, l);
}

// NeGcon analogs from the pad word and the seat's triggers.
void negcon_bytes(const PlayerInput& seat, uint16_t buttons, uint8_t axes[4]) {
  const bool open_pad = seat.gamepad != nullptr;
  const uint8_t twist = axes[0];
  axes[1] = pressed(buttons, kL1) ? 255 : 0;
  axes[2] = pressed(buttons, kCross) ? 255 : (open_pad ? trigger_to_byte(psx_sdl_gamepad_axis(seat.gamepad, 5)) : 0);
  axes[3] = pressed(buttons, kSquare) ? 255 : (open_pad ? trigger_to_byte(psx_sdl_gamepad_axis(seat.gamepad, 4)) : 0);
  axes[0] = twist;
}

// x = 1, y = 10 is the pair this code uses for a gun that sees no light; guncon_sample falls back
// to the same values.
void guncon_no_light() {
  for (int port = 0; port < 2; ++port)
    if (g_players[port].kind == kPlayerGuncon) sio_set_guncon_state(port, 0xFFFF, 1, 10);
}

void guncon_sample() {
  PsxSdlWindow* window = input_window();
  if (!window) return;
  // Whenever the pointer is needed elsewhere the gun reports no light and no buttons, so a click
  // in a menu or another window is not a shot.
  const bool blocked = !psx_sdl_window_input_focused(window) || psx_link_netplay_active() ||
                       g_input_links.menu->savestate_menu_open() || input_ui_capture_active() ||
                       g_input_links.state->psx_rewind_is_open();
  if (blocked) {
    // The flag makes the cursor change back once, at the moment aiming stops.
    if (g_guncon_cursor_on) {
      psx_sdl_set_cursor(nullptr);
      g_guncon_cursor_on = false;
    }
    guncon_no_light();
    return;
  }
  // A captured mouse works in relative motion, so there is no pointer position to aim with.
  if (g_mouse_captured) {
    guncon_no_light();
    return;
  }
  psx_sdl_set_cursor(psx_sdl_crosshair_cursor());
  g_guncon_cursor_on = true;
  float mx = 0, my = 0;
  psx_sdl_mouse_position(&mx, &my);
  uint16_t buttons = 0xFFFF;
  const uint8_t* k = keys();
  const bool trigger = psx_keybinds_guncon_held(k, 0);
  const bool a = psx_keybinds_guncon_held(k, 1);
  const bool b = psx_keybinds_guncon_held(k, 2);
  const bool no_light = psx_keybinds_guncon_held(k, 3);
  const bool offscreen = psx_keybinds_guncon_held(k, 4);
  // The offscreen bind pulls the trigger and drops the light in one press, while the no-light bind
  // drops the light and leaves the trigger alone.
  if (trigger || offscreen) buttons &= static_cast<uint16_t>(~0x2000);
  if (a) buttons &= static_cast<uint16_t>(~0x0008);
  if (b) buttons &= static_cast<uint16_t>(~0x4000);
  int w = 0, h = 0;
  psx_sdl_window_size(window, &w, &h);
  uint16_t x = 1, y = 10;
  // guncon_aim also fails for a pointer in the black borders, so aiming there reads as no light.
  if (no_light || offscreen || !guncon_aim(mx, my, w, h, &x, &y)) {
    x = 1;
    y = 10;
  }
  for (int port = 0; port < 2; ++port)
    if (g_players[port].kind == kPlayerGuncon) sio_set_guncon_state(port, buttons, x, y);
}

void mouse_sample() {
  // Capture is managed only outside netplay; when netplay starts with the mouse captured, it is
  // let go here.
  if (!psx_link_netplay_active()) {
    mouse_capture_sync();
  } else if (g_mouse_captured) {
    if (PsxSdlWindow* w = input_window()) psx_sdl_set_relative_mouse(w, false);
    g_mouse_captured = false;
  }
  float dx = 0, dy = 0;
  // Fetched before the capture test, so motion made while uncaptured is fetched too and then
  // dropped.
  psx_sdl_take_mouse_motion(&dx, &dy);
  const uint32_t mask = psx_sdl_mouse_buttons();
  int sx = 0, sy = 0;
  if (g_mouse_captured) {
    // The whole part is sent and the rest carried over. At sensitivity 0.5 a delta of 3 gives 1.5,
    // so 1 is sent and 0.5 kept; a following delta of 1 gives 1.0 and sends 1. Truncation works
    // toward zero, so left and right behave alike.
    const double ax = dx * g_mouse_sensitivity + g_mouse_frac[0];
    const double ay = dy * g_mouse_sensitivity + g_mouse_frac[1];
    const double wx = std::trunc(ax), wy = std::trunc(ay);
    g_mouse_frac[0] = ax - wx;
    g_mouse_frac[1] = ay - wy;
    // The serial port holds each axis within +-1024; a wild host delta is
    // cut well before it could overflow.
    sx = static_cast<int>(std::clamp(wx, -1e6, 1e6));
    sy = static_cast<int>(std::clamp(wy, -1e6, 1e6));
  } else {
    // Dropping the remainder keeps an old fraction from leaking into the next capture.
    g_mouse_frac[0] = g_mouse_frac[1] = 0.0;
  }
  for (int port = 0; port < 2; ++port) {
    if (g_players[port].kind != kPlayerMouse) continue;
    if (g_mouse_captured) {
      sio_mouse_add_motion(port, sx, sy);
      // Bits 0 and 2 are SDL's left and right mouse buttons.
      sio_set_mouse_buttons(port, (mask & 1u) ? 1 : 0, (mask & 4u) ? 1 : 0);
    } else {
      // Without capture the seat's mouse is held still and its buttons released, so nothing stays
      // pressed after the capture ends.
      sio_mouse_clear_motion(port);
      sio_set_mouse_buttons(port, 0, 0);
    }
  }
}

}  // namespace

// Scales 0..32767 to 0..255, with 16383 added to round to nearest. 64 gives 0, 65 gives 1 and
// 16384 gives 128. Negative values count as released, and the largest product fits easily in an
// int.
uint8_t trigger_to_byte(int value) {
  if (value <= 0) return 0;
  if (value >= 32767) return 255;
  return static_cast<uint8_t>((value * 255 + 16383) / 32767);
}

// The variable is read once and cached. Blanks around it and letter case are ignored, so " Yes "
// enables it.
bool dev_any_input_enabled() {
  if (s_dev_input < 0) {
    const char* v = psx::env_get("PSX_DEV_INPUT");
    std::string t = v ? v : "";
    // For a value of blanks only, this search finds nothing and the whole string is erased. The
    // next search then returns npos, and npos + 1 wraps to 0, which is a valid position in an
    // empty string.
    t.erase(0, t.find_first_not_of(" \t\r\n"));
    t.erase(t.find_last_not_of(" \t\r\n") + 1);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s_dev_input = (t == "1" || t == "true" || t == "yes" || t == "on") ? 1 : 0;
  }
  return s_dev_input == 1;
}

// Back to the unread state, so the next use reads the environment again. Port 1 is also forgotten
// as driven, so a following word of -1 will not release it.
void pad_sampling_reset_switches() {
  s_hold_count = -1;
  s_hold_words[0] = s_hold_words[1] = 0xFFFF;
  s_dev_input = -1;
  s_was_driven[0] = s_was_driven[1] = false;
}

// The caller must fill sticks first, because a centred stick writes nothing. Each stick is
// replaced as a pair, so x and y come from the same pad, and with several pads deflected the last
// one in the list wins.
void dev_any_controller_sticks(uint8_t sticks[4]) {
  if (!sticks) return;
  for_each_connected_gamepad([&](PsxSdlGamepad* pad, const char*) {
    uint8_t b[4];
    psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 0), psx_sdl_gamepad_axis(pad, 1), controller_deadzone,
                           controller_anti_deadzone, &b[0], &b[1]);
    psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 2), psx_sdl_gamepad_axis(pad, 3), controller_deadzone,
                           controller_anti_deadzone, &b[2], &b[3]);
    if (b[0] != 128 || b[1] != 128) {
      sticks[0] = b[0];
      sticks[1] = b[1];
    }
    if (b[2] != 128 || b[3] != 128) {
      sticks[2] = b[2];
      sticks[3] = b[3];
    }
  });
}

// Tells the captures to ignore port 0's keyboard while a matching pad is in use, since the same
// press may also arrive as a key. It records the time of each hold, so the answer depends on
// earlier calls too.
bool steam_desktop_echo_guard() {
  const PlayerInput& seat = g_players[0];
  if (seat.kind != kPlayerGamepad || !seat.gamepad) return false;
  if (psx_sdl_gamepad_vendor(seat.gamepad) != 0x28DE || psx_sdl_gamepad_product(seat.gamepad) == 0x11FF) return false;
  const uint64_t now = psx_sdl_ticks_ms();
  bool held = false;
  for (int b = 0; b < kPsxSdlGamepadButtonCount && !held; ++b) held = psx_sdl_gamepad_button(seat.gamepad, b);
  // Triggers have a fixed threshold of 4096, while the sticks use the seat's own deadzone on each
  // axis.
  if (!held) held = psx_sdl_gamepad_axis(seat.gamepad, 4) > 4096 || psx_sdl_gamepad_axis(seat.gamepad, 5) > 4096;
  for (int a = 0; a < 4 && !held; ++a) {
    const int v = psx_sdl_gamepad_axis(seat.gamepad, a);
    held = v > seat.deadzone || v < -seat.deadzone;
  }
  if (held) {
    g_valve_echo_last_held_ms = now ? now : 1;
    return true;
  }
  // The guard outlasts the release by 150 ms to cover keys that arrive late: after a last hold at
  // 1000 it is still true at 1150 and false at 1151. The order check keeps the unsigned
  // subtraction from wrapping.
  return g_valve_echo_last_held_ms != 0 && now >= g_valve_echo_last_held_ms && now - g_valve_echo_last_held_ms <= 150;
}

// Reads Start at its source for the traces: button 6 of the gamepad directly, without the seat's
// mapping, but the keyboard through its binds.
bool netplay_sdl_start_held(int port) {
  if (port < 0 || port > 1) return false;
  const PlayerInput& seat = g_players[port];
  if (seat.kind == kPlayerGamepad) return seat.gamepad && psx_sdl_gamepad_button(seat.gamepad, 6);
  if (seat.kind == kPlayerKeyboard && input_window_focused_or_absent())
    return pressed(psx_keybinds_pad_word(keys(), port + 1), kStart);
  return false;
}

// Logs Start as the host sees it beside Start in the captured pad, so a press lost between the two
// shows up. The pad is not changed.
void capture_start_trace(const PsxNetPad& pad, int port) {
  if (!g_input_links.netplay->psx_start_bisect_enabled()) return;
  g_input_links.netplay->psx_start_bisect_log(
      "cap", static_cast<long>(g_input_links.netplay->psx_netplay_sim_tick()), netplay_sdl_start_held(port) ? 1 : 0,
      pressed(pad.buttons, kStart) ? 1 : 0, -1, -1, 0, g_input_links.netplay->psx_netplay_rb_tip_holding() ? 1 : 0,
      g_psx_links.netplay->psx_netplay_is_resimulating() ? 1 : 0);
}

// Three phases: before the minimum the guard always holds, between the two deadlines the menu's
// own answer decides, and from the maximum on it ends. The call that finds it expired also clears
// both deadlines.
bool savestate_input_guard_holds() {
  if (g_savestate_input_guard_max_until == 0) return false;
  const uint32_t now = now_ms32();
  // The signed difference survives the wrap: with now = 0x10 and a deadline of 0xFFFFFFF0 the
  // difference is 32, so the deadline has passed.
  if (static_cast<int32_t>(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
  }
  if (static_cast<int32_t>(now - g_savestate_input_guard_min_until) < 0) return true;
  return g_input_links.menu->savestate_input_guard_active();
}

// The guard lasts at least 90 ms and less than 700 ms; arming it again restarts both periods.
void savestate_input_guard_arm() {
  const uint32_t now = now_ms32();
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
  // 0 means "no guard": a deadline that wraps onto 0 is moved by a tick.
  if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;
}

// True when nothing but the player and the game decides between analog and digital. Anything else
// with a say in the mode, such as a wheel, a neGcon, a policy, a mod, a multitap, netplay or a
// recording, turns it off.
bool live_pad_mode(int port) {
  if (port < 0 || port > 1) return false;
  const PlayerInput& seat = g_players[port];
  const int replay = g_input_links.state->replay_session_state();
  return !(g_controller_mode_locked || seat.wheel || seat.pad_mode == 3 || seat.kind == kPlayerMouse ||
           seat.kind == kPlayerGuncon || policy_set(port) || g_mod_controller_mode_override[port] >= 0 ||
           mod_controller_source_present(port) || mod_pad_transform_initial_type(port) >= 0 ||
           sio_pad_on_multitap(port) || psx_link_netplay_active() || replay == 3 || replay == 4 ||
           g_input_links.netplay->psx_selfcheck_input_locked() || g_controller_route_input ||
           g_input_links.state->input_route_session_recording() || g_input_links.netplay->psx_start_consumer_enabled());
}

void toggle_live_pad_mode(int port) {
  // Stricter than live_pad_mode: any replay state other than 0 blocks the toggle, as do open menus
  // and the savestate guard.
  if (port < 0 || port >= 2 || !live_pad_mode(port) || g_input_links.state->replay_session_state() != 0 ||
      !sio_get_pad_connected(port) || g_input_links.menu->savestate_menu_open() ||
      g_input_links.state->psx_rewind_is_open() || g_input_links.menu->psx_runtime_menu_is_open() ||
      savestate_input_guard_holds())
    return;
  // Read before the toggle, because the message names the mode being asked for: an analog pad
  // reports a request for digital.
  const bool analog_now = sio_get_pad_analog(port) == 1;
  if (sio_toggle_pad_mode(port))
    g_input_links.menu->host_osd_push(analog_now ? "Digital mode requested" : "Analog mode requested", 1500);
  else
    g_input_links.menu->host_osd_push("Controller mode is locked by the game", 1500);
}

// Sets the port's device, connection and config ability from the seat, and returns the mode for
// the caller to apply. force_connected keeps a port plugged in although its seat is empty.
int assert_sio_pad_profile(int port, bool force_connected) {
  if (port < 0 || port > 1) return 0;
  const PlayerInput& seat = g_players[port];
  const bool live = live_pad_mode(port);
  // A live port starts out digital (2), and a policy's initial mode replaces the seat's setting.
  const int mode = live ? 2 : (policy_set(port) ? g_mod_controller_policy[port].initial_mode : seat.pad_mode);
  const SioPortDevice device = seat.kind == kPlayerMouse    ? SioPortDevice::mouse
                               : seat.kind == kPlayerGuncon ? SioPortDevice::guncon
                                                            : SioPortDevice::pad;
  sio_set_port_device(port, static_cast<int>(device));
  sio_set_pad_connected(port, seat.kind != kPlayerNone || force_connected);
  int capable;
  // A policy states the ability itself, and a live port needs it so that its mode can change.
  // Otherwise only a seat fixed to digital, with no wheel, is denied it.
  if (policy_set(port))
    capable = g_mod_controller_policy[port].config_capable ? 1 : 0;
  else if (live)
    capable = 1;
  else
    capable = (seat.pad_mode != 2 || seat.wheel) ? 1 : 0;
  sio_set_pad_config_capable(port, capable);
  return mode;
}

// Asks the port's policy for the mode, telling it whether a stick or the D-pad is in use. Without
// a policy, or after an invalid answer, the requested mode stands.
int controller_policy_resolve_mode(int port, int player, int requested, const PadSources& sources,
                                   const PlayerInput& seat, uint16_t buttons, const uint8_t sticks[4]) {
  if (!policy_set(port)) return requested;
  bool stick_active = false;
  if (sources.seat_device && seat.kind == kPlayerGamepad && seat.gamepad) {
    stick_active = left_stick_active(seat.gamepad, seat_deadzone(seat));
  } else if (sources.all_controllers) {
    for_each_connected_gamepad([&](PsxSdlGamepad* pad, const char*) {
      if (!stick_active) stick_active = left_stick_active(pad, controller_deadzone);
    });
  }
  // The D-pad of every source the capture merges, until one is held: a
  // gamepad seat's keyboard binds press its D-pad too.
  bool dpad_active = false;
  if (sources.seat_device && seat.kind == kPlayerGamepad && seat.gamepad)
    dpad_active = controller_mapped_dpad_active(seat, seat.gamepad, seat_deadzone(seat));
  if (!dpad_active && sources.all_controllers) {
    for_each_connected_gamepad([&](PsxSdlGamepad* pad, const char* guid) {
      if (!dpad_active) dpad_active = mapping_dpad_active(mapping_of(guid), pad, controller_deadzone);
    });
  }
  if (!dpad_active && sources.keyboard && input_window_focused_or_absent())
    dpad_active = psx_keybinds_dpad_active(keys(), player);
  // The policy is told only 1 or 2, so a requested neGcon mode of 3 is shown to it as 1.
  const uint32_t host = requested == 2 ? 2 : 1;
  const RODIdeControllerPolicyQuery q{48,
                                      static_cast<uint32_t>(player),
                                      static_cast<uint32_t>(port),
                                      host,
                                      host,
                                      stick_active ? 1u : 0u,
                                      dpad_active ? 1u : 0u,
                                      buttons,
                                      sticks ? sticks[0] : 128u,
                                      sticks ? sticks[1] : 128u,
                                      sticks ? sticks[2] : 128u,
                                      sticks ? sticks[3] : 128u};
  const uint32_t answer = g_mod_controller_policy[port].callback(&q);
  // Only 1 and 2 are accepted; any other value is printed and leaves even a requested 3 in place.
  if (answer == 1 || answer == 2) return static_cast<int>(answer);
  print_invalid_mode(answer, static_cast<uint32_t>(player));
  return requested;
}

// Captures a port with all its sources merged. False means there is no pad here, and out then
// holds the neutral pad. With guarded set the type is still worked out but the inputs are neutral;
// raw_sticks keeps the sticks as they are even for a digital pad.
bool capture_pad_slot_view(int port, PsxNetPad* out, bool guarded, bool raw_sticks) {
  if (!out || port < 0 || port > 1) return false;
  *out = psx_net_pad_neutral(0, 0);
  if (input_ui_capture_active()) guarded = true;
  const PlayerInput& seat = g_players[port];
  const int player = port + 1;
  PadSources sources{};
  if (port == 0 && dev_any_input_enabled()) {
    if (seat.kind == kPlayerMouse || seat.kind == kPlayerGuncon) return false;
    // The order is seat device, keyboard, all controllers. With development input on, port 0
    // yields a pad even when its seat is empty.
    sources = {seat.kind != kPlayerNone, !steam_desktop_echo_guard(), true};
  } else {
    if (seat.kind == kPlayerNone || seat.kind == kPlayerMouse || seat.kind == kPlayerGuncon) return false;
    sources = {true, port == 0 ? !steam_desktop_echo_guard() : true, false};
  }
  int requested;
  if (live_pad_mode(port))
    requested = (sio_get_pad_analog(port) == 1 || sio_get_pad_config_mode(port)) ? 1 : 2;
  else
    requested = seat.pad_mode;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  // Sticks are read only where something will use them, and a policy always needs them for its
  // query; otherwise they stay centred.
  if (requested == 1 || requested == 3 || seat.wheel || policy_set(port) || raw_sticks)
    pad_sticks_for(seat, player, sticks, false);
  // Read as for an analog pad, so stick directions are not folded into the D-pad before the policy
  // has chosen the mode.
  const uint16_t policy_buttons = sources.seat_device ? seat_buttons(seat, player, true) : 0xFFFF;
  const int mode = controller_policy_resolve_mode(port, player, requested, sources, seat, policy_buttons, sticks);

  // The pad's type and how its sticks are made.
  uint8_t type;
  bool merged_sticks;  // keyboard and development sticks join the seat's
  bool stick_dpad;     // stick directions also press the D-pad
  bool centred = false;
  if (mode == 1 || mode == 3) {
    // A wheel keeps type 2 in every mode, even when the mode is 3.
    type = seat.wheel ? 2 : (mode == 3 ? 3 : 1);
    merged_sticks = true;
    stick_dpad = false;
  } else if (seat.wheel) {
    type = 2;
    merged_sticks = raw_sticks;
    stick_dpad = false;
  } else {
    type = 0;
    merged_sticks = raw_sticks;
    centred = !raw_sticks;
    stick_dpad = !raw_sticks;
  }
  // Placed after the type is settled, so a guarded pad keeps its type and the game sees released
  // inputs, not a different controller.
  if (guarded) {
    *out = type == 3 ? psx_net_pad_neutral_negcon(1) : psx_net_pad_neutral(type, 1);
    return true;
  }
  // Tells the button readers whether the sticks stay separate; when false, stick directions also
  // press the D-pad.
  const bool analog = !stick_dpad;
  const bool focused = input_window_focused_or_absent();
  uint16_t buttons = sources.seat_device ? seat_buttons(seat, player, analog) : 0xFFFF;
  // AND joins active-low words: 0xBFFF (Cross) with 0xFFF7 (Start) gives 0xBFF7, both held.
  if (sources.keyboard && focused) buttons &= psx_keybinds_pad_word(keys(), player);
  if (sources.all_controllers)
    for_each_connected_gamepad([&](PsxSdlGamepad* pad, const char* guid) {
      buttons &= mapping_buttons_for_gamepad(mapping_of(guid), pad, controller_deadzone, analog, 0);
    });
  if (merged_sticks) {
    if (sources.keyboard && focused) psx_keybinds_sticks(keys(), player, sticks);
    if (sources.all_controllers) dev_any_controller_sticks(sticks);
  }
  // A digital pad has no sticks to report; their directions are already in the D-pad bits.
  if (centred) std::memset(sticks, 0x80, 4);
  out->buttons = buttons;
  std::memcpy(out->axes, sticks, 4);
  out->type = type;
  if (mode == 3 && type == 3) negcon_bytes(seat, buttons, out->axes);
  if (input_ui_capture_active()) *out = type == 3 ? psx_net_pad_neutral_negcon(1) : psx_net_pad_neutral(type, 1);
  out->valid = 1;
  return true;
}

// Captures the seat's device alone: no keyboard merge, no development pads, no guard and no live
// mode, so the mode comes from the seat's setting or its policy.
bool capture_pad_slot_exclusive(int port, PsxNetPad* out, int) {
  if (!out || port < 0 || port > 1) return false;
  *out = psx_net_pad_neutral(0, 0);
  const PlayerInput& seat = g_players[port];
  if (seat.kind == kPlayerNone || seat.kind == kPlayerMouse || seat.kind == kPlayerGuncon) return false;
  const int player = port + 1;
  // The keyboard flag matters only to the policy query here, where held D-pad binds count as
  // activity.
  const PadSources sources{true, port == 0 ? !steam_desktop_echo_guard() : true, false};
  const int requested = seat.pad_mode;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  if (requested == 1 || requested == 3 || seat.wheel || policy_set(port)) pad_sticks_for(seat, player, sticks, false);
  const uint16_t policy_buttons = seat_buttons(seat, player, true);
  const int mode = controller_policy_resolve_mode(port, player, requested, sources, seat, policy_buttons, sticks);
  uint8_t type;
  bool analog;
  // The wheel is tested first, so its type holds whatever mode the policy answered.
  if (seat.wheel) {
    type = 2;
    analog = true;
  } else if (mode == 1) {
    type = 1;
    analog = true;
  } else if (mode == 3) {
    type = 3;
    analog = true;
  } else {
    type = 0;
    analog = false;  // the D-pad follows the sticks
  }
  // The keyboard binds are not merged into a gamepad seat here.
  const uint16_t buttons = seat_buttons(seat, player, analog);
  if (!(mode == 1 || mode == 3 || seat.wheel)) std::memset(sticks, 0x80, 4);
  out->buttons = buttons;
  std::memcpy(out->axes, sticks, 4);
  out->type = type;
  if (type == 3) negcon_bytes(seat, buttons, out->axes);
  out->valid = 1;
  return true;
}

// Picks the mode for an injected word on port 0. The policy is asked as for player 1 with sticks
// centred, and the D-pad state comes from the word itself.
int override_word_pad_mode(uint16_t w) {
  const PlayerInput& seat = g_players[0];
  int mode = (seat.kind == kPlayerNone && dev_any_input_enabled()) ? 1 : seat.pad_mode;
  if (!policy_set(0)) return mode;
  const uint32_t host = mode == 2 ? 2 : 1;
  // The four D-pad bits are all set when released. For 0xFFEF (Up) the masked value is 0x00E0, so
  // the D-pad counts as active.
  const bool dpad = (w & 0x00F0) != 0x00F0;
  const RODIdeControllerPolicyQuery q{48, 1, 0, host, host, 0, dpad ? 1u : 0u, w, 128, 128, 128, 128};
  const uint32_t answer = g_mod_controller_policy[0].callback(&q);
  if (answer == 1 || answer == 2) return static_cast<int>(answer);
  print_invalid_mode(answer, 1);
  return mode;
}

// The claims on port 0 are tried in order: a route session, then a replay, and last the plain
// word. Each one returns when it applies, so a single owner writes the port.
void apply_input_override_to_sio(int word) {
  if (g_input_links.state->input_route_session_release_dualshock(word)) return;
  if (g_input_links.state->input_route_session_owns_ports()) {
    const uint16_t w = static_cast<uint16_t>(word);
    sio_set_pad_state_slot(0, w);
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    // Route words are played as a plain digital pad, whatever the seat or its policy would choose.
    sio_request_pad_type(0, 0);
    g_input_links.netplay->psx_selfcheck_note_pad(0, w, 0x80, 0x80, 0x80, 0x80, 0);
    uint16_t w2 = 0xFFFF;
    if (g_input_links.state->input_route_session_release_port2(&w2)) {
      sio_set_pad_state_slot(1, w2);
      sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
      sio_request_pad_type(1, 0);
      g_input_links.netplay->psx_selfcheck_note_pad(1, w2, 0x80, 0x80, 0x80, 0x80, 0);
    }
    return;
  }
  if (g_input_links.state->replay_session_owns_p1()) {
    apply_replay_p1_to_sio();
    return;
  }
  const uint16_t w = static_cast<uint16_t>(word);
  sio_set_pad_state_slot(0, w);
  const PlayerInput& seat = g_players[0];
  const int mode = override_word_pad_mode(w);
  uint8_t lx = 128, ly = 128;
  int type = 0;
  // In analog mode 0xFFDF (Right) gives lx = 255 and ly = 128. With opposite directions held,
  // Right wins over Left and Down over Up.
  if (mode == 1) {
    // The left stick follows the word's D-pad.
    lx = pressed(w, kRight) ? 255 : (pressed(w, kLeft) ? 0 : 128);
    ly = pressed(w, kDown) ? 255 : (pressed(w, kUp) ? 0 : 128);
    type = 1;
  }
  if (seat.wheel) type = 2;
  sio_set_pad_sticks(0, lx, ly, 128, 128);
  sio_request_pad_type(0, type);
  g_input_links.netplay->psx_selfcheck_note_pad(0, w, lx, ly, 128, 128, type);
}

// A word of 0 or more drives port 1, and -1 releases it once if it was driven. Other negative
// values change nothing.
void apply_input_override_port(int word) {
  if (word >= 0) {
    s_was_driven[1] = true;
    // An empty port is plugged in as a digital pad with centred sticks. It stays connected after
    // the release.
    if (!sio_get_pad_connected(1)) {
      sio_set_pad_connected(1, 1);
      sio_set_pad_analog(1, 0, 128, 128, 128, 128);
    }
    sio_set_pad_state_slot(1, static_cast<uint16_t>(word));
  } else if (word == -1 && s_was_driven[1]) {
    sio_set_pad_state_slot(1, 0xFFFF);
    s_was_driven[1] = false;
  }
}

// Holds fixed words on the ports, given as hex: "FFF7,BFFF" holds Start on port 0 and Cross on
// port 1. With a single word port 1 is left alone.
void env_pad_hold_apply() {
  if (s_hold_count < 0) {
    const char* v = psx::env_get("PSX_HOLD_PADS");
    unsigned a = 0xFFFF, b = 0xFFFF;
    const int n = (v && *v) ? std::sscanf(v, "%x,%x", &a, &b) : 0;
    // sscanf returns a negative value when the input ends before a conversion; storing 0 keeps
    // that from looking like the unread state and parsing again on every call.
    s_hold_count = n > 0 ? n : 0;
    s_hold_words[0] = s_hold_count >= 1 ? a : 0xFFFF;
    s_hold_words[1] = s_hold_count >= 2 ? b : 0xFFFF;
    if (s_hold_count > 0) {
      std::printf("kestralon: PSX_HOLD_PADS %d port(s)\n", s_hold_count);
      std::fflush(stdout);
    }
  }
  if (g_input_links.state->replay_session_owns_p1() || s_hold_count == 0) return;
  sio_set_pad_state_slot(0, static_cast<uint16_t>(s_hold_words[0]));
  if (s_hold_count >= 2) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, static_cast<uint16_t>(s_hold_words[1]));
  }
}

// One sample of both ports. override_word replaces the seats when it is 0 or more; negative values
// mean live input.
void sample_pad_into_sio(int override_word) {
  if (g_input_links.state->replay_session_owns_p1()) {
    apply_replay_p1_to_sio();
    return;
  }
  // Worked out anew on each call, so the swap lapses while netplay, a multitap, the self-check
  // lock or a mod source is present and returns afterwards.
  sio_set_pads_swapped(g_controller_ports_swapped && !psx_link_netplay_active() && !sio_get_multitap() &&
                               !g_input_links.netplay->psx_selfcheck_input_locked() &&
                               !mod_controller_source_present(0) && !mod_controller_source_present(1)
                           ? 1
                           : 0);
  int word = override_word >= 0 ? override_word : -1;
  if (word < 0) {
    uint16_t mash = 0xFFFF;
    // The self-check's word is asked for only when the caller gave none, so an explicit override
    // wins.
    if (g_input_links.netplay->psx_selfcheck_mash_override(&mash)) word = mash;
  }
  // An injected word ends the sample here: no seat, mouse or guncon is read.
  if (word >= 0) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(word);
    return;
  }
  const bool mouse_seat = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
  // A mouse seat forces both ports to be sampled, since it may sit on port 1 while the pad count
  // is 1. Otherwise the count is held to 1 or 2.
  const int ports = mouse_seat ? 2 : std::clamp(g_offline_pad_count, 1, 2);
  const bool consumer = g_input_links.netplay->psx_start_consumer_enabled();
  const unsigned frame = consumer ? g_input_links.netplay->psx_start_consumer_offline_frame() : 0;
  for (int port = 0; port < ports; ++port) {
    if (port == 0 && g_input_links.state->replay_session_owns_p1()) continue;
    // This asks the serial port which device is plugged in, not the seat. Such a port bypasses the
    // resolver, and with it mod sources and transforms.
    if (sio_get_port_device(port) == static_cast<int>(SioPortDevice::negcon)) {
      negcon_port_sample(port);
      continue;
    }
    PsxNetPad pad = psx_net_pad_neutral(0, 0);
    // When there is no pad, nothing is written and the port keeps its last state. Mouse and guncon
    // seats get their data after the loop.
    if (!pad_ext_resolve(pad_ext_host_ops(), port, &pad)) continue;
    // The mode of a live port belongs to the serial port, so it takes the separate input update
    // path.
    if (live_pad_mode(port))
      psx_pad_update_input(port, pad);
    else
      psx_pad_apply_to_sio(port, pad);
    note_pad(port, pad);
    if (consumer) g_input_links.netplay->psx_start_consumer_note(port, frame, pad.buttons);
    if (port == 0 && g_input_links.netplay->psx_start_bisect_enabled()) {
      const long start = pressed(pad.buttons, kStart) ? 1 : 0;
      g_input_links.netplay->psx_start_bisect_log("offline", static_cast<long>(frame),
                                                  netplay_sdl_start_held(0) ? 1 : 0, start, start,
                                                  (sio_get_pad_buttons_slot(0) & kStart) == 0 ? 1 : 0, 1, 0, 0);
    }
  }
  // Mouse and guncon need a host window, so a headless run stops after the pads.
  if (input_headless()) return;
  if (mouse_seat) mouse_sample();
  const bool guncon_seat = g_players[0].kind == kPlayerGuncon || g_players[1].kind == kPlayerGuncon;
  if (guncon_seat && input_window()) guncon_sample();
}

// Turns a pointer position into gun coordinates: find the picture inside the window, take the
// pointer as a fraction of it, then scale by the display range. On false the outputs are
// untouched; either output may be null.
bool guncon_aim(float mouse_x, float mouse_y, int window_w, int window_h, uint16_t* out_x, uint16_t* out_y) {
  const InputHostLink& link = input_host_link();
  int num = link.video_aspect_num ? *link.video_aspect_num : 0;
  int den = link.video_aspect_den ? *link.video_aspect_den : 0;
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  // The height the picture would need at full window width. At 4:3 a 1920x1080 window needs 1440,
  // which is too tall, so the view becomes 1440x1080 with 240 pixels at each side. An 800x700
  // window needs 600, leaving 50 above and below.
  const long full_h = static_cast<long>(window_w) * den / num;
  double off_x = 0, off_y = 0;
  long view_w, view_h;
  if (window_h < full_h) {
    view_h = window_h;
    view_w = static_cast<long>(num) * window_h / den;
    off_x = static_cast<double>((window_w - view_w) / 2);  // toward zero
  } else {
    view_w = window_w;
    view_h = full_h;
    off_y = std::floor((window_h - view_h) / 2.0);
  }
  // A tiny or minimised window can give an empty view, which would make the divisions below
  // meaningless.
  if (view_w <= 0 || view_h <= 0) return false;
  const double fx = (mouse_x - off_x) / static_cast<double>(view_w);
  const double fy = (mouse_y - off_y) / static_cast<double>(view_h);
  // Written as a negated range test so that a NaN is rejected too.
  if (!(fx >= 0.0 && fx <= 1.0 && fy >= 0.0 && fy <= 1.0)) return false;
  const bool pal = psx_video_timing_is_pal() != 0;
  int32_t hs = 0, he = 0, vs = 0, ve = 0;
  if (link.crtc_display_range) link.crtc_display_range(&hs, &he, &vs, &ve);
  // An empty or missing horizontal range falls back to a standard width of 2560 for either video
  // system.
  if (he <= hs) {
    hs = pal ? 624 : 600;
    he = pal ? 3184 : 3160;
  }
  const double d = pal ? 53.203425 : 53.693175;
  // Without PAL and with the default range, the middle of the picture gives 600 + 1280 = 1880,
  // then 1880 * 8 / 53.693175, which rounds to 280, and 280 - 11 = 269.
  const long x = std::lround(((he - hs) * fx + hs) * 8.0 / d) - 11;
  const int lo = pal ? 20 : 16, hi = pal ? 308 : 256;
  int height = pal ? 288 : 240;
  int first = lo;
  if (ve > vs && std::clamp(ve, lo, hi) > std::clamp(vs, lo, hi)) {
    height = std::clamp(ve, lo, hi) - std::clamp(vs, lo, hi);
    first = vs;
  }
  // The cap keeps the bottom edge on the last line: with a range of 16 to 256, fy = 1.0 would give
  // 240, is held to 239 and returns 255.
  const long y = std::min(static_cast<long>(height * fy), static_cast<long>(height - 1)) + first;
  // The floor of 2 keeps a real aim apart from the no-light value x = 1.
  if (out_x) *out_x = static_cast<uint16_t>(std::clamp(x, 2L, 65535L));
  if (out_y) *out_y = static_cast<uint16_t>(std::clamp(y, 0L, 65535L));
  return true;
}
