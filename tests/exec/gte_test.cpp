// The GTE: register semantics and the commands on hand-computed inputs.
#include "exec/gte.h"
#include "exec/gte_postfx.h"

#include <unistd.h>

#include <filesystem>

#include "exec_fixture.h"
#include "support/fatal_report.h"

namespace exec_test {
namespace {

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t RTPS = 0x01, NCLIP = 0x06, AVSZ3 = 0x2D, MVMVA = 0x12, GPL = 0x3E;

class Gte : public ExecFixture {
 protected:
  uint32_t rd(uint8_t r) { return gte_read_data(&cpu, r); }
  uint32_t rc(uint8_t r) { return gte_read_ctrl(&cpu, r); }
  void wd(uint8_t r, uint32_t v) { gte_write_data(&cpu, r, v); }
  void wc(uint8_t r, uint32_t v) { gte_write_ctrl(&cpu, r, v); }
  uint32_t flag() { return rc(31); }
  // Rotation = identity (1.0 = 0x1000), translation (0, 0, tz).
  void identity_camera(int32_t tz) {
    wc(0, 0x1000);
    wc(1, 0);
    wc(2, 0x1000);
    wc(3, 0);
    wc(4, 0x1000);
    wc(5, 0);
    wc(6, 0);
    wc(7, static_cast<uint32_t>(tz));
  }
  void vertex0(int16_t x, int16_t y, int16_t z) {
    wd(0, static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
    wd(1, static_cast<uint16_t>(z));
  }
  static int16_t sx(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
  static int16_t sy(uint32_t w) { return static_cast<int16_t>(w >> 16); }
};

TEST_F(Gte, DataRegisterReadBack) {
  wd(12, 0x00010001);
  wd(13, 0x00020002);
  wd(14, 0x00030003);
  wd(15, 0x00040004);  // SXYP pushes the screen FIFO
  EXPECT_EQ(rd(12), 0x00020002u);
  EXPECT_EQ(rd(13), 0x00030003u);
  EXPECT_EQ(rd(14), 0x00040004u);
  EXPECT_EQ(rd(15), 0x00040004u);

  wd(1, 0xFFFF);
  EXPECT_EQ(rd(1), 0xFFFFFFFFu);
  wd(7, 0x18000);
  EXPECT_EQ(rd(7), 0x8000u);

  wd(28, 0x7FFF);  // IRGB
  EXPECT_EQ(rd(9), 0xF80u);
  EXPECT_EQ(rd(10), 0xF80u);
  EXPECT_EQ(rd(11), 0xF80u);
  EXPECT_EQ(rd(28), 0x7FFFu);
  EXPECT_EQ(rd(29), 0x7FFFu);

  wd(9, 0x1000);
  wd(10, static_cast<uint32_t>(-5));
  wd(11, 0x80);
  EXPECT_EQ(rd(28), 31u + (0u << 5) + (1u << 10));
  wd(29, 0);  // ORGB is read-only
  EXPECT_EQ(rd(29), 0x41Fu);
  EXPECT_EQ(gte_read_data(&cpu, 32), 0u);
}

TEST_F(Gte, LeadingCount) {
  const struct {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32}, {0xFFFFFFFFu, 32}, {1, 31}, {0xC0000000u, 2}, {0x00010000u, 15}};
  for (const auto& c : cases) {
    wd(30, c.lzcs);
    EXPECT_EQ(rd(31), c.lzcr) << std::hex << c.lzcs;
  }
  wd(31, 7);  // LZCR follows LZCS only
  EXPECT_EQ(rd(31), 15u);
}

TEST_F(Gte, FlagAndProjectionDistanceWrites) {
  const struct {
    uint32_t in, out;
  } flags[] = {{0x00000FFFu, 0}, {0x00001000u, 0x00001000u}, {0x00040000u, 0x80040000u}};
  for (const auto& f : flags) {
    wc(31, f.in);
    EXPECT_EQ(flag(), f.out) << std::hex << f.in;
  }
  wc(26, 0x8000);
  EXPECT_EQ(rc(26), 0xFFFF8000u);
}

TEST_F(Gte, ReciprocalTableMatchesItsPublishedFormula) {
  const uint8_t* t = gte_reciprocal_table();
  for (int i = 0; i <= 256; ++i) {
    const int expected = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101);
    EXPECT_EQ(t[i], expected) << i;
  }
}

TEST_F(Gte, NclipOfHandComputedTriangles) {
  // (0,0) (10,0) (0,10): twice the signed area, 100.
  wd(12, 0);
  wd(13, 10);
  wd(14, 10u << 16);
  gte_execute(&cpu, NCLIP);
  EXPECT_EQ(static_cast<int32_t>(rd(24)), 100);
  EXPECT_EQ(flag(), 0u);
  wd(13, 10u << 16);  // clockwise the other way
  wd(14, 10);
  gte_execute(&cpu, NCLIP);
  EXPECT_EQ(static_cast<int32_t>(rd(24)), -100);
}

TEST_F(Gte, Avsz3) {
  wd(17, 0xFFFF);
  wd(18, 0xFFFF);
  wd(19, 0xFFFF);
  wc(29, 0x1000);
  gte_execute(&cpu, AVSZ3);
  EXPECT_EQ(rd(24), 0x1000u * 0x2FFFDu);
  EXPECT_EQ(rd(7), 0xFFFFu);
  EXPECT_EQ(flag(), 0x80040000u);
  wc(29, 0x155);
  gte_execute(&cpu, AVSZ3);
  EXPECT_EQ(rd(7), 0x3FEFu);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(Gte, RtpsProjectsAHandComputedVertex) {
  identity_camera(1000);
  vertex0(100, 50, 0);  // camera space (100, 50, 1000)
  wc(24, 160u << 16);   // OFX
  wc(25, 120u << 16);   // OFY
  wc(26, 500);          // H: half the depth, so q = 0.5
  wc(27, static_cast<uint32_t>(-0x100));  // DQA
  wc(28, 0x1000000);                      // DQB
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_EQ(rd(25), 100u);
  EXPECT_EQ(rd(26), 50u);
  EXPECT_EQ(rd(27), 1000u);
  EXPECT_EQ(rd(19), 1000u);  // SZ3
  EXPECT_EQ(sx(rd(14)), 160 + 50);
  EXPECT_EQ(sy(rd(14)), 120 + 25);
  EXPECT_EQ(rd(15), rd(14));
  // MAC0 = q * DQA + DQB = 0x8000 * -0x100 + 0x1000000 = 0x800000; IR0 = 0x800.
  EXPECT_EQ(rd(24), 0x800000u);
  EXPECT_EQ(rd(8), 0x800u);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(Gte, RtpsDivisionLimits) {
  identity_camera(0);
  wc(26, 0x1000);
  vertex0(0x100, 0, 0x800);  // SZ3 = 0x800 = H / 2: overflow
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_TRUE(flag() & (1u << 17));
  EXPECT_EQ(sx(rd(14)), 0x1FF);  // 0x100 * 0x1FFFF >> 16
  vertex0(0x100, 0, 0x801);
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_FALSE(flag() & (1u << 17));

  wc(26, 0x4000);
  vertex0(0x100, 0, 0x4000);  // q = 1.0
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_EQ(sx(rd(14)), 0x100);
}

TEST_F(Gte, RtpsDepthSaturation) {
  identity_camera(0);
  wc(26, 0x100);
  vertex0(0, 0, -0x7000);
  wc(7, static_cast<uint32_t>(-0x2000 * 0x1000));  // TRZ: S3 >> 12 = -0x9000
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_TRUE(flag() & (1u << 22));
  EXPECT_TRUE(flag() & (1u << 18));
  EXPECT_EQ(rd(19), 0u);
  EXPECT_EQ(static_cast<int32_t>(rd(11)), -0x8000);
  gte_execute(&cpu, RTPS | kSf | kLm);
  EXPECT_EQ(rd(11), 0u);

  wc(7, 0);
  vertex0(0, 0, -5);  // S3 >> 12 = -5
  gte_execute(&cpu, RTPS | kSf);
  EXPECT_TRUE(flag() & (1u << 18));
  EXPECT_FALSE(flag() & (1u << 22));

  vertex0(0, 0, 9);
  wc(4, 0x1000);
  gte_execute(&cpu, RTPS);  // sf = 0: MAC3 = 0x9000, S3 >> 12 = 9
  EXPECT_EQ(rd(27), 0x9000u);
  EXPECT_EQ(rd(11), 0x7FFFu);
  EXPECT_FALSE(flag() & (1u << 22));
}

TEST_F(Gte, MvmvaFarColourOnlyFlags) {
  identity_camera(0);
  vertex0(0x100, 0x200, 0x300);
  wc(21, 0x7FFFFFFF);  // a large far colour on row 1
  // mx = 0 (RT), v = 0 (V0), cv = 2 (FC)
  gte_execute(&cpu, MVMVA | kSf | (2u << 13));
  EXPECT_TRUE(flag() & (1u << 24));
  // Rows 2 and 3 of the identity: the result excludes FC and the first column.
  EXPECT_EQ(rd(26), 0x200u);
  EXPECT_EQ(rd(27), 0x300u);
  EXPECT_EQ(rd(25), 0u);
}

TEST_F(Gte, GplAccumulates) {
  wd(25, 5);
  wd(8, 0x1000);
  wd(9, 0x800);
  gte_execute(&cpu, GPL | kSf);
  EXPECT_EQ(rd(25), 0x805u);
}

TEST_F(Gte, DpctTakesEachPassFromTheFifoHead) {
  // IR0 = 0: no depth cue, so each pass pushes the colour it read.
  wd(8, 0);
  wd(6, 0xAB000000u);  // RGBC: only CODE matters here
  wd(20, 0x00112233u);
  wd(21, 0x00445566u);
  wd(22, 0x00778899u);
  gte_execute(&cpu, 0x2A | kSf);
  EXPECT_EQ(rd(20), 0xAB112233u);
  EXPECT_EQ(rd(21), 0xAB445566u);
  EXPECT_EQ(rd(22), 0xAB778899u);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(Gte, CommandTimingKeepsTheGteBusy) {
  const uint64_t t0 = psx_get_cycle_count();
  gte_execute(&cpu, RTPS);
  EXPECT_EQ(cpu.gte_ready_cycle, t0 + 14);
}

using GteDeathTest = Gte;

// A small deterministic source of random words, and all 64 GTE register
// words drawn from it.
struct XorShift32 {
  uint32_t seed;
  uint32_t operator()() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  }
};

CPUState random_gte_words(XorShift32& next) {
  CPUState cpu{};
  for (int i = 0; i < 32; ++i) {
    cpu.gte_data[i] = next();
    cpu.gte_ctrl[i] = next();
  }
  return cpu;
}

// A load and a store of the working state keep what every register reads
// (FLAG keeps its bits 12-30; the summary bit is the commands' to set), leave
// every word as its register reads (narrow fields extended, mirrors and
// derived words in place), and a second round trip changes no word: on
// random words, every field and every half of a packed word goes to its own
// place and back.
TEST_F(Gte, TheWorkingStateRoundTripKeepsEveryRegistersValue) {
  XorShift32 next{0x2545F491u};
  for (int round = 0; round < 2000; ++round) {
    CPUState raw = random_gte_words(next);
    CPUState once = raw;
    Kestralon::GTE::GTEState g;
    Kestralon::GTE::gte_load(&g, &once);
    Kestralon::GTE::gte_store(&g, &once);
    for (uint8_t r = 0; r < 32; ++r) {
      ASSERT_EQ(gte_read_data(&once, r), gte_read_data(&raw, r)) << "round " << round << " data " << int{r};
      const uint32_t keep = r == 31 ? 0x7FFFF000u : 0xFFFFFFFFu;
      ASSERT_EQ(gte_read_ctrl(&once, r) & keep, gte_read_ctrl(&raw, r) & keep)
          << "round " << round << " control " << int{r};
      ASSERT_EQ(once.gte_data[r], gte_read_data(&once, r)) << "round " << round << " data word " << int{r};
      ASSERT_EQ(once.gte_ctrl[r], gte_read_ctrl(&once, r)) << "round " << round << " control word " << int{r};
    }
    CPUState twice = once;
    Kestralon::GTE::gte_load(&g, &twice);
    Kestralon::GTE::gte_store(&g, &twice);
    for (int i = 0; i < 32; ++i) {
      ASSERT_EQ(twice.gte_data[i], once.gte_data[i]) << "round " << round << " data word " << i;
      ASSERT_EQ(twice.gte_ctrl[i], once.gte_ctrl[i]) << "round " << round << " control word " << i;
    }
  }
}

// A register write on words in any form acts as on their canonical form (a
// load and a store of the working state first): the write skips that round
// trip only where it would change nothing. Raw words are canonical ones
// with a few words replaced at random (a narrow field's extension, a mirror,
// a derived word or FLAG's low bits broken), or canonical as they are.
TEST_F(Gte, WritesOnRawWordsActAsOnTheirCanonicalForm) {
  XorShift32 next{0x9E3779B9u};
  for (int round = 0; round < 4000; ++round) {
    CPUState raw = random_gte_words(next);
    Kestralon::GTE::GTEState g;
    Kestralon::GTE::gte_load(&g, &raw);
    Kestralon::GTE::gte_store(&g, &raw);
    const int broken = static_cast<int>(next() % 4);
    for (int k = 0; k < broken; ++k) {
      uint32_t* word = (next() & 1) ? &raw.gte_data[next() & 31] : &raw.gte_ctrl[next() & 31];
      *word = (next() & 1) ? next() : *word ^ (1u << (next() & 31));
    }
    const bool data = next() & 1;
    const uint8_t reg = static_cast<uint8_t>(next() & 31);
    const uint32_t value = next();
    CPUState direct = raw;
    CPUState canonical = raw;
    Kestralon::GTE::gte_load(&g, &canonical);
    Kestralon::GTE::gte_store(&g, &canonical);
    if (data) {
      gte_write_data(&direct, reg, value);
      gte_write_data(&canonical, reg, value);
    } else {
      gte_write_ctrl(&direct, reg, value);
      gte_write_ctrl(&canonical, reg, value);
    }
    for (int i = 0; i < 32; ++i) {
      ASSERT_EQ(direct.gte_data[i], canonical.gte_data[i]) << "round " << round << " data word " << i;
      ASSERT_EQ(direct.gte_ctrl[i], canonical.gte_ctrl[i]) << "round " << round << " control word " << i;
    }
  }
}

TEST_F(GteDeathTest, UndefinedCommandFromTheGuestHaltsWithPcAndCommand) {
  fatal_report::Dir dir;
  put(kCode, {enc::nop(), enc::cop2(0x000002)});
  EXPECT_EXIT(
      {
        dir.enter();
        dirty_ram_dispatch(&cpu, kCode, 0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.read("psx_crash.txt"), "GTE: undefined command 0x00000002 @ PC=0x80100004\n");
  EXPECT_EQ(dir.reason(), "GTE: undefined command 0x00000002 @ PC=0x80100004");
}

}  // namespace
}  // namespace exec_test

// The projection the post effects read: published by RTPS and RTPT only
// while the export is on, and read as one consistent record.
TEST(GtePostfxProjection, PublishedWhileTheExportIsOn) {
  GtePostfxProjection p{-1, -1, -1};
  gte_postfx_projection_enable(0);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0);
  EXPECT_EQ(p.distance, -1) << "untouched when off";
  Kestralon::GTE::GTEState g{};
  g.H = 300;
  g.OFX = 170 << 16;
  g.OFY = 110 << 16;
  Kestralon::GTE::gte_rtps(&g, 0x0180001);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "nothing published while off";
  gte_postfx_projection_enable(1);
  Kestralon::GTE::gte_rtpt(&g, 0x0280030);
  ASSERT_EQ(gte_postfx_projection_read(&p), 1);
  EXPECT_EQ(p.distance, 300);
  EXPECT_EQ(p.ofx, 170 << 16);
  EXPECT_EQ(p.ofy, 110 << 16);
  g.H = 512;
  Kestralon::GTE::gte_rtps(&g, 0x0180001);
  ASSERT_EQ(gte_postfx_projection_read(&p), 1);
  EXPECT_EQ(p.distance, 512);
  gte_postfx_projection_enable(0);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0);
}
