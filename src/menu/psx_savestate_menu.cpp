// Seam: the save-state menu and its player messages are not built yet. The
// notifications show nothing and the host keeps no per-load state, and no
// other disc can be mounted for a state (without a reason, so the loader
// says the state cannot be loaded by this build).
#include "menu/psx_savestate_menu.h"

#include "menu/savestate_loaded_observer.h"

void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded() { psx_savestate_loaded_observer_run(); }

int psx_frontend_savestate_mount_disc(int, char* message, int size) {
  if (message && size > 0) message[0] = '\0';
  return 0;
}

void psx_frontend_savestate_mount_result(int, int) {}

// The menu's notice line does not exist yet; a notice shows nothing.
void psx_savestate_menu_set_notice(const char*) {}
