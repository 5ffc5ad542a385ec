/*
 * Feeds SDL mouse, key, window and pad state into one shared mouse policy and carries out what it
 * asks for: capturing the pointer, suppressing a key binding, showing a message. The window and
 * the host state are file-level variables, and the frame start, event and pad paths refresh focus
 * and the hold binding through glue_update before handing the policy new input. With no policy
 * installed, events are only checked against keybind suppression and pad values pass unchanged.
 */
#include "input/local_mouse_sdl.h"

#include <cstdio>

#include "input/input_links.h"
#include "input/local_mouse_policy.h"
#include "input/psx_keybinds.h"
#include "sdl/psx_sdl_input.h"

namespace {

PsxSdlWindow* s_window = nullptr;
psx::LocalMouseHost s_host;

// With no window, letting go of the mouse counts as success and taking it as failure.
bool capture(void*, bool on) {
  if (s_window) return psx_sdl_set_relative_mouse(s_window, on);
  return !on;
}

void suppress(void*, uint32_t control) {
  psx_keybinds_suppress_control(1, psx::mouse_control_keybind_code(control));
}

void notice(void*, const char* text) { g_input_links.menu->host_osd_push(text, 2000); }

// Built on first use and never deleted. The callbacks are set before a caller can see the object.
psx::LocalMousePolicy& policy() {
  static psx::LocalMousePolicy* p = [] {
    auto* made = new psx::LocalMousePolicy();
    made->capture_fn = capture;
    made->suppress_fn = suppress;
    made->notice_fn = notice;
    // Pad bits are clear while held, so all ones means nothing is pressed.
    made->host.buttons = 0xFFFF;
    return made;
  }();
  return *p;
}

bool hold_bound_to_p1(uint32_t hold) {
  const int code = psx::mouse_control_keybind_code(hold);
  // Code 0 stands for no key, and must not match a button that has no binding.
  if (hold == psx::kMouseControlNone || code == 0) return false;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code) return true;
  return false;
}

void glue_update(uint64_t now) {
  psx::LocalMousePolicy& p = policy();
  s_host.focused = s_window && psx_sdl_window_input_focused(s_window) ? 1 : 0;
  s_host.hold_bound = hold_bound_to_p1(p.hold_control()) ? 1 : 0;
  p.update(now, s_host);
}

bool glue_control(uint64_t t, uint64_t now, uint32_t control, bool pressed, bool repeat) {
  const int code = psx::mouse_control_keybind_code(control);
  // Read before the release below ends the suppression; otherwise the release of a suppressed
  // control would pass on as unconsumed.
  const bool suppressed = psx_keybinds_control_suppressed(1, code);
  if (!pressed) psx_keybinds_release_control(1, code);
  const bool consumed = policy().control(t, now, control, pressed, repeat);
  return consumed || suppressed;
}

}  // namespace

psx::LocalMousePolicy& psx_local_mouse_policy() { return policy(); }

void psx_local_mouse_begin(PsxSdlWindow* window, int enabled) {
  psx::LocalMousePolicy& p = policy();
  if (!p.installed()) return;
  // Runs before s_window changes, so a capture call made during the reset still reaches the old
  // window.
  if (window != s_window) p.reset();
  s_window = window;
  s_host.enabled = enabled ? 1 : 0;
  const uint64_t now = psx_sdl_ticks_ns();
  glue_update(now);
  if (s_window && psx_sdl_window_input_focused(s_window)) p.sync_left(now, (psx_sdl_mouse_buttons() & 1u) != 0);
  const uint32_t hold = p.hold_control();
  // A hold control may be let go without its release event arriving here. The live state is polled
  // instead, and a control found up is fed to the policy as a release; mask 4 is SDL's right
  // button.
  if (hold == psx::kMouseControlRight && !(psx_sdl_mouse_buttons() & 4u))
    p.control(0, now, hold, false, false);
  else if (hold == psx::kMouseControlLeftAlt && !psx_sdl_key_state()[226])
    p.control(0, now, hold, false, false);
}

