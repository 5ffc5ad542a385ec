// Seam: the mod runtime is not built yet, so no mod is active: no packet
// belongs to a texture bank, no precision is supplied, no hook runs.
#include "mods/runtime/mod_runtime.h"

uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
void mod_runtime_on_vblank() {}
int psx_mod_host_output_scope() { return 0; }
