// The MDEC: its status word, command intake, output reads, the decode rules
// (dequantisation, transform, colour conversion, output formats), the model
// selection, and decoding through DMA channels 0 and 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/env_switch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu_test_util.h"
#include "gpu/mdec_stream.h"
#include "gpu/mdec.h"
#include "gpu/mdec_internal.h"

using namespace mdec_stream;

namespace {

constexpr uint32_t kData = 0x1F801820u;
constexpr uint32_t kCtrl = 0x1F801824u;

// First halfword of a block: quantiser scale above a ten-bit signed DC. For example, dc(5, -5) =
// 0x1400 | 0x3FB = 0x17FB.
uint16_t dc(int qs, int v) { return static_cast<uint16_t>(qs << 10 | (v & 0x3FF)); }
// The coefficient lands run + 1 places after the previous one, so ac(0, v) straight after the DC
// sits at zigzag position 1.
uint16_t ac(int run, int v) { return static_cast<uint16_t>(run << 10 | (v & 0x3FF)); }

// Drives the immediate model, which works on each word as it is written. The helpers therefore
// need no clock, and output can be read as soon as the last parameter word is in.
class Mdec : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_test::gpu_script_reset();
    mdec_init();
  }
  // A decode marks the frames after it as a movie's, which the widescreen
  // tests of this binary would meet: the decoder goes back to power-on.
  void TearDown() override { mdec_init(); }
  static void data(uint32_t w) { mdec_write(kData, w); }
  static void ctrl(uint32_t w) { mdec_write(kCtrl, w); }
  static uint32_t status() { return mdec_read(kCtrl); }
  static void load_scale(const std::vector<uint16_t>& m) {
    data(0x60000000u);
    for (uint32_t w : words_of(m)) data(w);
  }
  // Both tables filled with q.
  static void load_quant(uint8_t q) {
    data(0x40000001u);
    // The multiplication repeats q in all four bytes: 7 becomes 0x07070707.
    for (int i = 0; i < 32; ++i) data(q * 0x01010101u);
  }
  static std::vector<uint32_t> decode(uint32_t command_bits, const std::vector<uint16_t>& h) {
    const std::vector<uint32_t> w = words_of(h);
    // The count comes from the packed words, so it includes the end code that pads an odd stream.
    data(0x20000000u | command_bits | static_cast<uint32_t>(w.size()));
    for (uint32_t x : w) data(x);
    std::vector<uint32_t> out;
    while (mdec_dma_read_ready()) out.push_back(mdec_read(kData));
    return out;
  }
  static std::vector<uint8_t> bytes(const std::vector<uint32_t>& w) {
    std::vector<uint8_t> b;
    // Bytes come out low end first, matching the order in which the decoder packs pixels into
    // words.
    for (uint32_t x : w)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return b;
  }
};

TEST_F(Mdec, StatusAtStartAndWhileCollectingParameters) {
  // With no command the low half reads as 0xFFFF, that is, zero words left minus one. The 0x06 in
  // the top byte is output depth 3, and the 4 below it is the block number.
  EXPECT_EQ(status(), 0x8604FFFFu);
  ctrl(0x40000000u);  // DMA in enabled
  EXPECT_EQ(status(), 0x9604FFFFu);
  data(0x30000003u);  // 24-bit decode of 3 words
  data(0);
  // One of three words has arrived, so two remain and the low half reads 1. The depth bits now
  // show 2, for 24-bit output.
  EXPECT_EQ(status(), 0xB4040001u);
  data(0);
  EXPECT_EQ(status(), 0xB4040000u);
  ctrl(0);
  // Turning DMA input off clears only the request bit, 0x10000000; the command stays open.
  EXPECT_EQ(status(), 0xA4040000u);
}

TEST_F(Mdec, StatusWhileOutputIsPending) {
  load_scale(standard_scale());
  ctrl(0x20000000u);  // DMA out enabled
  const std::vector<uint32_t> stream = words_of({dc(1, 0), kEnd});
  data(0x28000000u | static_cast<uint32_t>(stream.size()));  // 8-bit monochrome
  for (uint32_t w : stream) data(w);
  // 64 bytes pending: output request and input blocked, not busy.
  EXPECT_EQ(status() & 0xF8000000u, 0x48000000u);
  // Sixteen words are exactly the 64 pending bytes. Once they are read, bit 31 reports the output
  // as empty and both position and size return to zero.
  for (int i = 0; i < 16; ++i) mdec_read(kData);
  EXPECT_EQ(status() & 0x80000000u, 0x80000000u);
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.output_size, 0u);
  EXPECT_EQ(s.output_pos, 0u);
}

