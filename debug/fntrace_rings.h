#pragma once
// The function entry and exit rings with their shadow-stack counters and
// address filter, the call-focus ring, and the last function entered.
//
// No recorder writes these rings in this run-time (the function-entry hook
// does nothing), so they are never allocated: the commands that read them
// answer with totals of 0 and empty lists. Their forms hold for any content:
// a ring is read only through the pointers below, null while it does not
// exist. The counters and the filter are reset at every start of the debug
// server. (The function-trace ring of dispatched functions, which the
// back end does feed, is exec/fntrace.h.)
//
// Emulator thread only; the phase sampler also reads g_psx_last_fn_entry.

#include <cstdint>

#include "base/relaxed_global.h"
#include "core/psx_abi.h"

inline constexpr uint32_t kFnRingSize = 262144;
inline constexpr uint32_t kCallFocusSize = 1048576;

struct FnEntryRecord {
  uint64_t seq, exit_seq;
  uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
  uint64_t seq, entry_seq;
  uint32_t func, v0, v1, depth, frame;
};
// A call-focus record: its number and fifty values in the order of the
// reply keys of call_focus_dump (func through objea).
inline constexpr int kCallFocusValues = 50;
struct CallFocusRecord {
  uint64_t seq;
  uint32_t v[kCallFocusValues];
};

// The rings (null: not allocated) and their record counts.
extern FnEntryRecord* s_fn_entry;
extern FnExitRecord* s_fn_exit;
extern uint64_t s_fn_entry_seq, s_fn_exit_seq;
// Shadow-stack depth and the counters of the entry and exit bookkeeping.
extern uint32_t s_fn_stack_top;
extern uint64_t s_fn_unmatched_returns, s_fn_stack_overflows, s_fn_tail_calls, s_fn_direct_seen,
    s_fn_direct_no_cpu, s_fn_direct_filtered;
// The address filter of the entry and exit records.
extern int s_fn_trace_active;
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi;

extern CallFocusRecord* s_call_focus;
extern uint64_t s_call_focus_seq;

// The guest address last given to debug_server_log_call_entry_fn (the phase
// sampler and the guest cycle profile read it).
extern psx::RelaxedGlobal<uint32_t> g_psx_last_fn_entry;
void debug_server_log_call_entry_fn(uint32_t addr);
// The function-entry hook; records nothing in this run-time.
void debug_server_log_call_entry_cpu(CPUState* cpu);

// Every start of the server: both sequences, the stack top and the six
// counters 0, the filter inactive over 0..0xFFFFFFFF, then PSX_FN_FILTER
// ("lo<sep>hi", sep one of , - : ; with blanks and tabs around it, both
// numbers base 0): active over lo..hi when both parse and lo < hi.
void fntrace_rings_on_start();
// fn_clear: both sequences, the stack top and the six counters 0, the rings
// zero-filled when they exist; the filter stays.
void fntrace_rings_clear();
// call_focus_reset: the sequence 0 and the ring zero-filled when it exists.
void call_focus_reset();
