/*
 * Supplies the time readings and waits that keep the frame loop on schedule. Counter reads and
 * microsecond sleeps go through a replaceable clock, s_clock, while the millisecond sleep and the
 * monotonic clock always use the system directly. The frame pacer builds on the deadline wait,
 * which sleeps in slices and spins at the end.
 */
#include "host/present/host_time.h"

#include <cerrno>
#include <ctime>

#include "sdl/psx_sdl.h"

namespace {

void real_sleep_micros(uint32_t us) {
  // Whole seconds are split off because nanosleep rejects a nanosecond field of 1,000,000,000 or
  // more. After a signal the loop goes on with the time left.
  if (us == 0) return;
  timespec req{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

PsxHostClock s_clock{psx_sdl_performance_counter, psx_sdl_performance_frequency,
                     real_sleep_micros, psx_sdl_ticks_ms};

}  // namespace

void psx_host_set_clock(const PsxHostClock* clock) {
  // Starting from the defaults means a null field gets SDL's function or the real sleep, not that
  // of a clock set earlier.
  s_clock = {psx_sdl_performance_counter, psx_sdl_performance_frequency, real_sleep_micros,
             psx_sdl_ticks_ms};
  if (!clock) return;
  if (clock->counter) s_clock.counter = clock->counter;
  if (clock->frequency) s_clock.frequency = clock->frequency;
  if (clock->sleep_micros) s_clock.sleep_micros = clock->sleep_micros;
  if (clock->ticks_ms) s_clock.ticks_ms = clock->ticks_ms;
}

uint64_t psx_host_counter() { return s_clock.counter(); }
uint64_t psx_host_frequency() { return s_clock.frequency(); }
uint64_t psx_host_ticks_ms() { return s_clock.ticks_ms(); }

void psx_host_sleep_micros(uint32_t us) {
  if (us == 0) return;
  s_clock.sleep_micros(us);
}

void psx_host_sleep_ms(uint32_t ms) {
  if (ms == 0) return;
  if (ms > 1000000u) ms = 1000000u;
  timespec req{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint64_t psx_host_mono_ms() {
  timespec ts{};
  // Without a monotonic clock this falls back to calendar time in whole seconds.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return static_cast<uint64_t>(time(nullptr)) * 1000u;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_wait) {
  if (frequency == 0 || max_wait == 0 || deadline == 0) return 0;
  const uint64_t start = s_clock.counter();
  if (deadline <= start) return 0;
  if (deadline - start > max_wait) deadline = start + max_wait;
  // Slices of at most one second keep the microsecond result within 32 bits.
  const uint64_t slice = max_wait < frequency ? max_wait : frequency;
  uint64_t now = start;
  while (now < deadline) {
    uint64_t remaining = deadline - now;
    if (remaining > slice) remaining = slice;
    // At 1,000,000 Hz with 5000 ticks left it sleeps 4800 us and spins the rest. The spin does not
    // sleep, so a substituted counter must advance by itself.
    const uint64_t r = remaining * 1000000u / frequency;
    // Sleep to within 200 us of the deadline; spin the last stretch.
    if (r > 300) psx_host_sleep_micros(static_cast<uint32_t>(r - 200));
    now = s_clock.counter();
  }
  return now - start;
}

uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency,
                                    uint64_t max_wait) {
  if (frequency == 0 || max_wait == 0 || now >= deadline) return 0;
  uint64_t remaining = deadline - now;
  if (remaining > max_wait) remaining = max_wait;
  if (remaining > frequency) remaining = frequency;
  const uint64_t r = remaining * 1000000u / frequency;
  return r > 300 ? static_cast<uint32_t>(r - 200) : 0;
}

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency,
                               uint64_t max_wait) {
  if (now >= deadline || frequency == 0) return 0;
  uint64_t remaining = deadline - now;
  if (remaining > max_wait) remaining = max_wait;
  const uint64_t ms = remaining * 1000u / frequency;
  // Stops a millisecond early to absorb a late wake-up: 10.7 ms left gives 9, under 2 ms gives 0.
  return ms < 2 ? 0 : static_cast<uint32_t>(ms - 1);
}

void frame_pacer_wait(uint64_t* deadline, double period_ms, void (*serve)()) {
  if (!deadline) return;
  const uint64_t frequency = s_clock.frequency();
  const double ticks = static_cast<double>(frequency) * period_ms / 1000.0;
  const uint64_t period_ticks = ticks > 0.0 ? static_cast<uint64_t>(ticks) : 0;
  const uint64_t now = s_clock.counter();
  uint64_t d = *deadline;
  // With 20 ms periods, a loop 50 ms late keeps its schedule and catches up without waiting; from
  // 240 ms it restarts.
  if (d == 0 || now >= d + 12 * period_ticks) {
    // Not started, or hopelessly behind (a pause, a stall): start over.
    d = now + period_ticks;
  } else if (d > now) {
    if (serve && d - now <= period_ticks) {
      const uint64_t ms = frequency >= 1000 ? frequency / 1000 : 1;
      uint64_t t = now;
      // Stops about 2 ms early and leaves the precise end to the wait below, which returns at once
      // if serve overran the deadline.
      while (d > t && d - t > 2 * ms) {
        psx_host_sleep_micros(1000);
        serve();
        t = s_clock.counter();
      }
    }
    psx_host_wait_until(d, frequency, period_ticks);
    // Advances from the deadline, not from the current time, so small wake-up errors do not add
    // up.
    d += period_ticks;
  } else {
    // Late by less than twelve periods: run back to back until caught up.
    d += period_ticks;
  }
  *deadline = d;
}
