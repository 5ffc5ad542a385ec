// Seam: texture banks are not built yet, so no packet belongs to a texture
// bank and no precision is supplied.
#include "mods/runtime/mod_runtime.h"

uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
