// Guest code dispatch and the interpreter, driven directly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/env_switch.h"
#include "core/dirty_ram.h"
#include "core/interrupts_delivery.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

using namespace enc;

// Runs small guest programs two ways: through dirty_ram_dispatch(), which keeps going until
// something ends the run, and through step(), which executes one given instruction. The tests
// write words with put(), set registers in cpu, and read the outcome from cpu and the
// interpreter's global counters. A dispatch returning 0 ran nothing and 1 means it ran, whereas
// step() returns 0 for an executed instruction and 1 for a refused one. The counters outlive a
// test, so they are saved first and compared by difference.
class Dispatch : public ExecFixture {};

// The page is clean, so the dispatch judges the word itself before running it. All ones decodes to
// no instruction, hence 0.
TEST_F(Dispatch, AllOnesWordInCleanRamIsNotCode) {
  put(0x80050000u, {0xFFFFFFFFu});
  ASSERT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
  EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80050000u, 0), 0);
}

TEST_F(Dispatch, RomAddressRunsNothing) {
  const uint64_t insns = g_dirty_ram_insns_run;
  // An arbitrary marker: a refused dispatch must leave the caller's pc as it was.
  cpu.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&cpu, 0xBFC00000u, 0), 0);
  EXPECT_EQ(g_dirty_ram_insns_run, insns);
  EXPECT_EQ(cpu.pc, 0x1234u);
}

TEST_F(Dispatch, EndlessDirtyLoopYieldsAtTheInstructionGuard) {
  // The branch offset counts words from the delay slot: kCode + 8 - 2 * 4 = kCode, so the loop
  // never leaves by itself.
  put(kCode, {addiu(8, 8, 1), beq(0, 0, -2), nop()});
  const uint64_t yields = g_dirty_ram_guard_yields;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  // A million instructions counted by the loop: half of them the ADDIU.
  EXPECT_EQ(cpu.gpr[8], kDirtyRamInstructionGuard / 2);
  // The yield leaves pc at the loop head, so the caller can resume there without losing or
  // repeating an instruction.
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(g_dirty_interp_chain_target, kCode);
  // The next dispatch there continues the chain: it is no cold entry.
  const DirtyRamPcEntry* e = nullptr;
  // The table is keyed by physical address: the mask turns 0x80100000 into 0x00100000.
  for (const DirtyRamPcEntry& x : g_dirty_ram_pc_table)
    if (x.pc == (kCode & 0x1FFFFFFFu)) e = &x;
  ASSERT_NE(e, nullptr);
  const uint64_t cold = e->cold_entries;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(e->cold_entries, cold);
}

TEST_F(Dispatch, SequentialExecutionStopsAtACleanPage) {
  // The floor is a global that SetUp does not touch, and the other tests need kCode to lie above
  // it.
  const uint32_t saved_floor = g_overlay_region_floor;
  g_overlay_region_floor = 0x200000;  // page 0x100000 is clean now
  dirty_ram_mark_executable_range(0x0FF000, 0x1000);
  // The two words fill the end of the marked page, up to 0x800FFFFF. Execution then falls through
  // into kCode, and r9 staying 3 instead of 7 shows that the clean page was not interpreted.
  put(0x800FFFF8u, {addiu(9, 0, 3), nop()});
  put(kCode, {addiu(9, 0, 7)});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x800FFFF8u, 0), 1);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(cpu.gpr[9], 3u);
  g_overlay_region_floor = saved_floor;
}

TEST_F(Dispatch, StopAddressHandsBack) {
  put(kCode, {addiu(8, 0, 1), addiu(8, 8, 1), addiu(8, 8, 1)});
  // The stop address is exclusive: the words at kCode and kCode + 4 run, the one at kCode + 8 does
  // not, so r8 is 2 and not 3.
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(cpu.gpr[8], 2u);
}

