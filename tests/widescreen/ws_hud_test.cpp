// Primitive tags, the UI prepass of GPU linked lists and the HUD transforms,
// against packets and lists in guest RAM, a stand-in GPU whose current
// command the test sets, and a frame counter the test advances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_links.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

namespace {

uint64_t g_frame = 7000;
WsDisplayFacts g_display{};
int32_t g_source = -1;
std::vector<int32_t> g_fbs;  // the display areas the game showed
uint32_t g_words[16];
int g_count = 0;

// The GP0 word counts of the commands these tests use.
int word_count(uint32_t op) {
  if (op >= 0x20 && op < 0x40) {
    const bool quad = op & 8, tex = op & 4, shaded = op & 0x10;
    const int n = quad ? 4 : 3;
    return 1 + n * (1 + (tex ? 1 : 0)) + (shaded ? n - 1 : 0);
  }
  if (op >= 0x60 && op < 0x80) {
    const bool tex = op & 4, variable = (op & 0x18) == 0;
    return 2 + (tex ? 1 : 0) + (variable ? 1 : 0);
  }
  if (op >= 0x40 && op < 0x60) return 3;
  if (op >= 0xE1 && op <= 0xE6) return 1;
  return op == 0 ? 1 : 0;
}

const PsxHostLink kHost = {&g_frame};
const WsGpuLink kGpu = {[](int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
                          if (l) *l = 0;
                          if (t) *t = 0;
                          if (r) *r = 319;
                          if (b) *b = 239;
                        },
                        [](WsDisplayFacts* out) { *out = g_display; },
                        [](uint32_t) { return 0; },
                        [](int32_t* source, const uint32_t** words, int* count) {
                          *source = g_source;
                          *words = g_words;
                          *count = g_count;
                        },
                        word_count,
                        []() { return int32_t{0}; },
                        [](int32_t out[4]) {
                          for (size_t i = 0; i < g_fbs.size(); ++i) out[i] = g_fbs[i];
                          return static_cast<int>(g_fbs.size());
                        }};

void poke(uint32_t address, uint32_t value) {
  std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFC), &value, 4);
}
uint32_t peek(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFC), 4);
  return v;
}

// A packet in RAM at `addr`: a header word, then the command's words.
void packet(uint32_t addr, const std::vector<uint32_t>& words, uint32_t next = 0xFFFFFF) {
  poke(addr, static_cast<uint32_t>(words.size()) << 24 | next);
  for (size_t i = 0; i < words.size(); ++i) poke(addr + 4 + 4 * static_cast<uint32_t>(i), words[i]);
}

// The GPU executes the command at `source` (as read from RAM).
void execute(uint32_t source) {
  g_source = static_cast<int32_t>(source);
  g_count = word_count(peek(source) >> 24);
  for (int i = 0; i < g_count; ++i) g_words[i] = peek(source + 4 * static_cast<uint32_t>(i));
}

uint32_t xy(int x, int y) { return static_cast<uint32_t>(y & 0x7FF) << 16 | static_cast<uint32_t>(x & 0x7FF); }

class WsHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_link_install_host(&kHost);
    ws_link_install_gpu(&kGpu);
    g_display = WsDisplayFacts{};
    g_display.enabled = 1;
    g_display.width = 320;
    g_display.height = 240;
    g_frame = 7000;
    g_source = -1;
    g_count = 0;
    g_fbs.clear();
    ws_state_reset();
    ws_scene_reset();
  }
  void TearDown() override {
    ws_state_reset();
    ws_link_install_gpu(nullptr);
    psx_link_install_host(nullptr);
  }
  void scaled(int num = 16, int den = 9) {
    gpu_ws_configure(num, den, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_shown_native_43(), 0);
  }
  void native_wide() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
  }
};