int psx_local_mouse_event(const PsxSdlInputEvent& e) {
  psx::LocalMousePolicy& p = policy();
  const bool mouse_button = e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN || e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_UP;
  const bool key = e.kind == PSX_SDL_INPUT_KEY_DOWN || e.kind == PSX_SDL_INPUT_KEY_UP;
  if (!p.installed()) {
    // Only the keybind suppression: a suppressed button or key is consumed,
    // and its release ends the suppression.
    int code = 0;
    // Mouse buttons share the keybind code space with scancodes, offset by 512: button 3 becomes
    // 515.
    if (mouse_button && e.button >= 1 && e.button <= 5) code = 512 + e.button;
    if (key) code = e.scancode;
    const bool suppressed = psx_keybinds_control_suppressed(1, code);
    if ((e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_UP || e.kind == PSX_SDL_INPUT_KEY_UP) && code != 0)
      psx_keybinds_release_control(1, code);
    return suppressed ? 1 : 0;
  }
  const uint64_t now = psx_sdl_ticks_ns();
  const uint64_t t = e.timestamp_ns;
  glue_update(now);
  const uint32_t our_id = psx_sdl_window_id(s_window);
  // Without a window no event is ours, whatever id it carries.
  const bool ours = s_window && e.window_id == our_id;
  switch (e.kind) {
    case PSX_SDL_INPUT_WINDOW_HIDDEN:
    case PSX_SDL_INPUT_WINDOW_MINIMIZED:
    case PSX_SDL_INPUT_WINDOW_FOCUS_LOST:
      // Held state is dropped here, yet the event is not consumed, so other handlers still see it.
      if (ours) p.reset();
      return 0;
    case PSX_SDL_INPUT_MOUSE_REMOVED:
      p.reset();
      return 0;
    case PSX_SDL_INPUT_MOUSE_MOTION:
      if (ours && !e.touch) p.motion(t, now, e.xrel, e.yrel);
      return 0;
    case PSX_SDL_INPUT_MOUSE_WHEEL: {
      if (!ours) return 0;
      // Undoes a flipped wheel: a wheel_y of 2 reaches the policy as -2.
      const double s = e.wheel_flipped ? -1.0 : 1.0;
      return p.wheel(t, now, e.wheel_x * s, e.wheel_y * s) ? 1 : 0;
    }
    case PSX_SDL_INPUT_MOUSE_BUTTON_DOWN:
    case PSX_SDL_INPUT_MOUSE_BUTTON_UP: {
      const bool down = e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN;
      // A release counts from any window, so a button let go outside does not
      // stay held.
      if (e.touch || (down && !ours) || e.button < 1 || e.button > 5) return 0;
      return glue_control(t, now, static_cast<uint32_t>(e.button), down, false) ? 1 : 0;
    }
    case PSX_SDL_INPUT_KEY_DOWN:
    case PSX_SDL_INPUT_KEY_UP: {
      // Unlike a button, a key release from another window is ignored; when Left Alt is the hold
      // control, the poll in psx_local_mouse_begin catches it.
      if (!ours || (e.scancode != 41 && e.scancode != 226)) return 0;
      const uint32_t control = e.scancode == 41 ? psx::kMouseControlEscape : psx::kMouseControlLeftAlt;
      return glue_control(t, now, control, e.kind == PSX_SDL_INPUT_KEY_DOWN, e.repeat) ? 1 : 0;
    }
    default:
      return 0;
  }
}

void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y) {
  psx::LocalMousePolicy& p = policy();
  if (!p.installed()) return;
  s_host.pad_valid = pad_valid ? 1 : 0;
  s_host.pad_analog = pad_analog ? 1 : 0;
  // 0x80 is the stick's centre and the match is exact, so 0x7F counts as moved. A null axis counts
  // as centred.
  s_host.stick_moved = ((right_x && *right_x != 0x80) || (right_y && *right_y != 0x80)) ? 1 : 0;
  s_host.buttons = buttons;
  // Active low: buttons of 0xFFF7 give start_held 1.
  s_host.start_held = (buttons & 0x0008) == 0 ? 1 : 0;
  const uint64_t now = psx_sdl_ticks_ns();
  glue_update(now);
  p.sample(now, right_x, right_y);
}

void psx_local_mouse_clear() {
  policy().clear();
  s_host = psx::LocalMouseHost{};
  s_window = nullptr;
}

bool psx_local_mouse_installed() { return policy().installed(); }

// Lighter than psx_local_mouse_clear: the window and the enabled flag stay, and only the pad flags
// drop until the next psx_local_mouse_pad.
void psx_local_mouse_reset() {
  policy().reset();
  s_host.pad_valid = 0;
  s_host.pad_analog = 0;
}

int psx_mod_set_local_mouse_policy(const RODIdeMousePolicy* rec) {
  if (policy().install(rec)) return 1;
  std::fprintf(stderr,
               "kestralon: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
               "already registered)\n",
               rec ? rec->struct_size : 0u, 32u);
  return 0;
}

int psx_mod_set_local_mouse_persistent_capture(uint32_t on) {
  // Only 0 and 1 are accepted; another value returns 0 and leaves the policy untouched.
  if (on > 1) return 0;
  return policy().persistent_capture(on != 0);
}

int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on) {
  if (on > 1) return 0;
  return policy().capture_across_transitions(on != 0);
}
