// The interpreter at widescreen sites: the same guest code, run through the
// dispatch loop, takes the widened result at a configured site in a widened
// frame and the game's own result at 4:3 or off the site. Instruction words
// come from the cross assembler.
#include "exec/exec_fixture.h"

#include <vector>

#include "exec/gte.h"
#include "exec/pgxp.h"
#include "exec/slice_handoff.h"
#include "exec/ws_backdrop_classifier.h"
#include "exec_ws_words.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"

namespace exec_test {
namespace {

WsDisplayFacts g_display{};
const WsGpuLink kGpu = {[](int32_t*, int32_t*, int32_t*, int32_t*) {},
                        [](WsDisplayFacts* out) { *out = g_display; }, [](uint32_t) { return 0; }};

constexpr uint32_t kSite = 0x80120000u;
constexpr uint32_t kDone = 0x80120100u;

class WsInterp : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    g_display = {};
    g_display.enabled = 1;
    g_display.width = 320;
    g_display.x1 = 0x260;
    g_display.x2 = 0x260 + 2560;
    g_display.hres1 = 1;
    ws_link_install_gpu(&kGpu);
    ws_state_reset();
    ws_scene_reset();
  }
  void TearDown() override {
    pgxp_set_enabled(0);
    ws_state_reset();
    ExecFixture::TearDown();
  }
  static void widen() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
  }
  static void narrow() { gpu_ws_configure(4, 3, 0, 0, 0); }
  // Runs `code` at kSite (then a jump to kDone) through the dispatch loop.
  void run(std::initializer_list<uint32_t> code) {
    put(kSite, code);
    put(kSite + 4 * static_cast<uint32_t>(code.size()), {enc::j(kDone), kAsmNop});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kSite, kDone), 1);
  }
};

TEST_F(WsInterp, SltiAtASltiSite) {
  const uint32_t sites[] = {kSite};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, 1, nullptr, 0);
  for (const auto& [wide, expected] : {std::pair{true, 1u}, std::pair{false, 0u}}) {
    wide ? widen() : narrow();
    cpu.gpr[4] = 360;
    cpu.gpr[2] = 7;
    run({kAsmSltiV0A0_320});
    EXPECT_EQ(cpu.gpr[2], expected) << (wide ? "16:9" : "4:3");
  }
  // Off the site the game's own compare stands.
  widen();
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  cpu.gpr[4] = 360;
  run({kAsmSltiV0A0_320});
  EXPECT_EQ(cpu.gpr[2], 0u);
}

TEST_F(WsInterp, BranchesAtCullSites) {
  // bltz a0 over "addiu s0, zero, 1": taken skips nothing (the delay slot
  // runs), so the branch target decides whether s1 is set.
  const uint32_t bltz[] = {kSite};
  gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
  for (const auto& [wide, taken] : {std::pair{true, false}, std::pair{false, true}}) {
    wide ? widen() : narrow();
    cpu.gpr[4] = static_cast<uint32_t>(-40);
    cpu.gpr[17] = 0;
    // bltz +2 (to the jump), nop; addiu s1 (skipped when taken); j done; nop
    run({(kAsmBltzA0 & 0xFFFF0000u) | 2u, kAsmNop, kAsmAddiuS1One});
    EXPECT_EQ(cpu.gpr[17], taken ? 0u : 1u) << (wide ? "16:9" : "4:3");
  }
  EXPECT_EQ(dirty_ram_bltz_taken(kSite, kAsmBltzA0, static_cast<uint32_t>(-40)), 1);  // 4:3 now

  // A masked reject: bne a0, zero with the mask 4 and a0 = 3.
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  const uint32_t addr[] = {kSite}, word[] = {(kAsmBneA0Zero & 0xFFFF0000u) | 2u}, mask[] = {4};
  gpu_ws_set_masked_reject_sites(addr, word, mask, 1);
  widen();
  cpu.gpr[4] = 3;
  cpu.gpr[17] = 0;
  run({word[0], kAsmNop, kAsmAddiuS1One});
  EXPECT_EQ(cpu.gpr[17], 1u) << "not taken when widened";
}

