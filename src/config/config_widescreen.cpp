// The [widescreen] family of game.toml: the top-level keys, [widescreen.cull]
// with its plain site lists, its arrays of sites with expected instructions,
// the AND-fold sites and the aspect cone, then bg2d, backdrop and dome. The
// loader proves every site has the instruction form its hook relies on, so
// the run-time never meets code it does not understand.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace KestralonV4 {

using namespace config_detail;

namespace {

// Turns the [widescreen] part of a parsed game.toml into GameConfig fields, testing expected
// instruction words by their MIPS bit fields. read_widescreen_tables drives the work: top-level
// keys first, then signed_x_bound, cull, bg2d, backdrop and dome, with read_cull handing each
// array to its own reader. The array readers share a pattern: fetch the address and expected word,
// test the form, claim the physical address, append the site. Problems are thrown, so GameConfig
// can be partly filled when an exception leaves.
uint32_t opcode_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31; }
uint32_t funct_of(uint32_t w) { return w & 63; }
uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// Leaves `out` alone when the key is absent, so the value already in GameConfig acts as the
// default. The result tells whether the key was present; a value that is not a boolean throws.
bool read_bool(const toml::value& table, const char* key, bool& out) {
  const toml::value* v = find_key(table, key);
  if (!v) return false;
  out = v->as_boolean();
  return true;
}

// An integer key as a whole 64-bit value: ranges are checked on it, so a huge
// value cannot wrap into range when narrowed.
int64_t integer_of(const toml::value& table, const char* key) { return toml::find(table, key).as_integer(); }

// An absent key gives an empty list. Callers assign the result, so a missing key also empties the
// field, unlike cull_list, which appends and leaves the field as it was.
std::vector<uint32_t> hex_list(const toml::value& table, const char* key, const std::string& field) {
  const toml::value* v = find_key(table, key);
  return v ? hex32_list(*v, field) : std::vector<uint32_t>{};
}

// ---- Top-level keys -------------------------------------------------------

void read_top_level(const toml::value& ws, const std::string& path, GameConfig& gc) {
  gc.ws_sprite_tag_funcs = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
  if (const toml::value* v = find_key(ws, "sprite_anchor_addr"))
    gc.ws_sprite_anchor_addr = hex32(*v, "widescreen.sprite_anchor_addr");
  // Runs after both keys are read and looks at the stored address, so an address written as 0
  // counts as none.
  if (!gc.ws_sprite_tag_funcs.empty() && gc.ws_sprite_anchor_addr == 0)
    fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));

  read_bool(ws, "hud_sprt_squash", gc.ws_hud_sprt_squash);
  read_bool(ws, "auto_ui_squash", gc.ws_auto_ui_squash);
  // An absent key keeps the current mode. The comparison is exact, so other spellings or letter
  // case end in the error.
  if (const toml::value* v = find_key(ws, "auto_ui_anchor")) {
    const std::string& text = v->as_string().str;
    if (text == "in_place")
      gc.ws_auto_ui_in_place = true;
    else if (text == "edges")
      gc.ws_auto_ui_in_place = false;
    else
      fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", path, text));
  }
  if (const toml::value* v = find_key(ws, "auto_ui_size")) {
    const std::string& text = v->as_string().str;
    if (text == "proportional")
      gc.ws_auto_ui_proportional = true;
    else if (text == "original")
      gc.ws_auto_ui_proportional = false;
    else
      fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", path,
                       text));
  }
  read_bool(ws, "full_2d", gc.ws_full_2d);
  read_bool(ws, "gte_game_mode", gc.ws_gte_game_mode);
  read_bool(ws, "precise_nclip", gc.ws_precise_nclip);

  const toml::value* gate_addr = find_key(ws, "gameplay_state_addr");
  const toml::value* gate_values = find_key(ws, "gameplay_state_values");
  // The two presence flags differ when exactly one key is given. Past this check, testing
  // gate_addr alone is enough to dereference gate_values as well.
  if ((gate_addr != nullptr) != (gate_values != nullptr))
    fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
  if (gate_addr) {
    gc.ws_gameplay_state_addr = hex32(*gate_addr, "widescreen.gameplay_state_addr");
    gc.ws_gameplay_state_values = hex32_list(*gate_values, "widescreen.gameplay_state_values");
    if (gc.ws_gameplay_state_values.empty())
      fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
  }

  read_bool(ws, "native_wide", gc.ws_native_wide);
  read_bool(ws, "nw_hud_corners", gc.ws_nw_hud_corners);

  const toml::value* lo = find_key(ws, "nw_left_hud_packet_lo");
  const toml::value* hi = find_key(ws, "nw_left_hud_packet_hi");
  // Same pairing rule as for the gameplay state keys: once it holds, a non-null `lo` guarantees a
  // non-null `hi`.
  if ((lo != nullptr) != (hi != nullptr))
    fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path));
  if (lo) {
    gc.ws_nw_left_hud_packet_lo = hex32(*lo, "widescreen.nw_left_hud_packet_lo");
    gc.ws_nw_left_hud_packet_hi = hex32(*hi, "widescreen.nw_left_hud_packet_hi");
    // The comparison is strict, so equal bounds count as an empty range. It uses the whole 32-bit
    // addresses, segment bits included.
    if (!(gc.ws_nw_left_hud_packet_lo < gc.ws_nw_left_hud_packet_hi))
      fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
  }

  read_bool(ws, "nw_backdrop", gc.ws_nw_backdrop);
  read_bool(ws, "clear_reveal", gc.ws_clear_reveal);
  read_bool(ws, "nw_flat_backdrop", gc.ws_nw_flat_backdrop);
  read_bool(ws, "nw_phase_backdrop", gc.ws_nw_phase_backdrop);
  read_bool(ws, "nw_textured_edges", gc.ws_nw_textured_edges);
  if (find_key(ws, "nw_textured_edge_scale")) {
    const int64_t scale = integer_of(ws, "nw_textured_edge_scale");
    // 0 is accepted as a special case outside the range. The test must stay ahead of the cast:
    // 4294967396 would narrow to 100 and look valid.
    if (scale != 0 && (scale < 100 || scale > 400))
      fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
    gc.ws_nw_textured_edge_scale = static_cast<uint32_t>(scale);
  }
  read_bool(ws, "nw_full_mirror", gc.ws_nw_full_mirror);
}

