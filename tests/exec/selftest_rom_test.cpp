/*
 * Runs the guest self-test ROM headless and takes a BREAK with code 1 as its pass signal, then
 * checks that the bundled BIOS and the one found by image id are both the test back end.
 */
#include <gtest/gtest.h>

#include "core/memory.h"
#include "headless_driver.h"

namespace {

const std::string kGuestDir = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/";

TEST(SelftestRom, RunsThroughTheTestBackEndAndEndsWithBreak1) {
  KtbRunOptions opt;
  opt.rom_path = kGuestDir + "selftest.rom";
  opt.max_cycles = 2000000000ull;
  const KtbRunResult r = ktb_run_rom(opt);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1) << r.reason;
  // Only the leading digits are matched, so a PC from 0x80100000 to 0x801FFFFF passes.
  EXPECT_NE(r.reason.find("BREAK @ PC=0x801"), std::string::npos) << r.reason;
  EXPECT_NE(r.reason.find(", code=0x00001"), std::string::npos) << r.reason;
  EXPECT_GT(r.interpreted_instructions, 100000u);
}

}  // namespace

#include "core/psx_bios_backend.h"
#include "test_bios.h"

namespace {

TEST(TestBiosBuiltin, IsTheBundledBackEndOfATestFlavour) {
  EXPECT_EQ(psx_bios_bundled(), ktb_backend());
  EXPECT_EQ(psx_bios_find(KTB_IMAGE_ID), ktb_backend());
}

}  // namespace
