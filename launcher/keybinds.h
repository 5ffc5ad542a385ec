#pragma once
// The generic keybinds file: the keyboard keys of every system profile
// without a binding file of its own (up to eight players of a 12-button pad
// and four extra buttons), and the pad word a runner reads from them.

#include <cstdint>
#include <string>

void zelvarui_keybinds_init(const char* path);
const int32_t (*zelvarui_keybinds_get())[16];
int zelvarui_keybinds_button_count();
const char* zelvarui_keybinds_button_name(int index);
int zelvarui_keybinds_get_button(int player, int index);
void zelvarui_keybinds_set_button(int player, int index, int scancode);
void zelvarui_keybinds_reset_player(int player);
void zelvarui_keybinds_save();
uint16_t zelvarui_keybinds_read_player(const uint8_t* key_state, int player);
// The file's text for the current table, and the path in use.
std::string zelvarui_keybinds_text();
const char* zelvarui_keybinds_path();
// A key name as these files spell it: SDL's scancode name, else one of
// the aliases (enter, tab, space, lshift, rctrl, esc, ...); 0 when unknown.
int zelvarui_keybinds_name_to_scancode(const std::string& name);
// Reads keybinds text over the table (what init does with a file).
void zelvarui_keybinds_parse(const std::string& text);
