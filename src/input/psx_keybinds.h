#pragma once
#include "base/bounded_file.h"
// The keyboard binds file (keybinds.ini): keyboard keys and mouse buttons for
// the pads of up to five players and the GunCon's buttons, the per-frame
// questions which bound controls are held, and the per-player suppression of
// controls that were used for something else until they are released.
//
// A control is an int: 0 unbound; 1-511 an SDL scancode; 513-517 mouse
// buttons 1-5 (left, middle, right, side 1, side 2). 512 and values above 517
// bind nothing. Players are 1-5; GunCon inputs 0-4 (trigger, a, b, no_light,
// offscreen_shot). A keyboard state is 512 key-down flags by scancode.

#include <cstdint>
#include <string>

inline constexpr int kKeybindPlayers = 5;
inline constexpr int kKeybindInputs = 24;
inline constexpr int kKeybindGunconInputs = 5;
inline constexpr int kKeybindControls = 518;  // suppression flags, indexed by control
// The most a keybinds file may hold; a larger file is refused.
inline constexpr std::size_t kKeybindsFileLimit = 256 * 1024;
inline constexpr psx::BoundedFileKind kKeybindsFile{"key bindings file", kKeybindsFileLimit};

// The key of `anchor`'s keybinds file: the user data folder followed by "/"
// when one is set, else the program's path itself ("" for null).
std::string keybinds_anchor(const char* argv0);
// Derives the path from the anchor, reads the file (or writes the current
// tables when it does not exist) and reports the load.
void psx_keybinds_init(const char* anchor);
// Writes the tables to the file (the path "keybinds.ini" when none was
// derived), keeping sections of the file it does not own.
void psx_keybinds_save();
// The file the binds were last read from or written to.
const char* psx_keybinds_path();

uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const uint8_t* keys, int player);
bool psx_keybinds_guncon_held(const uint8_t* keys, int input);
int psx_keybinds_guncon_get(int input, bool alternate);
const char* psx_keybinds_guncon_name(int input);
// Copies 512 key flags with player 1's suppressed keys cleared (all cleared
// for a null source).
void psx_keybinds_host_keys(const uint8_t* source, uint8_t* destination);

void psx_keybinds_suppress_control(int player, int control);
void psx_keybinds_release_control(int player, int control);
bool psx_keybinds_control_suppressed(int player, int control);

// The primary table, [player - 1][input].
const int (*psx_keybinds_get())[kKeybindInputs];
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int input);
const char* psx_keybinds_button_label(int input);
int psx_keybinds_get_button(int player, int input);
int psx_keybinds_get_button_alt(int player, int input);
void psx_keybinds_set_button(int player, int input, int control);
void psx_keybinds_set_button_alt(int player, int input, int control);
void psx_keybinds_reset_player(int player);
bool psx_keybinds_set_session_player(int player, const int* map);
void psx_keybinds_clear_session_players();

// A name as the file spells it: SDL's scancode names first, then the table
// of aliases (enter, lshift, esc, mouse1, rmb, ...); 0 when unknown.
int psx_keybinds_control_from_name(const char* name);
// "None", "Mouse1".."Mouse5" or SDL's scancode name.
std::string psx_keybinds_control_name(int control);

// The file's text for the current tables (the reader's inverse).
std::string psx_keybinds_text();
// Reads keybinds text over the current tables, as psx_keybinds_init reads a
// file (GunCon inputs reset first, empty players given the defaults).
void psx_keybinds_parse(const std::string& text);
// Back to the built-in tables, no session players, nothing suppressed.
void psx_keybinds_reset_all();
