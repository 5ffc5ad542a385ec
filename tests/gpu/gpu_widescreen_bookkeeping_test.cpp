// What the GP0 executor does for widescreen around each command: the view a
// command is drawn with and the clearing of the wide margins, and the second
// dispatch of a shared UI element in a split-screen match.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "render/gl/gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_test_util.h"
#include "widescreen/local_viewport.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_backdrop_cover.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"
#include "widescreen/ws_view.h"

using gpu_test::draws;
using gpu_test::Lines;
using gpu_test::only;

namespace {

const std::string kArea = "gp0 E3000000/E407FFFF\n";
constexpr int32_t kSource = 0x00012340;

void reset_all() {
  gpu_test::gpu_script_reset();
  ws_state_reset();
  ws_view_reset_for_test();
  ws_ui_prepass_clear();
}

// Writes the words as a DMA transfer from `source` would (a CPU write
// through the bus is sourced at the port).
Lines run_from(uint32_t source, const std::vector<uint32_t>& words) {
  for (uint32_t w : words) {
    gpu_set_gp0_source(source);
    gpu_write_gp0(w);
  }
  return gpu_test::log_sink();
}

// A packet's header word in RAM for the tagging calls: a DMA list packet
// (its word count, the end marker) at `header`, the words after it.
constexpr uint32_t kHeader = 0x80012340u;

void put_packet(uint32_t header, const std::vector<uint32_t>& words) {
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t head = static_cast<uint32_t>(words.size()) << 24 | 0xFFFFFF;
  std::memcpy(ram + (header & 0x1FFFFC), &head, 4);
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(ram + (header & 0x1FFFFC) + 4 + 4 * i, &words[i], 4);
}

// A GP0 vertex word.
uint32_t xy(int x, int y) { return static_cast<uint32_t>(y & 0x7FF) << 16 | static_cast<uint32_t>(x & 0x7FF); }

Lines views_and_clears(const Lines& out) {
  Lines v;
  for (const std::string& l : out)
    if (l.rfind("gr wide_set_view", 0) == 0 || l.rfind("gr wide_clear_margins", 0) == 0) v.push_back(l);
  return v;
}

// Views on with a packet view of its own: the packet's view is sent for
// every command, and the margins of a displayed buffer are cleared once per
// frame before the first drawing there; a left-HUD packet of native-wide
// mode gets the zero view; nothing is sent while no view anchor is set.
TEST(GpuWidescreenView, PacketViewsZeroViewsAndMarginClearing) {
  const std::vector<uint32_t> tri = {0x200000FFu, 0x00000000u, 0x00000010u, 0x00100000u};
  std::vector<uint32_t> two_tris = tri;
  two_tris.insert(two_tris.end(), tri.begin(), tri.end());
  const std::string clear = "gr wide_clear_margins 0 0 512 0000 3";
  const std::string packet = "gr wide_set_view 1 5 3 13", zero = "gr wide_set_view 1 0 0 0";
  struct Case {
    const char* name;
    int mode, manual;
    uint32_t hud_lo, hud_hi;
    std::string setup;
    Lines expected;
  };
  const Case cases[] = {
      {"packet view, displayed buffer", 0, 1, 0, 0, kArea, {clear, packet, packet}},
      {"area not at a display start", 0, 1, 0, 0, "gp0 E3000010/E407FFFF\n", {packet, packet}},
      {"left HUD packet, native-wide", 2, 1, kSource, kSource + 0x100, kArea, {clear, zero, zero}},
      {"other packet, native-wide", 2, 1, kSource + 4, kSource + 0x100, kArea, {clear, packet, packet}},
      {"empty left HUD range", 2, 1, kSource + 0x100, kSource, kArea, {clear, packet, packet}},
      {"no view anchor", 0, 0, 0, 0, kArea, {}},
  };
  for (const Case& c : cases) {
    reset_all();
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    gpu_ws_set_full_2d(1);
    if (c.mode == 2) ASSERT_EQ(ws_native_wide_active(), 1) << c.name;
    ws_view_manual = c.manual;
    ws_nw_left_hud_packet_lo = c.hud_lo;
    ws_nw_left_hud_packet_hi = c.hud_hi;
    ws_view_set_for_test(1, WsView{0, 4, 4}, WsView{5, 3, 13});
    gpu_test::gpu_script_run("gp1 05000000\n" + c.setup);
    if (c.mode == 2) ASSERT_EQ(ws_native_wide_active(), 1) << c.name << " after the set-up";
    gpu_test::log_sink().clear();
    const Lines out = run_from(static_cast<uint32_t>(kSource) | 0x80000000u, two_tris);
    EXPECT_EQ(views_and_clears(out), c.expected) << c.name;
    EXPECT_EQ(draws(out).size(), 2u) << c.name;
  }
  reset_all();
}

// The margins of a row are cleared again in the next frame, and with a view
// without spare width never.
TEST(GpuWidescreenView, MarginsAreClearedOncePerFrameAndOnlyWithSpareWidth) {
  const std::string tri = "gp0 200000FF/00000000/00000010/00100000\n";
  static uint64_t frames = 0;
  static const PsxHostLink host{&frames};
  for (int spare : {4, 0}) {
    reset_all();
    frames = 10;
    psx_link_install_host(&host);
    ws_view_manual = 1;
    ws_view_set_for_test(1, WsView{0, spare, spare}, WsView{0, 0, 0});
    gpu_test::gpu_script_run("gp1 05000000\n" + kArea);
    gpu_test::log_sink().clear();
    gpu_test::gpu_script_run(tri + tri);
    frames = 11;
    gpu_test::gpu_script_run(tri);
    EXPECT_EQ(only(gpu_test::log_sink(), "gr wide_clear_margins").size(), spare ? 2u : 0u) << spare;
  }
  psx_link_install_host(nullptr);
  reset_all();
}

// With the background layers configured in native-wide mode, a row's
// margins are cleared when the layers were rebuilt, not every frame.
TEST(GpuWidescreenView, LayerMarginsAreClearedPerLayerGeneration) {
  const std::string tri = "gp0 200000FF/00000000/00000010/00100000\n";
  static uint64_t frames = 0;
  static const PsxHostLink host{&frames};
  reset_all();
  frames = 20;
  psx_link_install_host(&host);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  g_bg2d_host_size = 0x1000;
  g_bg2d_host_generation = 1;
  gpu_test::gpu_script_run("gp1 05000000\n" + kArea);
  ASSERT_EQ(ws_native_wide_active(), 1);
  gpu_test::log_sink().clear();
  gpu_test::gpu_script_run(tri + tri);
  frames = 21;
  gpu_test::gpu_script_run(tri);
  EXPECT_EQ(only(gpu_test::log_sink(), "gr wide_clear_margins").size(), 1u);
  g_bg2d_host_generation = 2;
  gpu_test::gpu_script_run(tri);
  EXPECT_EQ(only(gpu_test::log_sink(), "gr wide_clear_margins").size(), 2u);
  g_bg2d_host_size = 0;
  g_bg2d_host_generation = 0;
  psx_link_install_host(nullptr);
  reset_all();
}

// A shared UI element of a split-screen match is dispatched once for each
// viewport (the opcode still counted once); every condition unmet leaves a
// single dispatch.
TEST(GpuWidescreenSplit, SharedUiElementsAreDrawnOncePerViewport) {
  const uint32_t words[3] = {0x60808080u, 0x001000A0u, 0x00100010u};
  struct Case {
    const char* name;
    int shared, mode, viewport, left_age, gate;
    size_t expected;
  };
  const Case cases[] = {
      {"shared entry", 1, 0, 1, 0, 0, 2},
      {"shared entry, scaled", 1, 1, 1, 8, 0, 2},
      {"entry not shared", 0, 0, 1, 0, 0, 1},
      {"no local viewport", 1, 0, 0, 0, 0, 1},
      {"native-wide", 1, 2, 1, 0, 0, 1},
      {"left split seen too long ago", 1, 0, 1, 9, 0, 1},
      {"state word not among the values", 1, 0, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    reset_all();
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    gpu_ws_set_full_2d(1);
    ws_auto_ui_squash = 1;
    ws_local_viewport_cfg = c.viewport;
    if (c.gate) {
      ws_local_viewport_state_addr = 0x80001000u;
      ws_local_viewport_state_values[0] = 0x12345678u;
      ws_local_viewport_state_value_count = 1;
    }
    gpu_test::gpu_script_run(kArea);
    split_recent_left_age = static_cast<uint8_t>(c.left_age);
    split_recent_right_age = 0;
    WsUiRecord& r = ws_ui_prepass[0];
    r = WsUiRecord{};
    r.key = psx_gpu_packet_key(static_cast<uint32_t>(kSource));
    r.word_count = 3;
    r.hash = ws_content_hash(words, 3);
    r.x = 160;
    r.w = 16;
    r.y = 16;
    r.h = 16;
    r.anchor_x = 160;
    r.shared = static_cast<uint8_t>(c.shared);
    r.opcode = 0x60;
    ws_ui_prepass_count = 1;
    ++ws_ui_prepass_gen;
    gpu_test::log_sink().clear();
    const uint32_t before = gp0_opcode_count[0x60];
    const Lines out = run_from(static_cast<uint32_t>(kSource), {words[0], words[1], words[2]});
    const Lines drawn = draws(out);
    EXPECT_EQ(drawn.size(), c.expected) << c.name;
    // Widened, the HUD transforms put one copy in each half of the screen
    // (off, both copies are the game's own).
    if (drawn.size() == 2 && c.mode != 0) EXPECT_NE(drawn[0], drawn[1]) << c.name;
    EXPECT_EQ(gp0_opcode_count[0x60] - before, 1u) << c.name;
    EXPECT_EQ(ws_shared_ui_copy, -1) << c.name;
  }
  reset_all();
}

}  // namespace

// The split-screen detector: drawing areas of exactly the left and the
// right half of a 320 x 240 picture in one frame make both ages 0 at the
// next vertical blank; a frame without the right half ages it; a change of
// the display width forgets both.
TEST(GpuWidescreenSplit, HalvesOfTheDisplaySetTheAges) {
  reset_all();
  gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n");
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_GE(info.height, 128);
  const int bottom = info.height - 1;
  auto area = [](int l, int t, int r, int b) {
    char line[64];
    std::snprintf(line, sizeof line, "gp0 E3%06X/E4%06X\n", t << 10 | l, b << 10 | r);
    return std::string(line);
  };
  gpu_test::gpu_script_run(area(0, 0, 159, bottom) + area(160, 0, 319, bottom) + "vblank\n");
  EXPECT_EQ(split_recent_left_age, 0);
  EXPECT_EQ(split_recent_right_age, 0);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  // A whole-screen area is neither half.
  gpu_test::gpu_script_run(area(0, 0, 319, bottom) + "vblank\n");
  EXPECT_EQ(split_recent_left_age, 1);
  EXPECT_EQ(split_recent_right_age, 1);
  for (int f = 0; f < 7; ++f) gpu_test::gpu_script_run(area(0, 0, 159, bottom) + "vblank\n");
  EXPECT_EQ(split_recent_left_age, 0);
  EXPECT_EQ(split_recent_right_age, 8);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  gpu_test::gpu_script_run(area(0, 0, 159, bottom) + "vblank\n");
  EXPECT_EQ(split_recent_right_age, 9);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  // 256 wide now: the ages start again.
  gpu_test::gpu_script_run("gp1 08000000\n" + area(0, 0, 127, bottom) + "vblank\n");
  EXPECT_EQ(split_recent_left_age, 0);
  EXPECT_EQ(split_recent_right_age, 255);
  reset_all();
}

// Tagged flat quads in a widened frame are continued into the side areas:
// a screen mask (a full-height strip at the left edge, a full-width bar)
// and a revealed right edge get rectangles of their colour out to the
// surface's edge; untagged quads and 4:3 frames get none.
TEST(GpuWidescreenSides, MasksAndRevealedEdgesReachTheSides) {
  struct Case {
    const char* name;
    int mode, tag;  // tag: 0 none, 1 screen mask, 2 reveal right edge
    int x0, y0, x1, y1;
    Lines sides;
  };
  const Case cases[] = {
      {"mask strip at the left edge", 2, 1, 0, 0, 10, 240, {"gr draw_flat_rect -53 0 53 240 0000"}},
      {"mask bar over the full width", 2, 1, 0, 0, 320, 20,
       {"gr draw_flat_rect -53 0 53 20 0000", "gr draw_flat_rect 320 0 53 20 0000"}},
      {"mask strip in the middle", 2, 1, 100, 0, 110, 240, {}},
      {"revealed right edge", 2, 2, 300, 50, 320, 100, {"gr draw_flat_rect 320 50 53 50 0000"}},
      {"untagged", 2, 0, 0, 0, 10, 240, {}},
      {"4:3", 0, 1, 0, 0, 10, 240, {}},
  };
  for (const Case& c : cases) {
    reset_all();
    gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n" + kArea);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    gpu_ws_configure(16, 9, 0, 0, c.mode == 0 ? 0 : 2);
    gpu_ws_set_full_2d(1);
    const std::vector<uint32_t> quad = {0x28000000, xy(c.x0, c.y0), xy(c.x1, c.y0), xy(c.x0, c.y1), xy(c.x1, c.y1)};
    put_packet(kHeader, quad);
    if (c.tag == 1) gpu_ws_tag_screen_mask_quad(kHeader);
    if (c.tag == 2) gpu_ws_tag_reveal_edge_quad(kHeader, 2);
    gpu_test::log_sink().clear();
    const Lines out = draws(run_from(kHeader + 4, quad));
    Lines sides;
    for (const std::string& l : out)
      if (l.rfind("gr draw_flat_rect", 0) == 0) sides.push_back(l);
    EXPECT_EQ(sides, c.sides) << c.name;
    EXPECT_FALSE(out.empty()) << c.name << ": the quad itself is drawn";
  }
  reset_all();
}

// A tagged repeated strip (period 16) drawn into a 320-wide area in a
// widened frame is continued by copies cut to the two 53-column sides; a
// period that would need more than 128 copies draws none; a tagged black
// reveal rectangle clears the side margins over its rows.
TEST(GpuWidescreenSides, RepeatedStripsAndRevealClears) {
  const std::vector<uint32_t> strip = {0x64808080, 0x00100000, 0x00000000, 0x00080010};  // (0, 16) 16 x 8
  auto run = [&](int tag, int period) {
    reset_all();
    gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\ngp0 E3000000/E403BD3F\n");
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    put_packet(kHeader, strip);
    if (tag == 1) gpu_ws_tag_repeat_rect(kHeader, period);
    if (tag == 2) gpu_ws_tag_black_reveal_rect(kHeader);
    gpu_test::log_sink().clear();
    return run_from(kHeader + 4, strip);
  };
  Lines rects;
  for (const std::string& l : draws(run(1, 16)))
    if (l.rfind("gr draw_textured_rect", 0) == 0) rects.push_back(l.substr(0, l.rfind(' ')));
  const Lines want = {"gr draw_textured_rect 0 16 16 8 0 0 0 0",    "gr draw_textured_rect -53 16 5 8 11 0 0 0",
                      "gr draw_textured_rect -48 16 16 8 0 0 0 0",  "gr draw_textured_rect -32 16 16 8 0 0 0 0",
                      "gr draw_textured_rect -16 16 16 8 0 0 0 0",  "gr draw_textured_rect 320 16 16 8 0 0 0 0",
                      "gr draw_textured_rect 336 16 16 8 0 0 0 0",  "gr draw_textured_rect 352 16 16 8 0 0 0 0",
                      "gr draw_textured_rect 368 16 5 8 0 0 0 0"};
  EXPECT_EQ(rects, want);
  // Period 1: 68 copies of the 16-wide strip reach each side, 136 in all:
  // more than 128, so only the strip itself is drawn. Period 2: 34 + 34.
  const auto count = [&](int period) {
    size_t n = 0;
    for (const std::string& l : draws(run(1, period))) n += l.rfind("gr draw_textured_rect", 0) == 0;
    return n;
  };
  EXPECT_EQ(count(1), 1u);
  EXPECT_EQ(count(2), 69u);
  const Lines cleared = only(run(2, 0), "gr wide_clear_margins");
  EXPECT_EQ(cleared, (Lines{"gr wide_clear_margins 0 16 8 0000 3"}));
  reset_all();
}

// A tagged feedback rectangle (15-bit texture read from the displayed frame
// buffer, drawn over a drawing area one display wide) that reaches the left
// or right edge of the picture fills that side's margin from the same place
// of the frame buffer's wide surface; one in the middle, an untagged one, an
// 8-bit texture or a texture outside the display buffers fills none.
TEST(GpuWidescreenSides, FeedbackRectanglesFillTheMarginsFromTheLastFrame) {
  struct Case {
    const char* name;
    int x;
    bool tagged;
    const char* page;  // E1 word
    Lines copies;
  };
  const Case cases[] = {
      {"reaches the left edge", -4, true, "E1000100", {"gr wide_feedback_rect 0 -41 5 -53 20 53 8 128 128 128 0"}},
      {"reaches the right edge", 310, true, "E1000100", {"gr wide_feedback_rect 0 18 5 320 20 53 8 128 128 128 0"}},
      {"in the middle", 100, true, "E1000100", {}},
      {"untagged", -4, false, "E1000100", {}},
      {"8-bit texture", -4, true, "E1000080", {}},
      {"texture beside the display buffers", -4, true, "E1000108", {}},
  };
  for (const Case& c : cases) {
    reset_all();
    gpu_test::gpu_script_run(std::string("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n") +
                             "gp0 E3000000/E403BD3F/" + c.page + "\n");
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const std::vector<uint32_t> rect = {0x64808080, xy(c.x, 20), 0x00000508, 0x00080010};
    put_packet(kHeader, rect);
    if (c.tagged) gpu_ws_tag_feedback_rect(kHeader);
    gpu_test::log_sink().clear();
    EXPECT_EQ(only(run_from(kHeader + 4, rect), "gr wide_feedback_rect"), c.copies) << c.name;
  }
  reset_all();
}

// Switching native-wide projection correction on turns PGXP and its
// projection tracking on and restarts the count of replaced vertices, which
// the widescreen debug record reports.
TEST(GpuWidescreenProjection, CorrectionSwitchRestartsTheCountAndNeedsPgxp) {
  reset_all();
  const int pgxp_was = pgxp_enabled();
  s_native_wide_projection_vertices = 7;
  uint64_t n = 0;
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 0);
  EXPECT_EQ(n, 7u);
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(pgxp_enabled(), 1);
  s_native_wide_projection_vertices = 3;
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 0);
  EXPECT_EQ(n, 0u);
  if (!pgxp_was) pgxp_set_enabled(0);
  reset_all();
}

