// The display description, scan-out, colour tables and VRAM dirty rows.
#include <gtest/gtest.h>

#include <vector>

#include "base/env_switch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_util.h"
#include "gpu/gpu_vram_dirty.h"

using gpu_test::gpu_script;

namespace {

// Runs short command scripts and checks what the display side makes of them: the picture's size
// and placement, its pixels in 15-bit and 24-bit modes, and the rows marked dirty. A call to
// gpu_script starts from a reset GPU, while gpu_script_run carries on from the current state,
// which the hold and dirty-row tests depend on. This helper returns the description as it stands
// after the script. The screen kind and dirty tracking are set by calls outside the scripts, so
// the tests that change them finish by selecting the raw picture and turning tracking off.
GpuDisplayInfo info_after(const std::string& script) {
  gpu_script(script);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info;
}

TEST(GpuDisplayInfo, DefaultRangesInThe320ModeGive320By240) {
  const GpuDisplayInfo info = info_after("gp1 08000001\n");
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.screen_height, 240);
  EXPECT_EQ(info.screen_offset_y, 0);
  EXPECT_EQ(info.placed, 0);
  EXPECT_EQ(info.disabled, 1);
  // Straight after reset the horizontal mode is 256 pixels.
  EXPECT_EQ(info_after("").width, 256);
}

TEST(GpuDisplayInfo, WidthFallsBackToTheModeTableWithoutARange) {
  // GP1(06h) with 0 makes the horizontal range empty, leaving only the mode to give a width. Bit 6
  // selects 368 whatever bits 0-1 hold.
  EXPECT_EQ(info_after("gp1 06000000\ngp1 08000040\n").width, 368);
  EXPECT_EQ(info_after("gp1 06000000\ngp1 08000003\n").width, 640);
}

TEST(GpuDisplayInfo, EmptyVerticalRangeInPalStillGives240) {
  // Bit 3 of the mode selects PAL, and GP1(07h) with 0 makes the vertical range empty.
  const GpuDisplayInfo info = info_after("gp1 08000009\ngp1 07000000\n");
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.screen_height, 240);
}

TEST(GpuDisplayInfo, SmallPictureIsPlacedInsideTheStandardWindow) {
  // x range 1000..2000 in the 640 mode: 252 wide inside a 640 window.
  const GpuDisplayInfo info = info_after("gp1 067D03E8\ngp1 08000003\n");
  // 1000 clocks at 4 per pixel are 250, which is rounded to a multiple of four, 252.
  EXPECT_EQ(info.width, 252);
  EXPECT_EQ(info.placed, 1);
  EXPECT_EQ(info.placed_width, 640);
  EXPECT_EQ(info.placed_x, 98);
  EXPECT_EQ(info.placed_height, 240);
  EXPECT_EQ(info.placed_y, 0);
  // The buffer must hold the whole window, placed_width x placed_height, not just the 252-wide
  // picture.
  std::vector<uint32_t> frame(640 * 240);
  EXPECT_EQ(gpu_display_stage_placed(&info, frame.data()), 240);
  // The picture starts at column 98, so the first pixel belongs to the border, which is filled
  // with opaque black.
  EXPECT_EQ(frame[0], 0xFF000000u);
}

TEST(GpuDisplayInfo, FifteenBitPixelsExpandFiveBitsToEight) {
  gpu_script("gp0 A0000000/0/00010002/7FFF0421\ngp1 08000001\n");
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // The low half of the data word is the first pixel. 0x0421 has 1 in each channel, which becomes
  // 8; 31 becomes 255, not the 248 a plain shift would give.
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF080808u);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFFFFFFFu);
}

TEST(GpuDepth24, PixelsReadAsAByteStreamAndTheRowEndIsBlack) {
  // Bytes 01 02 03 04 05 06 at (0,0): pixel 0 = 01 02 03, pixel 1 = 04 05 06.
  gpu_script("gp0 A0000000/0/00010004/04030201/00000605\ngp1 08000011\n");
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.depth24, 1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF010203u);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF040506u);
  // A VRAM row is 2048 bytes. Pixel 682 would need bytes 2046 to 2048, one past the end, so it is
  // black and does not wrap.
  EXPECT_EQ(gpu_display_pixel_argb(&info, 682, 0), 0xFF000000u);
  // Column 1023 starts at byte 2046, leaving two bytes, too few for even one pixel. The filler
  // value shows that all eight outputs are written.
  info.display_x = 1023;
  std::vector<uint32_t> row(8, 0x12345678u);
  gpu_depth24_present_row(&info, 0, row.data(), 8);
  for (uint32_t p : row) EXPECT_EQ(p, 0xFF000000u);
}

