#include <gtest/gtest.h>

#include "guest_fixture.h"

namespace {

using namespace core_test;

constexpr uint32_t kT0 = 0x1F801100u, kT1 = 0x1F801110u, kT2 = 0x1F801120u;
constexpr uint32_t kCount = 0, kMode = 4, kTarget = 8;

class RootCounters : public GuestFixture {
 protected:
  static std::vector<uint32_t> counts_while(uint32_t base, int steps, uint32_t each = 1) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < steps; ++i) {
      timers_advance(each);
      seen.push_back(timers_read(base + kCount));
    }
    return seen;
  }
  static size_t raises(uint32_t line) {
    size_t n = 0;
    for (const Call& c : calls_named("device_trace_note"))
      if (c.a == line) ++n;
    return n;
  }
};

TEST_F(RootCounters, ModeWriteAndReadFlags) {
  timers_write(kT0 + kTarget, 2);
  timers_write(kT0 + kMode, 0x1FFFu);  // bits above 9 of the write are not kept
  EXPECT_EQ(timers_read(kT0 + kMode), 0x3FFu | 0x400u);
  timers_write(kT0 + kMode, 0x08);  // reset at target 2
  timers_advance(2);
  EXPECT_EQ(timers_read(kT0 + kMode) & 0x1800u, 0x800u);
  EXPECT_EQ(timers_read(kT0 + kMode) & 0x1800u, 0u);  // reading cleared them
  // Through the bus, and outside the window.
  psx_write_word(kT1 + kTarget, 0x1234);
  EXPECT_EQ(psx_read_word(kT1 + kTarget), 0x1234u);
  EXPECT_EQ(timers_read(0x1F801130u), 0u);
  EXPECT_EQ(timers_read(kT1 + 0xC), 0u);
}