namespace {
struct ProjectedDraw {
  ProjectedTriangle tri;
  int page, clut_x, clut_y, raw, semi, perspective;
};
std::vector<ProjectedDraw> g_projected;
}  // namespace

// With projection correction in a widened frame and the OpenGL back end, a
// textured quad with a vertex the GTE saturated at -1024 is drawn as two
// projected triangles from PGXP's homogeneous projections (the drawing
// offset added times w, texture coordinates and colour from the packet, the
// CLUT, page, raw and blend mode from its attributes) instead of its
// clamped words; one without a saturated or near vertex is drawn as usual.
TEST(GpuWidescreenProjection, SaturatedTexturedPolygonsAreRedrawnProjected) {
  static GpuGlLink link = kGpuAbsentGlLink;
  link.gl_backend_get = [] { return &gpu_test::kRecordingBackend; };
  link.gl_renderer_projective_supported = [] { return 1; };
  link.gl_renderer_draw_projected_triangle = [](const ProjectedTriangle* t, int page, int cx, int cy, int raw,
                                                int semi, int perspective) {
    g_projected.push_back(ProjectedDraw{*t, page, cx, cy, raw, semi, perspective});
  };
  const int pgxp_was = pgxp_enabled();
  for (const bool saturated : {true, false}) {
    reset_all();
    gpu_link_install_gl(&link);
    gr_set_backend(1);
    ASSERT_EQ(gr_backend(), 1);
    gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n" + kArea +
                             "gp0 E5000004\n");  // drawing offset x 4
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    psx_mod_set_native_wide_projection_correction(1);
    ASSERT_EQ(pgxp_projection_tracking(), 1);
    const int x0 = saturated ? -1024 : 10;
    const std::vector<uint32_t> quad = {0x2E808040, xy(x0, 10), 0x00410102, xy(50, 10), 0x002A0304,
                                        xy(10, 50),  0x00000506, xy(50, 50), 0x00000708};
    put_packet(kHeader, quad);
    // Each vertex word's projection: homogeneous x, y, w 2, limit 1.
    for (int k = 0; k < 4; ++k) {
      const int index = 1 + 2 * k;
      const uint32_t word = quad[static_cast<size_t>(index)];
      pgxp_test_seed_gte_sxy(2, word, gpu_sext11(word) << 16, gpu_sext11(word >> 16) << 16, 500, 1);
      const float rec[4] = {100.0f * k, 40.0f + k, 2.0f, 1.0f};
      pgxp_gte_set_projection(rec);
      pgxp_store_gte_reg(kHeader + 4 + 4 * static_cast<uint32_t>(index), 14);
    }
    g_projected.clear();
    gpu_test::log_sink().clear();
    const Lines drawn = draws(run_from(kHeader + 4, quad));
    if (saturated) {
      ASSERT_EQ(g_projected.size(), 2u);
      EXPECT_TRUE(drawn.empty()) << drawn.front();
      const ProjectedDraw& a = g_projected[0];
      EXPECT_EQ(a.page, 0x2A);
      EXPECT_EQ(a.clut_x, 0x10);
      EXPECT_EQ(a.clut_y, 1);
      EXPECT_EQ(a.raw, 0);
      EXPECT_EQ(a.semi, 1);
      const double want0[8] = {8.0, 40.0, 2.0, 2.0, 1.0, 0x40 / 255.0, 0x80 / 255.0, 0x80 / 255.0};
      for (int c = 0; c < 8; ++c) EXPECT_DOUBLE_EQ(a.tri.v[0][c], want0[c]) << c;
      // The second triangle is vertices 2, 3 and 4 of the quad.
      EXPECT_DOUBLE_EQ(g_projected[1].tri.v[0][0], 108.0);
      EXPECT_DOUBLE_EQ(g_projected[1].tri.v[2][0], 308.0);
      EXPECT_DOUBLE_EQ(g_projected[1].tri.v[2][3], 8.0);
    } else {
      EXPECT_TRUE(g_projected.empty());
      EXPECT_FALSE(drawn.empty());
    }
  }
  psx_mod_set_native_wide_projection_correction(0);
  if (!pgxp_was) pgxp_set_enabled(0);
  gr_use_table(&gpu_test::kRecordingBackend);
  gpu_link_install_gl(nullptr);
  reset_all();
}

