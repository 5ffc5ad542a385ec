#pragma once
// A host clock the tests drive: a performance counter at 1 MHz that advances
// by one tick per read (so spins end), sleeps that advance it by the time
// slept and are recorded, and SDL milliseconds set by hand.

#include <cstdint>
#include <vector>

#include "host/present/host_time.h"

namespace host_test {

struct FakeClock {
  static inline uint64_t now = 1'000'000;
  static inline uint64_t ticks_ms = 0;
  static inline std::vector<uint32_t> sleeps;

  static uint64_t counter() { return now++; }
  static uint64_t frequency() { return 1'000'000; }
  static void sleep_micros(uint32_t us) {
    sleeps.push_back(us);
    now += us;
  }
  static uint64_t ticks() { return ticks_ms; }

  static void install(uint64_t start = 1'000'000) {
    now = start;
    ticks_ms = 0;
    sleeps.clear();
    static const PsxHostClock clock{counter, frequency, sleep_micros, ticks};
    psx_host_set_clock(&clock);
  }
  static void remove() { psx_host_set_clock(nullptr); }
};

}  // namespace host_test
