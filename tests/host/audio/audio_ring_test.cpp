// The rate-adaptive ring: refused configurations, its length, the cutoff,
// silence before the target fill, full-scale samples through the resampler,
// overflow, the rate control's dead band, interval bounds and slew limit, and
// the resume after a sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/audio/audio_ring.h"

namespace {

RabConfig config(double in_hz, double out_hz, double target_ms) {
  RabConfig cfg;
  rab_config_defaults(&cfg);
  cfg.in_rate_hz = in_hz;
  cfg.out_rate_hz = out_hz;
  cfg.target_ms = target_ms;
  return cfg;
}

struct Ring {
  RabState s{};
  explicit Ring(const RabConfig& cfg) { EXPECT_EQ(rab_init(&s, &cfg), 0); }
  ~Ring() { rab_free(&s); }
  void push_constant(int16_t l, int16_t r, int frames) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; ++i) {
      pcm.push_back(l);
      pcm.push_back(r);
    }
    rab_push(&s, pcm.data(), frames);
  }
  std::vector<int16_t> pull(int frames) {
    std::vector<int16_t> out(2u * static_cast<size_t>(frames), 12345);
    rab_pull(&s, out.data(), frames);
    return out;
  }
};

TEST(AudioRing, RefusedConfigurationsLeaveTheStateAlone) {
  struct Case {
    void (*change)(RabConfig&);
    int32_t code;
  };
  const Case cases[] = {
      {[](RabConfig& c) { c.channels = 3; }, 2},  {[](RabConfig& c) { c.channels = 0; }, 2},
      {[](RabConfig& c) { c.taps = 31; }, 3},     {[](RabConfig& c) { c.taps = 2; }, 3},
      {[](RabConfig& c) { c.phases = 8; }, 4},    {[](RabConfig& c) { c.in_rate_hz = 0; }, 5},
      {[](RabConfig& c) { c.out_rate_hz = -1; }, 5},
  };
  for (const Case& c : cases) {
    RabConfig cfg = config(44100, 44100, 180);
    c.change(cfg);
    RabState state;
    std::memset(&state, 0xAB, sizeof state);
    RabState before;
    std::memcpy(&before, &state, sizeof state);
    EXPECT_EQ(rab_init(&state, &cfg), c.code);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << c.code;
  }
  RabConfig cfg = config(44100, 44100, 180);
  RabState state{};
  EXPECT_EQ(rab_init(nullptr, &cfg), 1);
  EXPECT_EQ(rab_init(&state, nullptr), 1);
}

TEST(AudioRing, LengthCutoffAndDefaults) {
  {
    Ring r(config(44100, 44100, 180));  // 280 ms governs
    EXPECT_EQ(r.s.ring_frames, 12382);
    EXPECT_EQ(r.s.half_taps, 16);
    EXPECT_EQ(r.s.read_pos, 15.0);
    EXPECT_EQ(r.s.step, 1.0);
  }
  {
    Ring r(config(44100, 48000, 300));  // 340 ms governs
    EXPECT_EQ(r.s.ring_frames, 14994 + 34);
  }
  RabConfig down = config(48000, 44100, 180);
  EXPECT_DOUBLE_EQ(rab_cutoff(&down), 0.84525);
  RabConfig up = config(44100, 48000, 180);
  EXPECT_DOUBLE_EQ(rab_cutoff(&up), 0.92);
  RabConfig d;
  rab_config_defaults(&d);
  EXPECT_EQ(d.taps, 32);
  EXPECT_EQ(d.phases, 512);
  EXPECT_EQ(d.max_adjust, 0.005);
  EXPECT_EQ(d.spare_b, 235.0);
  // Every phase row has unity gain at DC.
  Ring r(config(48000, 44100, 180));
  for (int p : {0, 1, 255, 511}) {
    double sum = 0;
    for (int j = 0; j < 32; ++j) sum += r.s.table[p * 32 + j];
    EXPECT_NEAR(sum, 1.0, 1e-5) << p;
  }
}

TEST(AudioRing, PullsBeforeTheTargetFillAreSilent) {
  Ring r(config(44100, 44100, 180));
  r.push_constant(20000, -20000, 4410);  // 100 ms
  EXPECT_EQ(r.pull(1024), std::vector<int16_t>(2048, 0));
  EXPECT_EQ(r.s.ready, 0);
  r.push_constant(20000, -20000, 4410);
  r.pull(1);
  EXPECT_EQ(r.s.ready, 1) << "the fill reached 180 ms";
}

TEST(AudioRing, FullScaleSamplesComeBackOnceTheGainIsOne) {
  struct Case {
    int16_t value;
  };
  for (const Case c : {Case{-32768}, Case{32767}, Case{1000}}) {
    Ring r(config(44100, 44100, 30));
    r.push_constant(c.value, c.value, 4410);
    std::vector<int16_t> out = r.pull(1024);
    // The gain ramps up over 3 ms (132 frames) ...
    EXPECT_LE(std::abs(out[0]), std::abs(c.value) / 100 + 1);
    EXPECT_NE(out[2 * 60], c.value);
    // ... then the constant comes through exactly.
    for (size_t i = 2 * 200; i < out.size(); ++i) ASSERT_EQ(out[i], c.value) << c.value << " at " << i;
  }
}

