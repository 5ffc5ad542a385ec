#pragma once
// The in-game menu's session state and the disc tray, as the session sets
// them up.

#include <atomic>
#include <cstdint>
#include <string>

// The session's disc; the look options the menu posted (-1 none) in 15 slots.
extern std::string g_ovl_session_disc;
inline constexpr int kOvlLookSlots = 15;
extern std::atomic<int32_t> g_ovl_look_posted[kOvlLookSlots];
extern std::atomic<int32_t> g_ovl_look_posted_init;

// The disc tray forgets the previous session's changes.
void psx_disc_tray_reset_session();
// Called after the player changed the disc: user record, disc number, path.
using PsxDiscTrayHostHook = void (*)(void* user, int disc, const char* path);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* user);

// What the runtime menu asks of the host.
struct PsxRuntimeMenuHost {
  uint32_t version;
};
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
void psx_runtime_menu_init();

