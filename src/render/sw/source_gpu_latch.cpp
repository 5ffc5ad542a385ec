// Seam: the reference GPU timing model is not built yet; a compiled BLTZ's
// outcome is recorded nowhere and handed back as 0 or 1.
#include "render/sw/source_gpu_runtime.h"

int32_t source_gpu_runtime_latch_bltz(uint32_t, int32_t taken) { return taken ? 1 : 0; }
