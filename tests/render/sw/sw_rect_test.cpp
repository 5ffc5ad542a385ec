// Rectangles and their repeat cache, lines, fills, copies, pixel access,
// transfers, the interlace rule, internal scale and display output.
#include <algorithm>
#include <array>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "render/sw/sw_test_util.h"

namespace {

using sw_test::SwFixture;

class SwRect : public SwFixture {};

constexpr int kPage15 = 2 << 7;

uint64_t skips() {
  uint64_t s[2];
  sw_flat_rect_repeat_stats(s);
  return s[1];
}

TEST_F(SwRect, FlatRectangleCoversItsBoxInsideTheClip) {
  sw_set_draw_area(10, 10, 20, 20);
  sw_draw_flat_rect(5, 15, 10, 10, 0x0421);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(at(x, y), (x >= 10 && x < 15 && y >= 15 && y <= 20) ? 0x0421 : 0) << x << "," << y;
}

TEST_F(SwRect, RepeatCacheSkipsTheThirdIdenticalOpaqueRectangle) {
  const uint64_t s0 = skips();
  for (int i = 0; i < 3; ++i) sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);
  EXPECT_EQ(skips(), s0 + 1);
  EXPECT_EQ(at(47, 47), 0x7FFF);
  // A pixel write in between forces a redraw, which repairs the pixel.
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);
  EXPECT_EQ(skips(), s0 + 2);
  sw_vram_write(41, 41, 0x0001);
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);
  EXPECT_EQ(skips(), s0 + 2);
  EXPECT_EQ(at(41, 41), 0x7FFF);
  // A skipped redraw still marks its rows dirty.
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);  // key changed (tracking): drawn
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);  // verified
  gpu_vram_dirty_clear();
  const uint64_t s1 = skips();
  sw_draw_flat_rect(40, 40, 8, 8, 0x7FFF);
  EXPECT_EQ(skips(), s1 + 1);
  EXPECT_TRUE(row_dirty(40));
  EXPECT_TRUE(row_dirty(47));
  EXPECT_FALSE(row_dirty(48));
  // Semi-transparent: every one draws.
  sw_set_semi_transparency(1, 1);
  const uint64_t s2 = skips();
  for (int i = 0; i < 3; ++i) sw_draw_flat_rect(60, 60, 2, 2, 0x0001);
  EXPECT_EQ(skips(), s2);
  EXPECT_EQ(at(60, 60), 0x0003);
  // Width 0: nothing drawn.
  sw_draw_flat_rect(70, 70, 0, 4, 0x7FFF);
  EXPECT_EQ(at(70, 70), 0);
}

TEST_F(SwRect, TexturedRectangles) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) at(u, v) = static_cast<uint16_t>(1 + u + 8 * v);
  sw_draw_textured_rect(100, 100, 4, 3, 2, 1, 0, 0, kPage15);
  EXPECT_EQ(at(100, 100), 1 + 2 + 8);
  EXPECT_EQ(at(103, 102), 1 + 5 + 24);
  EXPECT_EQ(at(104, 100), 0);
  // Stretched: u 0..8 over 4 pixels takes every second texel; a mirrored
  // span runs backwards.
  sw_draw_textured_rect_scaled(200, 100, 4, 1, 0, 0, 8, 0, 0, 0, kPage15);
  EXPECT_EQ(at(200, 100), 1);
  EXPECT_EQ(at(201, 100), 3);
  EXPECT_EQ(at(203, 100), 7);
  sw_draw_textured_rect_scaled(200, 110, 4, 1, 4, 0, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(at(200, 110), 5);
  EXPECT_EQ(at(203, 110), 2);
}

TEST_F(SwRect, TexturedRectangleAtScale2CoversTwoByTwo) {
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  at(0, 0) = 0x001F;
  at(1, 0) = 0x03E0;
  sw_draw_textured_rect(10, 10, 2, 1, 0, 0, 0, 0, kPage15);
  uint32_t px[4 * 2];
  EXPECT_EQ(sw_render_display_hires(px, 4 * 4, 10, 10, 2, 1), 8);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(px[r * 4 + 0], 0xFFFF0000u);
    EXPECT_EQ(px[r * 4 + 1], 0xFFFF0000u);
    EXPECT_EQ(px[r * 4 + 2], 0xFF00FF00u);
    EXPECT_EQ(px[r * 4 + 3], 0xFF00FF00u);
  }
}

