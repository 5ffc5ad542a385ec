// The widescreen projection refresh (mode and aspect from the display aspect
// and the native-wide choice, engaged only once the game started), the
// plugins' aspect setters, and start-up's hand-over of the [widescreen]
// tables to the widescreen run-time.
#include <gtest/gtest.h>

#include <string>

#include "config/config_loader.h"
#include "exec/fntrace.h"
#include "host/startup/startup_widescreen.h"
#include "host/present/plugin_interpolation.h"
#include "video/host_video_settings.h"
#include "host/present/widescreen_projection.h"
#include "widescreen/local_viewport.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_state.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay_config.h"

namespace {

class WidescreenProjection : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_num_ = g_video_aspect_num;
    saved_den_ = g_video_aspect_den;
    ws_state_reset();
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    g_ws_native_wide = 0;
    g_ws_projection_mode = -1;
  }
  void TearDown() override {
    g_video_aspect_num = saved_num_;
    g_video_aspect_den = saved_den_;
    fntrace_restore_game_started(0);
    g_ws_engaged = 0;
    g_ws_native_wide = 0;
    g_ws_projection_mode = -1;
    g_ws_anchor_addr = 0;
    g_ws_hud_sprt = 0;
    ws_state_reset();
  }
  int32_t saved_num_ = 4, saved_den_ = 3;
};

TEST_F(WidescreenProjection, ModeFollowsAspectAndNativeWide) {
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  refresh_widescreen_projection();
  EXPECT_EQ(g_ws_projection_mode, 1);
  EXPECT_EQ(ws_mode, 1);
  EXPECT_EQ(ws_xnum, 3);
  EXPECT_EQ(ws_xden, 4);
  EXPECT_EQ(g_ws_projection_num, 16);

  psx_ws_set_native_wide(1);
  EXPECT_EQ(g_ws_projection_mode, 2);
  EXPECT_EQ(ws_mode, 2);
  EXPECT_EQ(ws_xnum, ws_xden);  // drawn wider, not squashed
  EXPECT_EQ(psx_ws_get_native_wide(), 1);

  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  refresh_widescreen_projection();
  EXPECT_EQ(ws_mode, 0);

  // The game's started marker found off again disengages to 4:3.
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  psx_ws_set_native_wide(0);
  ASSERT_EQ(ws_mode, 1);
  fntrace_restore_game_started(0);
  refresh_widescreen_projection();
  EXPECT_EQ(g_ws_engaged, 0);
  EXPECT_EQ(ws_mode, 0);
  EXPECT_EQ(ws_cfg_num, 4);
}

TEST_F(WidescreenProjection, FixedAspectRules) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(5, 4), 0);
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(100, 9), 0);
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(99, 1), 1);
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(4, 3), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: mod rejected invalid display aspect 5:4\n"
            "kestralon: mod rejected invalid display aspect 100:9\n");
}

// The netplay local viewport is the session start's choice: on with an
// aspect code, off without one, and the per-frame refresh never turns it
// on or off.
TEST_F(WidescreenProjection, NetplayLocalViewportFollowsTheAspectCodeOnly) {
  const int32_t lv = g_netplay_local_viewport, code = g_netplay_local_viewport_aspect;
  g_netplay_local_viewport = 1;
  g_netplay_local_viewport_aspect = 0;
  gpu_ws_set_netplay_local_viewport(1, 0);
  apply_netplay_local_viewport_aspect(true);
  EXPECT_EQ(ws_local_viewport_cfg, 0) << "no local_viewport_aspect: off";

  g_netplay_local_viewport_aspect = 1;
  testing::internal::CaptureStdout();
  apply_netplay_local_viewport_aspect(true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ws_local_viewport_cfg, 1);
  EXPECT_NE(out.find("kestralon: mod selected fixed display aspect 16:9\n"), std::string::npos) << out;
  refresh_widescreen_projection();
  EXPECT_EQ(ws_local_viewport_cfg, 1) << "the refresh leaves it as the session start set it";

  apply_netplay_local_viewport_aspect(false);
  EXPECT_EQ(ws_local_viewport_cfg, 0) << "outside a match: off";
  g_netplay_local_viewport = lv;
  g_netplay_local_viewport_aspect = code;
}

// The session start turns the local viewport on before the match has
// started, while the local port is still unknown (-1): it is set up on the
// first port's (left) half. Once the match runs, the frame refresh moves it
// to this player's half; without that the second player would watch the
// first player's half of the picture for the whole match.
TEST_F(WidescreenProjection, NetplayLocalViewportFollowsTheLocalPlayersHalf) {
  const int32_t lv = g_netplay_local_viewport, code = g_netplay_local_viewport_aspect;
  g_netplay_local_viewport = 1;
  g_netplay_local_viewport_aspect = 1;
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  ASSERT_EQ(psx_netplay_local_port(), -1);
  testing::internal::CaptureStdout();
  apply_netplay_local_viewport_aspect(true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ws_local_viewport_cfg, 1);
  EXPECT_EQ(ws_local_viewport_slot, 0) << "set up before the local port is known";

  // The second player of a match on loopback (no peer needs to answer).
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  c.slot = 1;
  psx_netplay_copy_endpoint(c.bind, "127.0.0.1:0");
  psx_netplay_copy_endpoint(c.peer, "127.0.0.1:9");
  testing::internal::CaptureStderr();
  const int started = psx_netplay_start(&c);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(started, 0);
  ASSERT_EQ(psx_netplay_local_port(), 1);
  refresh_widescreen_projection();
  EXPECT_EQ(ws_local_viewport_cfg, 1);
  EXPECT_EQ(ws_local_viewport_slot, 1) << "the second player's own (right) half";
  psx_netplay_shutdown();

  g_netplay_local_viewport = lv;
  g_netplay_local_viewport_aspect = code;
}

