// The launcher binding model for the system profiles other than the
// PlayStation: the generic keybinds file (SNES, GBA, any other id and no
// profile), the NES, Genesis, Game Boy and N64 files, the SNES gamepad
// layouts and pad profiles in config.ini, and the GBA pads in input.ini.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/snes_pad_binds.h"

namespace {

enum class Kind { generic, snes, gba, nes, genesis, gb, n64 };

// Ids not listed here, the empty one included, fall to generic; gb and gbc share one format.
Kind kind_of(const LauncherModel* m) {
  const char* id = lb_profile_id(m);
  if (!std::strcmp(id, "snes")) return Kind::snes;
  if (!std::strcmp(id, "gba")) return Kind::gba;
  if (!std::strcmp(id, "nes")) return Kind::nes;
  if (!std::strcmp(id, "genesis")) return Kind::genesis;
  if (!std::strcmp(id, "gb") || !std::strcmp(id, "gbc")) return Kind::gb;
  if (!std::strcmp(id, "n64")) return Kind::n64;
  return Kind::generic;
}

// Maps a row on the screen to a button index of the generic keybinds: row 0 is button 8, row 4 is
// button 0. The GBA table leaves out buttons 2 and 3.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

bool player_ok(int player) { return player >= 1 && player <= 8; }
bool host_bindings(const LauncherModel* m) { return m->host_manages_settings != 0; }

const char* nes_path() { return lb_keybinds_path("keybinds.ini"); }
const char* genesis_path() { return lb_keybinds_path("settings.ini"); }
const char* gb_path() { return lb_keybinds_path("runtime_prefs.ini"); }
const char* n64_path() { return lb_keybinds_path("input.cfg"); }
// The pad bindings have a file of their own, its path derived from the N64 keybinds path. The
// result points to one static buffer that each call fills again, so it must not be freed or shared
// between threads.
const char* n64_ini_path() {
  static char path[1024];
  vui_n64_pad_binds_path(n64_path(), path, sizeof path);
  return path;
}

void key_text(int code, char out[32]) { launcher_binds_key_text(code, out); }

// ---- SNES gamepad layouts (config.ini) ----

constexpr const char* kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                         "Back",   "Start",    "B",        "A",
                                                         "Y",      "X",        "Lb",       "Rb"};
// Maps a screen row to a position in the stored layout, whose order is that of the defaults above:
// row 4 is position 6 (B), row 10 is position 5 (Start).
constexpr int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Takes a zero-based player: 0 gives Controls, 1 gives ControlsP2, 7 gives ControlsP8. Numbers
// outside that range fall back to Controls.
std::string snes_key(int p) { return p >= 1 && p <= 7 ? "ControlsP" + std::to_string(p + 1) : "Controls"; }

std::string strip(const std::string& s, const char* chars) {
  const size_t a = s.find_first_not_of(chars);
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(chars) - a + 1);
}

// Lines come back trimmed and never empty, which is why the callers may look at l[0] unchecked. An
// unreadable file gives no lines.
std::vector<std::string> config_lines() {
  std::vector<std::string> lines;
  std::string text;
  if (!binds_read_whole(lb_config_path(), &text)) return lines;
  for (const std::string& raw : binds_lines(text, 0)) {
    const std::string l = strip(raw, " \t\r");
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// Overwrites only the positions the value lists, so the caller must fill in the tokens beforehand.
// "A,,B" sets position 0 to A, empties 1, sets 2 to B and leaves 3 to 11 alone.
void split_layout(const std::string& value, std::string tokens[12]) {
  std::string v = value.substr(0, value.find('#'));
  // Control characters are no part of a token (a NUL would cut the line).
  v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }),
          v.end());
  size_t start = 0;
  // Using <= matters when the last button is unbound: the trimmed line then ends in a comma, start
  // equals the size, and the twelfth token must still be set to empty.
  for (int i = 0; i < 12 && start <= v.size(); ++i) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    tokens[i] = strip(v.substr(start, comma - start), " \t\r").substr(0, 47);
    start = comma + 1;
  }
}