TEST_F(Mdec, DecodeOfZeroWordsDoesNothing) {
  // The immediate model treats a count of zero as no work, unlike the source model, which then
  // expects 65536 words.
  const uint32_t count = mdec_get_decode_count();
  data(0x30000000u);
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.busy, 0u);
  EXPECT_EQ(s.output_size, 0u);
  EXPECT_EQ(mdec_get_decode_count(), count);
}

TEST_F(Mdec, LuminanceOnlyQuantisationTakesSixteenWordsAndCopiesIt) {
  data(0x40000000u);
  // Word i carries the bytes 4i + 1 to 4i + 4, so entry n must read n + 1.
  for (uint32_t i = 0; i < 16; ++i) data(0x04030201u + 0x04040404u * i);
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.busy, 0u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(mdec.quant[i], i + 1);
    // The colour table receives the luminance values here, whereas the source model leaves it
    // untouched.
    EXPECT_EQ(mdec.quant[64 + i], i + 1);
  }
}

TEST_F(Mdec, ScaleTableIsStoredTransposedAndDividedByEight) {
  std::vector<uint16_t> m(64);
  // All values are multiples of 8, from -256 to 248, so the division is exact and rounding plays
  // no part. Halfword 1, for example, is -248 and must appear as -31 in entry 8.
  for (int i = 0; i < 64; ++i) m[i] = static_cast<uint16_t>(i * 8 - 256);
  load_scale(m);
  for (int k = 0; k < 8; ++k)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(mdec.scale[r * 8 + k], (k * 8 + r) - 32);
}

TEST_F(Mdec, ReadingWithoutOutputCountsAnUnderflow) {
  EXPECT_EQ(mdec_read(kData), 0u);
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.dma_read_underflows, 1u);
  // The word counter goes up even when the read had nothing to deliver.
  EXPECT_EQ(s.dma_out_words, 1u);
}

TEST_F(Mdec, ResetKeepsTablesAndDropsWork) {
  load_quant(7);
  load_scale(standard_scale());
  // Only one of four words follows, so the reset meets a command that is still collecting.
  data(0x30000004u);
  data(0);
  ctrl(0x80000000u);
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.busy, 0u);
  EXPECT_EQ(s.expected_halfwords, 0u);
  EXPECT_EQ(s.output_depth, 3u);
  EXPECT_EQ(mdec.quant[5], 7);
  // The first matrix entry is 32768 x sqrt(0.5), rounded to 0x5A82 = 23170, and is stored as 23170
  // >> 3 = 2896.
  EXPECT_EQ(mdec.scale[0], 0x5A82 >> 3);
  EXPECT_EQ(status(), 0x8604FFFFu);
}

TEST_F(Mdec, ActivityFollowsColourDecodes) {
  EXPECT_FALSE(mdec_recently_active(8));
  // An age of -1 means that no colour macroblock has been decoded since start-up.
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  load_scale(standard_scale());
  decode(0x10000000u, {dc(1, 0), kEnd, dc(1, 0), kEnd, dc(1, 0), kEnd, dc(1, 0), kEnd,
                       dc(1, 0), kEnd, dc(1, 0), kEnd});
  EXPECT_TRUE(mdec_recently_active(0));
  EXPECT_EQ(mdec_color_age_cycles(), 0);
  // These 846721 cycles put the decode outside a window of 2 but still inside a window of 3.
  psx_advance_cycles(2 * 338688 + 169344 + 1);
  EXPECT_FALSE(mdec_recently_active(2));
  EXPECT_TRUE(mdec_recently_active(3));
}

TEST_F(Mdec, ZigzagTableTransposesTheJpegOrder) {
  // The JPEG order begins 0, 1, 8, 16, 9, 2; swapping row and column gives 0, 8, 1, 2, 9, 16. This
  // is why the AC cases below look at index 8 for zigzag position 1.
  const uint8_t head[] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40};
  const uint8_t tail[] = {47, 54, 61, 62, 55, 63};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zigzag_to_linear[i], head[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zigzag_to_linear[58 + i], tail[i]);
}

