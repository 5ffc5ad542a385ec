// The SPU's reference timing model (PSX_GPU_DMA_MODEL selects it): key
// timing and the play delay, the key-off variant, its ADPCM decoding against
// an independent decoder, a tone through it measured by sox, and a disabled
// SPU.
#include <stdlib.h>

#include <cstring>

#include "base/env_switch.h"
#include "cdrom/spu_debug.h"
#include "cdrom/spu_fixture.h"
#include "support/sox_stat.h"
#include "support/test_files.h"

namespace {

using namespace spu_test;

// Fixture that runs each test in the reference timing model. The model is picked from the
// environment, so SetUp and TearDown both change the variables first, then drop the cached
// switches, then call spu_init.
class SpuReference : public SpuFixture {
 protected:
  void SetUp() override {
    SpuFixture::SetUp();
    ::setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
    psx::env_cache_reset_for_tests();
    spu_init();
    // Stops a test from passing unnoticed in the default model.
    ASSERT_TRUE(spu::source_key_timing);
  }
  // The key-off variable is cleared here as well, because one test sets it. The second spu_init
  // leaves the SPU in the default model before the base fixture tears down.
  void TearDown() override {
    ::unsetenv("PSX_GPU_DMA_MODEL");
    ::unsetenv("PSX_SPU_KEYOFF_MODEL");
    psx::env_cache_reset_for_tests();
    spu_init();
    SpuFixture::TearDown();
  }
  static uint8_t phase(int v) {
    SpuVoiceState s;
    spu_get_voice_state(static_cast<uint32_t>(v), &s);
    return s.env_phase;
  }
  // Register 0xC holds the current envelope level, which is signed, hence the cast from the
  // unsigned bus read.
  static int16_t level(int v) { return static_cast<int16_t>(r16(voice_reg(v, 0xC))); }
  // A voice on a silent looping block with the fastest linear attack.
  static void attack_voice(int v) {
    // Flags 0x07 make the block loop on itself, so the voice never ends by itself and only the
    // envelope moves.
    upload(0x1000, block(0, 0x07, 0));
    w16(voice_reg(v, 0x0), 0x3FFF);
    w16(voice_reg(v, 0x2), 0x3FFF);
    w16(voice_reg(v, 0x4), 0x1000);
    w16(voice_reg(v, 0x6), 0x1000 / 8);
    w16(voice_reg(v, 0x8), 0x000F);  // attack shift 0: one step of 7 << 11 a frame
    // Bits 12-6 are all ones, a sustain rate that never moves. Bits 5-0 are zero, the fastest
    // linear release.
    w16(voice_reg(v, 0xA), 0x1FC0);
  }
};

TEST_F(SpuReference, AKeyOnWaitsForTheFrameEndAndFourMoreFrames) {
  w16(kSpucnt, 0xC000);
  attack_voice(0);
  frames(3);
  EXPECT_EQ(phase(0), spu::kRelease) << "the reference model starts voices released";
  w16(kKonLo, 1);  // between two frames
  frames(1);  // the key-on takes effect at the end of this frame
  SpuVoiceState s;
  spu_get_voice_state(0, &s);
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.env_phase, spu::kAttack);
  for (int f = 1; f <= 4; ++f) {
    frames(1);
    EXPECT_EQ(level(0), 0) << "frame " << f << " only counts the play delay down";
  }
  // The delay reached zero in the frame before. This frame adds 7 << 11 = 14336, and the next
  // brings the level to 28672.
  frames(1);
  EXPECT_EQ(level(0), 7 << 11) << "the first envelope step, in the fifth frame";
  frames(1);
  EXPECT_EQ(level(0), 2 * (7 << 11));
}

TEST_F(SpuReference, PrivateVoicesStillPlayByTheDefaultModel) {
  w16(kSpucnt, 0xC000);
  w16(kMainVolL, 0x3FFF);
  w16(kMainVolR, 0x3FFF);
  const std::vector<uint8_t> data = block(0, 0x07, 3);  // one looping block of a constant sample
  ASSERT_EQ(spu_register_sample_bank(1, data.data(), static_cast<uint32_t>(data.size())), 1);
  SpuPrivateVoiceRegs r{};
  r.volume_left = r.volume_right = 0x3FFF;
  r.pitch = 0x1000;
  r.adsr_low = 0x00FF;  // the fastest attack
  r.adsr_high = 0x1FC0;
  ASSERT_EQ(spu_private_voice_play(2, 1, &r, 0), 1);
  // Empties the output ring, so that the 64 frames below give exactly 128 stereo samples.
  pop_all();
  frames(64);
  const std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 128u);
  EXPECT_NE(out.back(), 0) << "a private voice is heard under the reference model too";
  // Private voices follow the 24 hardware voices in the array, so private voice 2 is entry 26.
  EXPECT_GT(spu::voices[24 + 2].env_level, 0);
}

