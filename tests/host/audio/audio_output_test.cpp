// The host audio pump over the real SPU: the output mode switch, the newest
// 2,048 frames per pump, diverting, resync, the volume and fade-in ramps, the
// gate, the audio sync service, a headless run, and the stream opened for
// real on SDL's "disk" audio driver in both modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/spu.h"
#include "core/psx_cycles.h"
#include "host/audio/audio_output.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "sdl/psx_sdl_audio.h"
#include "support/test_files.h"

namespace {

constexpr uint32_t kSpucnt = 0x1F801DAAu;
constexpr uint32_t kCycles = 768;

class AudioOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_set_output_gate(nullptr);
    spu_init();
    s_audio_gate = 0;
    g_audio_cycle_resync = 0;
    g_audio_unmute_resync = 0;
    sdl_audio_fadein_left = 0;
    host_volume_set(100);
  }
  void TearDown() override {
    host_audio_close();
    s_audio_legacy_cache = -1;
    host_volume_set(100);
  }
  // The SPU plays `n` CD frames whose left sample is their index (scaled
  // by the volumes as the mixer does) and renders them.
  static void play_cd_ramp(int n) {
    spu_write(kSpucnt, 0x8001);
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x7FFF);
    spu_write(0x1F801D80u, 0x4000);  // fixed -1.0: the left sample comes out negated
    spu_write(0x1F801D82u, 0x4000);
    std::vector<int16_t> cd(2u * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) cd[2 * i] = cd[2 * i + 1] = static_cast<int16_t>(i + 1);
    spu_cd_audio_push(cd.data(), n);
    psx_cycle_count += static_cast<uint64_t>(n) * kCycles;
  }
  // What the mixer makes of CD sample x at CD volume 0x7FFF and main -1.0.
  static int16_t mixed(int x) { return static_cast<int16_t>(-((x * 0x7FFF) >> 15)); }
};

TEST_F(AudioOutput, TheLegacySwitchSelectsQueueMode) {
  struct Case {
    const char* value;  // null: unset
    bool queue;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false},
                        {"1", true},      {"yes", true}, {"false", true}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("KESTRALON_AUDIO_LEGACY", c.value, 1);
    else
      unsetenv("KESTRALON_AUDIO_LEGACY");
    s_audio_legacy_cache = -1;
    EXPECT_EQ(audio_legacy_mode(), c.queue) << (c.value ? c.value : "(unset)");
    // Read once: a later change does not count.
    setenv("KESTRALON_AUDIO_LEGACY", c.queue ? "0" : "1", 1);
    EXPECT_EQ(audio_legacy_mode(), c.queue);
  }
  unsetenv("KESTRALON_AUDIO_LEGACY");
}

