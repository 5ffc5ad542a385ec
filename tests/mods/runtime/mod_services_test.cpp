// The plugin services as a plugin calls them: the widescreen forwards reach
// the renderer's tags and view anchor (each answers whether it took the
// tag, and the tag is what the draw side then finds), and a plugin's own
// resources come from the committed plan while its hook runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_links.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_view.h"

using namespace KestralonV4;

namespace {

// Stand for the host's frame counter and the command the GPU is executing. They are globals
// because the link structs below hold a plain pointer and function pointers, which cannot carry a
// test's own state. A source of -1 means that no command is running.
uint64_t g_frame = 5000;
int32_t g_source = -1;
uint32_t g_words[12];
int g_count = 0;

// Lengths include the command word. A flat quad has 4 vertices, so 5 words; a shaded quad has a
// colour for each vertex, so 8. A rectangle of free size has command, position and size, and bit 4
// of the opcode adds a texture word: 0x60 gives 3 and 0x64 gives 4. Other opcodes answer 0.
int word_count(uint32_t op) {
  if (op == 0x28 || op == 0x2A) return 5;
  if (op == 0x38 || op == 0x3A) return 8;
  if (op >= 0x60 && op <= 0x67) return (op & 4) ? 4 : 3;
  return 0;
}

const PsxHostLink kHost = {&g_frame};
// The draw area's corners are inclusive, so 0 to 319 and 0 to 239 match the 320 by 240 display
// reported below.
const WsGpuLink kGpu = {[](int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
                          if (l) *l = 0;
                          if (t) *t = 0;
                          if (r) *r = 319;
                          if (b) *b = 239;
                        },
                        [](WsDisplayFacts* out) {
                          *out = WsDisplayFacts{};
                          out->enabled = 1;
                          out->width = 320;
                          out->height = 240;
                        },
                        [](uint32_t) { return 0; },
                        [](int32_t* source, const uint32_t** words, int* count) {
                          *source = g_source;
                          *words = g_words;
                          *count = g_count;
                        },
                        word_count};

// The mask keeps the offset within 2 MiB of main RAM and clears the segment bits and the low two
// bits: 0x80040000 writes at 0x40000.
void poke(uint32_t address, uint32_t value) {
  std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFC), &value, 4);
}

// A DMA list node at `addr`: the header, then the command.
void packet(uint32_t addr, const std::vector<uint32_t>& words) {
  // The header has the number of command words in its top byte and the end-of-list mark in the
  // lower 24 bits; three words give 0x03FFFFFF.
  poke(addr, static_cast<uint32_t>(words.size()) << 24 | 0xFFFFFF);
  for (size_t i = 0; i < words.size(); ++i) poke(addr + 4 + 4 * static_cast<uint32_t>(i), words[i]);
}

// The GPU is executing the node's command.
void execute(uint32_t addr, const std::vector<uint32_t>& words) {
  // The source is the first command word, 4 bytes after the header, while the tag services are
  // given the header's address. This sets only what the GPU link reports and writes no RAM, so
  // call packet() for the tagging step. At most 12 words fit.
  g_source = static_cast<int32_t>(addr + 4);
  g_count = static_cast<int>(words.size());
  for (size_t i = 0; i < words.size(); ++i) g_words[i] = words[i];
}

// Installs the fake host and GPU links and resets the widescreen state around each test, as both
// are shared by the whole process. A test starts at 4:3, on frame 5000, with no command running.
class WidescreenServices : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_link_install_host(&kHost);
    ws_link_install_gpu(&kGpu);
    g_frame = 5000;
    g_source = -1;
    g_count = 0;
    ws_state_reset();
    ws_scene_reset();
  }
  void TearDown() override {
    ws_state_reset();
    ws_link_install_gpu(nullptr);
    psx_link_install_host(nullptr);
  }
  // Leaves 4:3 for 16:9. Kept out of SetUp so that a test can first check what the services answer
  // at 4:3.
  static void native_wide() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
  }
  // The services take guest addresses as int, so an address such as 0x80040000 is passed as a
  // negative number.
  static int addr(uint32_t a) { return static_cast<int>(a); }
};

// Positions and sizes are packed as y << 16 | x: this rectangle is 16 by 16 at x 8, y 120. The
// flat quad's four corners cover the full 320 by 240 screen.
const std::vector<uint32_t> kRect = {0x60FF00FF, 120u << 16 | 8u, 16u << 16 | 16u};
const std::vector<uint32_t> kFlatQuad = {0x28000000, 0, 320, 240u << 16, 240u << 16 | 320u};
const std::vector<uint32_t> kTexturedRect = {0x64808080, 0, 0, 16u << 16 | 16u};

