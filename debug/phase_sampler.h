#pragma once
// The phase sampler: a host thread that wakes every millisecond and counts
// in which execution phase the emulator thread is (interpreter, native
// overlay code, static compiled code, GPU command processing, other), per
// wall-clock second over the last 64 seconds, and which overlay or static
// function addresses are hot. One per process, started with the first debug
// server start and running to the end of the process. It reads the
// emulator's globals as relaxed atomics (a sample may see a stale value)
// and writes only its own tables, which it also keeps as relaxed atomics
// because the report commands read them on the emulator thread.

#include <cstdint>

// Starts the sampler once per process (later calls do nothing).
void phase_sampler_start();
// One sample with the given clock (milliseconds) and readings; the thread's
// step, exposed for tests.
void phase_sampler_sample(uint64_t now_ms, int phase, uint32_t native_addr, uint32_t fn_entry, int in_exception);

struct PhaseProfile {
  uint32_t samples, interp, native, statics, gpu, exc;
  uint64_t samples_total, interp_total;
};
// The counts of the `window` complete seconds before the second of `now_ms`.
PhaseProfile phase_sampler_profile(int window, uint64_t now_ms);
uint64_t phase_sampler_now_ms();

struct PhaseHot {
  uint32_t addr;
  uint64_t samples;
};
// The `set`'s (static when 1, else native) hottest addresses, at most `top`
// of them ranked by count (an equal count keeps the earlier slot first);
// returns how many; *total and *drops the set's phase samples and drops.
int phase_sampler_hot(int statics, int top, PhaseHot* out, uint64_t* total, uint64_t* drops);

// Tests only: zero every table.
void phase_sampler_reset_for_tests();
