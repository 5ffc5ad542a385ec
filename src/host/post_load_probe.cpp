// Seam: the post-load probe is armed by savestate loads, which are not built
// yet; it is never armed, so the host frame's call returns at once.
#include "host/post_load_probe.h"

void post_load_probe_on_vblank(int, int) {}
