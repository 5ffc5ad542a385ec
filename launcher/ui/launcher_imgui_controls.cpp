// The controller screens: the dashboard's controller panel with its player
// tabs, the Controller view's configuration page (input source, bindings,
// mouse, motion and assist cards), the capture of keys, buttons, sticks and
// hotkeys, the keyboard profiles, and the Assist Tools view.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/psx_kb_profiles.h"
#include "launcher/ui/launcher_imgui.h"
#include "sdl/psx_sdl_input.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// The position in this list is the binding index used throughout the screen, and the order carries
// meaning: 0 to 3 are the D-pad in the order up, down, left, right, and 16 to 19 are the left
// stick in the same order. try_capture, capture_dpad_poll and psx_key_clashes compute with these
// positions, so entries cannot be moved freely.
const char* const kPsxPadButtons[24] = {
    "Up",         "Down",         "Left",         "Right",         "Triangle",   "Circle",
    "Cross",      "Square",       "L1",           "L2",            "R1",         "R2",
    "L3",         "R3",           "Start",        "Select",        "L-Stick Up", "L-Stick Down",
    "L-Stick Left", "L-Stick Right", "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};

constexpr const char* kNegconTip =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. B: "
    "Triangle. R: R1. L: L1.";

int s_player_tab = 0;
bool s_rename_open = false;
char s_rename_buf[64];
// A time on ImGui's clock up to which the "saved" line is shown. The other fields ending in
// `until` work the same way, so no timer has to be stopped.
double s_profile_saved_until = 0.0;
bool s_kb_profile_load_ok = false;
double s_kb_profile_loaded_until = 0.0;

// What the keyboard profile row shows, kept between frames so that the profile list is not fetched
// on each one. There is one copy for all players: kb_profile_row fills it again when the player
// changes, when the digest of the keys differs, or when an action has marked it stale. Names hold
// 32 characters and a terminator.
struct KbProfiles {
  int loaded_player = -1;
  uint32_t keys_hash = 0;
  int stale = 1;
  char names[64][33];
  int count = 0;
  char selected[33] = "Default";
  char in_use[33] = "";
  char name_edit[33] = "";
  bool save_open = false, rename_open = false, delete_open = false;
  std::string note;
  bool note_is_error = false;
  double note_until = 0.0;
};
KbProfiles g_kb_profiles;

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }
// The source numbers used on these screens are 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse and 4
// GunCon. A player outside 0 to 7 is read as the nearest valid one.
int source_of(const LauncherModel* m, int p) { return m->settings.input_source[std::clamp(p, 0, 7)]; }
bool gamepad_with_guid(const LauncherModel* m, int p) {
  return source_of(m, p) == 2 && m->settings.gamepad_guid[std::clamp(p, 0, 7)][0];
}
ImVec4 col(const LngColor& c) { return th_col(c); }

const char* button_label(int index) { return index >= 0 && index < 24 ? kPsxPadButtons[index] : "?"; }

// The pad whose id is the player's, or the first listed pad with its GUID.
uint32_t target_pad(const LauncherModel* m, int p) {
  // The player must already be within 0 to 7 here, as it indexes the seat arrays directly. The
  // seat's id is used only when its slot is set as well; otherwise the GUID decides, and 0 means
  // that there is no pad.
  const uint32_t id = static_cast<uint32_t>(m->seat_gamepad_index[p]);
  if (id && m->settings.gamepad_slot[p]) return id;
  if (source_of(m, p) == 2 && m->settings.gamepad_guid[p][0])
    for (int i = 0; i < g_pad_count; ++i)
      if (!std::strcmp(g_pads[i].guid, m->settings.gamepad_guid[p])) return g_pads[i].id;
  return 0;
}

// target_pad can answer with the seat's stored id without looking for it among the pads, so the id
// is looked up in the list here. An id of 0 does not count as connected.
bool pad_connected(const LauncherModel* m, int p) {
  const uint32_t id = target_pad(m, p);
  for (int i = 0; i < g_pad_count; ++i)
    if (g_pads[i].id == id && id) return true;
  return false;
}

// Called after each binding is stored or cleared. A single capture ends; Map All goes on to the
// next entry. For a pad it first asks for a release, since the button that was just bound is still
// down and would otherwise be taken for the next entry as well.
void after_capture(LauncherModel* m) {
  if (m->map_all_active) {
    if (m->map_all_pad || m->capture_pad) m->capture_wait_release = 1;
    launcher_model_map_all_advance(m);
  } else {
    launcher_model_cancel_capture(m);
  }
}

void text_wrapped_colored(const LngColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void binds_status_line(const LauncherModel* m, const LauncherTheme* th) {
  if (m->binds_status[0]) text_wrapped_colored(th_warn(th), m->binds_status);
}

}  // namespace


// ---- Pad labels -----------------------------------------------------------------------------------------

const char* settings_pad_button_label(int button) {
  const char* s = psx_sdl_gamepad_button_string(button);
  if (!*s) return "button";
  // These five SDL names are shown under their PlayStation names; the others pass through
  // unchanged. try_capture compares the result with "select" to find that button, so this label is
  // more than display text.
  static const struct {
    const char* sdl;
    const char* label;
  } kSwap[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
               {"rightshoulder", "r1"}};
  for (const auto& e : kSwap)
    if (!std::strcmp(s, e.sdl)) return e.label;
  return s;
}

// Turns a stored pad code into text. Codes 1 to 99 are a button number plus one, 100 to 999 are an
// axis with its direction, and from 1000 up the rest is a mask of buttons held together. Button 0
// is code 1, which leaves 0 free for unbound; negative codes read as unbound too.
void settings_pad_label(int code, char* out, size_t size) {
  if (!out || !size) return;
  if (code >= 1 && code <= 99) {
    std::snprintf(out, size, "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    // An axis code is 100 + 2 x axis, plus 1 for the positive side. Code 109 gives (109 - 100) / 2
    // = axis 4, and being odd it gets a plus sign; 108 is the same axis with a minus.
    const char* a = psx_sdl_gamepad_axis_string((code - 100) / 2);
    std::snprintf(out, size, "%s%c", *a ? a : "axis", (code & 1) ? '+' : '-');
  } else if (code >= 1000) {
    std::string joined;
    const int mask = code - 1000;
    // Code 1513 leaves the mask 513, bits 0 and 9, so the names of buttons 0 and 9 are joined with
    // a plus sign. The text is cut at 95 characters.
    for (int b = 0; b < 31; ++b)
      if (mask & (1 << b)) joined += (joined.empty() ? "" : " + ") + std::string(settings_pad_button_label(b));
    if (joined.size() > 95) joined.resize(95);
    std::snprintf(out, size, "%s", joined.empty() ? "(unbound)" : joined.c_str());
  } else {
    std::snprintf(out, size, "(unbound)");
  }
}

// ---- Capture -----------------------------------------------------------------------------------------------

bool try_capture(LauncherModel* m, const void* raw) {
  // Takes one SDL event while a capture runs and returns whether it was used up. False comes only
  // from a null argument or when no capture is active; from there on each route returns true, even
  // for events that bind nothing, so input meant for a capture does not also work the menus.
  if (!m || !raw) return false;
  if (!m->capture_active && !m->hotkey_capture_active && !m->camera_capture_active) return false;
  PsxSdlInputEvent e;
  psx_sdl_input_event(raw, &e);
  // p counts from 0 and indexes the model's arrays; the launcher_binds calls take `player`, which
  // counts from 1.
  const int p = std::clamp(m->config_player, 0, 7);
  const int player = p + 1;
  const int slot = m->capture_secondary ? 1 : 0;
  // Escape ends all three kinds of capture at once, without asking which is running. It is tested
  // before anything else and so cannot be bound itself.
  if (e.kind == PSX_SDL_INPUT_KEY_DOWN && e.scancode == 41) {  // Escape
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    return true;
  }
  if (e.kind == PSX_SDL_INPUT_KEY_DOWN && e.scancode == 42) {  // Backspace unbinds
    // Repeats of a held Backspace are swallowed. During Map All each one would otherwise clear a
    // further entry.
    if (e.repeat) return true;
    if (m->hotkey_capture_active) {
      launcher_binds_set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, 0, 0);
      launcher_model_cancel_hk_capture(m);
      return true;
    }
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
      return true;
    }
    // An assist shortcut is cleared in the model and, for a key, through
    // launcher_binds_set_assist_key too, just as a captured key is stored further down. The normal
    // bindings go through launcher_binds alone.
    if (m->assist_capture) {
      if (m->capture_pad) {
        launcher_model_set_captured_pad(m, 0);
      } else {
        launcher_model_set_captured_key(m, 0);
        launcher_binds_set_assist_key(m, m->capture_index, 0);
      }
    } else if (m->capture_pad) {
      launcher_binds_set_pad_button_slot(m, player, m->capture_index, slot, 0, 0, 0);
    } else {
      launcher_binds_set_button_slot(m, player, m->capture_index, slot, 0);
    }
    after_capture(m);
    return true;
  }
  if (e.kind == PSX_SDL_INPUT_KEY_DOWN) {
    if (m->hotkey_capture_active) {
      if (e.scancode >= 224 && e.scancode <= 231) return true;  // a modifier alone keeps waiting
      char text[64];
      // The text is made only to learn whether this key can be written in the hotkey list. What
      // gets stored is the key code and its modifiers.
      format_hotkey(e.keycode, e.mod, text);
      if (!text[0]) return true;  // a key the list cannot hold keeps waiting
      launcher_binds_set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, e.keycode, e.mod);
      launcher_model_cancel_hk_capture(m);
      return true;
    }
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, e.scancode);
      launcher_model_cancel_camera_capture(m);
      return true;
    }
    if (m->capture_active && !m->capture_pad) {
      // In Map All a key that is held down would repeat into the entries after it, so only fresh
      // presses count there. A single capture ends with its first key and needs no such check.
      if (m->map_all_active && e.repeat) return true;
      if (m->assist_capture) {
        launcher_model_set_captured_key(m, e.scancode);
        launcher_binds_set_assist_key(m, m->capture_index, e.scancode);
      } else {
        launcher_binds_set_button_slot(m, player, m->capture_index, slot, e.scancode);
      }
      after_capture(m);
    }
    return true;
  }
  if (e.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN) {
    if (m->capture_active && !m->capture_pad && !m->assist_capture && !m->hotkey_capture_active && e.button >= 1 &&
        e.button <= 5) {
      // Mouse buttons share the slots of the keyboard keys: button 3 is stored as 0x203. SDL's
      // scancodes stay below 0x200, so the two cannot be mixed up.
      launcher_binds_set_button_slot(m, player, m->capture_index, slot, 0x200 + e.button);
      after_capture(m);
    }
    return true;
  }
  // From here on only a capture that waits for a pad is of interest; other events are swallowed.
  if (!m->capture_active || !m->capture_pad) return true;
  const bool button_down = e.kind == PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN;
  const bool button_up = e.kind == PSX_SDL_INPUT_GAMEPAD_BUTTON_UP;
  const bool axis = e.kind == PSX_SDL_INPUT_GAMEPAD_AXIS;
  if (!button_down && !button_up && !axis) return true;
  // Pad ids are SDL's instance number plus one, which leaves 0 free to mean no pad, as target_pad
  // uses it.
  const uint32_t from = static_cast<uint32_t>(e.instance + 1);
  if (m->assist_capture) {
    int code = 0;
    if (button_down) {
      // The pressed button is added to the mask by hand, so the result does not depend on whether
      // the polled state already includes it. Clearing the lowest bit leaves something only when
      // two or more buttons are down: buttons 0 and 9 give 513, which is stored as 1513.
      const uint32_t mask = launcher_input_gamepad_button_mask(from) | (1u << e.gamepad_button);
      if (mask & (mask - 1)) {
        code = 1000 + static_cast<int>(mask);
      } else {
        // Select pressed alone binds nothing and the capture goes on, so that it can be held as
        // the first half of a chord.
        if (!std::strcmp(settings_pad_button_label(e.gamepad_button), "select")) return true;
        code = launcher_model_assist_pad_button_capture_binding(m, m->capture_index, e.gamepad_button);
      }
    } else if (axis && std::abs(e.axis_value) >= 20000) {
      // The stick or trigger has to pass 20000 of SDL's 32767, about 61 percent, before it counts,
      // so a resting stick that drifts a little is not bound. A push of axis 4 to the positive
      // side gives 100 + 8 + 1 = 109.
      code = 100 + 2 * e.gamepad_axis + (e.axis_value > 0 ? 1 : 0);
    } else {
      return true;
    }
    launcher_model_set_captured_pad(m, code);
    // An assist capture ends here directly and not through after_capture, as it binds one shortcut
    // at a time.
    launcher_model_cancel_capture(m);
    return true;
  }
  if (!psx(m)) return true;
  const uint32_t target = target_pad(m, p);
  // Only the pad that belongs to the player being configured may bind; input from another pad is
  // swallowed.
  if (!target || from != target) return true;
  // While a release is awaited no event binds. The one that finds the pad at rest just lifts the
  // wait, and the next press is the first that counts.
  if (m->capture_wait_release) {
    if (launcher_input_gamepad_at_rest(target)) m->capture_wait_release = 0;
    return true;
  }
  const int index = m->capture_index;
  if (button_down) {
    const int b = e.gamepad_button;
    // SDL numbers the D-pad 11 to 14 in the order up, down, left, right, the same order as entries
    // 0 to 3. Each of those entries takes only its own direction, so Left (2) accepts button 13
    // and nothing else, and the other entries refuse the D-pad altogether.
    const bool dpad = b >= 11 && b <= 14;
    if (index <= 3 ? b != 11 + index : dpad) return true;
    // The value after the slot is the kind of binding: 1 for a button, 2 for an axis with its
    // direction as +1 or -1, and 0, as Backspace sends it, for none.
    launcher_binds_set_pad_button_slot(m, player, index, slot, 1, b, 0);
    after_capture(m);
  } else if (axis && std::abs(e.axis_value) >= 20000) {
    const bool stick_axis = e.gamepad_axis <= 3;
    // Axes 0 to 3 are the two sticks and bind only to the stick entries 16 to 23, so a thumb that
    // leans on a stick does not take a button's place. The trigger axes above them may go to other
    // entries.
    if (stick_axis && !(index >= 16 && index <= 23)) return true;
    launcher_binds_set_pad_button_slot(m, player, index, slot, 2, e.gamepad_axis, e.axis_value > 0 ? 1 : -1);
    after_capture(m);
  }
  return true;
}

