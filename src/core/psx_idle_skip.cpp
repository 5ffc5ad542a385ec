// Seam: the idle-skip detector is not built yet; with nothing tracked there
// is nothing to forget after a restore.
#include "core/psx_idle_skip.h"

void psx_idle_skip_resync(uint64_t) {}
