#pragma once
// Helpers the launcher model's units share.

#include <cstddef>
#include <cstring>

#include "launcher/launcher_model.h"

// Copies at most N - 1 characters of `text` (null as empty), always
// terminated.
template <size_t N>
inline void lm_copy(char (&out)[N], const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > N - 1) n = N - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

inline int lm_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The profile is the PlayStation profile (it exists and its id is "psx").
inline bool lm_is_psx(const LauncherModel* m) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// Whether `path` opens for reading.
bool lm_file_readable(const char* path);
// A slot's path: its chosen image, else the roster's path ("" when none).
const char* lm_slot_path(const LauncherModel* m, int index);
// The roster number of a slot (its index + 1 when the roster has none).
int lm_slot_number(const LauncherModel* m, int index);
// The BIOS check of the model's current settings' BIOS path.
void lm_bios_check(LauncherModel* m);
// Reverts a pending BIOS switch to the previous BIOS.
void lm_revert_bios_switch(LauncherModel* m);
// The real path of `path` (the path itself when it does not resolve).
void lm_real_path(const char* path, char* out, size_t size);
// Copies the whole settings `from` over the model's default-derived values
// (init step 5 and restore defaults share the rewind rules).
int lm_rewind_depth_normal(int v);
int lm_rewind_interval_normal(int v);