// ---- Arrays of sites with an expected instruction -------------------------

// Reads `address` and `expected` of one entry with the array's field names.
struct SiteWords {
  uint32_t address;
  uint32_t expected;
};
// Only converts the two required words. Alignment, instruction form and duplicates are left to the
// calling reader, because the accepted forms differ from array to array.
SiteWords site_words(const toml::value& entry, const std::string& field_base) {
  SiteWords w;
  w.address = hex32(toml::find(entry, "address"), field_base + ".address");
  w.expected = hex32(toml::find(entry, "expected"), field_base + ".expected");
  return w;
}

// One set of physical addresses per array: true when `address` is new (and
// records it).
bool claim(std::set<uint32_t>& used, uint32_t address) { return used.insert(address & kPhysMask).second; }

// Accepts LUI as it stands, while ADDIU and ORI must have the form that loads a constant. For
// example 0x24020140 has opcode 0x09, rs 0, rt 2 and immediate 0x140, so it loads 320 into
// register 2 and passes.
void read_signed_x_bounds(const toml::value& list, const std::string& path, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.signed_x_bound");
    const uint32_t op = opcode_of(w.expected);
    if (op != 0x0F) {
      if (op != 0x09 && op != 0x0D)
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
      // With $zero as source the result depends on the immediate alone. Any other source would
      // make it a sum or a bit merge with a run-time value rather than a constant bound.
      if (rs_of(w.expected) != 0)
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
      // Writes to $zero are discarded, so such an instruction would produce no bound at all.
      if (rt_of(w.expected) == 0)
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
      if (imm_of(w.expected) == 0)
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                         path));
    }
    if (!claim(used, w.address))
      fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, w.address));
    gc.ws_signed_x_bounds.push_back({w.address, w.expected});
  }
}

void read_masked_reject(const toml::value& list, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.cull.masked_reject");
    const uint32_t mask = hex32(toml::find(entry, "reject_mask"), "widescreen.cull.masked_reject.reject_mask");
    const uint32_t op = opcode_of(w.expected);
    // For opcode 5 an rt of 0 means a comparison against $zero; for opcode 1 the rt field selects
    // the branch kind, and 0 is BLTZ. One rt test therefore covers both: 0x14400003 is BNE on
    // register 2 and 0x04400003 is BLTZ on register 2.
    if (!((op == 5 || op == 1) && rt_of(w.expected) == 0 && rs_of(w.expected) != 0 && w.address % 4 == 0 &&
          mask != 0))
      fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
    if (!claim(used, w.address)) fail("duplicate masked_reject address");
    gc.ws_cull_masked_reject.push_back({w.address, w.expected, mask});
    // Counted after the append, so 256 sites pass and the 257th throws.
    if (gc.ws_cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
  }
}