// With no wait the key-off meets a delay of 3: the plain model drops it and the voice stays in
// attack, while the variant releases it. One frame later the delay is 2 and the plain model
// releases too.
TEST_F(SpuReference, AnEarlyKeyOffIsIgnoredUnlessTheVariantIsSelected) {
  struct Case {
    bool variant;
    int wait;  // frames between the key-on taking effect and the key-off write
    uint8_t phase;
  };
  const Case cases[] = {{false, 0, spu::kAttack}, {true, 0, spu::kRelease}, {false, 1, spu::kRelease}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " wait " << c.wait);
    if (c.variant)
      ::setenv("PSX_SPU_KEYOFF_MODEL", "refcore-1.11.9", 1);
    else
      ::unsetenv("PSX_SPU_KEYOFF_MODEL");
    // Without the reset, a case could still see the switch cached by the case before it.
    psx::env_cache_reset_for_tests();
    spu_init();
    w16(kSpucnt, 0xC000);
    attack_voice(2);
    w16(kKonLo, 4);
    // Brings the key-on into effect, so the key-off is written with the play delay already loaded.
    frames(1);
    frames(static_cast<uint64_t>(c.wait));
    w16(kKoffLo, 4);
    frames(1);  // the key-off meets a play delay of 3 (or 2 a frame later)
    EXPECT_EQ(phase(2), c.phase);
  }
}