// Defaults are loaded first, so a missing line gives the full default layout and a short one is
// completed from it. The first matching line ends the search.
void snes_gamepad_read_config_order(int p, std::string tokens[12]) {
  for (int i = 0; i < 12; ++i) tokens[i] = kSnesGamepadDefaultControls[i];
  bool in_map = false;
  const std::string key = snes_key(p);
  for (const std::string& l : config_lines()) {
    if (l[0] == '#') continue;
    if (l[0] == '[') {
      const size_t close = l.find(']');
      in_map = close != std::string::npos && binds_ieq(l.substr(1, close - 1), "GamepadMap");
      continue;
    }
    if (!in_map) continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos || !binds_ieq(strip(l.substr(0, eq), " \t"), key)) continue;
    split_layout(l.substr(eq + 1), tokens);
    return;
  }
}

// Always writes all twelve positions. An unbound button becomes an empty field, which split_layout
// reads back as an empty token.
void snes_gamepad_write_config_order(int p, const std::string tokens[12]) {
  std::string joined;
  for (int i = 0; i < 12; ++i) joined += (i ? ", " : "") + tokens[i];
  launcher_ini_kv_write(lb_config_path(), "GamepadMap", snes_key(p).c_str(), joined.c_str());
}

// Both spellings of a shoulder button, such as L1 and Lb, get one label. Unknown tokens are shown
// as written, cut to 31 characters.
std::string snes_gamepad_label(const std::string& token) {
  if (token.empty()) return "(unbound)";
  static const struct {
    const char* token;
    const char* label;
  } kLabels[] = {{"L1", "L1"},     {"Lb", "L1"},   {"R1", "R1"},   {"Rb", "R1"},       {"L2", "L2"},
                 {"R2", "R2"},     {"L3", "L3"},   {"R3", "R3"},   {"Back", "Back"},   {"Guide", "Guide"},
                 {"Start", "Start"}, {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"},
                 {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}};
  for (const auto& e : kLabels)
    if (binds_ieq(token, e.token)) return e.label;
  return token.substr(0, 31);
}

// Readers and writers of a pad profile both build the section name here, so a change to the format
// or the length limit affects them alike.
std::string snes_section(const char* guid) {
  char name[96];
  std::snprintf(name, sizeof name, "Controller.%s", guid);
  return name;
}

void gba_path(char* out, size_t size) { binds_copy(out, size, lb_input_ini_path()); }

// ---- Display ----

void snes_pad_labels(LauncherModel* m, int player) {
  std::string tokens[12];
  snes_gamepad_read_config_order(player - 1, tokens);
  for (int i = 0; i < 12; ++i)
    binds_copy(m->pad_label[player - 1][i], 32, snes_gamepad_label(tokens[kSnesUiToGamepadConfig[i]]));
}

// Rebuilds one player's labels from the binding files. The player must be 1 to 8, since row
// indexes the label arrays without a check.
void reload(LauncherModel* m, int player) {
  const int row = player - 1;
  switch (kind_of(m)) {
    case Kind::generic:
    case Kind::snes:
      for (int i = 0; i < 12; ++i) key_text(zelvarui_keybinds_get_button(player, kKbIndexSnes[i]), m->key_label[row][i]);
      if (kind_of(m) == Kind::snes) snes_pad_labels(m, player);
      break;
    case Kind::gba: {
      for (int i = 0; i < 10; ++i) key_text(zelvarui_keybinds_get_button(player, kGbaKbIndex[i]), m->key_label[row][i]);
      // Pad labels belong to player 1 alone; the others get only their keyboard labels.
      if (player != 1) break;
      char path[1024];
      gba_path(path, sizeof path);
      for (int i = 0; i < 10; ++i) {
        vui_pad_binds_label(&kVuiGbaPadSpec, path, m->settings.gamepad_guid[0], i, m->pad_label[0][i], 32);
        // The second slot of input i is stored as input i + 10, so input 3 uses 3 and 13.
        // lb_other_set_pad_button_slot writes with the same offset.
        vui_pad_binds_label(&kVuiGbaPadSpec, path, m->settings.gamepad_guid[0], i + 10, m->alt_pad_label[0][i], 32);
      }
      break;
    }
    case Kind::nes:
      // With host-managed settings the NES file is not read, and the key labels stay as they are.
      if (host_bindings(m)) break;
      for (int b = 0; b < 8; ++b) key_text(vui_nes_binds_get(nes_path(), row, b), m->key_label[row][b]);
      break;
    case Kind::genesis:
      for (int b = 0; b < 12; ++b) {
        key_text(vui_genesis_binds_get_key(genesis_path(), row, b), m->key_label[row][b]);
        int kind = 0, code = 0, dir = 0;
        vui_genesis_binds_get_pad(genesis_path(), row, b, &kind, &code, &dir);
        genesis_pad_label(kind, code, dir, m->pad_label[row][b]);
      }
      break;
    case Kind::gb:
      if (player != 1) break;
      for (int a = 0; a < 8; ++a) {
        key_text(vui_gb_binds_get_slot(gb_path(), a, 0), m->key_label[0][a]);
        key_text(vui_gb_binds_get_slot(gb_path(), a, 1), m->alt_key_label[0][a]);
      }
      break;
    case Kind::n64:
      for (int i = 0; i < 18; ++i) {
        int kind = 0, code = -1;
        // Device 0 is read for each player, so all rows show the same key bindings, while the pad
        // labels depend on the GUID in each seat.
        vui_n64_binds_get(n64_path(), 0, i, 0, &kind, &code);
        vui_n64_binds_label(kind, code, m->key_label[row][i], 32);
        vui_n64_pad_binds_source(n64_ini_path(), m->settings.gamepad_guid[row], i, m->pad_label[row][i], 32);
      }
      break;
  }
}

void all_players(LauncherModel* m) {
  for (int p = 1; p <= 8; ++p) reload(m, p);
}

// Does not touch the labels; the caller reloads them afterwards. For SNES the gamepad line goes
// back to its defaults along with the keys.
void generic_reset(LauncherModel* m, int player) {
  zelvarui_keybinds_reset_player(player);
  zelvarui_keybinds_save();
  if (kind_of(m) == Kind::snes) snes_gamepad_reset_player(player - 1);
}

}  // namespace

