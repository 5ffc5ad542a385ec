// Seam: snapshot providers arrive with the plugin runtime. Until then none
// is active: every capture is ready and empty, the cookie is 0 (and only 0
// matches), a stored provider blob has no provider to take it and is
// refused, and the title profile allows save states.
#include "mods/runtime/mod_snapshot.h"

int psx_mod_snapshot_ready() { return 1; }

int psx_mod_snapshot_capture(uint8_t** blob, std::size_t* length) {
  if (blob) *blob = nullptr;
  if (length) *length = 0;
  return 1;
}

uint32_t psx_mod_snapshot_layout_cookie() { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0 ? 1 : 0; }
int psx_mod_snapshot_validate(const uint8_t*, std::size_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t*, std::size_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t*, std::size_t) {}
int psx_mod_netplay_savestates_supported() { return 1; }
