// Live video changes: which differences apply at once and which wait for a
// restart, netplay's refusal, and a live resolution change without a
// renderer that can take one.
#include <gtest/gtest.h>

#include <string>

#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "host/present/video_output.h"
#include "host/session/mod_session_start.h"
#include "host/wiring/core_links.h"
#include "render/sw/sw_renderer.h"
#include "support/test_files.h"

namespace {

class VideoLive : public ::testing::Test {
 protected:
  void SetUp() override {
    host_video_applied_reset_for_boot();
    g_overlay_settings_path.clear();
    g_gl_active = false;
    saved_scale_ = g_video_scale;
    g_video_scale = 2;
    psx_video_current(&boot_);
  }
  void TearDown() override {
    g_overlay_settings_path.clear();
    g_video_scale = saved_scale_;
    host_video_applied_reset_for_boot();
  }
  PsxHostVideoSettings boot_{};
  int32_t saved_scale_ = 1;
};

TEST_F(VideoLive, ScaleAloneNeedsARestartAndNothingLive) {
  PsxHostVideoSettings w = boot_;
  w.scale = boot_.scale + 1;
  EXPECT_EQ(psx_host_video_live_changes(&boot_, &w), 0u);
  EXPECT_EQ(psx_host_video_restart_bits(&boot_, &w), 0x2u);
  EXPECT_EQ(video_apply_live_in(&w, false), 0x2u);

  const struct {
    void (*change)(PsxHostVideoSettings&);
    uint32_t live, restart;
  } cases[] = {
      {[](PsxHostVideoSettings& v) { v.renderer ^= 1; }, 0, 0x1},
      {[](PsxHostVideoSettings& v) { v.present_thread ^= 1; }, 0, 0x4},
      {[](PsxHostVideoSettings& v) { v.fullscreen = 1; }, 0x1, 0},
      {[](PsxHostVideoSettings& v) { v.frame_generation ^= 1; }, 0x40, 0},
      {[](PsxHostVideoSettings& v) { v.supersampling = 2000; }, 0x80, 0},
      {[](PsxHostVideoSettings& v) { v.vsync = -1; }, 0x100, 0},
  };
  for (const auto& c : cases) {
    PsxHostVideoSettings v = boot_;
    c.change(v);
    EXPECT_EQ(psx_host_video_live_changes(&boot_, &v), c.live);
    EXPECT_EQ(psx_host_video_restart_bits(&boot_, &v), c.restart);
  }
  PsxHostVideoSettings res = boot_;
  res.internal_resolution = 1080;
  EXPECT_EQ(psx_host_video_restart_bits_backend(&boot_, &res, 0), 0x2u);
  EXPECT_EQ(psx_host_video_restart_bits_backend(&boot_, &res, 1), 0u);
}

TEST_F(VideoLive, NetplayRefusesAResolutionChangeButTakesVsync) {
  PsxHostVideoSettings w = boot_;
  w.internal_resolution = 1080;
  w.vsync = boot_.vsync == 0 ? 1 : 0;
  const int32_t ir = g_video_internal_res;
  testing::internal::CaptureStdout();
  const uint32_t bits = video_apply_live_in(&w, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bits & 0x8u, 0x8u);
  EXPECT_EQ(g_video_internal_res, ir);
  EXPECT_EQ(g_video_vsync, w.vsync);
  g_video_vsync = boot_.vsync;
}

TEST_F(VideoLive, SoftwareRunKeepsItsScaleAndSaysARelaunchIsNeeded) {
  test_files::TempDir dir("video");
  g_overlay_settings_path = (dir / "settings.toml").string();
  PsxHostVideoSettings w = boot_;
  w.internal_resolution = 1080;
  testing::internal::CaptureStdout();
  video_apply_live_in(&w, false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: internal resolution change needs a relaunch (live change unavailable)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_video_scale, 2);
  int32_t failed = 0, capable = 1;
  psx_video_resolution_applied(nullptr, nullptr, &capable, &failed);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(capable, 0);
  // The choice is written back to the settings file.
  EXPECT_NE(test_files::read_file(g_overlay_settings_path).find("vsync"), std::string::npos);
  // A settings file that does not parse is never rewritten.
  const std::string broken = "[video\nvsync = \n";
  test_files::write_file(g_overlay_settings_path, broken);
  PsxHostVideoSettings v = boot_;
  v.fullscreen = 0;
  v.frame_generation ^= 1;
  testing::internal::CaptureStdout();
  video_apply_live_in(&v, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test_files::read_file(g_overlay_settings_path), broken);
}

// While mods own the session's video baseline, the menu shows and changes
// the player's own vsync (the baseline's), not the value a plugin forced
// for its session; a vsync change reaches both, so the next session's
// restore keeps it.
TEST_F(VideoLive, VsyncIsTheOwnedBaselinesWhileModsHoldIt) {
  host_install_core_links();
  ModOwnedBaseline saved = g_mod_owned_baseline;
  const int32_t live = g_video_vsync;
  g_mod_owned_baseline.saved = 1;
  g_mod_owned_baseline.video_vsync = 1;
  g_video_vsync = 0;  // a plugin forced immediate swaps
  PsxHostVideoSettings now{};
  psx_video_current(&now);
  EXPECT_EQ(now.vsync, 1);
  PsxHostVideoSettings w = now;
  w.vsync = -1;
  testing::internal::CaptureStdout();
  video_apply_live_in(&w, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_video_vsync, -1);
  EXPECT_EQ(g_mod_owned_baseline.video_vsync, -1);
  // Without a baseline the live value is the one shown.
  g_mod_owned_baseline.saved = 0;
  psx_video_current(&now);
  EXPECT_EQ(now.vsync, -1);
  g_mod_owned_baseline = saved;
  g_video_vsync = live;
}

// The internal scale of a choice: line targets against 240 reference
// lines, supersampling, the renderer's maximum, and plugin supersampling of
// a multiple, which the renderer must be able to reach.
TEST(InternalScale, ChoicesToScales) {
  const int32_t ss = g_video_ss_milli, chosen = g_video_mod_supersample_chosen, cap = g_video_match_max_lines;
  g_video_mod_supersample_chosen = 0;
  g_video_match_max_lines = 0;
  g_video_ss_milli = 1000;
  EXPECT_EQ(psx_internal_scale_for(1080, 0, 0, 32), 5);
  g_video_ss_milli = 2000;
  EXPECT_EQ(psx_internal_scale_for(1080, 0, 0, 32), 9);
  EXPECT_EQ(psx_internal_scale_for(1080, 0, 0, 4), 4);
  g_video_ss_milli = 1000;
  g_video_match_max_lines = 1080;
  EXPECT_EQ(psx_internal_scale_for(-1, 1440, 0, 32), 5);
  g_video_match_max_lines = 0;
  g_video_mod_supersample_chosen = 1;
  g_video_ss_milli = 2000;
  EXPECT_EQ(psx_internal_scale_for(-104, 0, 0, 32), 8);
  EXPECT_EQ(psx_internal_scale_for(-104, 0, 0, 4), 0) << "8x is out of reach: the scale stays";
  EXPECT_EQ(psx_internal_scale_for(1, 0, 0, 4), 2);
  g_video_ss_milli = ss;
  g_video_mod_supersample_chosen = chosen;
  g_video_match_max_lines = cap;
}

// Netplay's raster lock: the match's simulation renders at 1x on every path,
// also when the software presentation cannot be made yet (no window here),
// which leaves the software lock for a later call.
TEST(NetplayRasterLock, EveryPathRendersTheSimulationAtNativeScale) {
  host_install_core_links();
  const int authority = sw_faithful_authority();
  s_netplay_sim_native_scale = 0;
  s_netplay_sw_gpu_locked = 0;
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_netplay_sim_native_scale, 1);
  EXPECT_EQ(s_netplay_sw_gpu_locked, 0) << "no presentation yet: not locked";
  EXPECT_EQ(sw_faithful_authority(), 1);
  sw_set_faithful_authority(authority);
  s_netplay_sim_native_scale = 0;
  host_video_applied_reset_for_boot();
}

}  // namespace
