// The host frame's diagnostics: frame report, timed exit, FPS read-out,
// present-gap statistics and the stack-profile sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crash_trace.h"
#include "debug/frame_stamp.h"
#include "host/fake_clock.h"
#include "host/session/host_frame.h"
#include "host/diagnostics/host_frame_diag.h"

using host_test::FakeClock;

namespace {

// Fixture for the tick functions, which keep their state between calls. Each test gets a fake
// clock, reset diagnostics and none of the four switches set. A test must call setenv before its
// first tick, because that tick announces the setting and starts the measurement.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::install();
    host_frame_diag_reset_for_tests();
    // Clears values inherited from the shell that runs the tests; a stray PSX_EXIT_AFTER_MS, for
    // one, would arm the timed exit.
    for (const char* v : {"PSX_FRAME_REPORT_MS", "PSX_EXIT_AFTER_MS", "PSX_EXIT_AFTER_FRAMES", "PSX_FPS_TELEMETRY"}) unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : {"PSX_FRAME_REPORT_MS", "PSX_EXIT_AFTER_MS", "PSX_EXIT_AFTER_FRAMES", "PSX_FPS_TELEMETRY"}) unsetenv(v);
    host_frame_diag_reset_for_tests();
    FakeClock::remove();
  }
  // Runs `frames` frames over `ms` milliseconds of SDL time.
  static std::string run_report(int frames, uint64_t ms) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < frames; ++i) {
      ++s_frame_count;
      // Both fake clocks move in step: ticks_ms in milliseconds, now in microseconds. For 100
      // frames over 2000 ms each frame adds 20 and 20,000. The division truncates, so ms should be
      // a multiple of frames; with fewer milliseconds than frames time would stand still.
      FakeClock::ticks_ms += ms / static_cast<uint64_t>(frames);
      FakeClock::now += 1'000'000 * (ms / static_cast<uint64_t>(frames)) / 1000;
      frame_report_tick();
    }
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(DiagTest, FrameReportOncePerInterval) {
  setenv("PSX_FRAME_REPORT_MS", "1000", 1);
  s_frame_count = 0;
  // The baseline is not zero, so the elapsed_ms=1000 expected below shows that time counts from
  // the first tick.
  FakeClock::ticks_ms = 5000;
  testing::internal::CaptureStdout();
  frame_report_tick();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: frame report every 1000 ms\n");
  const std::string out = run_report(100, 2000);
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find("kestralon: frames=", at)) != std::string::npos) {
    lines.push_back(out.substr(at, out.find('\n', at) - at));
    // Steps past this match; otherwise find would return the same position forever.
    ++at;
  }
  ASSERT_EQ(lines.size(), 2u) << out;
  // rfind with position 0 is a prefix test. 50 frames of 20 ms make the first 1000 ms, hence 50.0
  // fps; the text after dynres= is left open.
  EXPECT_EQ(lines[0].rfind("kestralon: frames=50 elapsed_ms=1000 fps=50.0 avg_fps=50.0 emu_busy=100.0% "
                           "render_busy=0.0% dynres=",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[1].find("frames=100 elapsed_ms=2000 fps=50.0 avg_fps=50.0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" load=0.00 gen_fps=0.0 real_fps=0.0"), std::string::npos) << lines[1];
}

TEST_F(DiagTest, NegativeFrameReportIntervalIsOff) {
  setenv("PSX_FRAME_REPORT_MS", "-5", 1);
  testing::internal::CaptureStdout();
  frame_report_tick();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(run_report(120, 3000), "");
}

TEST_F(DiagTest, ExitAfterZeroNeverExits) {
  setenv("PSX_EXIT_AFTER_MS", "0", 1);
  testing::internal::CaptureStdout();
  exit_after_tick();
  FakeClock::ticks_ms += 1'000'000;
  exit_after_tick();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Runs as an atexit handler in the death test's child, putting the recorded origin on stderr,
// where EXPECT_EXIT matches it.
void print_exit_origin() { std::fprintf(stderr, "exit_origin=%s\n", psx_crash_trace_exit_origin()); }

TEST_F(DiagTest, ExitAfterOneMillisecondExitsOnTheNextLaterFrame) {
  setenv("PSX_EXIT_AFTER_MS", "1", 1);
  // The block runs in a child process. If no tick exits, std::exit(7) ends it with the wrong
  // status and the test fails.
  EXPECT_EXIT(
      {
        std::atexit(print_exit_origin);
        exit_after_tick();
        exit_after_tick();  // same millisecond: goes on
        FakeClock::ticks_ms += 1;
        exit_after_tick();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "exit_origin=exit_after_ms");
  // The child's ticks left this process untouched, so this is its first tick and prints the
  // announcement.
  testing::internal::CaptureStdout();
  exit_after_tick();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: will exit after 1 ms (PSX_EXIT_AFTER_MS)\n");
}

TEST_F(DiagTest, ExitAfterFramesEndsAtTheHostFrameOfThatFrame) {
  // The limit is compared with s_frame_count, not with the number of ticks or the time passed.
  setenv("PSX_EXIT_AFTER_FRAMES", "3", 1);
  EXPECT_EXIT(
      {
        std::atexit(print_exit_origin);
        s_frame_count = 1;
        exit_after_tick();
        s_frame_count = 2;
        exit_after_tick();  // frame 2 of 3: goes on
        FakeClock::ticks_ms += 1'000'000;
        exit_after_tick();  // time alone does not end it
        s_frame_count = 3;
        exit_after_tick();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "exit_origin=exit_after_frames");
  s_frame_count = 1;
  testing::internal::CaptureStdout();
  exit_after_tick();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: will exit after 3 frames (PSX_EXIT_AFTER_FRAMES)\n");
}

TEST_F(DiagTest, ExitAfterFramesOffWhenZeroNegativeOrNotANumber) {
  for (const char* value : {"0", "-4", "many"}) {
    // Without the reset, state from the previous value would carry over into this one.
    host_frame_diag_reset_for_tests();
    setenv("PSX_EXIT_AFTER_FRAMES", value, 1);
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 100; ++f) {
      s_frame_count = f;
      exit_after_tick();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << value;
  }
}

// A null value leaves the variable as it is. The second tick sees 60 frames in 1,000,000
// microseconds, which is 60.0 fps.
std::string fps_lines(const char* value) {
  if (value) setenv("PSX_FPS_TELEMETRY", value, 1);
  testing::internal::CaptureStderr();
  fps_telemetry_tick();  // the baseline
  s_frame_count += 60;
  FakeClock::now += 1'000'000;
  fps_telemetry_tick();
  return testing::internal::GetCapturedStderr();
}

TEST_F(DiagTest, FpsReadOutSwitch) {
  EXPECT_EQ(fps_lines("0"), "");
  host_frame_diag_reset_for_tests();
  const std::string out = fps_lines("yes");
  // The match stops before the frame total, since s_frame_count is not set to a known value here.
  EXPECT_NE(out.find("[FPS] game: 60.0 fps (1.00x) | frames: "), std::string::npos) << out;
}

TEST(PresentGaps, Percentile) {
  std::vector<uint32_t> gaps;
  // Filled in descending order, so the result cannot depend on sorted input.
  for (uint32_t i = 100; i >= 1; --i) gaps.push_back(i);
  uint32_t p95 = 0, mx = 0;
  present_gap_stats(gaps, &p95, &mx);
  EXPECT_EQ(p95, 95u);  // the 95th smallest (index 94)
  EXPECT_EQ(mx, 100u);
  // p95 and mx still hold 95 and 100, so the zeros below prove that an empty list writes both
  // outputs.
  present_gap_stats({}, &p95, &mx);
  EXPECT_EQ(p95, 0u);
  EXPECT_EQ(mx, 0u);
}

TEST(StackProfile, SamplesEvery128thFrame) {
  // The sequence number is global and not reset here, so the checks are relative to its starting
  // value.
  const uint32_t seq = g_stack_prof_seq;
  for (uint64_t f = 256; f < 256 + 300; ++f) {
    s_frame_count = f;
    stack_profile_sample();
  }
  EXPECT_EQ(g_stack_prof_seq, seq + 3);  // 256, 384, 512
  // The current frame is updated on every call, sampled or not: the loop's last frame is 256 + 299
  // = 555.
  EXPECT_EQ(g_stack_frame_now, 555u);
  // The third sample went to slot seq + 2, wrapped to the buffer's length.
  EXPECT_EQ(g_stack_prof[(seq + 2) % kStackProfSamples].frame, 512u);
}

}  // namespace