TEST_F(RootCounters, ResetAtTargetCountsAsTheModelDoes) {
  struct Case {
    uint32_t base, mode, target;
    std::vector<uint32_t> expect;
  } cases[] = {
      // Timer 0 on the system clock never shows its target.
      {kT0, 0x08, 3, {1, 2, 0, 1, 2, 0}},
      // Timer 2 shows it, then reads 0 for two cycles.
      {kT2, 0x08, 3, {1, 2, 3, 0, 0, 1}},
      // Timer 2 at the system clock / 8 counts every eighth cycle.
      {kT2, 0x200, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    timers_init();
    timers_write(c.base + kTarget, c.target);
    timers_write(c.base + kMode, c.mode);
    EXPECT_EQ(counts_while(c.base, static_cast<int>(c.expect.size())), c.expect)
        << std::hex << c.base << " mode " << c.mode;
  }
}

TEST_F(RootCounters, TargetZeroWithResetSetsBothReachedBits) {
  timers_write(kT0 + kTarget, 0);
  timers_write(kT0 + kMode, 0x08);
  timers_advance(0xFFFF);
  EXPECT_EQ(timers_read(kT0 + kMode) & 0x1800u, 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(kT0 + kMode) & 0x1800u, 0x1800u);
  EXPECT_EQ(timers_read(kT0 + kCount), 0u);
}

TEST_F(RootCounters, OneShotToggleAndPulseInterrupts) {
  // The counter of delivered timer interrupts lives for the process.
  const uint64_t fired_before = g_timer_irq_fired[1];
  // One-shot pulse at target 10: one interrupt until the next mode write.
  timers_write(kT0 + kTarget, 10);
  timers_write(kT0 + kMode, 0x18);
  EXPECT_EQ(timers_cycles_to_irq(0x10), 10u);
  timers_advance(10);
  EXPECT_EQ(raises(4), 1u);
  EXPECT_EQ(i_stat & 0x10u, 0x10u);
  EXPECT_EQ(timers_cycles_to_irq(0x10), 0xFFFFFFFFu);
  timers_advance(30);
  EXPECT_EQ(raises(4), 1u);
  EXPECT_EQ(timers_read(kT0 + kMode) & 0x400u, 0x400u);  // the pulse ended high

  // Repeat + toggle: the 1st, 3rd, 5th events raise; bit 10 follows the phase.
  timers_write(kT1 + kTarget, 5);
  timers_write(kT1 + kMode, 0x58 | 0x80);
  std::vector<size_t> after;
  std::vector<uint32_t> bit10;
  for (int i = 0; i < 5; ++i) {
    timers_advance(5);
    after.push_back(raises(5));
    bit10.push_back(timers_read(kT1 + kMode) & 0x400u);
  }
  EXPECT_EQ(after, (std::vector<size_t>{1, 1, 2, 2, 3}));
  EXPECT_EQ(bit10, (std::vector<uint32_t>{0, 0x400, 0, 0x400, 0}));
  EXPECT_EQ(g_timer_irq_fired[1] - fired_before, 5u);
}

TEST_F(RootCounters, ALineRaisedWhileMaskedLeavesIp2Clear) {
  timers_write(kT2 + kTarget, 4);
  timers_write(kT2 + kMode, 0x58);
  timers_advance(4);
  EXPECT_EQ(i_stat & 0x40u, 0x40u);
  EXPECT_EQ(cpu.cop0[13] & 0x400u, 0u);
  i_mask = 0x40;
  psx_irq_refresh_cause_ip2();
  EXPECT_EQ(cpu.cop0[13] & 0x400u, 0x400u);
}

TEST_F(RootCounters, ClockSourcesAndPrescalers) {
  // Timer 1 on the horizontal blank: 1000 cycles do not tick, the remainder
  // carries into the next advance.
  timers_write(kT1 + kMode, 0x100);
  timers_advance(1000);
  EXPECT_EQ(timers_read(kT1 + kCount), 0u);
  timers_advance(1146);
  EXPECT_EQ(timers_read(kT1 + kCount), 1u);
  // Timer 0 on the dot clock: one tick per 5 cycles.
  timers_write(kT0 + kMode, 0x100);
  timers_advance(4);
  EXPECT_EQ(timers_read(kT0 + kCount), 0u);
  timers_advance(11);
  EXPECT_EQ(timers_read(kT0 + kCount), 3u);
  // Timer 2 stopped by synchronisation mode 0 or 3, running in 1 and 2.
  for (uint32_t sync : {0u, 1u, 2u, 3u}) {
    timers_write(kT2 + kMode, 1u | (sync << 1));
    timers_advance(7);
    EXPECT_EQ(timers_read(kT2 + kCount), (sync == 0 || sync == 3) ? 0u : 7u) << sync;
  }
}

TEST_F(RootCounters, CyclesToTheNextInterrupt) {
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFF8Fu), 0xFFFFFFFFu);  // no line of bits 4-6
  timers_write(kT0 + kTarget, 100);
  timers_write(kT0 + kMode, 0x50);
  timers_advance(40);
  EXPECT_EQ(timers_cycles_to_irq(0x70), 60u);
  EXPECT_EQ(timers_cycles_to_irq(0x60), 0xFFFFFFFFu);
  // Timer 2 at / 8 with 3 cycles in its prescaler: 2 ticks left = 13 cycles.
  timers_write(kT2 + kTarget, 2);
  timers_write(kT2 + kMode, 0x250);
  timers_advance(3);
  EXPECT_EQ(timers_cycles_to_irq(0x40), 13u);
  // Only the 0xFFFF interrupt with reset at an earlier target: never.
  timers_write(kT1 + kTarget, 10);
  timers_write(kT1 + kMode, 0x68);
  EXPECT_EQ(timers_cycles_to_irq(0x20), 0xFFFFFFFFu);
  timers_write(kT1 + kMode, 0x60);
  EXPECT_EQ(timers_cycles_to_irq(0x20), 0x10000u);
}

