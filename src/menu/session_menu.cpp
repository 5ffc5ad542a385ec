// The in-game menu's session state.
#include "menu/session_menu.h"

std::string g_ovl_session_disc;
std::atomic<int32_t> g_ovl_look_posted[kOvlLookSlots] = {};
std::atomic<int32_t> g_ovl_look_posted_init{0};
