/*
 * Defines the storage and counters shared by the two I/O trace rings and puts them back to their
 * starting state, while the bus hooks have empty bodies.
 */
#include "debug/mmio_trace.h"

#include "debug/debug_server.h"

MmioTraceRecord* s_mmio_trace = nullptr;
uint64_t s_mmio_trace_seq = 0;
uint32_t s_mmio_trace_head = 0;
MmioTraceRecord* s_mmio_rtrace = nullptr;
uint64_t s_mmio_rtrace_seq = 0;
uint32_t s_mmio_rtrace_head = 0;
MmioRange s_mmio_rtrace_ranges[kMmioRtraceMaxRanges];
int s_mmio_rtrace_range_count = 0;

void mmio_trace_on_start() {
  s_mmio_trace_seq = 0;
  s_mmio_trace_head = 0;
  s_mmio_rtrace_seq = 0;
  s_mmio_rtrace_head = 0;
  // hi is exclusive: this range covers the four byte registers 0x1F801800 to 0x1F801803.
  s_mmio_rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
  s_mmio_rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
  s_mmio_rtrace_range_count = 2;
}

// The bus calls these on I/O register accesses; nothing is traced.
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write() {}
