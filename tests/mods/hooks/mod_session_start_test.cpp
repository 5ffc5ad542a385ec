// The mod session start: what one session's plugins changed does not reach
// the next, what they chose is applied, and the environment and netplay rules
// hold.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "host/audio/audio_output.h"
#include "host/present/host_pace.h"
#include "host/session/mod_session_start.h"
#include "host/present/present_cadence.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "input/memcard.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"

namespace {

using namespace KestralonV4;

// Runs begin_mod_session with one test plugin and checks what each start leaves behind. SetUp puts
// that plugin into the committed plan; a test then points g_activation at the changes it wants,
// and start() has them run through run_activation. Results come back in three ways: the Started
// struct, process-wide globals, and captured console text. The globals outlive a session, so
// several tests start two or more sessions in one body and compare them.
struct Started {
  bool ok;
  int audio_target;
  std::array<int32_t, 2> pad_modes;
};

// What the test plugin does when activated.
void (*g_activation)() = nullptr;
// Registered once per test, but it reads g_activation at each call, so a test can swap the
// plugin's behaviour between two starts without registering again. The lambdas must capture
// nothing, or they would not convert to a plain function pointer.
void run_activation() {
  if (g_activation) g_activation();
}

// The netplay test needs just two non-null functions to install; no test here depends on what they
// return.
int codec_load(int, const uint8_t*, const uint8_t*, uint32_t) { return 0; }
int64_t codec_save(int, const uint8_t*, uint8_t*, uint32_t) { return 0; }

class ModSessionStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first start after this reset has to take the globals as they then stand: the first test
    // sets g_video_vsync to 1 after SetUp and expects that 1 back in its second session.
    g_mod_owned_baseline = ModOwnedBaseline{};
    RuntimeMods& s = state();
    s.initialized = true;
    s.plan_installed = true;
    s.committed = ModResolution{};
    s.committed.ok = true;
    g_activation = nullptr;
    // The id registered here must match the one in the plan entry below, or the activation would
    // not be found.
    ASSERT_TRUE(psx_mod_register_activation_plugin("test.session", run_activation));
    s.committed.plugins.push_back(ModResolution::Plugin{"test.session", "pkg.session", "f"});
    g_startup_game.fast_loading_optout = false;
    ::unsetenv("PSX_FRAME_INTERPOLATION_FPS");
  }
  void TearDown() override {
    g_activation = nullptr;
    RuntimeMods& s = state();
    s.committed = ModResolution{};
    s.initialized = false;
    s.plan_installed = false;
    // By now the plan is empty and g_activation is null, so this last activation has no test
    // change to apply. The registry is cleared after it.
    mod_runtime_activate_plugins();
    mod_clear_plugins_for_tests();
    // Takes back the codec that the netplay test installs, which would otherwise stay set for
    // whatever runs next.
    memcard_set_extension_codec(nullptr, nullptr);
    g_startup_game.fast_loading_optout = false;
    ::unsetenv("PSX_FRAME_INTERPOLATION_FPS");
  }
  // 180 and {1, 1} play the part of the configured values. begin_mod_session changes them in
  // place, so any difference afterwards is the session's doing.
  static Started start(bool netplay = false) {
    Started r{false, 180, {1, 1}};
    r.ok = begin_mod_session(netplay, r.audio_target, r.pad_modes);
    return r;
  }
};

TEST_F(ModSessionStart, WhatOneSessionsPluginsChangedDoesNotReachTheNext) {
  g_video_vsync = 1;
  g_guest_frame_period_ms = 1000.0 / 60.0;
  g_frame_period_ms = 1000.0 / 60.0;
  // Each value differs from the one set above it or from the default start() passes in, so a
  // change that leaks into the second session shows up. 20 ms is a 50 Hz frame, against 1000 / 60,
  // about 16.67 ms.
  g_activation = [] {
    g_video_vsync = 0;
    g_mod_native_vblank_rate = 1;
    g_guest_frame_period_ms = 20.0;
    g_frame_period_ms = 20.0;
    // Ports count from zero: port 1 is player 2, so the pad modes become {1, 2}.
    psx_mod_set_controller_mode_override(1, 2);
    psx_audio_sync_set_enabled(1);
    psx_audio_sync_set_target(100);
  };
  const Started first = start();
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.audio_target, 100) << "the plugin's audio sync target";
  EXPECT_EQ(first.pad_modes, (std::array<int32_t, 2>{1, 2})) << "player 2's mode override";
  EXPECT_EQ(g_frame_period_ms, 20.0);

  // The plugin stays in the plan and is still registered; it just changes nothing this time.
  g_activation = nullptr;
  const Started second = start();
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.audio_target, 180) << "audio sync is off again: the configured target";
  EXPECT_EQ(second.pad_modes, (std::array<int32_t, 2>{1, 1}));
  EXPECT_EQ(g_video_vsync, 1);
  EXPECT_EQ(g_guest_frame_period_ms, 1000.0 / 60.0) << "the native vertical-blank rate's periods are gone";
  EXPECT_EQ(g_frame_period_ms, 1000.0 / 60.0);
  EXPECT_EQ(g_mod_native_vblank_rate, 0);
  // -1 means no override, as 0 and up could be real modes.
  EXPECT_EQ(g_mod_controller_mode_override[1], -1);
}

