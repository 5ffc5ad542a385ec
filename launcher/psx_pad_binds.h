/*
 * Lets callers work on the PlayStation bindings without naming the spec: the path is given on
 * every call, and the wrappers keep nothing between calls.
 */
#pragma once
// The PlayStation's gamepad binding file, input.ini, through the gamepad
// bind store: its key names, default sources and header, and one wrapper per
// store operation.

#include <cstddef>

#include "launcher/pad_binds.h"

// Both tables share one index: entry i here is the key whose default is entry i of
// kPsxPadDefaults.
extern const char* const kPsxPadKeyName[24];
extern const char* const kPsxPadDefaults[24];
// A const at namespace scope is otherwise private to its source file; this extern gives the
// definition external linkage.
extern const PadBindSpec kPsxPadSpec;

void vui_psx_pad_binds_init(const char* path);
void vui_psx_pad_binds_label(const char* path, const char* guid, int key, char* out, std::size_t size);
void vui_psx_pad_binds_set(const char* path, const char* guid, int key, int kind, int code, int direction);
void vui_psx_pad_binds_reset(const char* path, const char* guid);
void vui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void vui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void vui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void vui_psx_pad_binds_delete(const char* path, const char* guid);
int vui_psx_pad_binds_known_count(const char* path);
// Each output text has its own int size, where the label and name calls take a std::size_t.
int vui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size);
void vui_psx_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size);
int vui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int vui_psx_pad_binds_deadzone(const char* path, const char* guid);
