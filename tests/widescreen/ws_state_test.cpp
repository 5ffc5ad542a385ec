// The widescreen state, margins, cull hooks, evidence and scene decision,
// against a stand-in display and a frame counter the test advances.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_links.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_backdrop_cover.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "support/test_files.h"

namespace {

// Shared by the tests in this process and not put back by SetUp, so a test compares stamps with
// the current value or with differences, not with fixed frame numbers.
uint64_t g_frame = 5000;
WsDisplayFacts g_display{};
int g_mdec_recent = 0;

const PsxHostLink kHost = {&g_frame};
// Designated by position: the first entry writes nothing through its pointers, the third answers
// g_mdec_recent whatever its argument, and the entries after these three are left null by
// aggregate initialisation.
const WsGpuLink kGpu = {[](int32_t*, int32_t*, int32_t*, int32_t*) {},
                        [](WsDisplayFacts* out) { *out = g_display; },
                        [](uint32_t) { return g_mdec_recent; }};

// A 320-pixel display: the 320 mode's divider 8 over 2560 dot clocks.
WsDisplayFacts display(int width = 320, int hres1 = 1, int x1 = 0x260, int x2 = 0x260 + 2560) {
  WsDisplayFacts d{};
  d.enabled = 1;
  d.width = width;
  d.height = 240;
  d.x1 = x1;
  d.x2 = x2;
  d.hres1 = hres1;
  return d;
}

class WsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_link_install_host(&kHost);
    ws_link_install_gpu(&kGpu);
    g_display = display();
    g_mdec_recent = 0;
    ws_state_reset();
    ws_scene_reset();
  }
  void TearDown() override {
    ws_state_reset();
    ws_link_install_gpu(nullptr);
    psx_link_install_host(nullptr);
  }
  // Mode 1 at num:den with every frame counted as gameplay and widened.
  void scaled(int num, int den) {
    // Without the full 2D setting the scene decision would need evidence such as tagged sprites,
    // which the overhang test below supplies by hand.
    gpu_ws_configure(num, den, 0, 0, 1);
    gpu_ws_set_full_2d(1);
  }
};

TEST_F(WsStateTest, SquashRatioFollowsTheAspect) {
  struct Case {
    int num, den, mode, xnum, xden, cfg_num, cfg_den;
  };
  // The ratio is 4:3 divided by the aspect, reduced: 16:9 gives 4*9 / (3*16) = 36/48 = 3/4, and
  // 21:9 gives 36/63 = 4/7. An unusable aspect such as 0:-1 falls back to 4:3. Mode 2 stores the
  // aspect but keeps the ratio at 1:1, because it adds width instead of squashing.
  const Case cases[] = {
      {16, 9, 1, 3, 4, 16, 9}, {21, 9, 1, 4, 7, 21, 9}, {16, 10, 1, 5, 6, 16, 10},
      {4, 3, 1, 1, 1, 4, 3},   {0, -1, 1, 1, 1, 4, 3},  {21, 9, 2, 1, 1, 21, 9},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0x80012345, 7, c.mode);
    EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
    EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
    EXPECT_EQ(ws_cfg_num, c.cfg_num);
    EXPECT_EQ(ws_cfg_den, c.cfg_den);
    EXPECT_EQ(ws_mode, c.mode);
    EXPECT_EQ(ws_anchor_addr, 0x80012345u);
    // The setting was passed as 7 and reads back as 1: it is stored as a flag, not as a number.
    EXPECT_EQ(ws_hud_sprt, 1);
  }
  // 4:3 in mode 1 squashes nothing, so every hook keeps the game's values.
  gpu_ws_configure(0, -1, 0, 0, 1);
  // With every frame counted as gameplay, the zero margin below comes from the 1:1 ratio and not
  // from the scene decision.
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 0);
}

