// PGXP: the value shadow carried through the interpreter's instructions from
// the GTE's projection to the GPU's vertex query, the arithmetic rules, the
// switches, checkpoints and the GTE's geometry-correction cache.
#include "exec/pgxp.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/env_switch.h"
#include "exec/exec_links.h"
#include "exec/exec_mod_requests.h"
#include "exec/gte.h"
#include "exec/pgxp_alu_lean.h"
#include "exec/pgxp_internal.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

constexpr uint32_t RTPS = 0x01;
constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kBuf = 0x80180000u;  // a RAM word the tests store vertices to

inline uint32_t mfc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (rt << 16) | (rd << 11); }
inline uint32_t sh(uint32_t rt, uint32_t rs, int32_t off) { return enc::i(41, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lhu(uint32_t rt, uint32_t rs, int32_t off) { return enc::i(37, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return enc::r(0, 0, rt, rd, sa); }
inline uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return enc::r(0x21, rs, rt, rd); }
inline uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return enc::r(0x25, rs, rt, rd); }

struct Shadow {
  int valid = 0;
  uint32_t value = 0, flags = 0, depth = 0;
  int32_t x = 0, y = 0;
};
Shadow reg_shadow(uint32_t r) {
  Shadow s;
  pgxp_debug_shadow(1, r, &s.valid, &s.value, &s.flags, &s.x, &s.y, &s.depth);
  return s;
}
Shadow ram_shadow(uint32_t a) {
  Shadow s;
  pgxp_debug_shadow(0, a, &s.valid, &s.value, &s.flags, &s.x, &s.y, &s.depth);
  return s;
}

class Pgxp : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
    gte_geometry_correction_set(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
    pgxp_set_culling(0);
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_test_active(), 1);
    pgxp_invalidate_all();
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    psx_pgxp_session_reset();
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    ExecFixture::TearDown();
  }
  void wd(uint8_t r, uint32_t v) { gte_write_data(&cpu, r, v); }
  void wc(uint8_t r, uint32_t v) { gte_write_ctrl(&cpu, r, v); }
  // One vertex projected by RTPS through the interpreter: H 300 at depth
  // 1000 gives sub-pixel screen positions.
  void project(int16_t vx, int16_t vy) {
    wc(0, 0x1000);
    wc(1, 0);
    wc(2, 0x1000);
    wc(3, 0);
    wc(4, 0x1000);
    wc(5, 0);
    wc(6, 0);
    wc(7, 1000);
    wc(24, 160u << 16);  // OFX
    wc(25, 120u << 16);  // OFY
    wc(26, 300);         // H
    wd(0, static_cast<uint16_t>(vx) | (static_cast<uint32_t>(static_cast<uint16_t>(vy)) << 16));
    wd(1, 0);
    step(enc::cop2(RTPS | kSf));
  }
  // Runs instructions one by one (a nop after each load lands its delay).
  void run(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) step(w);
    step(enc::nop());
  }
  PGXPStats stats() {
    PGXPStats s{};
    pgxp_get_stats(&s);
    return s;
  }
};

TEST_F(Pgxp, ProjectedVertexTravelsThroughRegistersAndMemoryToTheVertexQuery) {
  pgxp_set_tolerance(-1.0f);  // the integer is the floor: up to a pixel away
  project(101, 53);
  uint32_t word = 0, depth = 0;
  int32_t px = 0, py = 0;
  int live = 0;
  pgxp_test_get_gte_sxy(2, &word, &px, &py, &depth, &live);
  ASSERT_EQ(live, 1);
  EXPECT_EQ(word, gte_read_data(&cpu, 14));
  EXPECT_EQ(depth, 1000u);
  EXPECT_NE(px & 0xFFFF, 0);  // a real fraction
  EXPECT_EQ(px >> 16, static_cast<int16_t>(word & 0xFFFF));
  EXPECT_EQ(py >> 16, static_cast<int16_t>(word >> 16));

  cpu.gpr[4] = kBuf;
  run({mfc2(8, 14), enc::nop(), enc::sw(8, 4, 0), enc::lw(9, 4, 0), enc::nop(), enc::sw(9, 4, 4)});
  ASSERT_EQ(psx_read_word(kBuf + 4), word);
  for (uint32_t a : {kBuf, kBuf + 4}) {
    int32_t ox = 0, oy = 0;
    uint16_t od = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(static_cast<int32_t>(a), word, static_cast<int16_t>(word & 0xFFFF),
                                      static_cast<int16_t>(word >> 16), &ox, &oy, &od),
              2);
    EXPECT_EQ(ox, px);
    EXPECT_EQ(oy, py);
    EXPECT_EQ(od, 1000);
  }

  // LHU of the high half: a register whose x is the word's precise y.
  run({lhu(10, 4, 2)});
  const Shadow h = reg_shadow(10);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.flags & (PGXP_X_VALID | PGXP_Y_VALID), PGXP_X_VALID | PGXP_Y_VALID);
  EXPECT_EQ(h.x, py);
  EXPECT_EQ(h.y, 0);

  // An SH into the low half after the push: the word no longer matches.
  const uint64_t mismatches = stats().vertex_value_mismatch;
  cpu.gpr[11] = 7;
  run({sh(11, 4, 0)});
  const uint32_t rewritten = psx_read_word(kBuf);
  int32_t ox = 0, oy = 0;
  uint16_t od = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(static_cast<int32_t>(kBuf), word, static_cast<int16_t>(word & 0xFFFF),
                                    static_cast<int16_t>(word >> 16), &ox, &oy, &od),
            0);
  EXPECT_EQ(stats().vertex_value_mismatch, mismatches + 1);
  EXPECT_EQ(ox, static_cast<int16_t>(word & 0xFFFF) * 65536);
  // The high half kept its precise y, the low half lost x and the depth.
  const Shadow m = ram_shadow(kBuf);
  EXPECT_EQ(m.value, rewritten);
  EXPECT_EQ(m.flags & (PGXP_X_VALID | PGXP_Y_VALID | PGXP_DEPTH_VALID), PGXP_Y_VALID);
  EXPECT_EQ(m.y, py);
}

