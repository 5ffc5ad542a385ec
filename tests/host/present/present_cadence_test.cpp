// Present cadence: pacing period, panel snapping, swap interval, the cadence
// report, driver-vsync trust and game mode.
#include <ostream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/psx_video_timing.h"
#include "host/fake_clock.h"
#include "host/session/fast_forward.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"

using host_test::FakeClock;

namespace {

// Feeds panel rates into the cadence code and checks what follows: the pacing period, the swap
// interval, the printed report and the JSON fragment. The results live in process-wide globals, so
// the fixture first sets a known state: a fake clock, the NTSC period and no known panel. A test
// may then pick a vsync mode, pass a rate through probe() and read the outcome from the globals or
// from report(). The vsync trust and game mode decisions at the end take their inputs as arguments
// and need no fixture.
class CadenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::install();
    // The clock starts ten seconds after the last-probe time of 0 set below, so a first unforced
    // probe is already past the one-second limit.
    FakeClock::ticks_ms = 10'000;
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    saved_vsync_ = g_video_vsync;
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_host_refresh_hz = 0.0;
    g_host_refresh_max_hz = 0.0;
    g_host_refresh_display_idx = -2;
    g_host_refresh_last_probe_ms = 0;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscFramePeriodMs;
    // Fast forward off and at its default target, whatever a test of the
    // host speed left.
    unsetenv("PSX_FAST_FORWARD_SPEED");
    s_presentation_fast_forward = 0;
    g_fast_forward_preference = 4.0;
    g_fast_forward_toggle_mode = 0;
  }
  void TearDown() override {
    FakeClock::remove();
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    g_video_vsync = saved_vsync_;  // the video settings' tests start from it
  }
  decltype(g_video_vsync) saved_vsync_{};
  // Probes with the panel rate given by the override.
  std::string probe(const char* hz, int apply_always = 0, int force = 1) {
    setenv("PSX_HOST_REFRESH_HZ", hz, 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(apply_always, force);
    return testing::internal::GetCapturedStdout();
  }
  static std::string report() {
    testing::internal::CaptureStdout();
    log_present_cadence();
    return testing::internal::GetCapturedStdout();
  }
};

// 59.0 Hz is about 1.6 % below the guest's 59.94 and is accepted; 58.5 Hz is about 2.4 % below and
// is refused.
TEST_F(CadenceTest, PanelWithinTwoPercentTakesOverThePacing) {
  EXPECT_DOUBLE_EQ(g_frame_period_ms, kNtscFramePeriodMs);
  const std::string out = probe("59.0");
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.0);
  EXPECT_NE(out.find("kestralon: sync-to-host-refresh: pacing to 59.0 Hz panel (16.9492 ms/frame)"),
            std::string::npos) << out;

  // The refusal also has to undo the takeover before it: the period goes back from 16.95 ms to the
  // guest's 16.68 ms.
  const std::string out2 = probe("58.5", 1);
  EXPECT_DOUBLE_EQ(g_frame_period_ms, kNtscFramePeriodMs);
  EXPECT_NE(out2.find("kestralon: host panel 58.5 Hz does not match guest cadence; keeping 59.94 Hz pacing"),
            std::string::npos) << out2;
}

TEST_F(CadenceTest, SixtyHertzPanelPacesNtscAtSixty) {
  probe("60");
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60.0);
  EXPECT_EQ(present_effective_swap_interval(), 1);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
  EXPECT_NE(report().find("kestralon: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)"),
            std::string::npos);
}

TEST_F(CadenceTest, SmallRateChangesOnTheSameDisplayAreIgnored) {
  probe("60.00", 1);
  EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
  // The ignored 60.04 is not stored either, so the next rate is measured against 60.00: 60.06 is
  // 0.06 away from that and is taken, though it is only 0.02 from 60.04.
  EXPECT_EQ(probe("60.04"), "");
  EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
  EXPECT_NE(probe("60.06").find("sync-to-host-refresh"), std::string::npos);
  EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.06);
}