TEST_F(WsStateTest, SortedListsCapMaskAndDeduplicate) {
  std::vector<uint32_t> sites;
  // Built from high to low, so sites[0] is 0x800104AC and sites[255] is 0x800100B0. The cap counts
  // entries in the order given, before sorting; sorting first would keep the lowest 256 addresses,
  // losing sites[0] and finding sites[256].
  for (uint32_t i = 0; i < 300; ++i) sites.push_back(0x80010000 + 4 * (299 - i));
  sites[1] = sites[0] | 0xA0000000u;  // the KSEG1 form of the first: one entry
  testing::internal::CaptureStderr();
  const int stored = gpu_ws_set_cull_screen_x_sites(sites.data(), static_cast<int>(sites.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
            "vanilla in interpreted code\n");
  EXPECT_EQ(stored, 255);  // the first 256 given, one of them a duplicate
  // Lookups ignore the segment bits, so the physical, KSEG0 and KSEG1 forms of one address all
  // match the same entry.
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(sites[0] & 0x1FFFFFFF));
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(sites[0] | 0xA0000000u));
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(sites[255]));
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(sites[256]));  // past the cap
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(sites[255] + 2));

  const uint32_t descending[] = {0x80030010, 0x8003000C, 0x80030004};
  EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(descending, 3), 3);
  for (uint32_t a : descending) EXPECT_TRUE(psx_ws_is_cull_bias_lower_site(a));
  EXPECT_FALSE(psx_ws_is_cull_bias_lower_site(0x80030008));
  // A null list stores nothing and also empties the list set before; it is not a refused call that
  // leaves the old entries in place.
  EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(nullptr, 3), 0);
  EXPECT_FALSE(psx_ws_is_cull_bias_lower_site(0x80030010));
}

TEST_F(WsStateTest, SettersClampInsteadOfFailing) {
  // The two calls cover the two ends of the accepted range: a negative guard becomes 0 and one
  // above 256 becomes 256.
  gpu_ws_set_cull_guard_pixels(-5);
  gpu_ws_set_activation_guard_pixels(1000);
  EXPECT_EQ(ws_cull_guard_pixels, 0);
  EXPECT_EQ(ws_activation_guard_pixels, 256);

  std::vector<uint32_t> twenty;
  for (uint32_t i = 0; i < 20; ++i) twenty.push_back(0x80040000 + 4 * i);
  psx_ws_set_backdrop_sites(twenty.data(), 20);
  // The first 16 of the 20 entries are kept, so index 15 is the last one found and 16 the first
  // one lost. The gameplay gate below has the same limit for its values.
  EXPECT_TRUE(psx_ws_is_backdrop_site(twenty[15]));
  EXPECT_FALSE(psx_ws_is_backdrop_site(twenty[16]));
  gpu_ws_set_gameplay_state_gate(0x800E0000, twenty.data(), 20);
  EXPECT_EQ(ws_gameplay_state_value_count, 16);
  EXPECT_EQ(ws_gameplay_state_values[15], twenty[15]);

  const uint32_t w[] = {368}, h[] = {200, 201, 202};
  gpu_ws_set_cull_imms(w, 0, h, 3);  // no widths: the old ones stay
  EXPECT_EQ(ws_cull_w_n, 2);
  EXPECT_TRUE(psx_ws_is_cull_w_imm(321));
  EXPECT_EQ(ws_cull_h_n, 3);
  EXPECT_EQ(ws_cull_h_imms[2], 202);

  // The width is taken even though the site list is empty; a width of 0 selects the default of
  // 320.
  gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
  EXPECT_EQ(psx_ws_clip_edge_width(), 320);
  gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 368);
  EXPECT_EQ(psx_ws_clip_edge_width(), 368);

  // Bounds given in the wrong order (10 before 5) leave the override off, even though the call
  // asks for it to be on.
  gpu_ws_set_view_bounds_override(1, 10, 5);
  EXPECT_EQ(ws_view_bounds_override, 0);
  gpu_ws_set_view_bounds_override(1, 5, 10);
  EXPECT_EQ(ws_view_bounds_override, 1);
}

TEST_F(WsStateTest, RefusedModSetterCallsChangeNothing) {
  const uint32_t addr[] = {0x80010000}, bne[] = {0x14800003u}, mask[] = {4};
  // A valid entry goes in first so that the refused call has something to preserve. The arrays
  // hold one element each, so the count of 257 has to be rejected before any element is read.
  ASSERT_EQ(gpu_ws_set_masked_reject_sites(addr, bne, mask, 1), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(addr, bne, mask, 257), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestralon: invalid masked reject site count 257\n");
  EXPECT_EQ(ws_masked_reject_n, 1);

  // These setters check the instruction word as well as the address: BLEZ on a register is
  // accepted, BEQ is not, and an address that is not a multiple of 4 is refused even with the
  // right word.
  const uint32_t blez_rs[] = {0x18800002u}, beq[] = {0x10800002u}, odd[] = {0x80010002};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(addr, beq, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(odd, blez_rs, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, beq, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80010000, 0x18800002u), 0);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(ws_nclip_zero_n, 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(addr, blez_rs, 1), 1);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, blez_rs, 1), 1);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x00010000, 0x18800002u), 1);
}

