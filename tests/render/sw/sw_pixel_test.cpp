// The pixel pipeline: texel fetch (4/8/15-bit, palette, window), bilinear
// sampling, modulation, the four blend formulas, mask bits, dirty rows and
// the state setters.
#include <algorithm>
#include <array>

#include "render/sw/sw_test_util.h"

namespace {

using sw_test::SwFixture;

class SwPixel : public SwFixture {};

constexpr int kPage4 = 0;           // x 0, 4-bit
constexpr int kPage8 = 1 << 7;      // 8-bit
constexpr int kPage15 = 2 << 7;     // 15-bit
constexpr int kPage15b = 3 << 7;    // the second 15-bit code

TEST_F(SwPixel, TexelFetchTable) {
  // 4-bit: u 5 is nibble 1 of halfword tx + 1.
  at(1, 0) = 0x00A0;                   // nibble 1 = 0xA
  at(100 + 0xA, 300) = 0x1234;         // palette at (100, 300)
  EXPECT_EQ(texel_fetch(5, 0, kPage4, 100, 300), 0x1234);
  EXPECT_EQ(texel_fetch(4, 0, kPage4, 100, 300), at(100, 300));  // nibble 0 = 0
  // 8-bit at u 255 on page x 15 (tx 960): halfword 960 + 127 = 1087 wraps to 63.
  at(63, 0) = 0x2B00;                  // high byte 0x2B
  at(16 + 0x2B, 2) = 0x4321;
  EXPECT_EQ(texel_fetch(255, 0, kPage8 | 15, 16, 2), 0x4321);
  // The palette wraps: clut_x 1008, index 20 reads x 4 of the palette row.
  at(0, 5) = 0x0014;                   // 8-bit index 20 at u 0, v 5 of page x 0
  at(4, 7) = 0x0777;
  EXPECT_EQ(texel_fetch(0, 5, kPage8, 1008, 7), 0x0777);
  // 15-bit, both codes; the page's y base (bit 4) selects row 256 +.
  at(128 + 3, 256 + 9) = 0x7C1F;
  EXPECT_EQ(texel_fetch(3, 9, kPage15 | 2 | 16, 0, 0), 0x7C1F);
  EXPECT_EQ(texel_fetch(3, 9, kPage15b | 2 | 16, 0, 0), 0x7C1F);
  // The page's rows wrap inside VRAM: v 255 on page y 256 is row 511.
  at(0, 511) = 0x0001;
  EXPECT_EQ(texel_fetch(0, 255, kPage15 | 16, 0, 0), 0x0001);
}

TEST_F(SwPixel, TextureWindowFoldsCoordinates) {
  for (int u = 0; u < 64; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  // Mask x 0x1F, offset x 3: every u maps into 24..31 (u AND 7 OR 24).
  sw_set_texture_window(0x1F | 3 << 10);
  for (int u : {0, 5, 8, 31, 200, 255}) EXPECT_EQ(texel_fetch(u, 0, kPage15, 0, 0), ((u & 7) | 24) + 1) << u;
  // Mask 0 leaves the coordinate alone, whatever the offset.
  sw_set_texture_window(0x1F << 10);
  EXPECT_EQ(texel_fetch(40, 0, kPage15, 0, 0), 41);
}

TEST_F(SwPixel, ModulationTable) {
  sw_set_color_modulation(128, 255, 0, 0);
  // Factors 16, 31, 0: a texel (31, 31, 31) becomes (31, 31, 0); (10, 10, 10)
  // becomes (10, 310 >> 4 = 19, 0); (17, 17, 17) keeps 17 under the neutral 16.
  const struct {
    uint16_t texel, expected;
  } cases[] = {
      {0x7FFF, 31 | 31 << 5},
      {10 | 10 << 5 | 10 << 10, 10 | 19 << 5},
      {17 | 17 << 5 | 17 << 10, 17 | 31 << 5},  // 17 x 31 = 527 > 511
      {0x8000 | 4 | 4 << 5, 0x8000 | 4 | 7 << 5},  // bit 15 is carried
  };
  for (const auto& c : cases) {
    at(0, 0) = c.texel;
    sw_draw_textured_rect(500, 200, 1, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(at(500, 200), c.expected) << std::hex << c.texel;
  }
  // Raw: the texel as it is.
  sw_set_color_modulation(0, 0, 0, 1);
  at(0, 0) = 0x1234;
  sw_draw_textured_rect(500, 200, 1, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(at(500, 200), 0x1234);
}

struct BlendCase {
  int mode;
  uint16_t back, front, expected;
};

TEST_F(SwPixel, SemiTransparencyFormulas) {
  const auto rgb = [](int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); };
  const BlendCase cases[] = {
      {0, rgb(10, 31, 0), rgb(21, 31, 1), rgb(15, 31, 0)},  // (B + F) >> 1
      {1, rgb(10, 20, 31), rgb(10, 20, 5), rgb(20, 31, 31)},  // min(B + F, 31)
      {2, rgb(10, 20, 3), rgb(4, 25, 3), rgb(6, 0, 0)},       // max(B - F, 0)
      {3, rgb(10, 30, 0), rgb(3, 8, 31), rgb(10, 31, 7)},     // min(B + F / 4, 31)
  };
  for (const auto& c : cases) {
    // Untextured: every pixel blends.
    sw_set_semi_transparency(1, c.mode);
    at(0, 10) = c.back;
    sw_draw_flat_rect(0, 10, 1, 1, c.front);
    EXPECT_EQ(at(0, 10), c.expected) << "flat, mode " << c.mode;
    // Textured: only texels with bit 15 blend; the bit is kept.
    at(0, 0) = static_cast<uint16_t>(c.front | 0x8000);
    at(1, 0) = c.front;
    at(0, 11) = c.back;
    at(1, 11) = c.back;
    sw_draw_textured_rect(0, 11, 2, 1, 0, 0, 0, 0, kPage15 | 0);
    EXPECT_EQ(at(0, 11), c.expected | 0x8000) << "texel with bit 15, mode " << c.mode;
    EXPECT_EQ(at(1, 11), c.front) << "texel without bit 15, mode " << c.mode;
  }
  // The blended untextured pixel drops the colour word's bit 15; unblended
  // it is written as handed in.
  sw_set_semi_transparency(0, 0);
  sw_draw_flat_rect(0, 20, 1, 1, 0x8001);
  EXPECT_EQ(at(0, 20), 0x8001);
}

TEST_F(SwPixel, TransparentAndBlackTexels) {
  at(0, 0) = 0x0000;  // never drawn
  at(1, 0) = 0x8000;  // black with bit 15: drawn
  at(0, 5) = 0x1111;
  at(1, 5) = 0x1111;
  sw_draw_textured_rect(0, 5, 2, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(at(0, 5), 0x1111);
  EXPECT_EQ(at(1, 5), 0x8000);
  // Mode 2 subtracts nothing: the target keeps its colour and gains bit 15.
  sw_set_semi_transparency(1, 2);
  at(1, 6) = 0x1111;
  sw_draw_textured_rect(1, 6, 1, 1, 1, 0, 0, 0, kPage15);
  EXPECT_EQ(at(1, 6), 0x9111);
}

TEST_F(SwPixel, MaskBitsAndDirtyRows) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_set_mask_bits(0, 1);
  at(3, 40) = 0x8123;
  sw_draw_flat_rect(3, 40, 1, 1, 0x001F);
  EXPECT_EQ(at(3, 40), 0x8123);  // kept
  EXPECT_FALSE(row_dirty(40));   // nothing written, row not marked
  at(4, 41) = 0x0123;
  sw_draw_flat_rect(4, 41, 1, 1, 0x001F);
  EXPECT_EQ(at(4, 41), 0x001F);
  EXPECT_TRUE(row_dirty(41));
  // Mask set forces bit 15 on every written pixel, textured ones too.
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(5, 42, 1, 1, 0x001F);
  EXPECT_EQ(at(5, 42), 0x801F);
  at(0, 0) = 0x0010;
  sw_draw_textured_rect(6, 42, 1, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(at(6, 42), 0x8010);
  // Set and check together: a masked pixel stays, an open one gets the bit.
  sw_set_mask_bits(1, 1);
  at(7, 43) = 0x8000;
  sw_draw_line(7, 43, 8, 43, 0x0001);
  EXPECT_EQ(at(7, 43), 0x8000);
  EXPECT_EQ(at(8, 43), 0x8001);
}

TEST_F(SwPixel, BilinearSampling) {
  // Texels 0..3 of row 0: a red ramp with a transparent texel at u 3.
  at(0, 0) = 4;
  at(1, 0) = 8;
  at(2, 0) = 12;
  at(3, 0) = 0;
  at(0, 1) = 4;
  at(1, 1) = 8;
  at(2, 1) = 12;
  // The centre of a texel returns it unchanged, whatever its neighbours.
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 1.5f, 0.5f), 8);
  // Half way between texels 1 and 2 (u 2.0): the mean.
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 2.0f, 0.5f), 10);
  // Towards the transparent texel 3: it is ignored, not averaged in as black.
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 2.9f, 0.5f), 12);
  // A transparent primary texel gives 0.
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 3.5f, 0.5f), 0);
}