// Each format is initialised before all_players reads labels from it. The result is true for every
// profile, as unknown ones are served by the generic keybinds.
bool lb_other_load(LauncherModel* m) {
  switch (kind_of(m)) {
    case Kind::nes:
      if (host_bindings(m)) {
        // Under host management the Zapper switches come from settings, where a negative value
        // counts as off and zero or more as on.
        m->zapper_mouse = m->settings.zapper_mouse >= 0 ? 1 : 0;
        m->zapper_crosshair = m->settings.zapper_crosshair >= 0 ? 1 : 0;
      } else {
        vui_nes_binds_init(nes_path());
        int mouse = 0, crosshair = 0;
        vui_nes_zapper_get(nes_path(), &mouse, &crosshair);
        m->zapper_mouse = mouse ? 1 : 0;
        m->zapper_crosshair = crosshair ? 1 : 0;
      }
      break;
    case Kind::genesis: vui_genesis_binds_init(genesis_path()); break;
    case Kind::gb: vui_gb_binds_init(gb_path()); break;
    case Kind::n64:
      vui_n64_binds_init(n64_path());
      vui_n64_pad_binds_init(n64_ini_path());
      break;
    default: zelvarui_keybinds_init(nullptr); break;
  }
  all_players(m);
  if (kind_of(m) == Kind::nes && !host_bindings(m)) launcher_binds_refresh_camera(m);
  return true;
}

bool lb_other_reload_player(LauncherModel* m, int player) {
  if (!player_ok(player)) return false;
  reload(m, player);
  return true;
}