TEST(AudioRing, EqualRatesReadWholeFramesThroughPhaseZero) {
  // Filled exactly to the target: no correction, a step of exactly 1, and the
  // read position stays on whole frames (phase row 0).
  Ring r(config(44100, 44100, 30));
  r.push_constant(100, 100, 1323 + 15);
  r.pull(700);
  EXPECT_EQ(r.s.adjust_applied, 0.0);
  EXPECT_EQ(r.s.step, 1.0);
  EXPECT_EQ(r.s.read_pos, 715.0);
}

TEST(AudioRing, OverfullPushesDropTheOldestFrames) {
  Ring r(config(44100, 44100, 180));
  const int n = static_cast<int>(r.s.ring_frames) + 100;
  r.push_constant(1, 1, n);
  EXPECT_EQ(static_cast<double>(r.s.write_pos) - r.s.read_pos, static_cast<double>(r.s.ring_frames - 1));
  // The read position starts 15 frames in: those count as already played.
  EXPECT_EQ(r.s.overrun_frames, static_cast<uint64_t>(n - (r.s.ring_frames - 1) - 15));
  RabStats st{};
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.frames_pushed, static_cast<uint64_t>(n));
  EXPECT_EQ(st.overrun_frames, r.s.overrun_frames);
}

TEST(AudioRing, TheErrorIsZeroOnlyStrictlyInsideTheDeadBand) {
  struct Case {
    double fill_frames;  // at 1,000 Hz: milliseconds
    bool zero;
  };
  const Case cases[] = {{101.0, false}, {99.0, false}, {100.5, true}, {99.5, true}, {100.0, true}};
  for (const Case& c : cases) {
    Ring r(config(1000, 1000, 100));
    r.push_constant(0, 0, 200);
    r.s.read_pos = 200.0 - c.fill_frames;
    r.pull(1);
    EXPECT_EQ(r.s.last_fill_ms, c.fill_frames);
    if (c.zero) {
      EXPECT_EQ(r.s.err_filtered, 0.0) << c.fill_frames;
    } else {
      const double e = (c.fill_frames - 100.0) / 100.0;
      EXPECT_DOUBLE_EQ(r.s.err_filtered, 1.0 / 76.0 * e) << c.fill_frames;
    }
  }
}

TEST(AudioRing, ControlIntervalsAreBoundedAndTheCorrectionSlews) {
  struct Case {
    int frames;
    double dt_ms;
  };
  const Case cases[] = {{1, 0.1}, {10000, 100.0}, {441, 10.0}};
  for (const Case& c : cases) {
    Ring r(config(44100, 44100, 100));
    r.push_constant(0, 0, 10000);
    r.s.read_pos = 10000.0 - 8820.0;  // 200 ms: e = 1
    std::vector<int16_t> out(2u * static_cast<size_t>(c.frames));
    rab_pull(&r.s, out.data(), c.frames);
    EXPECT_NEAR(r.s.err_filtered, c.dt_ms / (75.0 + c.dt_ms), 1e-12) << c.frames;
    // ki is 0: the integrator stays 0; the correction is kp x error, slewed
    // at 0.0075 a second at most.
    EXPECT_EQ(r.s.integrator, 0.0);
    const double wanted = std::min(0.005, 0.02 * r.s.err_filtered);
    EXPECT_NEAR(r.s.adjust_applied, std::min(wanted, 0.0075 * c.dt_ms / 1000.0), 1e-12) << c.frames;
    EXPECT_DOUBLE_EQ(r.s.step, 1.0 + r.s.adjust_applied);
  }
}

TEST(AudioRing, ResumeAfterASinkCrossfadesOrWaits) {
  Ring r(config(44100, 44100, 30));
  r.push_constant(8000, -8000, 4410);
  r.pull(256);
  ASSERT_EQ(r.s.ready, 1);
  r.s.adjust_applied = 0.004;
  rab_resume_after_sink(&r.s);
  EXPECT_EQ(r.s.ready, 1);
  EXPECT_EQ(r.s.fade_len, 132);
  EXPECT_EQ(r.s.fade_left, 132);
  EXPECT_EQ(r.s.fade_from[0], 8000.0f / 32768.0f);
  EXPECT_EQ(r.s.adjust_applied, 0.0);
  EXPECT_EQ(r.s.step, 1.0);
  // The next pushed frames ramp from the held value to the new signal.
  const uint64_t at = r.s.write_pos;
  r.push_constant(0, 0, 132);
  const float* first = r.s.ring + (at % r.s.ring_frames) * 2;
  EXPECT_FLOAT_EQ(first[0], 8000.0f / 32768.0f);
  EXPECT_EQ(r.s.fade_left, 0);

  // Too little buffered for the next frame's window: back to waiting for
  // the target.
  Ring empty(config(44100, 44100, 30));
  empty.push_constant(1, 1, 2000);
  empty.s.ready = 1;
  empty.s.read_pos = 2000.0 - 16.0;
  rab_resume_after_sink(&empty.s);
  EXPECT_EQ(empty.s.ready, 0);
  EXPECT_EQ(empty.s.fade_left, 0);
}

TEST(AudioRing, UnderrunsFadeToSilenceAndCount) {
  Ring r(config(44100, 44100, 30));
  r.push_constant(10000, 10000, 1400);
  std::vector<int16_t> out = r.pull(2000);
  EXPECT_EQ(r.s.underruns, 1u);
  EXPECT_EQ(r.s.ready, 0);
  EXPECT_EQ(out.back(), 0) << "faded to silence";
  rab_free(&r.s);
  rab_free(&r.s);
  EXPECT_EQ(r.s.ring, nullptr);
}

}  // namespace
