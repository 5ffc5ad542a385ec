// Seam: the GPU is not built yet. Until it is, its ports read 0, commands
// are dropped and the GP0 queue model is off.
#include "gpu/gpu.h"

uint32_t gpu_read_gpuread() { return 0; }
uint32_t gpu_read_gpustat() { return 0; }
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
uint32_t gpu_queue_cycles_to_event() { return 0xFFFFFFFFu; }
void gpu_queue_service() {}
void gpu_vblank_tick() {}
void gpu_vblank_flush_present() {}
void gpu_vblank_clear_deferred_present() {}
int gpu_display_is_interlaced() { return 0; }