// In mode 1 the margin is half * (xden - xnum) / xnum, rounded to nearest: squashing by 3/4 lets
// 160 pixels per side grow to about 213, which is 53 more. The cull guard is added to that (53 + 4
// = 57), and the activation guard is added on top of both (57 + 6 = 63).
TEST_F(WsStateTest, MarginByModeAspectAndOverride) {
  scaled(16, 9);
  EXPECT_EQ(ws_cull_half_width(), 160);
  EXPECT_EQ(psx_ws_x_margin(), 53);  // (160 + 1) / 3
  gpu_ws_set_cull_guard_pixels(4);
  gpu_ws_set_activation_guard_pixels(6);
  EXPECT_EQ(psx_ws_x_margin(), 57);
  EXPECT_EQ(psx_ws_activation_margin(), 63);
  gpu_ws_set_cull_guard_pixels(0);
  gpu_ws_set_activation_guard_pixels(0);

  scaled(21, 9);
  EXPECT_EQ(psx_ws_x_margin(), 120);  // (3 * 160 + 2) / 4

  // Mode 2 has no squash to derive a margin from, so it uses the side extension: the 12 is 3*16 -
  // 4*9, the 72 is 8*9, and the 36 added before dividing is half the divisor.
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(psx_ws_x_margin(), 53);  // E = (12 * 320 + 36) / 72
  // With a view anchor the view can shift by the whole extension, so one side may show twice as
  // much: 2 * 53 + 3 = 109. The configured reveal stays at the plain 53, without the guard.
  gpu_ws_set_view_anchor(0x800F0000, 0, 0, 0);
  gpu_ws_set_cull_guard_pixels(3);
  EXPECT_EQ(psx_ws_x_margin(), 109);
  EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  gpu_ws_set_cull_guard_pixels(0);

  scaled(16, 9);
  // Zero is a real override that switches widening off; -1 is the value that removes the override.
  // An override also applies with widescreen off, as the 20 in mode 0 shows.
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 0);
  gpu_ws_set_margin_override(-1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_margin_override(20);
  EXPECT_EQ(psx_ws_x_margin(), 20);
  gpu_ws_set_margin_override(-1);

  scaled(16, 9);
  // Limiting widening to the local view gives a margin of 0 until a local view scope is open.
  gpu_ws_set_local_view_only(1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_local_view_scope(1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(WsStateTest, HalfWidthFromTheDisplayRange) {
  struct Case {
    WsDisplayFacts d;
    int half;
  };
  // Start and end are equal, so there is no range to measure and the 368 flag has to decide the
  // width.
  WsDisplayFacts mode368 = display(368, 0, 0x300, 0x300);
  mode368.hres368 = 1;
  // The width is the range divided by the mode's dot clock divider, plus 2 for rounding: 200 / 8 +
  // 2 = 27 and 4000 / 4 + 2 = 1002. An empty or implausibly narrow range falls back to the mode's
  // own width, and an oversized one is limited, so the half width stays usable.
  const Case cases[] = {
      {display(), 160},
      {display(256, 0, 0x260, 0x260 + 2560), 128},  // divider 10
      {mode368, 184},                              // 368 mode without a range
      {display(640, 3, 0x260, 0x260), 320},         // no range: the mode's width
      {display(320, 1, 0x260, 0x260 + 200), 160},   // 27 pixels: too narrow
      {display(640, 3, 0, 4000), 320},              // 1002 counts as 640
  };
  for (const Case& c : cases) {
    g_display = c.d;
    EXPECT_EQ(ws_cull_half_width(), c.half) << c.d.x1 << ".." << c.d.x2 << " hres " << c.d.hres1;
  }
}

TEST_F(WsStateTest, HooksWidenOnlyWithAMargin) {
  gpu_ws_configure(4, 3, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  // Baseline at a margin of 0: each hook has to give what the game's own instruction would, for
  // example LUI placing 0xFFF0 in the upper half.
  const int32_t plain_slti = psx_ws_cull_slti(360, 320);
  const uint32_t plain_lui = psx_ws_cull_lui_hi(0xFFF0);
  const int32_t plain_bound = psx_ws_player_x_bound(320 << 16, 0);
  EXPECT_EQ(plain_slti, 0);
  EXPECT_EQ(plain_lui, 0xFFF00000u);
  EXPECT_EQ(plain_bound, 320 << 16);
  EXPECT_EQ(psx_ws_depth_bound(300), 300);

  scaled(16, 9);
  ASSERT_EQ(psx_ws_x_margin(), 53);
  // The limit becomes 320 + 53 = 373, so 360 now passes.
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 1);
  EXPECT_EQ(psx_ws_cull_lui_hi(0xFFF0), 0xFFBB0000u);  // (-16 - 53) << 16
  EXPECT_EQ(psx_ws_cull_lui_hi(0), 0u);
  // The bound is 16.16 fixed point and grows by both sides at once: 320 + 2 * 53 = 426.
  EXPECT_EQ(psx_ws_player_x_bound(320 << 16, 0), 426 << 16);
  EXPECT_EQ(psx_ws_depth_bound(300), 400);
  EXPECT_EQ(psx_ws_depth_bound(-299), -399);  // rounded away from zero
  EXPECT_EQ(psx_ws_plane_nx(4096), 3072);
  // Just the exact edge values move, 320 to 373 and 0 to -53; a coordinate inside the screen such
  // as 319 must come back unchanged or geometry would be distorted.
  EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373);
  EXPECT_EQ(psx_ws_clip_edge_x(319, 320), 319);
  EXPECT_EQ(psx_ws_clip_edge_x(0, 320), -53);
  EXPECT_EQ(psx_ws_screen_x_bound(0, 0), 0);
  EXPECT_EQ(psx_ws_screen_x_bound(-160, 0), -213);
  // The largest signed value, so no X coordinate can exceed the bound.
  EXPECT_EQ(psx_ws_xclip_bound(319), 0x7FFFFFFF);
  // The zero of both sign tests moves to -53, so -40 counts as on screen. The two hooks must stay
  // opposites of each other.
  EXPECT_EQ(psx_ws_cull_bltz(-40), 0);
  EXPECT_EQ(psx_ws_cull_bgez(-40), 1);
  // The value is taken as signed 16 bits, whatever the upper half holds: -300 arrives
  // sign-extended and -30 zero-extended. The lower limit is -4 * 53 = -212, so -300 is out and -30
  // is in.
  EXPECT_EQ(psx_ws_cull_sltu_band(0xFFFF0000u | static_cast<uint16_t>(-300), 320), 0);  // beyond -4M
  EXPECT_EQ(psx_ws_cull_sltu_band(static_cast<uint16_t>(-30), 320), 1);

  // A masked-reject site with mask 4 and a value of 3: widened, not taken.
  const uint32_t addr[] = {0x80010000}, bne[] = {0x14800003u}, mask[] = {4};
  gpu_ws_set_masked_reject_sites(addr, bne, mask, 1);
  // The site was registered at 0x80010000 and is found through its KSEG1 address. 3 & 4 is 0, so
  // with a margin the branch is not taken; once the override makes the margin 0, the game's own
  // outcome returns.
  EXPECT_EQ(psx_ws_masked_reject_site(0xA0010000, bne[0], 3, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject(3, 4), 0);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_masked_reject_site(0xA0010000, bne[0], 3, 1), 1);
  EXPECT_EQ(psx_ws_masked_reject(3, 4), 1);
  gpu_ws_set_margin_override(-1);

  const uint32_t keep_addr[] = {0x80020000}, slti[] = {0x28820140u}, result[] = {1};
  gpu_ws_set_cull_keep_sites(keep_addr, slti, result, 1);
  // Starts at a value that is neither 0 nor 1, so the 1 read back can only have been written by
  // the call.
  uint32_t slot = 9;
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020000, slti[0], 0, &slot), 1);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020004, slti[0], 0, &slot), 0);
}

