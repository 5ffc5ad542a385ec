// Native-wide drawing: the side extension, the renderer's wide surface and
// target (through a recording stand-in of the renderer's wide operations),
// the widened drawing limits, full-screen fills and backdrop stretch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/psx_links.h"
#include "render/wide/widescreen.h"
#include "render/wide/ws_host.h"
#include "render/wide/ws_links.h"
#include "render/wide/ws_scene.h"
#include "render/wide/ws_state.h"

namespace {

uint64_t g_frame = 9000;
WsDisplayFacts g_display{};
int32_t g_area[4] = {0, 0, 319, 239};
std::vector<int32_t> g_fbs;
std::vector<std::string> g_calls;

const PsxHostLink kHost = {&g_frame};
const WsGpuLink kGpu = {
    [](int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
      if (l) *l = g_area[0];
      if (t) *t = g_area[1];
      if (r) *r = g_area[2];
      if (b) *b = g_area[3];
    },
    [](WsDisplayFacts* out) { *out = g_display; },
    [](uint32_t) { return 0; },
    nullptr,
    nullptr,
    nullptr,
    [](int32_t out[4]) {
      for (size_t i = 0; i < g_fbs.size(); ++i) out[i] = g_fbs[i];
      return static_cast<int>(g_fbs.size());
    },
    [](int w, int o) { g_calls.push_back("configure " + std::to_string(w) + " " + std::to_string(o)); },
    [](int e, int s, int l, int r) {
      g_calls.push_back("view " + std::to_string(e) + " " + std::to_string(s) + " " + std::to_string(l) + " " +
                        std::to_string(r));
      return 0;
    },
    [](int x) { g_calls.push_back("target " + std::to_string(x)); },
    []() { g_calls.push_back("disable"); }};

using Calls = std::vector<std::string>;

class WsNativeWideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_link_install_host(&kHost);
    ws_link_install_gpu(&kGpu);
    g_display = WsDisplayFacts{};
    g_display.enabled = 1;
    g_display.width = 320;
    g_display.height = 240;
    g_area[0] = 0, g_area[1] = 0, g_area[2] = 319, g_area[3] = 239;
    g_fbs.clear();
    ws_state_reset();
    ws_scene_reset();
    gpu_ws_set_full_2d(1);
    g_calls.clear();
  }
  void TearDown() override {
    ws_state_reset();
    ws_link_install_gpu(nullptr);
    psx_link_install_host(nullptr);
  }
  void native_wide(int num = 16, int den = 9) {
    gpu_ws_configure(num, den, 0, 0, 2);
    ASSERT_EQ(ws_native_wide_active(), 1);
  }
};

TEST_F(WsNativeWideTest, SideExtensionForAspectsAndModes) {
  struct Case {
    int num, den, mode, width, offset;
  } cases[] = {
      {16, 9, 2, 320, 53},  {21, 9, 2, 320, 120}, {4, 3, 2, 320, 0}, {16, 9, 1, 320, 0},
      {16, 9, 0, 320, 0},   {16, 9, 2, 256, 43},  {16, 9, 2, 0, 53},  // no width reported: 320
  };
  for (const Case& c : cases) {
    g_display.width = c.width;
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(ws_nw_offset(), c.offset) << c.num << ":" << c.den << " mode " << c.mode << " W " << c.width;
    EXPECT_EQ(ws_nw_extra(), 2 * c.offset);
  }
}

TEST_F(WsNativeWideTest, SyncConfiguresTheSurfaceAndPicksTheTarget) {
  native_wide();
  EXPECT_EQ(g_calls, (Calls{"configure 426 53", "target 0"}));
  EXPECT_EQ(gpu_ws_display_width(), 426);
  // The back buffer below the displayed picture: a listed framebuffer.
  g_area[1] = 240, g_area[3] = 479;
  g_fbs = {0};
  g_calls.clear();
  ws_nw_sync_target();
  EXPECT_EQ(g_calls, (Calls{"configure 426 53", "target 0"}));
  // An off-screen area (a texture being rendered) draws no wide pass.
  g_area[0] = 640, g_area[2] = 703;
  g_calls.clear();
  ws_nw_sync_target();
  EXPECT_EQ(g_calls, (Calls{"configure 426 53", "disable"}));
  // 4:3 in native-wide mode: nothing is wider than the picture.
  g_calls.clear();
  gpu_ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(g_calls, (Calls{"view 0 0 0 0", "disable"}));
  // A scene shown at 4:3 is not widened either.
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(0);
  s_ws_native_scene_predicate = [] { return 1; };
  g_calls.clear();
  ws_nw_sync_target();
  s_ws_native_scene_predicate = nullptr;
  EXPECT_EQ(g_calls, (Calls{"view 0 0 0 0", "disable"}));
}