TEST_F(Pgxp, ArithmeticRulesFollowTheMode) {
  project(101, 53);
  const uint32_t word = gte_read_data(&cpu, 14);
  int32_t px = 0;
  pgxp_get_gte_sxy(2, &px, nullptr);
  run({mfc2(8, 14)});
  struct Case {
    const char* what;
    uint32_t insn;
    int cpu_mode;
    uint32_t dst;
    uint32_t want_flags;  // X and Y valid bits expected
  } cases[] = {
      {"ADDIU r,r,0 copies without CPU mode", enc::addiu(9, 8, 0), 0, 9, PGXP_X_VALID | PGXP_Y_VALID},
      {"ADDIU with an immediate needs CPU mode", enc::addiu(9, 8, 1), 0, 9, 0},
      {"ADDIU with an immediate in CPU mode", enc::addiu(9, 8, 1), 1, 9, PGXP_X_VALID | PGXP_Y_VALID},
      {"OR r,0,s is a move", or_(9, 0, 8), 0, 9, PGXP_X_VALID | PGXP_Y_VALID},
      {"OR r,s,0 is a move", or_(9, 8, 0), 0, 9, PGXP_X_VALID | PGXP_Y_VALID},
      {"SLL by 16 without CPU mode", sll(9, 8, 16), 0, 9, 0},
      {"SLL by 16 in CPU mode", sll(9, 8, 16), 1, 9, PGXP_X_VALID | PGXP_Y_VALID},
      {"ORI onto register 0 is an exact constant", enc::ori(10, 0, 0x1234), 0, 10, PGXP_X_VALID | PGXP_Y_VALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pgxp_set_cpu_mode(c.cpu_mode);
    run({c.insn});
    const Shadow s = reg_shadow(c.dst);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.value, cpu.gpr[c.dst]);
    EXPECT_EQ(s.flags & (PGXP_X_VALID | PGXP_Y_VALID), c.want_flags);
  }
  EXPECT_EQ(reg_shadow(10).x, 0x1234 << 16);
  EXPECT_EQ(reg_shadow(10).y, 0);
  // SLL by 16 in CPU mode moved x into y and made x exactly 0.
  const Shadow s = reg_shadow(9);
  EXPECT_EQ(s.y, px);
  EXPECT_EQ(s.x, 0);

  // ADDU whose low halves carry into the high half: imprecise even in CPU mode.
  pgxp_set_cpu_mode(1);
  cpu.gpr[12] = 0xFFFFu;
  run({addu(9, 8, 12)});
  EXPECT_EQ(reg_shadow(9).flags, 0u);
  EXPECT_EQ(reg_shadow(9).value, word + 0xFFFFu);

  // A load into r0 changes nothing; an SW of r0 stores a known-imprecise 0.
  cpu.gpr[4] = kBuf;
  run({enc::sw(8, 4, 0), enc::lw(0, 4, 0), enc::sw(0, 4, 8)});
  EXPECT_EQ(reg_shadow(0).valid, 0);
  const Shadow z = ram_shadow(kBuf + 8);
  EXPECT_EQ(z.valid, 1);
  EXPECT_EQ(z.value, 0u);
  EXPECT_EQ(z.flags, 0u);
}

TEST_F(Pgxp, ToleranceAndWrappedCoordinates) {
  // A vertex at x = 1023.7 (floor 1023): rejected with the default
  // tolerance, accepted with it disabled.
  const uint32_t word = 0x000A03FFu;
  pgxp_test_seed_gte_sxy(2, word, (1023 << 16) + 45875, 10 << 16, 500, 1);
  pgxp_store_gte_reg(kBuf, 14);
  int32_t ox = 0, oy = 0;
  uint16_t od = 0;
  const uint64_t fails = stats().vertex_tolerance_fail;
  EXPECT_EQ(pgxp_get_precise_vertex(static_cast<int32_t>(kBuf), word, 1023, 10, &ox, &oy, &od), 0);
  EXPECT_EQ(stats().vertex_tolerance_fail, fails + 1);
  pgxp_set_tolerance(-1.0f);
  EXPECT_EQ(pgxp_get_precise_vertex(static_cast<int32_t>(kBuf), word, 1023, 10, &ox, &oy, &od), 2);
  EXPECT_EQ(ox, (1023 << 16) + 45875);
  EXPECT_EQ(pgxp_probe_precise_vertex(kBuf, word, 1023, 10), 2);

  // Garbage in bits 11..15 of x whose 11-bit value the GPU used: the precise
  // x moves with the same wrap.
  const uint32_t mixed = 0x000A0000u | 0x5005u;  // low half 20485, 11 bits: 5
  pgxp_test_seed_gte_sxy(2, mixed, (0x5005 << 16) + 0x4000, 10 << 16, 500, 1);
  pgxp_store_gte_reg(kBuf + 4, 14);
  EXPECT_EQ(pgxp_get_precise_vertex(static_cast<int32_t>(kBuf + 4), mixed, 5, 10, &ox, &oy, &od), 2);
  EXPECT_EQ(ox, (5 << 16) + 0x4000);
}