TEST_F(WidescreenServices, AHudAnchorIsTakenOnlyInAWidenedModeAndFoundAtDrawTime) {
  const uint32_t a = 0x80040000;
  packet(a, kRect);
  // At 4:3 nothing widens, so nothing is tagged.
  EXPECT_EQ(psx_mod_anchor_hud_primitive(addr(a), -1), 0);
  native_wide();
  EXPECT_EQ(psx_mod_anchor_hud_primitive(addr(a), -1), 1);
  WsTagStats hud{}, background{};
  gpu_ws_get_tag_stats(&hud, &background);
  // The refused call at 4:3 counts as a call too, which makes two calls with one rejected.
  EXPECT_EQ(hud.tag_calls, 2u);
  EXPECT_EQ(hud.tag_rejected, 1u);
  execute(a, kRect);
  // Start values differ from the expected ones, so a lookup that wrote nothing would fail.
  int anchor = 0, projected = 1;
  ASSERT_EQ(ws_explicit_hud_anchor_ex(&anchor, &projected), 1);
  EXPECT_EQ(anchor, -1);
  EXPECT_EQ(projected, 0);
  // The projected form, anchored right.
  EXPECT_EQ(psx_mod_anchor_hud_primitive_projected(addr(a), 1), 1);
  ASSERT_EQ(ws_explicit_hud_anchor_ex(&anchor, &projected), 1);
  EXPECT_EQ(anchor, 1);
  EXPECT_EQ(projected, 1);
  // A packet outside main RAM and the GPU-DMA arena is refused.
  EXPECT_EQ(psx_mod_anchor_hud_primitive(addr(0x9F000000u), 1), 0);
}

