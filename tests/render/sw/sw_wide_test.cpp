// Native-wide surfaces of the software rasteriser: their configuration and
// selection, clears, the third drawing pass and the display conversion.
#include <vector>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_test_util.h"
#include "widescreen/ws_state.h"

namespace {

using sw_test::SwFixture;
using swr::to_argb;

class SwWideTest : public SwFixture {
 protected:
  void TearDown() override {
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    SwFixture::TearDown();
  }
  // The whole current surface of `base` as 0xAARRGGBB pixels (empty when none).
  std::vector<uint32_t> dump(int base, int* w = nullptr, int* h = nullptr) {
    const int s = sw_renderer_scale();
    std::vector<uint32_t> px(static_cast<size_t>(s * sw_wide_width()) * 512 * s + 1);
    int ow = 0, oh = 0;
    const int n = sw_wide_dump_full(px.data(), static_cast<int>(px.size()), &ow, &oh, base);
    if (w) *w = ow;
    if (h) *h = oh;
    px.resize(static_cast<size_t>(n));
    return px;
  }
};

constexpr uint16_t kRed = 0x001F;
constexpr uint32_t kRedArgb = 0xFFFF0000u;

TEST_F(SwWideTest, SurfaceGeometryAtScaleTwoPutsVramColumnZeroAtEighty) {
  sw_renderer_set_scale(2);
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_draw_flat_triangle(0, 10, 20, 10, 0, 40, kRed);
  int w = 0, h = 0;
  const std::vector<uint32_t> px = dump(0, &w, &h);
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 1024);
  // Row 2 x 20: the triangle's left edge is VRAM x 0, surface column 80.
  const uint32_t* row = px.data() + static_cast<size_t>(40) * w;
  EXPECT_NE(row[79], kRedArgb);
  EXPECT_EQ(row[80], kRedArgb);
  // VRAM got the 1x triangle too, at column 0.
  EXPECT_EQ(at(0, 20), kRed);
}

TEST_F(SwWideTest, OnlyAWidthChangeDropsTheSurfaces) {
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_draw_flat_rect(10, 10, 4, 4, kRed);
  sw_wide_configure(400, 56);  // the offset alone: surfaces stay
  EXPECT_EQ(dump(0)[10 * 400 + 50], kRedArgb);
  sw_wide_configure(424, 52);  // a new width: all dropped
  EXPECT_TRUE(dump(0).empty());
  sw_wide_configure(400, 40);
  sw_wide_configure(0, 0);
  EXPECT_EQ(sw_wide_width(), 0);
}

TEST_F(SwWideTest, AFifthFramebufferGetsNoSurfaceAndNoWidePass) {
  sw_wide_configure(426, 53);
  for (int base : {0, 320, 640, 256}) sw_wide_set_target(base);
  sw_wide_set_target(512);  // all four slots hold other bases
  sw_draw_flat_rect(512, 0, 8, 8, kRed);
  EXPECT_EQ(at(512, 0), kRed);
  EXPECT_TRUE(dump(512).empty());
  // The earlier bases still have theirs, and drawing for them resumes.
  sw_wide_set_target(320);
  sw_draw_flat_rect(320, 0, 8, 8, kRed);
  EXPECT_EQ(dump(320)[53], kRedArgb);
  sw_wide_clear(512, 0, 10, kRed);  // nothing to clear into
  EXPECT_TRUE(dump(512).empty());
}

