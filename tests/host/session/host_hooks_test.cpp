// Small host pieces that start-up uses: game mode, the fast-forward
// preference, projection-scale texts, the pause stack's veto and the overlay
// worker's join.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/session/fast_forward.h"
#include "host/session/host_hooks.h"
#include "host/overlay/overlay_worker.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"
#include "mods/runtime/launch_timing.h"

namespace {

TEST(GameMode, FirstMatchWins) {
  struct Case {
    GameModeProbe probe;
    int result;
    const char* reason;
  } cases[] = {
      {{"1", "gamescope", nullptr, "1", 0}, 0, "--no-game-mode"},
      {{nullptr, nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
      {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
      {{"yes", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "", "1", -1}, 1, "Steam gamepad session"},
      {{nullptr, "GNOME", nullptr, "0", -1}, 0, "desktop"},
  };
  for (const Case& c : cases) {
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.probe, &reason), c.result) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  const char* reason = nullptr;
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
  EXPECT_EQ(psx_game_mode_detect(&cases[1].probe, nullptr), 1);
}

TEST(FastForward, PreferenceIsClampedToTenths) {
  EXPECT_EQ(psx_fast_forward_preference(0.2), 1.0);
  EXPECT_EQ(psx_fast_forward_preference(9.0), 5.0);
  EXPECT_EQ(psx_fast_forward_preference(2.34), 2.3);
  EXPECT_EQ(psx_fast_forward_preference(2.35), 2.4);
  EXPECT_EQ(psx_fast_forward_preference(std::numeric_limits<double>::quiet_NaN()), 4.0);
}

TEST(ProjectionScale, ParseRules) {
  double v = 0;
  EXPECT_TRUE(psx_projection_scale_parse("1.25 ", &v));
  EXPECT_EQ(v, 1.25);
  EXPECT_TRUE(psx_projection_scale_parse("8", &v));
  for (const char* bad : {"0", "8.01", "1.2x", "", "-1", "nan", "inf"})
    EXPECT_FALSE(psx_projection_scale_parse(bad, &v)) << bad;
  EXPECT_FALSE(psx_projection_scale_parse(nullptr, &v));
}

TEST(HostPause, VetoAndDepth) {
  static int veto = 0;
  psx_host_pause_set_refuse_probe([](const char*) { return veto; });
  EXPECT_EQ(psx_host_pause_push("menu"), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "menu");
  veto = 1;
  EXPECT_EQ(psx_host_pause_push("other"), 0);
  EXPECT_EQ(psx_host_pause_depth(), 1);
  veto = 0;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_host_pause_push(nullptr), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "host");
  EXPECT_EQ(psx_host_pause_push("ninth"), 0);
  for (int i = 0; i < 9; ++i) psx_host_pause_pop();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
  psx_host_pause_set_refuse_probe(nullptr);
}

TEST(OverlayWorker, AFailureComesBackAtTheJoin) {
  uint64_t before = 0;
  host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
  host_overlay_worker_start([] { throw std::runtime_error("cache folder is read-only"); });
  EXPECT_TRUE(host_overlay_worker_running());
  std::exception_ptr failure = host_overlay_worker_join();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cache folder is read-only");
  }
  EXPECT_FALSE(host_overlay_worker_running());
  EXPECT_EQ(host_overlay_worker_join(), nullptr);

  // Both the work and the wait were timed, neither as a success.
  KestralonV4::HostLaunchTimingEntry entries[2];
  uint64_t total = 0;
  ASSERT_EQ(host_launch_timing_snapshot(entries, 2, &total, nullptr), 2u);
  EXPECT_EQ(total, before + 2);
  EXPECT_EQ(entries[0].stage, KestralonV4::kHostLaunchOverlayWorker);
  EXPECT_EQ(entries[0].ok, 0u);
  EXPECT_EQ(entries[1].stage, KestralonV4::kHostLaunchOverlayJoin);
  EXPECT_EQ(entries[1].ok, 0u);

  host_overlay_worker_start([] {});
  EXPECT_EQ(host_overlay_worker_join(), nullptr);
}

}  // namespace
