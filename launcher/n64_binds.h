#pragma once
// The N64 runner's input.cfg (one keyboard and one gamepad layout, two
// slots per input) and the per-pad layouts of the input.ini beside it
// (through the gamepad bind store). Devices 0 keyboard, 1 gamepad; inputs
// 0..17; slot kinds 0 none, 1 key, 2 button, 3/4 axis +/-, 5 raw button,
// 6/7 raw axis +/-.

#include <cstddef>
#include <string>

#include "launcher/pad_binds.h"

extern const char* const kN64InputKey[18];
extern const PadBindSpec kN64PadSpec;

void vui_n64_binds_init(const char* path);
void vui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code);
void vui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code);
void vui_n64_binds_reset_device(const char* path, int device);
void vui_n64_binds_label(int kind, int code, char* out, std::size_t size);
// Reads input.cfg text over the defaults, and the text the store writes.
void n64_parse(const std::string& text);
std::string n64_text();

void vui_n64_pad_binds_path(const char* path, char* out, std::size_t size);
void vui_n64_pad_binds_init(const char* path);
void vui_n64_pad_binds_source(const char* path, const char* guid, int input, char* out, std::size_t size);
void vui_n64_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int dir);
void vui_n64_pad_binds_reset(const char* path, const char* guid);
void vui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void vui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone);
void vui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void vui_n64_pad_binds_delete(const char* path, const char* guid);
int vui_n64_pad_binds_known_count(const char* path);
int vui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size);
void vui_n64_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size);
int vui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int vui_n64_pad_binds_deadzone(const char* path, const char* guid);