TEST_F(WsHudTest, ContentHashIsTheFnvVariantOverBytesThenCount) {
  // Computed by hand from the definition for the empty command and one word.
  uint64_t h = 0x14650FB0739D0383ull;
  EXPECT_EQ(ws_content_hash(nullptr, 0), (h ^ 0) * 0x100000001B3ull);
  const uint32_t w = 0x64808080;
  for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  EXPECT_EQ(ws_content_hash(&w, 1), (h ^ 1) * 0x100000001B3ull);
}

// A HUD anchor tag made in frame F matches through F + 2, not F + 3; a
// later edit of the packet's content stops it matching; after the frame
// counter goes back, a tag from the "future" does not match.
TEST_F(WsHudTest, HudAnchorTagsAgeOutAndGuardTheirContent) {
  scaled();
  const uint32_t a = 0x80010000;
  packet(a, {0x64808080, xy(20, 10), 0, 0x00100028});
  gpu_ws_tag_hud_prim(a, -1);
  for (uint64_t d = 0; d <= 3; ++d) {
    g_frame = 7000 + d;
    execute(a + 4);
    int anchor = 9;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&anchor, nullptr), d <= 2 ? 1 : 0) << "frame F+" << d;
    if (d <= 2) {
      EXPECT_EQ(anchor, -1);
    }
  }
  g_frame = 7000;
  gpu_ws_tag_hud_prim(a, 1);
  poke(a + 12, 0x00000008);  // a HUD number changes its texture coordinates
  execute(a + 4);
  const uint64_t mismatches = ws_hud_tag_stats.guard_mismatch;
  EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
  EXPECT_EQ(ws_hud_tag_stats.guard_mismatch, mismatches + 1);
  g_frame = 7010;
  gpu_ws_tag_hud_prim(a, 1);
  execute(a + 4);
  g_frame = 7005;
  EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
  // Without a scale (4:3 scaled mode) the tag is refused.
  gpu_ws_configure(4, 3, 0, 0, 1);
  const uint64_t refused = ws_hud_tag_stats.tag_rejected;
  gpu_ws_tag_hud_prim(a, 1);
  EXPECT_EQ(ws_hud_tag_stats.tag_rejected, refused + 1);
}

// Nine packets whose keys share one home slot: the ninth takes the highest
// stale slot of the window, or the home slot when all eight are live.
TEST_F(WsHudTest, AFullProbeWindowReplacesTheHighestStaleSlotElseTheHome) {
  scaled();
  const uint32_t stride = 4u * kWsTagEntries;  // same home slot
  auto addr = [&](int i) { return 0x80020000u + stride * static_cast<uint32_t>(i) - 4; };
  for (int i = 0; i < 9; ++i) packet(addr(i), {0x64808080, xy(i, 0), 0, 0x00080008});
  g_frame = 100;
  for (int i = 0; i < 8; ++i) gpu_ws_tag_hud_prim(addr(i), 1);
  const uint32_t home = (psx_gpu_packet_key(addr(0) + 4) >> 2) & (kWsTagEntries - 1);
  g_frame = 101;
  gpu_ws_tag_hud_prim(addr(8), 1);  // all live
  EXPECT_EQ(ws_hud_anchor_tags[home].key, psx_gpu_packet_key(addr(8) + 4));
  g_frame = 104;
  for (int i = 1; i < 6; ++i) gpu_ws_tag_hud_prim(addr(i), 1);  // 6 and 7 stay stale
  gpu_ws_tag_hud_prim(addr(0), 1);  // the home slot holds 8 now: 0 needs a slot
  EXPECT_EQ(ws_hud_anchor_tags[(home + 7) & (kWsTagEntries - 1)].key, psx_gpu_packet_key(addr(0) + 4));
}

