// The host frame's audio hand-off over the real SPU and a real stream (SDL's
// disk driver): a movie skip mutes the output for eight more frames and then
// fades it in over 1,764 frames; fast-forward with audio sync diverts the
// output except at 1.0x; turbo loads divert it when the sink is enabled; a
// late host whose device has just run dry discards a frame to catch up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cdrom/spu.h"
#include "core/bios_hle.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "host/session/audio_handoff.h"
#include "host/fake_clock.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/present/present_cadence.h"
#include "host/startup/startup_state.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "sdl/psx_sdl_audio.h"
#include "support/test_files.h"

namespace {

constexpr uint32_t kFrameCycles = 735 * 768;  // one video frame of SPU output

class AudioHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    unsetenv("PSX_FAST_FORWARD_SPEED");
    spu_init();
    spu_set_output_gate(spu_output_suppressed);
    audio_handoff_reset();
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_manual_turbo_latched = 0;
    g_turbo_audio_sink_enabled = 0;
    psx_audio_sync_set_enabled(0);
    host_volume_set(100);  // the steady value below is at full volume
    // A steady CD tone: every output frame is the same value.
    spu_write(0x1F801DAAu, 0x8001);
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x7FFF);
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x3FFF);
    const std::vector<int16_t> cd(2 * 300000, 20000);
    spu_cd_audio_push(cd.data(), 300000);
  }
  void TearDown() override {
    host_audio_close();
    spu_set_output_gate(nullptr);
    s_audio_legacy_cache = -1;
    g_manual_turbo_latched = 0;
    g_fast_forward_preference = 4.0;
    s_presentation_fast_forward = 0;
    psx_audio_sync_set_enabled(0);
    s_audio_gate = 0;
  }
  // One host frame: a video frame of guest time in which the game looks at
  // the SPU (which catches it up), then the hand-off.
  static void frame(int turbo, int fmv_skip) {
    psx_cycle_count += kFrameCycles;
    spu_read(0x1F801DAEu);
    sdl_audio_update(turbo, fmv_skip);
  }
  static int16_t steady() { return static_cast<int16_t>((((20000 * 0x7FFF) >> 15) * 0x7FFE) >> 15); }
  test_files::TempDir dir_{"handoff"};
};

TEST_F(AudioHandoff, AOneFrameSkipMutesEightFramesThenFadesIn) {
  s_audio_legacy_cache = 1;
  ASSERT_TRUE(host_audio_open(false, 180));
  psx_sdl_audio_set_paused(sdl_audio_device, 1);  // nothing is taken while we look
  frame(0, 0);
  EXPECT_EQ(sdl_audio_buf[0], steady());
  const uint32_t queued_before = psx_sdl_audio_queued_size();

  // The skip frame fades out what the SPU made and mutes.
  frame(0, 1);
  EXPECT_EQ(s_audio_gate, 1);
  EXPECT_TRUE(audio_handoff_state().muted);
  EXPECT_EQ(audio_handoff_state().hangover, 8);
  EXPECT_EQ(psx_sdl_audio_queued_size(), queued_before + 4u * 735u);
  EXPECT_EQ(sdl_audio_buf[0], steady());
  EXPECT_LE(sdl_audio_buf[2 * 734], steady() / 700) << "faded to silence";
  EXPECT_EQ(s_presentation_fast_forward, 1);

  // Eight more frames: nothing pumped, the SPU keeps its output out of the ring.
  for (int i = 0; i < 8; ++i) {
    frame(0, 0);
    EXPECT_EQ(s_audio_gate, 1) << i;
    EXPECT_EQ(psx_sdl_audio_queued_size(), queued_before + 4u * 735u) << i;
  }
  EXPECT_EQ(spu_output_available(), 0u);

  // Then the output returns (what the SPU made during the frame was still
  // muted), and the first block pumped after that fades in over 1,764 frames.
  // (The paused device takes nothing: the queue is emptied before each frame
  // so that it never reaches its high-water mark.)
  auto frame = [](int turbo, int skip) {
    psx_sdl_audio_clear();
    AudioHandoff::frame(turbo, skip);
  };
  frame(0, 0);
  EXPECT_FALSE(audio_handoff_state().muted);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  frame(0, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764 - 735);
  EXPECT_EQ(sdl_audio_buf[0], 0);
  EXPECT_NEAR(sdl_audio_buf[2 * 734], steady() * (734.0f / 1764.0f), 2);
  frame(0, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764 - 2 * 735);
  frame(0, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 0);
  EXPECT_EQ(sdl_audio_buf[2 * 734], steady());
  EXPECT_EQ(s_presentation_fast_forward, 0);
}