// False means that nothing was written: the player, key or slot does not exist for this format.
// slot_call matters only to Genesis, which refuses slot calls.
bool lb_other_set_button_slot(LauncherModel* m, int player, int key, int slot, int code, bool slot_call) {
  if (!player_ok(player)) return false;
  const int row = player - 1;
  switch (kind_of(m)) {
    case Kind::generic:
    case Kind::snes:
    case Kind::gba: {
      const bool gba = kind_of(m) == Kind::gba;
      if (slot != 0 || key < 0 || key >= (gba ? 10 : 12)) return false;
      // The screen row is translated before storing, whereas the label below uses the row itself.
      zelvarui_keybinds_set_button(player, gba ? kGbaKbIndex[key] : kKbIndexSnes[key], code);
      zelvarui_keybinds_save();
      key_text(code, m->key_label[row][key]);
      return true;
    }
    case Kind::nes:
      if (slot != 0 || key < 0 || key > 7) return false;
      vui_nes_binds_set(nes_path(), row, key, code);
      key_text(code, m->key_label[row][key]);
      return true;
    case Kind::genesis:
      if (slot_call || player > 2 || key < 0 || key > 11) return false;
      vui_genesis_binds_set_key(genesis_path(), row, key, code);
      key_text(code, m->key_label[row][key]);
      return true;
    case Kind::gb:
      if (player != 1 || key < 0 || key > 7) return false;
      // Slot 1 is the alternative key; other slot numbers are taken as the main one.
      vui_gb_binds_set_slot(gb_path(), key, slot == 1 ? 1 : 0, code);
      reload(m, 1);
      return true;
    case Kind::n64:
      if (slot != 0 || key < 0 || key > 17) return false;
      // This changes device 0, which the key labels of all players are read from, so every player
      // is refreshed and not just this one.
      vui_n64_binds_set(n64_path(), 0, key, 0, 1, code);
      all_players(m);
      return true;
  }
  return false;
}

// For SNES and N64, kind 0 clears, 1 is a button and 2 is an axis whose direction is dir. GBA and
// N64 file their pad bindings under the GUID, so an empty one is refused.
bool lb_other_set_pad_button_slot(LauncherModel* m, int player, int key, int slot, int kind, int code, int dir,
                                  bool) {
  if (!player_ok(player) || slot < 0 || slot > 1) return false;
  const int row = player - 1;
  const char* guid = m->settings.gamepad_guid[row];
  switch (kind_of(m)) {
    case Kind::snes:
      if (slot != 0) return false;
      return snes_gamepad_set_button(m, row, key, kind, code, dir) != 0;
    case Kind::gba: {
      if (player != 1 || key < 0 || key > 9 || !guid[0]) return false;
      char path[1024];
      gba_path(path, sizeof path);
      // Key 3 in slot 1 is stored as input 13, matching the way reload reads it.
      vui_pad_binds_set(&kVuiGbaPadSpec, path, guid, key + 10 * slot, kind, code, dir);
      vui_pad_binds_remember(&kVuiGbaPadSpec, path, guid, m->seat_gamepad_name[0], -1);
      all_players(m);
      return true;
    }
    case Kind::genesis:
      if (slot != 0 || player > 2 || key < 0 || key > 11) return false;
      vui_genesis_binds_set_pad(genesis_path(), row, key, kind, code, dir);
      genesis_pad_label(kind, code, dir, m->pad_label[row][key]);
      return true;
    case Kind::n64: {
      if (slot != 0 || key < 0 || key > 17 || !guid[0]) return false;
      vui_n64_pad_binds_set(n64_ini_path(), guid, key, kind, code, dir);
      vui_n64_pad_binds_remember(n64_ini_path(), guid, m->seat_gamepad_name[row], -1);
      // The binding goes into the N64 keybinds as well, as device 1 and with other kind numbers: a
      // button becomes 2, an axis 3 or 4 by its direction, and anything else an unbound 0 with
      // code -1. Axis 4 with dir -1 is thus stored as kind 4, code 4.
      if (kind == 1)
        vui_n64_binds_set(n64_path(), 1, key, 0, 2, code);
      else if (kind == 2)
        vui_n64_binds_set(n64_path(), 1, key, 0, dir >= 0 ? 3 : 4, code);
      else
        vui_n64_binds_set(n64_path(), 1, key, 0, 0, -1);
      vui_n64_pad_binds_source(n64_ini_path(), guid, key, m->pad_label[row][key], 32);
      return true;
    }
    default:
      return false;
  }
}

