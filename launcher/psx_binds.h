#pragma once
// The launcher's PlayStation keyboard keys: for five players a primary and
// an alternate key of each of the 24 pad keys, read from keybinds.ini and
// written back after every change in the form the game reads; and the
// single-player keyboard profile files. Players are 0..4 here, keys 0..23,
// slot 1 the alternate key. A key code is 0 (unbound), an SDL scancode, or
// 513..517 for mouse buttons 1..5.

#include <cstdint>
#include <string>

extern const char* const kPsxKbKeyName[24];
extern const int32_t kPsxDefaults[24];

void vui_psx_binds_init(const char* path);
int vui_psx_binds_get(const char* path, int player, int key);
int vui_psx_binds_get_slot(const char* path, int player, int key, int slot);
void vui_psx_binds_set(const char* path, int player, int key, int code);
void vui_psx_binds_set_slot(const char* path, int player, int key, int slot, int code);
void vui_psx_binds_save(const char* path);
void vui_psx_binds_reset(const char* path, int player);
int vui_psx_binds_is_default(const char* path, int player);
int vui_psx_binds_save_profile(const char* path, int player, const char* profile_path);
int vui_psx_binds_load_profile(const char* path, int player, const char* profile_path);
int vui_psx_binds_matches_profile(const char* path, int player, const char* profile_path);

// A code as keybinds.ini names it ("None", "Mouse1", SDL's scancode name;
// keys whose SDL name holds a comma as "Comma" and "Keypad Comma"), and a
// name read back into a code (0 when unknown).
std::string psx_kb_code_name(int code);
int psx_kb_name_to_scancode(const char* name);
// The file text the store writes now (for tests and the fuzz target).
std::string vui_psx_binds_text(const char* path);
