#pragma once
// Named keyboard profiles: one player's keys kept as a small file in a
// per-user folder, so every installed game lists the same profiles. The
// profile "Default" is built in (the default keys) and never a file.

#include <cstddef>

// Result codes of the profile operations.
enum KbProfileStatus : int {
  kKbProfileOk = 0,
  kKbProfileBadName = 1,
  kKbProfileReservedName = 2,
  kKbProfileExists = 3,
  kKbProfileNotFound = 4,
  kKbProfileLoadFailed = 5,
  kKbProfileIoError = 6,
};
inline constexpr int kKbProfileNameSize = 33;
inline constexpr int kKbProfileMaxListed = 128;

int vui_psx_kb_profiles_dir(char* out, std::size_t size);
int vui_psx_kb_profile_check_name(const char* name);
int vui_psx_kb_profiles_list(const char* folder, char (*out)[kKbProfileNameSize], int capacity);
int vui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds_path, int player,
                               int overwrite);
int vui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds_path, int player);
int vui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name);
int vui_psx_kb_profile_delete(const char* folder, const char* name);
int vui_psx_kb_profile_in_use(const char* folder, const char* keybinds_path, int player, char* out,
                              std::size_t size);
