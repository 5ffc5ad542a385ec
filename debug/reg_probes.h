#pragma once
// Register snapshot probes: the return-address load watch, the s3 smear
// watch, the probe trace and the saved-register trace. Nothing takes the
// snapshots or records into the two traces in this build: the snapshots keep
// their start values (valid 0) and the traces are never allocated, so their
// commands report the empty state at the stated capacities.

#include <cstdint>

inline constexpr uint32_t kProbeTraceCapacity = 65536;
inline constexpr uint32_t kSregTraceCapacity = 262144;

struct ProbeTraceRecord {
  uint64_t seq;
  uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
  uint8_t in_exc;
};
static_assert(sizeof(ProbeTraceRecord) == 80, "a probe record is 80 bytes");

struct SregTraceRecord {
  uint64_t seq;
  uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3;
  uint32_t a0, a1, a2, a3, stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
  uint32_t task_ptr, task_state, task_mode, task_submode, frame;
  uint8_t reason;
};
static_assert(sizeof(SregTraceRecord) == 144, "a saved-register record is 144 bytes");

extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];

extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern uint32_t g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
    g_s3_smear_tgt, g_s3_smear_frame;

extern ProbeTraceRecord* s_probe_trace;
extern uint64_t s_probe_trace_seq;
extern SregTraceRecord* s_sreg_trace;
extern uint64_t s_sreg_trace_seq;
// The per-thread last values that go with the saved-register trace.
extern uint8_t* s_sreg_last;
inline constexpr uint32_t kSregLastBytes = 1280;

// Zero the probe trace, respectively the saved-register trace and the
// last-values table, with their sequences.
void probe_trace_clear();
void sreg_trace_clear();

// The general register names in register order ("zero" .. "ra").
extern const char* const kGprNames[32];