TEST_F(WsHudTest, TagRequestsOutsideTheirRulesAreRefused) {
  native_wide();
  const uint32_t quad = 0x80030000, textured = 0x80030100, rect = 0x80030200;
  packet(quad, {0x28000000, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
  packet(textured, {0x2C808080, xy(0, 0), 0x00001010, xy(10, 0), 0x00001011, xy(0, 10), 0x00001010, xy(10, 10),
                    0x00001010});
  packet(rect, {0x64808080, xy(0, 0), 200, 0x00100040});  // u 200, width 64
  struct Case {
    const char* what;
    float scale;
    float expected;
  };
  const Case radial[] = {{"0.5", 0.5f, 0.0f}, {"65", 65.0f, 0.0f}, {"NaN", std::nanf(""), 0.0f}, {"2", 2.0f, 2.0f}};
  for (const Case& c : radial)
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(quad, c.scale), c.expected) << "radial scale " << c.what;
  gpu_ws_tag_reveal_edge_quad(quad, 0);
  EXPECT_EQ(ws_reveal_edge_tags_used, 0) << "side 0";
  gpu_ws_tag_reveal_edge_quad(textured, 1);
  EXPECT_EQ(ws_reveal_edge_tags_used, 0) << "texture coordinates differ";
  gpu_ws_tag_reveal_edge_quad(quad, 2);
  EXPECT_EQ(ws_reveal_edge_tags_used, 1);
  auto repeat_tags = [] {
    int n = 0;
    for (const WsRectTag& t : ws_repeat_rect_tags) n += t.used;
    return n;
  };
  gpu_ws_tag_repeat_rect(rect, 16);
  EXPECT_EQ(repeat_tags(), 0) << "u + w beyond 256";
  poke(rect + 12, 0);  // u 0
  gpu_ws_tag_repeat_rect(rect, 0);
  gpu_ws_tag_repeat_rect(rect, 4097);
  EXPECT_EQ(repeat_tags(), 0) << "width 0 / 4097";
  gpu_ws_tag_repeat_rect(rect, 4096);
  EXPECT_EQ(repeat_tags(), 1);
}

// Screen-packet tags count as tagged only in scaled mode; sprite tags in
// every mode.
TEST_F(WsHudTest, ScreenPacketTagsCountOnlyWhenScaled) {
  const uint32_t a = 0x80040000;
  packet(a, {0x28000000, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
  for (int mode : {1, 2}) {
    gpu_ws_configure(16, 9, 0, 0, mode);
    gpu_ws_set_full_2d(1);
    std::memset(ws_tags, 0, sizeof ws_tags);
    gpu_ws_tag_screen_prim(a, 40);
    execute(a + 4);
    EXPECT_EQ(psx_ws_prim_is_tagged(), mode == 1 ? 1 : 0) << "mode " << mode;
  }
  // The compiled code's hook tags the packet in a0 with the anchor word.
  gpu_ws_configure(16, 9, 0x80050000, 0, 2);
  poke(0x80050000, 0x0000FFF0);  // the anchor word: -16
  CPUState cpu{};
  cpu.gpr[4] = a;
  psx_ws_sprite_tag(&cpu);
  execute(a + 4);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  gpu_ws_configure(16, 9, 0x80050000, 0, 1);
  gpu_ws_set_full_2d(1);
  int anchor = 0;
  EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
  EXPECT_EQ(anchor, -16);
}

TEST_F(WsHudTest, RolesKeepBothWithinAFrameAndTheLatestAcrossFrames) {
  const uint32_t a = 0x80060000;
  EXPECT_EQ(gpu_ws_tag_hud_primitive(a, -5), -1);
  EXPECT_EQ(gpu_ws_tag_world_primitive(a, 1), static_cast<int32_t>(psx_gpu_packet_key(a)));
  execute(a + 4);
  int hud = 0, world = 0;
  ASSERT_EQ(ws_current_role(&hud, &world), 1);
  EXPECT_EQ(hud, -1);
  EXPECT_EQ(world, 1);
  ++g_frame;
  EXPECT_EQ(gpu_ws_tag_hud_primitive(a, 3), static_cast<int32_t>((psx_gpu_packet_key(a) & ~0xFFu) | 1));
  ASSERT_EQ(ws_current_role(&hud, &world), 1);
  EXPECT_EQ(hud, 1);
  EXPECT_EQ(world, 0);
}

// ---- UI prepass ----

// An ordering table of `slots` empty nodes from `base` upward; the list
// starts at the top slot and ends at slot 0. Returns the list address.
uint32_t ordering_table(uint32_t base, int slots) {
  for (int i = 0; i < slots; ++i)
    poke(base + 4 * static_cast<uint32_t>(i), i == 0 ? 0x00FFFFFFu : ((base + 4 * static_cast<uint32_t>(i - 1)) & 0xFFFFFF));
  return base + 4 * static_cast<uint32_t>(slots - 1);
}
// Links a packet into slot z (drawn after the slots above it).
void link_packet(uint32_t base, int z, uint32_t addr, const std::vector<uint32_t>& words) {
  const uint32_t slot = base + 4 * static_cast<uint32_t>(z);
  packet(addr, words, peek(slot) & 0xFFFFFF);
  poke(slot, (peek(slot) & 0xFF000000u) | (addr & 0xFFFFFF));
}

// 8 x 8 sprites of one CLUT at (x, y) in a node of their own each.
void sprites(uint32_t ot, int z, uint32_t at, std::initializer_list<int> xs, int y) {
  uint32_t addr = at;
  for (int x : xs) {
    link_packet(ot, z, addr, {0x74808080, xy(x, y), 0x78020000});
    addr += 16;
  }
}

TEST_F(WsHudTest, SpritesTwoPixelsApartFormOneGroupThirtyApartFour) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  const uint32_t ot = 0x80100000;
  for (int spacing : {2, 30}) {
    const uint32_t list = ordering_table(ot, 4);
    sprites(ot, 0, 0x80110000, {100, 100 + 8 + spacing, 100 + 2 * (8 + spacing), 100 + 3 * (8 + spacing)}, 40);
    gpu_ws_prepass_linked_list(list);
    ASSERT_EQ(ws_ui_prepass_count, 4) << "spacing " << spacing;
    int groups = 0;
    for (int i = 0; i < 4; ++i) groups += ws_ui_prepass[i].group == i;
    EXPECT_EQ(groups, spacing == 2 ? 1 : 4) << "spacing " << spacing;
  }
}

// The picture a UI piece is placed in: the drawing area when it is as wide
// as the display or starts at a shown display area, else the shown area
// holding its left edge, else the display's own x (here 0); the record's x
// offset is the drawing offset less that origin.
TEST_F(WsHudTest, RecordsMeasureFromThePictureTheAreaDrawsInto) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  struct Case {
    const char* name;
    int left, right;
    std::vector<int32_t> fbs;
    int origin;
  } cases[] = {
      {"area as wide as the display", 320, 639, {}, 320},
      {"narrower area inside a shown buffer", 330, 500, {0, 320}, 320},
      {"narrower area at a shown buffer", 330, 500, {330}, 330},
      {"narrower area, nothing shown", 330, 500, {}, 0},
      {"narrower area beside every shown buffer", 700, 800, {0, 320}, 0},
  };
  const uint32_t ot = 0x80100000;
  for (const Case& c : cases) {
    g_fbs = c.fbs;
    const uint32_t list = ordering_table(ot, 2);
    link_packet(ot, 0, 0x80110000,
                {0xE3000000u | static_cast<uint32_t>(c.left), 0xE4000000u | 239u << 10 | static_cast<uint32_t>(c.right),
                 0xE5000000u | static_cast<uint32_t>(c.left), 0x74808080, xy(10, 40), 0x78020000});
    gpu_ws_prepass_linked_list(list);
    ASSERT_EQ(ws_ui_prepass_count, 1) << c.name;
    EXPECT_EQ(ws_ui_prepass[0].x_offset, c.left - c.origin) << c.name;
  }
}

TEST_F(WsHudTest, ThirtyTwoRecordsMakeTheListDense) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  const uint32_t ot = 0x80100000;
  for (int n : {31, 32}) {
    const uint32_t list = ordering_table(ot, 2);
    for (int i = 0; i < n; ++i)
      link_packet(ot, 0, 0x80110000 + 16 * static_cast<uint32_t>(i), {0x74808080, xy(10 * (i % 30), 20 * (i / 30)), 0});
    gpu_ws_prepass_linked_list(list);
    EXPECT_EQ(ws_ui_prepass_count, n);
    EXPECT_EQ(ws_auto_ui_dense, n == 32 ? 1 : 0) << n << " records";
  }
  // The game-mode option keeps a long list grouped.
  gpu_ws_set_gte_game_mode(1);
  gpu_ws_prepass_linked_list(0x80100004);
  EXPECT_EQ(ws_auto_ui_dense, 0);
}

