#pragma once
// How the disc and BIOS checks speak to the player: through program entry's
// player message and message boxes, which program entry installs at start-up.
// Until it does (and in tools and tests that install nothing) every message
// goes to standard error only.

struct DiscPlayerLink {
  // A warning for the player: counted and kept as the last player message,
  // "title: text" on standard error, and a warning box unless the run is
  // headless or its window hidden (program entry's launcher_warning).
  void (*warning)(const char* title, const char* text);
  // Counts and keeps a player message without printing or showing it.
  void (*record)(const char* title, const char* text);
  // Shows a message box now (information = 1, else a warning).
  void (*box)(int information, const char* title, const char* text);
  // The run's flags: no window, a hidden window, an interactive start.
  int (*headless)();
  int (*hidden_window)();
  int (*interactive)();
};

// Installs the link (null: back to standard error only). The record is copied.
void disc_set_player_link(const DiscPlayerLink* link);

// What the checks call.
void disc_player_warning(const char* title, const char* text);
void disc_player_record(const char* title, const char* text);
void disc_player_box(int information, const char* title, const char* text);
bool disc_player_headless();
bool disc_player_hidden_window();
bool disc_player_interactive();