TEST_F(SwWideTest, TheWidePassClipsToTheViewPadsAndDrawsOutsideTheDrawArea) {
  sw_wide_configure(426, 53);
  sw_set_draw_area(0, 0, 319, 239);
  sw_wide_set_target(0);
  // A rectangle reaching 40 px left of the 4:3 picture: VRAM keeps its
  // clipped part, the surface gets all of it.
  sw_draw_flat_rect(-40, 5, 60, 1, kRed);
  EXPECT_EQ(at(0, 5), kRed);
  std::vector<uint32_t> px = dump(0);
  EXPECT_NE(px[5 * 426 + 12], kRedArgb);
  EXPECT_EQ(px[5 * 426 + 13], kRedArgb);
  EXPECT_EQ(px[5 * 426 + 72], kRedArgb);
  EXPECT_NE(px[5 * 426 + 73], kRedArgb);
  // A view with a shift of 10 and a left pad of 20: everything moves right
  // by 10 and columns 0..19 are not drawn.
  sw_wide_set_view(1, 10, 20, 0);
  sw_draw_flat_rect(-60, 7, 100, 1, kRed);
  px = dump(0);
  EXPECT_NE(px[7 * 426 + 19], kRedArgb);
  EXPECT_EQ(px[7 * 426 + 20], kRedArgb);
  EXPECT_EQ(px[7 * 426 + 102], kRedArgb);
  EXPECT_NE(px[7 * 426 + 103], kRedArgb);
  // Lines take the same mapping and pads.
  sw_draw_line(-45, 9, -35, 9, kRed);
  px = dump(0);
  EXPECT_NE(px[9 * 426 + 19], kRedArgb);
  EXPECT_EQ(px[9 * 426 + 20], kRedArgb);
  EXPECT_EQ(px[9 * 426 + 28], kRedArgb);
  EXPECT_NE(px[9 * 426 + 29], kRedArgb);
}

// A scene of rectangles, sprites and triangles, some reaching past the 4:3
// picture: the wide surface's centre 320 columns are the 4:3 VRAM picture,
// pixel for pixel, and something was drawn into the sides.
TEST_F(SwWideTest, TheSurfacesCentreIsTheVramPicture) {
  // A 16 x 16 texture of distinct 15-bit texels at x 512.
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) at(512 + u, v) = static_cast<uint16_t>(0x8000 | (v * 16 + u) * 97 % 0x7FFF);
  sw_wide_configure(426, 53);
  sw_set_draw_area(0, 0, 319, 239);
  sw_wide_set_target(0);
  const int tpage = 8 | 2 << 7;
  sw_draw_flat_rect(0, 0, 320, 240, 0x2842);                   // the whole picture
  sw_draw_flat_rect(-20, 30, 60, 10, 0x03E0);                  // reaching left of it
  sw_draw_flat_rect(290, 200, 50, 12, 0x7C00);                 // and right of it
  for (int x : {-8, 24, 150, 312})                             // sprites, two cut by the edges
    sw_draw_textured_rect(x, 60 + x / 8, 16, 16, 0, 0, 0, 0, tpage);
  sw_draw_textured_rect(100, 150, 40, 8, 2, 3, 0, 0, tpage);  // a textured bar
  sw_draw_flat_triangle(-30, 220, 60, 180, 20, 239, 0x001F);
  sw_draw_gouraud_triangle(200, 20, 0x001F, 340, 40, 0x7C00, 260, 120, 0x03E0);
  int w = 0, h = 0;
  const std::vector<uint32_t> px = dump(0, &w, &h);
  ASSERT_EQ(w, 426);
  int mismatches = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (px[static_cast<size_t>(y) * 426 + 53 + x] != to_argb(at(x, y)) && ++mismatches <= 5)
        ADD_FAILURE() << "column " << x << " row " << y;
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(px[35 * 426 + 53 - 20], to_argb(0x03E0)) << "the rectangle continues into the left side";
  EXPECT_EQ(px[205 * 426 + 53 + 330], to_argb(0x7C00)) << "and into the right one";
}

TEST_F(SwWideTest, AFullPictureFlatRectangleFillsTheWholeSurfaceWidth) {
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 0, 320, 2, kRed);
  const std::vector<uint32_t> px = dump(0);
  for (int x : {0, 52, 53, 372, 425}) EXPECT_EQ(px[426 + x], kRedArgb) << x;
  // A narrower one is mapped as it is.
  sw_draw_flat_rect(1, 4, 318, 1, kRed);
  EXPECT_NE(dump(0)[4 * 426 + 53], kRedArgb);
}

