// Native-wide drawing: the side extension, the renderer's wide surface and
// target (through a recording stand-in of the renderer's wide operations),
// the widened drawing limits, full-screen fills and backdrop stretch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "core/memory.h"
#include "core/psx_links.h"
#include "widescreen/local_viewport.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_view.h"

namespace {

uint64_t g_frame = 9000;
WsDisplayFacts g_display{};
int32_t g_area[4] = {0, 0, 319, 239};
std::vector<int32_t> g_fbs;
std::vector<std::string> g_calls;
int32_t g_ages[2] = {255, 255};
int32_t g_source = -1;  // the source address of the command being executed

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
    [](int32_t* source, const uint32_t** words, int* count) {
      *source = g_source;
      *words = nullptr;
      *count = 0;
    },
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
    []() { g_calls.push_back("disable"); },
    [](int, int, int, uint16_t, int) {},
    [](int32_t* l, int32_t* r) {
      *l = g_ages[0];
      *r = g_ages[1];
    }};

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
    g_ages[0] = g_ages[1] = 255;
    g_source = -1;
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
  EXPECT_EQ(gpu_ws_display_width(), 320);
  EXPECT_EQ(ws_nw_present_width(), 426);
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


void poke16(uint32_t address, uint32_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFE), &v, 2);
}
void poke8(uint32_t address, uint32_t value) { memory_get_ram_ptr()[address & 0x1FFFFF] = static_cast<uint8_t>(value); }
uint32_t peek16(uint32_t address) {
  uint16_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFE), 2);
  return v;
}

constexpr uint32_t kCam = 0x80040000, kMin = 0x80040002, kMax = 0x80040004, kActive = 0x80040006;

TEST_F(WsNativeWideTest, CameraViewsSpendTheExtensionWhereTheWorldContinues) {
  native_wide();
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  ASSERT_EQ(ws_view_enabled(), 1);
  struct Case {
    int cam, lo, hi, active;
    WsView want;  // shift, left spare, right spare, left, right
  } cases[] = {
      {110, 100, 2000, 1, {-43, 0, 0, 10, 96}},
      {500, 500, 500, 1, {0, 53, 53, 0, 0}},
      {90, 100, 2000, 1, {0, 0, 0, 53, 53}},   // outside the world: symmetric
      {110, 100, 2000, 0, {0, 0, 0, 53, 53}},  // not active: symmetric
      {1990, 100, 2000, 1, {43, 0, 0, 96, 10}},
  };
  for (const Case& c : cases) {
    poke16(kCam, static_cast<uint32_t>(c.cam));
    poke16(kMin, static_cast<uint32_t>(c.lo));
    poke16(kMax, static_cast<uint32_t>(c.hi));
    poke16(kActive, static_cast<uint32_t>(c.active));
    ws_view_sample();
    const WsView v = ws_view_current();
    EXPECT_EQ((std::vector<int>{v.shift, v.left_spare, v.right_spare, v.left, v.right}),
              (std::vector<int>{c.want.shift, c.want.left_spare, c.want.right_spare, c.want.left, c.want.right}))
        << c.cam << " in " << c.lo << ".." << c.hi;
  }
  // A sampled view holds through the next frame, then the symmetric one.
  poke16(kCam, 110), poke16(kMin, 100), poke16(kMax, 2000), poke16(kActive, 1);
  ws_view_sample();
  ++g_frame;
  EXPECT_EQ(ws_view_current().shift, -43);
  ++g_frame;
  EXPECT_EQ(ws_view_current().shift, 0);
  EXPECT_EQ(ws_view_current().left, 53);
  // A display wider than 384: no views.
  g_display.width = 400;
  EXPECT_EQ(ws_view_enabled(), 0);
}