namespace {
std::map<std::string, uint64_t> g_counters;
}  // namespace

// In a projective render pass every textured polygon whose vertices all
// have projections is redrawn (no saturation needed) and counted: one
// packet, a draw per triangle; a vertex without a projection leaves the
// polygon to the normal draw and is counted by its index.
TEST(GpuWidescreenProjection, RenderPassRedrawsAreCounted) {
  static GpuGlLink link = kGpuAbsentGlLink;
  link.gl_backend_get = [] { return &gpu_test::kRecordingBackend; };
  link.gl_renderer_projective_supported = [] { return 1; };
  link.gl_renderer_draw_projected_triangle = [](const ProjectedTriangle* t, int page, int cx, int cy, int raw,
                                                int semi, int perspective) {
    g_projected.push_back(ProjectedDraw{*t, page, cx, cy, raw, semi, perspective});
  };
  static GpuModLink mods = *g_gpu_links.mod;
  mods.psx_mod_counter_add = [](const char* name, uint64_t delta) { g_counters[name] += delta; };
  const int pgxp_was = pgxp_enabled();
  const struct {
    const char* name;
    int missing;  // the vertex without a projection, -1 none
    size_t triangles;
    std::map<std::string, uint64_t> counted;
  } cases[] = {
      {"all projected", -1, 2, {{"vr.projective.packet", 1}, {"vr.projective.draw", 2}}},
      {"second vertex unprojected", 1, 0, {{"vr.projective.miss1", 1}}},
      {"fourth vertex unprojected", 3, 0, {{"vr.projective.miss3", 1}}},
  };
  for (const auto& c : cases) {
    reset_all();
    gpu_link_install_gl(&link);
    gpu_link_install_mod(&mods);
    gr_set_backend(1);
    gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n" + kArea);
    pgxp_set_enabled(1);
    psx_mod_set_render_projective(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    g_psx_render_pass_active = 1;
    ASSERT_EQ(gpu_render_projective_enabled(), 1);
    const std::vector<uint32_t> quad = {0x2C808080, xy(10, 10), 0x00410102, xy(50, 10), 0x002A0304,
                                        xy(10, 50),  0x00000506, xy(50, 50), 0x00000708};
    put_packet(kHeader, quad);
    for (int k = 0; k < 4; ++k) {
      if (k == c.missing) continue;
      const int index = 1 + 2 * k;
      const uint32_t word = quad[static_cast<size_t>(index)];
      pgxp_test_seed_gte_sxy(2, word, gpu_sext11(word) << 16, gpu_sext11(word >> 16) << 16, 500, 1);
      const float rec[4] = {10.0f + k, 10.0f, 2.0f, 1.0f};
      pgxp_gte_set_projection(rec);
      pgxp_store_gte_reg(kHeader + 4 + 4 * static_cast<uint32_t>(index), 14);
    }
    g_projected.clear();
    g_counters.clear();
    gpu_test::log_sink().clear();
    const Lines drawn = draws(run_from(kHeader + 4, quad));
    EXPECT_EQ(g_projected.size(), c.triangles) << c.name;
    EXPECT_EQ(drawn.empty(), c.triangles > 0) << c.name;
    EXPECT_EQ(g_counters, c.counted) << c.name;
    g_psx_render_pass_active = 0;
    gpu_render_projective_end();
    psx_mod_set_render_projective(0);
  }
  if (!pgxp_was) pgxp_set_enabled(0);
  gr_use_table(&gpu_test::kRecordingBackend);
  gpu_link_install_gl(nullptr);
  gpu_link_install_mod(nullptr);
  reset_all();
}

// The backdrop coverage sample measures how far the game's own textured
// rectangles reach: a 16 x 16 textured rectangle at the start of a widened
// frame is sampled, but not when it is HUD-tagged (a sprite tag), tagged as widened backdrop, drawn
// in the backdrop phase with the phase option on, or one of the background
// layers' arena tiles; the tag statistics are not touched by the sample.
TEST(GpuWidescreenCoverage, OnlyTheGamesOwnTexturedRectanglesAreSampled) {
  enum Kind { kPlain, kHud, kBackground, kPhase, kArena, kArenaOff };
  struct Case {
    const char* name;
    Kind kind;
    int32_t rects;
  };
  const Case cases[] = {
      {"untagged tile", kPlain, 1},       {"HUD-tagged tile", kHud, 0},
      {"background-tagged tile", kBackground, 0}, {"backdrop phase", kPhase, 0},
      {"arena tile", kArena, 0},          {"arena tile without its marker", kArenaOff, 1},
  };
  constexpr uint32_t kArenaBase = 0x00020000u;
  const std::vector<uint32_t> tile = {0x64808080u, xy(40, 60), 0x00000000u, 0x00100010u};
  for (const Case& c : cases) {
    reset_all();
    gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\n" + kArea);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_native_wide_active(), 1) << c.name;
    ws_bdx_reset();
    uint32_t header = kHeader;
    if (c.kind == kArena || c.kind == kArenaOff) {
      header = kArenaBase + 64;  // the third 32-byte record
      gpu_ws_bg2d_set_host_arena(kArenaBase, 256);
    }
    put_packet(header, tile);
    const uint32_t marker = c.kind == kArena ? 0xD8364247u : 0x12345678u;  // bit 31 ignored
    std::memcpy(memory_get_ram_ptr() + (header & 0x1FFFFC) + 28, &marker, 4);
    ws_anchor_addr = c.kind == kHud ? 0x80050000u : 0;
    if (c.kind == kHud) ws_sprite_tag_packet(header);
    if (c.kind == kBackground) gpu_ws_tag_background_prim(header);
    if (c.kind == kPhase) gpu_ws_set_nw_phase_backdrop(1);
    WsTagStats hud_before{}, bg_before{};
    gpu_ws_get_tag_stats(&hud_before, &bg_before);
    // The arena is addressed physically, as the background layers set it.
    run_from(header + 4, tile);
    EXPECT_EQ(ws_bdx.rects, c.rects) << c.name;
    EXPECT_EQ(ws_bdx.min_x, c.rects ? 40 : INT32_MAX) << c.name;
    WsTagStats hud_after{}, bg_after{};
    gpu_ws_get_tag_stats(&hud_after, &bg_after);
    EXPECT_EQ(bg_after.hit, bg_before.hit) << c.name << ": the sample records nothing";
    EXPECT_EQ(bg_after.stale, bg_before.stale) << c.name;
    gpu_ws_bg2d_set_host_arena(0, 0);
    ws_anchor_addr = 0;
  }
  ws_bdx_reset();
  reset_all();
}