TEST_F(SwWideTest, TexturedRectanglesSampleFromVramInTheWidePass) {
  for (int u = 0; u < 8; ++u) at(512 + u, 0) = static_cast<uint16_t>(u + 1);
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  // 15-bit page at x 512.
  const int tpage = 8 | 2 << 7;
  sw_draw_textured_rect(-10, 0, 8, 1, 0, 0, 0, 0, tpage);
  const std::vector<uint32_t> px = dump(0);
  // Texel u lands at surface column 53 - 10 + u.
  for (int u = 0; u < 8; ++u) {
    const uint32_t r = (u + 1) << 3 | (u + 1) >> 2;
    EXPECT_EQ(px[43 + u], 0xFF000000u | r << 16) << u;
  }
}

TEST_F(SwWideTest, ClearsAndMarginClears) {
  sw_wide_configure(426, 53);
  sw_wide_clear(0, 2, 3, kRed);
  std::vector<uint32_t> px = dump(0);
  EXPECT_NE(px[1 * 426], kRedArgb);
  EXPECT_EQ(px[2 * 426], kRedArgb);
  EXPECT_EQ(px[4 * 426 + 425], kRedArgb);
  EXPECT_NE(px[5 * 426], kRedArgb);
  sw_wide_clear_margins(0, 10, 1, kRed, 3);
  px = dump(0);
  EXPECT_EQ(px[10 * 426 + 52], kRedArgb);
  EXPECT_NE(px[10 * 426 + 53], kRedArgb);
  EXPECT_NE(px[10 * 426 + 372], kRedArgb);
  EXPECT_EQ(px[10 * 426 + 373], kRedArgb);
  // A margin of 0, or margins that would meet, clear nothing.
  for (int off : {0, 213}) {
    sw_wide_configure(426, off);
    sw_wide_clear_margins(0, 20, 1, kRed, 3);
    px = dump(0);
    EXPECT_NE(px[20 * 426], kRedArgb) << off;
  }
}

TEST_F(SwWideTest, DisplayRowsClampAndAShortDumpWritesNothing) {
  sw_wide_configure(426, 53);
  sw_wide_clear(0, 0, 1, kRed);
  std::vector<uint32_t> out(426 * 3, 0);
  // y -2: rows -2 and -1 repeat row 0, row 0 is itself.
  EXPECT_EQ(sw_render_wide_display(out.data(), 426 * 4, 0, -2, 3), 426 * 3);
  EXPECT_EQ(out[0], kRedArgb);
  EXPECT_EQ(out[426], kRedArgb);
  EXPECT_EQ(out[852 + 425], kRedArgb);
  EXPECT_EQ(sw_render_wide_display(out.data(), 426 * 4, 320, 0, 1), 0);  // no surface
  EXPECT_EQ(sw_render_wide_display(out.data(), 426 * 4, 0, 0, 0), 0);
  std::vector<uint32_t> px(426 * 512 - 1, 7);
  int w = -1, h = -1;
  EXPECT_EQ(sw_wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, 0), 0);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(px[0], 7u);
}

TEST_F(SwWideTest, WithoutATargetOnlyVramIsDrawn) {
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  sw_wide_disable_target();
  sw_draw_flat_rect(0, 0, 4, 4, kRed);
  sw_draw_gouraud_triangle(0, 10, kRed, 10, 10, kRed, 0, 20, kRed);
  EXPECT_EQ(at(0, 0), kRed);
  const std::vector<uint32_t> px = dump(0);
  ASSERT_FALSE(px.empty());
  EXPECT_NE(px[53], kRedArgb);
  EXPECT_NE(px[12 * 426 + 53], kRedArgb);
}

