// Seam: PGXP is not built yet: there is no shadow, so no vertex has a precise
// position or depth, notes and CPU hooks are dropped and switching it changes
// nothing.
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

PGXPSessionArm psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionReport* report) {
  const PGXPSessionSettings s = settings ? *settings : PGXPSessionSettings{};
  const int32_t g = s.geometry_correction ? 1 : 0;
  const int32_t t = s.perspective_texturing ? 1 : 0;
  const int32_t c = s.cpu_mode ? 1 : 0;
  if (report) {
    *report = PGXPSessionReport{};
    report->setting_geometry = g;
    report->setting_perspective = t;
    report->setting_cpu_mode = c;
    report->env_geometry = report->env_perspective = report->env_cpu_mode = report->env_culling = -1;
    report->mods_only = s.mods_only ? 1 : 0;
    report->netplay = s.netplay ? 1 : 0;
    report->player_set_geometry = s.player_set_geometry ? 1 : 0;
    report->player_set_perspective = s.player_set_perspective ? 1 : 0;
  }
  return {g, t, c, 0};
}

void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
const PsxPgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                       psx_pgxp_cop2};

// The projective shadow is not kept, so a scope is an empty record.
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  if (!scope) return 0;
  *scope = PgxpProjectiveScope{};
  return 1;
}
void pgxp_projective_scope_end(PgxpProjectiveScope*) {}
