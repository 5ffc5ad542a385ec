#pragma once
// The widescreen projection: keeps the GTE's display aspect and the
// widescreen configuration in step with the display aspect and the
// widescreen state (every presented frame and on aspect changes).

void refresh_widescreen_projection();
// The aspect the projection last configured.
extern int g_ws_projection_num;
extern int g_ws_projection_den;
// Draw natively wide instead of scaling (forgets the projection mode and
// refreshes).
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();

// A plugin's display aspect: fixed (num and den in 1..99, at least 4:3), or
// adaptive to the window up to a limit (0:0 none). 1 accepted, 0 rejected;
// each decision is printed.
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
// The netplay split-view aspect at session start: with `netplay` set, the
// local view on and an aspect configured, the local viewport is turned on
// for the local port and the aspect fixed (16:9, 21:9, 16:9 then adaptive up
// to 21:9, or 21:9 when already 21:9 else 16:9); otherwise it is turned off.
void apply_netplay_local_viewport_aspect(bool netplay);