// One block through the dequantiser. Only the first two table entries vary, the rest being 3;
// index is the place in the block after the zigzag, and end counts the halfwords consumed.
struct DequantCase {
  const char* name;
  std::vector<uint16_t> stream;
  uint8_t table0, table1;
  int index;  // coefficient index checked
  int16_t want;
  uint32_t end;  // position after the block
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const DequantCase& c, std::ostream* os) { *os << c.name; }

class MdecDequant : public Mdec, public ::testing::WithParamInterface<DequantCase> {};

TEST_P(MdecDequant, Coefficient) {
  const DequantCase& c = GetParam();
  uint8_t table[64];
  std::fill(table, table + 64, 3);
  table[0] = c.table0;
  table[1] = c.table1;
  std::vector<uint16_t> h = c.stream;
  // The dequantiser reads from the decoder's own input pointer, so that is pointed at the local
  // stream for one call. It is put back before the assertions, since a failing ASSERT returns at
  // once and would leave it pointing into a destroyed vector.
  int16_t* const kept = mdec.input;
  mdec.input = reinterpret_cast<int16_t*>(h.data());
  int16_t block[64];
  uint32_t p = 0;
  const bool ok = dequantize_rle_block(block, table, &p, static_cast<uint32_t>(h.size()));
  mdec.input = kept;
  ASSERT_TRUE(ok);
  EXPECT_EQ(block[c.index], c.want);
  EXPECT_EQ(p, c.end);
}

// A non-zero product is multiplied by 16 and moved 8 towards zero: DC 5 with table 2 gives 152,
// and -5 gives -152. A zero table entry or scale gives value x 32 with no such step. The shift
// precedes the adjustment, so a small AC still counts: (1 x 3 x 1) >> 3 = 0, then 0 x 16 - 8 = -8.
// In run_to_61, a run of 60 from the DC reaches zigzag position 61, which is index 62; the next
// run would reach 67 and ends the block.
INSTANTIATE_TEST_SUITE_P(
    Rules, MdecDequant,
    ::testing::Values(
        DequantCase{"dc_zero_has_no_rounding_term", {dc(5, 0), kEnd}, 9, 3, 0, 0, 2},
        DequantCase{"dc_positive", {dc(5, 5), kEnd}, 2, 3, 0, 5 * 2 * 16 - 8, 2},
        DequantCase{"dc_negative", {dc(5, -5), kEnd}, 2, 3, 0, -5 * 2 * 16 + 8, 2},
        DequantCase{"dc_table_zero", {dc(5, -5), kEnd}, 0, 3, 0, -5 * 32, 2},
        DequantCase{"dc_clamped", {dc(0, 511), kEnd}, 255, 3, 0, 16383, 2},
        DequantCase{"fillers_skipped", {kEnd, kEnd, dc(1, 1), kEnd}, 1, 3, 0, 8, 4},
        // AC at zigzag 1 (transposed index 8): ((v * q * qs) >> 3) * 16 - 8.
        DequantCase{"ac", {dc(2, 0), ac(0, 7), kEnd}, 1, 3, 8, ((7 * 3 * 2) >> 3) * 16 - 8, 3},
        DequantCase{"ac_table_zero", {dc(2, 0), ac(0, 7), kEnd}, 1, 0, 8, 7 * 32, 3},
        DequantCase{"ac_scale_zero", {dc(0, 0), ac(0, -7), kEnd}, 1, 3, 8, -7 * 32, 3},
        // A run past position 63 ends the block and the word is lost.
        DequantCase{"run_past_end", {dc(1, 0), ac(60, 1), ac(5, 9), dc(1, 1)}, 1, 3, 63, 0, 3},
        DequantCase{"run_to_61", {dc(1, 0), ac(60, 1), ac(5, 9), dc(1, 1)}, 1, 3, 62, -8, 3},
        DequantCase{"input_runs_out", {dc(1, 1), ac(0, 1)}, 1, 3, 8, -8, 2}),
    [](const ::testing::TestParamInfo<DequantCase>& i) { return std::string(i.param.name); });

TEST_F(Mdec, AllZeroScaleGivesMidGrey) {
  // No scale table has been sent, and a control reset keeps the tables as they are, so the
  // transform yields 0 whatever the coefficients. Unsigned output then adds 128.
  ctrl(0x80000000u);
  const std::vector<uint8_t> out =
      bytes(decode(0x10000000u, {dc(1, 100), kEnd, dc(1, 50), kEnd, dc(1, 9), kEnd, dc(1, 9),
                                 kEnd, dc(1, 9), kEnd, dc(1, 9), kEnd}));
  ASSERT_EQ(out.size(), 768u);
  for (uint8_t b : out) ASSERT_EQ(b, 128);
}