TEST_F(Pgxp, GenerationWrapClearsEverything) {
  project(101, 53);
  cpu.gpr[4] = kBuf;
  cpu.gpr[5] = 0x1F800010u;
  run({mfc2(8, 14), enc::nop(), enc::sw(8, 4, 0), enc::sw(8, 5, 0)});
  ASSERT_EQ(ram_shadow(kBuf).valid, 1);
  ASSERT_EQ(ram_shadow(0x1F800010u).valid, 1);
  ASSERT_EQ(reg_shadow(8).valid, 1);
  pgxp_test_set_generation(0xFFFFFFFFu);
  pgxp_test_seed_gte_sxy(1, 1, 2, 3, 4, 1);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  // RAM, scratchpad and registers: cleared, not merely stale (generation 1
  // comes round again).
  for (const Shadow& s : {ram_shadow(kBuf), ram_shadow(0x1F800010u), reg_shadow(8)}) {
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.value, 0u);
  }
  uint32_t w = 9;
  int live = 1;
  pgxp_test_get_gte_sxy(1, &w, nullptr, nullptr, nullptr, &live);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(live, 0);
}

TEST_F(Pgxp, CheckpointRollsBackExactlyOrByInvalidating) {
  project(101, 53);
  const uint32_t word = gte_read_data(&cpu, 14);
  cpu.gpr[4] = kBuf;
  run({mfc2(8, 14), enc::nop(), enc::sw(8, 4, 0)});
  const Shadow before = ram_shadow(kBuf);
  ASSERT_EQ(before.valid, 1);

  // A speculative store over the word is undone by the rollback.
  pgxp_checkpoint_begin();
  cpu.gpr[9] = 0x12345678u;
  run({enc::sw(9, 4, 0)});
  EXPECT_EQ(ram_shadow(kBuf).value, 0x12345678u);
  pgxp_checkpoint_rollback();
  const Shadow after = ram_shadow(kBuf);
  EXPECT_EQ(after.valid, 1);
  EXPECT_EQ(after.value, word);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.flags, before.flags);

  // A lossy checkpoint (the generation wrapped inside it) rolls back by
  // invalidating everything.
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  pgxp_test_set_generation(0xFFFFFFFFu);
  pgxp_invalidate_all();
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  EXPECT_EQ(ram_shadow(kBuf).valid, 0);
}

