// Triangle coverage (fill convention, edge stepping, clipping), Gouraud and
// texture interpolation, the one-shot triangle inputs and the hi-res pass.
#include <ostream>
#include <algorithm>
#include <array>

#include "render/sw/sw_test_util.h"

namespace {

using sw_test::SwFixture;

class SwTriangle : public SwFixture {};

struct SpanCase {
  const char* name;
  std::array<int, 6> xy;
  std::vector<std::pair<int, int>> rows;  // [first, last] per row 0.., {-1,-1} empty
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class SwTriangleSpans : public SwFixture, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SwTriangleSpans, CoverTheGoldenSpansInEveryVertexOrder) {
  const auto& c = GetParam();
  int order[3] = {0, 1, 2};
  do {
    std::fill(vram.begin(), vram.end(), 0);
    const int* p = c.xy.data();
    sw_draw_flat_triangle(p[2 * order[0]], p[2 * order[0] + 1], p[2 * order[1]],
                          p[2 * order[1] + 1], p[2 * order[2]], p[2 * order[2] + 1], 0x7FFF);
    for (size_t y = 0; y < c.rows.size(); ++y)
      EXPECT_EQ(row_span(static_cast<int>(y)), c.rows[y])
          << "row " << y << " order " << order[0] << order[1] << order[2];
    EXPECT_EQ(row_count(static_cast<int>(c.rows.size())), 0);
  } while (std::next_permutation(order, order + 3));
}

INSTANTIATE_TEST_SUITE_P(
    Golden, SwTriangleSpans,
    ::testing::Values(
        SpanCase{"right_angle_4", {0, 0, 4, 0, 0, 4}, {{0, 3}, {0, 2}, {0, 1}, {0, 0}}},
        SpanCase{"fractional_slope", {0, 0, 5, 0, 0, 3}, {{0, 4}, {0, 3}, {0, 1}}},
        SpanCase{"left_edge_drawn", {4, 0, 0, 4, 4, 4}, {{-1, -1}, {3, 3}, {2, 3}, {1, 3}}},
        SpanCase{"flat_top_and_bottom_at_one_row", {0, 2, 9, 2, 5, 2}, {{-1, -1}, {-1, -1}}},
        // The right edge runs from x 1 to x 0: column 0 lies left of it on every row.
        SpanCase{"thin_sliver", {0, 0, 1, 0, 0, 8},
                 {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Quads split on either diagonal, in additive blending over black with colour
// 1: a pixel drawn twice would read 2.
TEST_F(SwTriangle, QuadSplitOnItsDiagonalCoversEachPixelOnce) {
  const int quads[][8] = {
      {10, 10, 40, 12, 8, 37, 45, 41},     // irregular convex quad
      {0, 0, 16, 0, 0, 16, 16, 16},        // square
      {100, 5, 131, 20, 90, 30, 121, 45},  // slanted parallelogram
      {3, 50, 60, 51, 2, 52, 61, 53},      // very flat
  };
  sw_set_semi_transparency(1, 1);
  for (const auto& q : quads) {
    for (int diag = 0; diag < 2; ++diag) {
      std::fill(vram.begin(), vram.end(), 0);
      // Vertices 0 1 2 3 as the GPU orders them (0-1 top, 2-3 bottom).
      if (diag == 0) {
        sw_draw_flat_triangle(q[0], q[1], q[2], q[3], q[4], q[5], 1);
        sw_draw_flat_triangle(q[4], q[5], q[2], q[3], q[6], q[7], 1);
      } else {
        sw_draw_flat_triangle(q[0], q[1], q[2], q[3], q[6], q[7], 1);
        sw_draw_flat_triangle(q[0], q[1], q[6], q[7], q[4], q[5], 1);
      }
      int covered = 0;
      for (uint16_t p : vram) {
        ASSERT_LE(p, 1) << "a pixel of quad at " << q[0] << "," << q[1] << " drawn twice";
        covered += p;
      }
      EXPECT_GT(covered, 0);
    }
  }
  // Both diagonals of the square cover the same 16 x 16 pixels.
  std::fill(vram.begin(), vram.end(), 0);
  sw_draw_flat_triangle(0, 0, 16, 0, 0, 16, 1);
  sw_draw_flat_triangle(0, 16, 16, 0, 16, 16, 1);
  for (int y = 0; y < 17; ++y) EXPECT_EQ(row_count(y), y < 16 ? 16 : 0) << y;
}

// Any two triangles on either side of a shared edge, however it slants.
TEST_F(SwTriangle, TrianglesSharingAnEdgeNeverOverlapOrLeaveAGap) {
  sw_set_semi_transparency(1, 1);
  uint32_t seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  int convex = 0;
  for (int n = 0; n < 300; ++n) {
    // Edge p-q; r and s on opposite sides of it.
    const int px = next(200), py = next(200), qx = next(200), qy = next(200);
    const int mx = (px + qx) / 2, my = (py + qy) / 2;
    const int nx = -(qy - py), ny = qx - px;  // normal of the edge
    const int k1 = 1 + next(3), k2 = 1 + next(3);
    const int rx = mx + nx / k1 + next(9) - 4, ry = my + ny / k1 + next(9) - 4;
    const int sx = mx - nx / k2 + next(9) - 4, sy = my - ny / k2 + next(9) - 4;
    const int64_t side_r = static_cast<int64_t>(qx - px) * (ry - py) - static_cast<int64_t>(qy - py) * (rx - px);
    const int64_t side_s = static_cast<int64_t>(qx - px) * (sy - py) - static_cast<int64_t>(qy - py) * (sx - px);
    if (side_r == 0 || side_s == 0 || (side_r > 0) == (side_s > 0)) continue;
    const int ox = 200, oy = 150;  // keep everything on screen
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(ox + px, oy + py, ox + qx, oy + qy, ox + rx, oy + ry, 1);
    sw_draw_flat_triangle(ox + qx, oy + qy, ox + px, oy + py, ox + sx, oy + sy, 1);
    const std::vector<uint16_t> both = vram;
    for (uint16_t p : both) ASSERT_LE(p, 1) << "overlap, case " << n;
    // No gap: the union equals the quad p-r-q-s when it is convex, drawn as
    // the other diagonal's two triangles.
    const int64_t side_p = static_cast<int64_t>(sx - rx) * (py - ry) - static_cast<int64_t>(sy - ry) * (px - rx);
    const int64_t side_q = static_cast<int64_t>(sx - rx) * (qy - ry) - static_cast<int64_t>(sy - ry) * (qx - rx);
    if (side_p == 0 || side_q == 0 || (side_p > 0) == (side_q > 0)) continue;
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(ox + rx, oy + ry, ox + sx, oy + sy, ox + px, oy + py, 1);
    sw_draw_flat_triangle(ox + sx, oy + sy, ox + rx, oy + ry, ox + qx, oy + qy, 1);
    ASSERT_EQ(vram, both) << "case " << n;
    ++convex;
  }
  EXPECT_GT(convex, 50);
}

TEST_F(SwTriangle, ClippingRemovesPixelsWithoutMovingEdges) {
  sw_draw_flat_triangle(3, 1, 57, 9, 11, 44, 0x1234);
  const std::vector<uint16_t> full = vram;
  std::fill(vram.begin(), vram.end(), 0);
  sw_set_draw_area(10, 5, 30, 20);
  sw_draw_flat_triangle(3, 1, 57, 9, 11, 44, 0x1234);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 10 && x <= 30 && y >= 5 && y <= 20;
      ASSERT_EQ(at(x, y), inside ? full[y * 1024 + x] : 0) << x << "," << y;
    }
  // Wholly left of the area: nothing.
  std::fill(vram.begin(), vram.end(), 0);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), 1024 * 512);
}

TEST_F(SwTriangle, GouraudFallsByTruncationAndStaysInRange) {
  // Red 31 at the left column, 0 at x 32: row 0 spans 0..31.
  sw_draw_gouraud_triangle(0, 0, 31, 32, 0, 0, 0, 32, 31);
  EXPECT_EQ(at(0, 0), 31);
  EXPECT_EQ(at(1, 0), 31);   // 31 + trunc(-31 / 32)
  EXPECT_EQ(at(16, 0), 16);  // 31 + trunc(-15.5)
  EXPECT_EQ(at(31, 0), 1);   // 31 + trunc(-30.03)
  for (int x = 1; x < 32; ++x) {
    EXPECT_LE(at(x, 0), at(x - 1, 0));
    EXPECT_LE(at(x, 0), 31);
  }
  // Green and blue shift into place.
  std::fill(vram.begin(), vram.end(), 0);
  sw_draw_gouraud_triangle(0, 0, 0x7C00, 4, 0, 0x7C00, 0, 4, 0x7C00);
  EXPECT_EQ(at(0, 0), 0x7C00);
}

TEST_F(SwTriangle, TexturedTriangleSamplesAffineCoordinates) {
  // A 15-bit texture on page x 1 (x 64): texel (u, v) holds u | v << 5 | bit 10.
  for (int v = 0; v < 32; ++v)
    for (int u = 0; u < 32; ++u) at(64 + u, v) = static_cast<uint16_t>(u | v << 5 | 0x400);
  const int tpage = 1 | 2 << 7;
  // u follows x and v follows y one to one.
  sw_draw_textured_triangle(200, 100, 0, 0, 216, 100, 16, 0, 200, 116, 0, 16, 0, 0, tpage);
  // Points whose interpolation parameters are exact in binary floats.
  EXPECT_EQ(at(200, 100), 0x400);
  EXPECT_EQ(at(205, 100), 5 | 0x400);
  EXPECT_EQ(at(203, 108), 3 | 8 << 5 | 0x400);
  EXPECT_EQ(at(201, 114), 1 | 14 << 5 | 0x400);
  // Coordinates past 255 wrap to the low 8 bits.
  sw_draw_textured_triangle(300, 0, 254, 0, 308, 0, 262, 0, 300, 8, 254, 8, 0, 0, tpage);
  EXPECT_EQ(at(302, 0), 0x400);  // u 256 -> 0
  EXPECT_EQ(at(303, 0), 1 | 0x400);
}

TEST_F(SwTriangle, EqualPerspectiveWeightsGiveTheAffinePicture) {
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u) at(64 + u, v) = static_cast<uint16_t>(u | (v & 31) << 5 | 0x400);
  const int tpage = 1 | 2 << 7;
  const auto first = vram.begin() + 1024 * 110, last = vram.begin() + 1024 * 171;
  sw_draw_textured_triangle(500, 110, 3, 7, 560, 120, 60, 9, 510, 170, 12, 55, 0, 0, tpage);
  const std::vector<uint16_t> affine(first, last);
  ASSERT_GT(std::count_if(affine.begin(), affine.end(), [](uint16_t p) { return p != 0; }), 1000);
  const int before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
  std::fill(first, last, 0);
  sw_draw_textured_triangle(500, 110, 3, 7, 560, 120, 60, 9, 510, 170, 12, 55, 0, 0, tpage);
  // Halving u, v and q is exact in binary floats: the quotients are the
  // affine values themselves.
  EXPECT_TRUE(std::equal(affine.begin(), affine.end(), first));
}

TEST_F(SwTriangle, ShadedTexturedModulatesPerPixelOrRaw) {
  at(64, 0) = 0x0210;  // r 16, g 16, b 0
  const int tpage = 1 | 2 << 7;
  // Factors: red 0xF8 >> 3 = 31, green 0x80 >> 3 = 16, blue 0.
  const uint32_t c = 0x0080F8;
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, c, 4, 0, 0, 0, c, 0, 4, 0, 0, c, 0, 0, tpage, 0);
  EXPECT_EQ(at(1, 1), 31 | 16 << 5);  // 16 x 31 = 496 >> 4 = 31
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, c, 4, 0, 0, 0, c, 0, 4, 0, 0, c, 0, 0, tpage, 1);
  EXPECT_EQ(at(1, 1), 0x0210);
}