TEST_F(WsHudTest, GroupsAnchorToTheEdgeOfTheThirdTheirCentreLiesIn) {
  struct Case {
    int centre, anchor;
  };
  for (const Case c : {Case{100, 0}, Case{160, 160}, Case{220, 320}}) {
    int32_t items[7] = {5, c.centre - 4, 8, 40, 8, -1, -1};
    ws_ui_group_assign(items, 1, 320, 0, 0);
    EXPECT_EQ(items[5], c.anchor) << "centre " << c.centre;
    EXPECT_EQ(ws_ui_anchor_for_bounds(c.centre - 4, 8, 320), c.anchor);
  }
  int32_t in_place[7] = {5, 96, 8, 40, 8, -1, -1};
  ws_ui_group_assign(in_place, 1, 320, 0, 1);
  EXPECT_EQ(in_place[5], 100);
}

TEST_F(WsHudTest, PrimitivesBeforeTheFirstEmptyNodeAreNoRecords) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  packet(0x80120000, {0x74808080, xy(8, 8), 0}, 0xFFFFFF);
  gpu_ws_prepass_linked_list(0x80120000);
  EXPECT_EQ(ws_ui_prepass_count, 0);
  EXPECT_EQ(ws_ui_prepass_rank, -1);
}

// Editing a kept packet's word after the walk invalidates at that node
// (content, reason 5); changing a header's next pointer invalidates with
// reason 3; the transforms then find no record.
TEST_F(WsHudTest, AListEditedAfterTheWalkDropsTheResult) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  const uint32_t ot = 0x80100000;
  for (int why : {5, 3}) {
    const uint32_t list = ordering_table(ot, 2);
    sprites(ot, 0, 0x80110000, {8, 16, 24}, 8);
    gpu_ws_prepass_linked_list(list);
    ASSERT_EQ(ws_ui_prepass_count, 3);
    const uint32_t before = ws_ui_stale_why[why];
    if (why == 5) {
      poke(0x80110000 + 8, xy(9, 8));
      gpu_ws_validate_linked_list_node(0x80110000, 3);
    } else {
      gpu_ws_validate_linked_list_header(0x80110000, peek(0x80110000) ^ 0x10);
    }
    EXPECT_EQ(ws_ui_stale_why[why], before + 1) << "reason " << why;
    EXPECT_EQ(ws_ui_prepass_count, 0);
    execute(0x80110014);
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
  }
  // An unchanged list passes its checks.
  const uint32_t list = ordering_table(ot, 2);
  sprites(ot, 0, 0x80110000, {8, 16, 24}, 8);
  gpu_ws_prepass_linked_list(list);
  gpu_ws_validate_linked_list_header(list, peek(list));
  gpu_ws_validate_linked_list_node(0x80110000, 3);
  EXPECT_EQ(ws_ui_prepass_count, 3);
}

