// The enhanced stereo mix: the enable decision, a keyed tone proven after
// one verifier block and still at its pitch, the CD bypass, the gain
// calibration, reverts and the growing proof they demand, and the verifier
// left alone by silence.
#include <stdlib.h>

#include <cmath>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/audio_shadow.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu_fixture.h"
#include "cdrom/spu_shadow.h"
#include "support/sox_stat.h"
#include "support/test_files.h"

namespace {

using namespace spu_test;

// At 44,100 frames a second a block lasts about 1.49 s. Tests that count verdicts feed whole
// multiples of it, so that each call ends on a block boundary.
constexpr int kBlockFrames = 65536;  // one verifier block

// A copy taken at the moment of the call: a test that needs the state after more frames calls it
// again.
SpuShadowInfo info() {
  SpuShadowInfo i;
  spu_shadow_get_info(&i);
  return i;
}

class SpuShadow : public SpuFixture {
 protected:
  void SetUp() override {
    SpuFixture::SetUp();
    enable("y");
  }
  // The variable and its cached value go first, then the setting, so that the `spu_init` after
  // them starts with the enhanced mix off and the next test inherits nothing.
  void TearDown() override {
    ::unsetenv("PSX_AUDIO_SHADOW");
    psx::env_cache_reset_for_tests();
    spu_shadow_set_enabled(0);
    spu_init();
    SpuFixture::TearDown();
  }
  // Null unsets the variable. The setting is forced to 0, so only `value` can turn the mix on, and
  // `spu_init` comes last because it has to see both.
  static void enable(const char* value) {
    if (value)
      ::setenv("PSX_AUDIO_SHADOW", value, 1);
    else
      ::unsetenv("PSX_AUDIO_SHADOW");
    psx::env_cache_reset_for_tests();
    spu_shadow_set_enabled(0);
    spu_init();
  }

  // Synthetic blocks straight into the enhanced mix: one voice whose four
  // taps all hold `tap_value(i)` (so the enhanced mix is that value at unity
  // volumes), against a console block of `canon(i)`.
  template <typename Canon, typename Tap>
  static void feed(int frames, Canon canon, Tap tap_value, int64_t& at) {
    // Room for 2,048 stereo frames, the largest batch `feed` makes; one verifier block is 32 such
    // batches.
    int16_t block[2 * 2048];
    for (int done = 0; done < frames;) {
      const int n = std::min(2048, frames - done);
      spu_shadow_tap_begin_batch(n);
      // `at` belongs to the caller and runs on across batches and calls, so consecutive feeds
      // continue the tone without a jump in phase.
      for (int f = 0; f < n; ++f, ++at) {
        const int16_t t = static_cast<int16_t>(tap_value(at));
        SpuShadowTap tap{};
        tap.s_m1 = tap.s_0 = tap.s_p1 = tap.s_p2 = t;
        tap.frac = 0.5f;
        tap.env = 32767;
        tap.vol_l = tap.vol_r = 16384;
        tap.live = 1;
        spu_shadow_tap_voice(f, 0, tap);
        spu_shadow_tap_end_frame(f, 16384, 16384, 1);
        // Every frame of the batch is written anew here, so nothing `spu_shadow_process` leaves in
        // the block reaches the next batch.
        block[2 * f] = block[2 * f + 1] = static_cast<int16_t>(canon(at));
      }
      spu_shadow_process(block, n);
      done += n;
    }
  }
  // A 440 Hz tone whose loudness swells and fades twice a second (phase in
  // quarter turns).
  static double swell(int64_t i, int quarter = 0) {
    // The loudness runs from 0.05 to 0.45 of full scale, a peak of about 14,745. The 1.6 times
    // louder copy used below peaks near 23,600 and still fits 16 bits without clipping.
    const double env = 0.25 + 0.2 * std::sin(2 * M_PI * (static_cast<double>(i) / 22050.0 + quarter / 4.0));
    return 32767.0 * env * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100.0);
  }
  static void good_blocks(int n, int64_t& at) {
    feed(n * kBlockFrames, [](int64_t i) { return swell(i); }, [](int64_t i) { return swell(i); }, at);
  }
  // Same pitch and range of loudness, but two quarter turns late: at frame 5,512 the console mix
  // is at its loudest, 0.45, while the taps are at their quietest, 0.05.
  static void bad_blocks(int n, int64_t& at) {
    feed(n * kBlockFrames, [](int64_t i) { return swell(i); }, [](int64_t i) { return swell(i, 2); }, at);
  }
};

