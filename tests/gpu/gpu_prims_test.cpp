// Polygons, lines and rectangles as they reach the back end.
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_test_util.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"

using gpu_test::draws;
using gpu_test::gpu_script;
using gpu_test::Lines;
using gpu_test::only;

namespace {

// Drawing area 0,0 .. 1023,511 and no offset.
const std::string kArea = "gp0 E3000000/E407FFFF\n";

// One script and the draw calls it must produce, in order. An empty expected list means that
// nothing may be drawn. The name also becomes the last part of the test's name, so it must be
// unique within its suite and use only letters, digits and underscores.
struct DrawCase {
  const char* name;
  std::string script;
  Lines expected;
};

// GoogleTest finds this overload by argument type and prints the case's name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class GpuDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(GpuDraw, ReachesTheBackEnd) {
  // The area commands go first so that drawing is not culled for lack of an area; a case can still
  // narrow the area with its own E4 word. Only draw calls are compared, so state calls do not
  // appear in the expected lists. In those lists a palette word of 7802 shows as 32 480: (0x7802 &
  // 0x3F) * 16 = 32 and 0x7802 >> 6 = 480.
  EXPECT_EQ(draws(gpu_script(kArea + GetParam().script)), GetParam().expected);
}

// Vertex words hold y in the high half and x in the low, both 11-bit signed, so 0x600 is -512. A
// triangle from -512 to 511 is 1023 wide and drawn; to 512 it is 1024 and dropped. Quads are split
// into vertices 0, 1, 2 and 2, 1, 3, and each half is tested on its own: with x -700 and 400 the
// first half is 1100 wide and dropped, yet the second is drawn. Axis-aligned quads become
// rectangles when textured or semi-transparent, but the opaque flat one stays two triangles.
INSTANTIATE_TEST_SUITE_P(
    Polygons, GpuDraw,
    ::testing::Values(
        DrawCase{"flat_triangle", "gp0 200000FF/00000000/00000010/00100000\n",
                 {"gr draw_flat_triangle 0 0 16 0 0 16 001F"}},
        DrawCase{"flat_triangle_with_offset",
                 "gp0 E500A00A\ngp0 200000FF/00000000/00000010/00100000\n",
                 {"gr draw_flat_triangle 10 20 26 20 10 36 001F"}},
        DrawCase{"shaded_triangle",
                 "gp0 300000FF/00000000/0000FF00/00000010/00FF0000/00100000\n",
                 {"gr draw_gouraud_triangle 0 0 001F 16 0 03E0 0 16 7C00"}},
        DrawCase{"textured_triangle",
                 "gp0 24808080/00000000/78020201/00000010/01250403/00100000/00000605\n",
                 {"gr draw_textured_triangle 0 0 1 2 16 0 3 4 0 16 5 6 32 480 125"}},
        DrawCase{"shaded_textured_triangle_raw",
                 "gp0 35102030/00000000/78020201/00405060/00000010/01250403/00708090/00100000/"
                 "00000605\n",
                 {"gr draw_shaded_textured_triangle 0 0 1 2 102030 16 0 3 4 405060 0 16 5 6 "
                  "708090 32 480 125 1"}},
        DrawCase{"opaque_flat_quad_is_two_triangles",
                 "gp0 280000FF/00000000/00000010/00100000/00100010\n",
                 {"gr draw_flat_triangle 0 0 16 0 0 16 001F",
                  "gr draw_flat_triangle 0 16 16 0 16 16 001F"}},
        DrawCase{"semi_transparent_axis_aligned_flat_quad_is_one_rectangle",
                 "gp0 2A0000FF/00000000/00000010/00100000/00100010\n",
                 {"gr draw_flat_rect 0 0 16 16 001F"}},
        DrawCase{"shaded_quad", "gp0 380000FF/0/0000FF00/10/00FF0000/00100000/00FFFFFF/00100010\n",
                 {"gr draw_gouraud_triangle 0 0 001F 16 0 03E0 0 16 7C00",
                  "gr draw_gouraud_triangle 0 16 7C00 16 0 03E0 16 16 7FFF"}},
        DrawCase{"axis_aligned_textured_quad_is_a_rectangle",
                 "gp0 2C808080/00000000/78020000/00000010/01250010/00100000/00001000/00100010/"
                 "00001010\n",
                 {"gr draw_textured_rect 0 0 16 16 0 0 32 480 125"}},
        DrawCase{"mirrored_textured_quad_is_a_scaled_rectangle",
                 "gp0 2C808080/00000000/78020010/00000010/01250000/00100000/00001010/00100010/"
                 "00001000\n",
                 {"gr draw_textured_rect_scaled 0 0 16 16 16 0 0 16 32 480 125"}},
        DrawCase{"triangle_1023_wide_is_drawn",
                 "gp0 200000FF/00000600/000001FF/00100000\n",
                 {"gr draw_flat_triangle -512 0 511 0 0 16 001F"}},
        DrawCase{"triangle_1024_wide_is_not_drawn", "gp0 200000FF/00000600/00000200/00100000\n",
                 {}},
        DrawCase{"quad_with_oversized_first_half_draws_its_second",
                 "gp0 280000FF/00000544/00000190/00640000/00640190\n",
                 {"gr draw_flat_triangle 0 100 400 0 400 100 001F"}},
        DrawCase{"triangle_outside_the_drawing_area_is_culled",
                 "gp0 E4019064\ngp0 200000FF/00C800C8/00C800D8/00D800C8\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines obey the same limit: -1 to 1023 is 1024 wide and dropped. A polyline looks for its
// terminator only from the third vertex, so 50055005 as the second is the point 5,5. The command
// after a polyline shows that the terminator really ended it. A width of 0x400 is clamped to 1023
// for a flat rectangle but masked to 0 for a textured one, which then draws nothing. The dots lie
// at 200,200, outside an area that ends at 100,100, and only the flat one is culled.
INSTANTIATE_TEST_SUITE_P(
    LinesAndRectangles, GpuDraw,
    ::testing::Values(
        DrawCase{"line_1023_wide", "gp0 400000FF/00000000/000003FF\n",
                 {"gr draw_line 0 0 1023 0 001F"}},
        DrawCase{"line_1024_wide_is_not_drawn", "gp0 400000FF/000007FF/000003FF\n", {}},
        DrawCase{"shaded_line", "gp0 500000FF/00000000/0000FF00/00100010\n",
                 {"gr draw_shaded_line 0 0 001F 16 16 03E0"}},
        DrawCase{"polyline_takes_a_terminator_pattern_as_its_second_vertex",
                 "gp0 480000FF/00000000/50055005/00100010/55555555\n"
                 "gp0 400000FF/00000000/00000001\n",
                 {"gr draw_line 0 0 5 5 001F", "gr draw_line 5 5 16 16 001F",
                  "gr draw_line 0 0 1 0 001F"}},
        DrawCase{"polyline_skips_an_oversized_segment_and_goes_on_from_its_end",
                 "gp0 480000FF/000007FF/000003FF/00100010/55555555\n",
                 {"gr draw_line 1023 0 16 16 001F"}},
        DrawCase{"shaded_polyline",
                 "gp0 580000FF/00000000/0000FF00/00100010/55555555\ngp0 02000000/0/00010010\n",
                 {"gr draw_shaded_line 0 0 001F 16 16 03E0", "gr fill_rect 0 0 16 1 0000"}},
        DrawCase{"free_rectangle_size_is_clamped", "gp0 600000FF/00000000/01FF0400\n",
                 {"gr draw_flat_rect 0 0 1023 511 001F"}},
        DrawCase{"textured_rectangle_size_is_masked", "gp0 648080FF/0/78020000/01FF0400\n", {}},
        DrawCase{"flat_dot_outside_the_area_is_culled_textured_dot_is_not",
                 "gp0 E4019064\ngp0 680000FF/00C800C8\ngp0 6C808080/00C800C8/78020000\n",
                 {"gr draw_textured_rect 200 200 1 1 0 0 32 480 000"}},
        DrawCase{"sprite_takes_its_page_from_the_environment",
                 "gp0 E1000125\ngp0 7C808080/00100010/78020403\n",
                 {"gr draw_textured_rect 16 16 16 16 3 4 32 480 125"}},
        DrawCase{"eight_by_eight_flat", "gp0 700000FF/00100010\n",
                 {"gr draw_flat_rect 16 16 8 8 001F"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuPolygon, TexturedTriangleTakesItsPageEvenWhenRejected) {
  gpu_script(kArea + "gp0 24808080/00000600/78020201/00000200/01250403/00100000/00000605\n");
  // The low nine bits of GPUSTAT mirror the texture page. The triangle is 1024 wide and not drawn,
  // but its page 0x125 must still be stored because later sprites take their page from there.
  EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x125u);
}

TEST(GpuPolygon, ModulationAndBlendStateComeBeforeTheDraw) {
  const Lines out = gpu_script(
      kArea + "gp0 E1000040\n"  // semi-transparency mode 2
              "gp0 26102030/00000000/78020201/00000010/01250403/00100000/00000605\n");
  const Lines state = only(out, "gr set_");
  // The command colour 102030 holds red in its low byte, so the factors are 0x30 = 48, 0x20 = 32
  // and 0x10 = 16.
  ASSERT_GE(state.size(), 2u);
  EXPECT_NE(std::find(state.begin(), state.end(), "gr set_color_modulation 48 32 16 0"),
            state.end());
  // The page attribute of the command (mode 1) replaced the environment's.
  EXPECT_NE(std::find(state.begin(), state.end(), "gr set_semi_transparency 1 1"), state.end());
  EXPECT_EQ(draws(out).size(), 1u);
  // The precise and perspective state is reset for every triangle.
  EXPECT_FALSE(only(out, "gr set_precise_triangle 0").empty());
  EXPECT_FALSE(only(out, "gr set_perspective_triangle 0").empty());
}

// Textured rectangles (32 x 16 at x 8, 144 and 280 of a 320-wide display)
// under the 16:9 squash with HUD sprite anchoring: each is narrowed to 3/4
// about the edge or the centre of the third its centre lies in, so a corner
// HUD stays in its corner; without the anchoring, or at 4:3, it is drawn as
// the game placed it.
TEST(GpuWidescreen, HudSpritesKeepToTheirThirdOfTheScreen) {
  const std::string rects =
      "gp0 64808080/00100008/78020000/00100020\n"
      "gp0 64808080/00100090/78020000/00100020\n"
      "gp0 64808080/00100118/78020000/00100020\n";
  struct Case {
    int num, den, hud_sprt, mode;
    Lines expected;
  };
  // The plain call has one size for screen and texture. The scaled call used under the squash also
  // carries the 32 x 16 source size, because the whole sprite is still sampled into 24 columns.
  const Lines plain = {"gr draw_textured_rect 8 16 32 16 0 0 32 480 000",
                       "gr draw_textured_rect 144 16 32 16 0 0 32 480 000",
                       "gr draw_textured_rect 280 16 32 16 0 0 32 480 000"};
  // The factor is (4/3) / (16/9) = 3/4, so 32 becomes 24. The sprite centres 24, 160 and 296 fall
  // in the left, middle and right thirds, which are anchored at 0, 160 and 320: 8 * 3/4 = 6, 160 -
  // 16 * 3/4 = 148 and 320 - 40 * 3/4 = 290.
  const Case cases[] = {
      {16, 9, 1, 1,
       {"gr draw_textured_rect_scaled 6 16 24 16 0 0 32 16 32 480 000",
        "gr draw_textured_rect_scaled 148 16 24 16 0 0 32 16 32 480 000",
        "gr draw_textured_rect_scaled 290 16 24 16 0 0 32 16 32 480 000"}},
      {16, 9, 0, 1, plain},
      {4, 3, 1, 0, plain},
  };
  for (const Case& c : cases) {
    gpu_test::gpu_script_reset();
    // The widescreen settings are reset before each case and once more after the loop, so that
    // neither the next case nor a later test inherits a squash.
    ws_state_reset();
    gpu_ws_configure(c.num, c.den, 0, c.hud_sprt, c.mode);
    gpu_ws_set_full_2d(1);
    // The expected positions apply only while the picture is not presented as native 4:3, so the
    // case stops here if it is.
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(draws(gpu_test::gpu_script_run(kArea + "gp1 08000001\n" + rects)), c.expected)
        << c.num << ":" << c.den << " hud_sprt " << c.hud_sprt;
  }
  ws_state_reset();
}

TEST(GpuRender, SkipFieldIsSentOnceUntilTheBackEndChanges) {
  gpu_test::gpu_script_reset();
  const std::string tri = "gp0 200000FF/00000000/00000010/00100000\n";
  gpu_test::gpu_script_run(kArea + tri + tri);
  EXPECT_EQ(only(gpu_test::log_sink(), "gr set_skip_field"), Lines{"gr set_skip_field -1"});
  // Installing a table counts as a change even when it is the same one, because a newly installed
  // back end cannot be assumed to hold the value. The log keeps growing across runs, so the total
  // of 2 includes the first call.
  gr_use_table(&gpu_test::kRecordingBackend);
  gpu_test::gpu_script_run(tri);
  EXPECT_EQ(only(gpu_test::log_sink(), "gr set_skip_field").size(), 2u);
}

TEST(GpuRender, FillSkipsTheUndrawnInterlaceField) {
  // 480-line interlace, display at y 1: rows of parity 1 are not drawn.
  const Lines out = gpu_script("gp1 08000024\ngp1 05000400\ngp0 02000000/00020000/00050010\n");
  // The fill covers rows 2 to 6. Rows 3 and 5 have parity 1 and are left out, so it reaches the
  // back end as three fills of one row each.
  EXPECT_EQ(only(out, "gr fill_rect"),
            (Lines{"gr fill_rect 0 2 16 1 0000", "gr fill_rect 0 4 16 1 0000",
                   "gr fill_rect 0 6 16 1 0000"}));
  // The value is the parity of the skipped rows, and -1, as after the reset below, means that no
  // row is skipped.
  EXPECT_EQ(gpu_raster_skipped_row(), 1);
  gpu_script("");
  EXPECT_EQ(gpu_raster_skipped_row(), -1);
}

TEST(GpuPrecise, SizeRejectionUsesTheMiddleVertex) {
  gpu_test::gpu_script_reset();
  const int32_t xs[4] = {0, 1023, 0, -1};
  const int32_t ys[4] = {0, 0, 511, 0};
  EXPECT_EQ(gpu_triangle_rejected(xs, ys, 0, 2), 0);
  // The two indices name the outer vertices, and vertex 1 always joins them, matching a quad's
  // second half of 2, 1, 3. Vertices 2 and 3 alone span just 1 pixel; it is x 1023 of vertex 1
  // that makes the width 1024.
  EXPECT_NE(gpu_triangle_rejected(xs, ys, 2, 3), 0);  // -1 .. 1023
  const int32_t tall[3] = {0, 0, 512};
  // Height has its own limit: the 511 in the first check passes, and 512 is rejected.
  EXPECT_NE(gpu_triangle_rejected(xs, tall, 0, 2), 0);
}

}  // namespace
