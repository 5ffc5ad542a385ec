// The session's video settings: parsers, the scale rules and the summary
// lines.
#include <ostream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/session/session_video.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "widescreen/ws_host.h"

namespace {

// Checks how video requests become the g_video_ globals that the session works with, and what is
// printed about them. The two parser tests stand alone. The SessionVideoTest cases start from the
// globals and cleared environment that SetUp leaves, set a variable or a title value, and call
// apply(), which returns the printed text for comparison. The last test calls the forecast
// directly, without that fixture, so it sets the globals itself.
struct SsCase {
  const char* text;
  bool ok;
  // Expected factor in thousandths, so "1.5x" gives 1500. Compared only when ok is true; the 0 in
  // refused rows is a filler.
  int32_t milli;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SsCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SsCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SupersampleParse : public ::testing::TestWithParam<SsCase> {};

TEST_P(SupersampleParse, Table) {
  const SsCase c = GetParam();
  // No row expects -7, so finding it afterwards proves that a refused text left the output
  // untouched.
  int32_t milli = -7;
  EXPECT_EQ(psx_supersample_parse(c.text, &milli), c.ok) << c.text;
  if (c.ok) EXPECT_EQ(milli, c.milli) << c.text;
  else EXPECT_EQ(milli, -7);
}

// Both ends of 1.0 to 4.0 are accepted. "4.0001" passes as 4000 because its excess is less than a
// thousandth, while "4.5" is refused. One trailing x of either case may follow the number, but
// nothing may follow that x.
INSTANTIATE_TEST_SUITE_P(Values, SupersampleParse,
                         ::testing::Values(SsCase{"1.5x", true, 1500}, SsCase{"4", true, 4000},
                                           SsCase{"4.0001", true, 4000}, SsCase{"2.25X", true, 2250},
                                           SsCase{"1", true, 1000}, SsCase{"0.9", false, 0},
                                           SsCase{"4.5", false, 0}, SsCase{"x2", false, 0},
                                           SsCase{"2x5", false, 0}, SsCase{"", false, 0},
                                           SsCase{"101", false, 0}, SsCase{"2xx", false, 0}));

TEST(AaModeParse, CaseSensitive) {
  int32_t m = -1;
  EXPECT_TRUE(psx_aa_mode_parse("fxaa_hq", &m));
  EXPECT_EQ(m, 2);
  EXPECT_FALSE(psx_aa_mode_parse("FXAA", &m));
  EXPECT_FALSE(psx_aa_mode_parse("", &m));
}

class SessionVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell that started the tests would otherwise change the results.
    for (const char* v : kVars) unsetenv(v);
    saved_renderer_ = g_video_renderer;
    saved_aspect_num_ = g_video_aspect_num;
    saved_aspect_den_ = g_video_aspect_den;
    saved_widescreen_offered_ = g_launcher_widescreen_offered;
    g_video_renderer = 0;
    // A game whose configuration offers widescreen (a start-up test may
    // have loaded one that does not).
    g_launcher_widescreen_offered = 1;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_internal_res_env = 0;
    g_title_scale = 1;
    // What a game's settings or a window test may have left.
    g_ws_native_wide = 0;
    g_video_ss_disable_at_lines = 0;
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    g_ws_native_wide = 0;
    // The program's choices as the process had them (a settings test reads
    // the renderer's default).
    g_video_renderer = saved_renderer_;
    g_video_aspect_num = saved_aspect_num_;
    g_video_aspect_den = saved_aspect_den_;
    g_launcher_widescreen_offered = saved_widescreen_offered_;
  }
  // decltype keeps each saved copy the same type as its global, even if that type changes.
  decltype(g_video_renderer) saved_renderer_{};
  decltype(g_launcher_widescreen_offered) saved_widescreen_offered_{};
  decltype(g_video_aspect_num) saved_aspect_num_{};
  decltype(g_video_aspect_den) saved_aspect_den_{};
  // Returns standard output followed by standard error, so the order of lines across the two
  // streams is lost. err_ has to be filled before the return statement, which appends it.
  static std::string apply(bool netplay = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    session_video_settings_apply(netplay);
    err_ = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout() + err_;
  }
  // Standard error of the latest apply() alone, for tests that must tell the two streams apart;
  // the next call overwrites it.
  static inline std::string err_;
  // SetUp and TearDown clear just these names. A test that sets another variable must add it here,
  // or the value leaks into later tests.
  static constexpr const char* kVars[] = {"PSX_INTERNAL_RESOLUTION", "PSX_SUPERSAMPLE", "PSX_AA_MODE",
                                          "PSX_SCANLINE_STRENGTH", "PSX_FRAME_GEN_METHOD", "PSX_DITHERING",
                                          "PSX_RENDER_THREAD_FRAMES"};
};

TEST_F(SessionVideoTest, WithoutPluginRequestsTheResolutionIsNative) {
  // Of these values 720 carries over visibly, as the dynamic minimum; 1080 and 2000 must not
  // appear in the results.
  g_title_resolution = {1080, 1, 720, 2000};
  apply();
  EXPECT_EQ(g_video_internal_res, 1);
  EXPECT_EQ(g_video_dynres, 0);
  EXPECT_EQ(g_video_ss_milli, 1000);
  EXPECT_EQ(g_video_dynres_min, 720);
  EXPECT_EQ(g_video_requested_scale, 1);
}