TEST_F(Pgxp, SuppressionAndProjectiveScopes) {
  pgxp_set_enabled(0);
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_test_active(), 0);
  const uint32_t gen = pgxp_test_generation();
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 1);
  EXPECT_EQ(pgxp_test_generation(), gen + 1);  // the deferred invalidation
  pgxp_suppress_end();                         // an extra end is ignored
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);

  // A scope opened while PGXP was off turns it off again; CPU mode returns.
  pgxp_set_enabled(0);
  PgxpProjectiveScope scope{};
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);  // already open
  EXPECT_EQ(pgxp_test_active(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_test_active(), 0);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  // One opened while it was on leaves it on.
  pgxp_set_enabled(1);
  PgxpProjectiveScope on{};
  ASSERT_EQ(pgxp_projective_scope_begin(&on), 1);
  pgxp_projective_scope_end(&on);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(Pgxp, SessionArmingResolvesEnvironmentPlayerAndPlugin) {
  struct Case {
    const char* what;
    const char* culling_env;
    int netplay;
    int request, request_cull, corrections, kg, kt;
    int setting_geometry, player_set_geometry;
    int want_geometry, want_perspective, want_culling;
  } cases[] = {
      {"culling asked by the environment, netplay on", "1", 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0},
      {"culling asked by the environment", "1", 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1},
      {"the plugin owns the corrections", nullptr, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0},
      {"the player's explicit choice beats the plugin", nullptr, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
      {"a plain plugin request", nullptr, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.culling_env) setenv("PSX_PGXP_CULLING", c.culling_env, 1);
    else unsetenv("PSX_PGXP_CULLING");
    psx::env_cache_reset_for_tests();
    psx_pgxp_session_reset();
    if (c.request) pgxp_mod_request(1, 0, c.request_cull);
    if (c.corrections) psx_pgxp_session_request_corrections(c.kg, c.kt);
    PGXPSessionSettings s{};
    s.geometry_correction = c.setting_geometry;
    s.player_set_geometry = c.player_set_geometry;
    s.netplay = c.netplay;
    PGXPSessionReport report{};
    const PGXPSessionArm arm = psx_pgxp_session_arm(&s, &report);
    EXPECT_EQ(arm.geometry_correction, c.want_geometry);
    EXPECT_EQ(arm.perspective_texturing, c.want_perspective);
    EXPECT_EQ(arm.culling, c.want_culling);
    EXPECT_EQ(pgxp_culling(), c.want_culling);
    EXPECT_EQ(gte_geometry_correction_enabled(), c.want_geometry);
    EXPECT_EQ(report.mod_request, c.request);
    EXPECT_EQ(report.env_culling, c.culling_env ? 1 : -1);
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);  // taken
    // PGXP is on while a correction needs it.
    EXPECT_EQ(pgxp_enabled(), c.want_geometry || c.want_perspective ? 1 : 0);
  }
  unsetenv("PSX_PGXP_CULLING");
  psx::env_cache_reset_for_tests();
}

TEST_F(Pgxp, GeometryCorrectionCacheFallbackAndRollback) {
  gte_geometry_correction_set(1);
  ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  ASSERT_EQ(pgxp_enabled(), 1);
  auto word_of = [](int i) {
    const int sx = i % 2000 - 1000, sy = i / 2000 - 500;
    return static_cast<uint32_t>(static_cast<uint16_t>(sx)) | (static_cast<uint32_t>(static_cast<uint16_t>(sy)) << 16);
  };
  constexpr int kPoints = 20000;
  for (int i = 0; i < kPoints; ++i) gte_geometry_correction_record(word_of(i), i, -i);

  // The vertex query falls back to the cache for a word the shadow lacks.
  int32_t ox = 0, oy = 0;
  uint16_t od = 0;
  const uint32_t w7 = word_of(7);
  EXPECT_EQ(pgxp_get_precise_vertex(-1, w7, static_cast<int16_t>(w7), static_cast<int16_t>(w7 >> 16), &ox, &oy,
                                    &od),
            0);  // the recorded position disagrees with the word's integer: refused
  // A position that agrees with its word is found.
  const uint32_t w = 0x00140010u;  // (16, 20)
  gte_geometry_correction_record(w, (16 << 16) + 0x100, (20 << 16) + 0x200);
  EXPECT_EQ(pgxp_get_precise_vertex(-1, w, 16, 20, &ox, &oy, &od), 1);
  EXPECT_EQ(ox, (16 << 16) + 0x100);

  // 20,000 entries overwritten inside a checkpoint are all restored.
  gte_precision_checkpoint_begin();
  gte_precision_timeline_invalidate();
  for (int i = 0; i < kPoints; ++i) gte_geometry_correction_record(word_of(i), 1, 1);
  gte_precision_checkpoint_rollback();
  int restored = 0;
  for (int i = 0; i < kPoints; ++i) {
    int32_t x = 0, y = 0;
    if (gte_geometry_correction_lookup(word_of(i), &x, &y) && x == i && y == -i) ++restored;
  }
  EXPECT_EQ(restored, kPoints);

  // Two positions at one point in a generation: ambiguous until invalidated.
  gte_geometry_correction_record(w, (16 << 16) + 0x300, 20 << 16);
  uint32_t ambiguous_before = 0, ambiguous_after = 0;
  gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous_before);
  EXPECT_EQ(gte_geometry_correction_lookup(w, &ox, &oy), 0);
  gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous_after);
  EXPECT_EQ(ambiguous_after, ambiguous_before + 1);
  gte_precision_timeline_invalidate();
  gte_geometry_correction_record(w, (16 << 16) + 0x300, 20 << 16);
  EXPECT_EQ(gte_geometry_correction_lookup(w, &ox, &oy), 1);
  // Recording stops at 1022: a lookup at SX = 1023 never hits.
  gte_geometry_correction_record(0x000003FFu, 1023 << 16, 0);
  EXPECT_EQ(gte_geometry_correction_lookup(0x000003FFu, &ox, &oy), 0);
}


TEST_F(Pgxp, PreciseNclipCorrectsTheSignWhenCullingIsOn) {
  gte_geometry_correction_set(1);
  pgxp_set_tolerance(-1.0f);
  // Native points (0,0), (1,1), (2,1): MAC0 = -1. Their precise positions
  // (0,0.9), (1.9,1.0), (2.0,y2) are counter-clockwise.
  auto word = [](int x, int y) { return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16); };
  auto fx = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
  struct Case {
    double y0, x1, x2, y2;
    int culling;
    int32_t want;
  } cases[] = {
      {0.9, 1.9, 2.0, 1.9, 1, 2},
      {0.9, 1.9, 2.0, 1.1, 1, 1},
      {0.9, 1.9, 2.0, 1.9, 0, -1},
      // A cross product of exactly 1.5 (P = 0x180000000 in 32.32) rounds up.
      {0.5, 1.875, 2.15625, 1.875, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y0 << " " << c.x1 << " " << c.x2 << " " << c.y2);
    pgxp_set_culling(c.culling);
    gte_write_data(&cpu, 12, word(0, 0));
    gte_write_data(&cpu, 13, word(1, 1));
    gte_write_data(&cpu, 14, word(2, 1));
    pgxp_test_seed_gte_sxy(0, word(0, 0), 0, fx(c.y0), 100, 1);
    pgxp_test_seed_gte_sxy(1, word(1, 1), fx(c.x1), fx(1.0), 100, 1);
    pgxp_test_seed_gte_sxy(2, word(2, 1), fx(c.x2), fx(c.y2), 100, 1);
    const uint64_t flips = stats().nclip_sign_flips;
    gte_execute(&cpu, 0x06);  // NCLIP
    EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 24)), c.want);
    EXPECT_EQ(stats().nclip_sign_flips, flips + 1);
  }
  // Exact NCLIP off: the branch sign is MAC0's own.
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80010000u), -1);
  gte_nclip_exact_set_enabled(1);
}