// Does for the D-pad what try_capture does on an event, but from the pad's held state, and stores
// the same value. It binds only when the held direction is the one being asked for. In Map All
// after_capture then sets the wait for release, which stops this poll until the pad is at rest.
void capture_dpad_poll(LauncherModel* m) {
  if (!m || !m->capture_active || !m->capture_pad || m->assist_capture || m->capture_wait_release || !psx(m)) return;
  const int index = m->capture_index;
  if (index < 0 || index > 3) return;
  const int p = std::clamp(m->config_player, 0, 7);
  const uint32_t target = target_pad(m, p);
  if (!target || !(launcher_input_gamepad_button_mask(target) & (1u << (11 + index)))) return;
  launcher_binds_set_pad_button_slot(m, p + 1, index, m->capture_secondary ? 1 : 0, 1, 11 + index, 0);
  after_capture(m);
}

// ---- Pad modes ------------------------------------------------------------------------------------------------

int pad_mode_options(const LauncherModel* m, PadModeOpt out[9]) {
  // Fills `out` with the pad types to offer and returns their number, 0 for no model. The modes
  // are 1 Analog, 2 D-Pad and 3 NeGcon. No more than 8 entries are written.
  if (!m) return 0;
  // When the game fixes the type, the list holds just that one, so the drop-down still has
  // something to show although it cannot be changed.
  if (psx(m) && !m->pad_mode_selectable) {
    const int mode = m->default_pad_mode;
    out[0] = {mode, mode == 2 ? "D-Pad" : mode == 1 ? "Analog" : "NeGcon"};
    return 1;
  }
  int n = 0;
  // A profile's own table replaces the standard pair completely. NeGcon is added behind it when
  // the model allows it and there is still room.
  if (m->profile && m->profile->pad_mode_count > 0) {
    for (int i = 0; i < m->profile->pad_mode_count && n < 8; ++i)
      out[n++] = {m->profile->pad_modes[i].mode, m->profile->pad_modes[i].label};
    if (n < 8 && launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
    return n;
  }
  out[n++] = {1, "Analog"};
  out[n++] = {2, "D-Pad"};
  if (launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
  return n;
}

namespace {

// A player's pad modes; the keyboard's digital pad rules Analog out unless
// the game has a mode table of its own.
struct PadModeChoice {
  PadModeOpt opts[9];
  int n = 0, p = 0;
  bool kb_digital = false;
};

PadModeChoice pad_mode_choice(LauncherModel* m, int player) {
  PadModeChoice c;
  c.n = pad_mode_options(m, c.opts);
  c.p = std::clamp(player, 0, 7);
  // Holds only for the keyboard and only when the profile has no mode table. Both selectors use it
  // to disable Analog and to show D-Pad in its place.
  c.kb_digital = !(m->profile && m->profile->pad_mode_count > 0) && source_of(m, c.p) == 1;
  return c;
}

}  // namespace

void pad_mode_combo(LauncherModel* m, int player, float width, bool enabled, bool show_value) {
  const PadModeChoice c = pad_mode_choice(m, player);
  const PadModeOpt* opts = c.opts;
  const int n = c.n, p = c.p;
  const bool kb_digital = c.kb_digital;
  int mode = m->settings.pad_mode[p];
  // Changes what is shown and not what is stored: a player whose setting is Analog gets it back
  // when a gamepad is chosen again.
  if (kb_digital && mode == 1) mode = 2;
  // The dash stays when the caller asks for no value, when the source is a pointer device, or when
  // the stored mode is not among the options.
  const char* preview = "\u2014";
  if (show_value && !launcher_model_source_is_pointer(source_of(m, p)))
    for (int i = 0; i < n; ++i)
      if (opts[i].mode == mode) preview = T(opts[i].label);
  ImGui::SetNextItemWidth(width);
  ImGui::BeginDisabled(!enabled);
  if (begin_combo("##padtype", preview)) {
    for (int i = 0; i < n; ++i) {
      const bool current = opts[i].mode == mode;
      ImGui::BeginDisabled(kb_digital && opts[i].mode == 1);
      if (ImGui::Selectable(T(opts[i].label), current)) launcher_model_set_pad_mode(m, p, opts[i].mode);
      ImGui::EndDisabled();
      if (opts[i].mode == 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(kNegconTip));
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel* m, const LauncherTheme* th, int player, float width) {
  const PadModeChoice c = pad_mode_choice(m, player);
  const PadModeOpt* opts = c.opts;
  const int n = c.n, p = c.p;
  const bool kb_digital = c.kb_digital;
  int mode = m->settings.pad_mode[p];
  if (kb_digital && mode == 1 && launcher_model_analog_note(m)) mode = 2;
  if (n > 0) {
    // The options share the width with 4 pixels between them: three options in 308 pixels are (308
    // - 8) / 3 = 100 wide each.
    const float w = (width - (n - 1) * 4.0f) / n;
    ImGui::PushID("padmodes");
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0, 4);
      ImGui::PushID(i);
      const bool enabled = !(kb_digital && opts[i].mode == 1);
      if (segment_button("mode", opts[i].label, ImVec2(w, 28), opts[i].mode == mode, enabled, th))
        launcher_model_set_pad_mode(m, p, opts[i].mode);
      if (opts[i].mode == 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(kNegconTip));
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  const char* note = launcher_model_analog_note(m);
  if (source_of(m, p) == 2 && m->settings.pad_mode[p] == 1 && note && *note) text_wrapped_colored(th_text_dim(th), T(note));
}

// ---- Source list ---------------------------------------------------------------------------------------------

namespace {

struct PadRow {
  std::string guid, label;
  uint32_t id;
  bool connected;
};

// Builds the gamepad entries of the source list from three places in turn: the pads with stored
// bindings, the player's chosen pad if it is not among them, and then pads that are plugged in but
// unknown. A GUID is listed once, so two pads with the same GUID share a row, and the list stops
// at 32.
std::vector<PadRow> gamepad_rows(const LauncherModel* m, int p) {
  std::vector<PadRow> rows;
  auto listed = [&](const char* guid) {
    for (const PadRow& r : rows)
      if (r.guid == guid) return true;
    return false;
  };
  auto shown = [](std::string name) { return (name.empty() || name == "Gamepad") ? std::string("Controller") : name; };
  const int known = launcher_binds_psx_known_count();
  for (int i = 0; i < known && rows.size() < 32; ++i) {
    char guid[40], name[64];
    if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0] || listed(guid)) continue;
    PadRow r{guid, name, 0, false};
    for (int k = 0; k < g_pad_count; ++k)
      if (!std::strcmp(g_pads[k].guid, guid)) {
        r.id = g_pads[k].id;
        r.connected = true;
        // A name the user gave wins over the one the pad reports. Otherwise the reported name
        // replaces the stored one, unless it is empty or just "Gamepad", which says less than what
        // is stored.
        if (!launcher_binds_psx_name_is_custom(guid) && g_pads[k].name[0] && std::strcmp(g_pads[k].name, "Gamepad"))
          r.label = g_pads[k].name;
        break;
      }
    r.label = shown(r.label);
    rows.push_back(r);
  }
  // Keeps the chosen pad in the list while it is unplugged, marked as disconnected, so that the
  // player's current choice can still be seen.
  if (gamepad_with_guid(m, p) && !listed(m->settings.gamepad_guid[p]) && rows.size() < 32) {
    PadRow r{m->settings.gamepad_guid[p], shown(m->seat_gamepad_name[p]), static_cast<uint32_t>(m->seat_gamepad_index[p]),
             false};
    for (int k = 0; k < g_pad_count; ++k)
      if (r.guid == g_pads[k].guid) r.id = g_pads[k].id, r.connected = true;
    rows.push_back(r);
  }
  for (int k = 0; k < g_pad_count && rows.size() < 32; ++k)
    if (g_pads[k].guid[0] && !listed(g_pads[k].guid)) rows.push_back({g_pads[k].guid, shown(g_pads[k].name), g_pads[k].id, true});
  return rows;
}

// Looks at visible players only, so a pointer source left on a hidden seat does not block the
// others.
bool other_player_has_pointer(const LauncherModel* m, int p) {
  const int visible = launcher_model_visible_player_count(m);
  for (int k = 0; k < visible; ++k)
    if (k != p && launcher_model_source_is_pointer(source_of(m, k))) return true;
  return false;
}

}  // namespace

// Draws the entries of an open source list; the caller owns the combo around it. Mode 0 sets the
// source of the given player, mode 1 sets the primary source where a mouse and a pad can share the
// first player's ports, and mode 2 is the list for the pad of such a pair and leaves out the
// pointer devices.
void draw_source_selectables(LauncherModel* m, int player, int mode) {
  const int p = std::clamp(player, 0, 7);
  // While a pair is active, the primary list marks PS1 Mouse as chosen and nothing else, whatever
  // source the seat itself holds.
  const bool pairing = mode == 1 && launcher_model_mouse_pair_available(m) && launcher_model_mouse_pair_port(m) > 0;
  auto set_source = [&](int source, int id, const char* name, const char* guid) {
    if (mode == 1)
      launcher_model_set_primary_source(m, source, id, name, guid);
    else
      launcher_model_set_source(m, p, source, id, name, guid);
  };
  if (ImGui::Selectable(T("None"), !pairing && source_of(m, p) == 0)) {
    set_source(0, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
  }
  // With the mouse card on offer the first player has two keyboard entries that share source 1 and
  // differ in mouse_enabled, so both values are needed to tell which is marked.
  if (p == 0 && mode == 0 && m->mouse_card_offered) {
    if (ImGui::Selectable(T("Keyboard + Mouse"), source_of(m, 0) == 1 && m->settings.mouse_enabled))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(T("Keyboard"), source_of(m, 0) == 1 && !m->settings.mouse_enabled))
      launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(T("Keyboard"), !pairing && source_of(m, p) == 1)) {
    set_source(1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
  }
  if (mode != 2) {
    // One player at a time may hold a pointer device. The entries stay visible but disabled while
    // another visible player has one.
    const bool blocked = other_player_has_pointer(m, p);
    const bool mouse = launcher_model_mouse_source_available(m), guncon = launcher_model_guncon_source_available(m);
    auto pointer_item = [&](const char* label, int source, bool marked, bool last) {
      ImGui::BeginDisabled(blocked);
      if (ImGui::Selectable(T(label), marked) && !blocked) {
        set_source(source, 0, nullptr, nullptr);
        launcher_binds_refresh(m);
      }
      ImGui::EndDisabled();
      // The explanation hangs on the last pointer entry drawn: GunCon when it is offered,
      // otherwise the mouse.
      if (last && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an "
                                  "off-screen shot."));
    };
    if (mouse) pointer_item("PS1 Mouse", 3, pairing || source_of(m, p) == 3, !guncon);
    if (guncon) pointer_item("GunCon", 4, !pairing && source_of(m, p) == 4, true);
  }
  const std::vector<PadRow> rows = gamepad_rows(m, p);
  if (rows.empty()) {
    ImGui::BeginDisabled();
    ImGui::Selectable(T("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const PadRow& r = rows[i];
    // A pad in use by another seat is greyed out. All eight seats are checked, hidden ones too,
    // and the match is by GUID, so a second pad with the same GUID counts as taken as well.
    bool taken = false;
    for (int k = 0; k < 8; ++k)
      if (k != p && source_of(m, k) == 2 && r.guid == m->settings.gamepad_guid[k]) taken = true;
    std::string label = r.connected ? r.label : r.label + " " + T("(disconnected)");
    // Two pads may carry the same label, so the row number keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginDisabled(taken);
    if (ImGui::Selectable(label.c_str(), !pairing && gamepad_with_guid(m, p) && r.guid == m->settings.gamepad_guid[p]) &&
        !taken) {
      // The source is set first because the pad profile is applied to the pad the player now has;
      // the refresh comes last, when both are in place.
      set_source(2, static_cast<int>(r.id), r.label.c_str(), r.guid.c_str());
      launcher_binds_apply_psx_pad_profile(m, p);
      launcher_binds_refresh(m);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// ---- Dashboard controller panel -------------------------------------------------------------------------------

namespace {

LauncherTexture pad_picture(const LauncherModel* m, int p) {
  // Without the analog picture there is no pair to choose from, and the general pad picture serves
  // for each mode.
  if (!g_pad_analog.id) return g_pad;
  const bool table = m->profile && m->profile->pad_mode_count > 0;
  // The stored mode picks the picture, except for a keyboard in a game without its own mode table:
  // its pad is digital, so the setting is not consulted.
  if (source_of(m, p) != 1 || table) return m->settings.pad_mode[p] == 2 ? g_pad_digital : g_pad_analog;
  return g_pad_digital;
}

void player_card_rows(LauncherModel* m, const LauncherTheme* th, int tab_player, bool wide) {
  const bool pairing =
      tab_player == 0 && launcher_model_mouse_pair_available(m) && launcher_model_mouse_pair_port(m) >= 1;
  // In a pair the first player's pad sits in a seat of its own. The Configure button and the
  // Analog note follow that seat, while the first source list still belongs to the tab's player.
  const int seat = pairing ? launcher_model_mouse_pair_pad_seat(m) : tab_player;
  const float row_w = ImGui::GetContentRegionAvail().x;
  auto source_combo = [&](float w) {
    ImGui::SetNextItemWidth(w);
    const char* preview = pairing ? T("PS1 Mouse") : T(launcher_model_player_src_label(m, tab_player));
    if (begin_combo("##src", preview)) {
      draw_source_selectables(m, tab_player, tab_player == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0);
      ImGui::EndCombo();
    }
  };
  // The pad type shows beside the input source; a game that fixes the type
  // shows it in a drop-down that cannot be opened.
  if (!m->input_sources_offered) {
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("Input"));
    source_combo(wide ? std::min(300.0f, row_w) : row_w);
  } else {
    const float type_w = wide ? 150.0f : row_w * 0.4f;
    const float x0 = ImGui::GetCursorPosX();
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("Type"));
    // Puts the "Input" heading over the second drop-down: the start of the row plus the width of
    // the type box and one item gap, the same step the boxes below take.
    same_line_at(x0 + type_w + ImGui::GetStyle().ItemSpacing.x);
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("Input"));
    pad_mode_combo(m, tab_player, type_w,
                   !pairing && m->pad_mode_selectable && !launcher_model_source_is_pointer(source_of(m, tab_player)),
                   !pairing);
    ImGui::SameLine();
    const float rest = ImGui::GetContentRegionAvail().x;
    source_combo(wide ? std::min(300.0f, rest) : rest);
  }
  if (pairing) {
    const float half = ImGui::GetContentRegionAvail().x / 2 - 4;
    for (int port = 1; port <= 2; ++port) {
      if (port == 2) ImGui::SameLine(0, 4);
      char label[64], id[32];
      std::snprintf(label, sizeof label, "%s %d", T("Mouse in port"), port);
      std::snprintf(id, sizeof id, "mouseport%d", port);
      if (segment_button(id, label, ImVec2(half, 28), launcher_model_mouse_pair_port(m) == port, true, th)) {
        launcher_model_set_mouse_pair_port(m, port);
        launcher_binds_refresh(m);
      }
    }
    ImGui::Text("%s %d", T("Controller in port"), launcher_model_mouse_pair_pad_seat(m) + 1);
    if (m->input_sources_offered) {
      ImGui::SameLine();
      ImGui::TextColored(col(th_text_dim(th)), "%s", T("Type"));
      ImGui::SameLine();
      pad_mode_combo(m, seat, 150, m->pad_mode_selectable && source_of(m, seat) != 0, true);
    }
    ImGui::PushID("pairpad");
    ImGui::SetNextItemWidth(-1);
    if (begin_combo("##pairpad", T(launcher_model_player_src_label(m, seat)))) {
      draw_source_selectables(m, seat, 2);
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  const char* note = launcher_model_analog_note(m);
  if (m->input_sources_offered && source_of(m, seat) == 2 && m->settings.pad_mode[seat] == 1 && note && *note)
    text_wrapped_colored(th_text_dim(th), T(note));
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float btn_w = wide ? 150.0f : ImGui::GetContentRegionAvail().x / 2 - gap;
  if (ImGui::Button(T("Configure"), ImVec2(btn_w, 32))) launcher_model_open_config(m, seat);
  ImGui::SameLine();
  const bool on = pairing || source_of(m, tab_player) != 0;
  const char* state = on ? T("connected") : T("not assigned");
  if (!wide) {
    // In the narrow form the dot and its word are centred in the room to the right of the button.
    // The 18 stands for the dot and its gap: with 150 pixels free and a word of 72, need is 90 and
    // the start moves by 30.
    const float room = ImGui::GetContentRegionAvail().x;
    const float need = 18 + ImGui::CalcTextSize(state).x;
    if (room > need) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - need) / 2);
  }
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) / 2);
  draw_dot(on, ImGui::GetColorU32(col(th_ok(th))), ImGui::GetColorU32(col(th_text_dim(th))));
  // Beside its dot on the button's middle: drawn in place, since a text after
  // a button on the same line would sit on the button's text baseline, lower
  // than the dot.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(at, on ? ImGui::GetColorU32(ImGuiCol_Text) : ImGui::GetColorU32(col(th_text_dim(th))),
                                      state);
  // Text put on the draw list takes no room in the layout, so a blank of its size is added for it.
  ImGui::Dummy(ImGui::CalcTextSize(state));
}

}  // namespace

void draw_player_tabs(LauncherModel* m, const LauncherTheme* th) {
  const int n = launcher_model_player_tabs(m);
  int tab = 0;
  const VuiPlayerTabsLook look = dash_tabs_look(th);
  // With no tabs the row is left out and the card below shows the first player.
  if (n > 0) {
    char labels[8][24];
    const char* ptrs[8];
    bool dots[8];
    for (int i = 0; i < n; ++i) {
      std::snprintf(labels[i], sizeof labels[i], "%s %d", T("Player"), i + 1);
      ptrs[i] = labels[i];
      dots[i] = source_of(m, i) != 0;
    }
    int step = 0;
    const ImGuiIO& io = ImGui::GetIO();
    // The shoulder buttons change the tab only when nothing else could want them: no text being
    // typed, no item held, no popup open at any level, and the pad's Menu input not down.
    const bool busy = io.WantTextInput || ImGui::IsAnyItemActive() ||
                      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                      io.NavInputs[ImGuiNavInput_Menu] > 0;
    // A duration of exactly 0 is the first frame of the press, so holding the button moves one tab
    // and not one per frame. If both are pressed at once, the step back wins.
    if (!busy && io.NavInputs[ImGuiNavInput_FocusNext] > 0 && io.NavInputsDownDuration[ImGuiNavInput_FocusNext] == 0) step = 1;
    if (!busy && io.NavInputs[ImGuiNavInput_FocusPrev] > 0 && io.NavInputsDownDuration[ImGuiNavInput_FocusPrev] == 0) step = -1;
    const int current = launcher_model_player_tab(m);
    tab = vui_tab_rows("player_tabs", n, current, ptrs, dots, ImGui::GetContentRegionAvail().x, look, 4, step);
    if (tab != current) launcher_model_set_player_tab(m, tab);
  }
  // Pushed for the card's own background and popped as soon as the card has begun, so that child
  // windows inside it keep their normal colour.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(look.tab_selected_bg));
  begin_card("pc_tab");
  ImGui::PopStyleColor();
  char heading[64];
  if (tab == 0 && m->netplay_offered)
    std::snprintf(heading, sizeof heading, "%s %d / %s", T("PLAYER"), np_guess_local_seat(m) + 1, T("NETPLAY"));
  else
    std::snprintf(heading, sizeof heading, "%s %d", T("PLAYER"), tab + 1);
  char child[24];
  std::snprintf(child, sizeof child, "player%d", tab + 1);
  // The id differs per tab, so an open list or a field being edited on one player's tab does not
  // carry over to another's.
  ImGui::PushID(child);
  eyebrow_tracked(heading);
  const bool wide = ImGui::GetContentRegionAvail().x >= 480;
  const LauncherTexture pic = pad_picture(m, tab);
  if (wide) {
    const float top = ImGui::GetCursorPosY();
    image_fit_centered(pic, 132, 86, 132);
    ImGui::SameLine(0, 18);
    ImGui::BeginGroup();
    player_card_rows(m, th, tab, true);
    ImGui::EndGroup();
    // When the rows end higher than the 86 pixel picture, the cursor is moved below it so that the
    // card encloses both.
    if (ImGui::GetCursorPosY() < top + 86) ImGui::SetCursorPosY(top + 86 + ImGui::GetStyle().ItemSpacing.y);
  } else {
    image_fit_centered(pic, 120, 78, ImGui::GetContentRegionAvail().x);
    player_card_rows(m, th, tab, false);
  }
  ImGui::PopID();
  end_card();
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || m->input_device_locked) return;
  if (launcher_model_dashboard_tabbed(m)) {
    draw_player_tabs(m, th);
    return;
  }
  // Profiles without dashboard tabs: a row of player buttons.
  const int visible = launcher_model_visible_player_count(m);
  // The number of visible players can shrink between frames, so the remembered tab is brought back
  // into range. With none visible the upper bound is held at 0.
  s_player_tab = std::clamp(s_player_tab, 0, std::max(0, visible - 1));
  if (visible > 1) {
    for (int i = 0; i < visible && i < 8; ++i) {
      if (i) ImGui::SameLine(0, 4);
      char label[24];
      std::snprintf(label, sizeof label, "%s %d", T("PLAYER"), i + 1);
      ImGui::PushID(i);
      if (segment_button("player", label, ImVec2(std::min(120.0f, ImGui::GetContentRegionAvail().x), 30), i == s_player_tab,
                         true, th))
        s_player_tab = i;
      ImGui::PopID();
    }
  }
  begin_card("pc_tab");
  ImGui::PushID(s_player_tab);
  pad_mode_selector(m, th, s_player_tab, ImGui::GetContentRegionAvail().x);
  player_card_rows(m, th, s_player_tab, ImGui::GetContentRegionAvail().x >= 480);
  ImGui::PopID();
  end_card();
}

