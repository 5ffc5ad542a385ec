#pragma once
// The SNES and GBA kinds of gamepad binding file for the gamepad bind store,
// and the SNES store's wrappers.

#include <cstddef>

#include "launcher/pad_binds.h"

extern const PadBindSpec kSnesPadSpec;
extern const PadBindSpec kVuiGbaPadSpec;

void vui_snes_pad_binds_init(const char* path);
void vui_snes_pad_binds_label(const char* path, const char* guid, int key, char* out, std::size_t size);
void vui_snes_pad_binds_set(const char* path, const char* guid, int key, int kind, int code, int dir);
void vui_snes_pad_binds_reset(const char* path, const char* guid);
void vui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void vui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void vui_snes_pad_binds_rename(const char* path, const char* guid, const char* name);
void vui_snes_pad_binds_delete(const char* path, const char* guid);
int vui_snes_pad_binds_known_count(const char* path);
int vui_snes_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                                int name_size);
void vui_snes_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size);
int vui_snes_pad_binds_name_is_custom(const char* path, const char* guid);
int vui_snes_pad_binds_deadzone(const char* path, const char* guid);
// The store index of a screen index (-1 outside 0..11), and the store's
// source name of an older token ("LB" gives "leftshoulder"; null when none).
int vui_snes_pad_binds_index_from_ui(int index);
const char* vui_snes_pad_binds_legacy_token(const char* token);
