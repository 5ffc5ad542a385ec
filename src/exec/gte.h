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

// 1 while the GTE's precise-geometry correction is on.
int gte_geometry_correction_enabled();
// Nonzero when a valid precision record for the key holds this word with a
// nonzero depth: x and y (16.16) and the 16-bit depth are stored.
int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_depth);
// A store of GTE data register `reg` to guest memory at `address` (SWC2).
void gte_precision_store_word(uint32_t address, uint32_t reg);
// The sign a normal-clip branch at site should use for MAC0 (-1, 0 or 1).
int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
// Every precision record becomes invalid.
void gte_precision_timeline_invalidate();
// The frame-generation source table: exists / create or free.
int gte_fg_source_enabled();
void gte_fg_source_set(int on);
// 0, 1 or 2 source records (six fields each) for the screen position in the
// word, from the last 4 frames.
int gte_fg_source_lookup(uint32_t word, uint32_t out[2][6]);
