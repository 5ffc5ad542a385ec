// Seam: input routes do not capture states at frame returns yet; nothing is
// saved.
#include "state/tas_stateio.h"

void tas_stateio_save(CPUState*, uint32_t, uint64_t) {}