// Restores the defaults of the device in use where the format keeps keys and pads apart: for GBA
// player 1 and for N64, input_source 2 selects the pad and other sources the keyboard.
bool lb_other_reset_player(LauncherModel* m, int player) {
  if (!player_ok(player)) return false;
  const int row = player - 1;
  switch (kind_of(m)) {
    case Kind::generic:
    case Kind::snes:
      generic_reset(m, player);
      reload(m, player);
      return true;
    case Kind::gba:
      if (player == 1 && m->settings.input_source[0] == 2) {
        char path[1024];
        gba_path(path, sizeof path);
        vui_pad_binds_reset(&kVuiGbaPadSpec, path, m->settings.gamepad_guid[0]);
        // Refreshed through all_players, which includes player 1's main and alternative pad
        // labels.
        all_players(m);
      } else {
        generic_reset(m, player);
        reload(m, player);
      }
      return true;
    case Kind::nes:
      vui_nes_binds_reset(nes_path(), row);
      reload(m, player);
      return true;
    case Kind::genesis:
      if (player > 2) return false;
      vui_genesis_binds_reset(genesis_path(), row);
      reload(m, player);
      return true;
    case Kind::gb:
      if (player != 1) return false;
      vui_gb_binds_reset(gb_path());
      reload(m, 1);
      return true;
    case Kind::n64:
      // The pad branch needs a GUID and resets both places that a pad binding is written to: the
      // pad file and device 1.
      if (m->settings.input_source[row] == 2 && m->settings.gamepad_guid[row][0]) {
        vui_n64_pad_binds_reset(n64_ini_path(), m->settings.gamepad_guid[row]);
        vui_n64_binds_reset_device(n64_path(), 1);
      } else {
        vui_n64_binds_reset_device(n64_path(), 0);
      }
      all_players(m);
      return true;
  }
  return false;
}

// ---- NES Zapper and camera ----

void launcher_binds_set_zapper(int mouse, int crosshair) {
  // No model is passed in, so there is no LbOp here. Only the file changes; the model's zapper
  // fields are left to the caller.
  binds_write_begin();
  vui_nes_zapper_set(nes_path(), mouse, crosshair);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  // Camera labels exist only for the NES file, so other profiles and host-managed settings keep
  // what the model has.
  if (!lb_profile_is(m, "nes") || host_bindings(m)) return;
  for (int a = 0; a < 12; ++a) key_text(vui_nes_camera_bind_get(nes_path(), a), m->camera_label[a]);
}

void launcher_binds_set_camera(LauncherModel* m, int action, int scancode) {
  if (!lb_profile_is(m, "nes") || host_bindings(m) || action < 0 || action > 11) return;
  LbOp op(m);
  vui_nes_camera_bind_set(nes_path(), action, scancode);
  // Read back instead of formatting scancode, so the label shows the binding that is now in
  // effect.
  key_text(vui_nes_camera_bind_get(nes_path(), action), m->camera_label[action]);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!lb_profile_is(m, "nes") || host_bindings(m)) return;
  LbOp op(m);
  vui_nes_camera_bind_reset(nes_path());
  launcher_binds_refresh_camera(m);
}