TEST_F(SpuShadow, TheSwitchOverridesTheSetting) {
  struct Case {
    const char* env;
    int setting;
    bool on;
  };
  // Wherever the variable is set, the setting is the opposite of the expected result, so a row
  // cannot pass by following the setting. Only the two null rows follow it.
  const Case cases[] = {{"y", 0, true},  {"Yes", 0, true}, {"1", 0, true},      {"t", 0, true},
                        {"Off", 0, true}, {"on", 0, true},  {"0", 1, false},     {"n", 1, false},
                        {"", 1, false},   {nullptr, 1, true}, {nullptr, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      ::setenv("PSX_AUDIO_SHADOW", c.env, 1);
    else
      ::unsetenv("PSX_AUDIO_SHADOW");
    psx::env_cache_reset_for_tests();
    spu_shadow_set_enabled(c.setting);
    // The decision is already visible before `spu_init`; the reported state is checked after it.
    EXPECT_EQ(spu_shadow_enabled(), c.on);
    spu_init();
    EXPECT_EQ(info().enabled, c.on ? 1 : 0);
  }
}

TEST_F(SpuShadow, AKeyedToneIsProvenAfterOneBlockAndKeepsItsPitch) {
  test_files::TempDir dir("spu-shadow");
  const std::string wav = (dir / "tone.wav").string();
  const std::string bin = (dir / "tone.bin").string();
  int status = 0;
  // 0.2 s is 8,820 samples: 88 whole cycles of 440 Hz and 315 whole ADPCM blocks of 28 samples, so
  // the end of the loop can meet its start in phase.
  sox_stat::run("sox -D -n -r 44100 -b 16 -c 1 -e signed '" + wav + "' synth 0.2 sine 440 vol 0.5", &status);
  ASSERT_EQ(status, 0);
  sox_stat::run(std::string("python3 '") + KESTRALON_TEST_SOURCE_DIR + "/tests/fixtures/mkspu.py' '" + wav + "' '" +
                    bin + "' --loop",
                &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = test_files::read_file(bin);
  upload(0x1000, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  w16(kSpucnt, 0xC000);
  w16(kMainVolL, 0x3FFF);
  w16(kMainVolR, 0x3FFF);
  steady_voice(0, 0x1000, 0x1000, 8);  // a release of a few milliseconds
  w16(voice_reg(0, 0x8), 0x0A0F);      // attack over a few milliseconds

  // Keyed on for a quarter second, off for a quarter, from frame 0 on.
  uint64_t frame = 0;
  std::vector<int16_t> pcm;
  // Renders up to `target` but never across a quarter-second boundary, so each key write lands
  // exactly on a multiple of 11,025 frames: on in even quarters, off in odd ones. A call that
  // resumes inside a quarter writes no key. A target on a boundary leaves that key write to the
  // next call.
  const auto run_to = [&](uint64_t target, bool keep) {
    while (frame < target) {
      const uint64_t quarter = frame / 11025;
      const uint64_t next = std::min<uint64_t>(target, (quarter + 1) * 11025);
      if (frame % 11025 == 0) w16(quarter % 2 ? kKoffLo : kKonLo, 1);
      frames(next - frame);
      frame = next;
      // Popped even when it is not kept, so discarded frames cannot turn up in a later part.
      const std::vector<int16_t> out = pop_all();
      if (keep) pcm.insert(pcm.end(), out.begin(), out.end());
    }
  };
  // One frame short of the block, to show that the verdict comes with its last frame and not
  // before.
  run_to(kBlockFrames - 1, false);
  EXPECT_EQ(info().proven, 0);
  run_to(kBlockFrames, false);
  const SpuShadowInfo proven = info();
  EXPECT_EQ(proven.proven, 1) << "correlation " << proven.correlation << " ratio " << proven.level_ratio;
  EXPECT_GT(proven.correlation, 0.9f);
  EXPECT_NEAR(proven.level_ratio, 1.0f, 0.1f);
  EXPECT_EQ(proven.gain, 1.0f);

  // The next key-on comes at 66,150; its steady part (from 1,000 frames on,
  // 0.2 s) is measured: the note transients of the keying would bias sox's
  // estimate whichever mix plays.
  run_to(66150 + 11025, true);
  EXPECT_EQ(info().proven, 1);
  // `pcm` begins at frame 65,536, since the earlier runs kept nothing. Frame 67,150 is therefore
  // 1,614 frames in, at index 3,228 of the interleaved samples. The 9,000 frames measured end at
  // 76,150, before the key-off at 77,175.
  const size_t from = 2 * static_cast<size_t>(66150 + 1000 - kBlockFrames);
  ASSERT_GE(pcm.size(), from + 2 * 9000);
  const std::string raw = (dir / "out.raw").string();
  test_files::write_file(raw, std::string(reinterpret_cast<const char*>(pcm.data() + from), 2 * 2 * 9000));
  const std::string stat = sox_stat::stat_raw_stereo(raw);
  EXPECT_NEAR(sox_stat::rough_frequency(stat), 440.0, 2.0) << stat;
  EXPECT_GT(sox_stat::value(stat, "Maximum amplitude:"), 0.2) << stat;
}

// Different left and right volumes make swapped channels show.
TEST_F(SpuShadow, TheTapBufferHoldsTheBatchFrameByFrame) {
  play_constant_voice(0x1000, 0x3FFF, 0x2000);
  frames(10);
  ASSERT_EQ(spu_shadow_tap_count(), 10u);
  const SpuShadowTapFrame* taps = spu_shadow_tap_buffer();
  for (int f = 0; f < 10; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(taps[f].voices[0].live, 1);
    EXPECT_EQ(taps[f].voices[1].live, 0) << "a silent voice leaves its record empty";
    EXPECT_EQ(taps[f].main_l, 0x3FFF);
    EXPECT_EQ(taps[f].main_r, 0x2000);
    EXPECT_EQ(taps[f].enabled, 1u);
  }
  EXPECT_LT(taps[0].voices[0].env, taps[9].voices[0].env) << "the attack rises over the batch";
}

TEST_F(SpuShadow, CdAudioKeepsTheConsoleMixAndSaysSoOnce) {
  w16(kSpucnt, 0xC001);
  std::vector<int16_t> cd(2 * 4000, 1000);
  int64_t at = 0;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) {
    // Each round pushes 1,000 frames more than it renders, so the input does not run dry between
    // rounds.
    spu_cd_audio_push(cd.data(), 4000);
    frames(3000);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  size_t count = 0;
  // The first search wants the full message; later ones accept its beginning, so a repeat with
  // another ending counts too.
  for (size_t p = err.find("[spu_shadow] CD/XA input: canonical mix immediately\n"); p != std::string::npos;
       p = err.find("[spu_shadow] CD/XA input", p + 1))
    ++count;
  EXPECT_EQ(count, 1u) << err;
  EXPECT_STREQ(info().reason, "CD/XA input uses the complete canonical mix");
  EXPECT_EQ(info().proven, 0);
  // Even a proof the verifier could give is not used while CD audio flows.
  good_blocks(1, at);
  EXPECT_EQ(info().proven, 0);
}

TEST_F(SpuShadow, ASteadyLevelMismatchCalibratesTheGainOnce) {
  int64_t at = 0;
  const auto louder = [](int64_t i) { return 1.3 * swell(i); };
  // Three blocks at 1.3 times the console level should settle the gain at 1 / 1.3, about 0.77. The
  // fourth block is the first one judged.
  feed(3 * kBlockFrames, [](int64_t i) { return swell(i); }, louder, at);
  SpuShadowInfo i = info();
  EXPECT_EQ(i.proven, 0) << "calibrating blocks judge nothing";
  EXPECT_NEAR(i.gain, 1.0f / 1.3f, 0.01f);
  feed(kBlockFrames, [](int64_t i) { return swell(i); }, louder, at);
  i = info();
  EXPECT_EQ(i.proven, 1);
  EXPECT_NEAR(i.level_ratio, 1.0f, 0.05f) << "with the gain applied";
  const float gain = i.gain;
  // With the old gain this level is about 1.23 times the console's, enough to move the gain if
  // calibration ran again.
  feed(3 * kBlockFrames, [](int64_t i) { return swell(i); }, [](int64_t i) { return 1.6 * swell(i); }, at);
  EXPECT_EQ(info().gain, gain) << "calibrated once";
}

TEST_F(SpuShadow, ThreeBadBlocksRevertAndEachProofThenNeedsTwiceAsMany) {
  int64_t at = 0;
  good_blocks(1, at);
  ASSERT_EQ(info().proven, 1);
  uint32_t need = 1;
  // The good blocks needed go 2, 4, 8, 16, 16: the fifth round is there to show the cap. Each
  // round ends proven, which the next one needs in order to revert.
  for (int revert = 1; revert <= 5; ++revert) {
    SCOPED_TRACE(revert);
    ::testing::internal::CaptureStderr();
    bad_blocks(2, at);
    EXPECT_EQ(info().proven, 1) << "two bad blocks are not enough";
    bad_blocks(1, at);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const SpuShadowInfo i = info();
    EXPECT_EQ(i.proven, 0);
    EXPECT_EQ(i.reverts, static_cast<uint64_t>(revert));
    // The message must open the captured text, and the search from position 1 below then rules out
    // a second one.
    EXPECT_EQ(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation "),
              0u)
        << err;
    EXPECT_EQ(err.find("[spu_shadow]", 1), std::string::npos) << "printed once";
    EXPECT_NE(std::string(i.reason).find("(driver variant or unsupported feature)"), std::string::npos);
    need = std::min<uint32_t>(need * 2, 16);
    good_blocks(static_cast<int>(need) - 1, at);
    EXPECT_EQ(info().proven, 0) << need - 1 << " good blocks are not enough";
    good_blocks(1, at);
    EXPECT_EQ(info().proven, 1) << need << " good blocks prove it";
  }
}

// Works on a verifier of its own, without the mixer or the switch.
TEST(ShadowVerifier, SilenceNeverChangesItsState) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  // Proven and one bad block short of a revert: if silence were judged bad, three blocks of it
  // would drop the proof, and if it were judged good, the counts would move.
  v.proven = 1;
  v.bad_count = 2;
  for (int i = 0; i < 3 * kBlockFrames; ++i)
    EXPECT_EQ(shadow_verifier_judge(&v, 0.001f * std::sin(i * 0.06f), 0.0f, 0.3f, 0.3f), 0);
  EXPECT_EQ(v.proven, 1);
  EXPECT_EQ(v.bad_count, 2u);
  EXPECT_EQ(v.good_count, 0u);
  EXPECT_EQ(v.gain, 1.0f);
  EXPECT_EQ(v.ratio_count, 0u);
}

}  // namespace
