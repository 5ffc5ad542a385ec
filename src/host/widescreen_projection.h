#pragma once
// The widescreen projection: keeps the GTE's display aspect and the
// widescreen configuration in step with the display aspect and the
// widescreen state (every presented frame and on aspect changes).

void refresh_widescreen_projection();

// A plugin's display aspect: fixed (num and den in 1..99, at least 4:3), or
// adaptive to the window up to a limit (0:0 none). 1 accepted, 0 rejected;
// each decision is printed.
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