TEST_F(Dispatch, SentinelOutsideAHandlerEndsWithPcZeroAndLatchesOnce) {
  ASSERT_EQ(psx_get_in_exception(), 0);
  // Cleared by hand, because a latch left by an earlier zero-PC end would keep that end's address
  // and ra.
  g_pczero_latched = 0;
  const uint64_t reached = g_sentinel_reach_dirty;
  const uint64_t traps = g_sentinel_reach_traps;
  const uint64_t zeros = g_pczero_count;
  cpu.gpr[31] = 0x80101234u;
  cpu.pc = 0x1234;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kPsxExceptionSentinel, 0), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_dirty, reached + 1);
  EXPECT_EQ(g_sentinel_reach_traps, traps + 1);
  EXPECT_EQ(g_pczero_count, zeros + 1);
  EXPECT_EQ(g_pczero_latched, 1u);
  EXPECT_EQ(g_pczero_addr, kPsxExceptionSentinel);
  EXPECT_EQ(g_pczero_ra, 0x80101234u);
  // A second zero-PC end is counted but keeps the first record.
  cpu.gpr[31] = 0x80105678u;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kPsxExceptionSentinel, 0), 1);
  EXPECT_EQ(g_pczero_count, zeros + 2);
  EXPECT_EQ(g_pczero_ra, 0x80101234u);
}

