#pragma once
// Seam: the GTE's projection hooks (widescreen X-squash, field-of-view scale
// and dome sites) are built with precise geometry; until then these setters
// keep nothing and every projection stays the game's own 4:3 one.

#include <cstdint>

// Widescreen ratio for projected X: (4 den) : (3 num); 1 : 1 when either
// part is 0 or negative.
void gte_set_display_aspect(int num, int den);
// Field-of-view scale of the projection distance.
void gte_set_fov_scale(int num, int den);
// Guest call sites (at most 32) whose projections take the dome rule.
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
