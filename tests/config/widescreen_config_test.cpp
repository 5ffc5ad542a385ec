// The [widescreen] family of game.toml: defaults, every table read into its
// fields, and one table of refused documents with their exact messages. Every
// fixture is also read by Python's own TOML reader, so the cases test our
// rules and not TOML syntax.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config_asm_words.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using config_test::TempDir;
using config_test::write_file;

namespace {

// A complete small document that goes in front of the tables under test, so that a refusal comes
// from those tables. The text added to it has to begin with a table header, or its keys would fall
// into the last table of this one.
const std::string kBase = config_test::kMinimalGame + config_test::kMinimalRecompiler;

// The quotes are part of the result, which goes into a document as a finished TOML string: 5
// becomes "0x00000005" with its quotes.
std::string hex(uint32_t v) { return fmt::format("\"0x{:08X}\"", v); }

// Collects the documents a test loads and has Python read them in one go at the end, which costs
// one process for each test and not one for each document. A case that is refused for bad syntax,
// and not for breaking a rule, is caught this way.
class WidescreenConfigTest : public ::testing::Test {
 protected:
  WidescreenConfigTest() { write_file(dir_ / ".gitignore", ""); }
  // The folder is a member and is destroyed after this body has run, so it can still be written to
  // here. EXPECT also counts as a test failure from a destructor, where ASSERT could not be used.
  ~WidescreenConfigTest() override {
    // Every fixture the test used is valid TOML for Python's reader too.
    if (fixtures_.empty()) return;
    // The copies get a folder of their own, because the pattern in the Python script would pick up
    // game.toml as well.
    const fs::path list = dir_ / "fixtures";
    fs::create_directories(list);
    // The padded number keeps the sorted order equal to the load order, with 0002 before 0010.
    // Python stops at the first file it cannot read, so its output names the earliest bad
    // document.
    for (size_t i = 0; i < fixtures_.size(); ++i) write_file(list / fmt::format("{:04}.toml", i), fixtures_[i]);
    const std::string cmd = fmt::format(
        "{} -c \"import sys, glob, tomllib\n"
        "for f in sorted(glob.glob(sys.argv[1] + '/*.toml')):\n"
        "    tomllib.load(open(f, 'rb'))\" '{}'",
        KESTRALON_PYTHON, list.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "a fixture is not valid TOML for Python";
  }

  // The document is recorded before the loader runs, since the loader may throw and the refused
  // documents are to be checked by Python too.
  GameConfig load(const std::string& tables) {
    fixtures_.push_back(kBase + tables);
    write_file(path(), kBase + tables);
    return load_game_config(path(), dir_.path());
  }
  // An accepted document gives an empty string, so a case with an empty message states that the
  // document must load.
  std::string error(const std::string& tables) {
    try {
      load(tables);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Messages are compared whole, including the path in front of those that carry one. The document
  // itself is printed with a mismatch, as the cases have no names.
  void expect_messages(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [tables, message] : cases) EXPECT_EQ(error(tables), message) << tables;
  }
  fs::path path() const { return dir_ / "game.toml"; }
  // Built from the real path of the temporary folder, which differs from run to run and so cannot
  // be written out in the expected messages.
  std::string prefix() const { return path().string() + ": "; }

  TempDir dir_;
  std::vector<std::string> fixtures_;
};

TEST_F(WidescreenConfigTest, DefaultsWithoutTheTable) {
  // No table, an empty [widescreen] and an empty [widescreen.cull] must give the same result, so
  // that writing just the header changes nothing.
  for (const std::string& doc : {std::string(), std::string("[widescreen]\n"), std::string("[widescreen.cull]\n")}) {
    const GameConfig gc = load(doc);
    EXPECT_TRUE(gc.ws_native_wide) << doc;
    EXPECT_TRUE(gc.ws_offer);
    // One check covers four switches: the expression is false just when all of them are off.
    EXPECT_FALSE(gc.ws_gte_game_mode || gc.ws_full_2d || gc.ws_offer_ultrawide || gc.ws_adaptive_view);
    EXPECT_EQ(gc.ws_cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(gc.ws_cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_TRUE(gc.ws_cull_bias_sites.empty() && gc.ws_cull_keep.empty() && gc.ws_aspect_cone_sites.empty());
    EXPECT_EQ(gc.ws_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(gc.ws_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(gc.ws_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(gc.ws_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(gc.ws_bg2d_ring_cols, 64u);
    EXPECT_EQ(gc.ws_bg2d_layer_count, 3u);
    EXPECT_EQ(gc.ws_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(gc.ws_bg2d_packet_cap, 1000u);
    // Zero stands for an absent key here. Written out in the document, 0 is refused, as the
    // allowed range starts at 1.
    EXPECT_EQ(gc.ws_cull_clip_edge_width, 0u);
  }
}

TEST_F(WidescreenConfigTest, ReadsEveryTable) {
  // The names in braces are filled in by fmt, so a literal brace in this text would have to be
  // doubled. The instruction words come from shared constants because the loader checks them
  // against the kind of table they stand in. Several values sit exactly on a limit, such as
  // clip_edge_width 1024, guard_pixels 256 and queue_reserve 16 against a capacity of 17.
  const std::string doc = fmt::format(R"(
[widescreen]
sprite_tag_funcs = ["0x80012000", "0x80012000"]
sprite_anchor_addr = "0x800F0000"
hud_sprt_squash = true
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
gte_game_mode = true
gameplay_state_addr = "0x800E0001"
gameplay_state_values = ["1", "0x10"]
native_wide = false
nw_left_hud_packet_lo = "0x10"
nw_left_hud_packet_hi = "0x11"
nw_textured_edge_scale = 400
offer = false
adaptive_view = true

[[widescreen.signed_x_bound]]
address = "0x80020000"
expected = {sxb}

[widescreen.cull]
bias_sites = ["0x80030008", "0x80030004", "0x80030008", "0x80030002"]
screen_x_sites = ["0x80031000"]
clip_edge_width = 1024
guard_pixels = 256
screen_w_imms = ["0x100"]
screen_h_imms = []
auto_screen_x = true

[[widescreen.cull.keep]]
address = "0x80040000"
expected = {keep}
result = 1

[[widescreen.cull.scale]]
address = "0x80040000"
expected = {slt}
operand = "rt"
half_extent = 1024

[[widescreen.cull.sxy]]
kind = "tri"
vertex_regs = [4, 5, 6]
fold_addresses = ["0x100", "0x104", "0x108"]
fold_expected = [{and0}, {and1}, {and2}]
consumer_address = "0x118"
consumer_expected = {beq}

[widescreen.cull.aspect_cone]
forward_addr = "0x80050000"
forward_offsets = [4, 0, 2]
object_type_offset = 65535
object_reg = 16
x_reg = 8
z_reg = 9
y_reg = 10
queue_reserve = 16
queue_count_addrs = ["0x80060000", "0x80060002", "0x80060004"]
queue_capacities = [17, 64, 64]
queue_type_masks = ["0x1", "0x0", "0x4"]

[[widescreen.cull.aspect_cone.sites]]
address = "0x80070000"
expected = {slti256}

[[widescreen.cull.aspect_cone.sites]]
address = "0x80070004"
expected = {slt}
cosine_threshold = 512
x_reg = 31
queue_guard = false

[widescreen.bg2d]
layer_base = "0"
ring_cols = 1
packet_cap = 4294967295

[widescreen.backdrop]
x_sites = []
unsquash_funcs = ["0x80080000"]

[widescreen.dome]
call_sites = ["0x80090000"]
)",
                                      fmt::arg("sxb", hex(kAsmLuiZero16)), fmt::arg("keep", hex(kAsmSltiV0A0_320)),
                                      fmt::arg("slt", hex(kAsmSltV0A0A1)), fmt::arg("and0", hex(kAsmAndT0A0T7)),
                                      fmt::arg("and1", hex(kAsmAndT0A1T0)), fmt::arg("and2", hex(kAsmAndT0T0A2)),
                                      fmt::arg("beq", hex(kAsmBeqZeroT0)), fmt::arg("slti256", hex(kAsmSltiV0A0_256)));
  const GameConfig gc = load(doc);
  EXPECT_EQ(gc.ws_sprite_tag_funcs, (std::vector<uint32_t>{0x80012000, 0x80012000}));
  EXPECT_EQ(gc.ws_sprite_anchor_addr, 0x800F0000u);
  EXPECT_TRUE(gc.ws_hud_sprt_squash && gc.ws_auto_ui_in_place && gc.ws_auto_ui_proportional && gc.ws_gte_game_mode &&
              gc.ws_adaptive_view);
  EXPECT_FALSE(gc.ws_native_wide || gc.ws_offer);
  EXPECT_EQ(gc.ws_gameplay_state_addr, 0x800E0001u);  // alignment is the run-time's business
  EXPECT_EQ(gc.ws_gameplay_state_values, (std::vector<uint32_t>{1, 0x10}));
  EXPECT_EQ(gc.ws_nw_left_hud_packet_lo, 0x10u);
  EXPECT_EQ(gc.ws_nw_left_hud_packet_hi, 0x11u);
  EXPECT_EQ(gc.ws_nw_textured_edge_scale, 400u);
  // The sizes are asserted before an element is used, since indexing an empty vector would be
  // undefined behaviour and not a clean test failure.
  ASSERT_EQ(gc.ws_signed_x_bounds.size(), 1u);
  EXPECT_EQ(gc.ws_signed_x_bounds[0].expected, kAsmLuiZero16);
  // Kept as written: unsorted, duplicates and misalignment included.
  EXPECT_EQ(gc.ws_cull_bias_sites, (std::vector<uint32_t>{0x80030008, 0x80030004, 0x80030008, 0x80030002}));
  EXPECT_EQ(gc.ws_cull_screen_x_sites, (std::vector<uint32_t>{0x80031000}));
  EXPECT_EQ(gc.ws_cull_clip_edge_width, 1024u);
  EXPECT_EQ(gc.ws_cull_guard_pixels, 256u);
  EXPECT_EQ(gc.ws_cull_screen_w_imms, (std::vector<uint32_t>{0x100}));
  // An empty list that is written out stays empty. The default pair of 224 and 241 applies just
  // when the key is absent.
  EXPECT_TRUE(gc.ws_cull_screen_h_imms.empty());
  EXPECT_TRUE(gc.ws_cull_auto_screen_x);
  ASSERT_EQ(gc.ws_cull_keep.size(), 1u);
  EXPECT_EQ(gc.ws_cull_keep[0].result, 1u);
  ASSERT_EQ(gc.ws_cull_scale.size(), 1u);  // keep and scale use separate address sets
  // The operand is stored as a number: "rt" gives 1. In the same way the kind "tri" below is
  // stored as 3.
  EXPECT_EQ(gc.ws_cull_scale[0].operand, 1u);
  EXPECT_EQ(gc.ws_cull_scale[0].half_extent, 1024u);
  ASSERT_EQ(gc.ws_cull_sxy.size(), 1u);
  EXPECT_EQ(gc.ws_cull_sxy[0].kind, 3u);
  EXPECT_EQ(gc.ws_cull_sxy[0].vertex_regs, (std::vector<uint32_t>{4, 5, 6}));
  // The last AND is at 0x108, and 0x108 + 4 * 4 = 0x118 is the furthest address accepted. One
  // instruction more, 0x11C, is among the refused documents.
  EXPECT_EQ(gc.ws_cull_sxy[0].consumer_address, 0x118u);  // four instructions on
  EXPECT_EQ(gc.ws_aspect_cone_forward_addr, 0x80050000u);
  // The three offsets keep the written order, which is X, Z, Y. They do not have to be ascending,
  // but they must be 0, 2 and 4 in some order.
  EXPECT_EQ(gc.ws_aspect_cone_forward_offsets[0], 4u);
  EXPECT_EQ(gc.ws_aspect_cone_forward_offsets[1], 0u);
  EXPECT_EQ(gc.ws_aspect_cone_forward_offsets[2], 2u);
  EXPECT_EQ(gc.ws_aspect_cone_queue_capacities[0], 17u);
  EXPECT_EQ(gc.ws_aspect_cone_queue_type_masks[2], 4u);
  ASSERT_EQ(gc.ws_aspect_cone_sites.size(), 2u);
  EXPECT_EQ(gc.ws_aspect_cone_sites[0].cosine_threshold, 256u);  // SLTI's own immediate
  EXPECT_EQ(gc.ws_aspect_cone_sites[0].x_reg, 8u);               // the table's register
  EXPECT_TRUE(gc.ws_aspect_cone_sites[0].queue_guard);
  // An SLT compares two registers and has no immediate to take the threshold from, so this site
  // has to name it, while the SLTI site above did without.
  EXPECT_EQ(gc.ws_aspect_cone_sites[1].cosine_threshold, 512u);
  EXPECT_EQ(gc.ws_aspect_cone_sites[1].x_reg, 31u);
  // This site overrides x_reg but not object_reg, so the latter comes from the table. Inheritance
  // works key by key.
  EXPECT_EQ(gc.ws_aspect_cone_sites[1].object_reg, 16u);
  EXPECT_FALSE(gc.ws_aspect_cone_sites[1].queue_guard);
  EXPECT_EQ(gc.ws_bg2d_layer_base, 0u);  // the default is only for an absent key
  EXPECT_EQ(gc.ws_bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(gc.ws_bg2d_ring_cols, 1u);
  // The largest unsigned 32-bit value is accepted; one more, 4294967296, is refused in the next
  // test.
  EXPECT_EQ(gc.ws_bg2d_packet_cap, 0xFFFFFFFFu);
  EXPECT_TRUE(gc.ws_backdrop_x_sites.empty());
  EXPECT_EQ(gc.ws_backdrop_unsquash_funcs, (std::vector<uint32_t>{0x80080000}));
  EXPECT_EQ(gc.ws_dome_call_sites, (std::vector<uint32_t>{0x80090000}));
}

// The address is passed as text so that a case can give it any form or alignment. The extra lines
// must end in a newline, because entries are joined by simply adding the strings.
std::string site(const char* array, const std::string& address, uint32_t expected, const std::string& extra = "") {
  return fmt::format("[[{}]]\naddress = \"{}\"\nexpected = {}\n{}", array, address, hex(expected), extra);
}

// The register and address lists are inserted as given, so a case can make them too long, doubled
// or out of order. The addresses must bring their own quotes; the instruction words get theirs
// from hex().
std::string sxy(const char* kind, const std::string& regs, const std::string& addrs, const std::vector<uint32_t>& ands,
                const char* consumer_addr, uint32_t consumer) {
  std::string words;
  // The separator goes in front of a word unless it is the first, which avoids a comma at the end.
  for (uint32_t w : ands) words += (words.empty() ? "" : ", ") + hex(w);
  return fmt::format(
      "[[widescreen.cull.sxy]]\nkind = \"{}\"\nvertex_regs = [{}]\nfold_addresses = [{}]\nfold_expected = [{}]\n"
      "consumer_address = \"{}\"\nconsumer_expected = {}\n",
      kind, regs, addrs, words, consumer_addr, hex(consumer));
}

// The extra keys have to come before the sites. After a [[...sites]] header a key belongs to that
// site and no longer to the table. The capacities and type masks are left out here, as several
// cases need their own.
std::string cone(const std::string& extra, const std::string& sites) {
  return "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80050000\"\nobject_type_offset = 4\nobject_reg = 16\n"
         "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"0x0\", \"0x2\", \"0x4\"]\n" +
         extra + sites;
}

// The documents are meant to fail on one named rule, and neighbours with an empty message show the
// nearest values that still load. Where a document breaks two rules the message also fixes the
// order of the checks: a keep entry with both a wrong instruction and result 2 is reported for its
// instruction.
TEST_F(WidescreenConfigTest, RefusedDocuments) {
  const std::string p = prefix();
  // Three ANDs in a row from 0x100 on. The limit on the length of a fold is tested with a third
  // address of 0x13C, which makes 16 instructions counting both ends, and 0x140, which is one too
  // many.
  const std::string tri_ands_ok = "\"0x100\", \"0x104\", \"0x108\"";
  // The vertex registers 4, 5 and 6 are a0, a1 and a2. The first word joins a0 with the mask in
  // t7, and the other two add a1 and a2 to the result in t0, which is register 8. The consumer
  // must then compare that register with zero.
  const std::vector<uint32_t> ands = {kAsmAndT0A0T7, kAsmAndT0A1T0, kAsmAndT0T0A2};
  // Valid queue lines for the cases that test something else. The masks share no bit; a case below
  // uses 3 as the last mask, which overlaps both 1 and 2 and is refused.
  const std::string caps = "queue_capacities = [17, 64, 64]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n";
  // A correct site, so that a cone document is refused for its table and not for lacking sites.
  const std::string one_site = site("widescreen.cull.aspect_cone.sites", "0x80070000", kAsmSltiV0A0_256);
  const std::string sx = "widescreen.signed_x_bound";
  const std::string sxy_pre = p + "[[widescreen.cull.sxy]] ";
  const std::string cone_pre = p + "[widescreen.cull.aspect_cone] ";
  // Several cases give the same address once more in another memory segment. On MIPS 0x80010000,
  // 0xA0010000 and 0x00010000 reach the same physical memory, so the loader has to treat them as
  // duplicates although the numbers differ. The message then shows the second address as it was
  // written.
  expect_messages({
      // Top-level keys.
      {"[widescreen]\nsprite_tag_funcs = []\n", ""},
      {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"\n",
       p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\n", p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"[widescreen]\nauto_ui_anchor = \"IN_PLACE\"\n",
       p + "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"IN_PLACE\""},
      {"[widescreen]\nauto_ui_size = \"big\"\n",
       p + "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
      {"[widescreen]\ngameplay_state_values = [\"1\"]\n",
       p + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {"[widescreen]\ngameplay_state_addr = \"0x800E0000\"\ngameplay_state_values = []\n",
       p + "[widescreen] gameplay_state_values must not be empty"},
      {"[widescreen]\nnw_left_hud_packet_hi = \"0x11\"\n",
       p + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {"[widescreen]\nnw_left_hud_packet_lo = \"0x11\"\nnw_left_hud_packet_hi = \"0x11\"\n",
       p + "[widescreen] nw_left_hud_packet range is empty or reversed"},
      {"[widescreen]\nnw_textured_edge_scale = 0\n", ""},
      {"[widescreen]\nnw_textured_edge_scale = 100\n", ""},
      {"[widescreen]\nnw_textured_edge_scale = 99\n", p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"[widescreen]\nnw_textured_edge_scale = 401\n", p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"[widescreen]\nnw_textured_edge_scale = -1\n", p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      // 2^32 + 200 is not 200.
      {"[widescreen]\nnw_textured_edge_scale = 4294967496\n",
       p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"[widescreen]\nsprite_anchor_addr = \"zz\"\n",
       "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'zz' (stoul)"},
      // Cull scalars.
      {"[widescreen.cull]\nclip_edge_width = 0\n", p + "[widescreen.cull] clip_edge_width must be 1..1024"},
      {"[widescreen.cull]\nclip_edge_width = 1025\n", p + "[widescreen.cull] clip_edge_width must be 1..1024"},
      {"[widescreen.cull]\nclip_edge_width = 1\n", ""},
      {"[widescreen.cull]\nguard_pixels = 257\n", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nguard_pixels = -1\n", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nactivation_guard_pixels = 4294967297\n",
       p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nbias_sites = [\"x\"]\n",
       "config field 'widescreen.cull.bias_sites': expected hex string, got 'x' (stoul)"},
      // Site arrays.
      {site("widescreen.cull.masked_reject", "0x80010000", kAsmBeqA0Zero, "reject_mask = \"0xFFFF\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {site("widescreen.cull.masked_reject", "0x80010000", kAsmBneA0A3, "reject_mask = \"0xFFFF\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {site("widescreen.cull.masked_reject", "0x80010000", kAsmBltzA0, "reject_mask = \"0\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {site("widescreen.cull.masked_reject", "0x80010002", kAsmBneA0Zero, "reject_mask = \"1\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {site("widescreen.cull.masked_reject", "0x80010000", kAsmBltzA0, "reject_mask = \"0xFFFF\"\n") +
           site("widescreen.cull.masked_reject", "0x00010000", kAsmBneA0Zero, "reject_mask = \"1\"\n"),
       "duplicate masked_reject address"},
      {site("widescreen.cull.packed_x", "0x80010000", kAsmSltuZeroA0A1),
       "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
      {site("widescreen.cull.keep", "0x80010000", kAsmSltiV0A0_320, "result = 1\n") +
           site("widescreen.cull.keep", "0xA0010000", kAsmSltiV0A0_320, "result = 0\n"),
       p + "duplicate [[widescreen.cull.keep]] address 0xA0010000"},
      {site("widescreen.cull.keep", "0x80010000", kAsmSltiV0A0_320, "result = 2\n"),
       p + "[[widescreen.cull.keep]] result must be 0 or 1"},
      {site("widescreen.cull.keep", "0x80010000", kAsmAdduV0A1A2, "result = 2\n"),
       p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {site("widescreen.cull.scale", "0x80010000", kAsmSltV0A0A1, "operand = \"RS\"\nhalf_extent = 4\n"),
       p + "[[widescreen.cull.scale]] operand must be rs or rt"},
      {site("widescreen.cull.scale", "0x80010000", kAsmSltV0A0A1, "operand = \"rs\"\nhalf_extent = 0\n"),
       p + "[[widescreen.cull.scale]] half_extent must be 1..1024"},
      {site("widescreen.cull.scale", "0x80010000", kAsmSltiV0A0_320, "operand = \"rs\"\nhalf_extent = 4\n"),
       p + "[[widescreen.cull.scale]] expected must be SLT/SLTU"},
      {site("widescreen.cull.angle", "0x80010000", kAsmAddiuV0Zero1023), ""},
      {site("widescreen.cull.angle", "0x80010000", kAsmAddiuV0Zero1024),
       p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {site("widescreen.cull.angle", "0x80010002", kAsmAddiuV0Zero1023),
       p + "cull-angle address 0x80010002 is not instruction-aligned"},
      {site("widescreen.cull.angle", "0x80010000", kAsmAddiuV0Zero1023) +
           site("widescreen.cull.angle", "0x00010000", kAsmAddiuV0Zero1),
       p + "duplicate cull-angle address 0x00010000"},
      {site(sx.c_str(), "0x80010000", kAsmAddiuV0Zero0),
       p + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {site(sx.c_str(), "0x80010000", kAsmOriV0At5), p + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {site(sx.c_str(), "0x80010000", kAsmSltV0A0A1), p + "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
      // AND-fold sites.
      {sxy("tri", "4, 5, 6, 7", tri_ands_ok, ands, "0x10C", kAsmBeqZeroT0),
       sxy_pre + "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
      {sxy("pent", "4, 5, 6", tri_ands_ok, ands, "0x10C", kAsmBeqZeroT0), sxy_pre + "kind must be \"tri\" or \"quad\""},
      {sxy("tri", "4, 5, 32", tri_ands_ok, ands, "0x10C", kAsmBeqZeroT0), sxy_pre + "vertex_regs: 32 is not a GPR 1..31"},
      {sxy("tri", "4, 5, 4", tri_ands_ok, ands, "0x10C", kAsmBeqZeroT0), sxy_pre + "vertex_regs must be distinct"},
      {sxy("tri", "4, 5, 6", tri_ands_ok, ands, "0x10C", kAsmBeqT0Zero), ""},
      {sxy("tri", "4, 5, 6", tri_ands_ok, ands, "0x11C", kAsmBeqZeroT0),
       sxy_pre + "consumer_address must be within 4 instructions of the last AND"},
      {sxy("tri", "4, 5, 6", "\"0x100\", \"0x104\", \"0x140\"", ands, "0x144", kAsmBeqZeroT0),
       sxy_pre + "the AND fold spans more than 16 instructions"},
      {sxy("tri", "4, 5, 6", "\"0x100\", \"0x104\", \"0x13C\"", ands, "0x140", kAsmBeqZeroT0), ""},
      {sxy("tri", "4, 5, 6", "\"0x100\", \"0x100\", \"0x108\"", ands, "0x10C", kAsmBeqZeroT0),
       sxy_pre + "0x00000100 must follow 0x00000100"},
      {sxy("tri", "4, 5, 6", "\"0x100\", \"0x80000104\", \"0x108\"", ands, "0x10C", kAsmBeqZeroT0),
       sxy_pre + "0x80000104 must be word-aligned and in the segment of the first AND"},
      {sxy("tri", "4, 5, 6", tri_ands_ok, ands, "0x10C", kAsmBeqZeroT0) +
           sxy("tri", "4, 5, 6", "\"0x8000010C\", \"0x80000110\", \"0x80000114\"", ands, "0x80000118", kAsmBeqZeroT0),
       sxy_pre + "address 0x8000010C is already used by another sxy site"},
      {sxy("tri", "4, 5, 6", tri_ands_ok, {kAsmAndT0A0A1, kAsmAndT0A1T0, kAsmAndT0T0A2}, "0x10C", kAsmBeqZeroT0),
       sxy_pre + fmt::format("first AND 0x{:08X} must combine vertex register 4 with a separate mask register",
                             kAsmAndT0A0A1)},
      {sxy("tri", "4, 5, 6", tri_ands_ok, {kAsmAndT0A0T7, kAsmAndT0A1T0, kAsmAndT0T0A3}, "0x10C", kAsmBeqZeroT0),
       sxy_pre + fmt::format("fold_expected 0x{:08X} does not read vertex register 6", kAsmAndT0T0A3)},
      {sxy("tri", "4, 5, 6", tri_ands_ok, ands, "0x10C", kAsmBneT0V0),
       sxy_pre + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 8 against $zero",
                             kAsmBneT0V0)},
      // Aspect cone.
      {cone(caps + "forward_offsets = [0, 2, 2]\n", one_site),
       cone_pre + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
      {cone(caps + "forward_offsets = [0, 2]\n", one_site), cone_pre + "forward_offsets must contain exactly three values"},
      {cone(caps + "forward_offsets = [-2, 2, 4]\n", one_site), cone_pre + "forward_offsets values must be non-negative"},
      {cone(caps, site("widescreen.cull.aspect_cone.sites", "0x80070000", kAsmSltiV0A0_0)),
       p + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone(caps, site("widescreen.cull.aspect_cone.sites", "0x80070000", kAsmSltV0A0A1)),
       p + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone(caps, site("widescreen.cull.aspect_cone.sites", "0x80070000", kAsmSltiuV0A0_5)),
       p + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {cone(caps, site("widescreen.cull.aspect_cone.sites", "0x80070000", kAsmSltiV0A0_256, "x_reg = 32\n")),
       p + "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
      {cone("queue_reserve = 16\nqueue_capacities = [16, 64, 64]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n", one_site),
       cone_pre + "queue_reserve must be smaller than every queue capacity"},
      {cone("queue_capacities = [16, 64, 64]\nqueue_type_masks = [\"1\", \"2\", \"3\"]\n", one_site),
       cone_pre + "queue_type_masks must not overlap"},
      {cone("queue_capacities = [16, 0, 64]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n", one_site),
       cone_pre + "queue_capacities values must be in [1, 32767]"},
      {cone(caps, ""), cone_pre + "requires at least one [[...sites]] entry"},
      {cone(caps + "sites = []\n", ""), cone_pre + "requires at least one [[...sites]] entry"},
      {cone(caps, one_site + site("widescreen.cull.aspect_cone.sites", "0xA0070000", kAsmSltiV0A0_256)),
       p + "duplicate aspect-cone address 0xA0070000"},
      {cone(caps, site("widescreen.cull.aspect_cone.sites", "0x80070002", kAsmSltiV0A0_256)),
       p + "aspect-cone address 0x80070002 is not instruction-aligned"},
      // Background layers.
      {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
      {"[widescreen.bg2d]\nring_cols = 128\n", ""},
      {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {"[widescreen.bg2d]\npacket_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
  });
  // Wrong TOML types are the library's own errors.
  EXPECT_ANY_THROW(load("[widescreen.cull]\nbias_sites = \"0x80010000\"\n"));
  // The loader is called directly and not through error(), as the wording belongs to the library
  // and just the fact that it throws is of interest.
  EXPECT_ANY_THROW(load("[widescreen]\nnative_wide = \"no\"\n"));
  // The key result has no default. The entry is otherwise the valid one used in the cases above.
  EXPECT_ANY_THROW(load(site("widescreen.cull.keep", "0x80010000", kAsmSltiV0A0_320)));  // no result
}

TEST_F(WidescreenConfigTest, ArrayBounds) {
  // Tests the two list limits from both sides: one entry too many is refused with its message, and
  // the same text without its last entry loads in full.
  std::string packed, sxys;
  for (uint32_t i = 0; i < 257; ++i)
    packed += site("widescreen.cull.packed_x", fmt::format("0x{:08X}", 0x80010000 + 4 * i), kAsmSltuV0A0A1);
  // The 257th entry is the first one refused.
  EXPECT_EQ(error(packed), "packed_x supports at most 256 sites");
  // Cuts the text at the last table header, which removes the 257th entry and leaves 256. The
  // addresses are 4 apart, so they are aligned and distinct and no other rule gets in the way.
  EXPECT_EQ(load(packed.substr(0, packed.rfind("[[widescreen.cull.packed_x]]"))).ws_cull_packed_x.size(), 256u);

  const std::vector<uint32_t> ands = {kAsmAndT0A0T7, kAsmAndT0A1T0, kAsmAndT0T0A2};
  for (uint32_t i = 0; i < 65; ++i) {
    // A site takes four words, for example 0x1000 to 0x100C, and the next begins at 0x1020. Sites
    // that shared an address would be refused for that before the limit is reached.
    const uint32_t base = 0x1000 + 0x20 * i;
    sxys += sxy("tri", "4, 5, 6", fmt::format("\"0x{:X}\", \"0x{:X}\", \"0x{:X}\"", base, base + 4, base + 8), ands,
                fmt::format("0x{:X}", base + 12).c_str(), kAsmBeqT0Zero);
  }
  EXPECT_EQ(error(sxys), prefix() + "[[widescreen.cull.sxy]] supports at most 64 sites");
  // As above, cutting at the last header leaves the 64 sites that are still allowed.
  EXPECT_EQ(load(sxys.substr(0, sxys.rfind("[[widescreen.cull.sxy]]"))).ws_cull_sxy.size(), 64u);
}

}  // namespace

namespace {

// The fuzz target's widescreen seed is a whole, valid family.
TEST_F(WidescreenConfigTest, FuzzSeedLoads) {
  // Read from the source tree and not copied into this test, so a rule change that makes the seed
  // invalid is noticed here.
  const std::string seed =
      test_files::read_file(fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests/fuzz/fuzz_game_toml/seeds/widescreen.toml");
  // The seed is a whole document, so it is written directly; load() would put the base text in
  // front and give the basic tables twice. It is not recorded as a fixture either, and the
  // destructor then has nothing to hand to Python.
  write_file(path(), seed);
  const GameConfig gc = load_game_config(path(), dir_.path());
  // The counts and the edge width show that the tables were really read. A seed without them would
  // load as well, but with empty lists and a width of 0.
  EXPECT_EQ(gc.ws_cull_sxy.size(), 1u);
  EXPECT_EQ(gc.ws_aspect_cone_sites.size(), 1u);
  EXPECT_EQ(gc.ws_cull_clip_edge_width, 368u);
  EXPECT_EQ(gc.ws_dome_call_sites.size(), 1u);
}

}  // namespace
