#pragma once
// The PC probe (up to 16 guest addresses with per-address counters and a
// small sample log), the cycle watch (guest cycles at which an anchor address
// is reached, or from an anchor to an end address) and the one-shot dirty
// break on a range of branch targets.
//
// The interpreter offers every taken branch and jump target to
// debug_server_dirty_break_maybe_pause while g_debug_branch_watch_armed
// (core/guest_trace.h) is set, which this unit keeps equal to "the cycle
// watch or the dirty break is armed". Nothing feeds the PC probe's counters
// or samples in this build.

#include <cstdint>

#include "core/psx_abi.h"

inline constexpr int kPcProbeSlots = 16;
inline constexpr int kPcProbeSamples = 64;
inline constexpr uint32_t kCycWatchLog = 1024;

struct PcProbeSlot {
  uint32_t pc;
  uint64_t count;
  uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
  uint32_t t0_zero, t0_nonzero;
};

struct PcProbeSample {
  uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

struct CycWatchHit {
  uint32_t hit_index;
  uint32_t pc;
  uint64_t cycles;
};

extern PcProbeSlot s_pc_probe[kPcProbeSlots];
extern int s_pc_probe_n;
extern PcProbeSample s_pc_probe_samples[kPcProbeSamples];
extern uint32_t s_pc_probe_sample_n;
extern uint32_t s_pc_probe_sample_max;
extern int s_pc_probe_armed;

extern int s_cyc_watch_armed;
extern uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys;
extern uint32_t s_cyc_watch_end_raw, s_cyc_watch_end_phys;
extern uint32_t s_cyc_watch_max_hits;
extern uint32_t s_cyc_watch_hits;
extern int s_cyc_watch_in_region;
extern uint64_t s_cyc_watch_region_start;
extern uint32_t s_cyc_watch_last_phys;
extern uint64_t s_cyc_watch_last_cycle;
extern CycWatchHit s_cyc_watch_ring[kCycWatchLog];

extern int s_dirty_break_active;
extern uint32_t s_dirty_break_lo, s_dirty_break_hi;
extern uint64_t s_dirty_break_hits;
extern uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1,
    s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

// The five built-in address lists: list `nd` (2..5; any other value list 1)
// and its length.
const uint32_t* pc_probe_preset(int nd, int* count);
// Disarms and empties the slots and samples (the sample limit stays).
void pc_probe_reset();
// Adds one address (masked to physical; 0 skipped; a full table skips):
// 1 when it is in the table afterwards.
int pc_probe_add(uint32_t address);
// Adds the addresses of a text (cut to 511 characters; separated by commas,
// blanks, tabs and line feeds; each base 0); returns how many it accepted
// (new or already present).
int pc_probe_parse_list(const char* text);
// Arms the PC probe from ZER_OD_INTRO_PROBE and PSX_PC_PROBE (server start).
void pc_probe_from_env();

// Arms the cycle watch: anchor and end raw and physical, at most max_hits
// (clamped to 1..1024) hits, the log and the region state cleared.
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits);
// Disarms; hit count, anchor, end, region state and log cleared (the limit
// and the last seen target and cycle stay).
void cyc_watch_clear();
// Arms the cycle watch from PSX_CYC_WATCH and PSX_CYC_WATCH_N (server start).
void cyc_watch_from_env();

// Arms the dirty break on [lo, hi): the captured values cleared, the hit
// count kept.
void dirty_break_arm(uint32_t lo, uint32_t hi);
void dirty_break_disarm();

// The cycle-watch step, then the dirty break: 1 when the break fired (it
// then disarms itself), else 0.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// Nothing calls it; it does nothing.
void debug_server_cyc_observe(uint32_t pc);
