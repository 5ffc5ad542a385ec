#include "launcher/progress_text.h"

#include <time.h>

#include <cstdio>

std::string progress_duration_text(double seconds) {
  const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%ld s", s);
  else
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  return text;
}

std::string progress_estimate_text(double elapsed, double fraction) {
  if (fraction < 0.02 || fraction >= 1.0 || elapsed < 1.0) return "";
  return "about " + progress_duration_text(elapsed * (1.0 - fraction) / fraction) + " left";
}

std::string progress_estimate_next(ProgressEstimate* e, double elapsed, double fraction) {
  if (!e) return progress_estimate_text(elapsed, fraction);
  if (fraction >= 1.0 || e->outlived) return "";
  // The rate so far, when enough is done to tell; an estimate that would
  // end later than the one already given is not told.
  if (fraction >= 0.02 && elapsed >= 1.0) {
    const double end = elapsed + elapsed * (1.0 - fraction) / fraction;
    if (!e->has_end || end < e->end) {
      e->end = end;
      e->has_end = true;
    }
  }
  if (!e->has_end) return "";
  const double left = e->end - elapsed;
  // Past its end (what would read "about 0 s left"), the guess was wrong.
  if (left < 0.5) {
    e->outlived = true;
    return "";
  }
  return "about " + progress_duration_text(left) + " left";
}

double progress_clock_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
