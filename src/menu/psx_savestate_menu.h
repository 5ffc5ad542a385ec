#pragma once
// The host side of save states: what the save-state machinery tells the
// player and the host after a request, and the disc a loaded state needs.

// A save (operation 0) or load (1) was refused with a message for the player.
void psx_frontend_on_savestate_refused(int operation, int slot, const char* message);
// A save or load of a slot finished (ok non-zero on success).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// The host's resets after a completed load.
void psx_frontend_on_savestate_loaded();
// Mounts disc `disc` for a state taken on it: 1 when it is now mounted, else
// 0 with the reason in `message` (cleared first).
int psx_frontend_savestate_mount_disc(int disc, char* message, int size);
// Ends that mount with the load's result.
void psx_frontend_savestate_mount_result(int disc, int ok);
// The save-state menu's notice line (none means empty; at most 95 characters).
void psx_savestate_menu_set_notice(const char* text);
