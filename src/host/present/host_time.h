#pragma once
// Host time: the frame pacer that holds the host frame loop to a fixed period
// of wall-clock time on the performance counter, the waits it is built from,
// and a monotonic millisecond clock with two sleeps that survive signals.
//
// The pacer keeps an absolute schedule: a late frame is made up by the
// following ones, and a loop twelve or more periods behind starts over.

#include <cstdint>

// Waits, if needed, until the pacer's deadline and advances the schedule by
// one period. A deadline of 0 means "not started": that call never waits.
// With `serve`, a wait longer than a couple of milliseconds sleeps in
// millisecond slices and calls it between them (the debug server's requests
// are answered while a fast guest waits for its frame, not a frame later).
void frame_pacer_wait(uint64_t* deadline, double period_ms, void (*serve)() = nullptr);

// Waits until the performance counter reaches `deadline`, never longer than
// `max_wait` ticks; returns the ticks waited (0 when it did not wait). Sleeps
// in slices and spins only the last few hundred microseconds.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_wait);
// Microseconds a caller may sleep before spinning towards the deadline (the
// rule of one slice of psx_host_wait_until).
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency,
                                    uint64_t max_wait);
// Whole milliseconds a caller may sleep before the deadline.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency,
                               uint64_t max_wait);

// Milliseconds of a monotonic clock.
uint64_t psx_host_mono_ms();
// Sleeps that resume after signal interruptions; 0 returns at once.
void psx_host_sleep_micros(uint32_t us);
// Capped at 1,000,000 ms.
void psx_host_sleep_ms(uint32_t ms);

// The performance counter the pacer and the frame diagnostics read. By
// default SDL's counter and sleeps in real time; tools and tests may put in a
// clock of their own (null fields keep the default for that field).
struct PsxHostClock {
  uint64_t (*counter)();
  uint64_t (*frequency)();
  void (*sleep_micros)(uint32_t us);
  uint64_t (*ticks_ms)();
};
void psx_host_set_clock(const PsxHostClock* clock);
uint64_t psx_host_counter();
uint64_t psx_host_frequency();
// SDL milliseconds (the clock's, when one is put in).
uint64_t psx_host_ticks_ms();