TEST_F(SwRect, Lines) {
  sw_draw_line(5, 5, 5, 5, 0x0001);
  EXPECT_EQ(row_count(5), 1);
  EXPECT_EQ(at(5, 5), 0x0001);
  // Both ends drawn, one point per column of a shallow line.
  sw_draw_line(10, 20, 14, 22, 0x8002);  // bit 15 of a flat line's colour is kept
  for (auto [x, y] : {std::pair{10, 20}, {11, 21}, {12, 21}, {13, 22}, {14, 22}})
    EXPECT_EQ(at(x, y), 0x8002) << x << "," << y;
  EXPECT_EQ(row_count(20) + row_count(21) + row_count(22), 5);
  // Shaded: R 0, 15, 31 over two steps; one point takes c0.
  sw_draw_shaded_line(0, 30, 0x0000, 2, 30, 0x801F);
  EXPECT_EQ(at(0, 30), 0);
  EXPECT_EQ(at(1, 30), 15);
  EXPECT_EQ(at(2, 30), 31);  // bit 15 of the colours is not carried
  sw_draw_shaded_line(7, 31, 0x0005, 7, 31, 0x001F);
  EXPECT_EQ(at(7, 31), 5);
  // Right to left and bottom to top reach the same end points.
  sw_draw_line(40, 50, 30, 45, 0x0003);
  EXPECT_EQ(at(40, 50), 3);
  EXPECT_EQ(at(30, 45), 3);
}

TEST_F(SwRect, FillWrapsAndIgnoresTheMaskAndClip) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_set_mask_bits(1, 1);
  sw_set_draw_area(500, 500, 501, 501);
  at(1021, 3) = 0x8000;
  sw_fill_rect(1020, 3, 8, 2, 0x1234);
  for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) {
    EXPECT_EQ(at(x, 3), 0x1234) << x;
    EXPECT_EQ(at(x, 4), 0x1234) << x;
  }
  EXPECT_EQ(at(4, 3), 0);
  EXPECT_EQ(at(1019, 3), 0);
  EXPECT_TRUE(row_dirty(3));
  EXPECT_TRUE(row_dirty(4));
  EXPECT_FALSE(row_dirty(5));
  // Rows wrap too.
  sw_fill_rect(0, 510, 1, 4, 0x0007);
  EXPECT_EQ(at(0, 511), 7);
  EXPECT_EQ(at(0, 1), 7);
}

TEST_F(SwRect, CopyOverlapAndMask) {
  for (int x = 0; x < 4; ++x) {
    at(x, 0) = static_cast<uint16_t>(0x100 + x);
    at(x, 1) = static_cast<uint16_t>(0x200 + x);
  }
  // Rows go top to bottom: row 1 is overwritten before it is read, so row 2
  // receives what row 0 held.
  sw_copy_rect(0, 0, 0, 1, 4, 2);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(at(x, 1), 0x100 + x);
    EXPECT_EQ(at(x, 2), 0x100 + x);
  }
  // Overlap within a row is safe: the row is read whole first.
  sw_copy_rect(0, 0, 1, 0, 4, 1);
  EXPECT_EQ(at(1, 0), 0x100);
  EXPECT_EQ(at(4, 0), 0x103);
  // Mask check keeps bit-15 pixels, mask set marks the copied ones; the row
  // is marked dirty either way.
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_set_mask_bits(1, 1);
  at(10, 20) = 0x8001;
  at(11, 20) = 0x0001;
  at(10, 10) = 0x0055;
  at(11, 10) = 0x0066;
  sw_copy_rect(10, 10, 10, 20, 2, 1);
  EXPECT_EQ(at(10, 20), 0x8001);
  EXPECT_EQ(at(11, 20), 0x8066);
  EXPECT_TRUE(row_dirty(20));
  // Copies wrap at the VRAM edges.
  sw_set_mask_bits(0, 0);
  at(1023, 511) = 0x0ABC;
  sw_copy_rect(1023, 511, 1023, 511, 2, 2);  // onto itself, wrapping
  EXPECT_EQ(at(1023, 511), 0x0ABC);
  sw_copy_rect(1023, 511, 5, 300, 1, 1);
  EXPECT_EQ(at(5, 300), 0x0ABC);
}

