#pragma once
// The Geometry Transformation Engine (coprocessor 2).
//
// Its 32 data and 32 control registers live in CPUState as 64 words in a
// canonical form (see gte_canonicalize_cpu_state); every command runs on a
// working copy, GTEState, built on the stack and written back afterwards.
// Register numbering and names follow the published PlayStation GTE
// documentation.

#include <cstdint>

#include "core/psx_abi.h"

// ---- Register access and commands (compiled code and the interpreter) ----

// One COP2 command with its timing (the GTE stays busy for the command's
// latency).
void gte_execute(CPUState* cpu, uint32_t command);
// The same without the timing step.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);
// MFC2/CFC2: a register number above 31 reads 0.
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
// MTC2/CTC2: a register number above 31 is ignored.
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t value);
// Brings the 64 register words into canonical form (after a wholesale load).
void gte_canonicalize_cpu_state(CPUState* cpu);
// Commands executed; no count is kept (0).
uint64_t gte_get_exec_count();
// The replay sandbox: commands compute and write registers but leave every
// side effect outside the register file alone. begin: 1 opened, 0 already
// open; end: the saved caller address, 0 when none was open.
int gte_replay_side_effects_begin();
uint32_t gte_replay_side_effects_end();

// What an undefined command word does: the guest cannot continue.
// "GTE: undefined command 0x%08X @ PC=0x%08X" to psx_crash.txt, then the
// fatal halt.
[[noreturn]] void gte_undefined_command(CPUState* cpu, uint32_t command);

// The published 257-entry reciprocal table of the unsigned Newton-Raphson
// division, generated on first use.
const uint8_t* gte_reciprocal_table();

// The render passes' projection hook for RTPS/RTPT: may rewrite the rotation
// and translation in CPUState for this one command (returns non-zero when it
// did; they are put back afterwards). Null when none.
extern int (*g_psx_projection_command)(CPUState* cpu, uint32_t command, int is_rtpt);

// ---- Projection hooks (RTPS/RTPT) ------------------------------------------

// The render passes' camera override: an integer rotation of camera space
// (1/4096 units; size 0 means none), a view offset, and when active the
// focal lengths and offsets of the pass's camera, or its double-precision
// transform (m, t in GTE units) while projective drawing is on.
struct PsxRenderPose {
  uint32_t size;  // 176, or 0: no rotation
  int32_t rotation[3][3];
  int32_t view[3];
  uint32_t active;
  uint32_t focal_divisor;  // not 0: the focal lengths scale by H' / divisor
  int32_t fx, fy;
  int32_t ox, oy;
  uint32_t double_transform;
  double m[3][3];
  double t[3];
};
static_assert(sizeof(PsxRenderPose) == 176, "the render pose record is 176 bytes");

// Widescreen ratio (4 * den) : (3 * num) applied to projected X; 1 : 1 for a
// zero or negative argument.
void gte_set_display_aspect(int num, int den);
void gte_get_display_ratio(int* num, int* den);
// Field-of-view scale of the projection distance H; 1 : 1 for a zero or
// negative argument.
void gte_set_fov_scale(int num, int den);
// H' for a projection distance: scaled, clamped to 1..0xFFFF; H unchanged
// while netplay is active (the first time saying so on standard error).
uint32_t gte_effective_h(uint32_t h);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold();
// Minimum (0 without a sample), maximum, samples and far samples of SZ3 in
// the widescreen decisions; reading resets them.
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far);
// Dome expansion of far vertices by (3 * num) : (4 * den) when that exceeds 1.
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_get_dome_ratio(int* num, int* den);
// Guest call sites (up to 32) whose projections take the dome rule.
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count);
// Counts far projections per caller (48 slots); on clears the table.
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* callers, uint32_t* counts, uint32_t* largest, int capacity);
void gte_render_pose_set(const PsxRenderPose* pose);
void gte_render_pose_get(PsxRenderPose* out);
void gte_render_view_set(int32_t x, int32_t y, int32_t z);
void gte_render_view_get(int32_t out[3]);
// The debug server's diagnostic rings, empty.
uint32_t gte_rtp_ring_total();
uint32_t gte_latch_total();
uint32_t gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buf, int size);
int gte_latch_dump_json(char* buf, int size);
int gte_intpl_ring_dump_json(char* buf, int size);
int gte_fstat_dump_json(char* buf, int size);

// ---- Working copy --------------------------------------------------------