// The limit is read once per process: the check runs in a fresh one. Depth
// 32 still runs; depth 33 trips the guard, whose halt exits with status 1.
TEST_F(Dispatch, RecursionLimitBelow32IsRaisedTo32) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In the threadsafe style the child re-executes the test binary instead of continuing from a
  // fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  put(kCode, {addiu(8, 8, 1), nop()});
  // Both halves are needed. Were the limit left at 8, depth 32 would halt before printing the
  // line; were depth 33 let through, the child would exit with 0.
  EXPECT_EXIT(
      {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("kestralon_recursion_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        ::setenv("PSX_RECURSION_LIMIT", "8", 1);
        psx::env_cache_reset_for_tests();
        g_psx_dispatch_depth = 32;
        dirty_ram_dispatch(&cpu, kCode, kCode + 4);
        std::fprintf(stderr, "depth 32 ran\n");
        g_psx_dispatch_depth = 33;
        dirty_ram_dispatch(&cpu, kCode, kCode + 4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "depth 32 ran");
  // The flag is process-wide, so later death tests would inherit the change.
  GTEST_FLAG_SET(death_test_style, style);
}

struct AddressErrorCase {
  const char* name;
  uint32_t insn;
  uint32_t base;     // r8
  uint32_t bad;      // BadVaddr
  uint32_t exccode;  // 4 load/jump, 5 store
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const AddressErrorCase& c, std::ostream* os) { *os << c.name; }

class AddressError : public ExecFixture, public ::testing::WithParamInterface<AddressErrorCase> {};

TEST_P(AddressError, RaisesTheGuestException) {
  const AddressErrorCase& c = GetParam();
  cpu.gpr[8] = c.base;
  // The leading NOP puts the faulting word at kCode + 4, so EPC can be told apart from the
  // dispatch's entry address. For JR, too, EPC is the jump itself and not its bad target.
  put(kCode, {nop(), c.insn, nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, 0xBFC00180u);  // BEV is set at power-on
  EXPECT_EQ(cpu.cop0[8], c.bad);
  // ExcCode sits in bits 2 to 6 of Cause: code 5 is stored as 0x14.
  EXPECT_EQ((cpu.cop0[kPsxCop0Cause] >> 2) & 31u, c.exccode);
  EXPECT_EQ(cpu.cop0[kPsxCop0Epc], kCode + 4);
}

// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Misaligned, AddressError,
    ::testing::Values(AddressErrorCase{"lw", lw(9, 8, 2), 0x80100100u, 0x80100102u, 4},
                      AddressErrorCase{"lh", lh(9, 8, 0), 0x80100101u, 0x80100101u, 4},
                      AddressErrorCase{"sw", sw(9, 8, 1), 0x80100100u, 0x80100101u, 5},
                      AddressErrorCase{"jr", jr(8), 0x80100102u, 0x80100102u, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, JumpInABranchDelaySlotIsRefused) {
  // The ADDIU runs before the refusal, so this dispatch returns 1 although it ends with pc 0.
  put(kCode, {addiu(8, 0, 1), beq(0, 0, 4), j(kCode), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "control-transfer in delay slot");
  // Refused as the first instruction: nothing ran.
  put(kCode, {beq(0, 0, 4), j(kCode), nop()});
  EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);
}

TEST_F(Dispatch, UnsupportedOpcodeIsRefusedWithItsReason) {
  const uint64_t aborts = g_dirty_ram_aborts;
  // The top six bits of 0x44000000 are 0x11, the primary opcode of COP1.
  EXPECT_EQ(step(0x44000000u), 1);  // COP1
  EXPECT_EQ(g_unsupported_seen, 1);
  EXPECT_STREQ(g_unsupported_reason, "primary opcode");
  EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
}

class Interp : public ExecFixture {};

TEST_F(Interp, DivisionEdgeResults) {
  // Dividing by zero gives no exception: HI takes the dividend, and LO is 1 for a negative signed
  // dividend, otherwise all ones. 0x80000000 / -1 does not fit and yields 0x80000000 with
  // remainder 0. -7 / 2 rounds toward zero: -3, remainder -1.
  struct Case {
    uint32_t insn, rs, rt, lo, hi;
  } cases[] = {
      {div(8, 9), static_cast<uint32_t>(-7), 0, 1, static_cast<uint32_t>(-7)},
      {div(8, 9), 7, 0, 0xFFFFFFFFu, 7},
      {divu(8, 9), 5, 0, 0xFFFFFFFFu, 5},
      {div(8, 9), 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
      {div(8, 9), static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3), static_cast<uint32_t>(-1)},
  };
  for (const Case& c : cases) {
    cpu.gpr[8] = c.rs;
    cpu.gpr[9] = c.rt;
    EXPECT_EQ(step(c.insn), 0);
    EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.rs << " / " << c.rt;
    EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.rs << " / " << c.rt;
  }
}

TEST_F(Interp, AddWrapsWithoutException) {
  cpu.gpr[8] = 0x7FFFFFFFu;
  cpu.gpr[9] = 1;
  EXPECT_EQ(step(add(10, 8, 9)), 0);
  EXPECT_EQ(cpu.gpr[10], 0x80000000u);
}

TEST_F(Interp, MtcToCauseChangesOnlyTheSoftwareBits) {
  cpu.cop0[kPsxCop0Cause] = 0x8000047Cu;
  cpu.gpr[8] = 0xFFFFFFFFu;
  EXPECT_EQ(step(mtc0(8, 13)), 0);  // SR.IEc is clear: no interrupt check
  // Only bits 8 and 9 (0x300) are writable: 0x47C becomes 0x77C, and writing 0 clears just those
  // two again. Bit 31, bit 10 and the exception code survive both writes.
  EXPECT_EQ(cpu.cop0[kPsxCop0Cause], 0x8000077Cu);
  cpu.gpr[8] = 0;
  step(mtc0(8, 13));
  EXPECT_EQ(cpu.cop0[kPsxCop0Cause], 0x8000047Cu);
}

TEST_F(Interp, LoadDelaySlotSeesTheOldValueThenTheNew) {
  put(0x80110000u, {0xCAFEF00Du});
  cpu.gpr[8] = 0x80110000u;
  cpu.gpr[9] = 5;
  // The pending load is carried from one step() call to the next, so the following step plays the
  // delay slot.
  step(lw(9, 8, 0));
  step(add(10, 9, 0));
  step(add(11, 9, 0));
  EXPECT_EQ(cpu.gpr[10], 5u);
  EXPECT_EQ(cpu.gpr[11], 0xCAFEF00Du);
  // A direct write in the slot drops the load.
  step(lw(12, 8, 0));
  step(addiu(12, 0, 5));
  // Gives the dropped load one more instruction in which it could still land.
  step(nop());
  EXPECT_EQ(cpu.gpr[12], 5u);
}

// SPECIAL and REGIMM words are judged by their function or rt field as well, not by the primary
// opcode alone.
TEST_F(Interp, DecodabilityOfCleanWords) {
  EXPECT_TRUE(dirty_ram_word_looks_decodable(addiu(8, 8, 1)));
  EXPECT_TRUE(dirty_ram_word_looks_decodable(jr(31)));
  EXPECT_FALSE(dirty_ram_word_looks_decodable(0xFFFFFFFFu));
  EXPECT_FALSE(dirty_ram_word_looks_decodable(r(1, 0, 0, 0)));   // SPECIAL function 1
  EXPECT_FALSE(dirty_ram_word_looks_decodable(i(1, 0, 2, 0)));   // REGIMM rt 2
  EXPECT_FALSE(dirty_ram_word_looks_decodable(0x44000000u));     // COP1
}

}  // namespace
}  // namespace exec_test
