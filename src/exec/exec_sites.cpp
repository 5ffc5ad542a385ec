// Seam: the draw-distance clamp, mod immediates, precise slices and the
// projection scale are not built yet. Nothing patches the sites (no immediate
// is ever live and every slot selects 0), no slice switch is read, and the configuration gives the
// unscaled projection.
#include "exec/exec_sites.h"

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* /*sites*/, int /*count*/) {}

void psx_mod_immediate_set_sites(const PsxModImmediateSite* /*sites*/, int /*count*/) {}

int g_psx_mod_immediate_live = 0;

uint32_t psx_mod_immediate_patch(uint32_t /*pc*/, uint32_t insn) { return insn; }

int psx_mod_immediate_select(uint32_t /*slot*/) { return 0; }

void psx_precise_slice_init_from_env() {}

double psx_projection_scale_load_config(const char* /*config_path*/) { return 1.0; }
