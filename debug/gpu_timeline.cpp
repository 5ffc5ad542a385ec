// Seam: the diagnostic rings are not built yet; notes are dropped.
#include "debug/gpu_timeline.h"

void gpu_timeline_note(int, uint32_t, uint32_t) {}
