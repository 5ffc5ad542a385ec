// Seam: the in-game menus are not built yet. No menu is ever open, so their
// loops return at once and no menu opens; the pause loop returns too
// (nothing could resume a pause); the disc tray has nothing to do and cannot
// change discs; no savestate is taken, so nothing guards keys after one.
#include "menu/host_menus.h"

int psx_runtime_menu_is_open() { return 0; }
void runtime_menu_host_loop() {}
void host_pause_service() {}
void host_pause_loop() {}
int savestate_menu_open() { return 0; }
int psx_disc_tray_auto_poll(int, int) { return -1; }
int psx_savestate_menu_needs_present() { return 0; }

int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
bool psx_runtime_menu_open() { return false; }
void savestate_menu_toggle(int) {}
void savestate_submit_slot(int, int) {}
bool savestate_input_guard_active() { return false; }
int psx_disc_tray_cycle(int, int) { return 1; }
