// Frame generation's pacing tools: slots, plans, steps and phases; the
// breaker, the cost estimator and the ceiling; the pace note; the primitive
// list and the FNV-1a hash.
#include <gtest/gtest.h>

#include "render/gl/fg_pacing.h"

namespace {

TEST(FgPacing, SlotsPlansStepsAndPhases) {
  struct Case {
    double interval, refresh;
    int slots;
    double hz;
  } cases[] = {
      {1.0 / 30, 60, 2, 60.0},  {1.0 / 60, 144, 3, 180.0}, {1.0 / 59.94, 60, 1, 59.94},
      {1.0, 1000, 64, 64.0},    {0.0, 60, 0, 60.0},         {1.0 / 30, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fg_slots(c.interval, c.refresh), c.slots) << c.interval << " on " << c.refresh;
    EXPECT_NEAR(fg_plan_hz(c.interval, c.refresh), c.hz, 1e-9) << c.interval << " on " << c.refresh;
  }
  // 1/30 on 60 Hz: at most one frame; 1/60 on 144 Hz: at most two.
  EXPECT_EQ(fg_plan(15, 1.0 / 30, fg_plan_hz(1.0 / 30, 60), 0.002, 0.001, 0.85), 1);
  EXPECT_EQ(fg_plan(15, 1.0 / 60, fg_plan_hz(1.0 / 60, 144), 0.002, 0.001, 0.85), 2);
  EXPECT_EQ(fg_plan(1, 1.0 / 60, 180, 0.0, 0.0001, 0.85), 1);                // never above the ceiling
  EXPECT_EQ(fg_plan(15, 1.0 / 59.94, fg_plan_hz(1.0 / 59.94, 60), 0, 0.001, 0.85), 0);  // one slot
  EXPECT_EQ(fg_plan(15, 1.0 / 60, 180, 0.0, 0.02, 0.85), 0);                 // too dear: never negative
  EXPECT_EQ(fg_plan(15, 1.0 / 60, 180, 0.0, 0.006, 0.85), 2);
  EXPECT_EQ(fg_plan(15, 1.0 / 60, 180, 0.003, 0.006, 0.85), 1);
  // No estimate: one frame when a third of the budget is left, else none.
  EXPECT_EQ(fg_plan(15, 0.03, 100, 0.0, 0.0, 0.85), 1);
  EXPECT_EQ(fg_plan(15, 0.03, 100, 0.016, 0.0, 0.85), 1);
  EXPECT_EQ(fg_plan(15, 0.03, 100, 0.018, 0.0, 0.85), 0);
  EXPECT_EQ(fg_plan(0, 0.03, 100, 0.0, 0.0, 0.85), 0);
  EXPECT_DOUBLE_EQ(fg_step_s(3, 0.04, 120), 1.0 / 120);
  EXPECT_DOUBLE_EQ(fg_step_s(3, 0.04, 0), 0.01);
  EXPECT_DOUBLE_EQ(fg_step_s(0, -1, 0), 0.0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(0, 500, 1000), 0.5);
  EXPECT_EQ(fg_clock_phase(485, 500, 1000), 0.0);  // exactly 0.985
  EXPECT_DOUBLE_EQ(fg_clock_phase(484, 500, 1000), 0.984);
  EXPECT_EQ(fg_clock_phase(10, 10, 0), 0.0);
  EXPECT_EQ(fg_next_due(1000, 1049, 100), 1100u);  // keeps the cadence
  EXPECT_EQ(fg_next_due(1000, 1050, 100), 1150u);  // half a step late: re-based on now
  EXPECT_EQ(fg_next_due(0, 1000, 100), 1100u);
  EXPECT_EQ(fg_next_due(2000, 1000, 100), 1100u);  // due in the future
}

TEST(FgPacing, BreakerHoldsDoubleUpToTheLongest) {
  FgBreaker b;
  fg_breaker_init(&b, 0.5, 8.0, 2.0);
  EXPECT_EQ(fg_breaker_open(&b, 0.0), 1);
  const double holds[] = {0.5, 1, 2, 4, 8, 8};
  double now = 10.0;
  for (double hold : holds) {
    fg_breaker_trip(&b, "late", now);
    EXPECT_DOUBLE_EQ(b.until - now, hold);
    EXPECT_EQ(fg_breaker_open(&b, now + hold - 0.01), 0);
    EXPECT_EQ(fg_breaker_open(&b, now + hold), 1);
    now += hold + 1.0;  // the next trip comes within the window
  }
  // A trip while holding counts and names its reason but holds no longer.
  fg_breaker_trip(&b, "first", now);
  const double until = b.until;
  fg_breaker_trip(&b, "second", now + 0.1);
  EXPECT_EQ(b.until, until);
  EXPECT_STREQ(b.reason, "second");
  EXPECT_EQ(b.trips, 8u);
  // Beyond the window the hold starts again at the base.
  fg_breaker_trip(&b, "quiet", until + 2.5);
  EXPECT_DOUBLE_EQ(b.cooldown, 0.5);
}

TEST(FgPacing, CostEstimatorColdOutliersAndProbes) {
  FgCost c;
  fg_cost_init(&c, 2.0, 16.0);
  EXPECT_EQ(fg_cost_estimate(&c, 0.0, 0.01), 0.0);
  fg_cost_cold(&c, 2);
  fg_cost_add(&c, 0.5, 0.01);
  fg_cost_add(&c, 0.5, 0.01);
  EXPECT_EQ(c.ema, 0.0);
  EXPECT_EQ(c.cold_discarded, 2u);
  EXPECT_EQ(c.samples, 0u);
  fg_cost_add(&c, 0.001, 0.01);
  EXPECT_DOUBLE_EQ(c.ema, 0.001);
  c.cap_outliers = 1;
  fg_cost_add(&c, 0.1, 0.01);  // 100 x the average counts as 4 x
  EXPECT_DOUBLE_EQ(c.ema, 0.0016);
  c.cap_outliers = 0;
  fg_cost_add(&c, 0.1, 0.01);
  EXPECT_DOUBLE_EQ(c.ema, 0.8 * 0.0016 + 0.2 * 0.1);
  // Over the budget: the average until the back-off has passed, then one
  // probe (0), then the average again until the probe's sample comes.
  const double budget = 0.005;
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 100.0, budget), c.ema);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 101.9, budget), c.ema);
  EXPECT_EQ(fg_cost_estimate(&c, 102.0, budget), 0.0);
  EXPECT_EQ(c.probes, 1u);
  EXPECT_GT(fg_cost_estimate(&c, 102.5, budget), 0.0);
  fg_cost_add(&c, 0.02, budget);  // still too dear: the back-off doubles
  EXPECT_DOUBLE_EQ(c.ema, 0.02);
  EXPECT_DOUBLE_EQ(c.backoff, 4.0);
  EXPECT_GT(fg_cost_estimate(&c, 103.0, budget), 0.0);
  EXPECT_EQ(fg_cost_estimate(&c, 107.0, budget), 0.0);
  // A probe without a sample restarts the over-budget clock after the back-off.
  EXPECT_GT(fg_cost_estimate(&c, 111.0, budget), 0.0);
  EXPECT_EQ(c.probing, 0);
  EXPECT_DOUBLE_EQ(c.over_since, 111.0);
  EXPECT_EQ(fg_cost_estimate(&c, 115.0, budget), 0.0);
  fg_cost_add(&c, 0.001, budget);  // fits again: back-off back to its base
  EXPECT_DOUBLE_EQ(c.backoff, 2.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 116.0, budget), 0.001);
}