TEST_F(WsNativeWideTest, DrawingLimitsWidenOnlyForTheWideSurface) {
  struct Case {
    int x, w, out_wide, out_plain;
  } rects[] = {
      {-53, 1, 0, 1},  {-54, 1, 1, 1}, {372, 5, 0, 1}, {373, 5, 1, 1},
      {100, 0, 1, 1},  // an empty rectangle is always out
      {0, 1, 0, 0},
  };
  for (const Case& c : rects) EXPECT_EQ(draw_area_out_rect(c.x, 10, c.w, 4), c.out_plain) << c.x;
  native_wide();
  for (const Case& c : rects) EXPECT_EQ(draw_area_out_rect(c.x, 10, c.w, 4), c.out_wide) << c.x;
  const int32_t xs[3] = {-60, -54, -55}, ys[3] = {0, 0, 5};
  EXPECT_EQ(draw_area_out_bbox(xs, ys), 1);
  const int32_t xs2[3] = {-60, -53, -55};
  EXPECT_EQ(draw_area_out_bbox(xs2, ys), 0);
  int left = 0, right = 0;
  draw_area_host_x_bounds(&left, &right);
  EXPECT_EQ(left, -53);
  EXPECT_EQ(right, 372);
  // Vertically the area is unchanged.
  EXPECT_EQ(draw_area_out_rect(0, 240, 4, 4), 1);
  // Not a displayed area nor a listed framebuffer: the plain limits.
  g_area[0] = 640, g_area[2] = 703, g_area[1] = 300, g_area[3] = 363;
  draw_area_host_x_bounds(&left, &right);
  EXPECT_EQ(left, 640);
  EXPECT_EQ(right, 703);
}

TEST_F(WsNativeWideTest, FullScreenFillsAndBackdropsReachTheSides) {
  int x = 0, y = 0, w = 320, h = 240;
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 0);  // not widened
  native_wide();
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 1);
  EXPECT_EQ(x, -53);
  EXPECT_EQ(w, 426);
  x = 1, w = 319;
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 0);
  x = 0, w = 320, h = 239;
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 0);

  // Backdrop quads: only with the option, at least 64 tall, corners near
  // their box's corners, spanning the screen within 24 px.
  int32_t qx[4] = {0, 320, 0, 320}, qy[4] = {0, 0, 64, 64};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(qx, qy), 0);
  gpu_ws_set_nw_backdrop(1);
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(qx, qy), 1);
  EXPECT_EQ(qx[0], -53);
  EXPECT_EQ(qx[1], 373);
  int32_t short_x[4] = {0, 320, 0, 320}, short_y[4] = {0, 0, 63, 63};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(short_x, short_y), 0);
  EXPECT_EQ(short_x[1], 320);
  int32_t narrow_x[4] = {25, 320, 25, 320}, tall_y[4] = {0, 0, 200, 200};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(narrow_x, tall_y), 0);
  int32_t skew_x[4] = {0, 320, 160, 320};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(skew_x, tall_y), 0);
  // Within 24 px of the edges still counts; rounding is half away from zero.
  int32_t near_x[4] = {24, 296, 24, 296};
  EXPECT_EQ(ws_nw_backdrop_stretch_quad(near_x, tall_y), 1);
  EXPECT_EQ(near_x[0], 160 + (-136 * 426 - 160) / 320);
  EXPECT_EQ(near_x[1], 160 + (136 * 426 + 160) / 320);
}

}  // namespace
