// Seam: the precise slice loop is not built yet; no slice ever fires or
// exits, so its counters stay 0.
#include "exec/slice_diag.h"

uint64_t g_slice_fired = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;

// Seam: without the precise slice loop there is nothing to write.
void psx_slice_diag_write(const char*) {}
void psx_slice_probe_state(PsxSliceProbe* out) {
  if (out) *out = PsxSliceProbe{};
}