TEST(GpuDepth24, HeightChangeHoldsPresentationForThreeFrames) {
  gpu_script("gp1 08000011\ngp1 07040010\n");  // 24-bit, range 16..256 (height 240)
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  gpu_test::gpu_script_run("gp1 07040010\nvblank\n");  // same height: no hold
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  gpu_test::gpu_script_run("gp1 07038010\n");  // range 16..224
  int held = 0;
  // Five frames are sampled so that the test sees the hold end as well as last.
  for (int i = 0; i < 5; ++i) {
    gpu_test::gpu_script_run("vblank\n");
    held += gpu_depth24_present_hold_tick();
  }
  EXPECT_EQ(held, 3);
}

TEST(GpuDepth24, UploadSpanLimitsWholePixels) {
  std::string upload = "gp1 08000011\ngp0 A0000000/0/00010064";  // 100 columns
  // Two columns travel in each word, so 50 words complete the upload.
  for (int i = 0; i < 50; ++i) upload += "/0";
  gpu_script(upload + "\n");
  // 100 columns hold 200 bytes: 66 whole pixels.
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 66);
  // Column 100 is the end of the uploaded span, so no whole pixel is left there.
  EXPECT_EQ(gpu_depth24_rgb_limit(100, 320), 0);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
}

TEST(ColorLut, PassThroughExpandsAndCrtLiftsBlack) {
  // A null configuration is valid and gives the pass-through table, whereas a null table, at the
  // end of this test, does not count as pass-through.
  ColorLut* raw = color_lut_create(nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(raw), 1);
  uint8_t r, g, b;
  color_lut_map555(raw, 0x7FFF, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  color_lut_map555(raw, 0x0421, &r, &g, &b);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(g, 8);
  EXPECT_EQ(b, 8);
  color_lut_destroy(raw);

  const ColorLutConfig crt{1, -1.0, 0};
  ColorLut* lut = color_lut_create(&crt);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(lut), 0);
  color_lut_map555(lut, 0, &r, &g, &b);
  EXPECT_EQ(r, 13);
  EXPECT_EQ(g, 13);
  EXPECT_EQ(b, 13);
  color_lut_destroy(lut);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, TrinitronIgnoresStrength) {
  // The two configurations differ only in their second field, so equal output shows that model 3
  // does not use it.
  const ColorLutConfig a{3, 0.0, 0}, b{3, 1.0, 0};
  ColorLut* la = color_lut_create(&a);
  ColorLut* lb = color_lut_create(&b);
  for (uint16_t px : {0x0000, 0x1234, 0x7FFF, 0x03E0}) {
    uint8_t r1, g1, b1, r2, g2, b2;
    color_lut_map555(la, px, &r1, &g1, &b1);
    color_lut_map555(lb, px, &r2, &g2, &b2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(b1, b2);
  }
  color_lut_destroy(la);
  color_lut_destroy(lb);
}

TEST(ColorLut, ScreenKindNamesAreExact) {
  int32_t model = 7;
  EXPECT_EQ(screen_kind_from_name("composite", &model), 1);
  EXPECT_EQ(model, 2);
  EXPECT_EQ(screen_kind_from_name("CRT", &model), 0);
  // Case and trailing spaces count, and a failed lookup leaves the model as it was, still 2 from
  // the successful one.
  EXPECT_EQ(screen_kind_from_name("crt ", &model), 0);
  EXPECT_EQ(model, 2);
  EXPECT_EQ(screen_kind_from_name(nullptr, &model), 0);
}

TEST(GpuScreenKind, ConfiguredModelChangesTheScanOut) {
  gpu_script("gp0 A0000000/0/00010002/00000000\ngp1 08000001\n");
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // The description was taken before the model changed, so the model is applied as each pixel is
  // read and is not stored in the description.
  gpu_set_screen_kind(1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF0D0D0Du);
  gpu_set_screen_kind(9);  // out of range: raw
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
}

TEST(GpuVramDirty, TracksRowsOnlyWhileOn) {
  gpu_vram_dirty_set_tracking(0);
  gpu_vram_dirty_mark_rows(3, 1);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  // Turning tracking on starts with every row dirty, so nothing written while it was off is
  // missed.
  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  // Rows wrap at 512: this marks 510, 511, 0 and 1. The mask has one bit per row, so rows 0 and 1
  // are bits 0-1 of word 0, and 510 = 7 * 64 + 62 gives bits 62-63 of word 7.
  gpu_vram_dirty_mark_rows(510, 4);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
  const uint64_t* mask = gpu_vram_dirty_mask();
  EXPECT_EQ(mask[0], 3u);
  EXPECT_EQ(mask[7], 3ull << 62);
  // The CPU-to-VRAM data path marks the rows it writes.
  gpu_vram_dirty_clear();
  gpu_script("gp0 A0000000/00050000/00010001/0\n");
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);  // the reset cleared VRAM: all dirty
  gpu_vram_dirty_clear();
  gpu_test::gpu_script_run("gp0 A0000000/00070000/00010001/0\n");
  EXPECT_EQ(gpu_vram_dirty_row_count(), 1);
  // A height beyond 512 marks each row once; the count does not exceed the number of rows.
  gpu_vram_dirty_mark_rect(0, 0, 1, 600);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_set_tracking(0);
}

}  // namespace
