#pragma once
// Guest code sites that start-up hands to code execution from the game
// configuration, and the precise-geometry and projection settings read then.

#include <cstdint>

// An ALU instruction at `address` (which must read `expected`) whose source
// register `reg` is clamped to `max` (draw-distance clamp).
struct PsxDrawDistanceClampSite {
  uint32_t address;
  uint32_t expected;
  int32_t reg;
  int32_t max;
};

// An instruction at `address` (which must read `expected`) whose 16-bit
// immediate a mod may replace by one of `values`, in numbered `group`.
struct PsxModImmediateSite {
  uint32_t address;
  uint32_t expected;
  uint32_t group;
  const uint16_t* values;
  uint32_t value_count;
};

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count);
void psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count);
// 1 while a mod has an alternative selected for some immediate site: the
// interpreter substitutes instruction words only then.
extern int g_psx_mod_immediate_live;
// The instruction word to execute at pc: insn with the selected alternative
// immediate, or insn unchanged.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t insn);
// The selected alternative of a mod-immediate slot (0 for slots above 63);
// compiled code asks it at each site.
int psx_mod_immediate_select(uint32_t slot);

// Reads the interpreter slice's environment switches.
void psx_precise_slice_init_from_env();
// The projection (field-of-view) scale the game configuration file gives.
double psx_projection_scale_load_config(const char* config_path);
