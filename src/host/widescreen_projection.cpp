// Seam: the widescreen projection refresh (GTE aspect, field of view and the
// widescreen configuration) is not built yet; the projection stays 4:3.
#include "host/widescreen_projection.h"

void refresh_widescreen_projection() {}