void read_packed_x(const toml::value& list, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.cull.packed_x");
    const uint32_t e = w.expected;
    // Requires the exact encoding of SLTU with real registers in all three places. 0x0043102B
    // passes: opcode 0, rs 2, rt 3, rd 2, shift amount 0, function 0x2B. A zero rd would discard
    // the result, and a zero source would turn the test into a comparison with a constant.
    if (!(w.address % 4 == 0 && opcode_of(e) == 0 && shamt_of(e) == 0 && funct_of(e) == 0x2B && rs_of(e) != 0 &&
          rt_of(e) != 0 && rd_of(e) != 0))
      fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
    if (!claim(used, w.address)) fail("duplicate packed_x address");
    gc.ws_cull_packed_x.push_back({w.address, w.expected});
    if (gc.ws_cull_packed_x.size() > 256) fail("packed_x supports at most 256 sites");
  }
}

// SLTI and SLTIU are known by opcode alone, since their low bits belong to the immediate. The
// function field may be consulted only when the opcode is 0, otherwise an immediate ending in 0x2A
// could be mistaken for SLT.
bool is_slt_family(uint32_t e) {
  const uint32_t op = opcode_of(e);
  return op == 0x0A || op == 0x0B || (op == 0 && (funct_of(e) == 0x2A || funct_of(e) == 0x2B));
}

void read_keep(const toml::value& list, const std::string& path, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.cull.keep");
    const int64_t result = integer_of(entry, "result");
    if (!is_slt_family(w.expected))
      fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
    // A set-less-than instruction yields 0 or 1, so no other forced result would be one the
    // following game code can expect.
    if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
    if (!claim(used, w.address))
      fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, w.address));
    gc.ws_cull_keep.push_back({w.address, w.expected, static_cast<uint32_t>(result)});
  }
}

void read_scale(const toml::value& list, const std::string& path, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.cull.scale");
    const std::string& operand = toml::find(entry, "operand").as_string().str;
    if (operand != "rs" && operand != "rt")
      fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
    const int64_t half = integer_of(entry, "half_extent");
    if (half < 1 || half > 1024) fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
    const uint32_t e = w.expected;
    // The immediate forms are refused here, unlike in read_keep: `operand` names one of two source
    // registers, and SLTI and SLTIU have only one.
    if (!(opcode_of(e) == 0 && (funct_of(e) == 0x2A || funct_of(e) == 0x2B)))
      fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
    if (!claim(used, w.address))
      fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, w.address));
    // The operand choice is stored as a number, 0 for rs and 1 for rt. Other names were refused
    // above, so the fallback to 0 can only mean rs.
    gc.ws_cull_scale.push_back({w.address, w.expected, operand == "rt" ? 1u : 0u, static_cast<uint32_t>(half)});
  }
}

void read_angle(const toml::value& list, const std::string& path, GameConfig& gc) {
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    const SiteWords w = site_words(entry, "widescreen.cull.angle");
    const uint32_t op = opcode_of(w.expected);
    const uint32_t imm = imm_of(w.expected);
    // The immediate is compared as an unsigned field, so the upper limit also shuts out negative
    // constants: -1 is encoded as 0xFFFF, read as 65535 and refused. With rs fixed to $zero, the
    // instruction does nothing but load the angle constant.
    if (!((op == 0x08 || op == 0x09) && rs_of(w.expected) == 0 && imm >= 1 && imm <= 1023))
      fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                       path));
    if (w.address % 4 != 0) fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, w.address));
    if (!claim(used, w.address)) fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, w.address));
    gc.ws_cull_angle.push_back({w.address, w.expected});
  }
}

// ---- AND-fold sites -------------------------------------------------------

}  // namespace

