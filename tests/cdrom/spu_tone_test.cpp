// A tone end to end through the SPU: sox makes a 440 Hz sine, our ADPCM
// encoder turns it into looping blocks, DMA channel 4 uploads them, a voice
// plays them at pitch 0x1000, and sox measures the popped output.
#include "cdrom/spu_fixture.h"

#include <cmath>

#include "support/sox_stat.h"
#include "support/test_files.h"

namespace {

using namespace spu_test;

class SpuTone : public SpuFixture {};

std::vector<uint8_t> encoded_tone(const test_files::TempDir& dir) {
  const std::string wav = (dir / "tone.wav").string();
  const std::string bin = (dir / "tone.bin").string();
  int status = 0;
  const std::string made =
      sox_stat::run("sox -D -n -r 44100 -b 16 -c 1 -e signed '" + wav + "' synth 0.2 sine 440 vol 0.5", &status);
  EXPECT_EQ(status, 0) << made;
  const std::string encoded = sox_stat::run(std::string("python3 '") + KESTRALON_TEST_SOURCE_DIR +
                                                "/tests/fixtures/mkspu.py' '" + wav + "' '" + bin + "' --loop",
                                            &status);
  EXPECT_EQ(status, 0) << encoded;
  const std::string bytes = test_files::read_file(bin);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(SpuTone, A440HzSineComesOutAt440Hz) {
  test_files::TempDir dir("spu-tone");
  const std::vector<uint8_t> tone = encoded_tone(dir);
  ASSERT_EQ(tone.size(), 315u * 16u) << "0.2 s is 315 blocks of 28 samples";

  // The blocks go into guest RAM, then DMA channel 4 takes them to sound RAM
  // at 0x1000.
  for (size_t i = 0; i < tone.size(); i += 4)
    psx_write_word(static_cast<uint32_t>(0x10000 + i),
                   tone[i] | tone[i + 1] << 8 | tone[i + 2] << 16 | static_cast<uint32_t>(tone[i + 3]) << 24);
  psx_write_word(kDpcr, 0x0FEDCBA9u);
  w16(kSpucnt, 0xC020);  // on, unmuted, DMA write mode
  w16(kTransferAddr, 0x1000 / 8);
  psx_write_word(0x1F8010C0u, 0x10000);
  psx_write_word(0x1F8010C4u, (static_cast<uint32_t>(tone.size() / 16) << 16) | 4u);  // one ADPCM block each
  psx_write_word(0x1F8010C8u, 0x01000201u);
  ASSERT_EQ(peek(0x1000, static_cast<uint32_t>(tone.size())), tone);

  w16(kSpucnt, 0xC000);
  w16(kMainVolL, 0x3FFF);
  w16(kMainVolR, 0x3FFF);
  steady_voice(0, 0x1000, 0x1000);
  w16(kKonLo, 1);

  // One second, popped as the host's pump would.
  std::vector<int16_t> pcm;
  for (int i = 0; i < 44100 / 735; ++i) {
    frames(735);
    const std::vector<int16_t> block = pop_all();
    pcm.insert(pcm.end(), block.begin(), block.end());
  }
  ASSERT_EQ(pcm.size(), 2u * 44100u);
  const std::string raw = (dir / "out.raw").string();
  test_files::write_file(raw, std::string(reinterpret_cast<const char*>(pcm.data()), 2 * pcm.size()));
  const std::string stat = sox_stat::stat_raw_stereo(raw);
  const double f = sox_stat::rough_frequency(stat);
  EXPECT_NEAR(f, 440.0, 2.0) << stat;
  // Loud: about half scale at the voice's and the main volume's halves.
  EXPECT_GT(sox_stat::value(stat, "Maximum amplitude:"), 0.1) << stat;
}

}  // namespace
