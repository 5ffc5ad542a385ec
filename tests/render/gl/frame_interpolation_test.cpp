// Temporal blending's pure records (the interpolation schedule and the
// frame-flip tracker) and its switch's outcomes and messages; the blend
// itself is drawn on a real context in gl_present_test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_renderer.h"

namespace {

constexpr uint64_t kMHz = 1000000;

TEST(FrameInterpolationSchedule, SixtyOnOneTwentyGivesHalfThenWhole) {
  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 10000000, kMHz, 60.0, 120.0, 0.2, 0.6), 1);
  EXPECT_DOUBLE_EQ(s.start, 10000000.0);
  EXPECT_NEAR(s.end, 10016666.667, 1e-3);
  EXPECT_NEAR(s.next_present, 10008333.333, 1e-3);
  EXPECT_EQ(frame_interpolation_schedule_end(&s), 10016667u);
  uint64_t p = 0;
  float w = -1.0f;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 10000000, &p, &w), 1);
  EXPECT_EQ(p, 10008333u);
  EXPECT_FLOAT_EQ(w, 0.4f);  // fraction 0.5 between 0.2 and 0.6
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 10000000, &p, &w), 1);
  EXPECT_EQ(p, 10016667u);
  EXPECT_FLOAT_EQ(w, 0.6f);  // fraction 1
  EXPECT_EQ(frame_interpolation_schedule_next(&s, 10000000, &p, &w), 0);
  // The next interval continues from the anchor on the same grid.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 10016700, kMHz, 60.0, 120.0), 1);
  EXPECT_NEAR(s.start, 10016666.667, 1e-3);
  EXPECT_NEAR(s.next_present, 10025000.0, 1e-3);
}

TEST(FrameInterpolationSchedule, RefusalsResetTheSchedule) {
  struct Case {
    const char* what;
    uint64_t freq;
    double src, tgt;
  } cases[] = {
      {"source above target (30 on 25)", kMHz, 30.0, 25.0},
      {"source below 1", kMHz, 0.5, 60.0},
      {"target above 1000", kMHz, 60.0, 1001.0},
      {"no counter frequency", 0, 60.0, 120.0},
      {"NaN source", kMHz, std::nan(""), 120.0},
      {"infinite target", kMHz, 60.0, std::numeric_limits<double>::infinity()},
      {"present period below one tick", 100, 60.0, 120.0},
  };
  for (const Case& c : cases) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 5000000, kMHz, 60.0, 120.0), 1);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 5000000, c.freq, c.src, c.tgt), 0) << c.what;
    EXPECT_EQ(s.period, 0.0) << c.what;
    EXPECT_EQ(s.anchor, 0.0) << c.what;
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 5000000, nullptr, nullptr), 0) << c.what;
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kMHz, 60.0, 120.0), 0);
  frame_interpolation_schedule_reset(nullptr);
}

TEST(FrameInterpolationSchedule, ResynchronisesAndSkipsMissedPresents) {
  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kMHz, 60.0, 120.0), 1);
  // More than four source periods behind the anchor: start over on now.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1100000, kMHz, 60.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(s.start, 1100000.0);
  EXPECT_NEAR(s.next_present, 1108333.333, 1e-3);
  // Within four periods: the interval starts at the anchor, and grid
  // points already past are skipped to the last one not later than now.
  const double anchor = s.anchor;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1130000, kMHz, 60.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(s.start, anchor);
  EXPECT_NEAR(s.next_present, 1125000.0, 1e-3);
  // A late present goes out now, never after the interval.
  uint64_t p = 0;
  float w = 0.0f;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 1130000, &p, &w), 1);
  EXPECT_EQ(p, 1130000u);
  EXPECT_NEAR(w, 0.8f, 1e-5);
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 1140000, &p, &w), 1);
  EXPECT_EQ(p, 1133333u);
  EXPECT_FLOAT_EQ(w, 1.0f);
  EXPECT_EQ(frame_interpolation_schedule_next(&s, 1140000, &p, &w), 0);
  // An anchor in the future (the counter went back) also starts over.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kMHz, 60.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(s.start, 1000.0);
  // Weights: to is never below from; both clamp to 0..1.
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, kMHz, 60.0, 120.0, 1.5, -1.0), 1);
  EXPECT_EQ(s.alpha_from, 1.0);
  EXPECT_EQ(s.alpha_to, 1.0);
}

