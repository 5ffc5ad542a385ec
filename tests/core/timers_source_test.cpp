// The reference-profile root counters: start checks, timer 1 driven by raster
// events, timer 2's closed-form flush and deadline, the snapshot view and the
// 60-byte wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "core/timers.h"
#include "core/timers_source.h"
#include "core_fixture.h"

namespace {

constexpr uint32_t kT0 = 0x1F801100u, kT1 = 0x1F801110u, kT2 = 0x1F801120u;
constexpr uint32_t kCount = 0, kMode = 4, kTarget = 8;

void set_profile(const char* timer1, const char* timer2, const char* field = "refcore-2.2.2-ntsc-raster",
                 const char* route = "route.psxrpl") {
  const auto put = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  put("PSX_TIMER1_MODEL", timer1);
  put("PSX_TIMER2_MODEL", timer2);
  put("PSX_INPUT_ROUTE_FIELD_MODEL", field);
  put("PSX_INPUT_ROUTE_FILE", route);
  psx::env_cache_reset_for_tests();
}

class SourceTimers : public core_test::CoreFixture {
 protected:
  void TearDown() override {
    set_profile(nullptr, nullptr, nullptr, nullptr);
    timers_init();
    CoreFixture::TearDown();
  }
  // Both profiles on (the raster comparison clock is not needed: the tests
  // send its events themselves).
  static void both_on() {
    set_profile("refcore-2.2.2", "refcore-2.2.2");
    timers_init();
    ASSERT_TRUE(timers_source_raster_enabled());
    ASSERT_TRUE(timers_source_timer2_enabled());
  }
};

TEST_F(SourceTimers, StartRefusalsStopWithStatus4) {
  struct Case {
    const char *timer1, *timer2, *field, *route, *line;
  } cases[] = {
      {nullptr, "refcore-2.2.2", "refcore-2.2.2-ntsc-raster", "r",
       "\\[timer2-source-clock\\] requires named model and source timer1 profile"},
      {"refcore-2.2.3", nullptr, "refcore-2.2.2-ntsc-raster", "r",
       "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
      {"refcore-2.2.2", nullptr, nullptr, "r",
       "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
      {"refcore-2.2.2", nullptr, "refcore-2.2.2-ntsc-raster", nullptr,
       "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
      {"refcore-2.2.2", "refnext", "refcore-2.2.2-ntsc-raster", "r",
       "\\[timer2-source-clock\\] requires named model and source timer1 profile"},
      {"oldcore-2.2.2", nullptr, "refcore-2.2.2-ntsc-raster", "r",
       "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
  };
  for (const Case& c : cases) {
    set_profile(c.timer1, c.timer2, c.field, c.route);
    EXPECT_EXIT(timers_init(), ::testing::ExitedWithCode(4), c.line);
  }
  // Empty values select nothing.
  set_profile("", "", nullptr, nullptr);
  timers_init();
  EXPECT_FALSE(timers_source_active());
}

TEST_F(SourceTimers, AcceptedProfilesAnnounceThemselves) {
  set_profile("refcore-2.2.2", "refcore-2.2.2");
  testing::internal::CaptureStderr();
  timers_init();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and "
                     "restore unsupported; timer2 has a separate option\n"),
            std::string::npos);
  EXPECT_NE(err.find("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and "
                     "restore unsupported\n"),
            std::string::npos);
}

TEST_F(SourceTimers, RefusedInterruptModesStopWithStatus4) {
  both_on();
  EXPECT_EXIT(timers_write(kT1 + kMode, 0x0010),
              ::testing::ExitedWithCode(4), "\\[timer1-source-clock\\] IRQ-enabled mode 0x0010 unsupported");
  EXPECT_EXIT(timers_write(kT0 + kMode, 0x0020), ::testing::ExitedWithCode(4),
              "\\[timer2-source-clock\\] timer0 IRQ modes unsupported in combined source profile");
  // Timer 0 without interrupt bits keeps the default counter.
  timers_write(kT0 + kMode, 0);
  timers_advance(7);
  EXPECT_EQ(timers_read(kT0 + kCount), 7u);
}

TEST_F(SourceTimers, Timer2AtCpuDiv8CountsInClosedForm) {
  both_on();
  timers_write(kT2 + kMode, 0x0200);  // system clock / 8
  timers_advance(5);
  EXPECT_EQ(timers_read(kT2 + kCount), 0u);  // phase 5, nothing counted yet
  timers_advance(3);
  EXPECT_EQ(timers_read(kT2 + kCount), 1u);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  EXPECT_EQ(counts[2], 1u);
  EXPECT_EQ(fracs[2], 0u);  // the phase is the remainder
  // The snapshot view shows what a flush would give, without flushing.
  timers_advance(17);
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  EXPECT_EQ(counts[2], 3u);
  EXPECT_EQ(fracs[2], 1u);
  EXPECT_EQ(timers_read(kT2 + kCount), 3u);
}

TEST_F(SourceTimers, Timer2DeadlineAndInterrupts) {
  both_on();
  // Reset at target and interrupt at wrap only, count standing at the target:
  // a deadline of one cycle.
  timers_write(kT2 + kTarget, 0);
  timers_write(kT2 + kMode, 0x28);
  EXPECT_EQ(timers_source_timer2_cycles_to_irq(), 1u);
  // Interrupt at target 100 on the system clock: the deadline is the target.
  timers_write(kT2 + kTarget, 100);
  timers_write(kT2 + kMode, 0x50);  // IRQ at target, repeat
  EXPECT_EQ(timers_source_timer2_cycles_to_irq(), 100u);
  timers_advance(60);
  EXPECT_EQ(timers_source_timer2_cycles_to_irq(), 40u);
  const uint32_t before = i_stat;
  timers_advance(40);  // the flush at the deadline fires line 6
  EXPECT_TRUE((i_stat & ~before) & (1u << 6));
  EXPECT_EQ(timers_read(kT2 + kCount), 100u);
  EXPECT_TRUE(timers_read(kT2 + kMode) & 0x800);
  // Crossing the deadline in one step is refused.
  EXPECT_EXIT(timers_source_timer2_advance(0x10000), ::testing::ExitedWithCode(4),
              "\\[timer2-source-clock\\] scheduler crossed timer deadline");
}

TEST_F(SourceTimers, Timer1FollowsRasterEvents) {
  both_on();
  // Horizontal-blank clock, no synchronisation: one tick per pulse.
  timers_write(kT1 + kMode, 0x100);
  for (int i = 0; i < 5; ++i) timers_source_raster_event(nullptr, 100 * (i + 1), 1, 0);
  EXPECT_EQ(timers_read(kT1 + kCount), 5u);
  // System clock: the cycles between events count.
  timers_write(kT1 + kMode, 0);
  timers_source_raster_finish(1000);
  EXPECT_EQ(timers_read(kT1 + kCount), 500u);
  // Synchronisation mode 3: waits for the blank to begin, then counts once it
  // ends.
  timers_write(kT1 + kMode, 0x07);
  timers_source_raster_finish(2000);
  EXPECT_EQ(timers_read(kT1 + kCount), 0u);
  timers_source_raster_event(nullptr, 2050, 2, 0);  // the blank of the start ends
  timers_source_raster_event(nullptr, 2100, 2, 1);
  timers_source_raster_finish(2500);
  EXPECT_EQ(timers_read(kT1 + kCount), 0u);
  timers_source_raster_event(nullptr, 2600, 2, 0);
  timers_source_raster_finish(2650);
  EXPECT_EQ(timers_read(kT1 + kCount), 50u);
  // Reset at target: the count wraps modulo the target.
  timers_write(kT1 + kTarget, 30);
  timers_write(kT1 + kMode, 0x08);
  timers_source_raster_finish(2650 + 95);
  EXPECT_EQ(timers_read(kT1 + kCount), 5u);
  EXPECT_TRUE(timers_read(kT1 + kMode) & 0x800);
  // Bit 8 of the mode shows through the horizontal-blank counter read.
  EXPECT_EQ(timers_source_hblank_counter_read(kT1), 0u);
  // A raster clock running backwards stops the run.
  EXPECT_EXIT(timers_source_raster_finish(10), ::testing::ExitedWithCode(4),
              "\\[timer1-source-clock\\] invalid ordered clock interval");
}

// Timer 1 brought up over a span in one step or in two (split at the wrap)
// ends the same exactly when it says its steps add up: the device service
// may then stop less often.
TEST_F(SourceTimers, Timer1StepsAddUpUnlessResettingAboveItsTarget) {
  struct Case {
    uint32_t mode, target, count;
    int steps_add;
  } cases[] = {
      {0x100, 30, 100, 1},  // horizontal-blank clock: only pulses count
      {0x000, 30, 100, 1},  // no reset at the target
      {0x008, 0, 0, 1},     // reset at a zero target
      {0x008, 30, 10, 1},   // below its target
      {0x008, 30, 100, 0},  // above it
  };
  for (const Case& c : cases) {
    const uint64_t wrap = 0x10000 - c.count, span = wrap + 40;
    uint32_t seen[2][2];
    for (int split = 0; split < 2; ++split) {
      both_on();
      timers_write(kT1 + kMode, c.mode);
      timers_write(kT1 + kTarget, c.target);
      timers_write(kT1 + kCount, c.count);
      EXPECT_EQ(timers_source_timer1_steps_add(), c.steps_add) << c.mode << " " << c.count;
      if (split) timers_source_raster_finish(wrap);
      timers_source_raster_finish(span);
      seen[split][0] = timers_read(kT1 + kCount);
      seen[split][1] = timers_read(kT1 + kMode);
    }
    const bool same = seen[0][0] == seen[1][0] && seen[0][1] == seen[1][1];
    EXPECT_EQ(same, c.steps_add == 1) << c.mode << " " << c.count;
  }
  // Off, the counters belong to the default model.
  set_profile(nullptr, nullptr, nullptr, nullptr);
  timers_init();
  EXPECT_EQ(timers_source_timer1_steps_add(), 1);
}

TEST_F(SourceTimers, WireRoundTripsAndRefusesWhatTheModelsCannotHold) {
  both_on();
  timers_write(kT1 + kTarget, 77);
  timers_write(kT1 + kMode, 0x100);
  timers_source_raster_event(nullptr, 40, 1, 0);
  timers_write(kT2 + kTarget, 300);
  timers_write(kT2 + kMode, 0x258);
  timers_advance(9);
  std::vector<uint8_t> a(timers_source_wire_bytes()), b(a.size());
  ASSERT_EQ(a.size(), 60u);
  timers_source_wire_write(a.data());
  ASSERT_TRUE(timers_source_perturb("timer2_counter"));
  EXPECT_FALSE(timers_source_perturb("timer1_counter"));
  timers_source_wire_write(b.data());
  EXPECT_NE(a, b);
  ASSERT_EQ(timers_source_wire_read(a.data(), a.size()), 1);
  timers_source_wire_write(b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(timers_source_wire_read(a.data(), 59), 0);
  std::vector<uint8_t> longer(a);
  longer.push_back(0);
  EXPECT_EQ(timers_source_wire_read(longer.data(), 61), 0);
  // Fields outside what the models hold are refused and change nothing.
  struct Bad {
    std::size_t offset;
    uint32_t value;
  } bad[] = {{12, 2},            // gate
             {0, 0x0010},        // timer-1 interrupt mode
             {40, 8},            // prescaler phase
             {56, 0},            // deadline
             {56, 1025},         // deadline
             {52, 1024},         // elapsed at the deadline
             {28, 0x10000}};     // timer-2 count
  for (const Bad& x : bad) {
    std::vector<uint8_t> w(a);
    std::memcpy(w.data() + x.offset, &x.value, 4);
    EXPECT_EQ(timers_source_wire_read(w.data(), w.size()), 0) << x.offset;
    timers_source_wire_write(b.data());
    EXPECT_EQ(a, b) << x.offset;
  }
}

}  // namespace
