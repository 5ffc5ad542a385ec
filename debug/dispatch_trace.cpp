// Seam: the dispatch trace rings are not built yet. Nothing records into the
// dispatch ring (its sequence stays 0 and every entry reads 0), and jumps to
// addresses without code are not kept.
#include "debug/dispatch_trace.h"

#include "core/report_links.h"

void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }
uint64_t crash_trace_unknown_seq_get() { return 0; }
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t) {
  if (out) *out = PsxUnknownDispatchRecord{};
}

void debug_server_trace_dispatch(CPUState*, uint32_t) {}
void debug_server_log_probe(uint32_t, uint32_t, uint32_t) {}
