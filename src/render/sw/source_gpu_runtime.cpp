// Seam: the reference GPU timing model is not built yet, so it is never
// active and never has an event.
#include "render/sw/source_gpu_runtime.h"

int source_gpu_runtime_active() { return 0; }
void source_gpu_runtime_advance() {}
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