// ---- N64 ----

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int code) {
  if (!lb_profile_is(m, "n64") || !player_ok(player) || input < 0 || input > 17) return;
  LbOp op(m);
  // A binding of kind 1 goes to device 0 even if the player sits at a gamepad. Other kinds go to
  // device 1 for a gamepad player and to device 0 otherwise.
  const int device = kind == 1 ? 0 : m->settings.input_source[player - 1] == 2 ? 1 : 0;
  vui_n64_binds_set(n64_path(), device, input, slot, kind, code);
  all_players(m);
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "n64") || !player_ok(player)) return;
  const int row = player - 1;
  const char* guid = m->settings.gamepad_guid[row];
  if (m->settings.input_source[row] != 2 || !guid[0]) return;
  LbOp op(m);
  char name[64];
  // Without a meaningful name, a label made from the GUID is used. It is also copied to the model
  // below, so the screen and the saved profile show one name.
  if (lb_meaningful(m->seat_gamepad_name[row]))
    binds_copy(name, sizeof name, m->seat_gamepad_name[row]);
  else
    psx_fallback_pad_label(guid, name);
  // The existing custom mark is passed along, so saving again does not change whether the name
  // counts as custom.
  vui_n64_pad_binds_save_profile(n64_ini_path(), guid, name, vui_n64_pad_binds_name_is_custom(n64_ini_path(), guid),
                                 std::clamp(m->settings.deadzone[row], 0, 100));
  binds_copy(m->seat_gamepad_name[row], 64, name);
  all_players(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  if (!lb_profile_is(m, "n64") || !player_ok(player) || !name || !*name) return;
  const int row = player - 1;
  if (!m->settings.gamepad_guid[row][0]) return;
  LbOp op(m);
  vui_n64_pad_binds_rename(n64_ini_path(), m->settings.gamepad_guid[row], name);
  binds_copy(m->seat_gamepad_name[row], 64, name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "n64") || !player_ok(player)) return;
  // A copy, not a pointer into settings: the loop below changes the sources of seats while it
  // still compares against this GUID.
  const std::string guid = m->settings.gamepad_guid[player - 1];
  if (guid.empty()) return;
  LbOp op(m);
  vui_n64_pad_binds_delete(n64_ini_path(), guid.c_str());
  // Every seat that uses the deleted pad is moved to source 1, not only the player who asked.
  for (int row = 0; row < 8; ++row)
    if (m->settings.input_source[row] == 2 && guid == m->settings.gamepad_guid[row])
      launcher_model_set_source(m, row, 1, 0, nullptr, nullptr);
  all_players(m);
}

// ---- SNES ----

int snes_gamepad_set_button(LauncherModel* m, int p, int screen_index, int kind, int code, int dir) {
  if (!m || screen_index < 0 || screen_index > 11) return 0;
  // Indexed by button code, 0 to 14: code 9 gives Lb, code 11 DpadUp. Changing the order would
  // change what each button is stored as.
  static const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",  "Back",   "Guide",    "Start",  "L3",
                                                "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
  std::string token;
  if (kind == 0) {
    token.clear();
  } else if (kind == 1 && code >= 0 && code <= 14) {
    // Of the axes only 4 and 5, pushed in the positive direction, have a token: L2 and R2. Other
    // input returns 0 before anything is written.
    token = kButtonTokens[code];
  } else if (kind == 2 && dir >= 0 && (code == 4 || code == 5)) {
    token = code == 4 ? "L2" : "R2";
  } else {
    return 0;
  }
  const int row = std::clamp(p, 0, 7);
  std::string tokens[12];
  // The file keeps all twelve buttons on one line, so the layout is read, one position replaced
  // and the whole written back. Screen row 4 changes position 6.
  snes_gamepad_read_config_order(row, tokens);
  tokens[kSnesUiToGamepadConfig[screen_index]] = token;
  snes_gamepad_write_config_order(row, tokens);
  binds_copy(m->pad_label[row][screen_index], 32, snes_gamepad_label(token));
  return 1;
}

// Takes a zero-based player and writes the defaults as an explicit line. The labels are not
// refreshed here.
void snes_gamepad_reset_player(int p) {
  std::string tokens[12];
  for (int i = 0; i < 12; ++i) tokens[i] = kSnesGamepadDefaultControls[i];
  snes_gamepad_write_config_order(p, tokens);
}

