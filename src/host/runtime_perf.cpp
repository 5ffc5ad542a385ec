// Seam: runtime performance telemetry is not built yet; it stays off, so the
// host frame times nothing and no line is printed.
#include "host/runtime_perf.h"

#include "host/host_time.h"

void runtime_perf_frame_begin() {}
void runtime_perf_diag_tick() {}
int runtime_perf_enabled() { return 0; }
void runtime_perf_section_end(uint64_t start, uint64_t* total) {
  const uint64_t now = psx_host_counter();
  if (total && now >= start) *total += now - start;
}
void runtime_perf_frame_end() {}