// ---- Transforms ----

TEST_F(WsHudTest, ExplicitAnchorsSqueezeTowardTheirEdge) {
  scaled();
  const uint32_t a = 0x80070000;
  packet(a, {0x64808080, xy(20, 10), 0, 0x00100028});
  struct Case {
    int anchor, x;
  };
  for (const Case c : {Case{-1, 15}, Case{1, 95}, Case{0, 55}}) {
    ++g_frame;
    gpu_ws_tag_hud_prim(a, c.anchor);
    execute(a + 4);
    int32_t x = 20, y = 10, w = 40, h = 16;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, c.x) << "anchor " << c.anchor;
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 16);
  }
}

// A text line drawn last: every glyph is squeezed toward the line's group
// anchor (the left edge), so glyphs keep 3/4 of their width and the line
// its distance from the edge in the stretched picture; a full-screen and a
// large rectangle in the same slot stay untouched.
TEST_F(WsHudTest, AutoSquashMovesAWholeLineTowardItsEdge) {
  scaled();
  gpu_ws_set_auto_ui_squash(1);
  const uint32_t ot = 0x80100000;
  const uint32_t list = ordering_table(ot, 3);
  link_packet(ot, 0, 0x80130000, {0x60000000, xy(0, 0), 0x00F00140});  // full screen
  link_packet(ot, 0, 0x80130010, {0x60000000, xy(10, 10), 0x00800100}); // 256 x 128
  sprites(ot, 0, 0x80110000, {8, 16, 24, 32, 40, 48, 56, 64}, 8);
  gpu_ws_prepass_linked_list(list);
  EXPECT_EQ(ws_ui_prepass_count, 8);
  EXPECT_EQ(ws_ui_reject[kWsUiRejTooBig], 2u);
  const int expected[] = {6, 12, 18, 24, 30, 36, 42, 48};
  for (int i = 0; i < 8; ++i) {
    const uint32_t cmd = 0x80110000 + 16 * static_cast<uint32_t>(i) + 4;
    execute(cmd);
    int x = static_cast<int>(peek(cmd + 4) & 0x7FF), y = 8, h = 8;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 8, &h), 6) << "glyph " << i;
    EXPECT_EQ(x, expected[i]) << "glyph " << i;
  }
  for (uint32_t big : {0x80130000u, 0x80130010u}) {
    execute(big + 4);
    int32_t x = static_cast<int32_t>(peek(big + 8) & 0x7FF), y = 0, w = 256, h = 128;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0);
  }
  // At 4:3 nothing is walked.
  gpu_ws_configure(4, 3, 0, 0, 1);
  gpu_ws_prepass_linked_list(list);
  EXPECT_EQ(ws_ui_prepass_count, 0);
}