TEST_F(AudioHandoff, FastForwardWithAudioSyncDivertsExceptAtOneTimes) {
  struct Case {
    bool sync;
    double speed;
    bool sink;
  };
  const Case cases[] = {{true, 1.0, false}, {true, 1.5, true}, {false, 1.5, false}};
  for (const Case& c : cases) {
    audio_handoff_reset();
    psx_audio_sync_set_enabled(c.sync ? 1 : 0);
    g_fast_forward_preference = c.speed;
    g_manual_turbo_latched = 1;
    const uint64_t diverted = g_turbo_audio_sink_frames;
    frame(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, c.sink ? 1 : 0) << c.speed;
    EXPECT_EQ(s_audio_gate, c.sink ? 2 : 0) << c.speed;
    EXPECT_EQ(g_turbo_audio_sink_frames - diverted, c.sink ? 735u : 0u) << c.speed;
    // Fast-forward released: the output comes back with a fade-in.
    g_manual_turbo_latched = 0;
    frame(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(sdl_audio_fadein_left, c.sink ? 1764 : 0) << c.speed;
    sdl_audio_fadein_left = 0;
  }
}

// The BIOS fast boot runs faster than real time like fast-forward: with
// audio sync on its output is diverted, without it the output is pumped.
TEST_F(AudioHandoff, BiosFastBootDivertsWithAudioSync) {
  // A BIOS image with a boot shell, whose start the fast boot skips.
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  psx_bios_image.shell_entry_phys = 0x00001000u;
  psx_bios_hle_configure(0, 1);
  ASSERT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  for (int sync : {0, 1}) {
    audio_handoff_reset();
    psx_audio_sync_set_enabled(sync);
    frame(0, 0);
    EXPECT_EQ(s_audio_gate, sync ? 2 : 0) << sync;
    EXPECT_EQ(g_turbo_audio_sink_active, sync) << sync;
  }
  psx_bios_hle_configure(0, 0);
  psx_bios_image.shell_entry_phys = shell;
}

TEST_F(AudioHandoff, TurboLoadsDivertOnlyWithTheSinkEnabled) {
  for (int enabled : {0, 1}) {
    audio_handoff_reset();
    g_turbo_audio_sink_enabled = enabled;
    frame(1, 0);
    EXPECT_EQ(s_audio_gate, enabled ? 2 : 0);
    EXPECT_EQ(s_presentation_fast_forward, 1) << "turbo frames run fast";
    EXPECT_EQ(audio_handoff_state().catchup.active, 0) << "no device, no catch-up";
  }
}

TEST_F(AudioHandoff, ALateHostWhoseDeviceRanDryCatchesUp) {
  struct Case {
    const char* name;
    bool sync;
    bool new_underrun;
    int64_t late_us;  // how far the host is past the pacer's deadline
    double fill_ms;
    bool active;  // the catch-up rule holds
    bool sink;    // and this frame's audio is discarded
  };
  const Case cases[] = {
      {"late, dry, full: catch up", true, true, 20000, 200, true, true},
      {"audio sync off", false, true, 20000, 200, false, false},
      {"no new underrun", true, false, 20000, 200, false, false},
      {"on time (deadline ahead)", true, true, -5000, 200, false, false},
      {"late by less than a frame", true, true, 10000, 200, false, false},
      {"below the target fill", true, true, 20000, 100, true, false},
  };
  s_audio_legacy_cache = 0;
  ASSERT_TRUE(host_audio_open(false, 180));
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  const double period = g_frame_period_ms;
  const uint64_t pacer = s_frame_pacer;
  g_frame_period_ms = 16.0;  // 16,000 ticks of the fake clock
  host_test::FakeClock::install(10'000'000);
  for (const Case& c : cases) {
    audio_handoff_reset();
    psx_audio_sync_set_enabled(c.sync ? 1 : 0);
    psx_sdl_audio_lock();
    s_drc.underruns = 5;
    psx_sdl_audio_unlock();
    s_frame_pacer = 0;
    frame(0, 0);  // an unpaced frame: remembers the count
    psx_sdl_audio_lock();
    if (c.new_underrun) s_drc.underruns = 6;
    s_drc.read_pos = static_cast<double>(s_drc.write_pos) - c.fill_ms * 44.1;
    psx_sdl_audio_unlock();
    s_frame_pacer = static_cast<uint64_t>(static_cast<int64_t>(host_test::FakeClock::now) - c.late_us);
    frame(0, 0);
    EXPECT_EQ(audio_handoff_state().catchup.active, c.active ? 1 : 0) << c.name;
    EXPECT_EQ(s_audio_gate, c.sink ? 2 : 0) << c.name;
  }
  host_test::FakeClock::remove();
  g_frame_period_ms = period;
  s_frame_pacer = pacer;
}

}  // namespace
