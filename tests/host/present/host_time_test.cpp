// The frame pacer and the host-time waits, on a clock the test drives.
#include <ostream>
#include <gtest/gtest.h>

#include <numeric>

#include "host/fake_clock.h"
#include "host/present/host_time.h"

using host_test::FakeClock;

namespace {

// The fake clock goes in before each test of this fixture and comes out after it, so the plain
// HostWait and HostTime tests below do not use it. Time and sleeps are read back from FakeClock's
// static members.
class PacerTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeClock::install(); }
  void TearDown() override { FakeClock::remove(); }
  static constexpr double kPeriodMs = 10.0;
  // Must agree with kPeriodMs: 10 ms at one tick per microsecond is 10,000 ticks.
  static constexpr uint64_t kPeriod = 10'000;  // ticks at 1 MHz
};

TEST_F(PacerTest, FirstCallNeverWaitsAndTheSecondWaitsOnePeriodAfterIt) {
  // A zero deadline means no schedule yet, so the first call only sets one, a period from now.
  uint64_t deadline = 0;
  const uint64_t start = FakeClock::now;
  frame_pacer_wait(&deadline, kPeriodMs);
  EXPECT_TRUE(FakeClock::sleeps.empty());
  EXPECT_EQ(deadline, start + kPeriod);

  frame_pacer_wait(&deadline, kPeriodMs);
  EXPECT_FALSE(FakeClock::sleeps.empty());
  EXPECT_GE(FakeClock::now, start + kPeriod);
  EXPECT_LT(FakeClock::now, start + kPeriod + 400);  // released within the spin margin
  EXPECT_EQ(deadline, start + 2 * kPeriod);
}

// A wait that serves the debug server answers it about every millisecond
// and still ends at the deadline, a period after the last.
uint64_t s_serves = 0;
// Written only while s_serves is 0, so zeroing the counter also re-arms this time.
uint64_t s_first_serve_at = 0;
void count_serve() {
  if (s_serves++ == 0) s_first_serve_at = FakeClock::now;
}

TEST_F(PacerTest, AServedWaitAnswersEveryMillisecondAndKeepsTheSchedule) {
  uint64_t deadline = 0;
  const uint64_t start = FakeClock::now;
  frame_pacer_wait(&deadline, kPeriodMs, count_serve);
  // The first call merely starts the schedule. Clearing the count here makes both statics describe
  // the second wait alone.
  s_serves = 0;
  frame_pacer_wait(&deadline, kPeriodMs, count_serve);
  EXPECT_GE(s_serves, 7u);
  EXPECT_LE(s_serves, 10u);
  EXPECT_LE(s_first_serve_at, start + 1'100);
  EXPECT_GE(FakeClock::now, start + kPeriod);
  EXPECT_LT(FakeClock::now, start + kPeriod + 400);
  EXPECT_EQ(deadline, start + 2 * kPeriod);
}

struct LateCase {
  uint64_t periods_late;
  bool restarts;
};

// GoogleTest finds this by argument-dependent lookup and names the failing case with it instead of
// dumping the struct's bytes.
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.periods_late << " periods late"; }

class PacerLateTest : public PacerTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(PacerLateTest, ElevenPeriodsLateCatchesUpTwelveRestarts) {
  const LateCase c = GetParam();
  // Not zero, because a zero deadline would start a new schedule instead of being late.
  const uint64_t deadline0 = 5'000'000;
  uint64_t deadline = deadline0;
  FakeClock::now = deadline0 + c.periods_late * kPeriod;
  const uint64_t now = FakeClock::now;
  frame_pacer_wait(&deadline, kPeriodMs);
  EXPECT_TRUE(FakeClock::sleeps.empty()) << "a late frame never waits";
  if (c.restarts) {
    // The missed periods are dropped: 12 late puts now at 5,120,000 and the next deadline at
    // 5,130,000.
    EXPECT_EQ(deadline, now + kPeriod);
  } else {
    // Only one period is added, however late the frame is. For 11 late, now is 5,110,000 and the
    // deadline 5,010,000; ten more calls bring it to 5,110,000, each entered with a deadline
    // already past.
    EXPECT_EQ(deadline, deadline0 + kPeriod);
    // The next frames run back to back until the schedule is met again.
    for (uint64_t i = 0; i + 1 < c.periods_late; ++i) frame_pacer_wait(&deadline, kPeriodMs);
    EXPECT_TRUE(FakeClock::sleeps.empty());
  }
}

