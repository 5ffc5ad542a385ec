#pragma once
// When stereo pairs take longer than the time budget, whole pairs are
// skipped ("shed"), leaving the last pair on screen, and a probe pair is
// drawn now and then to see whether pairs fit again. Pure operations on one
// record; the caller gives host milliseconds and the measured pair times.
// Every operation accepts a null policy.

#include <cstdint>

struct StereoShedPolicy {
  int32_t enabled;
  double budget_ms;
  double probe_ms;
  int32_t max_streak;
  double hysteresis;
  double avg_ms;
  int32_t shedding;
  int32_t probe_pending;
  int32_t streak;
  uint64_t streak_start_ms;
  uint64_t last_pair_ms;
  int32_t have_last_pair;
  uint64_t pairs_noted;
  uint64_t total_sheds;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK,
// PSX_STEREO_SHED_HYSTERESIS; an unset variable keeps the value.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
// Clears the measurements; configuration, last pair time and total sheds stay.
void stereo_shed_policy_reset(StereoShedPolicy* p);
double stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now_ms, int complete, double pair_ms);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);