TEST_F(CadenceTest, ProbesAtMostOncePerSecondUnlessForced) {
  probe("60", 1, 0);
  FakeClock::ticks_ms += 500;
  probe("75", 1, 0);
  EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0) << "a probe within the second is skipped";
  // This is 1100 ms after the first probe but only 600 ms after the skipped one: a skipped probe
  // must not restart the second.
  FakeClock::ticks_ms += 600;
  probe("75", 1, 0);
  EXPECT_DOUBLE_EQ(g_host_refresh_hz, 75.0);
}

TEST_F(CadenceTest, UnknownRateKeepsTheGuestPeriodAndDisablesVsyncedSwaps) {
  unsetenv("PSX_HOST_REFRESH_HZ");
  testing::internal::CaptureStdout();
  refresh_host_display_cadence(1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: host refresh unknown; keeping 59.94 Hz pacing"), std::string::npos) << out;
  EXPECT_EQ(present_effective_swap_interval(), 0);
  EXPECT_NE(report().find("wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)"),
            std::string::npos);
}

TEST_F(CadenceTest, AdaptiveOnA120HzPanelSwapsSynchronisedWithoutOwningTheClock) {
  g_video_vsync = -1;
  // 120 Hz is far outside two percent of 59.94, so the wall clock keeps the guest's 16.6834 ms;
  // the adaptive mode still gives interval -1.
  probe("120");
  EXPECT_EQ(present_effective_swap_interval(), -1);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
  EXPECT_NE(report().find("kestralon: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 120 Hz panel"),
            std::string::npos);
}

struct SwapCase {
  int vsync;
  const char* hz;
  int interpolation;
  int expected;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << "vsync " << c.vsync << " at " << c.hz << " Hz, interpolation " << c.interpolation;
}

class SwapIntervalTest : public CadenceTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapIntervalTest, FollowsTheChoiceAndThePanel) {
  const SwapCase c = GetParam();
  g_video_vsync = c.vsync;
  g_frame_interpolation = c.interpolation;
  probe(c.hz, 1);
  EXPECT_EQ(present_effective_swap_interval(), c.expected);
  g_frame_interpolation = 0;
}

// Rows one, four and five all ask for vsync 1: the slower panel alone, or the interpolation alone,
// turns the interval from 1 to 0.
INSTANTIATE_TEST_SUITE_P(Table, SwapIntervalTest,
                         ::testing::Values(SwapCase{1, "60", 0, 1}, SwapCase{0, "60", 0, 0},
                                           SwapCase{2, "144", 0, 0},   // vrr swaps immediately
                                           SwapCase{1, "50", 0, 0},    // panel slower than pacing
                                           SwapCase{1, "60", 1, 0},    // interpolation holds the clock
                                           SwapCase{-1, "59.94", 0, -1}));

TEST_F(CadenceTest, WallPacingNeedsAPositivePeriod) {
  EXPECT_EQ(present_should_wall_pace(), 1);
  const double saved = g_frame_period_ms;
  g_frame_period_ms = 0.0;
  EXPECT_EQ(present_should_wall_pace(), 0);
  // Vsync 1 is still requested, but no panel has been probed and the rate is 0, so swaps are not
  // synchronised either.
  EXPECT_NE(report().find("kestralon: present cadence: uncapped (no pacer, no vsync)"), std::string::npos);
  g_frame_period_ms = saved;
}

TEST_F(CadenceTest, ImmediateVsyncReportsThePlainPacer) {
  g_video_vsync = 0;
  probe("60");
  // The panel still sets the period, 16.6667 instead of 16.6834 ms, although vsync is off; the
  // exact comparison shows that no note on swaps follows.
  EXPECT_EQ(report(), "kestralon: present cadence: wall-clock pacer (16.6667 ms/frame)\n");
}