// Collects all keys of the entry first, then checks list sizes, address order and finally the flow
// of registers through the ANDs. For a triangle with vertex registers 8, 9, 10 and mask register
// 11, an accepted chain is and 2,8,11; and 2,2,9; and 2,2,10; bne 2,$zero. Being declared in the
// header, it has to sit outside the unnamed namespace, which is closed before it and reopened
// after it.
WidescreenSxyCullSite config_detail::parse_sxy_cull_site(const toml::value& entry, const std::string& path,
                                                         std::set<uint32_t>& used) {
  // Adds the common prefix and throws through fail. The code after each call relies on it not
  // returning: `n` is 3 or 4 from here on, and later indexing trusts the size check.
  auto bad = [&](const std::string& text) { fail(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, text)); };
  const std::string& kind = toml::find(entry, "kind").as_string().str;
  size_t n = 0;
  if (kind == "tri")
    n = 3;
  else if (kind == "quad")
    n = 4;
  else
    bad("kind must be \"tri\" or \"quad\"");

  WidescreenSxyCullSite site;
  site.kind = static_cast<uint32_t>(n);
  for (const toml::value& v : toml::find(entry, "vertex_regs").as_array()) {
    const int64_t reg = v.as_integer();
    // Register 0 is excluded because it is constant and can hold no vertex. The test is done on
    // the 64-bit value before narrowing.
    if (reg < 1 || reg > 31) bad(fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
    site.vertex_regs.push_back(static_cast<uint32_t>(reg));
  }
  site.fold_addresses = hex32_list(toml::find(entry, "fold_addresses"), "widescreen.cull.sxy.fold_addresses");
  site.fold_expected = hex32_list(toml::find(entry, "fold_expected"), "widescreen.cull.sxy.fold_expected");
  site.consumer_address = hex32(toml::find(entry, "consumer_address"), "widescreen.cull.sxy.consumer_address");
  site.consumer_expected = hex32(toml::find(entry, "consumer_expected"), "widescreen.cull.sxy.consumer_expected");

  // Has to come before the checks below, which index all three lists up to n - 1 without further
  // bounds tests.
  if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
    bad(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
  // Compares each pair once. A repeated register would let the chain pass while one vertex is
  // tested twice and another not at all.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (site.vertex_regs[i] == site.vertex_regs[j]) bad("vertex_regs must be distinct");

  // The consumer joins the fold addresses so that one loop applies alignment, segment, order and
  // uniqueness to all of them: four addresses for a triangle, five for a quad.
  std::vector<uint32_t> addresses = site.fold_addresses;
  addresses.push_back(site.consumer_address);
  // The top three address bits select the segment. Keeping all addresses in one segment makes the
  // differences taken below true distances between instructions.
  const uint32_t segment = site.fold_addresses[0] & 0xE0000000u;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const uint32_t a = addresses[i];
    if (a % 4 != 0 || (a & 0xE0000000u) != segment)
      bad(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
    // Strictly rising order rules out repeats within the entry and keeps the unsigned subtractions
    // below from wrapping.
    if (i > 0 && !(a > addresses[i - 1])) bad(fmt::format("0x{:08X} must follow 0x{:08X}", a, addresses[i - 1]));
    // `used` lives across entries, so two sites cannot share an instruction, not even through
    // different segments.
    if (!claim(used, a)) bad(fmt::format("address 0x{:08X} is already used by another sxy site", a));
  }
  // 60 bytes are 15 steps of 4, which makes 16 instructions counting both ends. Other instructions
  // may lie between the ANDs: a first AND at 0x80010000 and a last one at 0x8001003C still pass.
  if (site.fold_addresses[n - 1] - site.fold_addresses[0] > 60) bad("the AND fold spans more than 16 instructions");
  if (site.consumer_address - site.fold_addresses[n - 1] > 16)
    bad("consumer_address must be within 4 instructions of the last AND");

  // The destination of the first AND defines the fold register; the later ANDs and the branch are
  // all measured against it.
  const uint32_t fold = rd_of(site.fold_expected[0]);
  if (fold == 0) bad("the AND fold must not write $zero");
  // Matches the lists by position: the AND at index j must read the vertex register at index j, so
  // reordering one list in the configuration means reordering the others.
  for (size_t j = 0; j < n; ++j) {
    const uint32_t e = site.fold_expected[j];
    const uint32_t v = site.vertex_regs[j];
    if (!(opcode_of(e) == 0 && shamt_of(e) == 0 && funct_of(e) == 0x24 && rd_of(e) == fold))
      bad(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", e));
    // The first AND overwrites the fold register, so a vertex kept there would be gone before a
    // later AND could read it.
    if (v == fold) bad(fmt::format("vertex register {} is the fold register", v));
    // Finds the operand that is not the vertex. AND is commutative, so the vertex may sit in
    // either source field.
    uint32_t other = 0;
    if (rs_of(e) == v)
      other = rt_of(e);
    else if (rt_of(e) == v)
      other = rs_of(e);
    else
      bad(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", e, v));
    // The first AND has no earlier result to carry, so its second operand must be the mask. $zero
    // would clear the fold whatever the vertices hold, and another vertex register would leave the
    // fold without a mask.
    if (j == 0) {
      const bool is_vertex =
          std::find(site.vertex_regs.begin(), site.vertex_regs.end(), other) != site.vertex_regs.end();
      if (other == 0 || other == fold || is_vertex)
        bad(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", e, v));
    } else if (other != fold) {
      // From the second AND on, the previous result must flow in; without it the vertices folded
      // so far would drop out of the test.
      bad(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", e, v, fold));
    }
  }
  const uint32_t c = site.consumer_expected;
  const bool branch = opcode_of(c) == 4 || opcode_of(c) == 5;
  // Equality is symmetric, so the fold register may be either branch operand. It is already known
  // to be nonzero, which means a branch comparing $zero with itself cannot match.
  const bool against_zero = (rs_of(c) == fold && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == fold);
  if (!branch || !against_zero)
    bad(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
  return site;
}

namespace {

void read_sxy(const toml::value& list, const std::string& path, GameConfig& gc) {
  // Shared by all entries of the array, which is how parse_sxy_cull_site sees addresses taken by
  // earlier sites.
  std::set<uint32_t> used;
  for (const toml::value& entry : list.as_array()) {
    gc.ws_cull_sxy.push_back(parse_sxy_cull_site(entry, path, used));
    if (gc.ws_cull_sxy.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", path));
  }
}

// ---- Aspect cone ----------------------------------------------------------

void read_three_integers(const toml::value& cone, const std::string& path, const char* key, uint32_t out[3]) {
  const auto& list = toml::find(cone, key).as_array();
  if (list.size() != 3)
    fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
  // Type and sign of all three values are checked in this buffer before `out` is written, so a
  // failure leaves the target as it was.
  int64_t values[3];
  for (int i = 0; i < 3; ++i) {
    values[i] = list[static_cast<size_t>(i)].as_integer();
    if (values[i] < 0) fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, key));
  }
  // Values beyond 32 bits keep a bit pattern no later range check accepts.
  for (int i = 0; i < 3; ++i) out[i] = values[i] > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(values[i]);
}

void read_three_hex(const toml::value& cone, const std::string& path, const char* key, uint32_t out[3]) {
  const auto& list = toml::find(cone, key).as_array();
  if (list.size() != 3)
    fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
  // Needs no range test of its own, as hex32 delivers 32-bit values. It writes directly into
  // `out`, so a bad third element leaves the first two stored.
  for (size_t i = 0; i < 3; ++i)
    out[i] = hex32(list[i], fmt::format("widescreen.cull.aspect_cone.{}", key));
}

// An integer compared as unsigned 32-bit: negative and too large values fail.
bool within(int64_t value, int64_t max) { return value >= 0 && value <= max; }

// The order matters: registers read here become defaults for the sites at the end, and the queue
// reserve must be stored before the capacities are compared with it.
void read_aspect_cone(const toml::value& cone, const std::string& path, GameConfig& gc) {
  const std::string pre = path + ": [widescreen.cull.aspect_cone] ";
  gc.ws_aspect_cone_forward_addr = hex32(toml::find(cone, "forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
  const int64_t type_offset = integer_of(cone, "object_type_offset");
  const int64_t regs[4] = {integer_of(cone, "object_reg"), integer_of(cone, "x_reg"), integer_of(cone, "z_reg"),
                           integer_of(cone, "y_reg")};
  // Yields 0 when the key is absent or its value is not an integer, so both settings read through
  // it are optional and start from 0.
  auto optional_int = [&](const char* key) -> int64_t {
    const toml::value* v = find_key(cone, key);
    return v && v->is_integer() ? v->as_integer() : 0;
  };
  const int64_t hysteresis = optional_int("hysteresis_pixels");
  const int64_t reserve = optional_int("queue_reserve");
  // These range checks precede the casts below, so a negative or oversized number is reported
  // instead of wrapping into an acceptable one.
  if (!within(type_offset, 65535)) fail(pre + "object_type_offset must be in [0, 65535]");
  for (int64_t r : regs)
    if (!within(r, 31)) fail(pre + "register indices must be in [0, 31]");
  if (!within(hysteresis, 256) || !within(reserve, 256))
    fail(pre + "hysteresis_pixels and queue_reserve must be in [0, 256]");
  // MIPS halfword accesses need an even address.
  if (gc.ws_aspect_cone_forward_addr % 2 != 0) fail(pre + "forward_addr must be halfword-aligned");
  gc.ws_aspect_cone_object_type_offset = static_cast<uint32_t>(type_offset);
  gc.ws_aspect_cone_object_reg = static_cast<uint32_t>(regs[0]);
  gc.ws_aspect_cone_x_reg = static_cast<uint32_t>(regs[1]);
  gc.ws_aspect_cone_z_reg = static_cast<uint32_t>(regs[2]);
  gc.ws_aspect_cone_y_reg = static_cast<uint32_t>(regs[3]);
  gc.ws_aspect_cone_hysteresis_pixels = static_cast<uint32_t>(hysteresis);
  gc.ws_aspect_cone_queue_reserve = static_cast<uint32_t>(reserve);

  if (find_key(cone, "forward_offsets")) {
    uint32_t offsets[3];
    read_three_integers(cone, path, "forward_offsets", offsets);
    // Sorting a copy turns the permutation test into three comparisons while the configured order
    // is kept for storing: [0, 4, 2] sorts to [0, 2, 4], passes and is stored as [0, 4, 2].
    // Repeats such as [0, 2, 2] fail.
    uint32_t sorted[3] = {offsets[0], offsets[1], offsets[2]};
    std::sort(sorted, sorted + 3);
    if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
      fail(pre + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
    std::copy(offsets, offsets + 3, gc.ws_aspect_cone_forward_offsets);
  }
  read_three_hex(cone, path, "queue_count_addrs", gc.ws_aspect_cone_queue_count_addrs);
  read_three_integers(cone, path, "queue_capacities", gc.ws_aspect_cone_queue_capacities);
  read_three_hex(cone, path, "queue_type_masks", gc.ws_aspect_cone_queue_type_masks);
  // Collects the bits of the masks visited so far, so each mask is tested against all before it.
  // Masks 1, 2, 4 pass; 1, 3, 4 fail at the second, because 3 & 1 is not 0.
  uint32_t seen_masks = 0;
  for (int i = 0; i < 3; ++i) {
    if (gc.ws_aspect_cone_queue_count_addrs[i] % 2 != 0) fail(pre + "queue_count_addrs values must be halfword-aligned");
    const uint32_t cap = gc.ws_aspect_cone_queue_capacities[i];
    // 32767 is the largest signed halfword. Values that read_three_integers saturated to
    // 0xFFFFFFFF are caught here.
    if (cap < 1 || cap > 32767) fail(pre + "queue_capacities values must be in [1, 32767]");
    // Strictly smaller, so at least one slot remains beyond the reserve: a reserve of 16 needs a
    // capacity of 17 or more in each queue.
    if (!(gc.ws_aspect_cone_queue_reserve < cap))
      fail(pre + "queue_reserve must be smaller than every queue capacity");
    if (i > 0 && (gc.ws_aspect_cone_queue_type_masks[i] & seen_masks) != 0)
      fail(pre + "queue_type_masks must not overlap");
    seen_masks |= gc.ws_aspect_cone_queue_type_masks[i];
  }

  const toml::value* sites = find_key(cone, "sites");
  // An empty array is treated like a missing one. Since fail throws, `sites` is known to be
  // non-null below.
  if (!sites || sites->as_array().empty()) fail(pre + "requires at least one [[...sites]] entry");
  const std::string site_pre = path + ": [[widescreen.cull.aspect_cone.sites]] ";
  std::set<uint32_t> used;
  for (const toml::value& entry : sites->as_array()) {
    WidescreenAspectConeSite site;
    site.address = hex32(toml::find(entry, "address"), "widescreen.cull.aspect_cone.sites.address");
    site.expected = hex32(toml::find(entry, "expected"), "widescreen.cull.aspect_cone.sites.expected");
    // SLTI carries its limit in the immediate, which serves as the default: 0x284202BC gives
    // 0x2BC, or 700. SLT compares two registers and offers no number, so the threshold stays 0 and
    // fails the range test unless the entry supplies one.
    int64_t threshold = 0;
    if (opcode_of(site.expected) == 0x0A)
      threshold = imm_of(site.expected);
    else if (!(opcode_of(site.expected) == 0 && funct_of(site.expected) == 0x2A && shamt_of(site.expected) == 0))
      fail(site_pre + "expected must be signed SLTI or SLT");
    // An explicit threshold wins over the SLTI immediate as well, and it is read before the range
    // test so that both sources obey the same limits.
    if (const toml::value* v = find_key(entry, "cosine_threshold"); v && v->is_integer()) threshold = v->as_integer();
    if (threshold < 1 || threshold > 1023)
      fail(site_pre + "cosine_threshold must be in [1, 1023] (and is required for SLT)");
    site.cosine_threshold = static_cast<uint32_t>(threshold);
    // This array, kRegKeys and `regs` are matched by index in the order object, x, z, y. Changing
    // the order in one of them requires the same change in the other two.
    uint32_t* fields[4] = {&site.object_reg, &site.x_reg, &site.z_reg, &site.y_reg};
    static const char* const kRegKeys[4] = {"object_reg", "x_reg", "z_reg", "y_reg"};
    for (int i = 0; i < 4; ++i) {
      // A register missing from the entry falls back to the one given for the whole cone; one that
      // is present replaces it for this site alone.
      const int64_t reg = find_key(entry, kRegKeys[i]) ? integer_of(entry, kRegKeys[i]) : regs[i];
      if (!within(reg, 31)) fail(fmt::format("{}{} must be in [0, 31]", site_pre, kRegKeys[i]));
      *fields[i] = static_cast<uint32_t>(reg);
    }
    if (const toml::value* v = find_key(entry, "queue_guard"); v && v->is_boolean()) site.queue_guard = v->as_boolean();
    if (site.address % 4 != 0)
      fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, site.address));
    if (!claim(used, site.address)) fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, site.address));
    gc.ws_aspect_cone_sites.push_back(site);
  }
}

// ---- [widescreen.cull] ----------------------------------------------------

void cull_list(const toml::value& cull, const char* key, std::vector<uint32_t>& field) {
  const toml::value* v = find_key(cull, key);
  if (!v) return;
  // Appends rather than replaces, so whatever the field already holds stays in front of the
  // configured words.
  for (uint32_t word : hex32_list(*v, fmt::format("widescreen.cull.{}", key))) field.push_back(word);
}

void read_cull(const toml::value& cull, const std::string& path, GameConfig& gc) {
  (void)cull.as_table();
  // Pairs each plain list key with its target field. A new list of this kind needs only a row
  // here, as the loop below handles them alike and absent keys are skipped.
  const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
      {"bias_sites", &gc.ws_cull_bias_sites},
      {"bias_lower_sites", &gc.ws_cull_bias_lower_sites},
      {"range_sites", &gc.ws_cull_range_sites},
      {"a1_sites", &gc.ws_cull_a1_sites},
      {"screen_x_sites", &gc.ws_cull_screen_x_sites},
      {"slti_sites", &gc.ws_cull_slti_sites},
      {"slti_lower_sites", &gc.ws_cull_slti_lower_sites},
      {"bltz_sites", &gc.ws_cull_bltz_sites},
      {"negsub_sites", &gc.ws_cull_negsub_sites},
      {"vxrange_sites", &gc.ws_cull_vxrange_sites},
      {"depth_sites", &gc.ws_cull_depth_sites},
      {"plane_nx_sites", &gc.ws_cull_plane_nx_sites},
      {"xclip_load_sites", &gc.ws_cull_xclip_load_sites},
      {"nclip_keep_sites", &gc.ws_cull_nclip_keep_sites},
      {"nclip_exact_sites", &gc.ws_cull_nclip_exact_sites},
      {"branch_keep_sites", &gc.ws_cull_branch_keep_sites},
      {"bgez_sites", &gc.ws_cull_bgez_sites},
      {"clip_edge_x_load_sites", &gc.ws_cull_clip_edge_x_load_sites},
  };
  for (const auto& [key, field] : lists) cull_list(cull, key, *field);

  if (find_key(cull, "clip_edge_width")) {
    const int64_t width = integer_of(cull, "clip_edge_width");
    if (width < 1 || width > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
    gc.ws_cull_clip_edge_width = static_cast<uint32_t>(width);
  }
  if (const toml::value* v = find_key(cull, "masked_reject")) read_masked_reject(*v, gc);
  if (const toml::value* v = find_key(cull, "packed_x")) read_packed_x(*v, gc);
  if (const toml::value* v = find_key(cull, "keep")) read_keep(*v, path, gc);
  if (const toml::value* v = find_key(cull, "sxy")) read_sxy(*v, path, gc);
  if (const toml::value* v = find_key(cull, "scale")) read_scale(*v, path, gc);
  if (const toml::value* v = find_key(cull, "angle")) read_angle(*v, path, gc);
  if (const toml::value* v = find_key(cull, "aspect_cone")) {
    (void)v->as_table();
    read_aspect_cone(*v, path, gc);
  }
  // Reads an optional pixel count from 0 to 256. An absent key leaves the field's value, while a
  // present one is checked at full width before narrowing.
  auto guard = [&](const char* key, uint32_t& field) {
    if (!find_key(cull, key)) return;
    const int64_t pixels = integer_of(cull, key);
    if (pixels < 0 || pixels > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
    field = static_cast<uint32_t>(pixels);
  };
  guard("guard_pixels", gc.ws_cull_guard_pixels);
  guard("activation_guard_pixels", gc.ws_cull_activation_guard_pixels);
  // cull_list appends, so the existing list has to be cleared first for the configured one to
  // replace it. Clearing only when the key is present preserves the defaults otherwise, and an
  // empty array in the file yields an empty list.
  if (find_key(cull, "screen_w_imms")) {
    gc.ws_cull_screen_w_imms.clear();
    cull_list(cull, "screen_w_imms", gc.ws_cull_screen_w_imms);
  }
  if (find_key(cull, "screen_h_imms")) {
    gc.ws_cull_screen_h_imms.clear();
    cull_list(cull, "screen_h_imms", gc.ws_cull_screen_h_imms);
  }
  read_bool(cull, "auto_screen_x", gc.ws_cull_auto_screen_x);
  read_bool(cull, "auto_backdrop", gc.ws_cull_auto_backdrop);
}

// ---- bg2d, backdrop, dome -------------------------------------------------

void read_bg2d(const toml::value& bg, GameConfig& gc) {
  (void)bg.as_table();
  // `keep_default` decides what a missing key means: false resets the field to 0, true retains the
  // value GameConfig came with. The code sites and init_func use the first form, the four data
  // addresses the second.
  auto address = [&](const char* key, uint32_t& field, bool keep_default) {
    if (const toml::value* v = find_key(bg, key))
      field = hex32(*v, fmt::format("widescreen.bg2d.{}", key));
    else if (!keep_default)
      field = 0;
  };
  address("count_site", gc.ws_bg2d_count_site, false);
  address("startcol_site", gc.ws_bg2d_startcol_site, false);
  address("startx_site", gc.ws_bg2d_startx_site, false);
  address("stream_left_site", gc.ws_bg2d_stream_left_site, false);
  address("stream_right_site", gc.ws_bg2d_stream_right_site, false);
  address("bufbase_site", gc.ws_bg2d_bufbase_site, false);
  address("cap_site", gc.ws_bg2d_cap_site, false);
  address("layer_base", gc.ws_bg2d_layer_base, true);
  address("ring_base", gc.ws_bg2d_ring_base, true);
  address("map_size_addr", gc.ws_bg2d_map_size_addr, true);
  address("layer_stride_addr", gc.ws_bg2d_layer_stride_addr, true);
  // Optional as well, but a value that is present must be 1 to 0xFFFFFFFF. Zero is refused here,
  // which matters for ring_cols because the bit test below would let it through.
  auto count = [&](const char* key, uint32_t& field) {
    if (!find_key(bg, key)) return;
    const int64_t value = integer_of(bg, key);
    if (value < 1 || value > 0xFFFFFFFFLL)
      fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    field = static_cast<uint32_t>(value);
  };
  count("ring_cols", gc.ws_bg2d_ring_cols);
  count("layer_count", gc.ws_bg2d_layer_count);
  count("layer_struct_stride", gc.ws_bg2d_layer_struct_stride);
  count("packet_cap", gc.ws_bg2d_packet_cap);
  // n & (n - 1) removes the lowest set bit, leaving 0 only if there was a single one: 64 & 63 is 0
  // and passes, 48 & 47 is 32 and fails. The stored value is tested, whether it came from the file
  // or was already there.
  if ((gc.ws_bg2d_ring_cols & (gc.ws_bg2d_ring_cols - 1)) != 0)
    fail("widescreen.bg2d.ring_cols must be a power of two");
  address("init_func", gc.ws_bg2d_init_func, false);
}

}  // namespace

namespace config_detail {

void read_widescreen_tables(const toml::value& doc, const std::string& path, GameConfig& gc) {
  const toml::value* ws = find_table(doc, "widescreen");
  if (!ws) return;
  // Records that the table exists, even if it is empty. Without the table the function has already
  // returned and left `gc` untouched.
  gc.ws_table = true;
  read_top_level(*ws, path, gc);
  if (const toml::value* v = find_key(*ws, "signed_x_bound")) read_signed_x_bounds(*v, path, gc);
  read_bool(*ws, "offer", gc.ws_offer);
  read_bool(*ws, "offer_ultrawide", gc.ws_offer_ultrawide);
  read_bool(*ws, "adaptive_view", gc.ws_adaptive_view);

  if (const toml::value* cull = find_key(*ws, "cull")) read_cull(*cull, path, gc);
  if (const toml::value* bg = find_key(*ws, "bg2d")) read_bg2d(*bg, gc);
  // find_key answers null for anything that is not a table, so the as_table call is what turns a
  // wrongly typed backdrop into an error; without it both lists would quietly come out empty. The
  // dome block below works the same way.
  if (const toml::value* bd = find_key(*ws, "backdrop")) {
    (void)bd->as_table();
    gc.ws_backdrop_x_sites = hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites");
    gc.ws_backdrop_unsquash_funcs = hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
  }
  if (const toml::value* dome = find_key(*ws, "dome")) {
    (void)dome->as_table();
    gc.ws_dome_call_sites = hex_list(*dome, "call_sites", "widescreen.dome.call_sites");
  }
}

}  // namespace config_detail

}  // namespace KestralonV4