TEST(FrameInterpolationSchedule, DueAndConsume) {
  FrameInterpolationSchedule s{};
  uint64_t p = 0;
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 100, &p, 100), 0);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kMHz, 50.0, 100.0), 1);  // presents every 10,000
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 1005000, &p, 2000000), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 1035000, &p, 2000000), 1);
  EXPECT_EQ(p, 1030000u);  // the last grid point by now
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 1035000, &p, 2000000), 1);
  EXPECT_EQ(p, 1030000u);  // not consumed until asked
  frame_interpolation_schedule_consume(&s);
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 1035000, &p, 2000000), 0);
  // The latest time bounds the catch-up.
  ASSERT_EQ(frame_interpolation_schedule_due(&s, 1075000, &p, 1055000), 1);
  EXPECT_EQ(p, 1050000u);
}

TEST(FrameFlipTracker, CadenceFadeRangesAndSaturation) {
  FrameFlipTracker t{};
  frame_flip_tracker_reset(&t);
  EXPECT_EQ(t.cadence, 1u);
  double lo = -1, hi = -1;
  // A picture every second vertical blank: cadence 2 after the second
  // picture, and the two blanks cover 0..0.5 and 0.5..1.
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 1u);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
  EXPECT_EQ(t.cadence, 2u);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.5);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 1u);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(hi, 1.0);
  // Seven vertical blanks per picture: the cadence is limited to 4.
  for (int i = 0; i < 5; ++i) frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
  frame_flip_tracker_vblank(&t, 1, &lo, &hi);
  EXPECT_EQ(t.cadence, 4u);
  EXPECT_EQ(hi, 0.25);
  // Blanks without a picture saturate at 65,535.
  uint32_t k = 0;
  for (int i = 0; i < 70000; ++i) k = frame_flip_tracker_vblank(&t, 0, &lo, &hi);
  EXPECT_EQ(k, 65535u);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 65535u);
  EXPECT_EQ(lo, 1.0);
  // A zero cadence reads as 1; a null tracker gives the whole range.
  t = FrameFlipTracker{3, 0, 5};
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 3u);
  EXPECT_EQ(t.cadence, 1u);
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
}

TEST(FrameFlipTracker, NewFrameTest) {
  struct Case {
    int changed, none, dirty, x, y, lx, ly, expect;
  } cases[] = {
      {0, 0, 0, 0, 240, 0, 240, 0}, {1, 0, 0, 0, 240, 0, 240, 1}, {0, 1, 0, 0, 240, 0, 240, 1},
      {0, 0, 1, 0, 240, 0, 240, 1}, {0, 0, 0, 0, 0, 0, 240, 1},   {0, 0, 0, 320, 240, 0, 240, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_flip_is_new_frame(c.changed, c.none, c.dirty, c.x, c.y, c.lx, c.ly), c.expect)
        << c.changed << c.none << c.dirty << " " << c.x << "," << c.y;
}

TEST(TemporalBlendingSwitch, RatesDecideAndMessagesSayIt) {
  struct Case {
    int mode, type;
    double host;
    int fps;
    double source;
    int on;
    double target;
    const char* message;
  } cases[] = {
      {1, 0, 60, 0, 30, 1, 60.0,
       "kestralon: GL temporal frame blending enabled: 60.0 presents/s from 30.000 guest frames/s on the render "
       "thread (linear blend; no motion vectors)\n"},
      {1, 0, 60, 0, 0.5, 0, 0.0, "kestralon: GL temporal frame blending disabled (host 60.0 Hz)\n"},
      {1, 1, 60, 50, 59.94, 1, 59.94,
       "kestralon: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
       "thread (change-adaptive blend; no motion vectors)\n"},
      {1, 2, 144, 0, 60, 1, 144.0,
       "kestralon: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the render "
       "thread (hold, in-between frames from render passes; no motion vectors)\n"},
      {1, 0, 2000, 0, 60, 0, 0.0, "kestralon: GL temporal frame blending disabled (host 2000.0 Hz)\n"},
      {0, 0, 119.88, 0, 60, 0, 0.0, "kestralon: GL temporal frame blending disabled (host 119.9 Hz)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(c.mode, c.type, c.host, c.fps, c.source);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    int on = -1;
    double host = 0, target = -1;
    gl_renderer_interpolation_diag(&on, nullptr, nullptr, &host, &target, nullptr);
    EXPECT_EQ(on, c.on) << c.message;
    EXPECT_EQ(host, c.host);
    EXPECT_DOUBLE_EQ(target, c.target);
  }
  // The flip-aware source says so only while blending is on.
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 60, 0, 30);
  gl_renderer_set_interpolation_source(0);
  gl_renderer_set_interpolation_source(1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "kestralon: GL temporal blending follows guest frame flips (flip-aware source)\n"),
            std::string::npos);
  int source = -1;
  gl_renderer_interpolation_source_diag(&source, nullptr, nullptr, nullptr);
  EXPECT_EQ(source, 1);
  // Without a context blending never owns the cadence.
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  gl_renderer_set_interpolation_source(0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(0, 0, 60, 0, 30);
  testing::internal::GetCapturedStdout();
}

}  // namespace
