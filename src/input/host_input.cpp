// Seam: host pads are not built yet. The settings are kept for them.
#include "input/host_input.h"

int controller_anti_deadzone = 0;
int g_jogcon_ffb_title_default = 0;
int g_jogcon_ffb_invert = 0;
int g_title_direct_button = -1;
int g_title_direct_shortcut = -1;
int g_controller_mode_locked = 0;
int g_force_digital_pads = 0;

namespace {
int s_jogcon_ffb_player = -1;  // -1: the player did not choose
}  // namespace

void psx_jogcon_ffb_set_player_enabled(int enabled) { s_jogcon_ffb_player = enabled ? 1 : 0; }
int psx_jogcon_ffb_player_enabled() { return s_jogcon_ffb_player; }
