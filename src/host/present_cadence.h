#pragma once
// Game mode: fullscreen without the launcher when the program runs in a
// console-like session (gamescope, Steam's gamepad interface) or is asked to.

// The environment and command line the decision reads.
struct GameModeProbe {
  const char* psx_game_mode;              // PSX_GAME_MODE
  const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
  const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;           // SteamGamepadUI
  int choice;                             // 1 --game-mode, 0 --no-game-mode, -1 neither
};

// 1 for game mode; `*reason` (when given) receives a short reason text.
int psx_game_mode_detect(const GameModeProbe* probe, const char** reason);
