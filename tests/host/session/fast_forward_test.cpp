// Fast-forward, turbo loads, the automatic FMV skip and the runtime
// telemetry switches, on a clock the test drives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "host/fake_clock.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/session/host_hooks.h"
#include "host/startup/start_choices.h"
#include "host/present/host_pace.h"
#include "host/diagnostics/post_load_probe.h"
#include "host/present/present_cadence.h"
#include "host/present/present_ring.h"
#include "host/diagnostics/runtime_perf.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "input/sio.h"
#include "menu/host_osd.h"
#include "support/test_files.h"
#include "mods/runtime/mod_session.h"

extern uint32_t g_mdec_decode_count;

using host_test::FakeClock;

namespace {

// Sets an environment variable for one scope.
struct Env {
  const char* name;
  Env(const char* n, const char* v) : name(n) { ::setenv(n, v, 1); }
  ~Env() { ::unsetenv(name); }
};

class HostSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::install();
    present_session_reset();
    was_ = {g_headless, g_render_thread, g_frame_generation, g_frame_interpolation, g_low_latency_input,
            g_guest_frame_period_ms, g_frame_period_ms};
    g_headless = 0;
    g_render_thread = 0;
    g_frame_generation = 0;
    g_frame_interpolation = 0;
    g_low_latency_input = 0;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscFramePeriodMs;
    g_manual_turbo_latched = 0;
    g_fast_forward_preference = 4.0;
  }
  void TearDown() override {
    g_manual_turbo_latched = 0;
    s_presentation_fast_forward = 0;
    g_fast_forward_preference = 4.0;
    g_headless = was_.headless;
    g_render_thread = was_.render_thread;
    g_frame_generation = was_.frame_generation;
    g_frame_interpolation = was_.frame_interpolation;
    g_low_latency_input = was_.low_latency_input;
    g_guest_frame_period_ms = was_.guest_frame_period_ms;
    g_frame_period_ms = was_.frame_period_ms;
    // What the frames presented (and skipped) goes back to a session's start,
    // and no message a test made stays on the screen.
    present_session_reset();
    if (const char* shown = host_osd_message()) host_osd_withdraw(shown);
    FakeClock::remove();
  }

 private:
  struct {
    decltype(g_headless) headless;
    decltype(g_render_thread) render_thread;
    decltype(g_frame_generation) frame_generation;
    decltype(g_frame_interpolation) frame_interpolation;
    decltype(g_low_latency_input) low_latency_input;
    decltype(g_guest_frame_period_ms) guest_frame_period_ms;
    decltype(g_frame_period_ms) frame_period_ms;
  } was_{};
};

TEST_F(HostSpeed, MultiplierFromTheSwitchOrThePreference) {
  const struct {
    const char* speed;
    double mult;
  } cases[] = {{"2.45", 2.5}, {"17", 4.0}, {"0.5", 4.0}, {"Max", 4.0}, {"max", -1.0},
               {"MAX", -1.0}, {"0", -1.0},  {"16", 16.0}, {"2x", 4.0},  {"1", 1.0}};
  for (const auto& c : cases) {
    Env e("PSX_FAST_FORWARD_SPEED", c.speed);
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.mult) << c.speed;
  }
  g_fast_forward_preference = 7.3;
  EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), 5.0);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.26), 2.3);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(0.2), 1.0);
}

TEST_F(HostSpeed, ToggleLocksWithItsRateAndAtTwoAndAHalfPresentsEveryThirdFrame) {
  Env e("PSX_FAST_FORWARD_SPEED", "2.5");
  fast_forward_toggle_flip();
  EXPECT_STREQ(host_osd_last_message(), "Fast forward: 2.5x (locked)");
  ASSERT_EQ(g_manual_turbo_latched, 1);
  std::string presented;
  for (int i = 0; i < 9; ++i) {
    sdl_vblank_present_body();
    presented += host_frame_last_presented() ? 'P' : '.';
    EXPECT_EQ(psx_presentation_fast_forward(), 1);
  }
  EXPECT_EQ(presented, "..P..P..P");
  fast_forward_toggle_flip();
  EXPECT_STREQ(host_osd_last_message(), "Fast forward: off");
}

TEST_F(HostSpeed, TurboGateEngagesOnTheFortiethReadingFrameAndReleasesAfterTheHold) {
  TurboLoadsGate g{};
  turbo_loads_gate_reset(&g);
  for (int i = 1; i < 40; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 0) << i;
  EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 1) << i;
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 0);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 0);
  EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 0), 1);
  EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 1), 0);
  EXPECT_EQ(turbo_loads_gate_allowed(0, 0, 0, 0), 0);
}

