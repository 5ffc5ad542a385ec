#pragma once
// The gamepad bind store: one gamepad binding file (for the PlayStation,
// input.ini) holding a base mapping from a pad's keys to gamepad sources and
// one mapping per known device, keyed by its SDL GUID text, with the device's
// display name, whether the player named it, and its stick deadzone. A
// PadBindSpec describes the kind of file, so every system's gamepad file
// shares this one store. The store keeps the parsed file between calls and
// rewrites the whole file after every change.
//
// A source is a lower-case SDL gamepad source name ("a", "dpup", "lefty-"),
// or a comma list of them ("a, x": any listed source presses the key); an
// empty text is unbound.

#include <cstddef>
#include <string>

struct PadBindSpec {
  const char* const* keys;
  const char* const* defaults;  // one per key; null: no default
  int key_count;                // at most the first 24 are used
  int heal_count;
  int heal_first;
  unsigned default_deadzone;    // percent, for a new device mapping
  int key_width;                // 0 or less: the longest key name, at least 11
  const char* header;           // the top of a new file
  const char* const* legacy_probes;  // null-terminated; null: none
};

inline constexpr int VUI_PAD_MAX_STORES = 4;
inline constexpr int kPadBindMaxKeys = 24;
inline constexpr int kPadBindMaxDevices = 16;

void vui_pad_binds_init(const PadBindSpec* spec, const char* path);
void vui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int key, int kind, int code,
                       int direction);
void vui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid);
void vui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void vui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void vui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name);
void vui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid);
void vui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int key, char* out,
                         std::size_t size);
int vui_pad_binds_known_count(const PadBindSpec* spec, const char* path);
int vui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int index, char* guid_out, int guid_size,
                           char* name_out, int name_size);
void vui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* out, std::size_t size);
int vui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid);
int vui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid);
void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, std::size_t size);
// The text the store writes for its current state (what the file holds after
// the last write), for the tests and the fuzz target.
std::string vui_pad_binds_text(const PadBindSpec* spec, const char* path);
