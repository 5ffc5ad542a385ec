#pragma once
// The widescreen projection: keeps the GTE's display aspect and the
// widescreen configuration in step with the display aspect and the
// widescreen state (every presented frame and on aspect changes).

void refresh_widescreen_projection();