TEST_F(WsInterp, LoadsAndUpperBounds) {
  const uint32_t screen_x[] = {kSite}, clip[] = {kSite + 4};
  gpu_ws_set_cull_screen_x_sites(screen_x, 1);
  gpu_ws_set_clip_edge_x_load_sites(clip, 1, 320);
  psx_write_half(0x80130000u, 320);
  cpu.gpr[5] = 0x80130000u;
  widen();
  run({kAsmLuiV0FFF0, kAsmLhV0A1, kAsmNop});
  EXPECT_EQ(cpu.gpr[2], 373u);  // the clip edge moved out by M
  run({kAsmLuiV0FFF0, kAsmNop});
  EXPECT_EQ(cpu.gpr[2], 0xFFBB0000u);  // (-16 - 53) << 16
  narrow();
  run({kAsmLuiV0FFF0, kAsmLhV0A1, kAsmNop});
  EXPECT_EQ(cpu.gpr[2], 320u);
}

TEST_F(WsInterp, AngleSiteInInterpretedCode) {
  const uint32_t addr[] = {kSite}, word[] = {kAsmAddiuV0Zero512};
  gpu_ws_set_angle_sites(addr, word, 1);
  widen();
  run({kAsmAddiuV0Zero512});
  EXPECT_EQ(cpu.gpr[2], 604u);
  narrow();
  run({kAsmAddiuV0Zero512});
  EXPECT_EQ(cpu.gpr[2], 512u);
}

}  // namespace
}  // namespace exec_test

namespace exec_test {
namespace {

// Automatic cull detection on assembler-made words: ADDU, BLTZ on its
// result, NOP, SUBU of the same registers, SLTI against the screen width.
TEST_F(WsInterp, BltzPatternOfScreenCullCode) {
  const uint32_t code[] = {kAsmAdduV0A0A1, kAsmBltzV0, kAsmNop, kAsmSubuV1A0A1, kAsmSltiV0V1_320};
  EXPECT_EQ(psx_ws_cull_bltz_at(code, 5, 1), 1);
  const uint32_t other[] = {kAsmAdduV0A0A1, kAsmBltzV0, kAsmNop, kAsmSubuV1A2A1, kAsmSltiV0V1_320};
  EXPECT_EQ(psx_ws_cull_bltz_at(other, 5, 1), 0);
}

}  // namespace
}  // namespace exec_test

namespace exec_test {
namespace {

struct BackdropCase {
  const char* name;
  std::vector<uint32_t> words;
  int left_kind, right_kind;
};

// The left edge sits at index 7 and the right at index 8 of each window.
TEST(WsBackdropClassifier, TheGamesEdgeComputation) {
  const uint32_t lui = kAsmLuiA0_1F80, lh = kAsmLhV0Cam, hi = kAsmLuiV1_6666, lo = kAsmOriV1_6667;
  const std::vector<BackdropCase> cases = {
      {"game", {lui, lh, hi, lo, kAsmMultV0V1, kAsmMfhiT0, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336}, 1, 2},
      {"other multiplier",
       {lui, lh, hi, kAsmOriV1_6666, kAsmMultV0V1, kAsmMfhiT0, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336},
       0, 0},
      {"shift by 4", {lui, lh, hi, lo, kAsmMultV0V1, kAsmMfhiT0, kAsmSraT1T0_4, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336},
       0, 0},
      {"another halfword",
       {lui, kAsmLhV0Cam174, hi, lo, kAsmMultV0V1, kAsmMfhiT0, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336},
       0, 0},
      {"branch before the shift",
       {lui, lh, hi, lo, kAsmMultV0V1, kAsmBeqZeroZero, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336}, 0, 0},
      {"equal offsets",
       {lui, lh, hi, lo, kAsmMultV0V1, kAsmMfhiT0, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1M16}, 0, 0},
      {"same operands", {lui, lh, hi, lo, kAsmMultV0V0, kAsmMfhiT0, kAsmSraT1T0_5, kAsmAddiuA2T1M16, kAsmAddiuA3T1_336},
       0, 0},
  };
  constexpr uint32_t kBase = 0x00010000u;
  for (const BackdropCase& c : cases) {
    uint32_t magnitude = 99;
    EXPECT_EQ(psx_ws_backdrop_kind_at(9, kBase, kBase + 28, &magnitude, c.words.data()), c.left_kind) << c.name;
    EXPECT_EQ(magnitude, c.left_kind ? 352u : 0u) << c.name;
    EXPECT_EQ(psx_ws_backdrop_kind_at(9, kBase, kBase + 32, &magnitude, c.words.data()), c.right_kind) << c.name;
  }
  uint32_t magnitude = 5;
  EXPECT_EQ(psx_ws_backdrop_kind_at(0, kBase, kBase, &magnitude, nullptr), 0);
  EXPECT_EQ(magnitude, 0u);
}

}  // namespace
}  // namespace exec_test