// Backdrop primitives (here: every primitive, by the debug rule that selects
// all) are stretched about the 4:3 picture's centre in the wide pass only:
// automatic factor 426 / 320, a set percentage, negative x rounding away
// from zero, a textured rectangle's texels spread over its widened span,
// and nothing stretched with the switch off.
TEST_F(SwWideTest, BackdropPrimitivesStretchAboutThePictureCentre) {
  struct Restore {
    ~Restore() {
      g_dbg_mode = 0;
      g_ws_bd_stretch_on = 1;
      g_ws_bd_stretch_pct = 0;
    }
  } restore;
  for (int u = 0; u < 8; ++u) at(512 + u, 0) = static_cast<uint16_t>(u + 1);
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  g_dbg_mode = 7;
  g_ws_bd_stretch_on = 1;
  // Column span of the red pixels of surface row y.
  const auto span = [this](int y) {
    const std::vector<uint32_t> px = dump(0);
    int first = -1, last = -1;
    for (int x = 0; x < 426; ++x)
      if (px[static_cast<size_t>(y) * 426 + x] == kRedArgb) {
        if (first < 0) first = x;
        last = x;
      }
    return std::pair{first, last};
  };
  struct Case {
    int on, pct, x, w, y;
    std::pair<int, int> cols;
  } cases[] = {
      {1, 0, 100, 20, 20, {133, 159}},  // 80.125 .. 106.75 -> 80 .. 107
      {1, 200, 100, 20, 22, {93, 132}},  // 40 .. 80
      {1, 0, 1, 4, 24, {1, 6}},          // -51.67 .. -46.34 -> -52 .. -46
      {0, 0, 100, 20, 26, {153, 172}},   // switched off: as drawn
  };
  for (const Case& c : cases) {
    g_ws_bd_stretch_on = c.on;
    g_ws_bd_stretch_pct = c.pct;
    sw_draw_flat_rect(c.x, c.y, c.w, 1, kRed);
    EXPECT_EQ(span(c.y), c.cols) << "x " << c.x << " pct " << c.pct << " on " << c.on;
    EXPECT_EQ(row_span(c.y, 0, 200), (std::pair{c.x, c.x + c.w - 1}));  // VRAM is never stretched
  }
  g_ws_bd_stretch_on = 1;
  g_ws_bd_stretch_pct = 0;
  sw_draw_flat_triangle(100, 30, 120, 30, 100, 40, kRed);
  EXPECT_EQ(span(30).first, 133);
  // 8 texels over 156..164 become 10 columns from 155: texel 8 j / 10.
  const int tpage = 8 | 2 << 7;
  sw_draw_textured_rect(156, 50, 8, 1, 0, 0, 0, 0, tpage);
  const std::vector<uint32_t> px = dump(0);
  const int texel[10] = {0, 0, 1, 2, 3, 4, 4, 5, 6, 7};
  for (int j = 0; j < 10; ++j) {
    const uint32_t r = (texel[j] + 1) << 3 | (texel[j] + 1) >> 2;
    EXPECT_EQ(px[50 * 426 + 208 + j], 0xFF000000u | r << 16) << j;
  }
  EXPECT_EQ(px[50 * 426 + 218], 0xFF000000u);
  // Lines are never stretched.
  sw_draw_line(100, 60, 110, 60, kRed);
  EXPECT_EQ(span(60), (std::pair{153, 163}));
}

// The feedback copy reads another surface (the frame buffer shown last) at
// the same wide-surface place and writes the current one: transparent
// pixels are skipped, colours modulated (or raw), bit 15 set, the mask test
// honoured; the current surface as source, a missing source or an empty
// rectangle copy nothing.
TEST_F(SwWideTest, FeedbackCopiesTheMatchingPartOfAnotherSurface) {
  sw_wide_configure(426, 53);
  sw_wide_set_target(320);
  sw_draw_flat_rect(320, 10, 8, 2, kRed);  // surface 320, columns 53..60
  sw_wide_set_target(0);
  // Source column 320 of buffer 320 is its surface column 53; destination
  // VRAM x -53 is surface column 0.
  EXPECT_EQ(sw_wide_feedback_rect(320, 320, 10, -53, 40, 53, 2, 128, 128, 128, 0), 16);
  std::vector<uint32_t> px = dump(0);
  for (int x : {0, 7}) EXPECT_EQ(px[40 * 426 + x], kRedArgb) << x;
  EXPECT_EQ(px[40 * 426 + 8], 0xFF000000u);  // the source's empty pixels stay out
  // Half intensity: 31 x 8 >> 4 = 15; raw ignores the colour.
  sw_wide_feedback_rect(320, 320, 10, -53, 44, 8, 1, 64, 64, 64, 0);
  sw_wide_feedback_rect(320, 320, 10, -53, 46, 8, 1, 0, 0, 0, 1);
  px = dump(0);
  EXPECT_EQ(px[44 * 426], 0xFF7B0000u);
  EXPECT_EQ(px[46 * 426], kRedArgb);
  // The copies set bit 15, so with the mask test on a second copy is refused.
  sw_set_mask_bits(0, 1);
  EXPECT_EQ(sw_wide_feedback_rect(320, 320, 10, -53, 40, 8, 1, 0, 0, 0, 1), 0);
  sw_set_mask_bits(0, 0);
  EXPECT_EQ(sw_wide_feedback_rect(0, 0, 10, -53, 50, 8, 1, 0, 0, 0, 1), 0);    // onto itself
  EXPECT_EQ(sw_wide_feedback_rect(640, 640, 10, -53, 50, 8, 1, 0, 0, 0, 1), 0);  // no such surface
  EXPECT_EQ(sw_wide_feedback_rect(320, 320, 10, -53, 50, 0, 1, 0, 0, 0, 1), 0);
  sw_wide_disable_target();
  EXPECT_EQ(sw_wide_feedback_rect(320, 320, 10, -53, 50, 8, 1, 0, 0, 0, 1), 0);
}

