// The rollback self-check's input masher, driven as the host frame drives
// it (a frame end, then the pad sampling's override), and its switching off
// for good once a match runs.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/psx_idle_skip.h"
#include "net/game/netplay_session.h"
#include "tests/net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// The masher's word of each frame of a run armed with the seed and rate
// (the frame ends vetoed, so that no window opens).
std::vector<uint16_t> mash_words(const char* seed, const char* rate, int frames) {
  const int idle = g_idle_skip_enabled;
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
  setenv("PSX_RB_SELFCHECK_MASH_SEED", seed, 1);
  setenv("PSX_RB_SELFCHECK_MASH_RATE", rate, 1);
  static CPUState cpu{};
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&cpu, 0, 0);
  std::vector<uint16_t> words;
  for (int f = 0; f < frames; ++f) {
    psx_selfcheck_finish_frame(1);
    uint16_t w = 0;
    if (!psx_selfcheck_mash_override(&w)) break;
    uint16_t again = 0;
    psx_selfcheck_mash_override(&again);  // a second caller in the same frame
    if (again != w) break;
    words.push_back(w);
  }
  testing::internal::GetCapturedStderr();
  for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_MASH", "PSX_RB_SELFCHECK_MASH_SEED",
                        "PSX_RB_SELFCHECK_MASH_RATE"})
    unsetenv(v);
  g_idle_skip_enabled = idle;
  return words;
}

// The self-check off again (a match switches it off for good).
void selfcheck_off_by_a_match() {
  Peer peer;
  ASSERT_TRUE(NetplayDriver::start_rollback(peer));
  testing::internal::CaptureStderr();
  psx_selfcheck_finish_frame(0);
  psx_selfcheck_finish_frame(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
  std::size_t lines = 0;
  for (std::size_t at = err.find("kestralon: selfcheck off (netplay active)\n"); at != std::string::npos;
       at = err.find("kestralon: selfcheck off (netplay active)\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  psx_netplay_shutdown();
}

// The masher's words as its generator makes them: xorshift draws, a word
// of one to three buttons (Start now and then) or none, held one to three
// frames.
std::vector<uint16_t> expected_words(uint32_t x, uint32_t rate, int frames) {
  static const uint16_t bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                    0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
  auto draw = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0) x = 0xA5A5A5A5u;
    return x;
  };
  std::vector<uint16_t> out;
  uint16_t word = 0xFFFF;
  uint32_t hold = 0;
  for (int f = 0; f < frames; ++f) {
    if (hold > 0) {
      --hold;
    } else {
      const uint32_t r1 = draw(), r2 = draw(), k = r2 % 3;
      if (r1 % 100 >= rate) {
        word = 0xFFFF;
        hold = k;
      } else {
        uint16_t b = bits[draw() % 12];
        if (k >= 1) b |= bits[draw() % 12];
        if (k == 2) b |= bits[draw() % 12];
        if (draw() % 100 < 8) b |= 0x0008;
        word = static_cast<uint16_t>(~b);
        hold = draw() % 3 + 1;
      }
    }
    out.push_back(word);
  }
  return out;
}

TEST_F(NetplayDriver, SelfcheckMasherRepeatsItsSeedAndPressesByItsRate) {
  EXPECT_EQ(mash_words("1", "75", 300), expected_words(1, 75, 300));
  EXPECT_EQ(mash_words("12648430", "40", 300), expected_words(12648430, 40, 300));
  const std::vector<uint16_t> a = mash_words("1", "75", 300), b = mash_words("1", "75", 300);
  ASSERT_EQ(a.size(), 300u);
  EXPECT_EQ(a, b) << "the same seed, the same words frame by frame";
  EXPECT_NE(a, mash_words("2", "75", 300));
  // A word is held one to three frames; every new word at rate 100 presses
  // at least one button, at rate 1 almost every new word releases them all.
  const std::vector<uint16_t> all = mash_words("7", "100", 300);
  for (uint16_t w : all) EXPECT_NE(w, 0xFFFFu);
  const std::vector<uint16_t> few = mash_words("7", "1", 300);
  int pressed = 0;
  for (uint16_t w : few) pressed += w != 0xFFFF;
  EXPECT_LT(pressed, 30);
  selfcheck_off_by_a_match();
}

}  // namespace
}  // namespace netplay_driver_test