TEST_F(WidescreenServices, TheOtherTagsAnswerWhetherTheyTookTheirPacket) {
  native_wide();
  const uint32_t quad = 0x80041000, rect = 0x80042000, textured = 0x80043000;
  packet(quad, kFlatQuad);
  packet(rect, kRect);
  packet(textured, kTexturedRect);
  // The calls run while the array is built, and a braced list is evaluated in order, so the quad
  // already has its screen mask when the reveal edge is added.
  struct Case {
    const char* what;
    int got;
    int want;
  } cases[] = {
      {"screen mask of a flat quad", psx_mod_tag_screen_mask_quad(addr(quad)), 1},
      {"screen mask of a rectangle", psx_mod_tag_screen_mask_quad(addr(rect)), 0},
      {"reveal edge without a side", psx_mod_tag_reveal_edge_quad(addr(quad), 0), 0},
      {"reveal edge on the left", psx_mod_tag_reveal_edge_quad(addr(quad), 1), 1},
      {"feedback of a textured rectangle", psx_mod_tag_feedback_rect(addr(textured)), 1},
      {"feedback of a flat quad", psx_mod_tag_feedback_rect(addr(quad)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The radial mask answers the scale it took, 0 for one it refused.
  EXPECT_FLOAT_EQ(psx_mod_tag_radial_screen_mask_quad(addr(quad), 0.5f), 0.0f);
  EXPECT_FLOAT_EQ(psx_mod_tag_radial_screen_mask_quad(addr(quad), 2.0f), 2.0f);
  // What the draw side finds for the flat quad.
  execute(quad, kFlatQuad);
  // One packet holds the screen mask, the radial scale and the reveal edge at the same time; a
  // later tag of another sort does not remove an earlier one.
  EXPECT_EQ(ws_screen_mask_quad(), 1);
  float scale = 0;
  ASSERT_EQ(ws_radial_mask_scale(&scale), 1);
  EXPECT_FLOAT_EQ(scale, 2.0f);
  EXPECT_EQ(ws_nw_reveal_edges(5), 1);
}

// No native_wide() here: role tags are taken at 4:3, unlike the HUD anchor. The world tag answers
// the packet's key as it is, while the HUD tag answers the key with its low byte replaced by the
// argument, or -1 for a negative one.
TEST_F(WidescreenServices, RoleTagsAnswerTheKey) {
  const uint32_t a = 0x80044000;
  packet(a, kRect);
  const int key = addr(psx_gpu_packet_key(a));
  EXPECT_EQ(psx_mod_tag_world_primitive(addr(a), 1), key);
  EXPECT_EQ(psx_mod_tag_hud_primitive(addr(a), -1), -1);
  EXPECT_EQ(psx_mod_tag_hud_primitive(addr(a), 1), (key & ~0xFF) | 1);
  EXPECT_EQ(psx_mod_tag_hud_primitive(addr(a), 0), key & ~0xFF);
  // Only the source address is set, with no command words, so the role is found by address alone.
  g_source = static_cast<int32_t>(a + 4);
  int hud = 0, world = 0;
  ASSERT_EQ(ws_current_role(&hud, &world), 1);
  EXPECT_EQ(hud, 0);
  EXPECT_EQ(world, 1) << "tags within one frame leave both roles";
}

TEST_F(WidescreenServices, TheViewAnchorAndTheViewMargin) {
  EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 0) << "4:3";
  native_wide();
  // At 16:9 the 240 lines are 426.67 wide, 106.67 more than 320; half of that on each side is
  // 53.3, cut to 53.
  EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 53);
  EXPECT_EQ(psx_mod_set_widescreen_view_anchor(1, -30), 1);
  EXPECT_EQ(ws_view_current().shift, -30);
  // The shift moves the margin: 53 - 30 = 23.
  EXPECT_EQ(ws_view_current().left, 23);
  EXPECT_EQ(psx_mod_set_widescreen_view_anchor(0, 0), 1);
  EXPECT_EQ(ws_view_enabled(), 0);
}

// ---- A plugin's own resources ------------------------------------------------------------------

class PluginResources : public ::testing::Test {
 protected:
  // The mod state is shared by the whole process, so the three fields that plan() replaces are
  // saved here and put back in TearDown. That also removes the pointer to plugin_ before the
  // fixture is destroyed.
  void SetUp() override {
    RuntimeMods& s = state();
    saved_initialized_ = s.initialized;
    saved_plugin_ = s.hook_plugin;
    saved_plan_ = s.committed;
    plan();
  }
  // A committed plan with resources of the plugin's package while its hook
  // runs.
  void plan() {
    RuntimeMods& s = state();
    s.initialized = true;
    // Starting from an empty resolution lets plan() run repeatedly without piling up resources.
    s.committed = ModResolution{};
    s.committed.ok = true;
    plugin_.id = "k.demo";
    plugin_.package = "pkg";
    plugin_.feature = "f";
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    // Another feature's resource of the same id, then the plugin's own: one
    // held without bytes, a second with them.
    s.committed.resources.push_back({"pkg", "other", "art", "/mods/other.png", "file", "", bytes});
    // The two entries split the queries: a path lookup stops at this one, while a lookup for bytes
    // passes over it to the next.
    s.committed.resources.push_back({"pkg", "f", "art", "/mods/art.png", "file", "", nullptr});
    s.committed.resources.push_back({"pkg", "f", "art", "/mods/art-verified.png", "file", "", bytes});
    s.hook_plugin = &plugin_;
  }
  void TearDown() override {
    RuntimeMods& s = state();
    s.initialized = saved_initialized_;
    s.hook_plugin = saved_plugin_;
    s.committed = saved_plan_;
  }
  ModResolution::Plugin plugin_;
  bool saved_initialized_ = false;
  const ModResolution::Plugin* saved_plugin_ = nullptr;
  ModResolution saved_plan_;
};

// The other feature's entry comes first in the plan under the same id, so a lookup that ignored
// the feature would answer /mods/other.png.
TEST_F(PluginResources, ThePathIsTheFirstOfThePluginsFeatureAndMustFit) {
  char out[64];
  ASSERT_EQ(psx_mod_current_resource_path("art", out, sizeof out), 1);
  EXPECT_STREQ(out, "/mods/art.png");
  char tiny[13];  // "/mods/art.png" needs 14 bytes with its NUL
  // Filled first so that the empty text checked below must come from the call.
  std::strcpy(tiny, "x");
  EXPECT_EQ(psx_mod_current_resource_path("art", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "") << "a path that does not fit leaves an empty text";
  EXPECT_EQ(psx_mod_current_resource_path("missing", out, sizeof out), 0);
  EXPECT_EQ(psx_mod_current_resource_path("", out, sizeof out), 0);
}

TEST_F(PluginResources, BytesComeFromTheFirstMatchThatHoldsThem) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(psx_mod_current_resource_bytes("art", &data, &size), 1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[2], 3);
}

// plan() runs again before each case, so just one condition is broken at a time.
TEST_F(PluginResources, NothingAnswersOutsideAHookOrWithoutAGoodPlan) {
  struct Case {
    const char* what;
    void (*setup)(RuntimeMods&);
  } cases[] = {
      {"no plugin hook runs", [](RuntimeMods& s) { s.hook_plugin = nullptr; }},
      {"the plan is not ok", [](RuntimeMods& s) { s.committed.ok = false; }},
      {"the runtime is not initialised", [](RuntimeMods& s) { s.initialized = false; }},
  };
  for (const Case& c : cases) {
    plan();
    c.setup(state());
    char out[64] = "x";
    // Any non-null pointer will do, and the size starts at 7, to show that a failed call clears
    // its outputs. psx_resident_file, by contrast, leaves them untouched.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(out);
    size_t size = 7;
    EXPECT_EQ(psx_mod_current_resource_path("art", out, sizeof out), 0) << c.what;
    EXPECT_STREQ(out, "") << c.what;
    EXPECT_EQ(psx_mod_current_resource_bytes("art", &data, &size), 0) << c.what;
    EXPECT_EQ(data, nullptr) << c.what;
    EXPECT_EQ(size, 0u) << c.what;
  }
}

}  // namespace