TEST_F(HostSpeed, NetplayMovieDivider) {
  const struct {
    const char* value;
    int div;
  } cases[] = {{"1", 1}, {"8", 8}, {"9", 2}, {"x", 2}, {"0", 2}};
  for (const auto& c : cases) {
    Env e("PSX_NET_FMV_PRESENT_DIV", c.value);
    netplay_fmv_present_divider_reset();
    EXPECT_EQ(netplay_fmv_present_divider(), c.div) << c.value;
  }
  netplay_fmv_present_divider_reset();
}

// Guest memory and the movie skip armed for movies without XA audio, no
// length table; restores the game values it changed when it goes.
struct MovieSkipArmed {
  MovieSkipArmed() : dir("ffwd"), saved(g_startup_game), saved_skip(g_auto_skip_fmv) {
    const auto rom = dir / "bios.rom";
    test_files::write_file(rom, std::string(512 * 1024, '\0'));
    memory_init(rom.c_str());
    StartupGameValues& g = g_startup_game;
    g_auto_skip_fmv = 1;
    g.fmv_skip_no_xa = true;
    g.fmv_skip_no_xa_hold = 4;
    g.fmv_skip_total_table = 0;
    host_frame_skip_state_reset();
  }
  ~MovieSkipArmed() {
    g_startup_game = saved;
    g_auto_skip_fmv = saved_skip;
  }
  test_files::TempDir dir;
  const StartupGameValues saved;
  const int32_t saved_skip;
};

// A mod's automatic FMV skipping takes effect at once: the next movie frame
// is skipped; a value other than 0 or 1 is refused and changes nothing.
TEST_F(HostSpeed, AModTurnsTheMovieSkipOnAtOnce) {
  MovieSkipArmed armed;
  g_auto_skip_fmv = 0;
  sio_set_pad_state_slot(0, 0xFFFF);
  ++g_mdec_decode_count;
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestralon: mod rejected invalid auto-skip-FMV value 2\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_auto_skip_fmv(1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: mod enabled automatic FMV skipping\n");
  ++g_mdec_decode_count;
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFF7);
}

TEST_F(HostSpeed, MovieSkipPressesStartOrWritesTheEndTotal) {
  MovieSkipArmed armed;
  StartupGameValues& g = g_startup_game;

  // No length table: a new movie frame forces Start on pad 1.
  sio_set_pad_state_slot(0, 0xFFFF);
  ++g_mdec_decode_count;
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFF7);
  // The hold keeps skipping for the frames after, then stops.
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 0);

  // With a table: the current movie's entry gets the end total.
  g.fmv_skip_total_table = static_cast<int32_t>(0x80020000u);
  g.fmv_skip_movie_id = static_cast<int32_t>(0x80020100u);
  g.fmv_skip_end_total = 3;
  psx_write_byte(0x80020100u, 2);
  psx_write_half(0x80020004u, 900);
  sio_set_pad_state_slot(0, 0xFFFF);
  ++g_mdec_decode_count;
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 1);
  EXPECT_EQ(psx_read_half(0x80020004u), 3u);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);

  // Re-simulated frames never skip.
  ++g_mdec_decode_count;
  EXPECT_EQ(host_frame_fmv_skip_stage(1), 0);
}

// The skip state is reset when a menu closes, after a savestate load and at
// every boot. The movie decode count it remembers is then the count as it
// stands, not 0: a count that stood still is no new movie frame. Were it
// cleared, the first frame after the in-game menu closes, with a movie seen
// earlier in the run, would take the old count for a new movie frame and
// press Start on pad 1 in the middle of play.
TEST_F(HostSpeed, AResetTakesTheDecodeCountAsItStands) {
  MovieSkipArmed armed;
  // A movie played earlier: its frames were skipped and the hold ran out.
  g_mdec_decode_count += 7;
  ASSERT_NE(g_mdec_decode_count, 0u);
  while (host_frame_fmv_skip_stage(0)) {
  }
  // The menu closes: nothing new was decoded, so nothing is pressed.
  host_frame_skip_state_reset();
  sio_set_pad_state_slot(0, 0xFFFF);
  EXPECT_EQ(host_frame_fmv_skip_stage(0), 0);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
}