TEST_F(Mdec, FifteenBitBlackLevelWithSignedAndBit15) {
  mdec.output_depth = 3;
  mdec.output_signed = 1;
  mdec.output_bit15 = 1;
  uint8_t px[2];
  emit_rgb_pixel(px, -128, 0, 0);
  // Signed output keeps -128, which is 0x10 in each five-bit field: 0x4000 | 0x0200 | 0x0010, with
  // 0x8000 from the bit 15 setting.
  EXPECT_EQ(px[0] | px[1] << 8, 0xC210);
  // G = Y + ((((-88 Cb) & ~31) + ((-183 Cr) & ~7) + 128) >> 8) with Cr = 3: -2.
  mdec.output_depth = 2;
  mdec.output_signed = 0;
  uint8_t rgb[3];
  emit_rgb_pixel(rgb, 0, 3, 0);
  // -183 x 3 = -549, masked down to -552; adding 128 gives -424, and the arithmetic shift by 8
  // rounds down to -2. 128 - 2 = 126.
  EXPECT_EQ(rgb[1], 126);
}

TEST_F(Mdec, FourBitNibblesSaturate) {
  load_scale(standard_scale());
  load_quant(4);
  // A DC of +511 (x 4 x 16) clamps to 16383: every pixel 127; -512 gives -128.
  const std::vector<uint8_t> hi = bytes(decode(0, {dc(0, 511), kEnd}));
  const std::vector<uint8_t> lo = bytes(decode(0, {dc(0, -512), kEnd}));
  // A block of 64 pixels at four bits each is 32 bytes.
  ASSERT_EQ(hi.size(), 32u);
  ASSERT_EQ(lo.size(), 32u);
  for (uint8_t b : hi) ASSERT_EQ(b, 0xFF);
  for (uint8_t b : lo) ASSERT_EQ(b, 0x00);
  const std::vector<uint8_t> eight = bytes(decode(0x08000000u, {dc(0, 511), kEnd}));
  ASSERT_EQ(eight.size(), 64u);
  EXPECT_EQ(eight[0], 0xFF);
  // Signed 4-bit output flips both nibbles' top bits.
  const std::vector<uint8_t> s = bytes(decode(0x04000000u, {dc(0, 511), kEnd}));
  // Inverting the top bit of each nibble is 0xFF ^ 0x88 = 0x77.
  EXPECT_EQ(s[0], 0x77);
}

TEST_F(Mdec, IncompleteMacroblockProducesNothing) {
  load_scale(standard_scale());
  EXPECT_TRUE(decode(0x10000000u, {dc(1, 1), kEnd, dc(1, 1), kEnd, dc(1, 1), kEnd}).empty());
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  // Blocks come as Cr, Cb and four of luminance. Here the fourth is missing and the reason is 5;
  // when the first is missing, as at the end of this test, it is 2.
  EXPECT_EQ(s.decode_stop_reason, 5u);
  EXPECT_EQ(s.decode_macroblocks, 0u);
  EXPECT_EQ(s.decode_blocks, 3u);
  // A whole macroblock followed by fillers stops on the missing Cr block.
  std::vector<uint16_t> h;
  for (int i = 0; i < 6; ++i) h.insert(h.end(), {dc(1, 1), kEnd});
  h.insert(h.end(), {kEnd, kEnd});
  EXPECT_EQ(decode(0x18000000u, h).size(), 128u);
  mdec_debug_get_state(&s);
  EXPECT_EQ(s.decode_stop_reason, 2u);
  EXPECT_EQ(s.decode_macroblocks, 1u);
}

TEST_F(Mdec, FastTransformMatchesTheScalarRuleOnRealTables) {
  load_scale(standard_scale());
  uint32_t seed = 12345;
  for (int b = 0; b < 2000; ++b) {
    int16_t coef[64] = {};
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      // About five in sixteen coefficients are set, over the full clamped range of -16384 to
      // 16383; the rest stay zero, so blocks are sparse as well as large in value.
      if ((seed >> 28) < 5) coef[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 8 & 0x7FFF) - 16384);
    }
    int16_t a[64], f[64];
    // Both transforms overwrite their input, so each needs its own copy.
    std::copy(coef, coef + 64, a);
    std::copy(coef, coef + 64, f);
    idct_block_scalar(a, mdec.scale);
    idct_block_sse2(f, mdec.scale);
    ASSERT_TRUE(std::equal(a, a + 64, f)) << "block " << b;
  }
}

