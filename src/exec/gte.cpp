// Seam: the GTE is not built yet, so there is no geometry correction, no
// precision record and no frame-generation source table.
#include "exec/gte.h"

int gte_geometry_correction_enabled() { return 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int gte_fg_source_enabled() { return 0; }
void gte_fg_source_set(int) {}
int gte_fg_source_lookup(uint32_t, uint32_t[2][6]) { return 0; }
