// Video telemetry: counters, the interval ring and its statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "menu/video_telemetry.h"

namespace {

// Feeds hand-made present times in microseconds to the telemetry and checks the figures read back,
// so no result hangs on a real clock. Presents yield intervals for the cadence and its JSON form,
// while compose calls fill the snapshot. All of this state is shared by the whole process, so
// SetUp clears it before each test.
struct Telemetry : testing::Test {
  void SetUp() override { psx_video_telemetry_reset_for_tests(); }
};

TEST_F(Telemetry, OneSampleIsEveryPercentile) {
  psx_video_telemetry_present_at(1, 1000);
  psx_video_telemetry_present_at(1, 17667);
  PsxVideoCadence c{};
  const double fps = psx_video_telemetry_cadence(0, 0, &c);
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.swaps, 1u);
  EXPECT_EQ(c.p50_us, 16667u);
  EXPECT_EQ(c.p95_us, 16667u);
  EXPECT_EQ(c.p99_us, 16667u);
  EXPECT_EQ(c.max_us, 16667u);
  EXPECT_EQ(c.hitches, 0u);
  EXPECT_NEAR(fps, 60.0, 0.01);
}

TEST_F(Telemetry, SameTimeFailuresResetAndWindow) {
  psx_video_telemetry_present_at(1, 5000);
  psx_video_telemetry_present_at(1, 5000);  // the same time: no interval
  psx_video_telemetry_present_at(0, 9000);  // a failure: counted, ring untouched
  PsxVideoTelemetrySnapshot snap{};
  psx_video_telemetry_snapshot(&snap);
  EXPECT_EQ(snap.presents, 2u);
  EXPECT_EQ(snap.errors, 1u);
  EXPECT_EQ(snap.valid, 0) << "nothing composed yet";
  PsxVideoCadence c{};
  psx_video_telemetry_cadence(0, 1, &c);
  EXPECT_EQ(c.swaps, 0u);
  EXPECT_EQ(c.valid, 1);
  // After the reset request the next present starts afresh.
  psx_video_telemetry_present_at(1, 100000);
  psx_video_telemetry_present_at(1, 110000);
  for (int i = 0; i < 5; ++i) psx_video_telemetry_present_at(1, 110000 + (i + 1) * 400000ull);
  psx_video_telemetry_cadence(0, 0, &c);
  // Six intervals: one of 10000 and five of 400000. Had the reset kept the old present at 5000,
  // the gap up to 100000 would make a seventh.
  EXPECT_EQ(c.swaps, 6u);
  EXPECT_EQ(c.p50_us, 400000u);
  EXPECT_EQ(c.hitches, 0u);
  // Two intervals span 800 ms; a third would reach back 1200 ms, past the window.
  psx_video_telemetry_cadence(1000, 0, &c);
  EXPECT_EQ(c.swaps, 2u) << "only the newest second";
  EXPECT_EQ(c.max_us, 400000u);
}

TEST_F(Telemetry, HitchesAndJson) {
  uint64_t t = 0;
  // Time 0 must count as a real first present, or the ten swaps below would be nine.
  psx_video_telemetry_present_at(1, t);
  for (int i = 0; i < 9; ++i) psx_video_telemetry_present_at(1, t += 10000);
  psx_video_telemetry_present_at(1, t += 16000);  // 1.6 x the median: a hitch
  psx_video_telemetry_compose(1, 2, 0, 0, 640, 480, 0, 0);
  PsxVideoTelemetrySnapshot snap{};
  psx_video_telemetry_snapshot(&snap);
  EXPECT_EQ(snap.valid, 1);
  EXPECT_EQ(snap.backend, 1);
  EXPECT_EQ(snap.dims[2], 640);
  char json[512];
  // The span is 9 x 10000 + 16000 = 106000 us, so 10 / 0.106 s gives 94.34 fps.
  psx_video_telemetry_cadence_json(0, 0, json, sizeof json);
  EXPECT_STREQ(json,
               "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":10,\"span_ms\":106.0,"
               "\"fps\":94.34,\"mean_us\":10600,\"p50_us\":10000,\"p95_us\":10000,\"p99_us\":10000,"
               "\"max_us\":16000,\"hitches\":1");
}

TEST_F(Telemetry, ReadersOnAnotherThreadGetConsistentPictures) {
  std::thread writer([] {
    // All eight arguments are equal, so a snapshot mixing two calls shows up as unequal fields.
    for (int i = 1; i < 20000; ++i) psx_video_telemetry_compose(i, i, i, i, i, i, i, i);
  });
  for (int i = 0; i < 20000; ++i) {
    PsxVideoTelemetrySnapshot s{};
    psx_video_telemetry_snapshot(&s);
    if (s.valid) {
      EXPECT_EQ(s.backend, s.scale);
      EXPECT_EQ(s.dims[5], s.backend);
    }
  }
  // Destroying a joinable thread ends the process, so the loop uses EXPECT, which never returns
  // early.
  writer.join();
}

}  // namespace
