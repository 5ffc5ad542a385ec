// The host volume and the pad shortcut bindings. The menus that use them are
// not built yet.
#include "menu/host_menu.h"

#include <cstdio>

#include "menu/host_osd.h"

uint32_t g_hotkey_pad_rewind = 1272;
uint32_t g_hotkey_pad_save_state_menu = 2040;
uint32_t g_hotkey_pad_fast_forward = 1528;
uint32_t g_hotkey_pad_fast_forward_toggle = 0;
uint32_t g_direct_shortcut_allowed = 0;
int g_title_select_shortcuts = 1;
int g_player_title_select_allowed = 1;

namespace {
int s_volume = 100;
}  // namespace

void host_volume_set(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  s_volume = volume;
}

int host_volume_get() { return s_volume; }

int host_volume_adjust(int delta) {
  host_volume_set(s_volume + delta);
  char text[32];
  std::snprintf(text, sizeof text, "Volume %d%%", s_volume);
  host_osd_push(text, 2000);
  return s_volume;
}
