// Our guest programs, run end to end through the test BIOS back end and the
// interpreter. Each checks itself and ends with BREAK 1 (pass) or BREAK 2;
// at the BREAK v0 still holds main's result (which case failed).
#include <gtest/gtest.h>

#include <string>

#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "gpu/gpu.h"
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

// Loops of one load each, timed by root counter 2 on the system clock: the
// cost of 128 passes of load, ADDIU, BNE and its delay-slot NOP. By hand: the
// load's issue cycle falls into the previous load's shadow, the load charges
// its latency and wait states plus the 2 cycles of a load with none pending
// (RAM 5 + 2; I/O wait + 2 + 2), the ADDIU pays its issue cycle, and BNE and
// the NOP issue in the new load's shadow.
TEST(GuestPrograms, TimedLoadLoopsMatchTheHandCount) {
  const KtbRunResult r = run("io_loads");
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  const struct {
    const char* what;
    uint32_t per_pass;
  } cases[] = {
      {"RAM word", 7 + 1},
      {"interrupt mask word (wait 1)", 1 + 2 + 2 + 1},
      {"SPU word (wait 36)", 36 + 2 + 2 + 1},
      {"SPU half-word (wait 16)", 16 + 2 + 2 + 1},
      {"CD-ROM status byte (wait 6)", 6 + 2 + 2 + 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint32_t t64 = psx_peek_word_untraced(0x80180000u + 8 * static_cast<uint32_t>(i));
    const uint32_t t192 = psx_peek_word_untraced(0x80180004u + 8 * static_cast<uint32_t>(i));
    EXPECT_EQ(t192 - t64, 128 * cases[i].per_pass) << cases[i].what << ": " << t64 << " " << t192;
  }
}

uint64_t s_vblanks = 0;
void count_vblank() { ++s_vblanks; }
void install_vblank_counter(CPUState*, void*) { gpu_set_vblank_callback(count_vblank); }

// The still picture that waits as games do: every vertical blank enters the
// program's own handler through the exception vector it wrote at 0x80000080,
// which acknowledges the interrupt and returns with RFE to the loop watching
// its RAM counter.
TEST(GuestPrograms, VblankInterruptReachesTheProgramsOwnHandler) {
  KtbRunOptions opt;
  opt.rom_path = kGuestDir + "colour_bars_irq.rom";
  opt.max_cycles = 20 * 564480ull;
  opt.after_init = install_vblank_counter;
  s_vblanks = 0;
  const uint64_t acks = g_vblank_ack_count;
  const KtbRunResult r = ktb_run_rom(opt);
  ASSERT_EQ(r.outcome, KtbOutcome::kTimeout) << r.reason;
  ASSERT_GE(s_vblanks, 19u);
  // (The run's start resets the delivery count: what is left is the run's.)
  EXPECT_EQ(psx_exception_deliveries(), s_vblanks);
  // The handler acknowledges every one (the run may stop inside the last).
  EXPECT_GE(g_vblank_ack_count - acks + 1, s_vblanks);
  EXPECT_LE(g_vblank_ack_count - acks, s_vblanks);
}

}  // namespace