TEST_F(WsStateTest, OverhangEvidenceLatchesWidening) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_game_mode(0);
  // Gameplay is allowed (a tagged sprite every frame), but no overhang yet.
  auto frame = [&](int overhanging) {
    // The counter moves first so that the tag and the overhang notes belong to the new frame. Each
    // noted span runs from -40 to 100 on a 320 screen, crossing the left edge.
    ++g_frame;
    ws_last_tag_stamp = static_cast<int32_t>(g_frame);
    for (int i = 0; i < overhanging; ++i) ws_note_overhang(-40, 100, 320);
    return gpu_ws_present_native_43();
  };
  // The threshold is four overhanging polygons in a frame; any number of frames with three adds up
  // to nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(3), 1) << "three overhanging polygons never widen";
  EXPECT_EQ(frame(4), 1);  // one frame is not sustained
  EXPECT_EQ(frame(4), 0);  // two consecutive frames latch at once
  // The latch holds while the GTE keeps projecting a 3D scene...
  for (int i = 0; i < 10; ++i) {
    ++g_frame;
    ws_last_tag_stamp = static_cast<int32_t>(g_frame);
    psx_ws_note_gte_project(60);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
  }
  // ...and a 24-bit display (video) is shown at 4:3 whatever the evidence.
  g_display.depth24 = 1;
  ++g_frame;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_display.depth24 = 0;
  // A snapshot moving the frame counter back makes every stamp old.
  g_frame -= 100;
  // The tag is stamped again, so gameplay is still allowed and the 4:3 answer comes from the
  // overhang latch having been dropped.
  ws_last_tag_stamp = static_cast<int32_t>(g_frame);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// Textured rectangles and a polygon as the GPU hands them to the coverage
