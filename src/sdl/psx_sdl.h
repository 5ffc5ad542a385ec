#pragma once
// The thin layer over SDL: everything else of the program reaches SDL only
// through these functions. Gamepad buttons are numbered as the program's files
// and hotkey masks store them (0 south/A ... 25 misc6).

// Kinds of the simple message box.
enum PsxSdlMessageKind : int {
  PSX_SDL_MESSAGE_ERROR = 0,
  PSX_SDL_MESSAGE_WARNING = 1,
  PSX_SDL_MESSAGE_INFORMATION = 2,
};

// Shows a modal message box without a parent window and returns when the
// player closes it. False when no box could be shown (no display, no SDL video).
bool psx_sdl_show_message_box(int kind, const char* title, const char* text);

// Number of gamepad buttons the program knows (0..kPsxSdlGamepadButtonCount-1).
inline constexpr int kPsxSdlGamepadButtonCount = 26;

// The button number of a gamepad button name ("a", "south", "back", "dpup",
// "leftshoulder", "misc1", "paddle1", "touchpad", ...; letter case ignored), or
// -1 when the name is not a button.
int psx_sdl_gamepad_button_from_string(const char* name);
