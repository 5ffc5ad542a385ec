#pragma once
// What save states and rewind need of the frontend (the menus and the
// program's host), which sits above them: the on-screen display and the
// menus' 8x8 font for the rewind panel, and the frontend's part of a save or
// load (the refusal and outcome notices, its resets after a load, mounting
// the disc a state was taken on). The host fills the table at start-up
// (host_install_menu_links, from host_install_core_links), in the way of
// core/psx_links.h. Until then there is no frontend: nothing is shown, the
// panel's text is blank (one cell per byte), a load resets nothing else, and
// a state taken on another disc is refused.

#include <cstddef>
#include <cstdint>

struct StateFrontendLink {
  void (*host_osd_push)(const char* text, int duration_ms);
  // The eight rows of a character's glyph in the menus' 8x8 font (bit 0 the
  // leftmost pixel; a character without a glyph gives "?").
  const uint8_t* (*psx_font8x8_glyph)(unsigned char c);
  // The cells the 8x8 font draws UTF-8 `text` with (ASCII as is, other
  // characters as their extra glyph or ASCII form): writes at most size - 1
  // cells and a 0, returns the number of cells the whole text takes.
  std::size_t (*menu_font_cells_8x8)(const char* text, char* out, std::size_t size);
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