// The render pose's sign is counted in the mods' statistics.
std::map<std::string, uint64_t> s_mod_counters;

TEST_F(Pgxp, TheRenderPoseSignIsCountedInTheModCounters) {
  s_mod_counters.clear();
  ExecModLink mods = kExecAbsentModLink;
  mods.psx_mod_counter_add = [](const char* name, uint64_t delta) { s_mod_counters[name] += delta; };
  exec_link_install_mod(&mods);
  static const PgxpGpuLink kProjective = {[](int) {}, [] {}, [] { return 1; }};
  pgxp_gpu_link_install(&kProjective);
  PsxRenderPose pose{};
  pose.active = 1;
  gte_render_pose_set(&pose);
  // Points without projection records: a miss, counted by MAC0's sign.
  auto word = [](int x, int y) { return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16); };
  gte_write_data(&cpu, 12, word(0, 0));
  gte_write_data(&cpu, 13, word(1, 1));
  gte_write_data(&cpu, 14, word(2, 1));
  gte_execute(&cpu, 0x06);  // NCLIP: MAC0 = -1
  gte_write_data(&cpu, 14, word(1, 1));
  gte_execute(&cpu, 0x06);  // MAC0 = 0
  const PsxRenderPose off{};
  gte_render_pose_set(&off);
  pgxp_gpu_link_install(nullptr);
  exec_link_install_mod(nullptr);
  const std::map<std::string, uint64_t> want = {{"vr.nclip.render.total", 2},
                                                {"vr.nclip.render.miss", 2},
                                                {"vr.nclip.render.negative", 1},
                                                {"vr.nclip.render.zero", 1}};
  EXPECT_EQ(s_mod_counters, want);
}

TEST_F(Pgxp, WordShadowsMoveWithMemoryInsideACheckpoint) {
  project(101, 53);
  const uint32_t word = gte_read_data(&cpu, 14);
  cpu.gpr[4] = kBuf;
  run({mfc2(8, 14), enc::nop(), enc::sw(8, 4, 0)});
  const Shadow before = ram_shadow(kBuf);
  PGXPWordShadowRecord rec{};
  ASSERT_EQ(pgxp_capture_word_shadow(kBuf, word, &rec), 1);
  EXPECT_EQ(rec.address, kBuf & 0x1FFFFFu);
  EXPECT_EQ(rec.present, 1u);
  PGXPWordShadowRecord none{};
  EXPECT_EQ(pgxp_capture_word_shadow(kBuf + 2, word, &none), 0);     // unaligned
  EXPECT_EQ(pgxp_capture_word_shadow(0x1F801070u, word, &none), 0);  // I/O

  // Outside a checkpoint nothing is restored.
  EXPECT_EQ(pgxp_restore_word_shadow(kBuf, word, &rec), 0);
  pgxp_checkpoint_begin();
  PGXPWordShadowRecord at{};
  ASSERT_EQ(pgxp_capture_word_shadow(kBuf, word, &at), 1);
  EXPECT_EQ(pgxp_restore_word_shadow(kBuf + 4, word, &at), 0);  // another address
  EXPECT_EQ(pgxp_restore_relocated_word_shadow(kBuf + 4, word, &at), 1);
  const Shadow moved = ram_shadow(kBuf + 4);
  EXPECT_EQ(moved.valid, 1);
  EXPECT_EQ(moved.value, word);
  EXPECT_EQ(moved.x, before.x);
  EXPECT_EQ(moved.flags, before.flags);
  EXPECT_EQ(pgxp_restore_word_shadow(kBuf, word + 1, &at), 0);  // another word
  pgxp_checkpoint_rollback();
  EXPECT_EQ(ram_shadow(kBuf + 4).valid, 0);  // the rollback undid the restore too
}

TEST_F(Pgxp, OrderingTableHintLatches) {
  auto tag = [](const char* t) {
    return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
           static_cast<uint32_t>(t[3]) << 24;
  };
  psx_ot_hint_note_batch(0x800F0102u);  // not word-aligned
  psx_ot_hint_note_sibling(0x80100000u);  // outside the window
  psx_ot_hint_note_batch(0x800F0100u);
  psx_ot_hint_note_sibling(0x800F7FFCu);
  EXPECT_EQ(psx_ot_hint_sibling(), 0x800F7FFCu);
  psx_ot_hint_note_batch_tagged(0x800F0200u, tag("BOX_"));
  psx_ot_hint_note_batch_tagged(0x800F0300u, tag("GLOW"));
  EXPECT_EQ(psx_ot_hint_batch(), 0x800F0300u);
  psx_ot_hint_note_batch_tagged(0x800F0400u, tag("CODE"));
  psx_ot_hint_note_batch(0x800F0500u);
  EXPECT_EQ(psx_ot_hint_batch(), 0x800F0400u);
}