namespace exec_test {
namespace {

// With the automatic hooks on, a width compare in a function that also
// compares against a screen height is widened without any site list.
TEST_F(WsInterp, AutomaticScreenCullCompare) {
  gpu_ws_set_auto_hooks(1, 0);
  widen();
  // The height compare lies in the same function window.
  put(kSite + 0x40, {kAsmSltiV0A0_224});
  cpu.gpr[4] = 360;
  run({kAsmSltiV0A0_320});
  EXPECT_EQ(cpu.gpr[2], 1u);
  // No height compare: plain (asked at another address: the answer at the
  // first one is kept while its code stays the same).
  put(kSite + 0x40, {kAsmNop});
  cpu.gpr[4] = 360;
  run({kAsmNop, kAsmSltiV0A0_320});
  EXPECT_EQ(cpu.gpr[2], 0u);
  gpu_ws_set_auto_hooks(0, 0);
}

}  // namespace
}  // namespace exec_test

namespace exec_test {
namespace {

// A halfword store at a backdrop x site stores the widened x; stored through
// its own base register it stays the game's.
TEST_F(WsInterp, BackdropStore) {
  const uint32_t sites[] = {kSite};
  psx_ws_set_backdrop_sites(sites, 1);
  widen();
  cpu.gpr[4] = 320;
  cpu.gpr[5] = 0x80130000u;
  run({kAsmShA0A1});
  // Squashed about the centre: 160 + (3 * 160 + 2) / 4.
  EXPECT_EQ(psx_read_half(0x80130000u), 280u);
  cpu.gpr[5] = 0x80130010u;
  run({kAsmShA1A1});
  EXPECT_EQ(psx_read_half(0x80130010u), 0x0010u);
}

// With precise geometry on, a site page still feeds the value shadow: an
// instruction off the site carries its shadow into the register and through
// a store, and a register the site widened loses its shadow (it was made for
// the game's own value).
TEST_F(WsInterp, PreciseGeometryOnASitePage) {
  pgxp_set_enabled(1);
  ASSERT_EQ(pgxp_test_active(), 1);
  const uint32_t screen_x[] = {kSite};
  gpu_ws_set_cull_screen_x_sites(screen_x, 1);
  constexpr uint32_t kBuf = 0x80130000u;
  cpu.gpr[5] = kBuf;
  widen();
  struct Case {
    bool at_site;
    uint32_t value;
    int precise;
  };
  for (const Case& c : {Case{false, 0xFFF00000u, 1}, Case{true, 0xFFBB0000u, 0}}) {
    const char* where = c.at_site ? "at the site" : "off the site";
    pgxp_invalidate_all();
    if (c.at_site)
      run({kAsmLuiV0FFF0, kAsmSwV0A1});
    else
      run({kAsmNop, kAsmLuiV0FFF0, kAsmSwV0A1});
    EXPECT_EQ(cpu.gpr[2], c.value) << where;
    EXPECT_EQ(psx_read_word(kBuf), c.value) << where;
    int reg_valid = -1, ram_valid = -1;
    uint32_t reg_value = 0, ram_value = 0, ram_flags = 0;
    ASSERT_EQ(pgxp_debug_shadow(1, 2, &reg_valid, &reg_value, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(pgxp_debug_shadow(0, kBuf, &ram_valid, &ram_value, &ram_flags, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(reg_valid, c.precise) << where;
    if (c.precise) EXPECT_EQ(reg_value, c.value) << where;
    // The stored word is shadowed either way; only a tracked register gives
    // it precise halves.
    EXPECT_EQ(ram_valid, 1) << where;
    EXPECT_EQ(ram_value, c.value) << where;
    EXPECT_EQ(ram_flags & (PGXP_X_VALID | PGXP_Y_VALID), c.precise ? PGXP_X_VALID | PGXP_Y_VALID : 0u) << where;
  }
}

// A normal-clip branch at a zero site asks the GTE: native screen points
// (0,0), (1,1), (2,2) give MAC0 0, but their precise positions (0,0),
// (1.25,1), (2,2) face the camera, so the branch that would cull the
// triangle is not taken while widening applies; at 4:3 the game's own
// branch stands.
TEST_F(WsInterp, NormalClipZeroAsksThePreciseNclip) {
  pgxp_set_enabled(1);
  ASSERT_EQ(pgxp_test_active(), 1);
  gpu_ws_set_precise_nclip(1);
  const uint32_t blez = (kAsmBlezV0 & 0xFFFF0000u) | 2u;  // blez v0 +2 (to the jump)
  const uint32_t addr[] = {kSite}, insn[] = {blez};
  ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(addr, insn, 1), 1);
  auto word = [](int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
  };
  for (const auto& [wide, culled] : {std::pair{true, false}, std::pair{false, true}}) {
    wide ? widen() : narrow();
    gte_write_ctrl(&cpu, 26, 300);  // H
    for (uint8_t r = 17; r <= 19; ++r) gte_write_data(&cpu, r, 1000);  // SZ1..SZ3
    gte_write_data(&cpu, 12, word(0, 0));
    gte_write_data(&cpu, 13, word(1, 1));
    gte_write_data(&cpu, 14, word(2, 2));
    pgxp_test_seed_gte_sxy(0, word(0, 0), 0, 0, 1000, 1);
    pgxp_test_seed_gte_sxy(1, word(1, 1), 0x14000, 0x10000, 1000, 1);
    pgxp_test_seed_gte_sxy(2, word(2, 2), 0x20000, 0x20000, 1000, 1);
    gte_execute(&cpu, 0x06);  // NCLIP
    ASSERT_EQ(gte_read_data(&cpu, 24), 0u);
    cpu.gpr[2] = 0;
    cpu.gpr[17] = 0;
    const uint64_t rescues = ws_nclip_rescues;
    run({blez, kAsmNop, kAsmAddiuS1One});
    EXPECT_EQ(cpu.gpr[17], culled ? 0u : 1u) << (wide ? "16:9" : "4:3");
    EXPECT_EQ(ws_nclip_rescues, rescues + (culled ? 0u : 1u)) << (wide ? "16:9" : "4:3");
  }
}

// The widescreen precise NCLIP's verdicts over one triangle at a time: the
// native screen points and their PGXP positions (16.16) decide the precise
// sign, whether the triangle was clamped at a horizontal limit its precise
// point really lies beyond (the native-wide sign answers then), and whether
// a zero MAC0 is safe to treat by the precise sign. At 4:3 the option is off
// and nothing answers.
TEST_F(WsInterp, WidePreciseNclipVerdicts) {
  pgxp_set_enabled(1);
  ASSERT_EQ(pgxp_test_active(), 1);
  gpu_ws_set_precise_nclip(1);
  gte_nclip_exact_set_enabled(1);
  struct Pt {
    int sx, sy;
    int32_t px, py;  // precise, 16.16
  };
  auto word = [](int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
  };
  // One NCLIP over three points; returns MAC0.
  auto nclip = [&](const Pt (&p)[3]) {
    gte_write_ctrl(&cpu, 26, 300);                                      // H
    for (uint8_t r = 17; r <= 19; ++r) gte_write_data(&cpu, r, 1000);  // SZ1..SZ3
    for (int i = 0; i < 3; ++i) {
      gte_write_data(&cpu, static_cast<uint8_t>(12 + i), word(p[i].sx, p[i].sy));
      pgxp_test_seed_gte_sxy(i, word(p[i].sx, p[i].sy), p[i].px, p[i].py, 1000, 1);
    }
    gte_execute(&cpu, 0x06);
    return static_cast<int32_t>(gte_read_data(&cpu, 24));
  };
  constexpr int32_t k1 = 0x10000;
  struct Case {
    const char* what;
    bool wide, exact_on;
    Pt p[3];
    int32_t mac0;
    int wide_sign;      // -2: native-wide sign does not answer
    int zero_positive;  // gte_nclip_zero_positive's answer
    int exact_sign;     // gte_nclip_exact_sign's answer
  } cases[] = {
      {"zero MAC0, precise points turn front-facing, every point exact", true, true,
       {{0, 0, 0, 0}, {1, 1, k1 + k1 / 4, k1}, {2, 2, 2 * k1, 2 * k1}}, 0, -2, 1, 1},
      {"the same with exact NCLIP off: the native answers", true, false,
       {{0, 0, 0, 0}, {1, 1, k1 + k1 / 4, k1}, {2, 2, 2 * k1, 2 * k1}}, 0, -2, 0, 0},
      {"the same at 4:3: no precise sign", false, true,
       {{0, 0, 0, 0}, {1, 1, k1 + k1 / 4, k1}, {2, 2, 2 * k1, 2 * k1}}, 0, -2, 0, 0},
      {"a point whose precise x is off its native x: not zero-safe", true, true,
       {{0, 0, 0, 0}, {1, 1, 2 * k1 + k1 / 4, k1}, {2, 2, 2 * k1, 2 * k1}}, 0, -2, 0, 1},
      {"clamped at 1023, precise really beyond: saturated, the precise sign answers", true, true,
       {{0, 0, 0, 0}, {1023, 10, 0x5000000, 10 * k1}, {0, 20, 0, 20 * k1}}, 20460, 1, 0, 1},
      {"clamped at -1024, precise far beyond: the precise sign reverses the native", true, true,
       {{-1024, 0, -2000 * k1, 0}, {-1000, 20, -1000 * k1, 20 * k1}, {-1020, 18, -1020 * k1, 18 * k1}}, 352, -1, 0,
       -1},
      {"at 1023 with precise x 0x3F00000 (not beyond): neither verdict", true, true,
       {{1021, 0, 1021 * k1, 0}, {1022, 1, 1022 * k1 + k1 / 4, k1}, {1023, 2, 0x3F00000, 2 * k1}}, 0, -2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.wide ? widen() : narrow();
    gpu_ws_set_precise_nclip(1);
    gte_nclip_exact_set_enabled(c.exact_on ? 1 : 0);
    const int32_t mac0 = nclip(c.p);
    EXPECT_EQ(mac0, c.mac0);
    int sign = -2;
    if (!gte_nclip_native_wide_sign(mac0, &sign)) sign = -2;
    EXPECT_EQ(sign, c.wide_sign);
    EXPECT_EQ(gte_nclip_zero_positive(mac0, kSite), c.zero_positive);
    EXPECT_EQ(gte_nclip_exact_sign(mac0, kSite), c.exact_sign);
  }
  // A second NCLIP moves a saturated verdict to the previous slot: the last
  // slot no longer answers for the first MAC0, the previous one does.
  widen();
  gpu_ws_set_precise_nclip(1);
  gte_nclip_exact_set_enabled(1);
  const Pt saturated[3] = {{0, 0, 0, 0}, {1023, 10, 0x5000000, 10 * k1}, {0, 20, 0, 20 * k1}};
  const Pt plain[3] = {{0, 0, 0, 0}, {5, 0, 5 * k1, 0}, {0, 5, 0, 5 * k1}};
  const int32_t first = nclip(saturated);
  EXPECT_NE(nclip(plain), first);
  int sign = 0;
  EXPECT_EQ(gte_nclip_native_wide_sign(first, &sign), 0);
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(first, &sign), 1);
  EXPECT_EQ(sign, 1);
  gte_nclip_exact_set_enabled(1);
}

}  // namespace
}  // namespace exec_test
