// The SPU's state section in the reference timing model: its "SPK3" part
// (pending key masks, play delays, the voices' decoder rings, the reverb's
// resampler) written and read back, a sound saved in the middle of a frame
// with keys pending that plays on in a fresh SPU exactly as it would have,
// and every field of the part checked before anything is restored.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/env_switch.h"
#include "cdrom/spu_fixture.h"

namespace {

using namespace spu_test;

constexpr std::size_t kReference = 3312;  // without private voices
constexpr std::size_t kDecode = kReference + 36;
constexpr std::size_t kDecodeBytes = 70;

// ADPCM blocks of varied filters, shifts and nibbles (a fixed generator),
// the first a loop start, the last with end and repeat.
std::vector<uint8_t> varied_blocks(int n, uint32_t seed) {
  std::vector<uint8_t> out;
  for (int b = 0; b < n; ++b) {
    std::vector<uint8_t> block(16);
    seed = seed * 1664525u + 1013904223u;
    block[0] = static_cast<uint8_t>(((seed >> 8) % 5) << 4 | (2 + (seed >> 16) % 9));
    block[1] = b == 0 ? 0x04 : (b == n - 1 ? 0x03 : 0x00);
    for (int i = 2; i < 16; ++i) {
      seed = seed * 1664525u + 1013904223u;
      block[i] = static_cast<uint8_t>(seed >> 24);
    }
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

class SpuReferenceSnapshot : public SpuFixture {
 protected:
  void SetUp() override {
    SpuFixture::SetUp();
    ::setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-linked-list", 1);
    psx::env_cache_reset_for_tests();
    spu_init();
    ASSERT_TRUE(spu::source_key_timing);
  }
  void TearDown() override {
    spu::private_enabled = 0;
    ::unsetenv("PSX_GPU_DMA_MODEL");
    psx::env_cache_reset_for_tests();
    spu_init();
    SpuFixture::TearDown();
  }

  // Six voices on varied samples (one pitch-modulated, one on noise, one
  // that ends), reverb on and writing its work area, a seventh voice keyed
  // on two frames before the save, then a key-on and a key-off written
  // between two frames and half a frame run.
  static void busy() {
    upload(0x1000, varied_blocks(12, 7));
    std::vector<uint8_t> once = varied_blocks(3, 11);
    once[2 * 16 + 1] = 0x01;  // end without repeat: the voice stops
    upload(0x2000, once);
    w16(kRevBase, 0xF000 / 8);
    // A reverb of our own with short delays, so that its output is heard
    // within a few dozen frames.
    const uint32_t reverb[32] = {0x0004, 0x0003, 0x7000, 0x5000, 0xC000, 0x4000, 0xC800, 0x6000,
                                 0x6000, 0x5800, 0x0030, 0x002E, 0x0028, 0x0026, 0x0024, 0x0022,
                                 0x002A, 0x0028, 0x002C, 0x002A, 0x0020, 0x001E, 0x001C, 0x001A,
                                 0x0029, 0x0027, 0x0014, 0x0012, 0x0010, 0x000E, 0x7000, 0x7000};
    for (uint32_t i = 0; i < 32; ++i) w16(0x1F801DC0u + 2 * i, reverb[i]);
    w16(0x1F801D84u, 0x3000);  // reverb output volumes
    w16(0x1F801D86u, 0x3000);
    w16(kSpucnt, 0xC080);  // on, unmuted, reverb writes its work area
    w16(kMainVolL, 0x3FFF);
    w16(kMainVolR, 0x3FFF);
    const uint32_t pitch[6] = {0x1000, 0x0C00, 0x1800, 0x0800, 0x1000, 0x2200};
    for (int v = 0; v < 6; ++v) steady_voice(v, v == 5 ? 0x2000 : 0x1000, pitch[v]);
    w16(0x1F801D90u, 1u << 1);  // voice 1 follows voice 0's pitch
    w16(0x1F801D94u, 1u << 4);  // voice 4 plays noise
    w16(0x1F801D98u, 0x2B);     // reverb on voices 0, 1, 3, 5
    w16(kKonLo, 0x3F);
    frames(200);
    steady_voice(7, 0x1000, 0x1400);
    w16(kKonLo, 1u << 7);
    frames(2);  // voice 7 still counts its play delay at the save
    w16(kKonLo, 1u << 6);
    steady_voice(6, 0x1000, 0x0900);
    w16(kKoffLo, 1u << 2);
    advance(300);
  }
};

TEST_F(SpuReferenceSnapshot, SizesOfTheReferenceModel) {
  EXPECT_EQ(spu_snapshot_bytes(), 5433u);
  EXPECT_TRUE(spu_snapshot_len_ok(5433));
  EXPECT_TRUE(spu_snapshot_len_ok(8577));
  EXPECT_FALSE(spu_snapshot_len_ok(3332));
  const std::vector<uint8_t> s = state_section();
  EXPECT_EQ(std::memcmp(s.data() + kReference, "SPK3", 4), 0);
  std::vector<uint8_t> plain(s.begin(), s.begin() + 3312);
  plain.insert(plain.end(), s.end() - 20, s.end());
  ASSERT_EQ(plain.size(), 3332u);
  EXPECT_FALSE(spu_snapshot_validate(plain.data(), 3332)) << "a default-model section";
  EXPECT_FALSE(spu_snapshot_validate(s.data(), 5432));

  // With private voices the part follows them, 2,121 bytes before the end.
  busy();
  spu::private_enabled = 1;
  const std::vector<uint8_t> with_private = state_section();
  ASSERT_EQ(with_private.size(), 8577u);
  EXPECT_EQ(std::memcmp(with_private.data() + 8577 - 2121, "SPK3", 4), 0);
  EXPECT_EQ(std::memcmp(with_private.data() + 8577 - 2121, s.data() + kReference, 4), 0);
  ASSERT_TRUE(spu_snapshot_read(with_private.data(), 8577));
  EXPECT_EQ(state_section(), with_private);
}

TEST_F(SpuReferenceSnapshot, ASoundSavedMidFrameWithKeysPendingPlaysOnAsItWould) {
  busy();
  ASSERT_NE(spu::source_key_on_pending, 0u);
  ASSERT_NE(spu::source_key_off_pending, 0u);
  ASSERT_NE(spu::source_play_delay[7], 0);
  ASSERT_TRUE(std::any_of(std::begin(spu::src_rvb_out), std::end(spu::src_rvb_out), [](int16_t v) { return v != 0; }))
      << "the reverb is heard";
  const uint64_t at = psx_cycle_count;
  const std::vector<uint8_t> saved = state_section();
  ASSERT_EQ(saved.size(), 5433u);
  const std::vector<uint8_t> ram = peek(0, 0x80000);
  pop_all();
  frames(400);
  const std::vector<int16_t> straight = pop_all();
  ASSERT_EQ(straight.size(), 800u);
  const std::vector<uint8_t> straight_ram = peek(0, 0x80000);
  const std::vector<uint8_t> straight_end = state_section();
  EXPECT_NE(straight_ram, ram) << "the reverb wrote its work area";

  spu_init();
  psx_cycle_count = at;
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_TRUE(spu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())));
  EXPECT_EQ(state_section(), saved) << "write, load, write";
  frames(400);
  EXPECT_EQ(pop_all(), straight);
  EXPECT_TRUE(peek(0, 0x80000) == straight_ram);
  EXPECT_EQ(state_section(), straight_end);
}

TEST_F(SpuReferenceSnapshot, EveryFieldOfThePartIsCheckedBeforeAnythingChanges) {
  busy();
  const std::vector<uint8_t> s = state_section();
  struct Case {
    const char* what;
    std::size_t at;
    uint8_t value;
  };
  const std::size_t v3 = kDecode + 3 * kDecodeBytes + 64;  // voice 3's positions
  const Case cases[] = {
      {"magic", kReference + 3, '4'},
      {"key-on mask of 25 voices", kReference + 7, 0x01},
      {"key-off mask of 25 voices", kReference + 11, 0x01},
      {"play delay 5", kReference + 12 + 3, 5},
      {"read position 32", v3 + 0, 32},
      {"write position 32", v3 + 1, 32},
      {"15 samples buffered", v3 + 2, 15},
      {"shift 16", v3 + 3, 16},
      {"filter 16", v3 + 4, 16},
      {"repeat written 2", v3 + 5, 2},
      {"resampler position 64", kReference + 2100, 64},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = s;
    bad[c.at] = c.value;
    EXPECT_FALSE(spu_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size()))) << c.what;
    EXPECT_FALSE(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size()))) << c.what;
  }
  // The largest values that are valid are taken.
  std::vector<uint8_t> edge = s;
  put32(edge, kReference + 4, 0xFFFFFF);
  edge[kReference + 12] = 4;
  edge[v3 + 2] = 14;
  edge[kReference + 2100] = 63;
  EXPECT_TRUE(spu_snapshot_validate(edge.data(), static_cast<uint32_t>(edge.size())));
  EXPECT_EQ(state_section(), s) << "refused reads and checks change nothing";
}

}  // namespace
