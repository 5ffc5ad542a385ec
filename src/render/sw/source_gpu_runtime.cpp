// Seam: the reference GPU timing model is not built yet, so it is never
// active and never has an event; asking it to start leaves it off.
#include "render/sw/source_gpu_runtime.h"

int source_gpu_runtime_active() { return 0; }
void source_gpu_runtime_advance() {}
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
void source_gpu_runtime_gp0(uint32_t) {}
void source_gpu_runtime_gp1(uint32_t) {}
int source_gpu_runtime_ready() { return -2; }
uint32_t source_gpu_runtime_status_bits() { return 0; }
void source_gpu_runtime_read() {}
void source_gpu_runtime_init() {}
void source_gpu_runtime_rederive_returns() {}