// sample of a 320 x 240 display with 40-pixel widened sides.
uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(y & 0x7FF) << 16) | static_cast<uint32_t>(x & 0x7FF); }
// Packs a variable-size textured rectangle: colour, position, texture words, then height over
// width. Positions are 11-bit signed fields, so x = -40 is sent as 0x7D8.
void rect(int32_t frame, int x, int y, int w, int h) {
  const uint32_t cmd[4] = {0x64808080u, vertex(x, y), 0x78020000u,
                           (static_cast<uint32_t>(h) << 16) | static_cast<uint32_t>(w)};
  ws_bdx_step(0x64, cmd, 0, frame, 320, 240, 40);
}
// A small flat triangle whose position does not matter: the first polygon of a frame closes that
// frame's rectangle sample and has it evaluated.
void polygon(int32_t frame) {
  const uint32_t cmd[4] = {0x200000FFu, 0, 0x10, 0x00100000u};
  ws_bdx_step(0x20, cmd, 0, frame, 320, 240, 40);
}

TEST_F(WsStateTest, BackdropCoverageGrid) {
  const int32_t f = static_cast<int32_t>(g_frame);
  // A 16 x 16 sprite at the grid origin marks columns 0 and 1 of its bands.
  const uint32_t sprite[3] = {0x7C808080u, vertex(-40, 0), 0x78020000u};
  ws_bdx_step(0x7C, sprite, 0, f, 320, 240, 40);
  // The grid covers the widened screen in 8-pixel cells: (320 + 2 * 40) / 8 = 50 columns and 240 /
  // 8 = 30 rows. Each row has a mask with bit 0 at x = -40, so 16 pixels set bits 0 and 1, which
  // is 3, in two rows.
  EXPECT_EQ(ws_bdx.columns, 50);
  EXPECT_EQ(ws_bdx.row_height, 8);
  EXPECT_EQ(ws_bdx.rows, 30);
  EXPECT_EQ(ws_bdx.masks[0], 3u);
  EXPECT_EQ(ws_bdx.masks[1], 3u);
  EXPECT_EQ(ws_bdx.masks[2], 0u);
  // An excluded rectangle (HUD, backdrop layer) is not sampled; the first
  // polygon closes the sample, and rectangles after it count no more.
  ws_bdx_step(0x64, sprite, 1, f, 320, 240, 40);
  polygon(f);
  rect(f, 0, 0, 320, 240);
  EXPECT_EQ(ws_bdx.rects, 1);
  EXPECT_EQ(ws_bdx.pending, 0);
  EXPECT_EQ(ws_bdx.evaluations, 1u);

  struct Case {
    const char* what;
    int x, y, w, h;
    int full, canon_pct, left_pct, right_pct, short_;
  };
  // A picture is short when it fills the 4:3 area but leaves at least one side uncovered. Half a
  // screen covers 50 percent, is not full and so is not short either; covering the left side alone
  // still leaves it short.
  const Case cases[] = {
      {"the 4:3 area only", 0, 0, 320, 240, 1, 100, 0, 0, 1},
      {"the whole widened screen", -40, 0, 400, 240, 1, 100, 100, 100, 0},
      {"half of the 4:3 area", 0, 0, 320, 120, 0, 50, 0, 0, 0},
      {"the 4:3 area and the left side", -40, 0, 360, 240, 1, 100, 100, 0, 1},
  };
  int32_t frame = f;
  for (const Case& c : cases) {
    ws_bdx_reset();
    frame += 10;
    rect(frame, c.x, c.y, c.w, c.h);
    polygon(frame);
    EXPECT_EQ(ws_bdx.full, c.full) << c.what;
    EXPECT_EQ(ws_bdx.canon_pct, c.canon_pct) << c.what;
    EXPECT_EQ(ws_bdx.left_pct, c.left_pct) << c.what;
    EXPECT_EQ(ws_bdx.right_pct, c.right_pct) << c.what;
    EXPECT_EQ(ws_bdx.short_, c.short_) << c.what;
  }
  // Two decisions 6 frames apart are sustained, 7 apart not; a frame
  // counter that went back (a state load) empties the record.
  for (const auto& [gap, sustained] : {std::pair{6, 1}, std::pair{7, 0}}) {
    ws_bdx_reset();
    rect(frame, 0, 0, 320, 240);
    polygon(frame);
    rect(frame + gap, 0, 0, 320, 240);  // evaluated when the next frame starts
    // The second picture has no polygon to close it, so this rectangle of a later frame is what
    // gets it evaluated. Both gaps count two short frames; just the distance between them decides
    // whether they are sustained.
    rect(frame + gap + 1, 0, 0, 16, 16);
    EXPECT_EQ(ws_bdx.sustained, sustained) << "gap " << gap;
    EXPECT_EQ(ws_bdx.short_frames, 2u) << "gap " << gap;
  }
  // The record is emptied before the rectangle is sampled, so this one already counts in the new
  // record.
  rect(frame - 50, 0, 0, 16, 16);
  EXPECT_EQ(ws_bdx.short_frames, 0u);
  EXPECT_EQ(ws_bdx.had_decision, 0);
  EXPECT_EQ(ws_bdx.rects, 1);
}