TEST_F(SwPixel, FilteredPrimitivesClampTheirTexelRectangle) {
  for (int u = 0; u < 16; ++u) at(u, 0) = 10;
  at(16, 0) = 31;  // just past the sampled texels
  sw_set_texture_filter(1);
  // u rises left to right from 0 to 16 and depends on x only: u stays 0..15.
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 15.9f, 0.5f), 10);
  // A 16-wide sprite from u 0 clamps the same way; from u 1 it reaches 16.
  sw_draw_textured_rect(100, 200, 16, 1, 1, 0, 0, 0, kPage15);
  EXPECT_GT(texel_fetch_bilinear(kPage15, 0, 0, 15.9f, 0.5f), 10);
  sw_draw_textured_rect(100, 200, 16, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, 15.9f, 0.5f), 10);
  sw_set_texture_filter(0);
}

TEST_F(SwPixel, SettersTable) {
  int x1, y1, x2, y2;
  sw_set_draw_area(-5, 600, 2000, -1);
  sw_get_draw_area(&x1, &y1, &x2, &y2);
  EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{0, 511, 1023, 0}));
  // Modulation (128, 255, 0) stores factors 16, 31, 0: seen through a texel.
  sw_set_draw_area(0, 0, 1023, 511);
  // Perspective requests: a zero weight neither counts nor turns it on.
  const int before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), before);
  sw_set_faithful_authority(1);
  sw_set_perspective_triangle(1, 1.0f, 2.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);  // counts even in exact 1x mode
  // Filtering requested in exact 1x mode stays off until the mode is left.
  sw_set_texture_filter(1);
  EXPECT_EQ(sw_texture_filter(), 0);
  sw_set_faithful_authority(0);
  EXPECT_EQ(sw_texture_filter(), 1);
  EXPECT_EQ(sw_faithful_authority(), 0);
  sw_set_texture_filter(0);
  // init resets the drawing state but not the scale.
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  sw_set_semi_transparency(1, 1);
  sw_renderer_init(vram.data());
  EXPECT_EQ(sw_renderer_scale(), 2);
  at(0, 30) = 0x0001;
  sw_draw_flat_rect(0, 30, 1, 1, 0x0001);
  EXPECT_EQ(at(0, 30), 0x0001);  // no blending after init
}

TEST_F(SwPixel, DrawAreaWithLeftAfterRightDrawsNothing) {
  sw_set_draw_area(100, 0, 50, 511);
  sw_draw_flat_rect(0, 0, 200, 4, 0x7FFF);
  sw_draw_flat_triangle(0, 0, 200, 0, 0, 100, 0x7FFF);
  sw_draw_line(0, 0, 200, 0, 0x7FFF);
  EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), 1024 * 512);
}

}  // namespace