// The ALU hook's lean rule (sources without precision) against the full
// rules: for every ALU form the hook takes and every kind of source shadow
// (stale, known imprecise with leftovers in its fields, a precise half, a
// depth without halves, a CPU-mode scalar that matches or not), with and
// without CPU mode, both leave every register shadow and scalar the same,
// byte for byte. Operand values cover zero halves, 16-bit shifts and a
// carry between the halves.
TEST_F(Pgxp, TheLeanAluRuleEqualsTheFullRules) {
  using namespace pgxp_detail;
  constexpr uint32_t kRs = 8, kRt = 9, kRd = 10;
  auto r = [](uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) { return enc::r(fn, rs, rt, rd, sa); };
  auto imm = [](uint32_t op, uint32_t rs, uint32_t rt, uint32_t k) { return enc::i(op, rs, rt, k); };
  const std::vector<uint32_t> insns = {
      imm(9, kRs, kRd, 0x0010), imm(9, kRs, kRd, 0), imm(9, 0, kRd, 0xFFF0), imm(8, kRs, kRd, 0x8000),
      imm(12, kRs, kRd, 0xFF00), imm(13, kRs, kRd, 0x1234), imm(13, 0, kRd, 0x8000), imm(14, kRs, kRd, 0xFFFF),
      imm(10, kRs, kRd, 5), imm(15, 0, kRd, 0x1F80), imm(9, kRs, 0, 4),
      r(0, 0, kRt, kRd, 16), r(0, 0, kRt, kRd, 3), r(2, 0, kRt, kRd, 16), r(3, 0, kRt, kRd, 1), r(0, 0, 0, kRd, 16),
      r(4, kRs, kRt, kRd), r(6, kRs, kRt, kRd), r(7, kRs, kRt, kRd),
      r(0x20, kRs, kRt, kRd), r(0x21, kRs, kRt, kRd), r(0x21, 0, kRt, kRd), r(0x21, kRs, 0, kRd), r(0x21, 0, 0, kRd),
      r(0x22, kRs, kRt, kRd), r(0x23, 0, kRt, kRd), r(0x21, kRs, kRs, kRs),
      r(0x24, kRs, kRt, kRd), r(0x25, kRs, kRt, kRd), r(0x25, 0, kRt, kRd), r(0x25, kRs, 0, kRd), r(0x26, kRs, kRt, kRd),
      r(0x27, kRs, kRt, kRd), r(0x2A, kRs, kRt, kRd), r(0x2B, kRs, kRt, kRd), r(0x10, 0, 0, kRd), r(0x13, kRs, 0, 0),
      r(0x21, kRs, kRt, 0), r(0, 0, 0, 0), r(0, 0, kRt, 0, 3), r(0x2A, kRs, kRt, 0), r(0x2B, 0, kRt, kRd),
      r(0x11, kRs, 0, 0), imm(11, kRs, kRd, 0xFFFF), imm(11, kRs, 0, 1), imm(15, 0, 0, 0x1F80),
      r(0x25, kRs, 0, kRs), r(0x25, 0, kRt, kRt), imm(9, kRs, kRs, 0), imm(9, 0, kRd, 0),
      // Onto their own source (the rule must read it before writing).
      imm(9, kRs, kRs, 0x0010), imm(9, kRs, kRd, 0xFFF8), r(0, 0, kRs, kRs, 4), r(2, 0, kRt, kRd, 4),
      r(0x24, kRs, kRs, kRd), r(0x26, kRs, kRt, kRs), imm(14, kRs, kRs, 0x0800), imm(12, kRs, kRs, 0xF800),
      r(0x23, kRs, kRt, kRs), r(0x20, kRs, kRt, kRt)};
  // The general registers' values: rs, rt (and the result the hook is told).
  const std::vector<std::pair<uint32_t, uint32_t>> operands = {
      {0x00010000u, 0x00000010u}, {0x0000FFFFu, 0x00000001u}, {0x12340000u, 0x00005678u}, {0xFFFF8000u, 16u}, {0, 0},
      // A half changed above its low 11 bits; a carry into the high half.
      {0x80018001u, 0x08000800u}, {0x0001FFF8u, 0x00000010u}};
  // Integer-exact kinds: the valid halves only restate the integer (one
  // half, both, both with a projection); then kinds that look exact but
  // are not: made for another integer, a component off by one, marked
  // approximate, with a depth, unclamped.
  enum Kind {
    kStale, kImprecise, kHalfX, kHalfY, kBoth, kDepthOnly,
    kExactX, kExactY, kExactBoth, kExactProjection,
    kExactOtherValue, kExactOffByOne, kExactApprox, kExactDepth, kExactUnclamped,
    // Marked (known-imprecise; the low half, both halves integer-exact;
    // both for another integer): written out for the full rules, only
    // marked, over stale bytes, for the lean rule.
    kMarked, kMarkedX, kMarkedBoth, kMarkedOther, kKinds };
  auto seed = [](PGXPValue& v, int kind, uint32_t value) {
    v = PGXPValue{};
    v.x = 0x1234567;
    v.y = -0x7654321;
    v.depth = 77;
    v.projection[0] = 1.5f;
    v.projection[3] = -2.0f;
    v.value = static_cast<int32_t>(value);
    v.generation = kind == kStale ? s_gen - 1 : s_gen;
    const int32_t lo16 = static_cast<int32_t>((value & 0xFFFFu) << 16) + 0x4000;
    const int32_t hi16 = static_cast<int32_t>(value & 0xFFFF0000u) + 0x2000;
    switch (kind) {
      case kHalfX: v.x = lo16; v.flags = PGXP_X_VALID; break;
      case kHalfY: v.y = hi16; v.flags = PGXP_Y_VALID | PGXP_Y_APPROX; break;
      case kBoth: v.x = lo16; v.y = hi16; v.flags = PGXP_X_VALID | PGXP_Y_VALID | PGXP_DEPTH_VALID; break;
      case kDepthOnly: v.flags = PGXP_DEPTH_VALID | PGXP_HAS_PROJECTION; break;
      default: break;
    }
    if (kind >= kExactX) {
      v.x = static_cast<int32_t>(value << 16);
      v.y = static_cast<int32_t>(value & 0xFFFF0000u);
      v.flags = kind == kExactX ? PGXP_X_VALID : kind == kExactY ? PGXP_Y_VALID : PGXP_X_VALID | PGXP_Y_VALID;
      switch (kind) {
        case kExactProjection: v.flags |= PGXP_HAS_PROJECTION; break;
        case kExactOtherValue: v.value = static_cast<int32_t>(value ^ 0x00010001u); break;
        case kExactOffByOne: v.x += 1; break;
        case kExactApprox: v.flags |= PGXP_X_APPROX; break;
        case kExactDepth: v.flags |= PGXP_DEPTH_VALID; break;
        case kExactUnclamped: v.flags |= PGXP_UNCLAMPED; break;
        default: break;
      }
    }
  };
  // The blocks engine asks its form's answer without the call first.
  auto engine_answer = [](uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t op = insn >> 26, fn = insn & 0x3Fu;
    if (op == 0) {
      if (fn <= 7 && fn != 1 && fn != 5) return alu_mark_only<AluForm::kShift>(insn, result, a, b);
      if (fn >= 32 && fn <= 35) return alu_mark_only<AluForm::kAddSub>(insn, result, a, b);
      if (fn >= 36 && fn <= 39) return alu_mark_only<AluForm::kBitwise>(insn, result, a, b);
      if (fn == 42 || fn == 43) return alu_mark_only<AluForm::kSlt>(insn, result, a, b);
      return false;
    }
    if (op == 8 || op == 9) return alu_mark_only<AluForm::kAddImm>(insn, result, a, b);
    if (op == 10 || op == 11) return alu_mark_only<AluForm::kSltImm>(insn, result, a, b);
    if (op >= 12 && op <= 14) return alu_mark_only<AluForm::kBitImm>(insn, result, a, b);
    if (op == 15) return alu_mark_only<AluForm::kLui>(insn, result, a, b);
    return false;
  };
  int engine_answers = 0;
  pgxp_test_set_generation(5);
  for (int cpu_mode = 0; cpu_mode < 2; ++cpu_mode) {
    pgxp_set_cpu_mode(cpu_mode);
    ASSERT_EQ(pgxp_test_active(), 1);
    for (uint32_t insn : insns) {
      for (const auto& [vs, vt] : operands) {
        for (int ks = 0; ks < kKinds; ++ks) {
          for (int kt = 0; kt < kKinds; ++kt) {
            for (int sc = 0; sc < 3; ++sc) {  // scalars: none, matching rs, matching rt
              lazy_flush();
              Registers start_reg = s_reg;
              Scalars start_sca = s_sca;
              // Stale bytes under a mark that would answer differently.
              auto under = [](int kind) { return kind == kMarked ? kExactBoth : kind > kMarked ? kBoth : kind; };
              seed(start_reg.gpr[kRs], under(ks), vs);
              seed(start_reg.gpr[kRt], under(kt), vt);
              seed(start_reg.gpr[kRd], kBoth, 0xABCD0000u);
              seed(start_reg.gpr[32], under(kt), vt);
              for (uint32_t g = 0; g < 34; ++g) start_sca.gpr[g] = PGXPScalar{};
              // The destination holds a live scalar each rule must drop or replace.
              start_sca.gpr[kRd] = PGXPScalar{9.5, static_cast<int32_t>(0xABCD0000u), s_gen};
              if (sc == 1) start_sca.gpr[kRs] = PGXPScalar{2.25, static_cast<int32_t>(vs), s_gen};
              if (sc == 2) start_sca.gpr[kRt] = PGXPScalar{-7.5, static_cast<int32_t>(vt), s_gen};
              // The result and operands the interpreter would pass.
              const uint32_t op = insn >> 26, fn = insn & 0x3Fu, sa = (insn >> 6) & 31u;
              const uint32_t rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u;
              const uint32_t a = rs ? vs : 0, b = rt ? vt : 0;
              uint32_t result = 0x5A5A0000u, pa = a, pb = b;
              if (op == 0 && fn <= 7) {
                pa = b;
                pb = fn < 4 ? sa : a;
                result = fn == 0 || fn == 4 ? b << (pb & 31) : b >> (pb & 31);
              } else if (op == 0) {
                result = fn == 0x23 || fn == 0x22 ? a - b : fn == 0x24 ? a & b : fn == 0x25 ? a | b
                       : fn == 0x26 ? a ^ b : fn == 0x27 ? ~(a | b) : a + b;
              } else {
                pb = op <= 11 ? static_cast<uint32_t>(static_cast<int16_t>(insn & 0xFFFFu)) : insn & 0xFFFFu;
                result = op == 12 ? a & pb : op == 13 ? a | pb : op == 14 ? a ^ pb : op == 15 ? pb << 16 : a + pb;
              }
              // 0: the full rules; 1: the lean rule; 2: the blocks engine's
              // answer without the call first, then the hook.
              Registers got_reg[3];
              Scalars got_sca[3];
              for (int lean = 0; lean < 3; ++lean) {
                lazy_drop();
                s_reg = start_reg;
                s_sca = start_sca;
                for (const auto& [reg, kind, value] : {std::tuple{kRs, ks, vs}, std::tuple{kRt, kt, vt},
                                                       std::tuple{32u, kt, vt}}) {
                  if (kind < kMarked) continue;
                  const uint32_t h = kind == kMarked ? 0 : kind == kMarkedX ? PGXP_X_VALID : PGXP_X_VALID | PGXP_Y_VALID;
                  const uint32_t mv = kind == kMarkedOther ? value ^ 0x00010001u : value;
                  if (lean) {
                    lazy_mark(reg, mv, h);
                  } else {
                    PGXPValue& v = s_reg.gpr[reg];
                    v.x = (h & PGXP_X_VALID) ? static_cast<int32_t>(mv << 16) : 0;
                    v.y = (h & PGXP_Y_VALID) ? static_cast<int32_t>(mv & 0xFFFF0000u) : 0;
                    v.depth = 0;
                    v.flags = static_cast<uint16_t>(h);
                    v.value = static_cast<int32_t>(mv);
                  }
                }
                g_pgxp_lean_alu = lean ? 1 : 0;
                if (lean == 2 && engine_answer(insn, result, pa, pb)) ++engine_answers;
                else psx_pgxp_alu(cpu.gpr, insn, result, pa, pb);
                lazy_flush();  // the lean rule may leave the destination marked
                got_reg[lean] = s_reg;
                got_sca[lean] = s_sca;
              }
              g_pgxp_lean_alu = 1;
              ASSERT_EQ(std::memcmp(&got_reg[0], &got_reg[1], sizeof got_reg[0]), 0)
                  << std::hex << "insn " << insn << " rs " << vs << " rt " << vt << std::dec << " kinds " << ks << "/"
                  << kt << " scalar " << sc << " cpu " << cpu_mode;
              ASSERT_EQ(std::memcmp(&got_sca[0], &got_sca[1], sizeof got_sca[0]), 0)
                  << std::hex << "insn " << insn << " rs " << vs << " rt " << vt << std::dec << " kinds " << ks << "/"
                  << kt << " scalar " << sc << " cpu " << cpu_mode;
              ASSERT_EQ(std::memcmp(&got_reg[0], &got_reg[2], sizeof got_reg[0]), 0)
                  << std::hex << "engine: insn " << insn << " rs " << vs << " rt " << vt << std::dec << " kinds " << ks
                  << "/" << kt << " scalar " << sc << " cpu " << cpu_mode;
              ASSERT_EQ(std::memcmp(&got_sca[0], &got_sca[2], sizeof got_sca[0]), 0)
                  << std::hex << "engine: insn " << insn << " rs " << vs << " rt " << vt << std::dec << " kinds " << ks
                  << "/" << kt << " scalar " << sc << " cpu " << cpu_mode;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(engine_answers, 1000);  // the engine's own answer is what the table checks
}

// The shadow and the geometry-correction cache are allocated at the first
// switch-on; when that fails the feature stays off and the guest runs on.
// Checked in a fresh process (nothing switched them on before) whose address
// space leaves no room for either.
TEST(PgxpAllocation, AFailedAllocationLeavesTheFeatureOff) {
  // The child's exit code: 0 when every step held, else the failed step.
  auto child = []() -> int {
    const PGXPStoreNote* ring = nullptr;
    uint32_t capacity = 0;
    pgxp_store_ring(&ring, &capacity);
    if (pgxp_enabled() || gte_geometry_correction_enabled() || ring) return 3;
    // The address space as it is plus 8 MiB: the 156 MiB shadow and the
    // 64 MiB cache cannot fit.
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    while (status >> key && key != "VmSize:") status.ignore(1 << 12, '\n');
    status >> kib;
    if (kib == 0) return 4;
    const rlim_t limit = static_cast<rlim_t>(kib + 8 * 1024) * 1024;
    const struct rlimit lim = {limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) return 5;
    pgxp_set_enabled(1);
    if (pgxp_enabled() || pgxp_active()) return 6;
    gte_geometry_correction_set(1);
    if (gte_geometry_correction_enabled()) return 7;
    // Nothing is tracked: a vertex query finds nothing, and a hook does nothing.
    int32_t x = 0, y = 0;
    uint16_t depth = 0;
    if (pgxp_get_precise_vertex(static_cast<int32_t>(kBuf), 0x00100010u, 16, 16, &x, &y, &depth) != 0)
      return 8;
    psx_pgxp_alu(nullptr, enc::addiu(8, 0, 5), 5, 0, 5);
    return 0;
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace exec_test
