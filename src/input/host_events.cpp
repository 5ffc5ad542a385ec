/*
 * Empties SDL's event queue and turns what it holds into host actions. Key and mouse-button
 * presses first face the Steam echo guard; then the local mouse and the input sink may claim an
 * event, and what is left reaches the switch, where key presses run through key_chain. A false
 * from key_chain means a netplay soft exit and travels straight up to the frame. Host abilities
 * come from input_host_link as optional pointers, tested before use, while g_input_links supplies
 * the menu, state and netplay services. Beside the pump stand functions that poll pad hotkeys,
 * keep mouse capture in step and push synthetic events into the same queue.
 */
#include "input/host_events.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "input/host_keymap.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_links.h"
#include "input/sio.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

// Starts at 0, so a single-button mask code needs Back as well until a bit is set here.
uint32_t g_direct_shortcut_allowed = 0;

namespace {

constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeyC = 0x63;
constexpr int kButtonBack = 4;
constexpr int kButtonMisc1 = 15;

bool window_focused_or_absent() { return input_window_focused_or_absent(); }

// The result is false even when no handler is linked, so callers can write return soft_exit(...)
// and the pump still stops.
bool soft_exit(const char* origin) {
  const InputHostLink& link = input_host_link();
  if (link.netplay_soft_exit) link.netplay_soft_exit(origin);
  return false;
}

[[noreturn]] void quit_process() {
  psx_crash_trace_set_exit_origin("sdl_window_close");
  const InputHostLink& link = input_host_link();
  if (link.shutdown_runtime) link.shutdown_runtime();
  psx_exit(0);
}

// The disc change: Ctrl+C cycles the virtual tray. False when the key is
// not that chord (it then goes on down the chain).
bool disc_change(const PsxSdlInputEvent& e) {
  // Either Ctrl key will do, and extra modifiers do not spoil the chord, whereas keymap bindings
  // need Shift, Ctrl and Alt to match exactly.
  if (e.keycode != kKeyC || (e.mod & kPsxSdlModCtrl) == 0) return false;
  if (g_input_links.menu->psx_disc_tray_cycle(0, 2) == 0)
    g_input_links.menu->host_osd_push("CD reinsert", 1500);
  else
    g_input_links.menu->host_osd_push("Disc changes are unavailable in this game mode.", 1500);
  return true;
}

void fps_readout_toggle() {
  const InputHostLink& link = input_host_link();
  if (!link.fps_readout_toggle) return;
  g_input_links.menu->host_osd_push(link.fps_readout_toggle() ? "FPS readout on" : "FPS readout off", 1500);
}

// Flips the host's own variable through a reference, so other readers of it see the change. A
// missing strength is sent as 0.0.
void scanlines_toggle() {
  const InputHostLink& link = input_host_link();
  if (!link.video_scanlines) return;
  int32_t& scanlines = *link.video_scanlines;
  scanlines = scanlines ? 0 : 1;
  const double strength = link.video_scanline_strength ? *link.video_scanline_strength : 0.0;
  if (link.set_scanlines) link.set_scanlines(scanlines != 0, static_cast<float>(strength));
  g_input_links.menu->host_osd_push(scanlines ? "Scanlines on" : "Scanlines off", 1200);
}

// Mode 0 is windowed. Any other current mode goes to 0; from windowed the player's setting is
// used, with 0 or a missing setting replaced by 1 so that the key still leads to fullscreen. A
// setting of 2 gives mode 2, a setting of 0 gives mode 1.
void fullscreen_toggle() {
  const InputHostLink& link = input_host_link();
  PsxSdlWindow* window = input_window();
  const bool to_windowed = link.window_fullscreen_mode && *link.window_fullscreen_mode != 0;
  int mode = 0;
  if (!to_windowed) {
    const int setting = link.fullscreen_setting ? *link.fullscreen_setting : 0;
    mode = setting != 0 ? setting : 1;
  }
  // The setter reports success as 0. The cadence hook runs only after that; a missing setter ends
  // in the failure message.
  if (link.window_fullscreen_set && link.window_fullscreen_set(window, mode) == 0) {
    if (link.present_cadence_changed) link.present_cadence_changed();
    g_input_links.menu->host_osd_push(to_windowed ? "Windowed" : "Fullscreen", 1500);
  } else {
    g_input_links.menu->host_osd_push("Fullscreen change failed", 1500);
  }
}

// The keyboard hotkeys; false after a netplay soft exit.
bool key_chain(const PsxSdlInputEvent& e) {
  auto match = [&](int action) { return host_keymap_match_event(action, e.keycode, e.scancode, e.mod); };
  // These two toggles act on the first press only, or a held key would flip them back and forth.
  // They come before the menu keys, so a key bound to both acts here and goes no further.
  if (!e.repeat) {
    if (window_focused_or_absent() && match(kKeymapAnalogMode)) {
      toggle_live_pad_mode(0);
      return true;
    }
    if (match(kKeymapMouseCapture)) {
      mouse_capture_toggle();
      return true;
    }
  }
  // Looked up before anything acts, because the conflict test needs all four answers. If QuickSave
  // is rebound to F1 while RuntimeMenu keeps it, the press shows the message and neither opens the
  // menu nor saves.
  const bool menu_key = match(kKeymapOpenLauncher) || match(kKeymapRuntimeMenu);
  const bool quick_save = match(kKeymapQuickSave), quick_load = match(kKeymapQuickLoad);
  if (menu_key && (quick_save || quick_load)) {
    if (!e.repeat)
      g_input_links.menu->host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
    return true;
  }
  const bool netplay = psx_link_netplay_active() != 0;
  if (e.repeat) {
    // Only a few keys act while held down.
    if (e.keycode == kKeyEscape && netplay) return soft_exit("netplay_escape");
    if (disc_change(e)) return true;
    if (match(kKeymapVolumeUp))
      g_input_links.menu->host_volume_adjust(+5);
    else if (match(kKeymapVolumeDown))
      g_input_links.menu->host_volume_adjust(-5);
    // Other repeats are swallowed here, so holding a key moves the volume by 5 per repeat but
    // cannot fire the toggles below again.
    return true;
  }
  // The open call stands last, so it is tried only with the save-state menu and rewind closed. If
  // it returns 0, the key goes on down the chain and may trigger another action bound to it.
  if (menu_key && !g_input_links.menu->savestate_menu_open() && !g_input_links.state->psx_rewind_is_open() &&
      g_input_links.menu->psx_runtime_menu_open())
    return true;
  if (e.keycode == kKeyEscape && netplay) return soft_exit("netplay_escape");
  if (match(kKeymapReplayRecord)) {
    if (g_input_links.menu->savestate_menu_open() || g_input_links.state->psx_rewind_is_open() ||
        g_input_links.menu->psx_runtime_menu_is_open())
      g_input_links.menu->host_osd_push("Close the menu to record a replay", 1500);
    else
      g_input_links.state->replay_session_toggle_record();
    return true;
  }
  if (match(kKeymapRewind)) {
    psx_local_mouse_reset();
    // A nonzero state means a replay is being recorded or played; rewinding is refused then,
    // though the local mouse has already been reset.
    if (g_input_links.state->replay_session_state() != 0)
      g_input_links.menu->host_osd_push("Rewind is off while a replay records or plays", 1500);
    else
      g_input_links.state->psx_rewind_toggle();
    return true;
  }
  if (match(kKeymapSaveStateMenu)) {
    psx_local_mouse_reset();
    g_input_links.menu->savestate_menu_toggle(e.keycode);
    return true;
  }
  if (match(kKeymapSwapControllerPorts)) {
    controller_port_swap_toggle();
    return true;
  }
  // Actions tested above win over this fixed chord if they are bound to Ctrl+C; those tested below
  // lose to it.
  if (disc_change(e)) return true;
  if (quick_save || quick_load) {
    // A key bound to both does neither, so the order of the tests never decides whether a state is
    // overwritten. Otherwise slot 12 is submitted with 1 to save or 0 to load.
    if (quick_save && quick_load)
      g_input_links.menu->host_osd_push("Quick save/load bindings conflict", 2000);
    else
      g_input_links.menu->savestate_submit_slot(12, quick_save ? 1 : 0);
    return true;
  }
  if (match(kKeymapTurboToggle)) {
    if (input_host_link().fast_forward_toggle_flip) input_host_link().fast_forward_toggle_flip();
    return true;
  }
  if (match(kKeymapCaptureMark)) {
    g_input_links.menu->host_osd_push("Capture mark needs a debug-tools build", 2000);
    return true;
  }
  if (match(kKeymapDisplayPerf)) {
    fps_readout_toggle();
    return true;
  }
  if (match(kKeymapScanlines)) {
    scanlines_toggle();
    return true;
  }
  if (match(kKeymapVolumeUp)) {
    g_input_links.menu->host_volume_adjust(+5);
    return true;
  }
  if (match(kKeymapVolumeDown)) {
    g_input_links.menu->host_volume_adjust(-5);
    return true;
  }
  // An unmatched key returns true as well, since false would be taken by the pump as a soft exit.
  if (match(kKeymapFullscreen)) fullscreen_toggle();
  return true;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory of that name
// or a missing path does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// An early false leaves the later events in SDL's queue.
bool drain_host_events() {
  PsxSdlEvent raw;
  while (psx_sdl_poll_event(&raw)) {
    PsxSdlInputEvent e;
    psx_sdl_input_event(raw.raw, &e);
    // A Steam pad's desktop layer echoes its buttons as keys and clicks.
    if ((e.kind == PSX_SDL_INPUT_KEY_DOWN || e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN) && steam_desktop_echo_guard())
      continue;
    if (psx_local_mouse_event(e)) continue;
    const InputHostLink& link = input_host_link();
    // The sink gets the raw SDL event, not the translated one. When it claims a key, the switch is
    // skipped, so the same press cannot also fire a hotkey.
    if (link.input_sink_dispatch && link.input_sink_dispatch(raw.raw)) continue;
    switch (e.kind) {
      case PSX_SDL_INPUT_QUIT:
        if (psx_link_netplay_active()) return soft_exit("sdl_window_close");
        // Needs no break: quit_process never returns.
        quit_process();
      case PSX_SDL_INPUT_GAMEPAD_ADDED:
        refresh_player_devices();
        break;
      case PSX_SDL_INPUT_GAMEPAD_REMOVED:
        // Both seats are closed even when one pad is lost, so the refresh assigns the two from
        // scratch. The test for a negative id keeps it from matching a seat that stores the same
        // value.
        if (e.instance >= 0 && (e.instance == g_players[0].instance || e.instance == g_players[1].instance)) {
          close_player(&g_players[0]);
          close_player(&g_players[1]);
          refresh_player_devices();
        }
        break;
      // The instance is compared per port, so a pad that holds no seat changes nothing.
      case PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN:
        // The pad's own mode button (share, capture or microphone).
        if (e.gamepad_button == kButtonMisc1 && window_focused_or_absent())
          for (int port = 0; port < 2; ++port)
            if (g_players[port].kind == kPlayerGamepad && g_players[port].gamepad &&
                g_players[port].instance == e.instance)
              toggle_live_pad_mode(port);
        break;
      case PSX_SDL_INPUT_KEY_DOWN:
        if (!key_chain(e)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

bool hotkey_shortcut_down(int action, int code) {
  // The range is tested before the shift, because shifting a 32-bit value by 32 or more is
  // undefined.
  bool direct = action >= 0 && action < 32 && ((g_direct_shortcut_allowed >> action) & 1u);
  // Rewind loses its direct button while rewinding is disabled or the title blocks it; the
  // single-button code then needs Back again.
  if (direct && action == 0) {
    const InputHostLink& link = input_host_link();
    const bool rewind_on = link.rewind_enabled && *link.rewind_enabled != 0;
    direct = rewind_on && !g_input_links.state->psx_rewind_title_blocked();
  }
  // Code 1000 is an empty mask. Without this test it would pass the loop below with no button
  // checked and count as held.
  if (code <= 0 || code == 1000) return false;
  PsxSdlGamepad* pad = g_players[0].gamepad;
  if (code < 1000) {
    if (!pad || !psx_sdl_gamepad_button(pad, kButtonBack)) return false;
    // Code 102 is axis 1 below -16000 and 103 the same axis above 16000; exactly 16000 does not
    // count.
    if (code >= 100 && code <= 111) {
      const int axis = (code - 100) / 2;
      const int v = static_cast<int16_t>(psx_sdl_gamepad_axis(pad, axis));
      return (code & 1) ? v > 16000 : v < -16000;
    }
    if (code >= 1 && code <= 26) return psx_sdl_gamepad_button(pad, code - 1);
    return false;
  }
  const uint32_t mask = static_cast<uint32_t>(code - 1000);
  if (!pad) return false;
  // A power of two shares no bit with the number below it. Code 1512 has mask 512, button 9 alone,
  // and needs Back unless direct; code 1768 has mask 768, buttons 8 and 9, and never needs it.
  const bool single = (mask & (mask - 1)) == 0;
  if (single && !direct && !psx_sdl_gamepad_button(pad, kButtonBack)) return false;
  for (int bit = 0; bit < 32; ++bit) {
    if (!((mask >> bit) & 1u)) continue;
    // A bit above 25 makes the whole code fail instead of being ignored.
    if (bit > 25 || !psx_sdl_gamepad_button(pad, bit)) return false;
  }
  return true;
}

// One file at most is read; the two places are not merged. The program's folder is asked for only
// when the user data folder is empty, and with neither the first try is already the working
// folder.
void load_host_keymap(const char* argv0) {
  const InputHostLink& link = input_host_link();
  std::string folder = link.user_data_dir ? link.user_data_dir() : std::string();
  if (folder.empty() && link.exe_dir) folder = link.exe_dir(argv0);
  const std::string beside = (folder.empty() ? std::string(".") : folder) + "/config.ini";
  if (regular_file(beside)) {
    host_keymap_load(beside.c_str());
  } else if (regular_file("config.ini")) {
    host_keymap_load("config.ini");
  } else {
    host_keymap_load(nullptr);
  }
}

// g_mouse_capture_wanted is the player's wish and outlives menus and focus loss; g_mouse_captured
// is what was last applied. Comparing them means SDL is called only on a change, and capture
// returns by itself once the menu closes.
void mouse_capture_sync() {
  PsxSdlWindow* window = input_window();
  const bool mouse_seat = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
  if (!input_headless() && !psx_link_netplay_active() && mouse_seat) {
    const bool want = g_mouse_capture_wanted && window_focused_or_absent() &&
                      !g_input_links.menu->savestate_menu_open() && !input_ui_capture_active() &&
                      !g_input_links.menu->psx_runtime_menu_is_open() && !g_input_links.state->psx_rewind_is_open();
    // Without a window the flag stays as it was too, so a later call tries again.
    if (want != g_mouse_captured && window) {
      psx_sdl_set_relative_mouse(window, want);
      g_mouse_captured = want;
    }
    return;
  }
  // Reached when headless, in netplay or with no mouse seat: a capture still held is let go, but
  // the wish is kept.
  if (g_mouse_captured && window) {
    psx_sdl_set_relative_mouse(window, false);
    g_mouse_captured = false;
  }
}

void mouse_capture_toggle() {
  if (g_players[0].kind != kPlayerMouse && g_players[1].kind != kPlayerMouse) return;
  g_mouse_capture_wanted = !g_mouse_capture_wanted;
  mouse_capture_sync();
  char label[32];
  host_keymap_label(kKeymapMouseCapture, label, sizeof label);
  // The label holds at most 31 characters and the fixed text adds 26, so 96 bytes are enough.
  char text[96];
  std::snprintf(text, sizeof text, g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
                label);
  g_input_links.menu->host_osd_push(text, 1500);
}

bool pad_ext_live(const PadExtLiveState* s) {
  if (!s) return false;
  return !(s->override_active || s->headless || s->netplay_active || s->netplay_resimulating ||
           s->selfcheck_input_locked || s->selfcheck_resimulating || s->render_pass_active || s->savestate_menu_open ||
           s->rewind_menu_open || s->savestate_guard_holding || s->host_ui_capturing);
}

// Gathers the flags anew on each call and leaves the verdict to pad_ext_live. An override word of
// 0 already counts as an override, as the test is for 0 or more.
int local_mouse_live(int override_word) {
  PadExtLiveState s{};
  s.override_active = override_word >= 0;
  s.headless = input_headless();
  s.netplay_active = psx_link_netplay_active() != 0;
  s.netplay_resimulating = g_psx_links.netplay->psx_netplay_is_resimulating() != 0;
  s.selfcheck_input_locked = g_input_links.netplay->psx_selfcheck_input_locked();
  s.selfcheck_resimulating = g_input_links.netplay->psx_selfcheck_resim_active() != 0;
  s.render_pass_active = g_psx_render_pass_active != 0;
  s.savestate_menu_open = g_input_links.menu->savestate_menu_open() != 0;
  s.rewind_menu_open = g_input_links.state->psx_rewind_is_open();
  s.savestate_guard_holding = savestate_input_guard_holds();
  s.host_ui_capturing = input_ui_capture_active();
  return pad_ext_live(&s) ? 1 : 0;
}

void controller_port_swap_toggle() {
  const bool netplay = psx_link_netplay_active() != 0;
  const bool allowed = !netplay && !sio_get_multitap() && !g_input_links.netplay->psx_selfcheck_input_locked() &&
                       !mod_controller_source_present(0) && !mod_controller_source_present(1);
  if (!allowed) {
    g_input_links.menu->host_osd_push(
        netplay ? "Port swap is unavailable during netplay" : "Port swap is unavailable with this input setup", 1800);
    return;
  }
  // The flag and the serial port's setting change together, so the message shown below agrees with
  // the routing that was requested.
  g_controller_ports_swapped = !g_controller_ports_swapped;
  sio_set_pads_swapped(g_controller_ports_swapped ? 1 : 0);
  psx_local_mouse_reset();
  // The held hotkey must not reach the game through the other port.
  savestate_input_guard_arm();
  g_input_links.menu->host_osd_push(
      g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1", 1800);
}

// Scancode 0 means an unknown name, and nothing is pushed. The keycode is derived from the
// scancode, so both describe one key when the keymap compares them.
bool psx_debug_push_host_key(const char* name, int down, int mods) {
  const int scancode = psx_sdl_scancode_from_name(name ? name : "");
  if (scancode == 0) return false;
  return psx_sdl_push_key(down != 0, scancode, psx_sdl_keycode_from_scancode(scancode), static_cast<uint16_t>(mods),
                          psx_sdl_window_id(input_window()));
}

// The event carries player 1's pad instance, so the pump's seat test treats it as a press on that
// pad.
bool psx_debug_push_host_button(const char* name, int down) {
  const int button = psx_sdl_gamepad_button_from_string(name);
  if (button < 0) return false;
  return psx_sdl_push_gamepad_button(g_players[0].instance, button, down != 0);
}

// Motion goes first so that the pointer is at x, y before the wheel or click arrives. A wheel of 0
// asks for a left click, pushed as a press and then a release; any other value scrolls without
// clicking.
bool psx_debug_push_host_mouse(int wheel, float x, float y) {
  const uint32_t id = psx_sdl_window_id(input_window());
  if (!psx_sdl_push_mouse_motion(id, x, y)) return false;
  if (wheel != 0) return psx_sdl_push_mouse_wheel(id, static_cast<float>(wheel), x, y);
  if (!psx_sdl_push_mouse_button(id, 1, true, 1, x, y)) return false;
  return psx_sdl_push_mouse_button(id, 1, false, 1, x, y);
}

int psx_debug_toggle_key(int, char* out, int size) {
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", "unavailable (debug tools not built)");
  return 0;
}
