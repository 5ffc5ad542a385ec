#include <gtest/gtest.h>

#include <algorithm>

#include "guest_fixture.h"

namespace {

using namespace core_test;

// The pump hook is a plain function with no context argument, so its count has to live outside the
// fixture; SetUp zeroes it for each test.
int s_pumps = 0;
void count_pump() { ++s_pumps; }

class Vblank : public GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    s_pumps = 0;
    psx_video_timing_set_pal(0);
    psx_set_midframe_audio_pump(count_pump);
  }
  // The pump pointer and the video standard are set through global calls, not held in the fixture,
  // so they are put back here lest a later test run with PAL periods or call this counter.
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    psx_video_timing_set_pal(0);
    GuestFixture::TearDown();
  }
  // Each edge that gets through calls gpu_vblank_tick once, so the recorded calls serve as the
  // edge count.
  static size_t ticks() { return calls_named("gpu_vblank_tick").size(); }
};

TEST_F(Vblank, NtscEdgesThroughTheDeviceService) {
  // One cycle short of the NTSC period of 564480, to pin the edge to the exact cycle and not
  // merely to its neighbourhood.
  psx_advance_cycles(564479);
  EXPECT_EQ(ticks(), 0u);
  EXPECT_EQ(i_stat & 1u, 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
  psx_advance_cycles(1);
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(ticks(), 1u);
  EXPECT_EQ(s_pumps, 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);

  // Twice the period in one charge: two edges, back on the frame grid.
  psx_advance_cycles(2 * 564480);
  EXPECT_EQ(ticks(), 3u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  EXPECT_EQ(g_psx_vblank_raise_count, 3u);
}

TEST_F(Vblank, OneAdvanceOfTwoPeriodsFiresTwoEdges) {
  // The 5 cycles beyond the second edge must carry into the next period; dropping them would let
  // the blank drift later with every long advance.
  interrupts_advance_cycles(2 * 564480 + 5);
  EXPECT_EQ(ticks(), 2u);
  EXPECT_EQ(s_pumps, 2);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
  // The edge raised line 0 through the controller.
  EXPECT_EQ(calls_named("device_trace_note").front(), (Call{"device_trace_note", 0, 0}));
}

TEST_F(Vblank, VideoStandardSwitches) {
  // Later checks are relative to this value because SetUp may already have changed the standard.
  // Setting the standard already in force returns 0 and leaves the generation alone, while 0 to 1
  // and 1 to 0 add one each.
  const uint32_t gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_set_pal(0), 0);  // already NTSC
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(g_psx_hblank_cycles, 2157u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  EXPECT_EQ(psx_video_timing_set_pal(1), 0);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);

  interrupts_advance_cycles(564480);
  EXPECT_EQ(ticks(), 0u);  // the PAL period is longer
  // 112896 cycles remain: the time already elapsed counts against the longer PAL period.
  EXPECT_EQ(interrupts_cycles_to_vblank(), 677376u - 564480u);
  interrupts_advance_cycles(677376u - 564480u);
  EXPECT_EQ(ticks(), 1u);

  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(psx_video_timing_generation(), gen + 2);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

TEST_F(Vblank, AMemoryCardTransferInProgressHoldsTheEdge) {
  fake().sio_card_active = 1;
  fake().sio_seq = 1;
  interrupts_advance_cycles(564480);
  EXPECT_EQ(ticks(), 0u);  // the port just made progress
  interrupts_advance_cycles(9 * 564480);
  EXPECT_EQ(ticks(), 0u);  // still within 10 periods of that progress
  interrupts_advance_cycles(564480);
  // Ten idle periods passed: the edges owed are fired.
  psx_cycle_count = 11ull * 564480;
  // The cycle count was put by hand at 11 periods, the sum of the 1 + 9 + 1 advanced above. The
  // check below asks for at least one tick, leaving open how many of the held edges come out in
  // this call.
  interrupts_service_scheduled_events();
  EXPECT_GE(ticks(), 1u);
}

TEST_F(Vblank, SampleEventsFollowTheSpuControlBit) {
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // SPUCNT bit 6 clear
  fake().spu_ctrl = 0x40;
  psx_cycle_count = 1000;
  // 1000 % 768 is 232, so 536 cycles remain to the next multiple of 768, which is 1536. Servicing
  // at 1000 therefore pumps nothing, and servicing at 1536 pumps once.
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u - 1000u % 768u);
  psx_spu_sample_event_service();
  EXPECT_EQ(s_pumps, 0);
  psx_cycle_count = 1536;
  psx_spu_sample_event_service();
  EXPECT_EQ(s_pumps, 1);
  // With no pump installed there is nothing to call, so no deadline is reported even though the
  // control bit is still set.
  psx_set_midframe_audio_pump(nullptr);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

TEST_F(Vblank, FieldClockPeriods) {
  ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-fields");
  ScopedEnv route("PSX_INPUT_ROUTE_FILE", "route.psxrpl");
  interrupts_init();
  EXPECT_EQ(interrupts_field_clock_active(), 1);
  // 263 lines at 3412.5 ticks make 897487.5 ticks, or a little over 566121 cycles at 103896/65536
  // ticks per cycle; the deadline is the next whole cycle.
  EXPECT_EQ(interrupts_cycles_to_vblank(), 566122u);
  PsxObserverFieldState st = {};
  // Progressive: every field has 263 lines (897356 ticks, 566121.6 cycles).
  std::vector<uint32_t> periods;
  for (int i = 0; i < 4; ++i) {
    // Advancing by exactly the reported distance lands on one edge per pass, so the observed state
    // belongs to the field just begun and the two loops add up to 8 ticks.
    interrupts_advance_cycles(interrupts_cycles_to_vblank());
    interrupts_observer_field_state(&st);
    periods.push_back(static_cast<uint32_t>(st.period));
    EXPECT_EQ(st.field, 0);
  }
  for (uint32_t p : periods) EXPECT_NEAR(p, 566121.6, 1.0);
  // Interlaced: 262 and 263 lines alternate.
  fake().interlaced = 1;
  std::vector<int32_t> fields;
  for (int i = 0; i < 4; ++i) {
    interrupts_advance_cycles(interrupts_cycles_to_vblank());
    interrupts_observer_field_state(&st);
    fields.push_back(st.field);
    // 262-line fields (893944 ticks) after the toggle is set, else 263
    // (897356); half a tick per line is carried on top.
    EXPECT_NEAR(st.period, (st.field ? 893944.0 + 131 : 897356.0 + 131.5) * 65536 / 103896, 1.0);
  }
  EXPECT_EQ(fields, (std::vector<int32_t>{1, 0, 1, 0}));

  EXPECT_EQ(ticks(), 8u);
}

TEST_F(Vblank, RasterClockFirstEntryAndEqualRange) {
  ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster");
  ScopedEnv route("PSX_INPUT_ROUTE_FILE", "route.psxrpl");
  interrupts_init();
  ASSERT_EQ(interrupts_raster_comparison_active(), 1);
  const uint32_t first = interrupts_cycles_to_vblank();
  // The start of line 256: 256 lines of 3413 video ticks, less the 1 tick the
  // clock starts into line 0, at 103896/65536 ticks per cycle.
  EXPECT_NEAR(first, (256.0 * 3413 - 128 - 1) * 65536 / 103896, 2.0);
  psx_advance_cycles(first - 1);
  EXPECT_EQ(i_stat & 1u, 0u);
  psx_advance_cycles(1);
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(ticks(), 1u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);

  // The range command holds the start line in bits 0-9 and the end line in bits 10-19. An empty
  // range gives no blank to enter, so the distance becomes 0xFFFFFFFF, meaning no event, and two
  // further periods add no tick.
  interrupts_raster_gp1(0x07000000u | (100u << 10) | 100u);  // start = end
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0xFFFFFFFFu);
  psx_advance_cycles(2 * 564480);
  EXPECT_EQ(ticks(), 1u);
}

// A display range written while the devices stand at the present moves the
// blank earlier: the deadline follows it at once (every device is asked
// again, not only at the next access), and the edge fires there.
TEST_F(Vblank, RasterRangeWrittenBringsTheDeadlineToTheEarlierBlank) {
  ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster");
  ScopedEnv route("PSX_INPUT_ROUTE_FILE", "route.psxrpl");
  ScopedEnv samples("PSX_SPU_SAMPLE_EVENTS", "0");  // no other event on the way
  interrupts_init();
  psx_advance_cycles(20 * 2146);  // past line 16, out of the start's blank
  psx_devices_mmio_sync();        // every device at the present, its event known
  const uint32_t far = interrupts_cycles_to_vblank();
  interrupts_raster_gp1(0x07000000u | (25u << 10) | 16u);  // the blank at line 25
  const uint32_t near = interrupts_cycles_to_vblank();
  ASSERT_LT(near, 0x4000u);
  ASSERT_LT(near, far);
  // The service must be due no later than the new blank; a stale, later service cycle would let
  // the edge slip past its time.
  EXPECT_LE(psx_next_service_cycle, psx_cycle_count + near);
  const uint32_t edges = ticks();
  psx_advance_cycles(near - 1);
  EXPECT_EQ(ticks(), edges);
  psx_advance_cycles(1);
  EXPECT_EQ(ticks(), edges + 1);
}

TEST_F(Vblank, RasterWireSectionRoundTripsAndRefusesAForeignFraction) {
  ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster");
  ScopedEnv route("PSX_INPUT_ROUTE_FILE", "route.psxrpl");
  interrupts_init();
  psx_advance_cycles(12345);
  std::vector<uint8_t> wire(kRasterWireBytes);
  PstWriter w = pst_writer(wire.data(), wire.size());
  ASSERT_TRUE(interrupts_raster_wire_write(w));
  EXPECT_EQ(interrupts_raster_wire_validate(wire.data(), wire.size()), 1);
  EXPECT_EQ(interrupts_raster_wire_validate(wire.data(), 79), 0);

  std::vector<uint8_t> bad = wire;
  bad[16] ^= 1;  // the fraction no longer matches the cycle
  testing::internal::CaptureStderr();
  EXPECT_EQ(interrupts_raster_wire_read(bad.data(), bad.size()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[raster-wire] refusing raster state"),
            std::string::npos);
  // Taken after the refused read and compared after the good one, so it also shows that the
  // refusal left the deadline as it was when the wire was written.
  const uint32_t before = interrupts_cycles_to_vblank();
  EXPECT_EQ(interrupts_raster_wire_read(wire.data(), wire.size()), 1);
  EXPECT_EQ(interrupts_cycles_to_vblank(), before);

  // The interrupt-source part of the GPU snapshot.
  ASSERT_EQ(interrupts_isr_snapshot_bytes(), 92u);
  std::vector<uint8_t> isr(92);
  PstWriter wi = pst_writer(isr.data(), isr.size());
  ASSERT_TRUE(interrupts_isr_snapshot_write(wi));
  EXPECT_EQ(interrupts_isr_snapshot_read(isr.data(), isr.size()), 1);
  isr[0] ^= 0xFF;  // magic
  EXPECT_EQ(interrupts_isr_snapshot_validate(isr.data(), isr.size()), 0);
}

TEST_F(Vblank, TimingWireSectionRoundTrips) {
  psx_interrupt_set_cooldown_until(777);
  const uint32_t slot[3] = {0x80010004u, 0x80010100u, 0xC0000000u};
  psx_irq_source_slot_set(slot);
  psx_defer_switch_set(kTcb0, kTcb1, 1);
  std::vector<uint8_t> wire(kTimingWireBytes);
  PstWriter w = pst_writer(wire.data(), wire.size());
  ASSERT_TRUE(interrupts_timing_wire_write(w));
  EXPECT_EQ(w.count, 64u);

  // Clears the cooldown to 0, so the 777 found later must have come from the wire and not from
  // leftover state.
  interrupts_init();
  EXPECT_EQ(psx_interrupt_cooldown_until(), 0u);
  EXPECT_EQ(interrupts_timing_wire_read(wire.data(), 63), 0);
  ASSERT_EQ(interrupts_timing_wire_read(wire.data(), wire.size()), 1);
  EXPECT_EQ(psx_interrupt_cooldown_until(), 777u);
  uint32_t got[3];
  psx_irq_source_slot_get(got);
  EXPECT_EQ(got[1], 0x80010100u);
  uint32_t from = 0, target = 0;
  int pending = 0;
  psx_defer_switch_get(&from, &target, &pending);
  EXPECT_EQ(from, kTcb0);
  EXPECT_EQ(target, kTcb1);
  EXPECT_EQ(pending, 1);
}

TEST_F(Vblank, ResumeTimingStagedForTheNextResync) {
  psx_interrupt_set_cooldown_until(5000);
  PsxResumeTiming t = {};
  interrupts_resume_timing_get(&t);
  EXPECT_EQ(t.cooldown_until, 5000u);
  t.cooldown_until = 9000;
  interrupts_resume_timing_set(&t);
  // The staged cooldown replaces the 5000 here, and the same call drops a deferred present once.
  interrupts_resync_after_restore();
  EXPECT_EQ(psx_interrupt_cooldown_until(), 9000u);
  EXPECT_EQ(calls_named("gpu_vblank_clear_deferred_present").size(), 1u);
  EXPECT_EQ(interrupts_timing_perturb("irq_cooldown"), 1);
  EXPECT_EQ(psx_interrupt_cooldown_until(), psx_cycle_count + 1000000);
  EXPECT_EQ(interrupts_timing_perturb("other"), 0);
}

using VblankDeath = Vblank;

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run. Each
// case has its own block so that its variables are gone before the next: a field model left over
// from the first would bring up that refusal in the second.
TEST_F(VblankDeath, ProfilesStopWithStatusFour) {
  {
    ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster");
    ScopedEnv route("PSX_INPUT_ROUTE_FILE", nullptr);
    EXPECT_EXIT(interrupts_init(), ::testing::ExitedWithCode(4),
                "\\[input-field-clock\\] invalid model or missing input route");
  }
  {
    ScopedEnv status("PSX_GPU_STATUS_MODEL", "refcore-2.2.2-raster");
    EXPECT_EXIT(interrupts_init(), ::testing::ExitedWithCode(4),
                "\\[input-raster-status\\] invalid model or missing NTSC raster clock");
  }
  {
    ScopedEnv model("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-fields");
    ScopedEnv route("PSX_INPUT_ROUTE_FILE", "r");
    EXPECT_EXIT(
        {
          interrupts_init();
          interrupts_set_cycles_since_vblank(10);
        },
        ::testing::ExitedWithCode(4), "restore without BS_SEC_RASTER");
  }
}

}  // namespace
