#pragma once
// The interpreter slice loop's counters and its last exit record, printed
// when a run completes.

#include <cstdint>

extern uint64_t g_slice_fired;
extern uint32_t g_slice_exit_pc;
extern uint32_t g_slice_exit_reason;
extern uint32_t g_slice_exit_iter;
extern uint32_t g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty;
extern uint32_t g_slice_exit_in_text;
extern uint32_t g_slice_exit_want;

// Writes the precise-slice diagnostics file into `directory` (the end of an
// input-route observation).
void psx_slice_diag_write(const char* directory);

// The interpreter slice's last probe: pc, deadline, bound, cycle and the
// interrupt-take count.
struct PsxSliceProbe {
  uint32_t pc, deadline, bound;
  uint64_t cycle, takes;
};
void psx_slice_probe_state(PsxSliceProbe* out);
