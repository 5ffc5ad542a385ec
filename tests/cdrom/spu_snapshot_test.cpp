// The SPU's snapshot sections: the state section's sizes and checks, a
// voice playing on after a load exactly as it would have, the mixer's clock
// phase, the CD audio ring section and the part digests.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/spu_fixture.h"

using namespace spu_test;

namespace {

class SpuSnapshot : public SpuFixture {
 protected:
  // Voice 0 playing a looping block of a constant sample.
  void play() { play_constant_voice(0x0800); }
};

TEST_F(SpuSnapshot, SizesAndChecks) {
  EXPECT_EQ(spu_snapshot_bytes(), 3332u);
  EXPECT_TRUE(spu_snapshot_len_ok(3332));
  EXPECT_TRUE(spu_snapshot_len_ok(6476));
  EXPECT_FALSE(spu_snapshot_len_ok(5433)) << "a reference-model length in the default model";
  const std::vector<uint8_t> s = state_section();
  EXPECT_TRUE(spu_snapshot_validate(s.data(), 3332));
  EXPECT_FALSE(spu_snapshot_validate(s.data(), 3331));
  std::vector<uint8_t> reference(5433, 0);
  EXPECT_FALSE(spu_snapshot_validate(reference.data(), 5433));

  struct Case {
    const char* what;
    std::size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"clock phase 768", 3328, 768},
      {"sample carry 768", 3320, 768},
      {"bank 32", 512 + 12, 32},
      {"next bank 32", 512 + 16, 32},
      {"sample position 32", 512 + 82, 32},
      {"negative sample position", 512 + 82, 0xFFFFFFFFu},
      {"pitch counter 0x1000", 512 + 86, 0x1000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = s;
    put32(bad, c.at, c.value);
    EXPECT_FALSE(spu_snapshot_validate(bad.data(), 3332)) << c.what;
    EXPECT_FALSE(spu_snapshot_read(bad.data(), 3332)) << c.what;
  }
  EXPECT_EQ(state_section(), s) << "refused reads change nothing";

  // The capture position is masked where it is used: an odd one or one past
  // its 1 KiB buffers comes back as an even offset inside them.
  for (uint32_t cap : {0x3FFu, 0x1234u}) {
    std::vector<uint8_t> odd = s;
    put32(odd, 3296, cap);
    EXPECT_TRUE(spu_snapshot_validate(odd.data(), 3332)) << cap;
    ASSERT_TRUE(spu_snapshot_read(odd.data(), 3332)) << cap;
    EXPECT_EQ(spu::capture_pos, cap & 0x3FEu);
  }
}

TEST_F(SpuSnapshot, AVoiceGoesOnAfterALoadAsItWould) {
  play();
  frames(37);
  advance(500);  // mid-frame: the mixer is 500 cycles behind
  const uint64_t at = psx_cycle_count;
  const std::vector<uint8_t> saved = state_section();
  const std::vector<uint8_t> ram = peek(0, 0x80000);
  ASSERT_EQ(saved[3328] | saved[3329] << 8, 500);
  pop_all();
  frames(50);
  const std::vector<int16_t> straight = pop_all();
  ASSERT_EQ(straight.size(), 100u);
  ASSERT_TRUE(std::any_of(straight.begin(), straight.end(), [](int16_t v) { return v != 0; }));

  spu_init();
  psx_cycle_count = at;  // back to the instant of the save
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_TRUE(spu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())));
  EXPECT_EQ(state_section(), saved);
  frames(50);
  EXPECT_EQ(pop_all(), straight);
}

TEST_F(SpuSnapshot, CdRingSection) {
  const int16_t frames_in[6] = {1, -1, 2, -2, 3, -3};
  spu_cd_audio_push(frames_in, 3);
  std::vector<uint8_t> s(spu_cd_snapshot_bytes());
  ASSERT_EQ(s.size(), 16u);
  spu_cd_snapshot_write(s.data());
  g_spu_cd_restored = 0;
  spu_cd_audio_reset();
  ASSERT_TRUE(spu_cd_snapshot_read(s.data(), 16));
  EXPECT_EQ(g_spu_cd_restored, 1);
  std::vector<uint8_t> again(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(again.data());
  EXPECT_EQ(again, s);

  std::vector<uint8_t> empty(4, 0);
  EXPECT_TRUE(spu_cd_snapshot_read(empty.data(), 4));
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);
  std::vector<uint8_t> too_many(4, 0);
  put32(too_many, 0, 352801);
  EXPECT_FALSE(spu_cd_snapshot_validate(too_many.data(), 4));
  EXPECT_FALSE(spu_cd_snapshot_validate(s.data(), 12)) << "count and length disagree";
}

TEST_F(SpuSnapshot, PartDigestsChangeApart) {
  play();
  frames(4);
  SpuSnapshotDigests a{}, b{};
  spu_snapshot_part_digests(&a);
  std::vector<uint8_t> s = state_section();
  // One voice's envelope level, nothing else.
  s[512 + 95] ^= 0x01;
  ASSERT_TRUE(spu_snapshot_read(s.data(), static_cast<uint32_t>(s.size())));
  spu_snapshot_part_digests(&b);
  EXPECT_EQ(a.registers, b.registers);
  EXPECT_NE(a.voices, b.voices);
  EXPECT_EQ(a.rest, b.rest);
}

}  // namespace
