// The precise slices' diagnostics file, rewritten whole at every boundary of
// an input-route observation, and the last gate decision for the route's
// CPU-boundary probe.
#include "exec/slice_diag.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"

namespace {

std::string diag_text() {
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "{\n"
                "  \"schema\": \"psx-slice-diag-v2\",\n"
                "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
                "  \"precise_slice_enabled\": %d,\n"
                "  \"slices_fired\": %" PRIu64 ",\n"
                "  \"slice_irqs\": %" PRIu64 ",\n"
                "  \"interpreted_instructions\": %" PRIu64 ",\n"
                "  \"last_gate\": {\"pc\": %" PRIu32 ", \"deadline\": %" PRIu32 ", \"bound\": %" PRIu32
                ", \"cycle\": %" PRIu64 "},\n"
                "  \"last_exit\": {\"pc\": %" PRIu32 ", \"reason\": %" PRIu32 ", \"iterations\": %" PRIu32 "},\n"
                "  \"block_facts_cache\": {\"hits\": %" PRIu64 ", \"fills\": %" PRIu64 ", \"uncached\": %" PRIu64
                "}\n"
                "}\n",
                g_psx_precise_slice, g_slice_fired, g_slice_irq_taken, g_dirty_ram_insns_run, g_slice_probe_pc,
                g_slice_probe_deadline, g_slice_probe_bound, g_slice_probe_cycle, g_slice_exit_pc,
                g_slice_exit_reason, g_slice_exit_iter, g_source_cpu_facts_hits, g_source_cpu_facts_fills,
                g_source_cpu_facts_uncached);
  return buf;
}

}  // namespace

void psx_slice_diag_write(const char* directory) {
  if (!directory) return;
  const std::size_t n = std::strlen(directory);
  // The whole path (folder, separator, name) must stay below 4096 bytes.
  if (n + std::strlen("/slice-diag.json") >= 4096) return;
  const std::string path = std::string(directory) + "/slice-diag.json";
  // Written beside and renamed over: a reader never sees half a file, and a
  // failed write leaves the last one as it was.
  (void)psx::atomic_write_file(path, diag_text(), nullptr);
}

void psx_slice_probe_state(PsxSliceProbe* out) {
  if (!out) return;
  *out = PsxSliceProbe{g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound, g_slice_probe_cycle,
                       g_slice_irq_taken};
}
