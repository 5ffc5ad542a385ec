#pragma once
// PGXP, precise geometry: beside the guest's integer registers and memory a
// shadow carries the sub-pixel screen positions and depths the GTE projected,
// so that the GPU can ask for the precise position of a packed vertex word.
// The shadow is never trusted blindly: every consumer compares the integer the
// shadow was made for with the one the guest holds.

#include <cstdint>

#include "core/psx_abi.h"

// Hooks and GTE pushes run while this is 1 (PGXP enabled and not suppressed).
extern int g_pgxp_active;

// The shadow of one 32-bit word or register: its two 16-bit halves as signed
// 16.16 numbers, the projected depth, state flags, the integer it describes
// and a validity stamp (valid when it equals the current generation).
struct PGXPValue {
  int32_t x;
  int32_t y;
  uint16_t depth;
  uint16_t flags;
  int32_t value;
  uint32_t generation;
  float projection[4];
};
static_assert(sizeof(PGXPValue) == 36, "a shadow slot is 36 bytes");

constexpr uint16_t PGXP_X_VALID = 0x01;
constexpr uint16_t PGXP_Y_VALID = 0x02;
constexpr uint16_t PGXP_DEPTH_VALID = 0x04;
constexpr uint16_t PGXP_HAS_PROJECTION = 0x08;
constexpr uint16_t PGXP_X_APPROX = 0x10;
constexpr uint16_t PGXP_Y_APPROX = 0x20;
constexpr uint16_t PGXP_UNCLAMPED = 0x40;

// A register's value as a real number (CPU mode), for the integer `value`.
struct PGXPScalar {
  double precise;
  int32_t value;
  uint32_t generation;
};
static_assert(sizeof(PGXPScalar) == 16, "a scalar is 16 bytes");

// The shadow slot of the word at the guest address becomes invalid.
void pgxp_invalidate_word(uint32_t address);
// Every shadow becomes invalid (deferred while suppressed).
void pgxp_invalidate_all();
// The shadow of general register `reg` (and its CPU-mode scalar) becomes
// invalid: the register holds a value no tracked operation made.
void pgxp_invalidate_reg(uint32_t reg);

// One vertex of a triangle the GPU prepared for precise drawing: its slot in
// the GP0 command, the raw word, the native (GPU) x and y, the precise x and
// y (16.16), where the precise position came from (0 none, 1 geometry
// correction, 2 the shadow) and its depth.
struct PGXPTriangleVertex {
  uint8_t slot;
  uint8_t source;
  uint16_t depth;
  uint32_t word;
  int16_t x, y;
  int32_t x16, y16;
};
// The GPU's record of one such triangle (80 bytes); PGXP fills the sequence
// and the pass flag (1 when drawn inside a checkpoint, a speculative pass).
struct PGXPTriangleNote {
  uint64_t seq;
  uint32_t frame;
  uint32_t address;  // the GP0 packet's guest address (0xFFFFFFFF none)
  uint8_t opcode;
  uint8_t pass;
  uint8_t reserved[2];
  PGXPTriangleVertex v[3];
};
static_assert(sizeof(PGXPTriangleNote) == 80, "a triangle note is 80 bytes");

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
void pgxp_note_triangle_detail(const PGXPTriangleNote* note);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_set_enabled(int on);
void pgxp_set_projection_tracking(int on);

// A projective scope: while open, perspective and clipping operations keep
// the projective shadow of the pass. Begin returns 0 when it cannot open.
struct PgxpProjectiveScope {
  int32_t saved_enabled;
  int32_t saved_cpu_mode;
  int32_t open;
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
// Arms precise geometry for the session (report may be null): the settings,
// the environment (PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE, PSX_PGXP_CULLING) and the PGXP plugin's request decide.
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

// Where the store ring reads the guest PC and the frame number of each
// record (both kept as pointers, read at each record; null reads 0).
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);
// What the sources read now (0 without a source).
uint32_t pgxp_trace_pc();
uint32_t pgxp_trace_frame();

// ---- GTE side ----
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t word);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float* record);
// 0 none, 1 projected, 2 projected beyond the GTE's clamp (preserve
// projection only); out x, y are 16.16.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t ratio_num,
                         int64_t ratio_den, int32_t* out_x, int32_t* out_y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word);
int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* out);
int pgxp_get_gte_sxy(int index, int32_t* out_x, int32_t* out_y);
int pgxp_get_gte_sxy_checked(int index, uint32_t word, int check, int32_t* out_x, int32_t* out_y);
int pgxp_get_gte_projection(int index, uint32_t word, float out[4]);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t regword, uint32_t word);
int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* out_x, int32_t* out_y,
                           uint16_t* out_depth);

// ---- Switches ----
int pgxp_enabled();
int pgxp_active();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
int pgxp_projection_tracking();
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance();
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
void pgxp_set_culling(int on);
int pgxp_culling();
// The plugin's pending request without taking it, then taking it.
int pgxp_mod_request_take(int* cpu_mode, int* culling);
void psx_pgxp_session_reset();