TEST_F(SpuReference, DecodingAgreesWithAnIndependentDecoder) {
  test_files::TempDir dir("spu-adpcm");
  const std::string blocks_path = (dir / "blocks.bin").string();
  const std::string expect_path = (dir / "expect.raw").string();
  int status = 0;
  const std::string made = sox_stat::run(std::string("python3 '") + KESTRALON_TEST_SOURCE_DIR +
                                             "/tests/cdrom/adpcm_model.py' '" + blocks_path + "' '" + expect_path +
                                             "'",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  const std::string blocks = test_files::read_file(blocks_path);
  const std::string expect_bytes = test_files::read_file(expect_path);
  ASSERT_EQ(blocks.size(), 20u * 16u);
  std::vector<int16_t> expect(expect_bytes.size() / 2);
  std::memcpy(expect.data(), expect_bytes.data(), expect_bytes.size());

  upload(0x2000, std::vector<uint8_t>(blocks.begin(), blocks.end()));
  w16(kSpucnt, 0xC000);
  steady_voice(5, 0x2000, 0x1000);  // one sample a frame
  w16(kKonLo, 1 << 5);
  std::vector<int16_t> decoded;
  uint8_t seen = 0;
  // 20 blocks of 28 samples are 560 samples. At one sample a frame, 700 frames leave room for the
  // play delay at the start.
  for (int f = 0; f < 700 && decoded.size() < expect.size(); ++f) {
    frames(1);
    const spu::SpuSourceDecode& d = spu::source_decode[5];
    // Follows the decoder's write position around its 32-entry ring. It has to be polled every
    // frame: 32 new samples between two looks would bring write_pos back to `seen` and go
    // unnoticed.
    while (seen != d.write_pos) {
      decoded.push_back(d.ring[seen]);
      seen = static_cast<uint8_t>((seen + 1) & 31);
    }
  }
  ASSERT_GE(decoded.size(), expect.size());
  decoded.resize(expect.size());
  int first_difference = -1;
  for (size_t i = 0; i < expect.size() && first_difference < 0; ++i)
    if (decoded[i] != expect[i]) first_difference = static_cast<int>(i);
  // The index gives the block to look at: sample 60 lies in block 60 / 28 = 2.
  EXPECT_EQ(first_difference, -1) << "sample " << first_difference << " of block " << first_difference / 28;
}

class SpuReferenceTone : public SpuReference {
 protected:
  // One second of the looping tone through the reference model.
  std::vector<int16_t> play_second(const std::vector<uint8_t>& tone) {
    // Each run starts from a fresh SPU, since state left by the first would make the second
    // differ.
    spu_init();
    upload(0x1000, tone);
    w16(kSpucnt, 0xC000);
    w16(kMainVolL, 0x3FFF);
    w16(kMainVolR, 0x3FFF);
    steady_voice(0, 0x1000, 0x1000);
    w16(kKonLo, 1);
    std::vector<int16_t> pcm;
    // 60 chunks of 735 frames make one second. The output ring holds 16384 frames, so rendering
    // all 44100 before popping would lose some.
    for (int i = 0; i < 44100 / 735; ++i) {
      frames(735);
      const std::vector<int16_t> b = pop_all();
      pcm.insert(pcm.end(), b.begin(), b.end());
    }
    return pcm;
  }
};

TEST_F(SpuReferenceTone, A440HzToneMeasures440HzAndTwoRunsAreIdentical) {
  test_files::TempDir dir("spu-ref-tone");
  const std::string wav = (dir / "tone.wav").string();
  const std::string bin = (dir / "tone.bin").string();
  int status = 0;
  // 0.2 seconds of 440 Hz is 88 whole cycles, and its 8820 samples fill exactly 315 blocks of 28,
  // so the loop joins without a jump. -D turns dithering off.
  sox_stat::run("sox -D -n -r 44100 -b 16 -c 1 -e signed '" + wav + "' synth 0.2 sine 440 vol 0.5", &status);
  ASSERT_EQ(status, 0);
  sox_stat::run(std::string("python3 '") + KESTRALON_TEST_SOURCE_DIR + "/tests/fixtures/mkspu.py' '" + wav + "' '" +
                    bin + "' --loop",
                &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = test_files::read_file(bin);
  const std::vector<uint8_t> tone(bytes.begin(), bytes.end());

  std::string sums[2];
  for (int run = 0; run < 2; ++run) {
    const std::vector<int16_t> pcm = play_second(tone);
    ASSERT_EQ(pcm.size(), 2u * 44100u);
    const std::string raw = (dir / ("out" + std::to_string(run) + ".raw")).string();
    test_files::write_file(raw, std::string(reinterpret_cast<const char*>(pcm.data()), 2 * pcm.size()));
    if (run == 0) {
      const std::string stat = sox_stat::stat_raw_stereo(raw);
      EXPECT_NEAR(sox_stat::rough_frequency(stat), 440.0, 2.0) << stat;
      EXPECT_GT(sox_stat::value(stat, "Maximum amplitude:"), 0.1) << stat;
    }
    // Keeps the 64 hex digits only. The file name that sha256sum prints after them differs between
    // the runs.
    sums[run] = sox_stat::run("sha256sum '" + raw + "'").substr(0, 64);
  }
  EXPECT_EQ(sums[0], sums[1]);
}

TEST_F(SpuReference, ADisabledSpuHoldsItsVoicesButPassesCdAudio) {
  attack_voice(0);
  w16(kSpucnt, 0xC000);
  w16(kKonLo, 1);
  frames(20);
  EXPECT_GT(level(0), 0);
  w16(kSpucnt, 0x4001);  // off, unmuted, CD audio on
  w16(kMainVolL, 0x3FFF);
  w16(kMainVolR, 0x3FFF);
  w16(kCdVolL, 0x7FFF);
  w16(kCdVolR, 0x7FFF);
  std::vector<int16_t> cd(2 * 64, 12000);
  spu_cd_audio_push(cd.data(), 64);
  // Discards the 20 frames rendered while the SPU was on, leaving only the 8 rendered while it is
  // off.
  pop_all();
  frames(8);
  EXPECT_EQ(level(0), 0);
  EXPECT_EQ(phase(0), spu::kRelease);
  const std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 16u);
  // 12,000 at a CD volume of 0x7FFF, then at the main volume 0x3FFF x 2.
  const int32_t expect = ((((12000 * 0x7FFF) >> 15)) * 0x7FFE) >> 15;
  // The CD volume takes 12000 to 11999 and the main volume takes that to 11998, both rounding
  // down.
  for (int16_t s : out) EXPECT_EQ(s, expect);
}

TEST_F(SpuReference, ARepeatAddressWrittenAfterKeyOnSticks) {
  std::vector<uint8_t> data = block(4, 0x04, 1);  // loop start: would set the repeat address to 0x1000
  // This block carries the loop start flag too, so decoding it would set the repeat address to
  // 0x1010.
  const std::vector<uint8_t> b2 = block(4, 0x07, 2);
  data.insert(data.end(), b2.begin(), b2.end());
  upload(0x1000, data);
  w16(kSpucnt, 0xC000);
  steady_voice(1, 0x1000, 0x4000);
  w16(kKonLo, 2);
  frames(1);
  // Written once the key-on has taken effect. The register counts in units of 8 bytes, so 0x3000
  // is written as 0x600.
  w16(voice_reg(1, 0xE), 0x3000 / 8);
  // At four samples a frame this runs well past both 28-sample blocks, so both loop start flags
  // have had their chance to replace the address.
  frames(40);
  SpuVoiceState s;
  spu_get_voice_state(1, &s);
  EXPECT_EQ(s.repeat_addr, 0x3000u);
  EXPECT_EQ(r16(voice_reg(1, 0xE)), 0x3000u / 8);
}

}  // namespace
