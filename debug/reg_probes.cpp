/*
 * Defines the storage behind the register probes and the functions that empty the two traces. Both
 * trace buffers are reached through pointers that start null, so clearing has to work with or
 * without a buffer.
 */
#include "debug/reg_probes.h"

#include <cstring>

uint32_t g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};

uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0, g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0,
         g_s3_smear_tgt = 0, g_s3_smear_frame = 0;

ProbeTraceRecord* s_probe_trace = nullptr;
uint64_t s_probe_trace_seq = 0;
SregTraceRecord* s_sreg_trace = nullptr;
uint64_t s_sreg_trace_seq = 0;
uint8_t* s_sreg_last = nullptr;

// Indexed by register number, 0 to 31: entry 29 is "sp" and entry 31 is "ra".
const char* const kGprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void probe_trace_clear() {
  if (s_probe_trace) std::memset(s_probe_trace, 0, sizeof(ProbeTraceRecord) * kProbeTraceCapacity);
  s_probe_trace_seq = 0;
}

// The two buffers are tested separately, so either may be missing; the sequence returns to 0 in
// any case.
void sreg_trace_clear() {
  if (s_sreg_trace) std::memset(s_sreg_trace, 0, sizeof(SregTraceRecord) * kSregTraceCapacity);
  if (s_sreg_last) std::memset(s_sreg_last, 0, kSregLastBytes);
  s_sreg_trace_seq = 0;
}
