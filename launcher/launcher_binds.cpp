// The launcher binding model: loading the binding files, the display texts
// and the edits of keys and gamepad sources (PlayStation: keybinds.ini and
// input.ini), keyboard profiles, and the gamepad players kept in step with
// the connected pads.
#include "launcher/launcher_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_internal.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_kb_profiles.h"
#include "launcher/psx_pad_binds.h"
#include "sdl/psx_sdl_input.h"

// Connects the launcher model to the binding files: an edit is written to its file, and the labels
// it touches are then read back into the model. Load comes first, since it sets the two paths from
// which the other operations find their files; until then fallback names are used. Each operation
// checks the profile and either calls the psx file functions or passes the work to the lb_other
// functions. Gamepad bindings belong to a pad's GUID, not to a player, and sync ties the GUID in
// each visible row to a connected pad. An LbOp held during an operation copies the result of its
// writes into the model at the end.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {

char s_input_ini[1024];
char s_profiles_dir[1024];

// Also false for a null model, so the functions that start with this test need no null check of
// their own.
bool psx(const LauncherModel* m) { return lb_profile_is(m, "psx"); }
bool player_ok(int player) { return player >= 1 && player <= 8; }
bool key_ok(int key) { return key >= 0 && key < 24; }

const char* kb_path() { return lb_keybinds_path("keybinds.ini"); }

char* guid_of(LauncherModel* m, int row) { return m->settings.gamepad_guid[row]; }
char* name_of(LauncherModel* m, int row) { return m->seat_gamepad_name[row]; }
// Source 2 means gamepad, the value set_pad_source passes on.
bool gamepad_row(const LauncherModel* m, int row) { return m->settings.input_source[row] == 2; }

void psx_key_labels(LauncherModel* m, int player) {
  const int row = player - 1;
  // Slot 0 is the main key and slot 1 the alternate; both are read again, so the two label rows
  // agree with the file functions after any edit.
  for (int k = 0; k < 24; ++k) {
    launcher_binds_key_text(vui_psx_binds_get_slot(kb_path(), row, k, 0), m->key_label[row][k]);
    launcher_binds_key_text(vui_psx_binds_get_slot(kb_path(), row, k, 1), m->alt_key_label[row][k]);
  }
}

void psx_pad_label(LauncherModel* m, int player, int key) {
  const int row = player - 1;
  vui_psx_pad_binds_label(lb_input_ini_path(), guid_of(m, row), key, m->pad_label[row][key], 32);
}

// Another row holds the pad: by its instance (id + 1) or by its GUID.
bool held_by_instance(const LauncherModel* m, int row, uint32_t id) {
  // The slot field holds id + 1 so that 0 can mean no connected pad: instance 0 is stored as 1.
  // The row itself is left out, or it could not match the pad it already has.
  for (int k = 0; k < 8; ++k)
    if (k != row && m->settings.input_source[k] == 2 && m->settings.gamepad_slot[k] == static_cast<int32_t>(id + 1))
      return true;
  return false;
}

bool held_by_guid(const LauncherModel* m, int row, const char* guid) {
  // Used when no pad is connected and there are no instances to compare. Rows without a GUID do
  // not count as holders.
  for (int k = 0; k < 8; ++k)
    if (k != row && m->settings.input_source[k] == 2 && m->settings.gamepad_guid[k][0] && guid &&
        std::strcmp(m->settings.gamepad_guid[k], guid) == 0)
      return true;
  return false;
}

