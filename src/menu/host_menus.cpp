// The pause loops. They run on the main thread inside the host frame; the
// guest does not run until they return.
#include "menu/host_menus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/freeze_heartbeat.h"
#include "core/psx_links.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_mapping.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "input/psx_jogcon_ffb_sdl.h"
#include "input/psx_keybinds.h"
#include "input/host_keymap.h"
#include "menu/host_osd.h"
#include "menu/menu_host_link.h"
#include "menu/menu_keys.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "state/psx_rewind.h"

namespace {

using namespace menu_keys;

HostMenuLoopLink s_link{};
bool runtime_menu_chord_was = false;

constexpr int kPadSouth = 0, kPadEast = 1, kPadBack = 4, kPadLeftStick = 7, kPadDUp = 11, kPadDDown = 12,
              kPadDLeft = 13, kPadDRight = 14;

uint32_t now_ms() { return static_cast<uint32_t>(psx_sdl_ticks_ms()); }

bool headless() { return input_headless(); }

// The debug server (through the core's table the debug server fills) and
// the soft-exit check, polled by every loop so that a paused run can be
// resumed or ended from outside.
void poll_outside() {
  psx_soft_exit_poll();
  g_psx_links.debug->debug_server_poll();
}

// One pass's rest (8 ms in a window, 1 ms headless), cut short by a posted
// debug-server request so that the next pass serves it at once: a paused run
// driven over the debug port answers each command without waiting out the
// rest. With nothing asked the passes, and so the events and presents, keep
// their pace.
void rest() {
  const int ms = headless() ? 1 : 8;
  if (const auto wait = g_psx_links.debug->debug_server_wait_request)
    wait(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Quit and gamepad changes, handled alike by every loop; true when handled.
bool shared_event(const PsxSdlInputEvent& e) {
  switch (e.kind) {
    case PSX_SDL_INPUT_QUIT: {
      psx_crash_trace_set_exit_origin("sdl_window_close");
      const InputHostLink& link = input_host_link();
      if (link.shutdown_runtime) link.shutdown_runtime();
      psx_exit(0);
    }
    case PSX_SDL_INPUT_GAMEPAD_ADDED:
      refresh_player_devices();
      return true;
    case PSX_SDL_INPUT_GAMEPAD_REMOVED:
      close_player(&g_players[0]);
      close_player(&g_players[1]);
      refresh_player_devices();
      return true;
    default:
      return false;
  }
}

void enter_pause(bool audio) {
  psx_local_mouse_begin(input_window(), 0);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
  if (audio && s_link.audio_pause) s_link.audio_pause(1);
}

void leave_pause(bool audio) {
  if (audio && s_link.audio_pause) s_link.audio_pause(0);
  freeze_heartbeat_set_paused(0);
  if (s_link.after_pause) s_link.after_pause();
  psx_local_mouse_reset();
  savestate_input_guard_arm();
}

// Stops both players' wheel force feedback and forgets its state, so a
// held wheel effect does not go on while the game stands still.
void stop_wheel_force_feedback() {
  for (PlayerInput& p : g_players) {
    if (!p.wheel) continue;
    ffb_stop(&p.haptic);
    p.ffb_constant = 0;
    p.ffb_spring = 0;
    p.ffb_playing = 0;
  }
  if (s_link.stop_force_feedback) s_link.stop_force_feedback();
}

bool pad_button(int b) {
  const PlayerInput& p = g_players[0];
  return p.gamepad && psx_sdl_gamepad_button(p.gamepad, b);
}

bool menu_chord() { return pad_button(kPadBack) && pad_button(kPadLeftStick); }

// Player 1's pad word (active low) for menu navigation: the keyboard pad
// bindings when player 1 uses the keyboard and the window has focus, the
// gamepad when player 1 uses one, else nothing held.
uint16_t player1_pad() {
  const PlayerInput& p = g_players[0];
  if (p.kind == kPlayerKeyboard) {
    if (!input_window_focused_or_absent()) return 0xFFFF;
    return psx_keybinds_pad_word(psx_sdl_key_state(), 1);
  }
  if (p.kind == kPlayerGamepad && p.gamepad) return pad_buttons_for(p, 0, false);
  return 0xFFFF;
}

int player1_stick(int axis) {
  const PlayerInput& p = g_players[0];
  return p.gamepad ? psx_sdl_gamepad_axis(p.gamepad, axis) : 0;
}
int player1_stick_x() { return player1_stick(0); }

// A direction of player 1's left stick pushed past the menus' threshold
// (the same the save-state menu uses): 1 up, 2 down, 3 left, 4 right.
constexpr int kMenuStickThreshold = 16000;
bool stick_direction(int direction) {
  const int v = player1_stick(direction <= 2 ? 1 : 0);
  return (direction == 1 || direction == 3) ? v < -kMenuStickThreshold : v > kMenuStickThreshold;
}

}  // namespace

void host_menu_loop_link_install(const HostMenuLoopLink* link) { s_link = link ? *link : HostMenuLoopLink{}; }

void host_menu_present_paused() {
  psx_rewind_present_tick(now_ms());
  if (s_link.present_paused) s_link.present_paused();
}

void host_pause_loop() {
  enter_pause(true);
  // A paused game's picture stands still: presenting it again at every pass
  // (about a hundred times a second) kept a core or the GPU busy with the
  // same picture. It is presented when something may have changed it, and
  // at kPausedRefreshMs otherwise, which also restores a window whose
  // content was lost without an event telling.
  bool due = true;
  uint32_t last_present = 0;
  while (g_menu_host_link->psx_host_pause_depth() > 0) {
    if (!headless()) {
      PsxSdlEvent raw;
      while (psx_sdl_poll_event(&raw)) {
        due = true;
        PsxSdlInputEvent e;
        psx_sdl_input_event(raw.raw, &e);
        if (psx_local_mouse_event(e)) continue;
        if ((e.kind == PSX_SDL_INPUT_KEY_DOWN || e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN) &&
            steam_desktop_echo_guard())
          continue;
        if (g_menu_host_link->psx_host_input_sink_dispatch(raw.raw)) continue;
        shared_event(e);
      }
    }
    host_pause_service();
    poll_outside();
    if (!headless()) {
      const uint32_t t = now_ms();
      if (due || host_osd_needs_present() || (s_link.present_wanted && s_link.present_wanted()) ||
          t - last_present >= kPausedRefreshMs) {
        host_menu_present_paused();
        last_present = t;
        due = false;
      }
    }
    rest();
  }
  leave_pause(true);
}

void runtime_menu_host_loop() {
  enter_pause(true);
  // Back, the four directions (D-pad or left stick) and accept; whatever is
  // already held when the menu opens does not act until released.
  const int codes[6] = {1, 2, 3, 4, 5, 6};
  const int buttons[6] = {kPadEast, kPadDUp, kPadDDown, kPadDLeft, kPadDRight, kPadSouth};
  auto held = [&](int i) { return pad_button(buttons[i]) || (i >= 1 && i <= 4 && stick_direction(i)); };
  bool was[6];
  for (int i = 0; i < 6; ++i) was[i] = held(i);
  bool chord_was = menu_chord();
  while (psx_runtime_menu_is_open()) {
    if (!headless()) {
      PsxSdlEvent raw;
      while (psx_sdl_poll_event(&raw)) {
        PsxSdlInputEvent e;
        psx_sdl_input_event(raw.raw, &e);
        if (e.kind == PSX_SDL_INPUT_QUIT) psx_runtime_menu_close();
        if (shared_event(e) || e.kind != PSX_SDL_INPUT_KEY_DOWN) continue;
        auto match = [&](int a) { return host_keymap_match_event(a, e.keycode, e.scancode, e.mod); };
        if (!e.repeat && (match(kKeymapOpenLauncher) || match(kKeymapRuntimeMenu))) {
          psx_runtime_menu_close();
          continue;
        }
        int code = 0;
        switch (e.keycode) {
          case kBackspace: case kEscape: code = 1; break;
          case kReturn: case kSpace: code = 6; break;
          case kRight: code = 5; break;
          case kLeft: code = 4; break;
          case kDown: code = 3; break;
          case kUp: code = 2; break;
          default: break;
        }
        if (code) psx_runtime_menu_input(code, e.repeat ? 1 : 0);
      }
    }
    if (g_players[0].gamepad) {
      const bool chord = menu_chord();
      if (chord && !chord_was) psx_runtime_menu_close();
      chord_was = chord;
      for (int i = 0; i < 6; ++i) {
        const bool down = held(i);
        if (down && !was[i] && psx_runtime_menu_is_open()) psx_runtime_menu_input(codes[i], 0);
        was[i] = down;
      }
    } else {
      chord_was = false;
      for (bool& w : was) w = false;
    }
    poll_outside();
    if (!headless() || (s_link.opengl_active && s_link.opengl_active())) host_menu_present_paused();
    rest();
  }
  runtime_menu_chord_was = menu_chord();
  leave_pause(true);
}

void rewind_poll_nav(uint32_t now) {
  bool left = false, right = false, confirm = false, cancel = false;
  if (input_window_focused_or_absent()) {
    const uint8_t* keys = psx_sdl_key_state();
    if (keys) {
      left = keys[kScLeft] != 0;
      right = keys[kScRight] != 0;
      confirm = keys[kScReturn] || keys[kScSpace];
      cancel = keys[kScEscape] || keys[kScBackspace];
    }
  }
  const uint16_t pad = player1_pad();
  auto down = [&](uint16_t bit) { return (pad & bit) == 0; };
  left = left || down(kPadLeft);
  right = right || down(kPadRight);
  confirm = confirm || down(kPadCross);
  cancel = cancel || down(kPadSelect) || down(kPadR3) || down(kPadCircle);
  const int x = player1_stick_x();
  left = left || x < -16000;
  right = right || x > 16000;
  psx_rewind_nav_held(left, right, confirm, cancel, now);
}

void rewind_host_pause_loop() {
  stop_wheel_force_feedback();
  enter_pause(false);
  while (psx_rewind_is_open()) {
    if (!headless()) {
      PsxSdlEvent raw;
      while (psx_sdl_poll_event(&raw)) {
        PsxSdlInputEvent e;
        psx_sdl_input_event(raw.raw, &e);
        if (shared_event(e)) continue;
        if (e.kind == PSX_SDL_INPUT_KEY_DOWN && !e.repeat &&
            host_keymap_match_event(kKeymapRewind, e.keycode, e.scancode, e.mod))
          psx_rewind_toggle();
      }
    }
    rewind_poll_nav(now_ms());
    poll_outside();
    if (!headless()) host_menu_present_paused();
    rest();
  }
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  savestate_input_guard_arm();
}

void savestate_menu_host_pause_loop() {
  stop_wheel_force_feedback();
  enter_pause(false);
  while (savestate_menu_open()) {
    if (!headless()) {
      PsxSdlEvent raw;
      while (psx_sdl_poll_event(&raw)) {
        PsxSdlInputEvent e;
        psx_sdl_input_event(raw.raw, &e);
        if (shared_event(e)) continue;
        if (const char* text = psx_sdl_event_text(raw.raw)) {
          savestate_menu_text(text);
          continue;
        }
        if (e.kind == PSX_SDL_INPUT_KEY_DOWN)
          savestate_menu_key(e.keycode, e.scancode, e.mod, e.repeat);
        else if (e.kind == PSX_SDL_INPUT_KEY_UP)
          savestate_menu_key_up(e.keycode);
      }
    }
    const PlayerInput& p = g_players[0];
    savestate_menu_poll_nav_with(player1_pad(), player1_stick_x(), p.gamepad != nullptr, now_ms());
    poll_outside();
    if (!headless()) host_menu_present_paused();
    rest();
  }
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  savestate_input_guard_arm();
}
