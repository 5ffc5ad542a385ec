#pragma once
// The NES profile's keybinds.ini: four players' keys, the Zapper options and
// the keys of an optional 3D camera, in the layout the NES runner reads.
// Players are 0..3, buttons 0..7 (up, down, left, right, a, b, start,
// select), camera actions 0..11.

#include <cstdint>
#include <string>

extern const char* const kNesKbKeyName[8];
extern const char* const kNesCameraKeyName[12];

void vui_nes_binds_init(const char* path);
int vui_nes_binds_get(const char* path, int player, int button);
void vui_nes_binds_set(const char* path, int player, int button, int scancode);
void vui_nes_binds_reset(const char* path, int player);
void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void vui_nes_zapper_set(const char* path, int mouse, int crosshair);
int vui_nes_camera_bind_get(const char* path, int action);
void vui_nes_camera_bind_set(const char* path, int action, int scancode);
void vui_nes_camera_bind_reset(const char* path);
// Reads NES keybinds text over the tables (what init does with a file) and
// the text of the default file.
void nes_kb_parse(const std::string& text);
std::string nes_kb_default_file();
