// Player settings: their text form, typed access and applying the stored
// extra settings at launch.
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "video/host_video_settings.h"
#include "input/host_input.h"
#include "launcher/player_settings_glue.h"
#include "menu/host_menu.h"

using KestralonV4::UserSettings;

namespace {

TEST(PlayerSettings, NumbersAsTheLauncherShowsThem) {
  EXPECT_EQ(player_setting_text(1.5), "1.5");
  EXPECT_EQ(player_setting_text(0.1), "0.10000000000000001");
  EXPECT_EQ(player_setting_text(7), "7");
  EXPECT_EQ(player_setting_text(0.25f), "0.25");
}

// A get returns false until the key has been set. Values go in and come back as text whichever
// type the setting has, so "2.5" must survive the trip unchanged.
TEST(PlayerSettings, TypedAccess) {
  UserSettings s;
  std::string v;
  EXPECT_FALSE(player_setting_typed_get(s, "video.fast_boot", v));
  player_setting_typed_set(s, "video.fast_boot", "true");
  player_setting_typed_set(s, "video.fov_scale", "2.5");
  player_setting_typed_set(s, "memcard.dir", "cards");
  player_setting_typed_set(s, "video.bloom", "0.5");
  ASSERT_TRUE(player_setting_typed_get(s, "video.fast_boot", v));
  EXPECT_EQ(v, "true");
  ASSERT_TRUE(player_setting_typed_get(s, "video.fov_scale", v));
  EXPECT_EQ(v, "2.5");
  ASSERT_TRUE(player_setting_typed_get(s, "memcard.dir", v));
  EXPECT_EQ(v, "cards");
  ASSERT_TRUE(player_setting_typed_get(s, "video.bloom", v));
  EXPECT_EQ(v, "0.5");
  // Pins a position in the table: moving or inserting entries before index 4 breaks this check.
  EXPECT_EQ(kExistingPlayerSettings[4].section, std::string("memcard"));
}

TEST(PlayerSettings, ApplyingSkipsInvalidValues) {
  UserSettings s;
  s.extra_settings = {{"video.dithering", "fine"},
                      {"video.anisotropic_filtering", "4.5"},  // not an integer: skipped
                      {"video.supersample", "1.5"},
                      {"video.match_display_max_lines", "120"},  // below 240: skipped
                      {"video.dynamic_resolution_min", "1440P"},
                      {"runtime.bios_hle_keep_intro", "true"},
                      {"audio.buffer_ms", "250"},
                      {"controller.anti_deadzone", "900"},
                      {"controller.select_shortcuts", "true"},
                      {"runtime.gpu_draw_timing", "true"}};
  // Starting values for the skipped entries: "4.5" and "120" must leave 1 and 0 in place, which
  // shows that a rejected value is not replaced by a default.
  g_video_tuning.anisotropic_filtering = 1;
  g_video_match_max_lines = 0;
  g_player_title_select_allowed = 0;
  bool keep_intro = false;
  int buffer = 180;
  apply_extra_player_settings(s, keep_intro, buffer);
  EXPECT_EQ(g_video_tuning.dithering, 2);
  EXPECT_EQ(g_video_tuning.anisotropic_filtering, 1);
  // The scale is held in thousandths, so "1.5" becomes 1500.
  EXPECT_EQ(g_video_ss_milli, 1500);
  EXPECT_EQ(g_video_match_max_lines, 0);
  EXPECT_EQ(g_video_dynres_min, 1440);
  EXPECT_TRUE(keep_intro);
  EXPECT_EQ(buffer, 250);
  EXPECT_EQ(controller_anti_deadzone, 900);
  EXPECT_EQ(g_title_select_shortcuts, 0);  // the title does not allow them
  EXPECT_EQ(gpu_draw_timing(), 1);
  // This global outlives the test, so it goes back to 1 for tests that run later in the same
  // process.
  g_player_title_select_allowed = 1;
}

}  // namespace