// 11 and 12 sit on either side of the restart limit.
INSTANTIATE_TEST_SUITE_P(Table, PacerLateTest,
                         ::testing::Values(LateCase{1, false}, LateCase{11, false},
                                           LateCase{12, true}, LateCase{50, true}));

TEST_F(PacerTest, ZeroPeriodNeverWaitsAndNeverAdvancesPastNow) {
  uint64_t deadline = 0;
  for (int i = 0; i < 5; ++i) {
    frame_pacer_wait(&deadline, 0.0);
    EXPECT_LE(deadline, FakeClock::now);
  }
  EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(PacerTest, WaitIsCappedAtTheMaximum) {
  const uint64_t start = FakeClock::now;
  // The deadline is five seconds away, but the last argument caps the wait at 10,000 ticks. The
  // result is the time waited, with one tick of slack allowed below.
  const uint64_t waited = psx_host_wait_until(start + 5'000'000, 1'000'000, kPeriod);
  EXPECT_GE(waited, kPeriod - 1);
  EXPECT_LT(waited, kPeriod + 400);
}

TEST_F(PacerTest, SleepsToWithin200usAndSpinsTheRest) {
  const uint64_t start = FakeClock::now;
  psx_host_wait_until(start + 10'000, 1'000'000, 1'000'000);
  ASSERT_FALSE(FakeClock::sleeps.empty());
  // One sleep that stops about 200 us short; the rest is spun.
  EXPECT_NEAR(static_cast<double>(FakeClock::sleeps[0]), 10'000.0 - 200.0, 2.0);
  // The sum catches a second sleep that would eat into the last 200 us.
  const uint64_t slept = std::accumulate(FakeClock::sleeps.begin(), FakeClock::sleeps.end(), uint64_t{0});
  EXPECT_LE(slept, 10'000u - 200u);
}

TEST_F(PacerTest, LongWaitsSleepInOneSecondSlices) {
  const uint64_t start = FakeClock::now;
  // Slices of at most 999,800 us cover 1,999,600 in two sleeps, so 2.5 s needs a third.
  psx_host_wait_until(start + 2'500'000, 1'000'000, 10'000'000);
  ASSERT_GE(FakeClock::sleeps.size(), 3u);
  for (uint32_t s : FakeClock::sleeps) EXPECT_LE(s, 1'000'000u - 200u);
}

TEST(HostWait, NothingToWaitFor) {
  EXPECT_EQ(psx_host_wait_until(0, 1000, 1000), 0u);
  EXPECT_EQ(psx_host_wait_until(10, 0, 1000), 0u);
  EXPECT_EQ(psx_host_wait_until(10, 1000, 0), 0u);
  EXPECT_EQ(psx_host_wait_until(1, 1'000'000, 1000), 0u);  // in the past
}

// The arguments are now, deadline, ticks per second and the longest wait. Up to 300 us left gives
// no sleep; beyond that 200 us are held back, so 301 gives 101. The cap applies before the margin:
// 5000 becomes 1000, then 800.
TEST(HostWait, DeadlineSleepRule) {
  const uint64_t f = 1'000'000;
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 300, f, f), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 301, f, f), 101u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, f, 1000), 800u);  // capped by the maximum
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 3 * f, f, 10 * f), 999'800u);  // one slice
  EXPECT_EQ(psx_host_deadline_sleep_us(5, 5, f, f), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, 0, f), 0u);
}

// One millisecond less than the whole milliseconds left: 5000 us gives 4, 1900 us gives 0, and
// 50,000 us capped at 3000 gives 2. A deadline already behind gives 0 rather than a wrapped
// unsigned difference.
TEST(HostWait, PacingSleepMilliseconds) {
  const uint64_t f = 1'000'000;
  EXPECT_EQ(frame_pacing_sleep_ms(0, 1900, f, f), 0u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, f, f), 4u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 2000, f, f), 1u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 50'000, f, 3000), 2u);
  EXPECT_EQ(frame_pacing_sleep_ms(10, 5, f, f), 0u);
}

TEST(HostTime, MonotonicClockAndSleeps) {
  const uint64_t a = psx_host_mono_ms();
  psx_host_sleep_ms(3);
  psx_host_sleep_micros(0);
  psx_host_sleep_ms(0);
  const uint64_t b = psx_host_mono_ms();
  // Only a lower bound, as a real sleep may overrun by any amount.
  EXPECT_GE(b - a, 3u);
}

}  // namespace
