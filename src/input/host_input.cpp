// Host input settings that start-up takes from the game configuration and
// the player's settings and that no other input unit owns.
#include "input/host_input.h"

int g_jogcon_ffb_title_default = 0;
bool g_jogcon_ffb_invert = false;
int g_title_direct_button = -1;
int g_title_direct_shortcut = -1;
int g_force_digital_pads = 0;

int title_pad_default() {
  return g_title_direct_button >= 0 && g_title_direct_button < 26 ? 1000 + (1 << g_title_direct_button) : 0;
}