TEST_F(WidescreenProjection, StartUpHandsTheTablesOn) {
  KestralonV4::GameConfig cfg;
  cfg.ws_sprite_anchor_addr = 0x800F0000;
  cfg.ws_hud_sprt_squash = true;
  cfg.ws_native_wide = false;
  cfg.ws_gte_game_mode = true;
  cfg.ws_cull_guard_pixels = 8;
  cfg.ws_cull_screen_x_sites = {0x80031000};
  cfg.ws_cull_slti_sites = {0x80031008, 0x80031004};
  cfg.ws_cull_screen_w_imms = {368};
  cfg.ws_cull_screen_h_imms = {};
  cfg.ws_cull_keep = {{0x80040000, 0x28820140, 1}};
  cfg.ws_backdrop_x_sites = {0x80050000};
  apply_widescreen_head(cfg);
  apply_widescreen_tail(cfg);
  EXPECT_EQ(g_ws_anchor_addr, 0x800F0000u);
  EXPECT_EQ(g_ws_hud_sprt, 1);
  EXPECT_EQ(g_ws_native_wide, 0);
  EXPECT_EQ(ws_gte_game_mode_cfg, 1);
  EXPECT_EQ(ws_cull_guard_pixels, 8);
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x00031000));
  EXPECT_TRUE(psx_ws_is_cull_slti_site(0xA0031004));
  EXPECT_EQ(psx_ws_clip_edge_width(), 368);  // no clip_edge_width: the first width immediate
  EXPECT_TRUE(psx_ws_is_cull_w_imm(368));
  EXPECT_EQ(ws_cull_h_n, 2);  // an empty list keeps the heights
  EXPECT_EQ(ws_keep_n, 1);
  EXPECT_TRUE(psx_ws_is_backdrop_site(0x80050000));
  EXPECT_TRUE(ws_interp_site_page(0x80031FFC));
}

// The frame-interpolation settings a mod may choose: accepted values are
// stored (the rate also selects OpenGL with vertical sync off), refused ones
// leave everything as it was and say why.
TEST(PluginInterpolation, RatesBlendsAndSources) {
  const int32_t renderer = g_video_renderer, vsync = g_video_vsync, on = g_frame_interpolation,
                fps = g_frame_interpolation_fps, blend = g_frame_interpolation_blend,
                source = g_frame_interpolation_source;
  struct Rate {
    uint32_t fps;
    int ok;
    const char* message;
  };
  for (const Rate& r :
       {Rate{59, 0, "kestralon: mod rejected invalid interpolated frame rate 59 FPS\n"},
        Rate{1001, 0, "kestralon: mod rejected invalid interpolated frame rate 1001 FPS\n"},
        Rate{60, 1, "kestralon: mod selected presentation-only temporal blending at 60 presents/s; guest timing "
                    "remains stock (no motion vectors)\n"},
        Rate{1000, 1, "kestralon: mod selected presentation-only temporal blending at 1000 presents/s; guest "
                      "timing remains stock (no motion vectors)\n"},
        Rate{0, 1, "kestralon: mod selected display-refresh presentation-only temporal blending; guest timing "
                   "remains stock (no motion vectors)\n"}}) {
    g_video_renderer = 0;
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 77;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_frame_interpolation(r.fps), r.ok) << r.fps;
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ok ? out : err, r.message);
    EXPECT_EQ(g_video_renderer, r.ok ? 1 : 0);
    EXPECT_EQ(g_video_vsync, r.ok ? 0 : 1);
    EXPECT_EQ(g_frame_interpolation, r.ok);
    EXPECT_EQ(g_frame_interpolation_fps, r.ok ? static_cast<int32_t>(r.fps) : 77);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(2), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: frame-interpolation blend = hold (render passes supply in-between frames)\n"
            "kestralon: frame-interpolation source = guest frame flips\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: mod rejected invalid frame-interpolation blend 3\n"
            "kestralon: mod rejected invalid frame-interpolation source 2\n");
  EXPECT_EQ(g_frame_interpolation_blend, 2);
  EXPECT_EQ(g_frame_interpolation_source, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(1), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: frame-interpolation blend = motion-adaptive clarity\n"
            "kestralon: frame-interpolation source = every guest VBlank\n");
  g_video_renderer = renderer;
  g_video_vsync = vsync;
  g_frame_interpolation = on;
  g_frame_interpolation_fps = fps;
  g_frame_interpolation_blend = blend;
  g_frame_interpolation_source = source;
}

}  // namespace
