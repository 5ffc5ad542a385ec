// The launcher's boot timing marks on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "launcher/launcher_glue.h"

// Prints the time since the previous mark and since the first one. The first call starts the
// clock, so its own figures are close to zero.
void launcher_boot_timing_mark(const char* stage) {
  using Clock = std::chrono::steady_clock;
  // -1 undecided, 0 off, 1 on; decided once per process.
  static int s_on = -1;
  static Clock::time_point s_t0, s_prev;
  if (s_on < 0) {
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    // Asked only when the first variable is unset or empty, so "0" in the first switches the marks
    // off whatever the second holds.
    if (!v || !*v) v = std::getenv("LNG_BOOT_TIMING");
    s_on = (v && *v && v[0] != '0') ? 1 : 0;
    s_t0 = s_prev = Clock::now();
  }
  if (!s_on) return;
  Clock::time_point now = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now - s_prev), ms(now - s_t0),
               (stage && *stage) ? stage : "?");
  std::fflush(stderr);
  s_prev = now;
}