// A full-screen picture made for 4:3 (sides empty) in two frames close
// together sends a widened 3D-looking scene back to 4:3, unless a sustained
// world-scale GTE scene and sustained overhang are drawn over it.
TEST_F(WsStateTest, FourThreeBackdropOverridesOverhang) {
  for (const bool world : {false, true}) {
    // Drops the latch and the evidence of the previous pass, so each pass has to earn its widening
    // again.
    ws_scene_reset();
    gpu_ws_configure(16, 9, 0, 0, 1);
    auto frame = [&](bool backdrop) {
      ++g_frame;
      const int32_t f = static_cast<int32_t>(g_frame);
      ws_last_tag_stamp = f;
      for (int i = 0; i < 4; ++i) ws_note_overhang(-40, 100, 320);
      if (world) psx_ws_note_gte_project(512);
      // The backdrop has to come before the polygon, which ends the sampling; drawn after it, the
      // rectangle would not count.
      if (backdrop) rect(f, 0, 0, 320, 240);
      polygon(f);
      return gpu_ws_present_native_43();
    };
    // Two overhanging frames latch widening, then backdrops come in the third and fifth frames.
    // They are 2 frames apart, within the 6 that still count as sustained.
    frame(false);
    EXPECT_EQ(frame(false), 0) << "overhang latched widening";
    EXPECT_EQ(frame(true), 0) << "one backdrop frame is not sustained";
    frame(false);
    EXPECT_EQ(frame(true), world ? 0 : 1) << (world ? "a world-scale scene over it" : "a 4:3 backdrop");
  }
}

int native_always() { return 1; }