TEST(MdecModelDeathTest, UnknownSourceModelExitsWithStatusTwo) {
  EXPECT_EXIT(
      {
        setenv("PSX_MDEC_SOURCE_MODEL", "refcore-9", 1);
        psx::env_cache_reset_for_tests();
        mdec_init();
      },
      ::testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model");
  // A known name starts the source model.
  setenv("PSX_MDEC_SOURCE_MODEL", "refcore-2.3", 1);
  psx::env_cache_reset_for_tests();
  mdec_init();
  EXPECT_TRUE(mdec_source_active());
  // The variable must go before the last mdec_init, or the source model would stay active for the
  // tests that follow.
  unsetenv("PSX_MDEC_SOURCE_MODEL");
  psx::env_cache_reset_for_tests();
  mdec_init();
  EXPECT_FALSE(mdec_source_active());
}

// ---- Through DMA channels 0 and 1 ----

class MdecDma : public Mdec {
 protected:
  void SetUp() override {
    Mdec::SetUp();
    dma_init();
    // Each channel has four bits here, the top one being its enable. The lowest two digits, 9 and
    // A, switch on channels 0 and 1.
    psx_write_word(0x1F8010F0u, 0x0FEDCBA9u);
  }
  static void run(uint32_t n) {
    // Moving the clock does not by itself complete the transfers; the devices are then serviced up
    // to the new time, so later reads see memory as of that cycle.
    psx_advance_cycles(n);
    psx_devices_service_to_now();
  }
};

TEST_F(MdecDma, DecodeByDmaMatchesDecodeThroughThePort) {
  load_scale(standard_scale());
  load_quant(2);
  std::vector<uint16_t> h;
  for (int mb = 0; mb < 2; ++mb)
    for (int b = 0; b < 6; ++b) h.insert(h.end(), {dc(1, 20 * b - 40 + mb), ac(0, 9 - b), ac(3, -5), kEnd});
  // The reference comes from the port with the same tables, so any difference later is due to the
  // DMA path.
  const std::vector<uint32_t> want = decode(0x10000000u, h);  // 24-bit
  ASSERT_EQ(want.size(), 2u * 192u);

  const std::vector<uint32_t> w = words_of(h);
  psx_write_word(0x1000, 0x30000000u | static_cast<uint32_t>(w.size()));
  for (size_t i = 0; i < w.size(); ++i) psx_write_word(0x1004 + 4 * static_cast<uint32_t>(i), w[i]);
  ctrl(0x60000000u);
  // The command word lies in front of the parameters and goes through the channel as well: 24 + 1
  // = 25 words.
  const uint32_t in_words = static_cast<uint32_t>(w.size()) + 1;
  psx_write_word(0x1F801080u, 0x1000);
  psx_write_word(0x1F801084u, 0x00010000u | in_words);
  // Bit 24 starts the channel, bit 9 selects transfers on request, and bit 0 sets the direction
  // from memory to the device. Channel 1 below leaves bit 0 clear to write to memory.
  psx_write_word(0x1F801088u, 0x01000201u);
  psx_write_word(0x1F801090u, 0x8000);
  psx_write_word(0x1F801094u, (12u << 16) | 32u);  // 12 blocks of 32 words
  psx_write_word(0x1F801098u, 0x01000200u);
  run(in_words);
  EXPECT_EQ(psx_read_word(0x1F801088u) & 0x01000000u, 0u);
  EXPECT_EQ(psx_read_word(0x8000), 0u);
  // Output moves in batches of 32 words at 14 cycles a word.
  run(31 * 14);
  EXPECT_EQ(psx_read_word(0x8000), 0u);
  // The last word's 14 cycles complete the batch of 448, and all 32 words appear together while
  // the 33rd is still zero.
  run(14);
  EXPECT_EQ(psx_read_word(0x8000 + 31 * 4), want[31]);
  EXPECT_EQ(psx_read_word(0x8000 + 32 * 4), 0u);
  run(384 * 14);
  EXPECT_EQ(psx_read_word(0x1F801098u) & 0x01000000u, 0u);
  for (uint32_t i = 0; i < 384; ++i) ASSERT_EQ(psx_read_word(0x8000 + 4 * i), want[i]) << i;
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  // The parameter words sent through the port for the reference are not part of this count.
  EXPECT_EQ(s.dma_in_words, in_words);
}

}  // namespace