TEST_F(SwTriangle, CollinearTexturedTriangleDrawsNothingAndConsumesOneShotInputs) {
  at(64, 0) = 0x7FFF;
  const int tpage = 1 | 2 << 7;
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  sw_draw_textured_triangle(0, 0, 0, 0, 4, 4, 0, 0, 8, 8, 0, 0, 0, 0, tpage);
  EXPECT_EQ(std::count(vram.begin() + 1024, vram.end(), 0), 1024 * 511);
  // At scale 2 the next triangle maps its integer vertices, not the stale
  // precise ones (which would draw nothing: all at 0,0).
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  uint32_t px[8 * 8];
  sw_render_display_hires(px, 8 * 4, 0, 0, 4, 4);
  EXPECT_EQ(px[0], 0xFFFFFFFFu);
}

TEST_F(SwTriangle, PrecisePositionsSurviveRectanglesAndLastOneTriangle) {
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  // Precise vertices (10, 10), (14, 10), (10, 14) in 16.16; the integer ones
  // handed with the triangle are (0, 0), (4, 0), (0, 4).
  sw_set_precise_triangle(1, 10 << 16, 10 << 16, 14 << 16, 10 << 16, 10 << 16, 14 << 16);
  sw_draw_flat_rect(100, 100, 2, 2, 0x001F);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  uint32_t px[64 * 64];
  sw_render_display_hires(px, 64 * 4, 0, 0, 32, 32);
  EXPECT_EQ(px[20 * 64 + 20], 0xFFFFFFFFu);  // drawn at the precise place
  EXPECT_EQ(px[0], 0xFF000000u);             // not at the integer one
  EXPECT_EQ(at(0, 0), 0x7FFF);               // VRAM never uses precise positions
  // The next triangle uses its integer vertices.
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  sw_render_display_hires(px, 64 * 4, 0, 0, 32, 32);
  EXPECT_EQ(px[0], 0xFFFFFFFFu);
}

TEST_F(SwTriangle, HiresPassDrawsTheTriangleAtTheFinerGrid) {
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  uint32_t px[8 * 8];
  sw_render_display_hires(px, 8 * 4, 0, 0, 4, 4);
  // Hi-res triangle (0,0), (8,0), (0,8): row r covers 8 - r pixels.
  for (int r = 0; r < 8; ++r) {
    int n = 0;
    for (int c = 0; c < 8; ++c) n += px[r * 8 + c] == 0xFFFFFFFFu;
    EXPECT_EQ(n, 8 - r) << r;
  }
}

}  // namespace