TEST_F(CadenceTest, GuestVideoStandardSwitchFollowsPal) {
  sync_guest_cadence_to_video_standard();  // takes the current generation
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: guest video standard PAL: pacing 50.00 Hz"), std::string::npos);
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
  // Nothing changes without a new generation.
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The video standard is process-wide and not reset by SetUp; later tests count on NTSC.
  psx_video_timing_set_pal(0);
  sync_guest_cadence_to_video_standard();
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, kNtscFramePeriodMs);
}

TEST_F(CadenceTest, TimingFragmentCarriesTheKeysInOrder) {
  probe("60");
  char buf[4096];
  psx_display_timing_json(buf, sizeof buf);
  const std::string s = buf;
  // rfind with position 0 matches only at the start. The fragment opens without a brace, so the
  // caller has to supply the enclosing object.
  EXPECT_EQ(s.rfind("\"pal\":0,\"guest_hz\":59.940000,\"pacer_hz\":60.000000,\"host_hz\":60.000,", 0), 0u) << s;
  EXPECT_NE(s.find("\"vsync_requested\":1,\"swap_requested\":1,\"vsync_owns_clock\":1,\"fast_forward\":0,"),
            std::string::npos);
  // The OpenGL swap's gap histogram closes the document (not measured here).
  const std::string gaps = "\"fast_forward_target\":4.0,\"fast_forward_toggle_mode\":0,\"swaps\":{\"measured\":0,\"gap_ms\":[0,";
  EXPECT_NE(s.find(gaps), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 4), ",0]}") << s;
  char small[16];
  psx_display_timing_json(small, sizeof small);
  // A short buffer cuts the text and still ends it: 15 characters and the terminator fill the 16
  // bytes.
  EXPECT_EQ(std::string(small), "\"pal\":0,\"guest_");
}

// A result of 1 means the driver's vsync is not trusted. The flag alone or a Microsoft kernel name
// alone is enough for that, and the override "1" wins over both.
TEST(DriverVsync, TrustDecision) {
  EXPECT_EQ(host_driver_vsync_decide(nullptr, false, "Linux version 6.1.0-debian"), 0);
  EXPECT_EQ(host_driver_vsync_decide(nullptr, true, nullptr), 1);
  EXPECT_EQ(host_driver_vsync_decide(nullptr, false, "Linux version 5.15-microsoft-standard-WSL2"), 1);
  EXPECT_EQ(host_driver_vsync_decide("0", true, nullptr), 1);  // "0" does not trust
  EXPECT_EQ(host_driver_vsync_decide("1", true, "Microsoft"), 0);
  EXPECT_EQ(host_driver_vsync_decide(nullptr, false, nullptr), 0);  // unreadable file: trusted
}

TEST(GameMode, ProbeTable) {
  const char* why = nullptr;
  // The exact text "0" switches the mode off; "00" is not read as a number and turns it on.
  GameModeProbe p{"00", nullptr, nullptr, nullptr, -1};
  EXPECT_EQ(psx_game_mode_detect(&p, &why), 1);
  EXPECT_STREQ(why, "PSX_GAME_MODE");
  p.psx_game_mode = "0";
  EXPECT_EQ(psx_game_mode_detect(&p, &why), 0);
  p = {nullptr, "KDE:gamescope", nullptr, nullptr, -1};
  EXPECT_EQ(psx_game_mode_detect(&p, &why), 1);
  EXPECT_STREQ(why, "gamescope session");
  // The last field at 0 stands for --no-game-mode and beats the "1" beside it; -1 leaves the
  // decision to the other fields.
  p = {nullptr, nullptr, nullptr, "1", 0};
  EXPECT_EQ(psx_game_mode_detect(&p, &why), 0);
  EXPECT_STREQ(why, "--no-game-mode");
  EXPECT_EQ(psx_game_mode_detect(nullptr, nullptr), 0);
}

}  // namespace