TEST_F(WsHudTest, ProportionalModeShrinksHeightsAt21By9) {
  scaled(21, 9);
  gpu_ws_set_auto_ui_squash(1);
  gpu_ws_set_auto_ui_proportional(1);
  const uint32_t ot = 0x80100000;
  const uint32_t list = ordering_table(ot, 2);
  link_packet(ot, 0, 0x80110000, {0x64808080, xy(20, 200), 0, 0x00100040});
  gpu_ws_prepass_linked_list(list);
  ASSERT_EQ(ws_ui_prepass_count, 1);
  EXPECT_EQ(ws_ui_prepass[0].anchor_y, 216);  // lower half: the bottom
  execute(0x80110004);
  int32_t x = 20, y = 200, w = 64, h = 16;
  ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
  const double D = std::sqrt(4.0 / 3.0 * 4.0 / 7.0), s = 4.0 / 7.0;
  EXPECT_EQ(x, std::lround(20 * s * D));
  EXPECT_EQ(w, std::lround(84 * s * D) - std::lround(20 * s * D));
  EXPECT_EQ(y, 216 + std::lround(-16 * D));
  EXPECT_EQ(h, 16 - 2);  // 216 - 214
}

TEST_F(WsHudTest, AxisAlignedQuadsOccupyAllFourCorners) {
  struct Case {
    int32_t xs[4], ys[4];
    int expected;
  };
  const Case cases[] = {
      {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},   {{0, 0, 10, 10}, {0, 5, 0, 5}, 1},  {{10, 0, 0, 10}, {5, 0, 5, 0}, 1},
      {{0, 10, 0, 10}, {0, 0, 0, 0}, 0},   {{0, 10, 0, 11}, {0, 0, 5, 5}, 0},  {{0, 10, 10, 10}, {0, 0, 5, 5}, 0},
      {{0, 10, 0, 10}, {0, 0, 5, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), c.expected);
}

// ---- Census ----

// The ring keeps the newest 2,097,152 commands: after five more the dump
// starts at the sixth, oldest first; without a ring (nothing recorded yet)
// the file holds the header alone, and a path is refused either way.
TEST_F(WsHudTest, TheCensusRingKeepsTheNewestEntries) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ws_census_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ws_census_reset();
  EXPECT_EQ(gpu_ws_census_dump(0, 100, dir.c_str(), "none.csv"), 0);
  {
    std::ifstream none(dir / "none.csv");
    std::string line;
    ASSERT_TRUE(std::getline(none, line));
    EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_FALSE(std::getline(none, line));
  }
  EXPECT_EQ(gpu_ws_census_dump(0, 100, dir.c_str(), "../none.csv"), -1);
  EXPECT_FALSE(fs::exists(dir.parent_path() / "none.csv"));
  const uint32_t words[4] = {0x60000000, xy(3, 4), 0x00010001, 0};
  ws_census_set_reader(1);
  for (uint32_t k = 0; k < kWsCensusEntries + 5; ++k) {
    g_frame = k;
    ws_census_note(0x60, words, -1, 0);
  }
  EXPECT_EQ(gpu_ws_census_seq(), kWsCensusEntries + 5u);
  EXPECT_EQ(gpu_ws_census_dump(0, 4, dir.c_str(), "old.csv"), 0);
  EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, dir.c_str(), "all.csv"), static_cast<int>(kWsCensusEntries));
  std::ifstream in(dir / "all.csv");
  std::string header, first;
  std::getline(in, header);
  std::getline(in, first);
  EXPECT_EQ(first, "5,0xFFFFFFFF,0,0,3,4,3,3,0,0x60,0");
  EXPECT_EQ(gpu_ws_census_dump(0, 10, dir.c_str(), "../escape.csv"), -1);
  ws_census_reset();
  fs::remove_all(dir);
}