// ---- Controller options of the runtime settings --------------------------------------------------------------

void draw_psx_pad_options(LauncherModel* m, const LauncherTheme*, int player) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  // Nothing is drawn unless the host lists mod options and the settings feature is found. `f` is
  // filled by that call and is what the loop runs over.
  if (!p.option || !psx_feature(m, "psx.runtime.settings", "general", &f)) return;
  const int pl = std::clamp(player, 0, 7);
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  for (int i = 0; i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    // Of the feature's options only those whose id begins with "controller." belong on this page.
    // The mouse options need the PS1 mouse as the player's source.
    if (!p.option(p.user, f.package_id, f.feature_id, i, &o) || std::strncmp(o.id, "controller.", 11) != 0) continue;
    if (!std::strncmp(o.id, "controller.mouse_", 17) && source_of(m, pl) != 3) continue;
    if (!std::strcmp(o.id, "controller.experimental_jogcon_force_feedback_invert")) {
      // The force feedback option shows only for a gamepad whose name contains "jogcon" in any
      // case. The cast to unsigned char is needed because tolower is not defined for negative
      // values, which a char of a UTF-8 name can have.
      std::string name = m->seat_gamepad_name[pl];
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (source_of(m, pl) != 2 || name.find("jogcon") == std::string::npos) continue;
    }
    draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// ---- Source card -----------------------------------------------------------------------------------------

bool cfg_card_source(LauncherModel* m, const LauncherTheme* th, int player) {
  const int p = std::clamp(player, 0, 7);
  begin_card("cfg_src");
  // True when this seat holds the pad of a mouse and pad pair. Both ports then belong to the first
  // player, so for p = 1 the heading reads "PLAYER 1 - PORT 2" and not "PLAYER 2".
  const bool pad_seat = launcher_model_mouse_pair_available(m) && launcher_model_mouse_pair_port(m) > 0 &&
                        launcher_model_mouse_pair_pad_seat(m) == p;
  char heading[96];
  if (pad_seat)
    std::snprintf(heading, sizeof heading, "%s 1 - %s %d", T("CONTROLLER - PLAYER"), T("PORT"), p + 1);
  else
    std::snprintf(heading, sizeof heading, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
  ImGui::TextColored(col(th_accent(th)), "%s", heading);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Leaves room for a column of 150 pixel buttons and as much again, with two gaps, but keeps the
  // list at 120 or more.
  const float combo_w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 150 - gap - 150 - gap);
  row_label("Input source", th);
  // Remembered so that the deadzone slider further down starts at the same x as the source list.
  const float combo_x = ImGui::GetCursorPosX();
  ImGui::SetNextItemWidth(combo_w);
  if (begin_combo("##csrc", T(launcher_model_player_src_label(m, p)))) {
    draw_source_selectables(m, p, pad_seat ? 2 : 0);
    ImGui::EndCombo();
  }
  const bool chosen = gamepad_with_guid(m, p);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Rename and Delete stay on the card for every source: disabled, with
  // the reason on hover, until a gamepad is the source.
  same_line_at(right - 150);
  ImGui::BeginGroup();
  ImGui::BeginDisabled(!chosen);
  if (ImGui::Button(T("Rename Gamepad"), ImVec2(150, 30))) {
    std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->seat_gamepad_name[p]);
    s_rename_open = true;
    // The popup's id depends on the id stack, so this call and BeginPopupModal below must stay at
    // the same level. A PushID around just one of them would keep the dialog from opening.
    ImGui::OpenPopup("Rename Gamepad");
  }
  ImGui::EndDisabled();
  if (!chosen && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("Choose a gamepad as the input source first."));
  ImGui::BeginDisabled(!chosen);
  if (ImGui::Button(T("Delete Gamepad"), ImVec2(150, 30))) launcher_binds_delete_psx_gamepad(m, p + 1);
  ImGui::EndDisabled();
  if (!chosen && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("Choose a gamepad as the input source first."));
  ImGui::EndGroup();
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Rename Gamepad", &s_rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(T("Display name for this gamepad:"));
    ImGui::SetNextItemWidth(320);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter =
        ImGui::InputText("##rename_pad", s_rename_buf, sizeof s_rename_buf, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
      s_rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!s_rename_buf[0]);
    // The name is tested again here because Enter in the text field gets past the disabled button.
    if ((ImGui::Button(T("OK"), ImVec2(120, 0)) || enter) && s_rename_buf[0]) {
      launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_buf);
      s_rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  ImGui::Dummy(ImVec2(0, 4));
  row_label("Deadzone", th);
  ImGui::SetCursorPosX(combo_x);
  ImGui::SetNextItemWidth(combo_w);
  int dz = m->settings.deadzone[p];
  // The slider ends at 50, but a stored value above that widens it to 100 so that it can be shown
  // as it is: 30 gets a range of 0 to 50, 70 one of 0 to 100. The clamped value is written back
  // only when the slider is moved.
  const int top = dz > 50 ? 100 : 50;
  dz = std::clamp(dz, 0, top);
  if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp)) launcher_model_set_deadzone(m, p, dz);
  ImGui::Dummy(ImVec2(0, 4));
  draw_psx_pad_options(m, th, p);
  end_card();
  return true;
}