namespace Kestralon::GTE {

struct Vec16 {
  int16_t x, y, z;
};
struct Xy16 {
  int16_t x, y;
};

struct GTEState {
  Vec16 V0, V1, V2;
  Xy16 SXY[4];  // SXY0, SXY1, SXY2, SXYP
  uint16_t SZ[4];
  uint8_t RGBC[4];
  uint32_t RGB[4];  // RGB0, RGB1, RGB2, RES1
  int16_t RT[3][3];
  int32_t TR[3];
  int16_t LLM[3][3];
  int32_t BK[3];
  int16_t LCM[3][3];
  int32_t FC[3];
  int32_t OFX, OFY;
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR[4];
  int32_t MAC[4];
  uint16_t OTZ;
  int32_t LZCS;
  uint32_t LZCR;
  uint32_t FLAG;
};

void gte_load(GTEState* g, const CPUState* cpu);
void gte_store(const GTEState* g, CPUState* cpu);

uint32_t gte_mfc2(const GTEState* g, uint8_t reg);
uint32_t gte_cfc2(const GTEState* g, uint8_t reg);
void gte_mtc2(GTEState* g, uint8_t reg, uint32_t value);
void gte_ctc2(GTEState* g, uint8_t reg, uint32_t value);

// Commands on a working copy: each clears FLAG first and sets the summary
// bit last.
void gte_rtps(GTEState* g, uint32_t command);
void gte_rtpt(GTEState* g, uint32_t command);
void gte_nclip(GTEState* g, uint32_t command);
void gte_avsz3(GTEState* g, uint32_t command);
void gte_avsz4(GTEState* g, uint32_t command);
void gte_ncs(GTEState* g, uint32_t command);
void gte_nct(GTEState* g, uint32_t command);
void gte_nccs(GTEState* g, uint32_t command);
void gte_ncct(GTEState* g, uint32_t command);
void gte_ncds(GTEState* g, uint32_t command);
void gte_ncdt(GTEState* g, uint32_t command);
void gte_cc(GTEState* g, uint32_t command);
void gte_cdp(GTEState* g, uint32_t command);
void gte_dpcs(GTEState* g, uint32_t command);
void gte_dpct(GTEState* g, uint32_t command);
void gte_dpcl(GTEState* g, uint32_t command);
void gte_intpl(GTEState* g, uint32_t command);
void gte_sqr(GTEState* g, uint32_t command);
void gte_op(GTEState* g, uint32_t command);
void gte_gpf(GTEState* g, uint32_t command);
void gte_gpl(GTEState* g, uint32_t command);
void gte_mvmva(GTEState* g, uint32_t command);
// One vertex (the shared steps; FLAG is not cleared here).
void gte_rtps_internal(GTEState* g, const Vec16* v, bool last, uint32_t command);
void gte_ncs_internal(GTEState* g, const Vec16* v, uint32_t command);
void gte_nccs_internal(GTEState* g, const Vec16* v, uint32_t command);
void gte_ncds_internal(GTEState* g, const Vec16* v, uint32_t command);

}  // namespace Kestralon::GTE

// ---- Precision records and frame-generation sources (the GPU reads them) ----

// Geometry correction: on allocates the 64 MiB cache of precise positions
// per screen point at the first switch-on (a failed allocation leaves it
// off); both directions clear the statistics, invalidate the cache and let
// the GPU decide again whether PGXP must be on.
void gte_geometry_correction_set(int on);
// 1 while the GTE's precise-geometry correction is on.
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
// Lookups, hits, misses of unrecorded points and of ambiguous ones.
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded,
                                   uint32_t* ambiguous);
// RTPS's record of the precise position (16.16, before clamping) of the
// screen point in `word`.
void gte_geometry_correction_record(uint32_t word, int32_t x, int32_t y);
// 1 and the precise position recorded for exactly this screen point; the
// probe touches no statistics.
int gte_geometry_correction_lookup(uint32_t word, int32_t* out_x, int32_t* out_y);
int gte_geometry_correction_lookup_probe(uint32_t word, int32_t* out_x, int32_t* out_y);
// Speculative GTE work (nestable): the cache is neither written nor read and
// the PGXP shadow is suppressed; a timeline invalidation meanwhile waits for
// the outermost end.
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
int gte_precision_speculative_depth();
// The precision generation (advanced by every invalidation).
uint32_t gte_precision_generation();
// A render transaction's checkpoint of the cache and the PGXP shadow
// (nestable; always ends in a rollback).
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();
// Switches PGXP precision tracking.
void gte_precision_tracking_set(int on);
void gte_precision_invalidate_word();
// 1 while the replay sandbox is open.
int gte_replay_sandbox_open();
// Nonzero when a valid precision record for the key holds this word with a
// nonzero depth: x and y (16.16) and the 16-bit depth are stored.
int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_depth);
// A store of GTE data register `reg` to guest memory at `address` (SWC2).
void gte_precision_store_word(uint32_t address, uint32_t reg);
// ---- Precise NCLIP ----
// Cleared by every GTE register write and command: a zero MAC0 the precise
// positions can decide.
extern int g_gte_nclip_zero_safe;
// NCLIP's precise second opinions on the native MAC0 (geometry correction,
// widescreen precise sign, render pose); returns the MAC0 to store.
int32_t gte_nclip_precise_evaluate(Kestralon::GTE::GTEState* g, int32_t mac0);
// Forgets the precise verdicts (a timeline invalidation).
void gte_nclip_invalidate();
// The sign a normal-clip branch at site should use for MAC0 (-1, 0 or 1).
int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
// The last (previous) NCLIP's precise sign when it was horizontally
// saturated, still current and MAC0 is its native value.
int gte_nclip_native_wide_sign(int32_t mac0, int* out);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* out);
// 1 when a zero MAC0 is to be treated as front-facing.
int gte_nclip_zero_positive(int32_t mac0, uint32_t site);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
struct GteNclipStat {
  uint32_t key, calls, second, third, frame;
};
uint32_t gte_nclip_func_stats(GteNclipStat* out, int capacity);
uint32_t gte_nclip_site_stats(GteNclipStat* out, int capacity);
void gte_nclip_stats_dropped(uint32_t* func, uint32_t* site);
void gte_nclip_stats_reset();
// Every precision record and the whole PGXP shadow become invalid (a state
// load, a wholesale register load).
void gte_precision_timeline_invalidate();
// The frame-generation source table: exists / create or free.
int gte_fg_source_enabled();
void gte_fg_source_set(int on);
// 0, 1 or 2 source records (six fields each) for the screen position in the
// word, from the last 4 frames.
int gte_fg_source_lookup(uint32_t word, uint32_t out[2][6]);
// After a projection (outside a replay): the vertex V of guest code whose
// return address is `source` projected to the screen point in `word`; its
// camera position is (TR * 4096 + RT * V) >> 12 and h the projection
// distance. Nothing while the table is off.
void gte_fg_source_note(uint32_t word, uint32_t source, const int16_t v[3], const int32_t tr[3],
                        const int16_t rt[3][3], uint32_t h);