// A mod's manual view anchor (psx_mod_set_widescreen_view_anchor's
// renderer side): the shift clamped to the side extension, the view record
// written at once and told to the renderer, kept through the next frame only.
TEST_F(WsNativeWideTest, AManualAnchorShiftsTheViewWithinTheSideExtension) {
  native_wide();
  struct Case {
    int anchor;
    WsView want;  // shift, left spare, right spare, left, right
  } cases[] = {
      {30, {30, 0, 0, 83, 23}},
      {-30, {-30, 0, 0, 23, 83}},
      {200, {53, 0, 0, 106, 0}},   // clamped to +53
      {-200, {-53, 0, 0, 0, 106}}, // clamped to -53
      {0, {0, 0, 0, 53, 53}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_EQ(gpu_ws_set_manual_view_anchor(1, c.anchor), 1);
    ASSERT_EQ(ws_view_enabled(), 1) << c.anchor;
    const WsView v = ws_view_current();
    EXPECT_EQ((std::vector<int>{v.shift, v.left_spare, v.right_spare, v.left, v.right}),
              (std::vector<int>{c.want.shift, c.want.left_spare, c.want.right_spare, c.want.left, c.want.right}))
        << c.anchor;
    EXPECT_EQ(g_calls, (Calls{"view 1 " + std::to_string(c.want.shift) + " 0 0"})) << c.anchor;
  }
  // Set once, it holds through the next frame; then the symmetric view.
  gpu_ws_set_manual_view_anchor(1, 20);
  ++g_frame;
  EXPECT_EQ(ws_view_current().shift, 20);
  ++g_frame;
  EXPECT_EQ(ws_view_current().shift, 0);
  EXPECT_EQ(ws_view_current().left, 53);
  // Off gives the view back: no view applies and the renderer is told so.
  gpu_ws_set_manual_view_anchor(1, 20);
  g_calls.clear();
  EXPECT_EQ(gpu_ws_set_manual_view_anchor(0, 0), 1);
  EXPECT_EQ(ws_view_enabled(), 0);
  EXPECT_EQ(g_calls, (Calls{"view 0 0 0 0"}));
  // At 4:3 the extension is 0: the anchor is clamped to no shift at all.
  gpu_ws_configure(4, 3, 0, 0, 2);
  gpu_ws_set_manual_view_anchor(1, 30);
  EXPECT_EQ(ws_view.shift, 0);
  EXPECT_EQ(ws_view.left, 0);
}

// A configured camera anchor replaces a manual one, forgetting the sampled
// view until the next sampling.
TEST_F(WsNativeWideTest, AConfiguredCameraAnchorForgetsTheManualView) {
  native_wide();
  gpu_ws_set_manual_view_anchor(1, 30);
  ASSERT_EQ(ws_view_current().shift, 30);
  g_calls.clear();
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  EXPECT_EQ(ws_view_manual, 0);
  EXPECT_EQ(ws_view_frame, -1);
  EXPECT_EQ(g_calls, (Calls{"view 0 0 0 0"}));
  EXPECT_EQ(ws_view_current().shift, 0);
  // Switching the manual anchor off now keeps the camera's configuration.
  gpu_ws_set_manual_view_anchor(0, 0);
  EXPECT_EQ(ws_view_enabled(), 1);
}

TEST_F(WsNativeWideTest, BackgroundHooksWidenByTheLayerView) {
  native_wide();
  // No view anchor: the symmetric view, L = R = 53.
  EXPECT_EQ(psx_ws_trv6_bg_cols(21), 29);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(psx_ws_trv6_bg_startcol(2), 62);
  EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x7F), 126);
  EXPECT_EQ(psx_ws_trv6_bg_stream_left(100), 36);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
  EXPECT_EQ(psx_ws_trv6_bg_stream_right(100), 164);
  EXPECT_EQ(psx_ws_trv6_bg_undercap(1200), 0);
  gpu_ws_bg2d_configure(0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 3, 84, 1500);
  EXPECT_EQ(psx_ws_trv6_bg_undercap(1200), 1);
  EXPECT_EQ(psx_ws_bg2d_undercap(1200, 1000), 1);
  EXPECT_EQ(psx_ws_bg2d_undercap(1600, 1000), 0);
  // A display 400 wide, a host arena or 4:3: every hook gives its input.
  for (int setup = 0; setup < 3; ++setup) {
    native_wide();
    if (setup == 0) g_display.width = 400;
    if (setup == 1) gpu_ws_bg2d_set_host_arena(0x80010000, 64);
    if (setup == 2) gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(psx_ws_trv6_bg_cols(21), 21) << setup;
    EXPECT_EQ(psx_ws_trv6_bg_startcol(2), 2) << setup;
    EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100) << setup;
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100) << setup;
    gpu_ws_bg2d_set_host_arena(0, 0);
    g_display.width = 320;
  }
  // Refused arenas stay off.
  gpu_ws_bg2d_set_host_arena(0x80010000, 16);
  EXPECT_EQ(g_bg2d_host_size, 0u);
  gpu_ws_bg2d_set_host_arena(0x80010010, 4096);
  EXPECT_EQ(g_bg2d_host_size, 0u);
  gpu_ws_bg2d_set_host_arena(0x80010020, 4096);
  EXPECT_EQ(g_bg2d_host_size, 4096u);
  EXPECT_EQ(g_bg2d_host_base, 0x00010020u);
}