TEST_F(HostSpeed, TelemetrySwitchesAndTheBenchmarkWindow) {
  const struct {
    const char* ms;
    uint32_t interval;
    bool complaint;
  } cases[] = {{"100", 250, false}, {"10000000", 600000, false}, {"12x", 5000, true}};
  for (const auto& c : cases) {
    Env on("PSX_RUNTIME_PERF_DIAG", "1");
    Env ms("PSX_RUNTIME_PERF_DIAG_MS", c.ms);
    runtime_perf_reset_for_tests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    runtime_perf_frame_begin();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_runtime_perf.interval_ms, c.interval) << c.ms;
    EXPECT_EQ(err.find("ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12x'") != std::string::npos, c.complaint) << err;
    EXPECT_NE(out.find("runtime perf diagnostics enabled: interval=" + std::to_string(c.interval) + " ms"),
              std::string::npos);
  }
  for (const char* bad : {"5:5", "0:10", "7"}) {
    Env on("PSX_RUNTIME_PERF_DIAG", "1");
    Env w("PSX_BENCH_WINDOW", bad);
    runtime_perf_reset_for_tests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    runtime_perf_frame_begin();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ignoring invalid PSX_BENCH_WINDOW"), std::string::npos)
        << bad;
    EXPECT_EQ(g_runtime_perf.bench_on, 0) << bad;
  }
  Env on("PSX_RUNTIME_PERF_DIAG", "1");
  Env w("PSX_BENCH_WINDOW", "100:400");
  runtime_perf_reset_for_tests();
  testing::internal::CaptureStdout();
  for (uint64_t f = 1; f <= 450; ++f) {
    s_frame_count = f;
    runtime_perf_frame_begin();
    runtime_perf_frame_end();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(", bench=100:400\n"), std::string::npos) << out;
  const size_t at = out.find("[BENCH] window=100:400 frames=300 wall_ms=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos) << "one line only";
  // The line carries exactly these fields, in this order.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  std::string keys;
  for (size_t p = line.find(' '); p != std::string::npos; p = line.find(' ', p + 1))
    keys += line.substr(p + 1, line.find('=', p) - p - 1) + ",";
  EXPECT_EQ(keys,
            "window,frames,wall_ms,guest_work_ms,pacer_ms,canonical_ms,sim_ms,autocapture_main_ms,provider_poll_ms,"
            "dirty_insns,dirty_dispatches,overlay_native,overlay_interp,overlay_loads,overlay_invalidations,"
            "overlay_unregistered,overlay_stale,overlay_revalidations,capture_triggers,capture_overlays,"
            "capture_last_dispatch_delta,")
      << line;
  runtime_perf_reset_for_tests();
}

TEST_F(HostSpeed, PostLoadProbePrintsItsCadenceAndEndsWithDone) {
  {
    // Off: a load prints nothing and the frame's call returns at once.
    Env off("PSX_POST_LOAD_PROBE", "0");
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    post_load_probe_on_vblank(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  Env on("PSX_POST_LOAD_PROBE", "1");
  post_load_probe_reset_for_tests();
  test_files::TempDir dir("probe");
  const auto rom = dir / "bios.rom";
  test_files::write_file(rom, std::string(512 * 1024, '\0'));
  memory_init(rom.c_str());
  gpu_init();
  testing::internal::CaptureStderr();
  post_load_probe_arm();
  for (int i = 0; i < 310; ++i) {
    // Steady drawing: one GP0 command per vblank, except a stall of 10
    // vblanks from the 100th.
    if (i < 99 || i >= 109) gpu_write_gp0(0);  // a NOP command
    post_load_probe_on_vblank(0, 1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
            std::string::npos);
  auto printed = [&](int n) { return err.find("post_load_probe #" + std::to_string(n) + ":") != std::string::npos; };
  for (int n : {1, 2, 32, 45, 60, 100, 105, 109, 285, 300}) EXPECT_TRUE(printed(n)) << n;
  for (int n : {33, 44, 46, 110, 299}) EXPECT_FALSE(printed(n)) << n;
  EXPECT_NE(err.find("post_load_probe STALL_END at #110 after 10 vblanks"), std::string::npos) << err.substr(0, 2000);
  EXPECT_NE(err.find("post_load_probe DONE: n=300 "), std::string::npos);
  EXPECT_EQ(err.find("post_load_probe #301:"), std::string::npos);
  post_load_probe_reset_for_tests();
}

}  // namespace