// ---- Motion and mouse -------------------------------------------------------------------------------------

bool cfg_card_motion(LauncherModel* m, const LauncherTheme* th, int player) {
  // The motion settings belong to the first player. False tells the caller that no card was drawn;
  // the two-column page has the same condition written out for its gap.
  if (player != 0 || !m->motion_offered) return false;
  begin_card("cfg_motion");
  eyebrow_tracked(T("MOTION"));
  row_label("Gyro sensitivity", th);
  ImGui::SetNextItemWidth(200);
  float sens = m->settings.gyro_sensitivity;
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
  const LauncherGamepadInfo* pad = nullptr;
  // Takes the first listed pad that matches the seat's id or its GUID. `pad` stays null when the
  // first player is not on a gamepad or the pad is not connected, and the meter then rests at the
  // middle.
  if (source_of(m, 0) == 2)
    for (int i = 0; i < g_pad_count && !pad; ++i)
      if (g_pads[i].id == static_cast<uint32_t>(m->seat_gamepad_index[0]) ||
          (m->settings.gamepad_guid[0][0] && !std::strcmp(g_pads[i].guid, m->settings.gamepad_guid[0])))
        pad = &g_pads[i];
  float output = 0.0f, raw = 0.0f;
  if (!pad) {
    ImGui::TextUnformatted(T("No gyro controller detected"));
  } else if (!pad->gyro_valid) {
    ImGui::TextUnformatted(T("Selected controller has no gyro sensor"));
  } else {
    ImGui::TextUnformatted(pad->name);
    raw = pad->gyro_z;
    // The sign is turned round and the result held to 1536 either way. A reading of -2 rad/s at
    // sensitivity 1.5 gives 2 x 128 x 1.5 = 384.
    output = std::clamp(-raw * 128.0f * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
  }
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
  const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
  // Claims the meter's area in the layout; the bar, ticks and needle are then painted over it by
  // hand.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(w, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
  dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), 3);
  const float cx = a.x + w / 2;
  for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f})
    dl->AddLine(ImVec2(cx + f * w, a.y + 3), ImVec2(cx + f * w, b.y - 3),
                ImGui::GetColorU32(f == 0 ? col(th_text_dim(th)) : ImGui::GetStyleColorVec4(ImGuiCol_Border)), f == 0 ? 2 : 1);
  // Full output reaches the edge, half the width from the middle. At 384 of 1536 on a meter 360
  // wide the needle stands 360 x 0.25 / 2 = 45 pixels right of the centre.
  const float x = cx + w * output / 1536.0f / 2;
  if (output != 0) dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9), ImVec2(std::max(cx, x), b.y - 9), ImGui::GetColorU32(col(th_accent(th))), 3);
  dl->AddLine(ImVec2(x, a.y + 2), ImVec2(x, b.y - 2), ImGui::GetColorU32(col(pad && pad->gyro_valid ? th_ok(th) : th_warn(th))), 3);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, raw);
  text_wrapped_colored(th_text_dim(th), T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                          "available as a fallback."));
  end_card();
  return true;
}

