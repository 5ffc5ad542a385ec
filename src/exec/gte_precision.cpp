// Seam: the GTE's precision timeline, geometry correction, exact NCLIP and
// frame-generation sources are not built yet. Correction is off, no
// precision record exists (stores of GTE results are not tracked), a normal
// clip's sign is always MAC0's own, and there is no source table.
#include "exec/gte.h"

int gte_geometry_correction_enabled() { return 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
void gte_precision_store_word(uint32_t, uint32_t) {}
void gte_precision_timeline_invalidate() {}
int gte_fg_source_enabled() { return 0; }
void gte_fg_source_set(int) {}
int gte_fg_source_lookup(uint32_t, uint32_t[2][6]) { return 0; }
int gte_nclip_exact_sign(int32_t mac0, uint32_t) { return (mac0 > 0) - (mac0 < 0); }
