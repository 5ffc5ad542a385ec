// The source-exact raster path: the texture and palette caches and their
// costs, the pixel rules, rectangles, lines, copies and the cache snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/sw/sw_renderer.h"
#include "render/sw/sw_source_raster.h"

namespace {

class SwSource : public ::testing::Test {
 protected:
  void SetUp() override {
    vram.assign(1024 * 512, 0);
    sw_renderer_set_scale(1);
    sw_renderer_init(vram.data());
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_source_texture_control(0, 0);
  }
  uint16_t& at(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }

  // A small triangle at (x, y) whose texels are all (u, v) = (0, 0).
  int32_t textured_triangle(uint32_t page, uint32_t clut, int x = 600, int y = 300, int raw = 1) {
    const int32_t xs[3] = {x, x + 4, x}, ys[3] = {y, y, y + 4};
    const uint32_t colours[3] = {0x808080u, 0x808080u, 0x808080u};
    SwSourceTexture t{};
    t.page = page;
    t.clut = clut;
    t.raw = raw;
    int32_t cost = -1;
    EXPECT_EQ(sw_draw_source_triangle(xs, ys, colours, 0, 0, 0, 0, &t, &cost), 1);
    return cost;
  }

  std::vector<uint16_t> vram;
};

uint32_t clut_word(int x16, int row) { return static_cast<uint32_t>(row << 6 | x16); }

TEST_F(SwSource, PaletteCostsOnlyWhenItChanges) {
  for (int i = 0; i < 256; ++i) at(i, 480) = at(i, 481) = at(i, 482) = static_cast<uint16_t>(i + 1);
  at(0, 0) = 0x1111;  // the texel line
  EXPECT_EQ(textured_triangle(0x000, clut_word(0, 480)), 16 + 4);  // 4-bit: palette and one line
  EXPECT_EQ(textured_triangle(0x000, clut_word(0, 480)), 0);       // the same CLUT again
  EXPECT_EQ(textured_triangle(0x000, clut_word(0, 481)), 16);      // another row
  EXPECT_EQ(textured_triangle(0x080, clut_word(0, 482)), 256);     // 8-bit: 256 entries
  EXPECT_EQ(textured_triangle(0x080, clut_word(0, 482)), 0);
  // 15-bit pages load no palette.
  EXPECT_EQ(textured_triangle(0x100, clut_word(0, 480)), 0);
}

TEST_F(SwSource, TexelLinesCostFourUntilThePageChanges) {
  at(0, 0) = 0x7FFF;
  EXPECT_EQ(textured_triangle(0x100, 0), 4);
  EXPECT_EQ(textured_triangle(0x100, 0), 0);
  sw_source_texture_control(3, 0x101);  // E1 to another page: lines flushed
  EXPECT_EQ(textured_triangle(0x100, 0), 4);
  sw_source_texture_control(3, 0x101);  // the same page again keeps them
  EXPECT_EQ(textured_triangle(0x100, 0), 0);
  // A polygon's page: same page x and y, 8-bit to 15-bit keeps the lines; 4-bit
  // to 8-bit flushes them; another page y flushes them.
  struct Case {
    uint32_t from, to;
    bool kept;
  } cases[] = {{0x080, 0x100, true}, {0x000, 0x080, false}, {0x100, 0x110, false}, {0x100, 0x100, true}};
  for (const Case& c : cases) {
    sw_source_texture_control(3, c.from);
    textured_triangle(0x100, 0);
    sw_source_texture_control(5, c.to);
    EXPECT_EQ(textured_triangle(0x100, 0), c.kept ? 0 : 4) << c.from << " to " << c.to;
  }
}

TEST_F(SwSource, DitherRulesAndTransparentTexels) {
  const int32_t xs[3] = {0, 40, 0}, ys[3] = {0, 0, 40};
  const uint32_t grey[3] = {0x838383u, 0x838383u, 0x838383u};
  int32_t cost = 0;
  // A flat untextured triangle is never dithered.
  ASSERT_EQ(sw_draw_source_triangle(xs, ys, grey, 0, 1, 0, 0, nullptr, &cost), 1);
  EXPECT_EQ(at(0, 0), at(1, 0));
  EXPECT_EQ(at(0, 0), at(3, 1));
  EXPECT_EQ(at(0, 0) & 31, 0x83 >> 3);
  // Gouraud untextured with the dither flag is.
  std::fill(vram.begin(), vram.end(), 0);
  ASSERT_EQ(sw_draw_source_triangle(xs, ys, grey, 1, 1, 0, 0, nullptr, &cost), 1);
  EXPECT_NE(at(0, 0), at(3, 0));  // offsets -4 and +1 around 0x83
  // A textured flat triangle is dithered too (modulated texels).
  std::fill(vram.begin(), vram.end(), 0);
  for (int u = 0; u < 64; ++u) at(u, 256) = 0x4210;  // mid grey texels, page (0, 1)
  SwSourceTexture t{};
  t.page = 0x110;  // 15-bit, page y 1
  const int32_t xs2[3] = {0, 40, 0}, ys2[3] = {0, 0, 40};
  ASSERT_EQ(sw_draw_source_triangle(xs2, ys2, grey, 0, 1, 0, 0, &t, &cost), 1);
  EXPECT_NE(at(0, 0), at(3, 0));
  // A texel of 0 leaves the pixel as it was (the cache is told VRAM changed).
  std::fill(vram.begin(), vram.end(), 0);
  sw_source_texture_control(2, 0);
  at(10, 10) = 0x1234;
  t.raw = 1;
  const int32_t xs3[3] = {0, 40, 0}, ys3[3] = {0, 0, 40};
  ASSERT_EQ(sw_draw_source_triangle(xs3, ys3, grey, 0, 0, 0, 0, &t, &cost), 1);
  EXPECT_EQ(at(10, 10), 0x1234);
}

TEST_F(SwSource, XFlippedSpriteReadsBackwardsFromUPlusOne) {
  for (int u = 0; u < 256; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  SwSourceBlock b{};
  b.words[0] = 0x7D000000u;  // textured 16 x 16, raw
  b.words[1] = 100u << 16 | 300u;
  b.words[2] = 0;  // u 0, v 0
  b.count = 3;
  b.x = 300;
  b.y = 100;
  b.texpage = 0x100 | 1u << 12;  // 15-bit, x flip
  b.clip_x0 = 0;
  b.clip_y0 = 0;
  b.clip_x1 = 1023;
  b.clip_y1 = 511;
  int32_t cost = -1;
  ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
  EXPECT_EQ(at(300, 100), 2);    // u = 1
  EXPECT_EQ(at(301, 100), 1);    // u = 0
  EXPECT_EQ(at(302, 100), 256);  // u = 255
  EXPECT_EQ(at(303, 100), 255);  // u = 254
  EXPECT_GT(cost, 0);  // texel lines were filled
}

TEST_F(SwSource, CopyMovesChunksOf128) {
  for (int x = 0; x < 200; ++x) at(x, 5) = static_cast<uint16_t>(x + 1);
  SwSourceBlock b{};
  b.words[0] = 0x80000000u;
  b.words[1] = 5u << 16 | 0u;
  b.words[2] = 5u << 16 | 1u;
  b.words[3] = 1u << 16 | 200u;
  b.count = 4;
  int32_t cost = -1;
  ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(at(0, 5), 1);
  for (int x = 1; x <= 128; ++x) EXPECT_EQ(at(x, 5), x) << x;
  // The second chunk was read after the first one was written: its first
  // pixel repeats the first chunk's last.
  EXPECT_EQ(at(129, 5), 128);
  for (int x = 130; x <= 200; ++x) EXPECT_EQ(at(x, 5), x) << x;
}

TEST_F(SwSource, FillsLinesAndInterlaceSkips) {
  SwSourceBlock b{};
  b.words[0] = 0x02F8F8F8u;
  b.words[1] = 10u << 16 | 20u;  // x 20 -> 16
  b.words[2] = 4u << 16 | 20u;   // width 20 -> 32
  b.count = 3;
  b.interlace_skip = 1;
  b.skip_parity = 1;
  int32_t cost = -1;
  ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
  EXPECT_EQ(at(16, 10), 0x7FFF);
  EXPECT_EQ(at(47, 12), 0x7FFF);
  EXPECT_EQ(at(48, 10), 0);
  EXPECT_EQ(at(16, 11), 0);  // odd rows skipped
  // A line with a Gouraud ramp from red to blue, both ends drawn.
  SwSourceBlock l{};
  l.words[0] = 0x500000F8u;
  l.words[1] = 100u << 16 | 100u;
  l.words[2] = 0xF80000u;
  l.words[3] = 100u << 16 | 110u;
  l.count = 4;
  l.x = 100;
  l.y = 100;
  l.clip_x1 = 1023;
  l.clip_y1 = 511;
  ASSERT_EQ(sw_draw_source_block(&l, &cost), 1);
  EXPECT_EQ(at(100, 100), 31);
  EXPECT_EQ(at(110, 100), 31 << 10);
  EXPECT_NE(at(105, 100), 0);
  // Opcodes the path does not handle.
  SwSourceBlock other{};
  other.words[0] = 0xE1000000u;
  EXPECT_EQ(sw_draw_source_block(&other, &cost), 0);
}

TEST_F(SwSource, RefusesWithAHiResBuffer) {
  sw_renderer_set_scale(2);
  const int32_t xs[3] = {0, 4, 0}, ys[3] = {0, 0, 4};
  const uint32_t c[3] = {0, 0, 0};
  int32_t cost = 0;
  EXPECT_EQ(sw_draw_source_triangle(xs, ys, c, 0, 0, 0, 0, nullptr, &cost), 0);
  sw_renderer_set_scale(1);
  EXPECT_EQ(sw_draw_source_triangle(xs, ys, c, 0, 0, 0, 0, nullptr, &cost), 1);
  // So does a selected native-wide surface, and one-shot precise or
  // perspective inputs: the path draws the native 1x picture only.
  SwSourceBlock fill{};
  fill.words[0] = 0x02000000u;
  fill.words[2] = 0x00010010u;
  fill.count = 3;
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  EXPECT_EQ(sw_draw_source_triangle(xs, ys, c, 0, 0, 0, 0, nullptr, &cost), 0);
  EXPECT_EQ(sw_draw_source_block(&fill, &cost), 0);
  sw_wide_disable_target();
  EXPECT_EQ(sw_draw_source_block(&fill, &cost), 1);
  sw_wide_configure(0, 0);
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(sw_draw_source_triangle(xs, ys, c, 0, 0, 0, 0, nullptr, &cost), 0);
  sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(sw_draw_source_triangle(xs, ys, c, 0, 0, 0, 0, nullptr, &cost), 0);
  sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
}

TEST_F(SwSource, SnapshotChecksEveryField) {
  for (int i = 0; i < 256; ++i) at(i, 480) = static_cast<uint16_t>(i);
  at(0, 0) = 5;
  textured_triangle(0x080, clut_word(0, 480));
  sw_source_texture_control(3, 0x085);
  std::vector<uint8_t> a(sw_source_texture_snapshot_bytes());
  ASSERT_EQ(a.size(), 4624u);
  sw_source_texture_snapshot_write(a.data());
  const auto put = [](std::vector<uint8_t>& b, std::size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Bad {
    const char* what;
    std::size_t at;
    uint32_t value;
  } cases[] = {{"palette size 17", 4096 + 512 + 4, 17},
               {"palette key beyond 16 bits", 4096 + 512, 0x10000},
               {"palette valid 2", 4096 + 512 + 8, 2},
               {"control page bits", 4096 + 512 + 12, 0x200},
               {"line tag beyond VRAM", 0, 0x80000},
               {"line valid 2", 12, 2}};
  for (const Bad& c : cases) {
    std::vector<uint8_t> b = a;
    put(b, c.at, c.value);
    EXPECT_EQ(sw_source_texture_snapshot_read(b.data(), b.size(), 1), 0) << c.what;
  }
  EXPECT_EQ(sw_source_texture_snapshot_read(a.data(), a.size() - 1, 1), 0);
  // A valid state that is only checked leaves the cache as it is.
  sw_source_texture_control(0, 0);
  std::vector<uint8_t> empty(a.size());
  sw_source_texture_snapshot_write(empty.data());
  EXPECT_EQ(sw_source_texture_snapshot_read(a.data(), a.size(), 0), 1);
  std::vector<uint8_t> now(a.size());
  sw_source_texture_snapshot_write(now.data());
  EXPECT_EQ(now, empty);
  EXPECT_EQ(sw_source_texture_snapshot_read(a.data(), a.size(), 1), 1);
  sw_source_texture_snapshot_write(now.data());
  EXPECT_EQ(now, a);
  // The restored palette is warm: the same CLUT costs nothing.
  EXPECT_EQ(textured_triangle(0x080, clut_word(0, 480)), 4);
}

}  // namespace