// The census records only while it has a reader (the debug server): without
// one, switched on or not, a drawing command leaves no record and makes no
// ring; with one it records only while switched on.
TEST_F(WsHudTest, TheCensusRecordsOnlyWhileItHasAReader) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ws_census_reader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ws_census_reset();
  EXPECT_EQ(ws_census_has_reader(), 0);
  EXPECT_EQ(ws_census_on, 1);
  const uint32_t words[4] = {0x60000000, xy(3, 4), 0x00010001, 0};
  struct Step {
    int reader, on;
    uint64_t seq_after;  // the census count after one command
  };
  const Step steps[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}, {1, 1, 2}, {0, 1, 2}};
  for (const Step& step : steps) {
    ws_census_set_reader(step.reader);
    gpu_ws_census_set(step.on);
    ws_census_note(0x60, words, -1, 0);
    EXPECT_EQ(gpu_ws_census_seq(), step.seq_after) << step.reader << step.on;
    if (step.seq_after == 0) {
      // No ring was made: the dump holds the header alone.
      EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, dir.c_str(), "none.csv"), 0);
    }
  }
  EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, dir.c_str(), "two.csv"), 2);
  ws_census_reset();
  EXPECT_EQ(ws_census_has_reader(), 0);
  fs::remove_all(dir);
}

}  // namespace

namespace {

int g_phase_over = 1;

class WsBackdropTest : public WsHudTest {
 protected:
  void SetUp() override {
    WsHudTest::SetUp();
    link_ = kGpu;
    link_.bg_phase_over = [] { return g_phase_over; };
    ws_link_install_gpu(&link_);
    g_phase_over = 1;
    native_wide();
  }
  WsGpuLink link_{};
};

}  // namespace