// The background layers' view for their packets: a packet inside a layer's
// range gets the view the layer was built with while that view is fresh; a
// tile record of the host arena keeps it after that (its own view), while a
// packet of the same range that is not an arena tile falls back to the
// camera view, and one outside every layer gets the camera view throughout.
TEST_F(WsNativeWideTest, HostArenaTilesKeepTheirLayersView) {
  native_wide();
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  poke16(kCam, 110), poke16(kMin, 100), poke16(kMax, 2000), poke16(kActive, 1);
  constexpr uint32_t kArena = 0x00030000;
  gpu_ws_bg2d_set_host_arena(kArena, 256);
  ASSERT_EQ(g_bg2d_host_size, 256u);
  const uint32_t tile = kArena + 32 + 4, plain = kArena + 64 + 4, outside = kArena + 0x200 + 4;
  const uint32_t marker = 0x58364248u, other = 0x58364249u;
  std::memcpy(memory_get_ram_ptr() + tile + 24, &marker, 4);
  std::memcpy(memory_get_ram_ptr() + plain + 24, &other, 4);
  EXPECT_EQ(ws_bg2d_arena_packet(static_cast<int32_t>(tile)), 1);
  EXPECT_EQ(ws_bg2d_arena_packet(static_cast<int32_t>(plain)), 0);
  EXPECT_EQ(ws_bg2d_arena_packet(static_cast<int32_t>(kArena + 256 + 4)), 0);  // past the arena
  EXPECT_EQ(ws_bg2d_arena_packet(static_cast<int32_t>(tile + 4)), 0);           // not a record start
  const uint32_t generation = g_bg2d_host_generation;
  gpu_ws_bg2d_begin_view_layer(0, kArena, 0);  // samples the camera view
  EXPECT_EQ(g_bg2d_host_generation, generation + 1);
  gpu_ws_bg2d_end_view_layer(0, kArena + 256);
  auto shift_of = [](uint32_t source) {
    g_source = static_cast<int32_t>(source);
    return ws_view_packet().shift;
  };
  struct Step {
    int frames_later;
    int tile_shift, plain_shift, outside_shift;
  } steps[] = {{0, -43, -43, -43}, {1, -43, -43, -43}, {2, -43, 0, 0}, {30, -43, 0, 0}};
  const uint64_t built = g_frame;
  for (const Step& st : steps) {
    g_frame = built + static_cast<uint64_t>(st.frames_later);
    EXPECT_EQ(shift_of(tile), st.tile_shift) << st.frames_later;
    EXPECT_EQ(shift_of(plain), st.plain_shift) << st.frames_later;
    EXPECT_EQ(shift_of(outside), st.outside_shift) << st.frames_later;
  }
  // Views off (a display wider than 384): the arena tile too gets the
  // ordinary answer.
  g_display.width = 400;
  EXPECT_EQ(shift_of(tile), 0);
  g_display.width = 320;
  gpu_ws_bg2d_set_host_arena(0, 0);
  EXPECT_EQ(shift_of(tile), 0);
  g_source = -1;
}

