// The presentation setters plugins call: the guest's vertical-blank pacing
// (accepted rates, the periods, vertical sync forced off above 60 and when
// uncapped, the lines it prints), the widescreen HUD size, the forced
// texture filter, scanlines read back and the 60 FPS smoothing switch.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_render.h"
#include "host/present/plugin_video.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "mods/runtime/host_enhancements.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_state.h"

namespace {

// The setters under test write process-wide settings, so the fixture saves each one before a test
// and puts it back afterwards. Without that, a forced filter or an uncapped rate would leak into
// later tests of the same binary.
class PluginVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    rate_ = g_mod_native_vblank_rate;
    guest_ = g_guest_frame_period_ms;
    host_ = g_frame_period_ms;
    vsync_ = g_video_vsync;
    texfilter_ = g_mod_texfilter;
    // Kept apart from texfilter_: this is the renderer's current filter, while texfilter_ is the
    // one forced by a plugin, with -1 for none. The two are restored separately.
    filter_ = gr_texture_filter();
    scanlines_ = g_video_scanlines;
    strength_ = g_video_scanline_strength;
    smooth_ = g_smooth_60fps;
    proportional_ = ws_auto_ui_proportional;
  }
  void TearDown() override {
    g_mod_native_vblank_rate = rate_;
    g_guest_frame_period_ms = guest_;
    g_frame_period_ms = host_;
    g_video_vsync = vsync_;
    g_mod_texfilter = texfilter_;
    gr_set_texture_filter(filter_);
    g_video_scanlines = scanlines_;
    g_video_scanline_strength = strength_;
    g_smooth_60fps = smooth_;
    gpu_ws_set_auto_ui_proportional(proportional_);
  }
  int rate_ = 0, texfilter_ = -1, filter_ = 0;
  double guest_ = 0, host_ = 0, strength_ = 0;
  int32_t vsync_ = 0, scanlines_ = 0, smooth_ = 0;
  int proportional_ = 0;
};

// Each row gives a rate, whether it is taken, and the state left behind. 59 and 1001 lie just
// outside the range; 60 is the last rate that keeps vertical sync and 61 the first that turns it
// off. An accepted period is 1000 / fps, so 1000 FPS gives 1.0 ms, while 0 means uncapped and
// gives a period of 0.
TEST_F(PluginVideo, NativeVblankRateAcceptsUncappedOrSixtyToAThousand) {
  struct Case {
    uint32_t fps;
    int ok;
    double period;
    int32_t vsync;  // what vertical sync is left at (it starts on)
    const char* line;
  } cases[] = {
      {59, 0, 16.0, 1, "kestralon: mod rejected invalid native VBlank rate 59 FPS\n"},
      {1001, 0, 16.0, 1, "kestralon: mod rejected invalid native VBlank rate 1001 FPS\n"},
      {60, 1, 1000.0 / 60, 1, "kestralon: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
      {61, 1, 1000.0 / 61, 0, "kestralon: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n"},
      {1000, 1, 1.0, 0, "kestralon: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n"},
      {0, 1, 0.0, 0, "kestralon: mod selected uncapped native guest VBlank pacing\n"},
  };
  for (const Case& c : cases) {
    g_mod_native_vblank_rate = 0;
    // No accepted rate in the table yields 16.0, so finding it afterwards proves that a refused
    // call left both periods alone.
    g_guest_frame_period_ms = g_frame_period_ms = 16.0;
    g_video_vsync = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(c.fps), c.ok) << c.fps;
    // Both captures must end in every row, since GoogleTest allows only one capture per stream at
    // a time.
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    // Accepted rates are reported on stdout and refused ones on stderr.
    EXPECT_EQ(c.ok ? out : err, c.line) << c.fps;
    // The flag was cleared above, so it equals ok: 1 after an accepted rate, still 0 after a
    // refused one.
    EXPECT_EQ(g_mod_native_vblank_rate, c.ok) << "the pacing is the plugin's";
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period) << c.fps;
    EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period) << c.fps;
    EXPECT_EQ(g_video_vsync, c.vsync) << c.fps;
  }
}

TEST_F(PluginVideo, HudSizeAndTextureFilterTakeOnlyTheirValues) {
  gpu_ws_set_auto_ui_proportional(0);
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
  EXPECT_EQ(ws_auto_ui_proportional, 1);
  // Refused while the stored value is 1, so a fallback to 0 would show as well as a stored 2.
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
  EXPECT_EQ(ws_auto_ui_proportional, 1) << "a refused size changes nothing";
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);
  EXPECT_EQ(ws_auto_ui_proportional, 0);

  g_mod_texfilter = -1;
  gr_set_texture_filter(0);
  // The return value says whether the filter was taken, not which one is set: filter 0 below
  // returns 1.
  EXPECT_EQ(psx_mod_set_texture_filter(3), 0);
  EXPECT_EQ(g_mod_texfilter, -1) << "ignored";
  EXPECT_EQ(psx_mod_set_texture_filter(1), 1);
  EXPECT_EQ(g_mod_texfilter, 1) << "forced for the session (the renderer's own check is the demo's)";
  EXPECT_EQ(psx_mod_set_texture_filter(0), 1);
  EXPECT_EQ(g_mod_texfilter, 0) << "nearest is a forced filter too";
}

TEST_F(PluginVideo, ScanlinesReadBackAndSmoothingSwitch) {
  psx_video_set_scanlines(1, 0.4);
  double strength = 0;
  EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
  EXPECT_DOUBLE_EQ(strength, 0.4);
  // The switch and the strength are handled separately: scanlines go off although 7.0 is refused.
  psx_video_set_scanlines(0, 7.0);  // a strength outside 0..1 keeps the stored one
  EXPECT_EQ(psx_video_get_scanlines(&strength), 0);
  EXPECT_DOUBLE_EQ(strength, 0.4);
  // The strength pointer is optional; a null one still returns the switch.
  EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
  // A nonzero request is stored as 1, and the call returns the resulting state, not a success
  // code.
  EXPECT_EQ(psx_smooth_60fps_set(5), 1);
  EXPECT_EQ(g_smooth_60fps, 1);
  EXPECT_EQ(psx_smooth_60fps_set(0), 0);
  EXPECT_EQ(g_smooth_60fps, 0);
}

}  // namespace
