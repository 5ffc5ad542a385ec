// Seam, except the session state: the disc tray and the runtime menu are not
// built yet. The menu's session slots are kept; the tray and the menu take
// their hook and host and do nothing with them.
#include "menu/session_menu.h"

std::string g_ovl_session_disc;
std::atomic<int32_t> g_ovl_look_posted[kOvlLookSlots] = {};
std::atomic<int32_t> g_ovl_look_posted_init{0};

void psx_disc_tray_reset_session() {}
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook, void*) {}
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost*) {}
void psx_runtime_menu_init() {}