TEST_F(RootCounters, SnapshotSectionRoundTrips) {
  timers_write(kT0 + kTarget, 3);
  timers_write(kT0 + kMode, 0x18);
  timers_advance(3);  // one-shot latch set
  timers_write(kT1 + kMode, 0x100);
  timers_advance(700);  // timer 1 prescaler remainder
  timers_write(kT2 + kTarget, 800);
  timers_write(kT2 + kMode, 0xC8);
  timers_advance(800);  // timer 2 reaches its target: hold 2, the count shows 800
  ASSERT_EQ(timers_read(kT2 + kCount), 800u);

  std::vector<uint8_t> buf(timers_snapshot_bytes());
  ASSERT_EQ(buf.size(), 48u);
  PstWriter wr = pst_writer(buf.data(), buf.size());
  ASSERT_TRUE(timers_snapshot_write(wr));
  EXPECT_EQ(wr.count, 48u);
  const std::vector<uint8_t> saved = buf;

  timers_init();
  EXPECT_EQ(timers_snapshot_read(buf.data(), 47), 0);
  ASSERT_EQ(timers_snapshot_read(buf.data(), buf.size()), 1);
  std::vector<uint8_t> again(48);
  PstWriter wr2 = pst_writer(again.data(), again.size());
  ASSERT_TRUE(timers_snapshot_write(wr2));
  EXPECT_EQ(again, saved);
  // The restored latch and hold act as before.
  EXPECT_EQ(timers_cycles_to_irq(0x10), 0xFFFFFFFFu);
  timers_advance(1);
  EXPECT_EQ(timers_read(kT2 + kCount), 0u);
}

// Between their events the counters count lazily. Advancing in many steps
// without looking must give what looking after every step gives: the same
// interrupt distances before each step, the same interrupts, counts, flags
// and snapshot, also across register writes and a change of the line period.
TEST_F(RootCounters, CountingLaterGivesWhatCountingAtOnceGives) {
  struct Run {
    std::vector<uint32_t> distances;
    std::vector<uint64_t> fired;
    std::vector<uint8_t> snapshot;
  };
  const auto run = [](bool look_every_step) {
    timers_init();
    psx_video_timing_set_pal(0);
    for (auto& f : g_timer_irq_fired) f = 0;
    timers_write(kT0 + kTarget, 1000);
    timers_write(kT0 + kMode, 0x100 | 0x58);  // dot clock / 5, repeat, reset and irq at target
    timers_write(kT1 + kTarget, 7);
    timers_write(kT1 + kMode, 0x100 | 0xD8);  // line clock, repeat toggle at target, reset
    timers_write(kT2 + kTarget, 300);
    timers_write(kT2 + kMode, 0x200 | 0x18);  // / 8, one-shot at target
    Run r;
    uint32_t step = 1;
    for (int i = 0; i < 400; ++i) {
      step = (step * 1103515245u + 12345u) >> 7;
      const uint32_t n = 1 + step % 2900;
      r.distances.push_back(timers_cycles_to_irq(0xFFFFFFFFu));
      timers_advance(n);
      if (look_every_step) (void)timers_read(kT0 + kCount);  // counts at once
      if (i == 150) timers_write(kT2 + kCount, 290);
      if (i == 200) timers_write(kT0 + kTarget, 40000);
      if (i == 250) psx_video_timing_set_pal(1);
      if (i == 300) timers_write(kT2 + kMode, 0x18);
      r.fired.push_back(g_timer_irq_fired[0] + (g_timer_irq_fired[1] << 20) +
                        (g_timer_irq_fired[2] << 40));
    }
    r.distances.push_back(timers_cycles_to_irq(0xFFFFFFFFu));
    r.snapshot.resize(timers_snapshot_bytes());
    PstWriter w = pst_writer(r.snapshot.data(), r.snapshot.size());
    EXPECT_TRUE(timers_snapshot_write(w));
    psx_video_timing_set_pal(0);
    return r;
  };
  const Run eager = run(true);
  const Run lazy = run(false);
  EXPECT_EQ(lazy.distances, eager.distances);
  EXPECT_EQ(lazy.fired, eager.fired);
  EXPECT_EQ(lazy.snapshot, eager.snapshot);
  EXPECT_GT(eager.fired.back() & 0xFFFFF, 10u);          // timer 0 fired often
  EXPECT_GT((eager.fired.back() >> 20) & 0xFFFFF, 10u);  // and timer 1
  timers_init();  // no running counters left for the tests after this one
}

}  // namespace
