// Seam: see gte_projection_seam.h; the neutral answer is the unchanged 4:3
// projection.
#include "exec/gte_projection_seam.h"

void gte_set_display_aspect(int, int) {}
void gte_set_fov_scale(int, int) {}
void gte_ws_configure_dome_sites(const uint32_t*, int) {}