// The connected pad of a row with a GUID: by instance first, then by GUID.
const LauncherGamepadInfo* match_pad(const LauncherModel* m, int row, const LauncherGamepadInfo* pads, int count) {
  if (!pads || count <= 0) return nullptr;
  const char* guid = m->settings.gamepad_guid[row];
  // Two pads of the same model can share a GUID, so the remembered instance is tried first to keep
  // each player on the same pad. The GUID must agree as well, so a slot number left from a
  // different pad is not accepted.
  if (m->settings.gamepad_slot[row] != 0) {
    for (int i = 0; i < count; ++i)
      if (static_cast<int32_t>(pads[i].id + 1) == m->settings.gamepad_slot[row] && pads[i].guid[0] &&
          std::strcmp(pads[i].guid, guid) == 0 && !held_by_instance(m, row, pads[i].id))
        return &pads[i];
  }
  // Finds a pad that came back under a new instance id. Pads held by other rows are skipped: if
  // row 0 has slot 4 (id 3) and pads 3 and 4 share a GUID, row 1 gets pad 4.
  for (int i = 0; i < count; ++i)
    if (pads[i].guid[0] && std::strcmp(pads[i].guid, guid) == 0 && !held_by_instance(m, row, pads[i].id))
      return &pads[i];
  return nullptr;
}