TEST_F(WsStateTest, ModesPredicatesAndFmv) {
  EXPECT_EQ(gpu_ws_present_native_43(), 0);  // widescreen off
  EXPECT_EQ(ws_native_wide_active(), 0);
  scaled(16, 9);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The predicate outranks the setting that counts every frame as gameplay, and the cull margin
  // follows the decision down to 0.
  gpu_ws_set_native_scene_predicate(native_always);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_native_scene_predicate(nullptr);
  ++g_frame;
  g_mdec_recent = 1;  // a movie decoded lately
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_mdec_recent = 0;
  ++g_frame;
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(ws_native_wide_active(), 1);

  // With a gameplay gate, the game mode follows the guest word alone.
  gpu_ws_set_full_2d(0);
  // The gate accepts 7 alone and the word reads 0, so the mode is 0.
  const uint32_t values[] = {7};
  gpu_ws_set_gameplay_state_gate(0x1F800000, values, 1);  // scratchpad, reads 0 here
  EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsStateTest, GteEvidenceStampsFrames) {
  gpu_ws_set_gte_game_mode(1);
  ++g_frame;
  // Vertices add up over the calls of one frame: 1 + 1 = 2 is too few, and the next 3 make 5 and
  // stamp the frame.
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);
  EXPECT_NE(ws_last_gte_stamp, static_cast<int32_t>(g_frame));  // at most 2 vertices
  psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_last_gte_stamp, static_cast<int32_t>(g_frame));
  EXPECT_EQ(ws_game_mode(), 1);
  for (int i = 0; i < 200; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_world_scale[0], static_cast<int32_t>(g_frame));
  ++g_frame;
  for (int i = 0; i < 200; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_world_scale[1], static_cast<int32_t>(g_frame));
  // The count of the frame before, closed when the new frame's first note arrives: 2 + 3 + 200 * 3
  // = 605. Two large frames in a row also stamp the sustained 3D scene.
  EXPECT_EQ(ws_gte_prev_verts, 605);
  EXPECT_EQ(ws_sust_world3d_stamp, static_cast<int32_t>(g_frame));
  // No projection is noted for 46 frames, by which time the stamp is too old to count as gameplay.
  g_frame += 46;
  EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsStateTest, ScreenCullPatterns) {
  // slti v0,a0,320 and sltiu v0,a1,224: a width and a height compare.
  const uint32_t func[] = {0x00000000u, 0x28820140u, 0x2CA200E0u};
  // Both compares are needed: with a count of 2 the scan stops before the height compare and the
  // width alone is not enough.
  EXPECT_EQ(psx_ws_func_has_screen_cull(func, 3), 1);
  EXPECT_EQ(psx_ws_func_has_screen_cull(func, 2), 0);
  // addu v0,a0,a1 / bltz v0 / nop / subu v1,a0,a1 / slti v0,v1,320
  const uint32_t bltz[] = {0x00851021u, 0x04400004u, 0x00000000u, 0x00851823u, 0x28620140u};
  // The pair of tests is x + r < 0 and x - r < 320 on the same two registers; that shared pair is
  // what marks the BLTZ at index 1 as a screen cull and not an ordinary sign test.
  EXPECT_EQ(psx_ws_cull_bltz_at(bltz, 5, 1), 1);
  const uint32_t other[] = {0x00851021u, 0x04400004u, 0x00000000u, 0x00C51823u, 0x28620140u};
  EXPECT_EQ(psx_ws_cull_bltz_at(other, 5, 1), 0);  // SUBU of another register
}

TEST_F(WsStateTest, BackdropRingAsJson) {
  // The ring holds 512 entries, so of 600 notes the first 88 are overwritten and the oldest one
  // left has pc 88, while the sequence number still counts all 600.
  for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(i, 1, 2, -3, 4, 0, 0, 0, 0x80010000, 0x80020000);
  std::vector<char> buf(64 * 1024);
  const int n = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  ASSERT_GT(n, 1);
  test_files::TempDir dir("ws_ring");
  const std::string file = (dir.path() / "ring.json").string();
  // The function writes the members without the enclosing braces, so they are added here. The
  // temporary stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command reads it.
  std::ofstream(file) << "{" << buf.data() << "}";
  const std::string cmd = std::string(KESTRALON_PYTHON) +
                          " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                          "assert d['seq']==600 and d['n']==512 and len(d['ents'])==512; "
                          "assert int(d['ents'][0]['pc'],16)==88 and d['ents'][0]['o']==-3\" '" +
                          file + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
