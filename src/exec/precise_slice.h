#pragma once
// Precise slices: compiled code asks before each block whether it may run
// the block natively (psx_slice_block_impl, see dirty_ram_interp.h). A block
// that could cross the next device event, or meets an interrupt already
// deliverable, runs here in the interpreter one instruction at a time, with
// the interrupt delivered at the exact instruction boundary; execution hands
// back to compiled code at the first dispatchable address after that.
//
// Beside it: the span runner, which interprets one guest routine for a mod
// or a render pass, and the slice counters the diagnostics file reports.
// Main thread only. The host frames here hold only trivially destructible
// objects, and every run ends by status.

#include <cstdint>

#include "core/psx_abi.h"

// The switch (PSX_PRECISE_SLICE "1"), read once at start-up.
extern int g_psx_precise_slice;

// The gate's lease, handed to compiled code through the inline record: when
// the gate declines a block in its common case it also writes here the
// cycle before which it would decline every block the same way (a block of
// n instructions at cycle t with t + n below it), as long as no device
// service runs, no charge is batched and no call into the run-time comes
// between; 0 when it hands none (every other answer).
extern uint64_t g_slice_lease;
// 0: the gate hands no lease (tests compare the runs with and without it).
extern int g_slice_lease_on;
// The gate's calls; the blocks it decided on beyond its common case, and a
// digest of those decisions (pc, cycle and answer, in order): two runs whose
// gates decided alike have equal counts and digests.
extern uint64_t g_slice_gate_calls, g_slice_decided, g_slice_decided_digest;

// Runs precisely from cpu->pc until one of the exit reasons below.
void psx_run_precise(CPUState* cpu);

// Exit reasons of a precise run (g_slice_exit_reason).
enum PreciseExitReason : uint32_t {
  kPreciseExitNone = 0,
  kPreciseExitDispatchable = 1,  // reached a dispatchable address
  kPreciseExitUnsupported = 2,   // an instruction the interpreter refuses
  kPreciseExitBail = 3,          // a call bail-out was raised
  kPreciseExitBudget = 4,        // 200000 instructions without an exit
};
inline constexpr uint32_t kPreciseBudget = 200000;

// Interprets the routine [start, end) (one segment, word-aligned): 1 when it
// ran from start to end; else 0 with the failure record
// (dirty_ram_span_last_failure).
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t limit);

// Span failure reasons.
enum SpanFailure : uint32_t {
  kSpanPcZero = 1,
  kSpanLeft = 2,          // left the span other than through a recognised call
  kSpanBail = 3,
  kSpanLimit = 4,
  kSpanRefused = 5,       // the dispatcher refused an address inside the span
  kSpanBadArguments = 6,
  kSpanWrongReturn = 7,   // a call returned to a pc other than its return address
};
struct SpanFailureRecord {
  uint32_t reason, pc, start, end, ra, unexpected_pc;
  uint64_t insns;
};
static_assert(sizeof(SpanFailureRecord) == 32, "the record's 32 bytes");

// Diagnostic state.
extern uint32_t g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound;
extern uint64_t g_slice_probe_cycle;
extern int g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint64_t g_source_cpu_facts_hits, g_source_cpu_facts_fills, g_source_cpu_facts_uncached;
extern uint64_t g_sd_nd_taken, g_sd_nd_declined_by_check;
extern uint32_t g_sd_nd_first_declined_pc;
extern uint64_t g_sd_nd_in_exception, g_sd_nd_cooldown;
extern uint32_t g_sd_nd_first_inexc_pc, g_sd_nd_first_cooldown_pc;

// Tests: the switches read again (the environment cache reset first) and
// the counters and records cleared.
void psx_precise_slice_reset_for_tests();
