// The snapshot sections of the MDEC and the DMA controller: sizes, what a
// load refuses, and that a section read back writes the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu_test_util.h"
#include "gpu/mdec.h"

namespace {

// The MDEC takes commands and their parameters through this one port, so the order of writes
// decides what a word means: first the command, then as many parameter words as it calls for.
constexpr uint32_t kData = 0x1F801820u;

// Stores byte by byte, lowest byte first, so an unaligned offset such as 653 works. Nothing checks
// the range: at + 4 must not exceed the size of s.
void put32(std::vector<uint8_t>& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The size depends on what the device holds at that moment, so no device write may come between
// asking for it and filling the buffer.
std::vector<uint8_t> mdec_section() {
  std::vector<uint8_t> s(mdec_snapshot_bytes());
  mdec_snapshot_write(s.data());
  return s;
}

// A valid source-model tail: tag, block cycles, everything else zero.
std::vector<uint8_t> smf1_tail(uint32_t block_cycles) {
  std::vector<uint8_t> t(913, 0);
  std::memcpy(t.data(), "SMF1", 4);
  put32(t, 4, block_cycles);
  return t;
}

class MdecSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_test::gpu_script_reset();
    mdec_init();
  }
};

TEST_F(MdecSnapshot, SizeFollowsTheQueuedHalfwordsAndTheOutput) {
  EXPECT_EQ(mdec_snapshot_bytes(), 340u) << "an idle device";
  // A scale-table command with three of its 32 words sent: six halfwords.
  mdec_write(kData, 0x60000000u);
  // Three words are six halfwords of two bytes each, hence the 12 bytes expected on top of the
  // idle 340.
  for (uint32_t w : {0x00010002u, 0x00030004u, 0x00050006u}) mdec_write(kData, w);
  EXPECT_EQ(mdec_snapshot_bytes(), 340u + 12u);
  const std::vector<uint8_t> mid = mdec_section();
  ASSERT_TRUE(mdec_snapshot_validate(mid.data(), static_cast<uint32_t>(mid.size())));
  // Drops the half-sent command first, so that the equality below can only come from the load.
  mdec_init();
  ASSERT_TRUE(mdec_snapshot_read(mid.data(), static_cast<uint32_t>(mid.size())));
  EXPECT_EQ(mdec_section(), mid);
  // The command goes on where it stood.
  for (int i = 3; i < 32; ++i) mdec_write(kData, 0);
  // The 29 words sent after the load complete the 32, which empties the queue. A load that lost
  // the count of words still due would not end at the idle size here.
  EXPECT_EQ(mdec_snapshot_bytes(), 340u);
}

TEST_F(MdecSnapshot, RefusesWhatTheDeviceCannotHold) {
  const std::vector<uint8_t> idle = mdec_section();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> b = idle;
  put32(b, 0, 3);
  cases.push_back({"version 3", b});
  b = idle;
  put32(b, 48, 1);  // output position past an empty output
  cases.push_back({"output position beyond the output", b});
  b = idle;
  b.insert(b.end(), {1, 2, 3, 4, 5});
  cases.push_back({"trailing bytes that are no tail", b});
  b = idle;
  // Tag and length are right, so the block cycles are what is wrong: 600 is refused, while the
  // same tail with 512 loads further down.
  const std::vector<uint8_t> odd = smf1_tail(600);
  b.insert(b.end(), odd.begin(), odd.end());
  cases.push_back({"tail of an unknown model", b});
  b = idle;
  std::vector<uint8_t> fatal = smf1_tail(474);
  // The offset counts from the start of the tail, so this must be set before the tail is appended
  // behind the 340 idle bytes.
  put32(fatal, 653, 1);
  b.insert(b.end(), fatal.begin(), fatal.end());
  cases.push_back({"tail of a failed model", b});
  // The read is tried as well as the validation, because a load has to refuse bad bytes by itself.
  for (const Case& c : cases) {
    EXPECT_FALSE(mdec_snapshot_validate(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.what;
    EXPECT_FALSE(mdec_snapshot_read(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.what;
  }
  // A complete tail from a run of the source model is read and ignored.
  b = idle;
  const std::vector<uint8_t> tail = smf1_tail(512);
  b.insert(b.end(), tail.begin(), tail.end());
  EXPECT_TRUE(mdec_snapshot_read(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(mdec_section(), idle);
}

TEST_F(MdecSnapshot, ColourAgeComesBackRelativeToTheClock) {
  // A colour decode of a stream that holds only end codes.
  mdec_write(kData, 0x30000001u);
  // The command's low half asks for one parameter word, so this word, two end codes of 0xFE00,
  // completes it.
  mdec_write(kData, 0xFE00FE00u);
  EXPECT_TRUE(mdec_recently_active(8));
  psx_cycle_count += 1000;
  const std::vector<uint8_t> s = mdec_section();
  // Taken from the running device instead of written as a constant, so the test demands only that
  // the answer is the same after the load.
  const bool active = mdec_recently_active(8);
  mdec_init();
  EXPECT_FALSE(mdec_recently_active(8));
  ASSERT_TRUE(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())));
  EXPECT_EQ(mdec_recently_active(8), active);
  // The clock has not moved since the section was written, so the age must be exactly 1000.
  EXPECT_EQ(mdec_color_age_cycles(), 1000);
  // A version-1 section that says 1000 means "never".
  std::vector<uint8_t> v1 = s;
  // Only the version word changes; the same stored 1000 now has to load as -1.
  put32(v1, 0, 1);
  ASSERT_TRUE(mdec_snapshot_read(v1.data(), static_cast<uint32_t>(v1.size())));
  EXPECT_EQ(mdec_color_age_cycles(), -1);
}

class DmaSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_test::gpu_script_reset();
    dma_init();
    mdec_init();
  }
  static std::vector<uint8_t> section() {
    std::vector<uint8_t> s(dma_snapshot_bytes());
    dma_snapshot_write(s.data());
    return s;
  }
};

TEST_F(DmaSnapshot, TheBasePartIsCheckedOnEveryLoad) {
  psx_write_word(0x1F8010F0u, 0x0FEDCBA9u);
  psx_write_word(0x1F801080u, 0x00012340u);
  const std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 271u);
  // One byte short of the full 271 is already refused.
  EXPECT_EQ(dma_snapshot_validate(s.data(), 270), 0);
  struct Case {
    const char* what;
    std::size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"transfer with more words left than asked for", 92 + 6, 5},  // remaining > requested 0
      {"active flag 2", 92, 2},
      {"list walk in phase 4", 164 + 1, 4},
      {"node of 256 words", 164 + 16, 256},
      {"delayed completion pending 2", 208, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = s;
    // These fields are one byte wide; a 32-bit store would also zero the three bytes after them,
    // and the refusal could then have another cause. The node size needs the wide store, since 256
    // cut to a byte would be 0.
    if (c.at == 92 || c.at == 164 + 1 || c.at == 208)
      bad[c.at] = static_cast<uint8_t>(c.value);
    else
      put32(bad, c.at, c.value);
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 271), 0) << c.what;
    EXPECT_EQ(dma_snapshot_read(bad.data(), 271), 0) << c.what;
  }
  dma_init();
  ASSERT_EQ(dma_snapshot_read(s.data(), 271), 1);
  EXPECT_EQ(section(), s);
  // Reads through the register address too, since equal section bytes alone would not show that
  // the bus sees the restored value.
  EXPECT_EQ(psx_read_word(0x1F801080u), 0x00012340u);
}

}  // namespace