// Returns 1 only for a non-empty value. out is cleared first, so it holds an empty string when the
// key is missing.
int snes_profile_get(const char* guid, const char* key, char* out, std::size_t size) {
  binds_copy(out, size, "");
  if (!guid || !*guid || !key) return 0;
  const std::string section = snes_section(guid);
  bool in = false;
  for (const std::string& l : config_lines()) {
    if (l[0] == '#' || l[0] == ';') continue;
    if (l[0] == '[') {
      const size_t close = l.find(']');
      in = close != std::string::npos && binds_ieq(l.substr(1, close - 1), section);
      continue;
    }
    const size_t eq = l.find('=');
    if (!in || eq == std::string::npos || !binds_ieq(strip(l.substr(0, eq), " \t"), key)) continue;
    const std::string value = strip(l.substr(eq + 1), " \t");
    binds_copy(out, size, value);
    // The first matching line decides, even if empty. An empty value counts as absent, which is
    // what the delete function relies on.
    return value.empty() || size <= 1 ? 0 : 1;
  }
  return 0;
}

int launcher_binds_snes_profile_exists(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "snes") || !player_ok(player)) return 0;
  const char* guid = m->settings.gamepad_guid[player - 1];
  char value[256];
  // Either a stored layout or a stored name is enough. After a delete both are empty, so the
  // profile no longer exists although its section is still in the file.
  return snes_profile_get(guid, "Controls", value, sizeof value) || snes_profile_get(guid, "Name", value, sizeof value)
             ? 1
             : 0;
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "snes") || !player_ok(player)) return;
  const int row = player - 1;
  const char* guid = m->settings.gamepad_guid[row];
  if (!guid[0]) return;
  LbOp op(m);
  std::string tokens[12], joined;
  // The layout comes from the player's line in [GamepadMap], not from the labels, and is stored
  // under the pad's GUID, so it can later be applied to another player.
  snes_gamepad_read_config_order(row, tokens);
  for (int i = 0; i < 12; ++i) joined += (i ? ", " : "") + tokens[i];
  const std::string section = snes_section(guid);
  launcher_ini_kv_write(lb_config_path(), section.c_str(), "Controls", joined.c_str());
  launcher_ini_kv_write(lb_config_path(), section.c_str(), "Deadzone",
                        std::to_string(std::clamp(m->settings.deadzone[row], 0, 100)).c_str());
  // An empty name is not written, so a name saved earlier stays.
  if (m->seat_gamepad_name[row][0]) launcher_ini_kv_write(lb_config_path(), section.c_str(), "Name", m->seat_gamepad_name[row]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!lb_profile_is(m, "snes") || !player_ok(player) || !name || !*name) return;
  const int row = player - 1;
  if (!m->settings.gamepad_guid[row][0]) return;
  LbOp op(m);
  const std::string section = snes_section(m->settings.gamepad_guid[row]);
  launcher_ini_kv_write(lb_config_path(), section.c_str(), "Name", name);
  // Records that the user chose this name; the delete function sets it back to 0.
  launcher_ini_kv_write(lb_config_path(), section.c_str(), "NameCustom", "1");
  binds_copy(m->seat_gamepad_name[row], 64, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "snes") || !player_ok(player)) return;
  const int row = player - 1;
  if (!m->settings.gamepad_guid[row][0]) return;
  LbOp op(m);
  const std::string section = snes_section(m->settings.gamepad_guid[row]);
  // The INI writer can replace or add lines but not remove them, so the profile is deleted by
  // emptying its values.
  for (const char* key : {"Controls", "Name", "Deadzone"}) launcher_ini_kv_write(lb_config_path(), section.c_str(), key, "");
  launcher_ini_kv_write(lb_config_path(), section.c_str(), "NameCustom", "0");
}