bool cfg_card_mouse(LauncherModel* m, const LauncherTheme* th, int player) {
  if (!m->mouse_card_offered || source_of(m, player) != 1) return false;
  begin_card("cfg_mouse");
  eyebrow_tracked(T("MOUSE"));
  row_label("Sensitivity", th);
  ImGui::SetNextItemWidth(200);
  float sens = m->settings.mouse_sensitivity;
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  static const char* const kClicks[3] = {"Left click", "Right click", "Middle click"};
  // No more than 24 buttons are offered, and none without a profile, which leaves "None" as the
  // only entry.
  const int count = m->profile ? std::min(m->profile->binding_count, 24) : 0;
  for (int s = 0; s < 3; ++s) {
    ImGui::PushID(s);
    row_label(kClicks[s], th);
    ImGui::SetNextItemWidth(200);
    const int bound = m->settings.mouse_binds[s];
    // An index that is negative or past this game's buttons is shown as "None". The setting itself
    // is not changed by that.
    const char* preview = bound >= 0 && bound < count && m->profile->button_names ? m->profile->button_names[bound] : "None";
    if (begin_combo("##mbtn", T(preview))) {
      if (ImGui::Selectable(T("None"), bound < 0)) launcher_model_set_mouse_bind(m, s, -1);
      for (int i = 0; i < count && m->profile->button_names; ++i)
        if (ImGui::Selectable(T(m->profile->button_names[i]), bound == i)) launcher_model_set_mouse_bind(m, s, i);
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  end_card();
  return true;
}

// ---- Assist shortcuts ---------------------------------------------------------------------------------------

bool assist_pad_column_available(const LauncherModel* m) {
  // Other profiles get the controller column at all times. For this one the first player's source
  // must be a gamepad that is in the list now, matched by id or by GUID.
  if (!psx(m)) return true;
  if (source_of(m, 0) != 2) return false;
  for (int i = 0; i < g_pad_count; ++i) {
    if (m->seat_gamepad_index[0] && g_pads[i].id == static_cast<uint32_t>(m->seat_gamepad_index[0])) return true;
    if (g_pads[i].guid[0] && m->settings.gamepad_guid[0][0] && !std::strcmp(g_pads[i].guid, m->settings.gamepad_guid[0]))
      return true;
  }
  return false;
}

void assist_pad_label(const LauncherModel* m, int code, char out[112]) {
  char label[96];
  settings_pad_label(code, label, sizeof label);
  // Single buttons and axes, codes 1 to 999, work together with Select in this profile, so the
  // label says so. Chords from 1000 up name all their buttons already and unbound codes need no
  // prefix. The 112 bytes hold the 95 characters of the label and the 9 of the prefix.
  if (psx(m) && code >= 1 && code <= 999)
    std::snprintf(out, 112, "select + %s", label);
  else
    std::snprintf(out, 112, "%s", label);
}

void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme* th) {
  if (!psx(m)) return;
  // One single-button shortcut is enough to call for the hint, so it is drawn once and the loop
  // ends.
  for (int i = 0; i < m->host_shortcut_count && i < 16; ++i)
    if (m->settings.shortcut_pads[i] >= 1 && m->settings.shortcut_pads[i] <= 999) {
      text_wrapped_colored(th_text_dim(th), T("Single-button shortcuts fire with Select held; capture two buttons together "
                                              "for a chord without Select."));
      return;
    }
}

namespace {

// Shared by the controller page, which stretches the columns, and the Assist Tools page, which
// fixes their widths. A click on a cell starts the capture; try_capture stores what is pressed,
// and the cell shows the waiting text in the meantime.
void shortcut_table(LauncherModel* m, const LauncherTheme* th, const char* id, bool fixed, const char* key_wait,
                    const char* pad_wait) {
  const bool pad_col = assist_pad_column_available(m);
  const int cols = pad_col ? 3 : 2;
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | (fixed ? ImGuiTableFlags_SizingFixedFit : ImGuiTableFlags_SizingStretchProp);
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable(id, cols, flags)) return;
  if (fixed) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
    if (pad_col) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
  } else {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_col) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
  }
  ImGui::TableHeadersRow();
  const float bw = fixed ? 170.0f : -1.0f;
  for (int i = 0; i < m->host_shortcut_count && i < 16; ++i) {
    ImGui::PushID(i);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(m->host_shortcut_labels && m->host_shortcut_labels[i] ? m->host_shortcut_labels[i] : "?"));
    ImGui::TableNextColumn();
    const bool capturing = m->capture_active && m->assist_capture && m->capture_index == i;
    // Both buttons of a row can carry the same text, such as that of an unbound entry, so each
    // cell gets its own id.
    ImGui::PushID("key");
    char key[64];
    launcher_binds_key_text(m->settings.shortcut_keys[i], key);
    if (ImGui::Button(capturing && !m->capture_pad ? T(key_wait) : key, ImVec2(bw, 0)))
      launcher_model_begin_assist_capture(m, i, 0);
    ImGui::PopID();
    if (pad_col) {
      ImGui::TableNextColumn();
      ImGui::PushID("pad");
      char label[112];
      assist_pad_label(m, m->settings.shortcut_pads[i], label);
      if (ImGui::Button(capturing && m->capture_pad ? T(pad_wait) : label, ImVec2(bw, 0)))
        launcher_model_begin_assist_capture(m, i, 1);
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
  if (!pad_col)
    text_wrapped_colored(th_text_dim(th), source_of(m, 0) == 2
                                              ? T("Controller shortcuts hidden: Player 1's gamepad is not connected.")
                                              : T("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  else
    draw_assist_pad_chord_hint(m, th);
}

// Fast-forward speed is stored as a whole number of tenths: 25 means 2.5x. Dividing by this gives
// the factor on show, multiplying gives the stored value.
constexpr int kFfUnit = 10;

}  // namespace

void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme* th) {
  const bool assist_mode = m->assist_tools_offered != 0;
  ImGui::TextColored(col(th_accent(th)), "%s", T(assist_mode ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::TextColored(col(th_text_dim(th)), "%s", T(assist_mode ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  if (kFfUnit > 1) {
    ImGui::Separator();
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("FAST FORWARD"));
    const float lo = m->ff_speed_min / static_cast<float>(kFfUnit), hi = m->ff_speed_max / static_cast<float>(kFfUnit);
    float speed = m->settings.fast_forward_speed / static_cast<float>(kFfUnit);
    auto store = [&](float v) {
      // A typed value can be infinite or not a number, and neither can be turned into a whole
      // number, so it is dropped and the old speed stays.
      if (!std::isfinite(v)) return;
      // The value is held to the model's limits first and then rounded: 2.34 becomes 23. Rounding
      // matters, since a float such as 2.3 times 10 may land just below 23 and plain truncation
      // would lose a step.
      m->settings.fast_forward_speed = static_cast<int32_t>(std::lround(std::clamp(v, lo, hi) * kFfUnit));
    };
    ImGui::SetNextItemWidth(220);
    if (ImGui::SliderFloat("##ff_slider", &speed, lo, hi, "%.1fx")) store(speed);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at "
                                "the original speed."));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // Read again from the settings and not taken from `speed`, so the box shows a slider move from
    // this same frame, already rounded to a tenth.
    float typed = m->settings.fast_forward_speed / static_cast<float>(kFfUnit);
    if (ImGui::InputFloat(T("Speed"), &typed, 0.1f, 1.0f, "%.1f")) store(typed);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    for (int x = 2; x <= 5; ++x) {
      char label[8];
      std::snprintf(label, sizeof label, "%dx", x);
      // Presets are stored in tenths like the rest, 3x as 30, and are held to the limits, so a
      // preset above the game's maximum sets the maximum.
      if (ImGui::Button(label)) m->settings.fast_forward_speed = std::clamp(x * kFfUnit, m->ff_speed_min, m->ff_speed_max);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select this fast-forward speed preset."));
      ImGui::SameLine();
    }
    // Ends the row that the last SameLine left open; the shortcut mode would otherwise follow the
    // 5x button.
    ImGui::NewLine();
    static const char* const kModes[2] = {"Hold", "Toggle"};
    ImGui::SetNextItemWidth(150);
    if (begin_combo(T("Shortcut mode"), T(kModes[m->settings.shortcut_mode ? 1 : 0]))) {
      for (int i = 0; i < 2; ++i)
        if (ImGui::Selectable(T(kModes[i]), (m->settings.shortcut_mode ? 1 : 0) == i)) m->settings.shortcut_mode = i;
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
    ImGui::TextWrapped("%s", T("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                               "Toggle always switches on/off independently."));
  }
  shortcut_table(m, th, "controller_assist_binds", false, "[ key... ]", "[ button... ]");
  if (m->capture_active && m->assist_capture)
    ImGui::TextColored(col(th_warn(th)), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
}

bool cfg_card_assist(LauncherModel* m, const LauncherTheme* th, int player) {
  // Without shortcuts or their labels there is no card, and false is returned so that the page
  // leaves no gap for it.
  if (m->host_shortcut_count <= 0 || !m->host_shortcut_labels) return false;
  begin_card("cfg_assist_binds");
  if (player != 0) {
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("Host shortcuts fire from Player 1's controller."));
    ImGui::Dummy(ImVec2(0, 4));
  }
  // The shortcuts exist once for all players and are edited on the first player's page. The others
  // see the same table greyed out.
  ImGui::BeginDisabled(player != 0);
  draw_controller_assist_shortcuts(m, th);
  ImGui::EndDisabled();
  end_card();
  return true;
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  begin_card("assist_tools_page");
  eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.assist_tools_enabled != 0;
  if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0, 6));
  text_wrapped_colored(th_text_dim(th), m->assist_tools_text && *m->assist_tools_text
                                            ? m->assist_tools_text
                                            : T("This optional host mode enables game-specific convenience features. The "
                                                "game window should disclose when it is active."));
  if (kFfUnit < 2 && m->ff_speed_min < m->ff_speed_max) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(col(th_accent(th)), "%s", T("FAST-FORWARD SPEED"));
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(360);
    ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->ff_speed_min, m->ff_speed_max, "%dx");
  }
  if (m->host_shortcuts_offered && m->host_shortcut_count > 0 && m->host_shortcut_labels) {
    const bool assist_mode = m->assist_tools_offered != 0;
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(col(th_accent(th)), "%s", T(assist_mode ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ImGui::TextColored(col(th_text_dim(th)), "%s",
                       T(assist_mode ? "Global controls; they only operate while Assist Tools is enabled."
                                     : "Press a controller button or chord."));
    shortcut_table(m, th, "assist_binds", true, "[ press a key... ]", "[ press a button... ]");
    if (ImGui::Button(T(assist_mode ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
      launcher_model_reset_assist_bindings(m);
      // The reset changes the model's settings; each key is then passed to launcher_binds as well,
      // in the way a captured key is, so that both hold the same shortcuts.
      for (int i = 0; i < m->host_shortcut_count && i < 16; ++i) launcher_binds_set_assist_key(m, i, m->settings.shortcut_keys[i]);
    }
    if (m->capture_active && m->assist_capture)
      ImGui::TextColored(col(th_warn(th)), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
  }
  binds_status_line(m, th);
  end_card();
}

// ---- Bindings card -----------------------------------------------------------------------------------------

uint32_t kb_profile_keys_digest(const LauncherModel* m, int player) {
  // A 32-bit FNV-1a hash over the names of all 48 key slots of a player. kb_profile_row compares
  // it with the last one to notice that the keys were changed elsewhere, for instance by a capture
  // or a reset.
  uint32_t h = 2166136261u;
  auto mix = [&](const char* s, unsigned char end) {
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    // Each name is closed by a byte that does not occur in UTF-8 text, so "ab" followed by "c"
    // hashes differently from "a" followed by "bc". Primary and alternate keys have different end
    // bytes.
    h = (h ^ end) * 16777619u;
  };
  const int p = std::clamp(player, 0, 7);
  for (int k = 0; k < 24; ++k) {
    mix(m->key_label[p][k], 0xFF);
    mix(m->alt_key_label[p][k], 0xFE);
  }
  return h;
}

std::string kb_profile_note_text(int code, const char* message, const char* name) {
  // The codes are the answers of the launcher_binds profile calls, with 0 for success. Only then
  // are the message and name used, as in "Profile saved: Name"; a null one counts as empty.
  switch (code) {
    case 0: return std::string(message ? message : "") + ": " + (name ? name : "");
    case 1: return "Not a profile name.";
    case 2: return "Default is built in. It cannot be replaced, renamed or deleted.";
    case 3: return "A profile of that name exists.";
    case 4: return "That profile is no longer in the folder.";
    case 5: return "That file holds no keys; keys unchanged.";
    default: return "The profile could not be read or written.";
  }
}

namespace {

void kb_profile_read(LauncherModel* m, int player) {
  KbProfiles& s = g_kb_profiles;
  s.count = launcher_binds_psx_kb_profile_list(m, s.names, 64);
  launcher_binds_psx_kb_profile_in_use(m, player + 1, s.in_use, sizeof s.in_use);
  bool kept = false;
  // The selection is kept only for the same player and only while a profile of that name is still
  // listed, and it takes over the list's spelling. Otherwise it falls back to the profile whose
  // keys are in use, or to Default. After a deletion this is what moves the selection on.
  if (s.loaded_player == player)
    for (int i = 0; i < s.count; ++i)
      if (lps_streq_ci(s.names[i], s.selected)) {
        std::snprintf(s.selected, sizeof s.selected, "%.32s", s.names[i]);
        kept = true;
      }
  if (!kept) std::snprintf(s.selected, sizeof s.selected, "%.32s", s.in_use[0] ? s.in_use : "Default");
  s.loaded_player = player;
  // The digest is taken together with the list, so the row rests until the keys, the player or the
  // profiles change again.
  s.keys_hash = kb_profile_keys_digest(m, player);
  s.stale = 0;
}

void kb_profile_note(int code, const char* message, const char* name) {
  KbProfiles& s = g_kb_profiles;
  s.note_is_error = code != 0;
  s.note = kb_profile_note_text(code, message, name);
  // Marks the list for a new read on the next draw, after failures too, since a failed action can
  // mean that the files have changed.
  s.stale = 1;
  s.note_until = ImGui::GetTime() + 3.0;
}

// The name field shared by Save and Rename, with one line of advice below it. It returns whether
// the name may be used and puts the name, stripped of spaces at both ends, into `out`. A name
// already listed is accepted only when `overwrite` is set. `about` is the profile being renamed
// and does not count as a clash, so a change of letter case alone is possible.
bool kb_profile_name_box(const LauncherTheme* th, const char* id, std::string* out, const char* collision, bool overwrite,
                         const char* about) {
  KbProfiles& s = g_kb_profiles;
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(id, s.name_edit, sizeof s.name_edit);
  std::string name = s.name_edit;
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  *out = name;
  // The answer 2 stands for the built-in Default, other values apart from 0 for a name that is not
  // allowed. These are tested before the clash, as such a name cannot be used either way.
  const int check = vui_psx_kb_profile_check_name(name.c_str());
  bool listed = false;
  for (int i = 0; i < s.count; ++i)
    if (lps_streq_ci(s.names[i], name.c_str()) && !(about && lps_streq_ci(s.names[i], about))) listed = true;
  const char* line = "";
  bool ok = false, warn = true;
  if (name.empty()) {
    line = "";
  } else if (check == 2) {
    line = "Default is built in and cannot be replaced.";
  } else if (check != 0) {
    line = "Use letters, digits, spaces and - _ . ( ) +  (32 at most).";
  } else if (listed) {
    line = collision;
    ok = overwrite;
    warn = !overwrite;
  } else {
    ok = true;
  }
  // With nothing to say a blank line is drawn, so the dialog keeps its height while the user
  // types.
  if (*line)
    ImGui::TextColored(col(warn ? th_warn(th) : th_text_dim(th)), "%s", T(line));
  else
    ImGui::TextUnformatted(" ");
  return ok;
}

// Cancel, then the action (pressed: true); Cancel closes the modal.
bool kb_modal_buttons(bool* open, const char* action, bool enabled) {
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) *open = false;
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(T(action), ImVec2(120, 0)) && enabled;
  ImGui::EndDisabled();
  return pressed;
}

// A profile action's answer: on success the profile `name` becomes the
// selected one; the note is shown and the modal closes.
void kb_profile_done(bool* open, int code, const char* name, const char* note) {
  KbProfiles& s = g_kb_profiles;
  // Compares the addresses, not the text: when the caller passes s.selected itself, snprintf would
  // read and write the same buffer, which is undefined.
  if (code == 0 && name != s.selected) std::snprintf(s.selected, sizeof s.selected, "%.32s", name);
  kb_profile_note(code, note, s.selected);
  *open = false;
}

// EndPopup has to follow each BeginPopupModal that returned true, and the close call works only
// before it, while the popup is still the current one.
void kb_modal_end(bool open) {
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void kb_profile_modals(LauncherModel* m, const LauncherTheme* th, int player) {
  KbProfiles& s = g_kb_profiles;
  auto centre = [] { ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f)); };
  // The buttons of the row only raise a flag, and the popup is opened here, at the same id level
  // as its BeginPopupModal. The flag is also passed to that call, so the dialog's close box lowers
  // it and the popup is not opened again.
  if (s.save_open && !ImGui::IsPopupOpen("Save keyboard profile")) ImGui::OpenPopup("Save keyboard profile");
  if (s.rename_open && !ImGui::IsPopupOpen("Rename keyboard profile")) ImGui::OpenPopup("Rename keyboard profile");
  if (s.delete_open && !ImGui::IsPopupOpen("Delete keyboard profile?")) ImGui::OpenPopup("Delete keyboard profile?");
  centre();
  if (ImGui::BeginPopupModal("Save keyboard profile", &s.save_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(T("Save Player %d's keys as a profile. Every game lists it."), player + 1);
    std::string name;
    const bool ok = kb_profile_name_box(th, "##kb_profile_save", &name, "A profile of that name exists. Saving replaces its keys.",
                                        true, nullptr);
    // When the typed name matches a listed one apart from letter case, the button reads "Replace"
    // and the profile is selected under the name it already has.
    const char* existing = nullptr;
    for (int i = 0; i < s.count; ++i)
      if (lps_streq_ci(s.names[i], name.c_str())) existing = s.names[i];
    if (kb_modal_buttons(&s.save_open, existing ? "Replace" : "Save", ok))
      kb_profile_done(&s.save_open, launcher_binds_psx_kb_profile_save_as(m, player + 1, name.c_str(), existing ? 1 : 0),
                      existing ? existing : name.c_str(), "Profile saved");
    kb_modal_end(s.save_open);
  }
  centre();
  if (ImGui::BeginPopupModal("Rename keyboard profile", &s.rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(T("New name for the profile \"%s\":"), s.selected);
    std::string name;
    const bool ok = kb_profile_name_box(th, "##kb_profile_rename", &name, "A profile of that name exists.", false, s.selected);
    if (kb_modal_buttons(&s.rename_open, "Rename", ok))
      kb_profile_done(&s.rename_open, launcher_binds_psx_kb_profile_rename(m, s.selected, name.c_str()), name.c_str(),
                      "Profile renamed");
    kb_modal_end(s.rename_open);
  }
  centre();
  if (ImGui::BeginPopupModal("Delete keyboard profile?", &s.delete_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(T("Delete the profile \"%s\"? Every game loses it."), s.selected);
    ImGui::TextColored(col(th_text_dim(th)), "%s", T("The keys in use do not change."));
    if (kb_modal_buttons(&s.delete_open, "Delete", true)) {
      const std::string name = s.selected;
      kb_profile_note(launcher_binds_psx_kb_profile_delete(m, name.c_str()), "Profile deleted", name.c_str());
      s.delete_open = false;
    }
    kb_modal_end(s.delete_open);
  }
}

void kb_profile_row(LauncherModel* m, const LauncherTheme* th, int player) {
  KbProfiles& s = g_kb_profiles;
  // Runs on each draw, but the list is fetched only when something it depends on has changed.
  if (s.stale || s.loaded_player != player || kb_profile_keys_digest(m, player) != s.keys_hash) kb_profile_read(m, player);
  const ImGuiStyle& st = ImGui::GetStyle();
  // Adds up the label, the 220 pixel list, the gaps and the four buttons with their padding, using
  // the translated words. If the rest of the current line is shorter than that, the row starts on
  // a new one.
  float need = ImGui::CalcTextSize(T("Profile")).x + 220 + 5 * st.ItemSpacing.x;
  for (const char* b : {"Load", "Save as...", "Rename", "Delete"}) need += ImGui::CalcTextSize(T(b)).x + 2 * st.FramePadding.x;
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < need) ImGui::NewLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th_text_dim(th)), "%s", T("Profile"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (begin_combo("##kb_profile", s.selected)) {
    // Read once more at the moment the list opens, so profiles saved or removed elsewhere in the
    // meantime show up correctly.
    if (ImGui::IsWindowAppearing()) kb_profile_read(m, player);
    for (int i = 0; i < s.count; ++i) {
      const bool current = lps_streq_ci(s.names[i], s.selected);
      // Choosing an entry only selects it; the keys stay as they are until Load is pressed.
      if (ImGui::Selectable(s.names[i], current)) std::snprintf(s.selected, sizeof s.selected, "%.32s", s.names[i]);
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Load"))) kb_profile_note(launcher_binds_psx_kb_profile_load(m, player + 1, s.selected), "Profile loaded", s.selected);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Put the keys of \"%s\" on Player %d."), s.selected, player + 1);
  ImGui::SameLine();
  if (ImGui::Button(T("Save as..."))) {
    // The current name is offered for saving again, but not Default, which the name check would
    // refuse.
    std::snprintf(s.name_edit, sizeof s.name_edit, "%.32s", lps_streq_ci(s.selected, "Default") ? "" : s.selected);
    s.save_open = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(T("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                      launcher_binds_psx_kb_profiles_dir());
  const bool builtin = lps_streq_ci(s.selected, "Default") != 0;
  ImGui::SameLine();
  ImGui::BeginDisabled(builtin);
  if (ImGui::Button(T("Rename"))) {
    std::snprintf(s.name_edit, sizeof s.name_edit, "%.32s", s.selected);
    s.rename_open = true;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Delete"))) s.delete_open = true;
  ImGui::EndDisabled();
  if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("Default is built in. It cannot be renamed or deleted."));
  char in_use[96];
  if (s.in_use[0])
    std::snprintf(in_use, sizeof in_use, T("Keys in use: %s"), s.in_use);
  else
    std::snprintf(in_use, sizeof in_use, "%s", T("Keys in use: not saved as a profile"));
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(in_use).x) ImGui::NewLine();
  ImGui::TextColored(col(th_text_dim(th)), "%s", in_use);
  kb_profile_modals(m, th, player);
}

// Measures the translated button names, so that a longer language widens the column and the key
// boxes still line up. Short names get 90 pixels in any case.
float label_column_width() {
  float w = 0;
  for (const char* l : kPsxPadButtons) w = std::max(w, ImGui::CalcTextSize(T(l)).x);
  return std::max(90.0f, w + 20);
}

void binds_table(LauncherModel* m, const LauncherTheme* th, int p, bool pad) {
  const float w = label_column_width();
  // The width one column needs: the name, then one pad button of 140, or two key buttons of 112
  // with 6 between them, and 16 to spare.
  const float colw = pad ? w + 140 + 16 : w + 224 + 6 + 16;
  const int cols = std::clamp(static_cast<int>((ImGui::GetContentRegionAvail().x + 6) / colw), 1, 3);
  // Rounds up so that all 24 entries find a place. Three columns give 8 rows, and the third cell
  // of the second column is then position 1 x 8 + 2 = 10.
  const int rows = (24 + cols - 1) / cols;
  // Columns of cells filled top to bottom, then the next column.
  const float col_w = (ImGui::GetContentRegionAvail().x - (cols - 1) * 6.0f) / cols;
  const float left = ImGui::GetCursorPosX();
  ImGui::PushID(pad ? "psx_pad_binds" : "psx_key_binds");
  for (int c = 0; c < cols; ++c) {
    if (c) same_line_at(left + c * (col_w + 6));
    ImGui::BeginGroup();
    for (int r = 0; r < rows; ++r) {
      const int pos = c * rows + r;
      if (pos >= 24) continue;
      // The position on screen is turned into a binding index here. Everything below, the ids,
      // labels and captures, uses that index and not the position.
      const int b = kPsxGamepadBindOrder[pos];
      ImGui::PushID(b);
      const float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(col(th_text_dim(th)), "%s", T(kPsxPadButtons[b]));
      same_line_at(x + w);
      const bool capturing = m->capture_active && !m->assist_capture && m->capture_index == b;
      if (pad) {
        const char* text = m->pad_label[p][b][0] ? m->pad_label[p][b] : "(unbound)";
        if (capturing && m->capture_pad) {
          ImGui::PushStyleColor(ImGuiCol_Button, col(th_accent(th)));
          ImGui::Button(T(m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]"), ImVec2(140, 0));
          ImGui::PopStyleColor();
        } else if (ImGui::Button(T(text), ImVec2(140, 0))) {
          // A click on a single entry ends a running Map All, so that only this entry is captured
          // and the rest keep their bindings.
          m->map_all_active = 0;
          m->capture_wait_release = 0;
          launcher_model_begin_pad_capture(m, b);
          // The click may have come from the pad itself through menu navigation. Its button is
          // still down at that moment, so the capture first waits for the pad to come to rest.
          if (m->capture_active && pad_connected(m, p) && !launcher_input_gamepad_at_rest(target_pad(m, p)))
            m->capture_wait_release = 1;
        }
      } else {
        for (int slot = 0; slot < 2; ++slot) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const char* name = slot ? m->alt_key_label[p][b] : m->key_label[p][b];
          const bool unbound = !name[0] || !std::strcmp(name, "(unbound)");
          const std::string others = unbound ? std::string() : psx_key_also_bound(m, p, b, slot);
          if (capturing && !m->capture_pad && m->capture_secondary == slot) {
            ImGui::PushStyleColor(ImGuiCol_Button, col(th_accent(th)));
            ImGui::Button(T("[ press... ]"), ImVec2(112, 0));
            ImGui::PopStyleColor();
          } else {
            // The warning colour is for real clashes only, while the tooltip names each other
            // place of the key, including the D-pad and left stick pair that psx_key_clashes lets
            // pass.
            const bool warn = !unbound && psx_key_clashes(m, p, b, slot);
            ImGui::PushStyleColor(ImGuiCol_Text, col(unbound ? th_text_dim(th) : warn ? th_warn(th) : th->text));
            const bool clicked = ImGui::Button(unbound ? (slot ? "-" : T("(unbound)")) : name, ImVec2(112, 0));
            ImGui::PopStyleColor();
            if (clicked) {
              m->map_all_active = 0;
              launcher_model_begin_capture_slot(m, b, slot);
            }
            // A right click clears the slot at once. It is ignored during a capture, as is the
            // tooltip.
            if (!m->capture_active && !unbound && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
              launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
            if (ImGui::IsItemHovered() && !m->capture_active) {
              const char* which = T(slot ? "Alternate" : "Primary");
              if (!others.empty())
                ImGui::SetTooltip(T("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear"),
                                  which, unbound ? T("(unbound)") : name, others.c_str());
              else
                ImGui::SetTooltip(T("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                                  unbound ? T("(unbound)") : name);
            }
          }
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndGroup();
  }
  ImGui::PopID();
}

}  // namespace

// Lists the other places that hold the same key as this slot, or nothing for an unbound one. Keys
// are compared by their shown names, and the slot itself is left out, though the other slot of the
// same button is not.
std::string psx_key_also_bound(const LauncherModel* m, int player, int button, int slot) {
  const int p = std::clamp(player, 0, 7);
  std::string others;
  if (button < 0 || button > 23) return others;
  const char* name = slot ? m->alt_key_label[p][button] : m->key_label[p][button];
  if (!name[0] || !std::strcmp(name, "(unbound)")) return others;
  for (int k = 0; k < 24; ++k)
    for (int s2 = 0; s2 < 2; ++s2) {
      if ((k == button && s2 == slot) || std::strcmp(s2 ? m->alt_key_label[p][k] : m->key_label[p][k], name)) continue;
      // At most 159 characters: a label that does not fit is cut there and
      // ends the list.
      const std::string next = (others.empty() ? "" : ", ") + std::string(T(kPsxPadButtons[k]));
      // With 155 characters so far and a next piece of 10, four characters of it are added and the
      // list ends.
      if (others.size() + next.size() > 159) {
        others += next.substr(0, 159 - others.size());
        return others;
      }
      others += next;
    }
  return others;
}

bool psx_key_clashes(const LauncherModel* m, int player, int button, int slot) {
  const int p = std::clamp(player, 0, 7);
  if (button < 0 || button > 23) return false;
  const char* name = slot ? m->alt_key_label[p][button] : m->key_label[p][button];
  if (!name[0] || !std::strcmp(name, "(unbound)")) return false;
  // A key of a D-pad direction that also moves the left stick the same way
  // (the default map, for analog pads) is one movement, not a clash.
  const auto same_move = [](int a, int c) { return (a < 4 && c == a + 16) || (c < 4 && a == c + 16); };
  for (int k = 0; k < 24; ++k)
    for (int s2 = 0; s2 < 2; ++s2) {
      if ((k == button && s2 == slot) || same_move(button, k)) continue;
      if (!std::strcmp(s2 ? m->alt_key_label[p][k] : m->key_label[p][k], name)) return true;
    }
  return false;
}

bool cfg_card_binds(LauncherModel* m, const LauncherTheme* th, int player) {
  if (m->binds_hidden) return false;
  const int p = std::clamp(player, 0, 7);
  begin_card("cfg_binds");
  const char* suffix = m->map_all_active ? " \u2014 Map All" : "";
  // The gamepad table needs a gamepad with a known GUID. Every other source, a pointer device or
  // none included, gets the keyboard table.
  if (gamepad_with_guid(m, p)) {
    ImGui::TextColored(col(th_accent(th)), T("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    binds_table(m, th, p, true);
    if (ImGui::Button(T("Map All Bindings"))) {
      launcher_model_begin_map_all(m);
      // As with a click on a single entry, a button still held from starting Map All must be
      // released before the first entry listens.
      if (m->capture_active && pad_connected(m, p) && !launcher_input_gamepad_at_rest(target_pad(m, p)))
        m->capture_wait_release = 1;
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    // In a wide card the button moves to the right edge; in a narrow one it takes a line of its
    // own.
    if (ImGui::GetWindowWidth() >= 620)
      same_line_at(ImGui::GetWindowContentRegionMax().x - 120);
    if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
      launcher_binds_save_psx_gamepad(m, p + 1);
      s_profile_saved_until = ImGui::GetTime() + 2.5;
    }
    if (ImGui::GetTime() < s_profile_saved_until) ImGui::TextColored(col(th_accent(th)), "%s", T("Input Profile Saved!"));
    if (m->capture_active && m->capture_pad && !m->assist_capture) {
      if (m->capture_wait_release)
        ImGui::TextColored(col(th_warn(th)), T("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
      else
        ImGui::TextColored(col(th_warn(th)), T("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                           T(button_label(m->capture_index)), suffix);
    }
  } else {
    char heading[64];
    std::snprintf(heading, sizeof heading, T("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    ImGui::TextColored(col(th_accent(th)), "%s", heading);
    const char* hint = T("(click to rebind, right-click to clear; yellow = bound more than once)");
    ImGui::SameLine(0, ImGui::CalcTextSize("  ").x);
    // The hint stays beside the heading only if it fits there in one piece. Otherwise it starts on
    // its own line and wraps.
    if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(hint).x + 16) ImGui::NewLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th_text_dim(th)), "%s", hint);
    ImGui::PopTextWrapPos();
    binds_table(m, th, p, false);
    if (ImGui::Button(T("Map All Bindings"))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    kb_profile_row(m, th, p);
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetCursorPosX() > right - 140) ImGui::NewLine();
    ImGui::SetCursorPosX(right - 140);
    if (ImGui::Button(T("Load from file"), ImVec2(140, 0))) {
      // The answer can come after this draw has ended, so the callback holds the model and player
      // by value and leaves its result in the two file-level fields, which the lines below read
      // for three seconds. A cancelled pick changes neither.
      ui_pick_file(m, "Load keyboard profile", {"*.ini"}, "Keybinds profile (*.ini)", [m, p](const char* path) {
        if (!path) return;
        s_kb_profile_load_ok = launcher_binds_load_psx_keyboard(m, p + 1, path) != 0;
        s_kb_profile_loaded_until = ImGui::GetTime() + 3.0;
      });
    }
    if (ImGui::GetTime() < s_kb_profile_loaded_until)
      ImGui::TextColored(col(s_kb_profile_load_ok ? th_accent(th) : th_warn(th)), "%s",
                         T(s_kb_profile_load_ok ? "Input Profile Loaded!" : "Not a keybinds profile; keys unchanged."));
    if (m->capture_active && !m->capture_pad && !m->assist_capture)
      ImGui::TextColored(col(th_warn(th)), T("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                         T(m->capture_secondary ? "an alternate key / mouse button" : "a key"),
                         T(button_label(m->capture_index)), suffix);
    KbProfiles& s = g_kb_profiles;
    if (ImGui::GetTime() < s.note_until)
      ImGui::TextColored(col(s.note_is_error ? th_warn(th) : th_accent(th)), "%s", s.note.c_str());
  }
  binds_status_line(m, th);
  end_card();
  return true;
}

// ---- Configuration page -------------------------------------------------------------------------------------

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  const int p = std::clamp(m->config_player, 0, 7);
  // A gamepad may be chosen while its name is still empty. The names are then filled in before the
  // cards that show them are drawn.
  if (psx(m) && gamepad_with_guid(m, p) && !m->seat_gamepad_name[p][0]) launcher_binds_hydrate_psx_pad_names(m);
  const float width = ImGui::GetContentRegionAvail().x;
  int per_row = 8;
  // Eight tabs have seven gaps of 4 pixels, 28 in all. Below 88 pixels per tab, that is under a
  // width of 732, they go into two rows of four with three gaps: 600 gives 71.5, so the tabs
  // become 147 wide.
  float bw = (width - 28) / 8;
  if (bw < 88) per_row = 4, bw = (width - 12) / 4;
  const int visible = launcher_model_visible_player_count(m);
  // The click is kept and acted on after the loop, so that all eight tabs are drawn for the same
  // player. The cards below still show the old player in this frame.
  int clicked = -1;
  ImGui::PushID("cfgtabs");
  for (int i = 0; i < 8; ++i) {
    if (i % per_row) ImGui::SameLine(0, 4);
    char id[8], label[24];
    std::snprintf(id, sizeof id, "tab%d", i);
    std::snprintf(label, sizeof label, "%s %d", T("Player"), i + 1);
    if (segment_button(id, label, ImVec2(bw, 30), i == p, i < visible, th) && i != p) clicked = i;
  }
  ImGui::PopID();
  if (clicked >= 0) launcher_model_open_config(m, clicked);
  ImGui::Dummy(ImVec2(0, 6));
  const float gap = th_space_m(th);
  if (m->settings.fullscreen != 0 && width >= 760) {
    const float colw = (width - gap) / 2;
    // Holds only while the two columns are drawn and must be cleared at the end of this branch, or
    // later screens would be drawn compact too.
    g_psx_compact_settings = true;
    begin_container("cfg_left", ImVec2(colw, 0), 0);
    cfg_card_source(m, th, p);
    if (!m->binds_hidden) {
      ImGui::Dummy(ImVec2(0, gap / 2));
      cfg_card_binds(m, th, p);
    }
    ImGui::EndChild();
    // begin_container leaves a child window and a pushed colour open; both have to be closed here,
    // and again for the right column.
    ImGui::PopStyleColor();
    ImGui::SameLine(0, gap);
    begin_container("cfg_right", ImVec2(colw, 0), 0);
    // A gap between two cards that show, none after the last.
    bool any = cfg_card_assist(m, th, p);
    // This test repeats the condition under which cfg_card_mouse draws its card, and the one below
    // does so for cfg_card_motion. A change to either card's condition has to be made here too, or
    // a gap appears with no card after it.
    if (any && m->mouse_card_offered && source_of(m, p) == 1) ImGui::Dummy(ImVec2(0, gap / 2));
    if (cfg_card_mouse(m, th, p)) any = true;
    if (any && p == 0 && m->motion_offered) ImGui::Dummy(ImVec2(0, gap / 2));
    cfg_card_motion(m, th, p);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    g_psx_compact_settings = false;
  } else {
    // In one column the source and device cards come first, then the bindings. Each card decides
    // for itself whether it shows, so the order is all that is fixed here.
    cfg_card_source(m, th, p);
    cfg_card_mouse(m, th, p);
    cfg_card_motion(m, th, p);
    cfg_card_binds(m, th, p);
    cfg_card_assist(m, th, p);
  }
}
