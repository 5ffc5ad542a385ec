// The overlay code-generation configuration hash: the FNV-1a stream, the
// pinned values of an empty configuration and of the shipped sample, and the
// inputs that must not change it.
#include <gtest/gtest.h>

#include <string>

#include "config/config_loader.h"
#include "config/game_options.h"

using namespace KestralonV4;

namespace {

// Starts from a fresh ConfigHash on each call, so results do not depend on earlier ones. Reading
// the text as unsigned char keeps bytes above 0x7F from being sign-extended.
uint32_t fnv(const std::string& bytes) {
  ConfigHash h;
  for (unsigned char c : bytes) h.byte(c);
  return h.state;
}

// Every list empty, every scalar zero, forward offsets (0, 2, 4).
GameConfig empty_config() {
  // The two screen lists are cleared explicitly so that no default width or height enters the
  // hash; the forward offsets are left as GameConfig sets them.
  GameConfig c;
  c.ws_cull_screen_w_imms.clear();
  c.ws_cull_screen_h_imms.clear();
  return c;
}

// FNV-1a xors the byte in first and multiplies afterwards: for "a", (0x811C9DC5 ^ 0x61) *
// 0x01000193, kept to 32 bits, is 0xE40C292C. Multiplying first would give FNV-1 and other values.
TEST(OverlayConfigHash, Fnv1aOfKnownTexts) {
  EXPECT_EQ(fnv(""), 0x811C9DC5u);
  EXPECT_EQ(fnv("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv("foobar"), 0xBF9CF968u);
}

// Both values computed apart from this code (the stream written out by hand
// in a script and hashed there).
TEST(OverlayConfigHash, EmptyConfigurationAndTheShippedSampleArePinned) {
  // This value moves only when the hashed stream itself changes; the one for the sample also moves
  // when a hashed setting in its file is edited.
  EXPECT_EQ(overlay_codegen_config_hash(empty_config()), 0xD50B516Eu);
  const GameConfig sample = load_game_config(KESTRALON_GAME_TOML);
  EXPECT_EQ(overlay_codegen_config_hash(sample), 0x073BC3E5u);
}

TEST(OverlayConfigHash, PatchOrderSegmentFormAndNotesChangeNothing) {
  GameConfig a = empty_config();
  a.patches = {{"one", 0x00011C40u, 0x90820000u, 0x24020000u, "first"},
               {"two", 0x80012000u, 0x8C820000u, 0x24020001u, "second"}};
  GameConfig b = empty_config();
  // The same two patches in reverse order, each address in the other form: 0x00011C40 against
  // 0x80011C40. Names and notes differ too, and none of it may reach the hash.
  b.patches = {{"two", 0x00012000u, 0x8C820000u, 0x24020001u, "another note"},
               {"x", 0x80011C40u, 0x90820000u, 0x24020000u, ""}};
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // Entry 1 of b is the counterpart of entry 0 of a, so now one replacement word really differs.
  b.patches[1].replacement = 0x24020002u;
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

TEST(OverlayConfigHash, DuplicatesCountOnlyWhereTheListKeepsThem) {
  GameConfig a = empty_config();
  a.mod_function_entry_funcs = {0x80020000u};
  a.load_charge_batch_funcs = {0x80030000u};
  GameConfig b = a;
  // A repeated entry in this list counts once, unlike in load_charge_batch_funcs below, where each
  // repeat is hashed.
  b.mod_function_entry_funcs.push_back(0x80020000u);
  b.hot_funcs = {0x80040000u, 0x80040000u};  // not an input at all
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // The earlier additions to b were just shown to be neutral, so the difference comes from this
  // repeat alone.
  b.load_charge_batch_funcs.push_back(0x80030000u);
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

TEST(OverlayConfigHash, ClipEdgeWidthDefaultsTo320) {
  GameConfig a = empty_config();
  a.ws_cull_clip_edge_x_load_sites = {0x80050000u};
  GameConfig b = a;
  // Writing the default out must hash like leaving it unset.
  b.ws_cull_clip_edge_width = 320;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  b.ws_cull_clip_edge_width = 321;
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // With screen widths given, the first one written is the default.
  a.ws_cull_screen_w_imms = {0x150, 0x140};
  // Copying again drops the 321. The width becomes 0x150, or 336, the first in the list; 0x140, or
  // 320, is both the smaller one and the general default, so sorting the list or ignoring it would
  // make the hashes differ.
  b = a;
  b.ws_cull_clip_edge_width = 0x150;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

TEST(OverlayConfigHash, ForwardOffsetsEnterOnlyWhenNotTheDefault) {
  GameConfig a = empty_config();
  a.ws_aspect_cone_sites = {{0x80060000u, 0x28410100u, 100, 4, 5, 6, 7, true}};
  GameConfig b = a;
  b.ws_aspect_cone_forward_offsets[0] = 0;
  b.ws_aspect_cone_forward_offsets[1] = 2;
  b.ws_aspect_cone_forward_offsets[2] = 4;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  // The offsets are now 2, 0, 4: the same numbers as the default in another order, so their order
  // counts.
  b.ws_aspect_cone_forward_offsets[0] = 2;
  b.ws_aspect_cone_forward_offsets[1] = 0;
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

// A field outside the inputs changes nothing; each kind of input does.
TEST(OverlayConfigHash, InputsAndNonInputs) {
  const uint32_t base = overlay_codegen_config_hash(empty_config());
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(GameConfig&);
    bool changes;
  };
  const Case cases[] = {
      {"hot_funcs", [](GameConfig& c) { c.hot_funcs = {0x80010000u}; }, false},
      {"data_shard_funcs", [](GameConfig& c) { c.data_shard_funcs = {0x80010000u}; }, false},
      {"game name", [](GameConfig& c) { c.name = "other"; }, false},
      {"runtime", [](GameConfig& c) { c.runtime.overlay_cache = true; }, false},
      {"sprite tag funcs", [](GameConfig& c) { c.ws_sprite_tag_funcs = {0x80010000u}; }, true},
      {"cull bias", [](GameConfig& c) { c.ws_cull_bias_sites = {0x80010000u}; }, true},
      {"packed x", [](GameConfig& c) { c.ws_cull_packed_x = {{0x80010000u, 0x0043102Bu}}; }, true},
      {"cull keep", [](GameConfig& c) { c.ws_cull_keep = {{0x80010000u, 0x28410100u, 1}}; }, true},
      {"guard pixels", [](GameConfig& c) { c.ws_cull_guard_pixels = 8; }, true},
      {"auto backdrop", [](GameConfig& c) { c.ws_cull_auto_backdrop = true; }, true},
      {"load charge batch", [](GameConfig& c) { c.load_charge_batch = true; }, true},
      {"sxy", [](GameConfig& c) {
         c.ws_cull_sxy = {{3, {0x80010000u, 0x80010004u, 0x80010008u}, {1, 2, 3}, {4, 5, 6}, 0x8001000Cu, 7}};
       }, true},
  };
  for (const Case& k : cases) {
    // Each row starts from a new empty configuration, so changes do not add up and a difference
    // from base belongs to that row alone.
    GameConfig c = empty_config();
    k.change(c);
    // Comparing with the flag checks both directions: a hash that moves when it should not fails
    // just like one that stays when it should move.
    EXPECT_EQ(overlay_codegen_config_hash(c) != base, k.changes) << k.what;
  }
}

}  // namespace