// ---- Checkpoints of the whole shadow (nestable; always end in a rollback) ----
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// ---- Diagnostics ----
struct PGXPStats {
  uint64_t vertex_queries, vertex_shadow_hits, vertex_fallback_hits, vertex_rejects,
      vertex_value_mismatch, vertex_window_fail, vertex_tolerance_fail, vertex_tolerance_fail_depth,
      vertex_with_depth, sxy_pushes, gte_stores, ppp_accepted, ppp_rejected, triangles_all_precise,
      triangles_some_precise, triangles_none_precise, rect_bypass_full, rect_bypass_partial,
      nclip_precise, nclip_sign_flips, nclip_culled, word_queries, word_with_depth, word_missing,
      word_mismatch, word_not_precise, word_without_depth;
};
static_assert(sizeof(PGXPStats) == 27 * 8, "27 counters");
void pgxp_get_stats(PGXPStats* out);
void pgxp_note_nclip(int flipped, int culled);

struct PGXPStoreNote {
  uint64_t seq;
  uint32_t frame;
  uint32_t pc;
  uint32_t address;
  uint32_t value;
  uint8_t opcode;
  uint8_t reg;
  uint8_t src_live;
  uint16_t src_flags;
  uint16_t dst_flags;
  int32_t x16;
  int32_t y16;
};
struct PGXPWordMiss {
  uint64_t seq;
  uint32_t address;
  uint32_t packet;
  uint32_t shadow;
  uint8_t flags;
  uint8_t live;
  uint8_t reason;  // 1 untracked, 2 mismatch, 3 partial, 4 no depth
};
// Each returns the ring's running sequence and gives the ring and its
// capacity (the store ring is null with capacity 0 until first enabled).
uint64_t pgxp_tri_ring(const PGXPTriangleNote** ring, uint32_t* capacity);
uint64_t pgxp_store_ring(const PGXPStoreNote** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity);
// kind 0: RAM word by address, 1: general register 0..33, 2: GTE data
// register 0..31. 1 when the kind and key exist (an address with a slot).
int pgxp_debug_shadow(int kind, uint32_t key, int* valid, uint32_t* value, uint32_t* flags,
                      int32_t* x, int32_t* y, uint32_t* depth);

// ---- Word shadows moved with guest memory ----
// A word's shadow as captured (canonical address: RAM masked to physical
// RAM, others AND 0x1FFFFFFF; the generation at capture; present 1 when the
// shadow was valid for this word).
struct PGXPWordShadowRecord {
  uint32_t address;
  uint32_t word;
  uint32_t generation;
  uint32_t present;
  int32_t x, y;
  uint16_t depth;
  uint16_t flags;
  float projection[4];
};
// 1 when a record was written (an aligned RAM, scratchpad or used GPU-DMA
// arena address below 0xC0000000).
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PGXPWordShadowRecord* out);
// Inside an open, intact checkpoint only: puts a record captured in it back
// for the word at the address (the relocated form for a record captured at
// another address). 1 when the slot was restored.
int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadowRecord* record);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PGXPWordShadowRecord* record);

// ---- Ordering-table hint latches ----
// A word-aligned ordering-table address in 0x800F0000..0x800F7FFF is kept;
// a tagged batch ("CODE", "GLOW", "BOX_" as little-endian words) also in its
// tag's latch. The batch answer prefers CODE, then GLOW, then BOX_, then the
// untagged one (0 when none).
void psx_ot_hint_note_batch(uint32_t ot);
void psx_ot_hint_note_sibling(uint32_t ot);
void psx_ot_hint_note_batch_tagged(uint32_t ot, uint32_t tag);
uint32_t psx_ot_hint_batch();
uint32_t psx_ot_hint_sibling();

// ---- Test hooks ----
void pgxp_test_seed_gte_sxy(int index, uint32_t word, int32_t x, int32_t y, uint32_t depth, int live);
void pgxp_test_get_gte_sxy(int index, uint32_t* word, int32_t* x, int32_t* y, uint32_t* depth,
                           int* live);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth();
int pgxp_test_active();
// 1 (the default): the ALU hook takes its lean rule for sources without
// precision; 0: the full rules always (tests compare the two).
extern int g_pgxp_lean_alu;

// How precise geometry and the GTE reach the GPU, which is built on top of
// guest code execution: the session's texture-correction switch, the GPU's
// decision whether PGXP must be on, and whether a render pass draws
// projectively. Until the GPU installs its table, texture correction stays
// off, PGXP is on exactly while geometry correction is, and nothing draws
// projectively.
struct PgxpGpuLink {
  void (*texture_correction_set)(int on);
  void (*pgxp_rederive_enable)();
  int (*render_projective_enabled)();
};
// Installs the table (kept by pointer); null puts the absent GPU back.
void pgxp_gpu_link_install(const PgxpGpuLink* link);
// The GPU's decision whether PGXP must be on, through the table.
void pgxp_gpu_rederive_enable();
int pgxp_gpu_render_projective_enabled();