TEST_F(WsNativeWideTest, RefillClearsTheRingColumnsLeftOfZero) {
  constexpr uint32_t kLayer = 0x80050000, kRing = 0x80060000, kMapSize = 0x80070000, kStride = 0x80070004;
  for (int sy : {40, 8}) {
    native_wide();
    gpu_ws_bg2d_configure(kLayer, kRing, kMapSize, kStride, 64, 1, 84, 1000);
    for (uint32_t a = 0; a < 64 * 64; a += 2) poke16(kRing + a, 0xBEEF);
    poke16(kLayer + 10, static_cast<uint32_t>(-20));  // scroll x: columns from -84 on
    poke16(kLayer + 14, static_cast<uint32_t>(sy));
    poke8(kLayer + 77, 0);
    poke8(kLayer + 78, 3);
    poke8(kLayer + 82, 0x80);
    poke8(kMapSize, 0);  // no map: columns at x >= 0 are left alone
    psx_ws_trv6_bg_refill_all();
    // Column x = -20 (ring column 62 by floor division), from ring row
    // (sy - 16) / 16 on: 18 rows (17 when sy < 16).
    const int first = sy >= 16 ? (sy - 16) / 16 : 0, rows = sy >= 16 ? 18 : 17;
    for (int r = 0; r < 32; ++r) {
      const bool cleared = r >= first && r < first + rows;
      EXPECT_EQ(peek16(kRing + 2 * 62 + 2 * 64 * static_cast<uint32_t>(r)), cleared ? 0u : 0xBEEFu)
          << "sy " << sy << " row " << r;
    }
    // A column at x >= 0 without a map is left alone.
    EXPECT_EQ(peek16(kRing + 2 * 0 + 2 * 64 * static_cast<uint32_t>(first)), 0xBEEFu);
    EXPECT_EQ(gpu_ws_trv6_refill_cols(), 0);
  }
}


TEST_F(WsNativeWideTest, SplitScreenLayoutOfTheLocalHalf) {
  gpu_ws_set_netplay_local_viewport(1, 0);
  gpu_ws_set_local_viewport_native_wide(1);
  g_display.area_x = 0;
  g_ages[0] = g_ages[1] = 0;
  native_wide();
  for (int slot : {0, 1}) {
    gpu_ws_set_netplay_local_viewport(1, slot);
    int base = -1, lw = -1, h = -1, e = -1;
    ASSERT_EQ(ws_local_viewport_layout(&base, &lw, &h, &e), 1) << slot;
    EXPECT_EQ(base, slot ? 160 : 0);
    EXPECT_EQ(lw, 160);
    EXPECT_EQ(h, 426);
    EXPECT_EQ(e, 133);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(ws_local_base(), base);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), base);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // The drawing area of the local half is the target.
    g_area[0] = slot ? 160 : 0, g_area[2] = slot ? 319 : 159;
    g_calls.clear();
    ws_nw_sync_target();
    EXPECT_EQ(g_calls, (Calls{"configure 426 133", "target " + std::to_string(base)})) << slot;
  }
  ws_local_viewport_publish();
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width_published(), 426);
  // Nine frames without the right half end the split.
  g_ages[1] = 9;
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ws_disp_w(), 320);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
  // A state gate whose word is not among its values turns it off too.
  g_ages[1] = 8;
  const uint32_t values[2] = {3, 4};
  std::memcpy(memory_get_ram_ptr() + 0x48000, values, 4);  // the word is 3
  gpu_ws_set_local_viewport_state_gate(0x80048000, values, 2);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  gpu_ws_set_local_viewport_state_gate(0x80048000, values + 1, 1);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  EXPECT_EQ(ws_local_native_split(), 0);
}

TEST_F(WsNativeWideTest, SplitScreenDividerAndProjectionWidth) {
  gpu_ws_set_netplay_local_viewport(1, 0);
  g_ages[0] = g_ages[1] = 0;
  // The projection renderer (mode 1, squash 3/4): the game's half width.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
  EXPECT_EQ(psx_ws_local_viewport_width(150), 150);
  g_ages[0] = 9;
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
  g_ages[0] = 0;
  native_wide();
  struct Case {
    int x0, y0, x1, y1;
    uint16_t colour;
    int semi, divider;
  } cases[] = {
      {159, 0, 159, 240, 0, 0, 1},       // a black line at x 159, top to bottom
      {159, 0, 160, 240, 0, 0, 1},       // a one-column rectangle
      {159, 0, 159, 240, 0x4210, 0, 0},  // grey
      {159, 0, 159, 200, 0, 0, 0},       // ends above the bottom
      {159, 0, 159, 240, 0, 1, 0},       // semi-transparent
      {150, 0, 150, 240, 0, 0, 0},       // off the middle
  };
  for (const Case& c : cases)
    EXPECT_EQ(ws_local_viewport_divider(c.x0, c.y0, c.x1, c.y1, c.colour, c.semi), c.divider)
        << c.x0 << "," << c.y1 << " colour " << c.colour;
}

}  // namespace
