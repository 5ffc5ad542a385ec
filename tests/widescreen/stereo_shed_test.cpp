// The stereo shedding policy: when pairs run over the budget whole pairs are
// skipped, with a probe pair now and then.
#include "widescreen/stereo_shed.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(StereoShed, OverTheBudgetEightPairsAreShedThenAProbe) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, 10);
  stereo_shed_policy_note_pair(&p, 1000, 1, 12);
  EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 12.0);
  int sheds = 0;
  uint64_t now = 1000;
  while (stereo_shed_policy_should_shed(&p, now)) {
    ++sheds;
    now += 16;
    ASSERT_LT(sheds, 100);
  }
  EXPECT_EQ(sheds, 8);
  EXPECT_EQ(p.probe_pending, 1);
  EXPECT_EQ(p.total_sheds, 8u);
  // The probe fits: the streak ends.
  stereo_shed_policy_note_pair(&p, now, 1, 9);
  EXPECT_EQ(p.shedding, 0);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 16), 0);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now + 16), 0u);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now + 16), 16u);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now - 1), 0u);
}

TEST(StereoShed, ProbeTimeHysteresisAndShortStreaks) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  EXPECT_EQ(stereo_shed_policy_set_budget(&p, -3), 0.0);
  stereo_shed_policy_set_budget(&p, 10);
  stereo_shed_policy_note_pair(&p, 0, 1, 20);
  // 250 ms after the streak start a probe is due even below the streak limit.
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 100), 1);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 99), 0u);  // before the start
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 300), 200u);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 350), 0);
  // A probe over the budget keeps shedding; an average inside the band too.
  stereo_shed_policy_note_pair(&p, 350, 1, 9.5);
  EXPECT_EQ(p.shedding, 0);  // 9.5 fits the budget
  p.shedding = 1;
  p.avg_ms = 9.5;  // inside [9, 10]
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 360), 1);
  p.avg_ms = 8.9;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 370), 0);
  EXPECT_EQ(p.shedding, 0);

  // With a streak of 1 shedding alternates with probes.
  stereo_shed_policy_init(&p);
  p.max_streak = 1;
  stereo_shed_policy_set_budget(&p, 10);
  stereo_shed_policy_note_pair(&p, 0, 1, 20);
  const int expect[6] = {1, 0, 1, 0, 1, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, i), expect[i]) << i;
    if (!expect[i]) stereo_shed_policy_note_pair(&p, i, 1, 20);
  }
  // A negative pair time is noted as 0; reset keeps the total.
  stereo_shed_policy_note_pair(&p, 10, 0, -5);
  EXPECT_DOUBLE_EQ(p.avg_ms, 0.9 * 20);
  const uint64_t total = p.total_sheds;
  stereo_shed_policy_reset(&p);
  EXPECT_EQ(p.total_sheds, total);
  EXPECT_EQ(p.pairs_noted, 0u);
  // A null policy is accepted everywhere.
  EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
  EXPECT_EQ(stereo_shed_policy_note_pair(nullptr, 0, 1, 5), 0.0);
}

TEST(StereoShed, EnvironmentSettings) {
  const struct {
    const char* name;
    const char* value;
    double probe;
    int streak;
    double hysteresis;
    int enabled;
  } cases[] = {
      {"PSX_STEREO_SHED_PROBE_MS", "5", 10, 8, 0.9, 1},
      {"PSX_STEREO_SHED_PROBE_MS", "9999", 5000, 8, 0.9, 1},
      {"PSX_STEREO_SHED_PROBE_MS", "fast", 10, 8, 0.9, 1},
      {"PSX_STEREO_SHED_MAX_STREAK", "0", 250, 1, 0.9, 1},
      {"PSX_STEREO_SHED_MAX_STREAK", "-4", 250, 1, 0.9, 1},
      {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 250, 16, 0.9, 1},
      {"PSX_STEREO_SHED_MAX_STREAK", "1000", 250, 240, 0.9, 1},
      {"PSX_STEREO_SHED_HYSTERESIS", "0.2", 250, 8, 0.5, 1},
      {"PSX_STEREO_SHED_HYSTERESIS", "1.5", 250, 8, 1.0, 1},
      {"PSX_STEREO_SHED", "0", 250, 8, 0.9, 0},
      {"PSX_STEREO_SHED", "", 250, 8, 0.9, 0},
      {"PSX_STEREO_SHED", "yes", 250, 8, 0.9, 1},
  };
  for (const auto& c : cases) {
    ::setenv(c.name, c.value, 1);
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    ::unsetenv(c.name);
    EXPECT_EQ(p.probe_ms, c.probe) << c.name << "=" << c.value;
    EXPECT_EQ(p.max_streak, c.streak) << c.name << "=" << c.value;
    EXPECT_EQ(p.hysteresis, c.hysteresis) << c.name << "=" << c.value;
    EXPECT_EQ(p.enabled, c.enabled) << c.name << "=" << c.value;
  }
}
