#pragma once
// Guest code sites that start-up hands to code execution from the game
// configuration, and the precise-geometry and projection settings read then.

#include <cstdint>
#include <string>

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

// The mod-immediate selector slots (64). At each session start every slot is
// cleared and whether the session is online recorded; plugins set slots only
// while their activation runs, and an online session refuses every non-zero
// alternative (the session start then refuses: offline-only).
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();
// During activation, slot <= 63 and value <= 15: 1 when set and sites exist.
int psx_mod_set_immediate_selector(uint32_t slot, uint32_t value);
int psx_mod_immediate_selector(uint32_t slot);
// 0 when a non-zero selector was refused because the session is online.
int psx_mod_immediate_session_valid();
void psx_mod_immediate_reset();
int psx_mod_immediate_site_count();

// The draw-distance clamp sites and switch.
extern int g_psx_draw_distance_clamp;
extern int g_psx_draw_distance_clamp_live;
int psx_draw_distance_clamp_site_count();
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t insn);
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();

// Reads the interpreter slice's environment switches.
void psx_precise_slice_init_from_env();
// The projection (field-of-view) scale the game configuration file gives:
// [video] fov_scale, a number above 0 and at most 8; 1.0 (faithful) when the
// file, table or key is missing. A file that cannot be read or parsed, or a
// value that is not such a number, gives 1.0 with
// "kestralon: [video] fov_scale ignored (<reason>); using 1.0 (faithful)" on
// standard error.
double psx_projection_scale_load_config(const char* config_path);
// The same for a text already read: 1.0 with the reason in *error (when not
// null) for a refused one, the value otherwise (*error untouched).
double psx_projection_scale_from_text(const std::string& text, std::string* error);
// The same for a key already read from a parsed file: `present` whether
// [video] fov_scale is there, `number` whether it holds an integer or a
// float, `value` that number. Refusals print the line above.
double psx_projection_scale_from_key(bool present, bool number, double value);