// The OpenGL and Vulkan back ends copy whole blocks of rows, each read before
// any of it is written, in blocks of sw_copy_rows_per_block rows, the pieces
// of a block wrapped by sw_vram_wrap_pieces: that must leave what the
// row-by-row copy leaves, overlapping in any direction and across the edges.
TEST_F(SwRect, BlockCopiesEqualTheRowByRowCopy) {
  struct Copy {
    int sx, sy, dx, dy, w, h;
  };
  const Copy copies[] = {
      {0, 0, 0, 1, 64, 32},       {0, 40, 0, 38, 64, 16},   {10, 10, 12, 10, 40, 4},
      {500, 0, 500, 1, 20, 511},  {1000, 500, 20, 300, 50, 30}, {200, 200, 1000, 490, 40, 40},
      {1010, 505, 1010, 508, 30, 20}, {30, 40, 30, 45, 100, 200}, {0, 0, 0, 0, 1024, 512},
  };
  for (const Copy& c : copies) {
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 17);
    std::vector<uint16_t> blocks = vram;
    const int chunk = sw_copy_rows_per_block(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    ASSERT_GE(chunk, 1);
    for (int r0 = 0; r0 < c.h; r0 += chunk) {
      const int rows = std::min(chunk, c.h - r0);
      std::vector<uint16_t> block(static_cast<size_t>(c.w) * rows);
      SwVramPiece src[4], dst[4];
      const int ns = sw_vram_wrap_pieces(c.sx, c.sy + r0, c.w, rows, src);
      const int nd = sw_vram_wrap_pieces(c.dx, c.dy + r0, c.w, rows, dst);
      for (int k = 0; k < ns; ++k)
        for (int y = 0; y < src[k].h; ++y)
          for (int x = 0; x < src[k].w; ++x)
            block[static_cast<size_t>(src[k].oy + y) * c.w + src[k].ox + x] =
                blocks[static_cast<size_t>(src[k].y + y) * 1024 + src[k].x + x];
      for (int k = 0; k < nd; ++k)
        for (int y = 0; y < dst[k].h; ++y)
          for (int x = 0; x < dst[k].w; ++x)
            blocks[static_cast<size_t>(dst[k].y + y) * 1024 + dst[k].x + x] =
                block[static_cast<size_t>(dst[k].oy + y) * c.w + dst[k].ox + x];
    }
    sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    EXPECT_TRUE(blocks == vram) << "copy (" << c.sx << "," << c.sy << ") to (" << c.dx << "," << c.dy << ") "
                                << c.w << " x " << c.h << " in blocks of " << chunk << " rows";
  }
}

TEST_F(SwRect, PixelsAndTransfers) {
  sw_vram_write(1024 + 3, 512 + 2, 0x4444);
  EXPECT_EQ(at(3, 2), 0x4444);
  EXPECT_EQ(sw_vram_read(3 + 2048, 2 + 512), 0x4444);
  // Whole-VRAM upload marks every row; at (1, 0) its last column wraps to x 0.
  std::vector<uint16_t> src(1024 * 512);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 7);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_vram_transfer_in(0, 0, 1024, 512, src.data());
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  EXPECT_EQ(vram, src);
  sw_vram_transfer_in(1, 0, 1024, 512, src.data());
  EXPECT_EQ(at(1, 0), src[0]);
  EXPECT_EQ(at(0, 0), src[1023]);
  EXPECT_EQ(at(0, 7), src[7 * 1024 + 1023]);
  // A small rectangle, and one crossing the bottom-right corner, round trip.
  const uint16_t block[6] = {1, 2, 3, 4, 5, 6};
  uint16_t back[6] = {};
  for (auto [x, y] : {std::pair{100, 100}, {1022, 511}}) {
    sw_vram_transfer_in(x, y, 3, 2, block);
    sw_vram_transfer_out(x, y, 3, 2, back);
    EXPECT_EQ(std::memcmp(block, back, sizeof block), 0) << x;
  }
  EXPECT_EQ(at(0, 511), 3);  // (1022 + 2, 511) wrapped
  EXPECT_EQ(at(0, 0), 6);    // (1024, 512) wrapped
  // A null buffer or an empty size does nothing.
  sw_vram_transfer_in(0, 0, 4, 4, nullptr);
  sw_vram_transfer_in(0, 0, 0, 4, block);
  EXPECT_EQ(at(0, 0), 6);
}

