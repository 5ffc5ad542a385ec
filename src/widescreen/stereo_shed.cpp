#include "widescreen/stereo_shed.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void stereo_shed_policy_init(StereoShedPolicy* p) {
  if (!p) return;
  std::memset(p, 0, sizeof(*p));
  p->enabled = 1;
  p->probe_ms = 250;
  p->max_streak = 8;
  p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
  if (!p) return;
  if (const char* v = std::getenv("PSX_STEREO_SHED")) p->enabled = *v && *v != '0' ? 1 : 0;
  if (const char* v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) {
    const double d = std::strtod(v, nullptr);
    p->probe_ms = std::isnan(d) ? 10.0 : d < 10.0 ? 10.0 : d > 5000.0 ? 5000.0 : d;
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
    const long n = std::strtol(v, nullptr, 0);
    p->max_streak = n <= 0 ? 1 : n > 240 ? 240 : static_cast<int32_t>(n);
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) {
    const double d = std::strtod(v, nullptr);
    p->hysteresis = std::isnan(d) ? 0.5 : d < 0.5 ? 0.5 : d > 1.0 ? 1.0 : d;
  }
}

void stereo_shed_policy_reset(StereoShedPolicy* p) {
  if (!p) return;
  p->avg_ms = 0;
  p->shedding = 0;
  p->probe_pending = 0;
  p->streak = 0;
  p->streak_start_ms = 0;
  p->pairs_noted = 0;
}

double stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
  if (!p) return 0;
  p->budget_ms = ms > 0 ? ms : 0;
  return p->budget_ms;
}

namespace {
int probe_test(StereoShedPolicy* p, uint64_t now) {
  const uint64_t elapsed = now >= p->streak_start_ms ? now - p->streak_start_ms : 0;
  if (p->streak < p->max_streak && static_cast<double>(elapsed) < p->probe_ms) {
    ++p->streak;
    ++p->total_sheds;
    return 1;
  }
  p->probe_pending = 1;
  p->streak = 0;
  p->streak_start_ms = now;
  return 0;
}
}  // namespace

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms) {
  if (!p || !p->enabled) return 0;
  if (p->avg_ms > p->budget_ms) {
    if (!p->shedding) {
      p->shedding = 1;
      p->streak_start_ms = now_ms;
      p->streak = 0;
    }
    return probe_test(p, now_ms);
  }
  if (p->avg_ms < p->budget_ms * p->hysteresis) {
    p->shedding = 0;
    p->streak = 0;
    return 0;
  }
  return p->shedding ? probe_test(p, now_ms) : 0;
}

double stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now_ms, int complete, double pair_ms) {
  if (!p) return 0;
  const double ms = pair_ms < 0 || std::isnan(pair_ms) ? 0 : pair_ms;
  if (p->probe_pending) {
    p->avg_ms = ms;
    p->probe_pending = 0;
    if (ms <= p->budget_ms) {
      p->shedding = 0;
      p->streak = 0;
    }
  } else {
    p->avg_ms = p->pairs_noted == 0 ? ms : 0.1 * ms + 0.9 * p->avg_ms;
  }
  ++p->pairs_noted;
  if (complete) {
    p->last_pair_ms = now_ms;
    p->have_last_pair = 1;
  }
  return p->avg_ms;
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) {
  return p ? static_cast<uint32_t>(p->streak) : 0;
}

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms) {
  if (!p || !p->shedding || now_ms < p->streak_start_ms) return 0;
  const uint64_t d = now_ms - p->streak_start_ms;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms) {
  if (!p || !p->have_last_pair || now_ms < p->last_pair_ms) return 0;
  return now_ms - p->last_pair_ms;
}
