// Seam: PGXP is not built yet: there is no shadow, so no vertex has a precise
// position or depth, notes are dropped and switching it changes nothing.
#include "exec/pgxp.h"

void pgxp_invalidate_word(uint32_t) {}
int pgxp_get_precise_vertex(int32_t, uint32_t, int, int, int32_t*, int32_t*, uint16_t*) {
  return 0;
}
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const PgxpTriangleDetail*) {}
void pgxp_note_rect_bypass(int) {}
void pgxp_set_enabled(int) {}
void pgxp_set_projection_tracking(int) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PGXPMvmvaInput*) {}
void pgxp_suppress_begin() {}
void pgxp_suppress_end() {}