// The feedback copy blends with the formula it is given, every pixel alike
// (the source's bit 15 does not gate it), a negative semi copies opaquely
// whatever the GPU's blending, and the rasteriser's blend state is as it was
// afterwards; through the table's slot the GPU's own blending is the one.
TEST_F(SwWideTest, FeedbackBlendsAsItIsToldAndRestoresTheState) {
  sw_wide_configure(426, 53);
  sw_wide_set_target(320);
  sw_draw_flat_rect(320, 10, 8, 1, kRed);
  sw_wide_set_target(0);
  sw_draw_flat_rect(-53, 40, 8, 3, 0x0010);  // red 16 under the copies
  sw_set_semi_transparency(1, 1);
  EXPECT_EQ(sw_wide_feedback_rect_semi(320, 320, 10, -53, 40, 8, 1, 0, 0, 0, 1, -1), 8);
  EXPECT_EQ(sw_wide_feedback_rect_semi(320, 320, 10, -53, 41, 8, 1, 0, 0, 0, 1, 0), 8);
  sw_set_semi_transparency(0, 2);
  EXPECT_EQ(sw_wide_feedback_rect(320, 320, 10, -53, 42, 8, 1, 0, 0, 0, 1), 8);
  EXPECT_EQ(swr::g_semi_trans_enabled, 0);
  EXPECT_EQ(swr::g_semi_trans_mode, 2);
  const std::vector<uint32_t> px = dump(0);
  EXPECT_EQ(px[40 * 426], kRedArgb) << "opaque: the source";
  EXPECT_EQ(px[41 * 426], to_argb(23)) << "mode 0: (16 + 31) / 2";
  EXPECT_EQ(px[42 * 426], kRedArgb) << "the slot without GPU blending: opaque";
}

// The tile emitter draws a 16 x 16 textured tile into the current surface,
// limited to the 240 rows of its frame, with the colour, raw flag and
// blending it was given left as the rasteriser's state.
TEST_F(SwWideTest, EmittedTilesDrawSixteenSquareInsideTheirFrameRows) {
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) sw_vram_write(512 + u, v, kRed);  // a 15-bit page at x 512
  sw_wide_configure(426, 53);
  sw_wide_set_target(0);
  const int tpage = (512 / 64) | (2 << 7);
  sw_wide_emit_tile(0, 10, 230, 0, 0, 0, 0, tpage, 0x808080, 0, 0, 0);
  EXPECT_EQ(swr::g_mod_r, 16);
  EXPECT_EQ(swr::g_raw_texture, 0);
  const std::vector<uint32_t> px = dump(0);
  EXPECT_EQ(px[230 * 426 + 63], kRedArgb);
  EXPECT_EQ(px[239 * 426 + 78], kRedArgb);
  EXPECT_EQ(px[239 * 426 + 79], 0xFF000000u) << "16 columns";
  EXPECT_EQ(px[240 * 426 + 63], 0xFF000000u) << "rows beyond the frame's 240";
  sw_wide_disable_target();
  sw_wide_emit_tile(0, 10, 0, 0, 0, 0, 0, tpage, 0x808080, 0, 0, 0);  // no surface: nothing
}

}  // namespace