TEST(FgPacing, CeilingAndPaceNote) {
  FgCeiling c;
  fg_ceiling_init(&c, 15, 2.0);
  EXPECT_EQ(fg_ceiling_get(&c, 0.0), 15);
  fg_ceiling_trip(&c, 0, 1.0);
  EXPECT_EQ(c.cur, 15);
  fg_ceiling_trip(&c, 1, 1.0);
  EXPECT_EQ(c.cur, 1);
  EXPECT_EQ(fg_ceiling_get(&c, 2.9), 1);
  EXPECT_EQ(fg_ceiling_get(&c, 11.0), 6);  // ten seconds: five steps at once
  fg_ceiling_trip(&c, 4, 12.0);
  EXPECT_EQ(c.cur, 3);

  FgPace p{};
  EXPECT_EQ(fg_pace_note(&p, 1.0, 0.0, 0.1), 0);
  EXPECT_EQ(fg_pace_note(&p, 1.0, 0.05, 0.1), 0);     // first arrival
  EXPECT_EQ(fg_pace_note(&p, 1.05, 0.05, 0.1), 0);
  EXPECT_EQ(fg_pace_note(&p, 1.19, 0.05, 0.1), 0);    // within the tolerance
  EXPECT_DOUBLE_EQ(p.expected, 1.15);
  EXPECT_EQ(fg_pace_note(&p, 1.31, 0.05, 0.1), 1);    // late
  EXPECT_DOUBLE_EQ(p.expected, 1.36);
  EXPECT_EQ(fg_pace_note(&p, 1.2, 0.05, 0.1), 0);     // more than a period early: re-based
  EXPECT_DOUBLE_EQ(p.expected, 1.25);
}

TEST(FgPacing, PrimitiveListAndHash) {
  FgPrimList l{};
  FgPrim prim{};
  for (int i = 0; i < 1024; ++i) {
    prim.index = i;
    ASSERT_EQ(fg_prims_add(&l, &prim), 1);
  }
  EXPECT_EQ(l.cap, 1024u);
  ASSERT_EQ(fg_prims_add(&l, &prim), 1);
  EXPECT_EQ(l.cap, 2048u);
  EXPECT_EQ(l.items[1023].index, 1023);
  fg_prims_reset(&l);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.cap, 2048u);
  fg_prims_free(&l);
  EXPECT_EQ(l.items, nullptr);
  EXPECT_EQ(l.cap, 0u);

  const uint32_t zero = 0;
  EXPECT_EQ(fg_hash(0x811C9DC5u, &zero, 1), 0x4B95F515u);
  const uint32_t abcd = 0x64636261;  // "abcd", least significant byte first
  EXPECT_EQ(fg_hash(0x811C9DC5u, &abcd, 1), 0xCE3479BDu);
  EXPECT_EQ(fg_hash(1234u, &zero, 0), 1234u);
}

}  // namespace
