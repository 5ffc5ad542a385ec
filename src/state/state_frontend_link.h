#pragma once
// What save states and rewind need of the frontend (the menus and the
// program's host), which sits above them: the on-screen display and the
// menus' 8x8 font for the rewind panel, and the frontend's part of a save or
// load (the refusal and outcome notices, its resets after a load, mounting
// the disc a state was taken on). The host fills the table at start-up
// (host_menu_glue_install, from host_install_core_links), in the way of
// core/psx_links.h. Until then there is no frontend: nothing is shown, the
// panel's text is blank, a load resets nothing else, and a state taken on
// another disc is refused.

#include <cstdint>

struct StateFrontendLink {
  void (*host_osd_push)(const char* text, int duration_ms);
  // Glyphs ' ' to '~', eight rows of eight pixels each (bit 7 leftmost).
  const uint8_t (*font8x8)[8];
  // A save (operation 0) or load (1) was refused with a message for the player.
  void (*psx_frontend_on_savestate_refused)(int operation, int slot, const char* message);
  // A save or load of a slot finished (ok non-zero on success).
  void (*psx_frontend_on_savestate_notify)(int is_load, int slot, int ok);
  // The frontend's resets after a completed load.
  void (*psx_frontend_on_savestate_loaded)();
  // Mounts disc `disc` for a state taken on it: 1 when it is now mounted,
  // else 0 with the reason in `message` (cleared first).
  int (*psx_frontend_savestate_mount_disc)(int disc, char* message, int size);
  // Ends that mount with the load's result.
  void (*psx_frontend_savestate_mount_result)(int disc, int ok);
};

// The table in use; never null.
extern const StateFrontendLink* g_state_frontend_link;
// Installs the frontend's table (kept by pointer); null puts the absent
// frontend back.
void state_frontend_link_install(const StateFrontendLink* link);
extern const StateFrontendLink kStateAbsentFrontendLink;
