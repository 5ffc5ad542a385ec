// The MDEC's source model: model names and block costs, the clock budget,
// the status word, table uploads, output placement by word offsets, pictures
// identical to the immediate model's, and the snapshot tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "core/psx_cycles.h"
#include "gpu/gpu_test_util.h"
#include "gpu/mdec_stream.h"
#include "gpu/mdec.h"
#include "gpu/mdec_internal.h"
#include "gpu/mdec_source.h"

using namespace mdec_stream;

namespace {

constexpr uint32_t kData = 0x1F801820u;
constexpr uint32_t kCtrl = 0x1F801824u;

// A macroblock of six blocks with a few coefficients each, from a seed.
std::vector<uint16_t> macroblock(uint32_t seed) {
  // Each block is seven halfwords, so a macroblock is 42 halfwords or 21 words, with no padding.
  // The stream depends only on the seed, which lets two decodes be given the same input.
  std::vector<uint16_t> h;
  uint32_t s = seed;
  const auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 16;
  };
  for (int b = 0; b < 6; ++b) {
    // The quantiser scale in bits 10 to 15 is 2 to 7, so this halfword is at most 0x1FFF and can
    // never be taken for the filler 0xFE00.
    h.push_back(static_cast<uint16_t>((2 + next() % 6) << 10 | (next() & 0x3FF)));
    // Runs of 0 to 3 move at most four places per coefficient, so the five of them end at position
    // 20 at the latest and no block overruns position 63. Values span -32 to 31, cut to ten bits.
    for (int i = 0; i < 5; ++i) h.push_back(static_cast<uint16_t>((next() % 4) << 10 | ((next() % 64) - 32) & 0x3FF));
    h.push_back(kEnd);
  }
  return h;
}

// A null name removes the variable. The cached environment is dropped before mdec_init, which
// would otherwise choose its model from the earlier setting.
void select_model(const char* name) {
  if (name) setenv("PSX_MDEC_SOURCE_MODEL", name, 1);
  else unsetenv("PSX_MDEC_SOURCE_MODEL");
  psx::env_cache_reset_for_tests();
  mdec_init();
}

// Runs each test on a 512-cycle source model, and unsets the model afterwards so that later tests
// in the same process get the immediate one.
class MdecSource : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_test::gpu_script_reset();
    select_model("refcore-2.4.2");
  }
  void TearDown() override { select_model(nullptr); }
  static void data(uint32_t w) { mdec_write(kData, w); }
  static void ctrl(uint32_t w) { mdec_write(kCtrl, w); }
  static uint32_t status() { return mdec_read(kCtrl); }
  // Feeds words with the clock running: each word, then an advance of 128.
  static void feed(const std::vector<uint32_t>& words) {
    // A word is offered only while fewer than 32 are queued. The wait has no limit of its own, so
    // the machine must be able to take input for this to return.
    for (uint32_t w : words) {
      while (source_mdec.in_count >= 32) mdec_source_advance(128);
      data(w);
      mdec_source_advance(128);
    }
    // Another 64 x 128 = 8192 cycles let the queue empty after the last word.
    for (int i = 0; i < 64; ++i) mdec_source_advance(128);
  }
  static void load_tables() {
    // Bit 0 of the command asks for both tables: 32 words of four bytes fill all 128 entries.
    std::vector<uint32_t> q = {0x40000001u};
    for (int i = 0; i < 32; ++i) q.push_back(0x02020202u);
    feed(q);
    std::vector<uint32_t> sc = {0x60000000u};
    for (uint32_t w : words_of(standard_scale())) sc.push_back(w);
    feed(sc);
  }
};

