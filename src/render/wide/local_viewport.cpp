// Seam: split-screen viewports are not built yet; nothing is drawn
// differently. Their configuration setters live with the widescreen state.
#include "render/wide/local_viewport.h"

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;