TEST_F(SwRect, ScaleAndDisplayOutput) {
  EXPECT_EQ(sw_renderer_set_scale(0), 1);
  EXPECT_EQ(sw_renderer_set_scale(-3), 1);
  EXPECT_EQ(sw_renderer_set_scale(7), 4);
  EXPECT_EQ(sw_renderer_scale(), 4);
  ASSERT_EQ(sw_renderer_set_scale(1), 1);
  const struct {
    uint16_t pixel;
    uint32_t argb;
  } cases[] = {{0x7FFF, 0xFFFFFFFFu}, {0x8000, 0xFF000000u}, {0x001F, 0xFFFF0000u},
               {0x7C00, 0xFF0000FFu}, {0x0010, 0xFF840000u}};
  for (const auto& c : cases) {
    at(0, 0) = c.pixel;
    uint32_t out = 0;
    EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 1, 1), 1);
    EXPECT_EQ(out, c.argb) << std::hex << c.pixel;
  }
  // x 1020, w 8 reads columns 1020-1023 then 0-3; pitch is in bytes.
  for (int i = 0; i < 8; ++i) at((1020 + i) & 1023, 9) = static_cast<uint16_t>(i + 1);
  uint32_t row[2][10] = {};
  EXPECT_EQ(sw_render_display(&row[0][0], sizeof row[0], 1020, 9, 8, 2), 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row[0][i], 0xFF000000u | ((i + 1) << 3 | (i + 1) >> 2) << 16);
  EXPECT_EQ(row[1][0], 0xFF000000u);
  EXPECT_EQ(sw_render_display(&row[0][0], 40, 0, 0, 4, 0), 0);
  // Scale 2: a 320 x 240 area gives 640 x 480 pixels, black until drawn.
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  std::vector<uint32_t> hi(640 * 480, 1);
  EXPECT_EQ(sw_render_display_hires(hi.data(), 640 * 4, 0, 0, 320, 240), 640 * 480);
  EXPECT_EQ(std::count(hi.begin(), hi.end(), 0xFF000000u), 640 * 480);
  // Fills, pixel writes, copies and uploads reach the hi-res buffer.
  sw_fill_rect(0, 0, 2, 1, 0x001F);
  sw_vram_write(2, 0, 0x03E0);
  sw_copy_rect(0, 0, 3, 0, 1, 1);
  const uint16_t up = 0x7C00;
  sw_vram_transfer_in(4, 0, 1, 1, &up);
  uint32_t px[2][10];
  sw_render_display_hires(&px[0][0], sizeof px[0], 0, 0, 5, 1);
  const uint32_t want[5] = {0xFFFF0000u, 0xFFFF0000u, 0xFF00FF00u, 0xFFFF0000u, 0xFF0000FFu};
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(px[r][i], want[i / 2]) << r << "," << i;
}

// Interlaced 480-line display not drawing to the displayed field.
class SwInterlace : public SwFixture {
 protected:
  void SetUp() override {
    SwFixture::SetUp();
    saved_ = {vertical_interlace, vres, draw_to_display, lcf, display_area_y};
    vertical_interlace = 1;
    vres = 1;
    draw_to_display = 0;
    lcf = 1;
    display_area_y = 0;
  }
  void TearDown() override {
    vertical_interlace = saved_[0];
    vres = saved_[1];
    draw_to_display = saved_[2];
    lcf = saved_[3];
    display_area_y = saved_[4];
    SwFixture::TearDown();
  }
  std::array<int32_t, 5> saved_{};
};

TEST_F(SwInterlace, OnlyTheDrawnParityIsWritten) {
  ASSERT_EQ(gpu_raster_skipped_row(), 1);
  ASSERT_EQ(sw_renderer_set_scale(2), 2);
  sw_draw_flat_triangle(0, 0, 16, 0, 0, 16, 0x7FFF);
  sw_draw_flat_rect(20, 0, 4, 4, 0x7FFF);
  sw_draw_line(30, 0, 30, 3, 0x7FFF);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(at(0, y) != 0, y % 2 == 0) << y;
    EXPECT_EQ(at(20, y) != 0, y % 2 == 0) << y;
    EXPECT_EQ(at(30, y) != 0, y % 2 == 0) << y;
  }
  // Hi-res rows 0-1, 4-5, ... are written.
  uint32_t px[8][64];
  sw_render_display_hires(&px[0][0], sizeof px[0], 0, 0, 32, 4);
  for (int r = 0; r < 8; ++r) {
    const bool drawn = (r / 2) % 2 == 0;
    EXPECT_EQ(px[r][0] == 0xFFFFFFFFu, drawn) << r;
    EXPECT_EQ(px[r][40] == 0xFFFFFFFFu, drawn) << r;
    EXPECT_EQ(px[r][60] == 0xFFFFFFFFu, drawn) << r;
  }
}

}  // namespace