TEST_F(AudioOutput, APumpKeepsTheNewest2048FramesAndDrainsTheRest) {
  play_cd_ramp(5000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  // The newest 2,048 of 5,000: frames 2,952 to 4,999.
  EXPECT_EQ(sdl_audio_buf[0], mixed(2953));
  EXPECT_EQ(sdl_audio_buf[2 * 2047], mixed(5000));
  EXPECT_EQ(sdl_audio_device, 0u) << "nothing was opened: the frames were discarded";
}

TEST_F(AudioOutput, ADivertingPumpCountsEveryFrameItDiscards) {
  const uint64_t before = g_turbo_audio_sink_frames;
  play_cd_ramp(5000);
  sdl_audio_pump(true);
  EXPECT_EQ(g_turbo_audio_sink_frames - before, 5000u);
  EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(AudioOutput, AResyncDropsWhatTheSpuMadeBeforeIt) {
  play_cd_ramp(700);
  g_audio_cycle_resync = 1;
  sdl_audio_buf[0] = 77;
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(g_audio_cycle_resync, 0);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  EXPECT_EQ(sdl_audio_buf[0], 77) << "nothing popped";
}

TEST_F(AudioOutput, GainRampsTruncateTowardZero) {
  struct Case {
    int16_t in;
    float start, end;
    int frames;
    int frame;
    int16_t out;
  };
  const Case cases[] = {
      {-3, 0.5f, 0.5f, 4, 0, -1},        {3, 0.5f, 0.5f, 4, 3, 1},
      {-32768, 0.5f, 0.5f, 4, 2, -16384}, {1000, 0.0f, 1.0f, 4, 0, 0},
      {1000, 0.0f, 1.0f, 4, 1, 250},      {1000, 0.0f, 1.0f, 4, 3, 750},
      {-1000, 1.0f, 0.0f, 4, 1, -750},    {32767, 1.0f, 1.0f, 4, 3, 32767},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2 * c.frames; ++i) sdl_audio_buf[i] = c.in;
    sdl_audio_gain_ramp(c.frames, c.start, c.end);
    EXPECT_EQ(sdl_audio_buf[2 * c.frame], c.out) << c.in << " frame " << c.frame;
    EXPECT_EQ(sdl_audio_buf[2 * c.frame + 1], c.out);
  }
}

TEST_F(AudioOutput, TheGateMutesTheSpuAndTheMidFramePump) {
  s_audio_gate = 1;
  EXPECT_EQ(spu_output_suppressed(), 1);
  spu_set_output_gate(spu_output_suppressed);
  play_cd_ramp(100);
  sdl_audio_pump_midframe();  // muted: does nothing
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0u) << "muted: the SPU keeps its frames out of the ring";
  s_audio_gate = 0;
  EXPECT_EQ(spu_output_suppressed(), 0);
  play_cd_ramp(100);
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 100u);
  s_audio_gate = 2;
  const uint64_t before = g_turbo_audio_sink_frames;
  sdl_audio_pump_midframe();
  EXPECT_EQ(g_turbo_audio_sink_frames - before, 100u);
  spu_set_output_gate(nullptr);
}

TEST_F(AudioOutput, AudioSyncService) {
  psx_audio_sync_set_enabled(0);
  EXPECT_EQ(psx_audio_sync_target(180), 180);
  psx_audio_sync_set_enabled(1);
  EXPECT_EQ(psx_audio_sync_target(180), 70);
  struct Case {
    int ms;
    int32_t accepted;
  };
  for (const Case& c : {Case{20, 1}, Case{180, 1}, Case{95, 1}, Case{15, 0}, Case{185, 0}, Case{42, 0}}) {
    const int before = psx_audio_sync_target(0);
    EXPECT_EQ(psx_audio_sync_set_target(c.ms), c.accepted) << c.ms;
    EXPECT_EQ(psx_audio_sync_target(0), c.accepted ? c.ms : before) << c.ms;
  }
  EXPECT_EQ(psx_audio_sync_set_diagnostics(5), 1);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
  psx_audio_sync_set_enabled(0);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
  psx_audio_sync_set_enabled(1);
  EXPECT_EQ(psx_audio_sync_target(0), 70) << "disabling reset the target";
  EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
  psx_audio_sync_set_enabled(0);
}

TEST_F(AudioOutput, AHeadlessRunDrainsAndPlaysNothing) {
  EXPECT_FALSE(host_audio_open(true, 180));
  EXPECT_EQ(sdl_audio_device, 0u);
  play_cd_ramp(3000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  double fill = -1;
  int32_t legacy = -1, rate = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 0);
  EXPECT_EQ(fill, 0.0);
  EXPECT_EQ(rate, 44100);
}

// The stream for real, on SDL's disk driver (it writes what it plays to a
// file at about real time).
class AudioOutputDisk : public AudioOutput {
 protected:
  void SetUp() override {
    AudioOutput::SetUp();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
  }
  test_files::TempDir dir_{"audio-out"};
};

