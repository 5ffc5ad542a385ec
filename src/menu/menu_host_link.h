#pragma once
// What the menus need of the program's host, which sits above them: the
// host pause stack, the host input sink and UI capture, the overlay draw
// hook, the menu provider a plug-in registered, the orderly shutdown and the
// relaunch, the replay export of a save-state slot and the return to the
// frontend loop. The host fills the table at start-up (host_install_menu_links,
// from host_install_core_links), in the way of core/psx_links.h. Until then
// there is no host: nothing pauses, no sink or draw hook is kept, no plug-in
// provider is registered (the built-in menu serves), shutdown and relaunch do
// nothing, and no replay can be exported.

#include <cstdint>

struct PsxMenuProvider;

struct MenuHostLink {
  int32_t (*psx_host_pause_push)(const char* reason);
  void (*psx_host_pause_pop)();
  int32_t (*psx_host_pause_depth)();
  void (*psx_host_set_input_sink)(int (*sink)(const void* sdl_event, void* user), void* user);
  int (*psx_host_input_sink_dispatch)(const void* sdl_event);
  void (*psx_host_set_ui_capture)(int capture);
  int (*psx_host_ui_capture_active)();
  int32_t (*psx_host_overlay_set_draw_cb)(void (*draw)(int width, int height, void* user), void* user);
  const PsxMenuProvider* (*psx_menu_provider)();
  // Orderly teardown before an exit with status 0.
  void (*shutdown_runtime)();
  // Replaces the process with the program again, with extra arguments;
  // returns only when that failed.
  void (*psx_relaunch_self_with)(int argc, char** argv, const char* const* extra, int extra_count);
  // Exports the replay of a save-state slot; false when there is none.
  bool (*savestate_menu_export_replay)(int slot);
  // Set when the menu sends the player back to the frontend loop.
  int* g_netplay_from_lobby;
};

// The table in use; never null.
extern const MenuHostLink* g_menu_host_link;
// Installs the host's table (kept by pointer); null puts the absent host back.
void menu_host_link_install(const MenuHostLink* link);
extern const MenuHostLink kMenuAbsentHostLink;
