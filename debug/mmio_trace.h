#pragma once
// The I/O register traces: the MMIO trace ring (writes) and the MMIO
// read-trace ring with its list of watched I/O ranges. The bus's I/O hooks
// (debug_server_trace_mmio_read/_write) record nothing in this build, so the
// rings are never allocated and stay empty at their stated capacity.

#include <cstdint>

inline constexpr uint32_t kMmioTraceCapacity = 262144;
inline constexpr int kMmioRtraceMaxRanges = 8;

struct MmioTraceRecord {
  uint64_t seq;
  uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
  uint8_t w;
};
static_assert(sizeof(MmioTraceRecord) == 80, "an I/O trace record is 80 bytes");

struct MmioRange {
  uint32_t lo, hi;
};

extern MmioTraceRecord* s_mmio_trace;
extern uint64_t s_mmio_trace_seq;
extern uint32_t s_mmio_trace_head;
extern MmioTraceRecord* s_mmio_rtrace;
extern uint64_t s_mmio_rtrace_seq;
extern uint32_t s_mmio_rtrace_head;
extern MmioRange s_mmio_rtrace_ranges[kMmioRtraceMaxRanges];
extern int s_mmio_rtrace_range_count;

// Start of the server: counters 0, the two built-in read ranges (the CD-ROM
// controller's registers, I_STAT and I_MASK).
void mmio_trace_on_start();