TEST_F(SessionVideoTest, UnderstoodAndRefusedEnvironmentValues) {
  setenv("PSX_SUPERSAMPLE", "2x5", 1);
  setenv("PSX_AA_MODE", "FXAA", 1);
  setenv("PSX_INTERNAL_RESOLUTION", "huge", 1);
  const std::string out = apply();
  EXPECT_NE(out.find("kestralon: PSX_SUPERSAMPLE=2x5 not understood (1.0..4.0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("kestralon: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n"), std::string::npos);
  EXPECT_NE(out.find("kestralon: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, "
                     "5k, 8k, display, or lines)\n"),
            std::string::npos);
  // "2x5" is refused whole, not read as 2, so the factor stays at 1x.
  EXPECT_EQ(g_video_ss_milli, 1000);
  // A value not understood is a rejected value: standard error.
  EXPECT_NE(err_.find("kestralon: PSX_SUPERSAMPLE=2x5 not understood"), std::string::npos) << err_;
  EXPECT_NE(err_.find("kestralon: PSX_AA_MODE=FXAA not understood"), std::string::npos) << err_;
  EXPECT_NE(err_.find("kestralon: PSX_INTERNAL_RESOLUTION=huge not understood"), std::string::npos) << err_;

  // The other two variables still hold their refused values here, which must not keep a good
  // supersample value from taking effect.
  setenv("PSX_SUPERSAMPLE", "1.5x", 1);
  const std::string out2 = apply();
  EXPECT_EQ(g_video_ss_milli, 1500);
  EXPECT_NE(out2.find("kestralon: supersample 1.5x on the internal-resolution target\n"), std::string::npos);
}

TEST_F(SessionVideoTest, ScaleAboveTheBackEndsCeilingIsClamped) {
  // OpenGL asked for but the software back end in force: 5x becomes 4x.
  g_video_renderer = 1;
  setenv("PSX_INTERNAL_RESOLUTION", "5x", 1);
  const std::string out = apply();
  EXPECT_NE(out.find("kestralon: supersampling 5x clamped to 4x (software maximum)\n"), std::string::npos) << out;
  // The ceiling lowers the requested scale itself, whereas the netplay limit leaves it alone.
  EXPECT_EQ(g_video_requested_scale, 4);
  EXPECT_NE(out.find("kestralon: internal resolution 5x (reference 240 lines): 4x requested\n"), std::string::npos);
  EXPECT_NE(out.find("kestralon: supersampling 4x (antialiasing off, texture filter nearest)\n"), std::string::npos);
}

TEST_F(SessionVideoTest, NetplayWithoutDualRasterRendersAt1x) {
  setenv("PSX_INTERNAL_RESOLUTION", "3x", 1);
  const std::string out = apply(true);
  EXPECT_NE(out.find("kestralon: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"),
            std::string::npos) << out;
  // The request survives as 3 while the scale in force drops to 1.
  EXPECT_EQ(g_video_requested_scale, 3);
  EXPECT_EQ(g_video_scale_applies, 0);
  EXPECT_EQ(g_video_scale, 1);
}

TEST_F(SessionVideoTest, ScanlineStrengthOnlyWithinZeroToOne) {
  // The title's percentage is the fallback: 50 becomes 0.5. Seeing 0.5 after "1.5" shows that the
  // value was dropped, not clamped to 1.0, and 0.0 after "0" shows that zero counts as a real
  // setting.
  g_title_look.scanline_strength_pct = 50;
  setenv("PSX_SCANLINE_STRENGTH", "1.5", 1);
  apply();
  EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.5);
  setenv("PSX_SCANLINE_STRENGTH", "0", 1);
  apply();
  EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.0);
  setenv("PSX_SCANLINE_STRENGTH", "1", 1);
  apply();
  EXPECT_DOUBLE_EQ(g_video_scanline_strength, 1.0);
}

TEST_F(SessionVideoTest, WidescreenLineOnlyForAspectsOtherThan4To3) {
  // SetUp leaves the aspect at 4:3, so this first call must not mention widescreen.
  EXPECT_EQ(apply().find("widescreen"), std::string::npos);
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  EXPECT_NE(apply().find("kestralon: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n"),
            std::string::npos);
}

TEST_F(SessionVideoTest, ThreadAndFrameGenerationOverrides) {
  setenv("PSX_FRAME_GEN_METHOD", "warp", 1);
  setenv("PSX_RENDER_THREAD_FRAMES", "0", 1);
  const std::string out = apply();
  EXPECT_NE(out.find("kestralon: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"), std::string::npos);
  // The "0" is not taken as given; the count ends up as 2.
  EXPECT_EQ(g_render_thread_frames, 2);
  setenv("PSX_FRAME_GEN_METHOD", "reprojection", 1);
  apply();
  EXPECT_EQ(g_frame_generation_method, 1);
}

TEST(ResolutionForecast, MatchDisplayIsMeasuredLater) {
  // -1 stands for Match display and a positive number is a line count. With -1 the line names no
  // scale, since the window's size is not yet known.
  g_video_internal_res_env = -1;
  g_video_requested_scale = 1;
  testing::internal::CaptureStdout();
  host_video_resolution_forecast();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: internal resolution Match display (reference 240 lines): measured when the game window "
            "opens\n");
  // 900 lines over the 240 reference lines is 3.75, which fits the whole scale of 4 set below.
  g_video_internal_res_env = 900;
  g_video_requested_scale = 4;
  testing::internal::CaptureStdout();
  host_video_resolution_forecast();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: internal resolution 900 lines (reference 240 lines): 4x requested\n");
  // No TearDown runs for this test, so the request is cleared by hand.
  g_video_internal_res_env = 0;
}

}  // namespace
