#pragma once
// The Genesis runner's settings.ini: keyboard keys and gamepad inputs of up
// to four players in sections [input.p1]..[input.p4]. Players are 0..3,
// buttons 0..11 (Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode).

#include <string>

extern const char* const kGenKeyName[12];

void vui_genesis_binds_init(const char* path);
int vui_genesis_binds_get_key(const char* path, int player, int button);
void vui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* dir);
void vui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int dir);
void vui_genesis_binds_reset(const char* path, int player);
// The launcher's label of a gamepad input (at most 31 characters).
void genesis_pad_label(int kind, int code, int dir, char out[32]);
// Reads settings.ini text over the tables (what init does with a file).
void gen_parse(const std::string& text);
