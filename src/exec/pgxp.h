#pragma once
// PGXP, the precise-geometry value shadow, as the memory bus uses it.

#include <cstdint>

#include "core/psx_abi.h"

// The shadow slot of the word at the guest address becomes invalid.
void pgxp_invalidate_word(uint32_t address);

// A triangle as the PGXP triangle ring records it.
struct PgxpTriangleDetail {
  uint32_t words[3];
  int32_t x16[3], y16[3];
  uint32_t precise_flags;  // bit i: vertex i had a precise position
  uint32_t frame;
  int32_t source_address;
  uint32_t opcode;
};

// A precise screen position for a vertex word: 1 from geometry correction,
// 2 from the shadow, 0 none. Positions are 16.16; a depth of 0xFFFF asks the
// caller to use the unclamped depth.
int pgxp_get_precise_vertex(int32_t address, uint32_t word, int x, int y, int32_t* out_x,
                            int32_t* out_y, uint16_t* out_depth);
// The same without side effects.
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
// The unclamped precise depth recorded for that word; 0 when none.
float pgxp_get_unclamped_depth(uint32_t key, uint32_t word);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleDetail* detail);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_set_enabled(int on);
void pgxp_set_projection_tracking(int on);

// A projective scope: while open, perspective and clipping operations keep
// the projective shadow of the pass. Begin returns 0 when it cannot open.
struct PgxpProjectiveScope {
  uint32_t words[3];
};
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// The GTE's notes to the shadow: a write of SXY0-SXYP (register 12-15) and
// the end of a command (its opcode); the shadow suspended and resumed around
// a replay.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t opcode);

// What one MVMVA used and gave: the selectors (matrix mx: 0 rotation, 1
// light, 2 colour, 3 the fixed substitute; vector v: 0-2 V0-V2, 3 IR;
// translation cv: 0 TR, 1 BK, 2 FC, 3 none), the shift (12 or 0), the nine
// matrix elements in row order then the three vector components, the
// translation times 4096 (0 for none) and MAC1-3, IR1-3 and FLAG afterwards.
struct PGXPMvmvaInput {
  uint32_t matrix;
  uint32_t vector;
  uint32_t translation;
  uint32_t shift;
  int16_t elements[12];
  int64_t translation_values[3];
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};
void pgxp_gte_mvmva(const PGXPMvmvaInput* input);
void pgxp_suppress_begin();
void pgxp_suppress_end();

// What the session asks of precise geometry when it is armed, as the player's
// settings give it (32-bit fields in this order).
struct PGXPSessionSettings {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  float tolerance;
  int32_t position_fallback;
  int32_t tolerance_set;          // the tolerance was set explicitly
  int32_t position_fallback_set;  // the position fallback was set explicitly
  int32_t preserve_projection;
  int32_t mods_only;  // precise geometry only for mods that ask for it
  int32_t netplay;
  int32_t player_set_geometry;     // the player chose geometry correction
  int32_t player_set_perspective;  // the player chose perspective texturing
};

// How the arming decided (68 bytes): the three settings (0/1), the four
// environment values (geometry, perspective, CPU mode, culling; -1 unset),
// the plugin's request and its CPU and culling wishes, mods-only, netplay,
// the player's two explicitly-set flags, and the plugin's corrections (set,
// geometry, texture).
struct PGXPSessionReport {
  int32_t setting_geometry;
  int32_t setting_perspective;
  int32_t setting_cpu_mode;
  int32_t env_geometry;
  int32_t env_perspective;
  int32_t env_cpu_mode;
  int32_t env_culling;
  int32_t mod_request;
  int32_t mod_request_cpu;
  int32_t mod_request_cull;
  int32_t mods_only;
  int32_t netplay;
  int32_t player_set_geometry;
  int32_t player_set_perspective;
  int32_t corrections_set;
  int32_t corrections_geometry;
  int32_t corrections_texture;
};
static_assert(sizeof(PGXPSessionReport) == 68, "the report is 17 32-bit fields");

// The session's precise-geometry switches as armed: geometry correction and
// perspective texturing, then the CPU mode and precise culling.
struct PGXPSessionArm {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  int32_t culling;
};
// Arms precise geometry for the session (report may be null). Until the
// precise-geometry shadow exists the settings stand as they are, no
// environment value or plugin request is seen and culling is not precise.
PGXPSessionArm psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionReport* report);

// The five CPU hooks compiled code and the interpreter call after an
// instruction has run (registers and memory already hold its result), and
// the table of them handed to compiled code.
void psx_pgxp_load(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(const uint32_t* regs, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(const uint32_t* regs, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs,
                     uint32_t rt);
void psx_pgxp_cop2(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
extern const PsxPgxpHooks pgxp_hooks_table;

// Where the precise-geometry debug rings read the guest PC and the frame
// number of each record (both kept as pointers, read at each record). The
// rings are not recorded yet, so nothing reads them.
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);
