// The pad shortcut bindings: the pad combinations that open the rewind and
// save-state menus and drive fast-forward (read by the host frame's input
// step), and whether the title's Select shortcuts are on.
#include "menu/host_menu.h"

#include <cstdio>

#include "menu/host_osd.h"

uint32_t g_hotkey_pad_rewind = 1272;
uint32_t g_hotkey_pad_save_state_menu = 2040;
uint32_t g_hotkey_pad_fast_forward = 1528;
uint32_t g_hotkey_pad_fast_forward_toggle = 0;
int g_title_select_shortcuts = 1;
int g_player_title_select_allowed = 1;