// The backdrop class: a live background tag (content-guarded) wins; then a
// world role says "ordinary"; the textured-edge option marks textured
// polygons 2; before the frame's first shaded polygon the phase option (or
// a sprite tag) marks primitives backdrop, after it nothing is.
TEST_F(WsBackdropTest, MembershipFromTagsRolesOptionsAndThePhase) {
  const uint32_t a = 0x80011000, b = 0x80011100, t = 0x80011200;
  packet(a, {0x28204060, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
  packet(b, {0x28102030, xy(10, 10), xy(50, 10), xy(10, 50), xy(50, 50)});
  packet(t, {0x2C808080, xy(0, 0), 0x7FC00000, xy(8, 0), 0x000A0800, xy(0, 8), 0x0008, xy(8, 8), 0x0808});
  gpu_ws_tag_background_prim(a);
  execute(a + 4);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  poke(a + 4, 0x28204061);  // edited after the tag: the guard refuses it
  execute(a + 4);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);

  execute(b + 4);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // phase over, untagged
  g_phase_over = 0;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // in the phase, not tagged
  gpu_ws_set_nw_phase_backdrop(1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  gpu_ws_tag_world_primitive(b, 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // world geometry is never backdrop
  g_phase_over = 1;
  gpu_ws_set_nw_textured_edges(1, 100);
  execute(t + 4);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
  // The frame's source range covers what was asked about (29-bit form).
  EXPECT_EQ(g_bdg_src_lo, (a + 4) & 0x1FFFFFFF);
  EXPECT_EQ(g_bdg_src_hi, (t + 4) & 0x1FFFFFFF);
  ++g_frame;
  execute(b + 4);
  (void)psx_ws_prim_in_backdrop();
  EXPECT_EQ(g_bdg_src_lo, (b + 4) & 0x1FFFFFFF);
  EXPECT_EQ(g_bdg_src_hi, (b + 4) & 0x1FFFFFFF);
}

// Each debug selection rule over a textured quad, a flat quad and a
// textured rectangle; the frame's counts are published by the snapshot.
TEST_F(WsBackdropTest, DebugSelectionRulesAndTheirFrameCounts) {
  const uint32_t tq = 0x80012000, fq = 0x80012100, tr = 0x80012200;
  packet(tq, {0x2C808080, xy(0, 0), 0x7FC00000, xy(8, 0), 0x000A0800, xy(0, 8), 0x0008, xy(8, 8), 0x0808});
  packet(fq, {0x28102030, xy(10, 10), xy(50, 10), xy(10, 50), xy(50, 50)});
  packet(tr, {0x64808080, xy(4, 4), 0x12340000, 0x00100010});
  gpu_ws_tag_world_primitive(fq, 1);  // a world role does not matter to the rules
  g_dbg_lo = (fq + 4) & 0x1FFFFFFF;
  g_dbg_hi = (tr + 4) & 0x1FFFFFFF;
  struct Case {
    int mode;
    uint16_t value;
    bool tq, fq, tr;
  } cases[] = {
      {1, 0, false, true, true},       {2, 0x7FC0, true, false, false}, {2, 0x1234, false, false, true},
      {3, 0x020A, true, false, false}, {4, 0, false, false, false},     {5, 0, true, false, true},
      {6, 0, true, false, true},       {7, 0, true, true, true},        {8, 0, false, true, false},
      {9, 0, false, false, false},
  };
  for (const Case& c : cases) {
    g_dbg_mode = c.mode;
    g_dbg_clut = c.value;
    int n = 0;
    for (auto [addr, want] : {std::pair{tq, c.tq}, std::pair{fq, c.fq}, std::pair{tr, c.tr}}) {
      execute(addr + 4);
      EXPECT_EQ(psx_ws_prim_in_backdrop(), want ? 1 : 0) << "mode " << c.mode << " at " << std::hex << addr;
      n += want;
    }
    EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0);
    EXPECT_EQ(g_dbg_matched, n) << "mode " << c.mode;
  }
  // A range with low >= high selects nothing; the next snapshot publishes 0.
  g_dbg_mode = 1;
  g_dbg_lo = g_dbg_hi;
  execute(tr + 4);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  psx_ws_dbg_gate_frame_snapshot();
  EXPECT_EQ(g_dbg_matched, 0);
}
