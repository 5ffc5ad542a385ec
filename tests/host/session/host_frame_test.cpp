// The host frame: which stages run, its early exits, and the pacing of
// offline frames (on a clock the test drives).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_clock.h"
#include "host/session/host_frame.h"
#include "host/session/host_hooks.h"
#include "host/present/present_cadence.h"
#include "host/present/present_ring.h"
#include "host/startup/start_choices.h"
#include "video/host_video_settings.h"

using host_test::FakeClock;

namespace {

uint32_t stages(int from, int to) {
  uint32_t m = 0;
  for (int i = from; i <= to; ++i) m |= 1u << i;
  return m;
}

class HostFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::install();
    present_session_reset();
    g_headless = 0;
    g_render_thread = 0;
    g_frame_generation = 0;
    g_frame_interpolation = 0;
    g_low_latency_input = 1;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscFramePeriodMs;
  }
  void TearDown() override {
    g_headless = 0;
    // (The frames presented leave the present's state, a blanked display
    // among it, as a session's; the next test finds a session's start.)
    present_session_reset();
    FakeClock::remove();
  }
};

TEST_F(HostFrameTest, HeadlessFramesNeitherPaceNorPresent) {
  g_headless = 1;
  const uint64_t frames = s_frame_count;
  for (int i = 0; i < 3; ++i) {
    const HostFrameResult r = sdl_vblank_present_body();
    EXPECT_EQ(r.netplay_frame, 0);
    EXPECT_EQ(r.skip_wall_pace, 1);
    EXPECT_EQ(r.input_override, -1);
    EXPECT_EQ(host_frame_last_stages(), stages(1, 20) | (1u << 24));
    EXPECT_EQ(host_frame_last_presented(), 0);
  }
  EXPECT_EQ(s_frame_count, frames + 3);
  // The wrapper paces netplay frames only.
  sdl_vblank_present();
  EXPECT_EQ(s_frame_pacer, 0u);
  EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(HostFrameTest, OfflineFramesRunEveryStageAndPaceOncePerFrame) {
  const uint64_t period = static_cast<uint64_t>(1'000'000 * kNtscFramePeriodMs / 1000.0);
  sdl_vblank_present();
  EXPECT_EQ(host_frame_last_stages(), stages(1, 24));
  EXPECT_EQ(host_frame_last_presented(), 1);
  const uint64_t first = s_frame_pacer;
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(FakeClock::sleeps.empty()) << "the first frame after a reset never waits";
  for (int i = 1; i <= 4; ++i) {
    sdl_vblank_present();
    EXPECT_EQ(s_frame_pacer, first + static_cast<uint64_t>(i) * period) << "one pacing call per frame";
  }
  EXPECT_FALSE(FakeClock::sleeps.empty());
  // A session reset restarts the schedule.
  present_session_reset();
  EXPECT_EQ(s_frame_pacer, 0u);
}

std::vector<int> s_hook_calls;
void hook_a() { s_hook_calls.push_back(1); }
void hook_b() { s_hook_calls.push_back(2); }

TEST_F(HostFrameTest, ModFrameHooksRunOncePerFrameInOrder) {
  g_headless = 1;
  mod_register_frame_hook(hook_a);
  mod_register_frame_hook(nullptr);
  mod_register_frame_hook(hook_b);
  sdl_vblank_present_body();
  sdl_vblank_present_body();
  EXPECT_EQ(s_hook_calls, (std::vector<int>{1, 2, 1, 2}));
  mod_frame_hooks().clear();
}

TEST_F(HostFrameTest, RenderThreadRefusalIsPrintedOnce) {
  g_headless = 1;
  g_render_thread = 1;
  g_frame_generation = 1;
  testing::internal::CaptureStdout();
  sdl_vblank_present();
  sdl_vblank_present();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "kestralon: render thread requested but not started (needs the OpenGL backend without netplay, "
            "frame interpolation or a 24-bit display)\n"
            "kestralon: Smooth motion (frame generation) needs the render thread; off\n");
  EXPECT_EQ(s_render_thread_tried, 1);
  g_render_thread = 0;
  g_frame_generation = 0;
}

TEST_F(HostFrameTest, UnpacedWhenThePeriodIsZero) {
  g_frame_period_ms = 0.0;
  sdl_vblank_present();
  sdl_vblank_present();
  EXPECT_EQ(s_frame_pacer, 0u);
  EXPECT_TRUE(FakeClock::sleeps.empty());
  g_frame_period_ms = kNtscFramePeriodMs;
}

}  // namespace