void set_pad_source(LauncherModel* m, int row, uint32_t id, const char* name, const char* guid) {
  launcher_model_set_source(m, row, 2, static_cast<int>(id), name, guid);
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------------------------

LbOp::~LbOp() {
  // Runs when the operation's scope ends, after its last write, on early returns too. An operation
  // that tried no write leaves the earlier status text alone.
  if (model && binds_write_attempted()) binds_copy(model->binds_status, sizeof model->binds_status, binds_write_error());
}

// Gives an empty string instead of null for a missing model, profile or id, so the result can go
// straight into strcmp.
const char* lb_profile_id(const LauncherModel* m) { return m && m->profile && m->profile->id ? m->profile->id : ""; }
bool lb_profile_is(const LauncherModel* m, const char* id) { return m && std::strcmp(lb_profile_id(m), id) == 0; }

const char* lb_config_path() {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

const char* lb_keybinds_path(const char* fallback) {
  return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : fallback;
}

// Rebuilt on every call, so it follows a change of the keybinds path. The result points to one
// shared buffer, which the caller must neither free nor change.
const char* lb_input_ini_path() {
  vui_pad_binds_sibling_path(lb_keybinds_path("keybinds.ini"), "input.ini", s_input_ini, sizeof s_input_ini);
  return s_input_ini;
}

// The generic name "Gamepad" counts as no name, so it does not replace a better one.
bool lb_meaningful(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

void launcher_binds_key_text(int code, char out[32]) {
  std::string text;
  // Mouse codes are tested before SDL is asked, since they lie above its scancodes: 514 gives 514
  // - 512, "Mouse2".
  if (code >= 513 && code <= 517)
    text = "Mouse" + std::to_string(code - 512);
  else if (code != 0)
    text = psx_sdl_scancode_name(code);
  binds_copy(out, 32, text.empty() ? "(unbound)" : text);
}

void psx_fallback_pad_label(const char* guid, char out[64]) {
  const std::string g = guid ? guid : "";
  std::string text = "Controller";
  // The length test keeps size() - 8 from wrapping below zero. A 32-character GUID ending in
  // 12345678 shows only those eight; one of seven or fewer is shown whole.
  if (g.size() > 7)
    text = "Controller \u2026" + g.substr(g.size() - 8);
  else if (!g.empty())
    text = "Controller " + g;
  binds_copy(out, 64, text);
}

// ---- Loading and display ----------------------------------------------------------------------------

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  // Copies, so a caller's temporary text cannot go away under them.
  static std::string s_config, s_keybinds;
  s_config = config_path ? config_path : "";
  s_keybinds = keybinds_path ? keybinds_path : "";
  g_launcher_config_path = config_path ? s_config.c_str() : nullptr;
  g_launcher_keybinds_path = keybinds_path ? s_keybinds.c_str() : nullptr;
  // The paths are set even without a model, because functions such as
  // launcher_binds_psx_known_count need only them.
  if (!m) return;
  LbOp op(m);
  if (psx(m)) {
    // Both files are set up before anything is read from them; the pad names and labels below come
    // from what these calls prepare.
    vui_psx_binds_init(kb_path());
    vui_psx_pad_binds_init(lb_input_ini_path());
    launcher_binds_hydrate_psx_pad_names(m);
    for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
  } else {
    lb_other_load(m);
  }
  reload_hotkey_display(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

void reload_player_display(LauncherModel* m, int player) {
  // Checks the model and the player here, so callers such as launcher_binds_refresh can pass them
  // on unchecked.
  if (!m || !player_ok(player)) return;
  if (!psx(m)) {
    lb_other_reload_player(m, player);
    return;
  }
  psx_key_labels(m, player);
  for (int k = 0; k < 24; ++k) psx_pad_label(m, player, k);
}

// ---- Edits ----------------------------------------------------------------------------------------------

void launcher_binds_set_button(LauncherModel* m, int player, int key, int code) {
  if (!m) return;
  if (psx(m)) {
    // No LbOp is needed on this path, as the called function holds its own.
    launcher_binds_set_button_slot(m, player, key, 0, code);
    return;
  }
  LbOp op(m);
  // The last argument is false because the caller named no slot; launcher_binds_set_button_slot
  // passes true.
  lb_other_set_button_slot(m, player, key, 0, code, false);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int key, int slot, int code) {
  if (!m) return;
  LbOp op(m);
  if (!psx(m)) {
    lb_other_set_button_slot(m, player, key, slot, code, true);
    return;
  }
  if (!player_ok(player) || !key_ok(key)) return;
  // Any slot other than 1 is taken as the main slot 0.
  vui_psx_binds_set_slot(kb_path(), player - 1, key, slot == 1 ? 1 : 0, code);
  psx_key_labels(m, player);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int key, int kind, int code, int direction) {
  if (!m) return;
  LbOp op(m);
  if (!psx(m)) {
    lb_other_set_pad_button_slot(m, player, key, 0, kind, code, direction, false);
    return;
  }
  if (!player_ok(player) || !key_ok(key)) return;
  const int row = player - 1;
  // Pad bindings are stored under the GUID, so a row without one has nowhere to keep the edit and
  // it is dropped.
  if (!guid_of(m, row)[0]) return;
  vui_psx_pad_binds_set(lb_input_ini_path(), guid_of(m, row), key, kind, code, direction);
  vui_psx_pad_binds_remember(lb_input_ini_path(), guid_of(m, row), name_of(m, row), -1);
  psx_pad_label(m, player, key);
}

void launcher_binds_set_pad_button_slot(LauncherModel* m, int player, int key, int slot, int kind, int code,
                                        int direction) {
  if (!m || slot < 0 || slot >= 2) return;
  if (psx(m)) {
    // A psx key has a single pad source, so an edit of slot 1 is accepted and ignored.
    if (slot == 0) launcher_binds_set_pad_button(m, player, key, kind, code, direction);
    return;
  }
  LbOp op(m);
  lb_other_set_pad_button_slot(m, player, key, slot, kind, code, direction, true);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m) return;
  LbOp op(m);
  if (!psx(m)) {
    lb_other_reset_player(m, player);
    return;
  }
  if (!player_ok(player)) return;
  const int row = player - 1;
  // The stored GUID decides, not the input source: with one, only that pad's bindings are reset
  // and the keyboard row is untouched.
  if (guid_of(m, row)[0])
    vui_psx_pad_binds_reset(lb_input_ini_path(), guid_of(m, row));
  else
    vui_psx_binds_reset(kb_path(), row);
  reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!psx(m) || !player_ok(player)) return;
  LbOp op(m);
  vui_psx_binds_save(kb_path());
  reload_player_display(m, player);
}

int launcher_binds_load_psx_keyboard(LauncherModel* m, int player, const char* path) {
  if (!psx(m) || !player_ok(player)) return 0;
  LbOp op(m);
  // The outcome is kept before the labels are read again. They are reloaded on failure too, so
  // they show the keys in force either way.
  const int taken = vui_psx_binds_load_profile(kb_path(), player - 1, path);
  reload_player_display(m, player);
  return taken ? 1 : 0;
}

// ---- Keyboard profiles ----------------------------------------------------------------------------------

const char* launcher_binds_psx_kb_profiles_dir() {
  vui_psx_kb_profiles_dir(s_profiles_dir, sizeof s_profiles_dir);
  return s_profiles_dir;
}

int launcher_binds_psx_kb_profile_list(LauncherModel* m, char (*out)[33], int capacity) {
  if (!psx(m)) return 0;
  return vui_psx_kb_profiles_list(launcher_binds_psx_kb_profiles_dir(), out, capacity);
}

int launcher_binds_psx_kb_profile_in_use(LauncherModel* m, int player, char* out, std::size_t size) {
  // Emptied first, so the caller has a valid string even when the profile or player is refused.
  binds_copy(out, size, "");
  if (!psx(m) || !player_ok(player)) return 0;
  return vui_psx_kb_profile_in_use(launcher_binds_psx_kb_profiles_dir(), kb_path(), player - 1, out, size);
}

int launcher_binds_psx_kb_profile_save_as(LauncherModel* m, int player, const char* name, int overwrite) {
  // A wrong profile or player gives the same status as a failed file operation. Saving changes no
  // key, so no label is reloaded.
  if (!psx(m) || !player_ok(player)) return kKbProfileIoError;
  LbOp op(m);
  return vui_psx_kb_profile_save_as(launcher_binds_psx_kb_profiles_dir(), name, kb_path(), player - 1, overwrite);
}

int launcher_binds_psx_kb_profile_load(LauncherModel* m, int player, const char* name) {
  if (!psx(m) || !player_ok(player)) return kKbProfileIoError;
  LbOp op(m);
  const int status = vui_psx_kb_profile_load(launcher_binds_psx_kb_profiles_dir(), name, kb_path(), player - 1);
  reload_player_display(m, player);
  return status;
}

int launcher_binds_psx_kb_profile_rename(LauncherModel* m, const char* old_name, const char* new_name) {
  if (!psx(m)) return kKbProfileIoError;
  // With no LbOp here, a failure reaches the caller only through the returned status, not through
  // binds_status.
  return vui_psx_kb_profile_rename(launcher_binds_psx_kb_profiles_dir(), old_name, new_name);
}

int launcher_binds_psx_kb_profile_delete(LauncherModel* m, const char* name) {
  if (!psx(m)) return kKbProfileIoError;
  return vui_psx_kb_profile_delete(launcher_binds_psx_kb_profiles_dir(), name);
}

// ---- Gamepad players ----------------------------------------------------------------------------------

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!psx(m)) return;
  LbOp op(m);
  const bool connected = pads && count > 0;
  const int rows = launcher_model_visible_player_count(m);
  // Only the players on show are matched; launcher_binds_prepare_psx_launch goes through all eight
  // rows.
  for (int row = 0; row < rows && row < 8; ++row) {
    if (!gamepad_row(m, row)) continue;
    if (!guid_of(m, row)[0]) {
      if (connected) {
        const LauncherGamepadInfo* pick = nullptr;
        for (int i = 0; i < count && !pick; ++i)
          if (pads[i].guid[0] && !held_by_instance(m, row, pads[i].id)) pick = &pads[i];
        // With every usable pad taken, the first one is shared rather than leaving the player
        // without a pad. It may have no GUID, which is why the GUID is tested again after the
        // assignment.
        if (!pick) pick = &pads[0];
        set_pad_source(m, row, pick->id, pick->name, pick->guid);
        if (!guid_of(m, row)[0]) continue;
      } else {
        // With nothing connected, the row takes the first remembered pad that no other gamepad row
        // uses, so its bindings can be shown and edited without the pad.
        bool taken = false;
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known && !taken; ++i) {
          char guid[40], name[64];
          if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
          if (guid[0] && held_by_guid(m, row, guid)) continue;
          char label[64];
          // label is filled only when the name is not usable, and the same test below decides
          // which of the two is read.
          if (!lb_meaningful(name)) psx_fallback_pad_label(guid, label);
          // The id 0 is a filler: without connected pads the match below fails, and both index and
          // slot end as 0.
          set_pad_source(m, row, 0, lb_meaningful(name) ? name : label, guid);
          taken = true;
        }
        if (!taken) continue;
      }
    }
    const LauncherGamepadInfo* pad = match_pad(m, row, pads, count);
    char stored[64];
    vui_psx_pad_binds_name(lb_input_ini_path(), guid_of(m, row), stored, sizeof stored);
    if (pad) {
      m->seat_gamepad_index[row] = static_cast<int32_t>(pad->id);
      m->settings.gamepad_slot[row] = static_cast<int32_t>(pad->id + 1);
      // A custom name wins over the one the device reports, so connecting the pad does not undo a
      // rename.
      if (vui_psx_pad_binds_name_is_custom(lb_input_ini_path(), guid_of(m, row))) {
        if (stored[0]) binds_copy(name_of(m, row), 64, stored);
      } else if (lb_meaningful(pad->name) && std::strncmp(name_of(m, row), pad->name, 63) != 0) {
        // The test above compares 63 characters because the row's field holds 63 and a terminator.
        // A longer device name would otherwise differ on each sync and be written to the file each
        // time.
        binds_copy(name_of(m, row), 64, pad->name);
        vui_psx_pad_binds_remember(lb_input_ini_path(), guid_of(m, row), pad->name, -1);
      }
    } else {
      // The stored name comes first, then the one the row already has, and a label made from the
      // GUID when neither is usable.
      if (lb_meaningful(stored))
        binds_copy(name_of(m, row), 64, stored);
      else if (!lb_meaningful(name_of(m, row)))
        psx_fallback_pad_label(guid_of(m, row), name_of(m, row));
      // Only the link to the instance is dropped. The source and GUID stay, so match_pad can find
      // the pad by GUID when it returns.
      m->seat_gamepad_index[row] = 0;
      m->settings.gamepad_slot[row] = 0;
    }
  }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!psx(m)) return;
  LbOp op(m);
  for (int row = 0; row < 8; ++row) {
    if (!gamepad_row(m, row)) continue;
    if (!guid_of(m, row)[0] && pads && count > 0) {
      const LauncherGamepadInfo* pick = nullptr;
      for (int i = 0; i < count && !pick; ++i)
        if (!held_by_instance(m, row, pads[i].id)) pick = &pads[i];
      if (!pick) pick = &pads[0];
      set_pad_source(m, row, pick->id, pick->name, pick->guid);
    }
    // Profiles are saved by GUID, so a row still without one is skipped.
    if (!guid_of(m, row)[0]) continue;
    const char* guid = guid_of(m, row);
    const int custom = vui_psx_pad_binds_name_is_custom(lb_input_ini_path(), guid);
    char name[64];
    if (custom) {
      vui_psx_pad_binds_name(lb_input_ini_path(), guid, name, sizeof name);
      // A pad can be marked as custom and yet have an empty name; the GUID label stands in, so the
      // profile is not saved nameless.
      if (!name[0]) psx_fallback_pad_label(guid, name);
    } else {
      // The name is built from the weakest source up: the GUID label or the row's name first, then
      // the connected pad's own name over it.
      if (lb_meaningful(name_of(m, row)))
        binds_copy(name, sizeof name, name_of(m, row));
      else
        psx_fallback_pad_label(guid, name);
      if (const LauncherGamepadInfo* pad = match_pad(m, row, pads, count)) {
        if (pad->name[0]) binds_copy(name, sizeof name, pad->name);
        binds_copy(name_of(m, row), 64, name);
        m->seat_gamepad_index[row] = static_cast<int32_t>(pad->id);
        m->settings.gamepad_slot[row] = static_cast<int32_t>(pad->id + 1);
      }
    }
    // The deadzone is limited only for the file: 130 in the settings is saved as 100 and stays 130
    // in the model.
    vui_psx_pad_binds_save_profile(lb_input_ini_path(), guid, name, custom, std::clamp(m->settings.deadzone[row], 0, 100));
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
  if (!psx(m)) return;
  // This index counts from 0 and is clamped, unlike the player numbers elsewhere, hence the row +
  // 1 in the reload below.
  const int row = std::clamp(player_index, 0, 7);
  if (!gamepad_row(m, row) || !guid_of(m, row)[0]) return;
  LbOp op(m);
  char stored[64];
  vui_psx_pad_binds_name(lb_input_ini_path(), guid_of(m, row), stored, sizeof stored);
  if (lb_meaningful(stored)) binds_copy(name_of(m, row), 64, stored);
  // The file's value replaces the one in the settings, the reverse of
  // launcher_binds_save_psx_gamepad.
  m->settings.deadzone[row] = vui_psx_pad_binds_deadzone(lb_input_ini_path(), guid_of(m, row));
  reload_player_display(m, row + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!psx(m) || !player_ok(player)) return;
  const int row = player - 1;
  if (!gamepad_row(m, row) || !guid_of(m, row)[0]) return;
  LbOp op(m);
  char name[64];
  if (lb_meaningful(name_of(m, row)))
    binds_copy(name, sizeof name, name_of(m, row));
  else
    psx_fallback_pad_label(guid_of(m, row), name);
  // The custom flag is read before the save starts and handed back to it, so saving does not turn
  // a device name into a custom one or the reverse.
  vui_psx_pad_binds_save_profile(lb_input_ini_path(), guid_of(m, row), name,
                                 vui_psx_pad_binds_name_is_custom(lb_input_ini_path(), guid_of(m, row)),
                                 std::clamp(m->settings.deadzone[row], 0, 100));
  // The row takes the name as saved, so a GUID label used for want of a name shows in the model
  // too.
  binds_copy(name_of(m, row), 64, name);
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  // An empty name is ignored, so a rename cannot clear the stored name.
  if (!psx(m) || !player_ok(player) || !name || !*name) return;
  const int row = player - 1;
  if (!guid_of(m, row)[0]) return;
  LbOp op(m);
  vui_psx_pad_binds_rename(lb_input_ini_path(), guid_of(m, row), name);
  binds_copy(name_of(m, row), 64, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
  if (!psx(m) || !player_ok(player)) return;
  // A copy is needed because launcher_model_set_source may rewrite the GUID text of this row while
  // later rows are still to be compared with it.
  const std::string guid = guid_of(m, player - 1);
  if (guid.empty()) return;
  LbOp op(m);
  vui_psx_pad_binds_delete(lb_input_ini_path(), guid.c_str());
  // Every gamepad row with this GUID is moved to source 1, not just the given player's, since the
  // deleted profile served them all.
  for (int row = 0; row < 8; ++row)
    if (gamepad_row(m, row) && guid == guid_of(m, row)) launcher_model_set_source(m, row, 1, 0, nullptr, nullptr);
  // Several rows may have changed, so all players are reloaded.
  launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count() { return vui_psx_pad_binds_known_count(lb_input_ini_path()); }

int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size) {
  return vui_psx_pad_binds_known_at(lb_input_ini_path(), index, guid, guid_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  if (!guid || !*guid) return 0;
  return vui_psx_pad_binds_name_is_custom(lb_input_ini_path(), guid);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!psx(m)) return;
  for (int row = 0; row < 8; ++row) {
    // Only gamepad rows with a GUID and no usable name are filled, so a name already in the model
    // is kept.
    if (!gamepad_row(m, row) || !guid_of(m, row)[0] || lb_meaningful(name_of(m, row))) continue;
    vui_psx_pad_binds_name(lb_input_ini_path(), guid_of(m, row), name_of(m, row), 64);
    if (!lb_meaningful(name_of(m, row))) psx_fallback_pad_label(guid_of(m, row), name_of(m, row));
  }
}
