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