TEST_F(AudioOutputDisk, QueueModeQueuesAfterASilentPrimeAndFadesIn) {
  s_audio_legacy_cache = 1;
  const uint64_t clears = audio_stream_clears, closes = audio_host_closes;
  ASSERT_TRUE(host_audio_open(false, 180));
  EXPECT_NE(sdl_audio_device, 0u);
  EXPECT_EQ(s_drc_ready, 0);
  EXPECT_EQ(g_audio_host_rate, 44100);
  // Paused, so nothing is taken while we look.
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  sdl_audio_fadein_left = kAudioFadeFrames;
  host_volume_set(50);
  play_cd_ramp(1000);
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 4u * (kAudioPrimeFrames + 1000u));
  // Faded in from 0 over the first 1,000 of 1,764 frames, at half volume.
  EXPECT_EQ(sdl_audio_buf[0], 0);
  const float gain = 1.0f - 765.0f / 1764.0f;  // the last frame's fade gain
  EXPECT_NEAR(sdl_audio_buf[2 * 999], static_cast<int16_t>(static_cast<int16_t>(mixed(1000) * gain) * 0.5f), 1);
  EXPECT_EQ(sdl_audio_fadein_left, 764);
  // A second pump goes behind it, without another prime.
  play_cd_ramp(10);
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 4u * (kAudioPrimeFrames + 1010u));
  // After a pause, a resync also clears the queue.
  g_audio_cycle_resync = 1;
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  EXPECT_EQ(audio_stream_clears, clears + 1);
  int32_t legacy = 0;
  EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
  EXPECT_EQ(legacy, 1);
  host_audio_close();
  EXPECT_EQ(sdl_audio_device, 0u);
  EXPECT_EQ(audio_host_closes, closes + 1);
  EXPECT_EQ(audio_stream_clears, clears + 2);
}

TEST_F(AudioOutputDisk, RingModeFeedsTheRingTheDevicePulls) {
  s_audio_legacy_cache = 0;
  const uint64_t inits = audio_bridge_inits;
  ASSERT_TRUE(host_audio_open(false, 100));
  EXPECT_EQ(s_drc_ready, 1);
  EXPECT_EQ(audio_bridge_inits, inits + 1);
  psx_sdl_audio_lock();
  EXPECT_EQ(s_drc.cfg.target_ms, 100.0);
  EXPECT_EQ(s_drc.cfg.in_rate_hz, 44100.0);
  psx_sdl_audio_unlock();
  play_cd_ramp(2000);
  sdl_audio_pump(false);
  psx_sdl_audio_lock();
  EXPECT_EQ(s_drc.frames_pushed, 2000u);
  psx_sdl_audio_unlock();
  double target = 0;
  EXPECT_EQ(psx_audio_out_stats(nullptr, &target, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(target, 100.0);
  host_audio_close();
  EXPECT_EQ(s_drc_ready, 0);
  EXPECT_EQ(s_drc.ring, nullptr);
  // The pull callback answers silence without a ring.
  uint8_t bytes[64];
  std::fill(bytes, bytes + 64, 0xEE);
  sdl_drc_callback(nullptr, bytes, 64);
  EXPECT_EQ(std::count(bytes, bytes + 64, 0), 64);
}

TEST_F(AudioOutputDisk, TheWrapperRefusesASecondStreamAndANullRequest) {
  ASSERT_TRUE(psx_sdl_audio_init());
  PsxSdlAudioSpec want{44100, 0x8010, 2, 1024, 0, nullptr, nullptr};
  PsxSdlAudioSpec got{};
  got.ring_mode = 9;
  const uint32_t dev = psx_sdl_audio_open(&want, &got);
  ASSERT_NE(dev, 0u);
  EXPECT_EQ(got.rate, 44100);
  EXPECT_EQ(got.format, 0x8010u);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.samples, 1024);
  EXPECT_EQ(got.ring_mode, 0u) << "everything after the buffer length is zero";
  EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u);
  EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
  psx_sdl_audio_close();
  EXPECT_EQ(psx_sdl_audio_queue(0, "abcd", 4), -1);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  EXPECT_EQ(psx_sdl_audio_resume(), -1);
}

}  // namespace