TEST_F(ModSessionStart, TheInterpolationRateComesFromTheEnvironmentOnlyWhenUsable) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // From a starting 144, "60" and "89" are too low and leave it alone, "120" replaces it, and "0"
  // switches interpolation off. Text such as "fast" ends at 0 too, not at 144.
  const Case cases[] = {{"60", 144}, {"120", 120}, {"0", 0}, {"", 0}, {"fast", 0}, {"89", 144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Comes before the 144 is written, so that each case is measured from 144 and not from what an
    // earlier case left.
    g_mod_owned_baseline = ModOwnedBaseline{};
    g_frame_interpolation_fps = 144;
    ::setenv("PSX_FRAME_INTERPOLATION_FPS", c.value, 1);
    ASSERT_TRUE(start().ok);
    EXPECT_EQ(g_frame_interpolation_fps, c.expected);
  }
}

TEST_F(ModSessionStart, LoadAccelerationFollowsTheTitlesOptOut) {
  // The same request serves the first two starts; the title's flag alone decides whether it takes
  // effect.
  g_activation = [] { psx_mod_set_load_acceleration(4, 10); };
  g_startup_game.fast_loading_optout = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start().ok);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_turbo_loads_enabled, 0);

  g_startup_game.fast_loading_optout = false;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start().ok);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: mod selected 4x load acceleration (10 release frames)\n"), std::string::npos) << out;
  EXPECT_EQ(g_turbo_loads_enabled, 1);
  EXPECT_EQ(g_turbo_load_wall_multiplier, 4);
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1) << "above 1x the sound goes to the turbo sink";

  g_activation = nullptr;
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(g_turbo_loads_enabled, 0) << "the next session starts without it";
  // Compared with the configured value and not with 0, as the sink may be on by configuration.
  EXPECT_EQ(g_turbo_audio_sink_enabled, g_turbo_audio_sink_config_enabled);
}

// A bezel plugin's artwork is what the window set-up loads, and it selects
// the OpenGL renderer, the one presenter that draws a bezel.
TEST_F(ModSessionStart, BezelArtworkSelectsTheOpenGlRenderer) {
  // SetUp and TearDown do not cover these two globals, so the test saves them and puts them back
  // itself.
  const int32_t renderer = g_video_renderer;
  const std::string bezel = g_bezel_path;
  // Starting from 2 and an empty path, the 1 and "frame.png" seen later must come from this
  // session.
  g_video_renderer = 2;
  g_bezel_path.clear();
  g_activation = [] { EXPECT_EQ(psx_mod_set_bezel_artwork("frame.png"), 1); };
  testing::internal::CaptureStdout();
  const Started started = start();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started.ok);
  EXPECT_NE(out.find("kestralon: mod selected bezel artwork frame.png\n"), std::string::npos) << out;
  EXPECT_EQ(g_bezel_path, "frame.png");
  EXPECT_EQ(g_video_renderer, 1);
  g_video_renderer = renderer;
  g_bezel_path = bezel;
}

TEST_F(ModSessionStart, ExtendedMemoryCardsAreRefusedInNetplayOnly) {
  g_activation = [] { memcard_set_extension_codec(codec_load, codec_save); };
  // The same codec passes outside netplay, so the refusal that follows is due to netplay alone.
  ASSERT_TRUE(start(false).ok);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start(true).ok);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: selected mod uses extended memory cards, which are unsupported in netplay\n"),
            std::string::npos)
      << err;
  g_activation = nullptr;
  EXPECT_TRUE(start(true).ok) << "the codec of the last session was taken back";
}

}  // namespace
