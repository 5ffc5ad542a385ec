#pragma once
// The launcher's side of the binding files the game reads: where they are,
// loading them when the launcher window opens, the display texts of every
// player's keys, gamepad sources and hotkeys in the launcher model, and each
// edit a screen captures, written to its file at once. Operations take the
// model first and number players from 1; they act on the binding files of
// the model's system profile ("psx" in this program; the other profiles'
// files are served by the same operations). A binding file that could not be
// written leaves its old contents; the failure is shown in the model's
// `binds_status`.

#include <cstddef>
#include <cstdint>

#include "launcher/host/launcher_input.h"
#include "launcher/launcher_model.h"

// The paths given to launcher_binds_load (copies of them).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

// ---- Loading and display texts -------------------------------------------------------------------

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
// Key display text: "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517,
// else SDL's scancode name ("(unbound)" when it has none); 31 characters.
void launcher_binds_key_text(int code, char out[32]);

// ---- Keyboard keys and gamepad sources -------------------------------------------------------------

void launcher_binds_set_button(LauncherModel* model, int player, int key, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int key, int slot, int code);
// kind 1 an SDL gamepad button, 2 an axis (direction below 0: its negative
// half), anything else clears the source.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int key, int kind, int code, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int key, int slot, int kind, int code,
                                        int direction);
void launcher_binds_reset_player(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_load_psx_keyboard(LauncherModel* model, int player, const char* path);

// ---- Keyboard profiles ---------------------------------------------------------------------------------

const char* launcher_binds_psx_kb_profiles_dir();
int launcher_binds_psx_kb_profile_list(LauncherModel* model, char (*out)[33], int capacity);
int launcher_binds_psx_kb_profile_in_use(LauncherModel* model, int player, char* out, std::size_t size);
int launcher_binds_psx_kb_profile_save_as(LauncherModel* model, int player, const char* name, int overwrite);
int launcher_binds_psx_kb_profile_load(LauncherModel* model, int player, const char* name);
int launcher_binds_psx_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_psx_kb_profile_delete(LauncherModel* model, const char* name);

// ---- Hotkeys and assist keys (config.ini [KeyMap]) ----------------------------------------------------

// The key written in config.ini for each of the 27 hotkeys.
extern const char* const kHotkeyKey[27];
void reload_hotkey_display(LauncherModel* model);
int launcher_binds_hotkey_slots(const LauncherModel* model, int index, char out[4][64]);
void launcher_binds_set_hotkey(LauncherModel* model, int index, int32_t key, uint16_t modifiers);
void launcher_binds_set_hotkey_slot(LauncherModel* model, int index, int slot, int32_t key, uint16_t modifiers);
void launcher_binds_reset_hotkeys(LauncherModel* model, uint32_t mask);
int launcher_binds_hotkeys_equal(const char* a, const char* b);
void launcher_binds_set_assist_key(LauncherModel* model, int index, int scancode);
// One entry of a hotkey text ("Ctrl+Shift+F5"): 1 with its key code and
// modifier bits when it names a key. And the text of a key and modifiers
// ("" for no key, or a key whose name cannot stand in a list).
int hotkey_token(const char* text, int32_t* key, uint16_t* modifiers);
void format_hotkey(int32_t key, uint16_t modifiers, char out[64]);

// Sets `key` = `value` in `section` of an INI file, keeping every other
// line; false (the file unchanged) when it cannot be read or written.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
// The file's bytes in a new NUL-terminated buffer (free with std::free) and
// its length; null and 0 when it cannot be read.
char* read_whole(const char* path, std::size_t* length);

// ---- Gamepad players (input.ini) --------------------------------------------------------------------

void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// The "Controller …<last 8 of the GUID>" text of a pad without a name.
void psx_fallback_pad_label(const char* guid, char out[64]);

// ---- Other system profiles (not active in this program; the same model serves them) -----------------

// NES: the Zapper options and the 3D camera keys of keybinds.ini.
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int action, int scancode);
void launcher_binds_reset_camera(LauncherModel* model);
// N64: one input.cfg field, and a pad's profile in input.ini.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
// SNES: the players' gamepad layouts (config.ini [GamepadMap]) and the pad
// profiles ([Controller.<guid>]).
int snes_gamepad_set_button(LauncherModel* model, int player_index, int screen_index, int kind, int code, int dir);
void snes_gamepad_reset_player(int player_index);
int snes_profile_get(const char* guid, const char* key, char* out, std::size_t size);
int launcher_binds_snes_profile_exists(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