TEST_F(MdecSource, ModelNamesChooseTheBlockCost) {
  struct Case {
    const char* name;
    uint32_t cycles;
  } cases[] = {{"refcore-2.3", 474},   {"refnext-1.29.0", 512}, {"refnext-1.32.1", 512},
               {"refcore-2.4.2", 512}, {"refcore-2.6.2", 512}};
  for (const Case& c : cases) {
    select_model(c.name);
    EXPECT_TRUE(mdec_source_active()) << c.name;
    EXPECT_EQ(source_mdec.block_cycles, c.cycles) << c.name;
  }
  setenv("PSX_MDEC_SOURCE_MODEL", "refcore-2.2.2", 1);
  psx::env_cache_reset_for_tests();
  // The exit happens in the death test's child process. The parent carries on with the bad name
  // still set, until select_model below replaces it.
  EXPECT_EXIT(mdec_init(), ::testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model");
  select_model("");
  EXPECT_FALSE(mdec_source_active());
}

// Advances of 128 cycles until a one-block decode has been paid for.
int advances_to_pay_one_block(const char* model) {
  select_model(model);
  mdec_write(kCtrl, 0x60000000u);
  mdec_write(kData, 0x28000001u);  // 8-bit monochrome, one parameter word
  EXPECT_EQ(source_mdec.phase, 1u);  // the command took the budget the write gave it
  EXPECT_EQ(source_mdec.budget, 0);
  mdec_source_advance(128);
  EXPECT_EQ(source_mdec.phase, 2u);
  // The low half goes first: 0x0405 is scale 1 with DC 5, and the high half 0xFE00 ends the block.
  mdec_write(kData, 0xFE000000u | 0x0400u | 5u);  // DC 5, end of block
  EXPECT_EQ(source_mdec.phase, 3u);
  int n = 0;
  // The limit of 20 turns a machine that never leaves phase 3 into a failed expectation instead of
  // a hang.
  while (source_mdec.phase == 3 && n < 20) {
    mdec_source_advance(128);
    ++n;
  }
  EXPECT_EQ(source_mdec.out_count, 16u);  // 64 bytes of 8-bit pixels
  return n;
}

// The whole block cost is taken when the block decodes, which drives the budget negative. Phase 3
// ends only once the budget is above zero, so landing on exactly 0 costs a fourth advance.
TEST_F(MdecSource, ABlockHoldsTheMachineUntilItIsPaidFor) {
  EXPECT_EQ(advances_to_pay_one_block("refcore-2.3"), 3);    // 128 - 474 + 3 x 128 = 38
  EXPECT_EQ(advances_to_pay_one_block("refcore-2.6.2"), 4);  // 128 - 512 + 3 x 128 = 0: one more
  // The budget never exceeds 128.
  mdec_source_advance(1000);
  EXPECT_LE(source_mdec.budget, 128);
  // A step this large is not clipped to the cap as the 1000 above is; it ends the process.
  EXPECT_EXIT(mdec_source_advance(1000001), ::testing::ExitedWithCode(2),
              "\\[mdec-source\\] unqualified operation or decode");
}

TEST_F(MdecSource, StatusWordAndQuantisationUpload) {
  ctrl(0x40000000u);
  feed({0x30000002u});  // decode, 24-bit, two parameter words
  // Command bits 25 to 28 (bit 15, sign, depth) reappear as status bits 23 to 26: here 8 << 23 =
  // 0x04000000, which makes the upper half 0xB400.
  EXPECT_EQ(status() & 0xFFFF0000u, (1u << 31) | (1u << 29) | (1u << 28) | (0x30000002u >> 25 & 0xF) << 23);
  // The low half holds the words still due minus one, so two outstanding words read as 1.
  EXPECT_EQ(status() & 0xFFFFu, 1u);
  ctrl(0x80000000u);  // reset
  // After a reset this model shows 0 here, where the immediate model shows 0xFFFF.
  EXPECT_EQ(status() & 0xFFFFu, 0u);
  // The marker value makes entries that the upload leaves alone recognisable.
  std::memset(mdec.quant, 0x77, sizeof mdec.quant);
  std::vector<uint32_t> q = {0x40000000u};  // luminance only: 16 words
  for (uint32_t i = 0; i < 16; ++i) q.push_back(0x04030201u + 0x04040404u * i);
  feed(q);
  EXPECT_EQ(mdec.quant[0], 1u);
  EXPECT_EQ(mdec.quant[63], 64u);
  EXPECT_EQ(mdec.quant[64], 0x77u);  // the colour table is not copied
  EXPECT_EQ(source_mdec.in_command, 0u);
  // Table words land modulo the table size.
  source_table_word(nullptr, 2, 124, 0x04030201u);
  EXPECT_EQ(mdec.quant[124], 1u);
  EXPECT_EQ(mdec.quant[127], 4u);
  // Kind 2 is the quantisation table, indexed in bytes, and kind 3 the scale table, indexed in
  // halfwords. Scale entries stay at the index sent and keep their full value, while the immediate
  // model transposes them and divides by eight.
  source_table_word(nullptr, 3, 62, 0xBBBBAAAAu);
  EXPECT_EQ(static_cast<uint16_t>(mdec.scale[62]), 0xAAAAu);
  EXPECT_EQ(static_cast<uint16_t>(mdec.scale[63]), 0xBBBBu);
}

TEST_F(MdecSource, Output24BitIsPlacedByWordOffsets) {
  ctrl(0x60000000u);
  load_tables();
  const std::vector<uint32_t> w = words_of(macroblock(7));
  std::vector<uint32_t> cmd = {0x30000000u | static_cast<uint32_t>(w.size())};  // 24-bit colour
  cmd.insert(cmd.end(), w.begin(), w.end());
  std::vector<int32_t> offsets;
  for (uint32_t x : cmd) {
    while (source_mdec.in_count >= 32) {
      mdec_source_advance(128);
      while (source_mdec.out_count) {
        int32_t k;
        mdec_source_dma_read(&k);
        offsets.push_back(k);
      }
    }
    data(x);
  }
  for (int i = 0; i < 400 && offsets.size() < 192; ++i) {
    mdec_source_advance(128);
    while (source_mdec.out_count) {
      int32_t k;
      mdec_source_dma_read(&k);
      offsets.push_back(k);
    }
  }
  ASSERT_EQ(offsets.size(), 192u);
  // A block row is 8 pixels x 3 bytes = 6 words and a picture row is 12. Row r of the left block
  // is read at word 6r but belongs at 12r, hence an offset of 6r.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(offsets[i], (i / 6) * 6) << i;
  // Word 48 opens the upper right block, which belongs at word 6: 6 - 48 = -42.
  EXPECT_EQ(offsets[48], -42);
  EXPECT_EQ(offsets[96], 0);  // Y3 starts a new half
  // The preset 99 shows that an empty read still writes the offset.
  int32_t k = 99;
  EXPECT_EQ(mdec_source_dma_read(&k), 0u);
  EXPECT_EQ(k, 0);
}

// A macroblock stream through the immediate model (read in order) and the
// source model (placed by the offsets): the same bytes.
std::vector<uint8_t> picture(bool source, uint32_t depth_bits, uint32_t seed) {
  select_model(source ? "refcore-2.3" : nullptr);
  mdec_write(kCtrl, 0x60000000u);
  std::vector<uint32_t> setup = {0x40000001u};
  for (int i = 0; i < 32; ++i) setup.push_back(0x03030303u);
  setup.push_back(0x60000000u);
  for (uint32_t w : words_of(standard_scale())) setup.push_back(w);
  std::vector<uint16_t> h = macroblock(seed);
  const std::vector<uint16_t> h2 = macroblock(seed + 1);
  h.insert(h.end(), h2.begin(), h2.end());
  const std::vector<uint32_t> w = words_of(h);
  setup.push_back(0x20000000u | depth_bits | static_cast<uint32_t>(w.size()));
  setup.insert(setup.end(), w.begin(), w.end());
  // A macroblock of 256 pixels takes 192 words at three bytes a pixel or 128 at two, and there are
  // two macroblocks.
  const uint32_t words = depth_bits == 0x10000000u ? 192 * 2 : 128 * 2;  // 24-bit or 15-bit
  std::vector<uint32_t> out(words);
  uint32_t got = 0;
  int64_t cursor = 0;
  const auto drain = [&] {
    while (source_mdec.out_count) {
      int32_t k = 0;
      const uint32_t v = mdec_source_dma_read(&k);
      // Offsets are relative to the number of words read so far, so the cursor moves on by one for
      // each word wherever that word lands.
      const int64_t at = cursor + k;
      // A word placed outside the picture is dropped but still counted, so it shows up as a
      // difference in the bytes.
      if (at >= 0 && at < static_cast<int64_t>(out.size())) out[at] = v;
      ++cursor;
      ++got;
    }
  };
  for (uint32_t x : setup) {
    if (source) {
      while (source_mdec.in_count >= 32) {
        mdec_source_advance(128);
        drain();
      }
      mdec_write(kData, x);
    } else {
      mdec_write(kData, x);
    }
  }
  if (source) {
    for (int i = 0; i < 2000 && got < words; ++i) {
      mdec_source_advance(128);
      drain();
    }
  } else {
    while (got < words && mdec_dma_read_ready()) out[got++] = mdec_read(kData);
  }
  EXPECT_EQ(got, words);
  std::vector<uint8_t> bytes(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

TEST_F(MdecSource, PicturesEqualTheImmediateModel) {
  for (uint32_t depth : {0x10000000u, 0x18000000u})  // 24-bit, 15-bit
    for (uint32_t seed : {1u, 99u, 12345u})
      EXPECT_EQ(picture(true, depth, seed), picture(false, depth, seed)) << depth << " " << seed;
}

TEST_F(MdecSource, DecodeOfCountZeroTakes65536Words) {
  ctrl(0x60000000u);
  feed({0x28000000u});
  // This counter also holds the remaining words minus one, so 65536 words appear as 0xFFFF.
  EXPECT_EQ(source_mdec.words_left, 0xFFFFu);
  EXPECT_EQ(source_mdec.in_command, 1u);
  for (uint32_t i = 0; i < 65535; ++i) {
    // Both halves are fillers, so no block decodes and there is no output to drain.
    data(0xFE00FE00u);
    if (source_mdec.in_count >= 16) mdec_source_advance(128);
  }
  for (int i = 0; i < 8; ++i) mdec_source_advance(128);
  // With 65535 words consumed the command must still be open; the single word below closes it.
  EXPECT_EQ(source_mdec.in_command, 1u);
  data(0xFE00FE00u);
  for (int i = 0; i < 8; ++i) mdec_source_advance(128);
  EXPECT_EQ(source_mdec.in_command, 0u);
}

TEST_F(MdecSource, FillerOnlyBlockDecodesNothing) {
  const int16_t fillers[3] = {static_cast<int16_t>(kEnd), static_cast<int16_t>(kEnd), static_cast<int16_t>(kEnd)};
  uint32_t px[48];
  const uint32_t count = g_mdec_decode_count;
  EXPECT_EQ(source_decode_block(nullptr, 0x30000000u, 2, fillers, 3, px), 0u);
  EXPECT_EQ(g_mdec_decode_count, count);
}

TEST_F(MdecSource, TailRoundTripsAndNeedsTheSameModel) {
  ctrl(0x60000000u);
  load_tables();
  // Only one of four parameter words is sent, so the tail is taken in the middle of a command. Its
  // low half is a filler and its high half opens a block.
  feed({0x38000004u, 0x0400FE00u});
  std::vector<uint8_t> a(kMdecSourceTailBytes);
  PstWriter w = pst_writer(a.data(), a.size());
  mdec_source_tail_write(w);
  ASSERT_FALSE(w.failed);
  ASSERT_EQ(w.count, 913u);
  EXPECT_EQ(std::memcmp(a.data(), "SMF1", 4), 0);
  MdecSourceTail t{};
  ASSERT_TRUE(mdec_source_tail_parse(a.data(), a.size(), 512, &t));
  // The block cost given to the parser must match the saved one: 474 belongs to another model.
  EXPECT_FALSE(mdec_source_tail_parse(a.data(), a.size(), 474, &t));
  EXPECT_FALSE(mdec_source_tail_parse(a.data(), a.size() - 1, 512, &t));
  std::vector<uint8_t> bad = a;
  bad[480] = 5;  // phase
  EXPECT_FALSE(mdec_source_tail_parse(bad.data(), bad.size(), 512, &t));
  // Parsed afresh, because the refused calls above were handed the same t.
  ASSERT_TRUE(mdec_source_tail_parse(a.data(), a.size(), 512, &t));
  // The reset drops the command in progress, so equal bytes below must come from the install.
  ctrl(0x80000000u);
  mdec_source_tail_install(t);
  std::vector<uint8_t> b(a.size());
  PstWriter w2 = pst_writer(b.data(), b.size());
  mdec_source_tail_write(w2);
  EXPECT_EQ(a, b);
}

}  // namespace
