// Our guest programs, run end to end through the test BIOS back end and the
// interpreter. Each checks itself and ends with BREAK 1 (pass) or BREAK 2;
// at the BREAK v0 still holds main's result (which case failed).
#include <gtest/gtest.h>

#include <string>

#include "headless_driver.h"

namespace {

const std::string kGuestDir = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/";

KtbRunResult run(const std::string& name) {
  KtbRunOptions opt;
  opt.rom_path = kGuestDir + name + ".rom";
  opt.max_cycles = 4000000000ull;
  return ktb_run_rom(opt);
}

TEST(GuestPrograms, IsaFixturesMatchTheHostBuild) {
  const KtbRunResult r = run("isa");
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1) << "failed fixtures (bit mask): " << ktb_cpu()->gpr[2];
}

TEST(GuestPrograms, LoadAndBranchDelaySlots) {
  const KtbRunResult r = run("delay_slots");
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1) << "first failing case: " << ktb_cpu()->gpr[2];
}

}  // namespace
