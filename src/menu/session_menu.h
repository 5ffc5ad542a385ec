#pragma once
// The in-game menu's session state, as the session sets it up: the disc the
// session started with and the look options the menu posted; with the disc
// tray, the fallback runtime menu and the menu host it installs.

#include <atomic>
#include <cstdint>
#include <string>

#include "menu/psx_disc_tray.h"
#include "menu/psx_host_menu.h"
#include "menu/psx_runtime_menu.h"

// The session's disc; the look options the menu posted (-1 none) in 15 slots.
extern std::string g_ovl_session_disc;
inline constexpr int kOvlLookSlots = 15;
extern std::atomic<int32_t> g_ovl_look_posted[kOvlLookSlots];
extern std::atomic<int32_t> g_ovl_look_posted_init;
