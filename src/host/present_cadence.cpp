/*
 * Decides game mode by the first test that matches: the command line outranks PSX_GAME_MODE, which
 * outranks the signs of a console-like session. Result and reason are settled together.
 */
#include "host/present_cadence.h"

#include <cstring>

int psx_game_mode_detect(const GameModeProbe* probe, const char** reason) {
  const char* local = nullptr;
  const char** why = reason ? reason : &local;
  if (!probe) {
    *why = "no environment";
    return 0;
  }
  if (probe->choice >= 0) {
    *why = probe->choice ? "--game-mode" : "--no-game-mode";
    return probe->choice ? 1 : 0;
  }
  if (probe->psx_game_mode && *probe->psx_game_mode) {
    *why = "PSX_GAME_MODE";
    // Only the exact text 0 turns it off; a value such as "false" still gives 1.
    return std::strcmp(probe->psx_game_mode, "0") == 0 ? 0 : 1;
  }
  if ((probe->xdg_current_desktop && std::strstr(probe->xdg_current_desktop, "gamescope")) ||
      (probe->gamescope_wayland_display && *probe->gamescope_wayland_display)) {
    *why = "gamescope session";
    return 1;
  }
  if (probe->steam_gamepad_ui && std::strcmp(probe->steam_gamepad_ui, "1") == 0) {
    *why = "Steam gamepad session";
    return 1;
  }
  *why = "desktop";
  return 0;
}