// The reverse of saving: copies the pad's stored layout to the player's line. Without a stored
// layout that line stays as it is.
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!lb_profile_is(m, "snes") || !player_ok(player)) return;
  const int row = player - 1;
  const char* guid = m->settings.gamepad_guid[row];
  if (!guid[0]) return;
  LbOp op(m);
  char value[1024];
  if (snes_profile_get(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(lb_config_path(), "GamepadMap", snes_key(row).c_str(), value);
  // A missing dead zone becomes 10, and a stored one is held to 0..100: "150" gives 100, and text
  // that is no number gives 0.
  m->settings.deadzone[row] =
      snes_profile_get(guid, "Deadzone", value, sizeof value) ? std::clamp(std::atoi(value), 0, 100) : 10;
  if (snes_profile_get(guid, "Name", value, sizeof value)) binds_copy(m->seat_gamepad_name[row], 64, value);
  // Must come after the write, since the labels are read from the player's line in the file.
  reload(m, player);
}

// Works in passes that build on each other: seats without a GUID get a free pad, seats with one
// find their pad's current slot again, and last the names are filled in. Without a pad list only
// saved names are applied.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!lb_profile_is(m, "snes") || m->max_players < 1) return;
  const int slots = std::min(m->max_players, 8);
  // gamepad_slot holds the pad's id plus 1, so that 0 can mean no pad: id 0 is slot 1. The asking
  // seat is left out, so it does not block itself.
  auto taken = [&](int slot, uint32_t id) {
    for (int k = 0; k < slots; ++k)
      if (k != slot && m->settings.input_source[k] == 2 && m->settings.gamepad_slot[k] == static_cast<int32_t>(id + 1))
        return true;
    return false;
  };
  if (pads) {
    for (int s = 0; s < slots; ++s) {
      // Only gamepad seats that have no GUID yet are given a pad; the first one with a GUID that
      // no other seat holds is taken, and its saved profile applied.
      if (m->settings.input_source[s] != 2 || m->settings.gamepad_guid[s][0]) continue;
      for (int i = 0; i < count; ++i)
        if (pads[i].guid[0] && !taken(s, pads[i].id)) {
          launcher_model_set_source(m, s, 2, static_cast<int>(pads[i].id), pads[i].name, pads[i].guid);
          launcher_binds_apply_snes_pad_profile(m, s + 1);
          break;
        }
    }
    for (int s = 0; s < slots; ++s) {
      if (m->settings.input_source[s] != 2 || !m->settings.gamepad_guid[s][0]) continue;
      bool still = false;
      for (int i = 0; i < count && m->settings.gamepad_slot[s] != 0; ++i)
        still = still || m->settings.gamepad_slot[s] == static_cast<int32_t>(pads[i].id + 1);
      // A pad that is no longer listed loses its slot, but the seat keeps the GUID and can
      // recognise the pad when it returns.
      if (!still) m->settings.gamepad_slot[s] = 0;
      // Pads of one model can share a GUID, so taken() keeps two seats with equal GUIDs from
      // getting the same pad.
      if (m->settings.gamepad_slot[s] == 0)
        for (int i = 0; i < count; ++i)
          if (std::strcmp(pads[i].guid, m->settings.gamepad_guid[s]) == 0 && !taken(s, pads[i].id)) {
            m->seat_gamepad_index[s] = static_cast<int32_t>(pads[i].id);
            m->settings.gamepad_slot[s] = static_cast<int32_t>(pads[i].id + 1);
            break;
          }
    }
  }
  for (int s = 0; s < slots; ++s) {
    if (m->settings.input_source[s] != 2 || !m->settings.gamepad_guid[s][0]) continue;
    char name[256];
    // A name saved in the profile goes before the one the pad reports.
    if (snes_profile_get(m->settings.gamepad_guid[s], "Name", name, sizeof name)) {
      binds_copy(m->seat_gamepad_name[s], 64, name);
    } else if (pads) {
      for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, m->settings.gamepad_guid[s]) == 0) {
          binds_copy(m->seat_gamepad_name[s], 64, pads[i].name);
          m->seat_gamepad_index[s] = static_cast<int32_t>(pads[i].id);
          break;
        }
    }
  }
}
