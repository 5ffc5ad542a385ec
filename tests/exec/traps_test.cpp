// System calls, breaks and jumps without code.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/env_switch.h"
#include "core/interrupts_delivery.h"
#include "exec_fixture.h"
#include "support/test_files.h"

namespace exec_test {
namespace {

using namespace enc;

// Moves the whole process into the folder, because the tests look there for the files a halt
// leaves behind. A death-test child inherits this working directory, so call it before
// EXPECT_EXIT.
std::string in_temp_dir(const char* name) {
  const auto dir = test_files::process_temp_path(name);
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  return dir.string();
}

// The "reason" of the run report the halt wrote into dir.
std::string report_reason(const std::string& dir) {
  std::ifstream in(dir + "/psx_last_run_report.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // The newline and two-space indent tie the match to a field at that depth, so a deeper "reason"
  // is passed over.
  const std::string key = "\n  \"reason\": \"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  // The value ends at a quote, comma and newline, so "reason" must not be the last field. Escapes
  // inside it are returned as written.
  const std::size_t end = text.find("\",\n", at + key.size());
  return text.substr(at + key.size(), end - at - key.size());
}

// A file that can't be opened gives an empty string, which then fails the caller's comparison.
std::string crash_text(const std::string& dir) {
  std::ifstream in(dir + "/psx_crash.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Traps : public ExecFixture {
 protected:
  // The call number travels in a0 (gpr 4). Setting pc to kCode fixes the address that a halt
  // message names.
  int syscall_a0(uint32_t n) {
    cpu.gpr[4] = n;
    cpu.pc = kCode;
    return psx_syscall(&cpu, 0);
  }
};

TEST_F(Traps, CriticalSectionCalls) {
  // 0x401 is IEc (bit 0) plus IM2 (bit 10). The first call with a0 = 1 finds interrupts on,
  // returns 1 and clears IEc; the second finds them off and returns 0.
  cpu.cop0[kPsxCop0Sr] = 0x401;
  EXPECT_EQ(syscall_a0(1), 0);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.cop0[kPsxCop0Sr] & 1u, 0u);
  EXPECT_EQ(syscall_a0(1), 0);
  EXPECT_EQ(cpu.gpr[2], 0u);
  cpu.cop0[kPsxCop0Sr] = 0;
  EXPECT_EQ(syscall_a0(2), 0);  // ExitCriticalSection: IEc and IM2, even when IM2 was clear
  EXPECT_EQ(cpu.cop0[kPsxCop0Sr], 0x401u);
  EXPECT_EQ(g_pc0_reason, 3u);
}

TEST_F(Traps, CriticalSectionInterpretedFromGuestCode) {
  // The opening call with a0 = 2 turns interrupts on, so the next two results, saved in gpr 8 and
  // 9, must be 1 then 0. The 0x77 in gpr 10 shows that execution went on after the last syscall.
  // Nine words fill 36 bytes, hence the stop at kCode + 36.
  put(kCode, {addiu(4, 0, 2), syscall(), addiu(4, 0, 1), syscall(), addiu(8, 2, 0),
              addiu(4, 0, 1), syscall(), addiu(9, 2, 0), addiu(10, 0, 0x77)});
  put(kCode + 36, {0xFFFFFFFFu});  // stop: not code
  dirty_ram_dispatch(&cpu, kCode, kCode + 36);
  EXPECT_EQ(cpu.gpr[8], 1u);
  EXPECT_EQ(cpu.gpr[9], 0u);
  EXPECT_EQ(cpu.gpr[10], 0x77u);
}

TEST_F(Traps, UnknownDispatchResolvesTrampolines) {
  const uint32_t t = 0x80120000u;
  put(t, {j(0x80123450u), nop()});
  psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x80123450u);

  // The target comes from the live register, not from the stub's own words.
  cpu.gpr[9] = 0x80133330u;
  put(t, {jr(9), nop()});
  psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x80133330u);

  put(t, {lui(8, 0x8014), ori(8, 8, 0x5678), jr(8)});
  psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x80145678u);

  // The word after the JR is its delay slot, and its write to gpr 9 must take effect even though
  // the jump leaves the stub.
  put(t, {addiu(8, 0, 0x1230), jr(8), addiu(9, 0, 0x44)});
  psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x1230u);
  EXPECT_EQ(cpu.gpr[9], 0x44u);

  // Jump table: LUI/ORI base, SLL index, ADDU, LW off(base), JR.
  put(0x8013000Cu, {0x80135550u});
  // Index 2 shifted left by 2 gives 8; base 0x80130000 + 8 + load offset 4 is 0x8013000C, the
  // entry filled above.
  cpu.gpr[10] = 2;
  put(t, {lui(8, 0x8013), ori(8, 8, 0), r(0x00, 0, 10, 9, 2), r(0x21, 8, 9, 8), lw(8, 8, 4), jr(8)});
  psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x80135550u);

  // The exception sentinel outside any handler, with no resume address
  // latched, falls through to the rules at its own address.
  ASSERT_EQ(psx_get_in_exception(), 0);
  put(kPsxExceptionSentinel, {j(0x80124440u), nop()});
  psx_unknown_dispatch(&cpu, kPsxExceptionSentinel, kPsxExceptionSentinel & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, 0x80124440u);

  psx_unknown_dispatch(&cpu, 0, 0);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
}

// The switch is read once per process: the check runs in a fresh one.
TEST_F(Traps, WithoutFailFastAnUnresolvedJumpIsSkipped) {
  // The threadsafe style re-executes the test binary for the child, which gives the switch its
  // fresh process. The old style is put back at the end for later tests.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Plain additions with no jump among them, so no trampoline rule can supply a target.
  put(0x80120000u, {addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1)});
  // The child's memory is lost to the parent, so the verdict travels in the exit code. Seeding pc
  // with 0x1234 proves that the dispatch itself cleared it.
  EXPECT_EXIT(
      {
        ::setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        psx::env_cache_reset_for_tests();
        cpu.pc = 0x1234;
        psx_unknown_dispatch(&cpu, 0x80120000u, 0x00120000u);
        std::exit(cpu.pc == 0 && g_pc0_reason == 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(Traps, BreakVectorNeedsAJumpStubIntoRam) {
  cpu.cop0[kPsxCop0Sr] = 0;  // BEV clear
  // The stub's target is 0x80010000 + 0x2000 = 0x80012000, physical 0x12000, inside the accepted
  // range.
  put(0x80000080u, {lui(26, 0x8001), addiu(26, 26, 0x2000), jr(26)});
  put(kCode, {0x0000000Du | (3u << 6)});  // BREAK 3
  EXPECT_EQ(psx_break_enter_guest_vector(&cpu, kCode), 1);
  EXPECT_EQ(cpu.pc, 0x80000080u);
  EXPECT_EQ(cpu.cop0[kPsxCop0Epc], kCode);
  // Mask 0x7C selects the exception code field, bits 2 to 6; 0x24 is 9 << 2, the breakpoint
  // exception.
  EXPECT_EQ(cpu.cop0[kPsxCop0Cause] & 0x7Cu, 0x24u);
  uint32_t stats[3];
  psx_break_guest_vector_stats(stats);
  EXPECT_GE(stats[0], 1u);

  // A stub leading outside 0x10000..0x1FFFFF, or BEV set, is not entered.
  cpu.cop0[kPsxCop0Sr] = 0;
  put(0x80000080u, {lui(26, 0x8030), addiu(26, 26, 0), jr(26)});
  EXPECT_EQ(psx_break_enter_guest_vector(&cpu, kCode), 0);
  // The good stub is put back so that BEV alone can cause the refusal.
  put(0x80000080u, {lui(26, 0x8001), addiu(26, 26, 0x2000), jr(26)});
  cpu.cop0[kPsxCop0Sr] = kPsxSrBev;
  EXPECT_EQ(psx_break_enter_guest_vector(&cpu, kCode), 0);
}

using TrapsDeathTest = Traps;

// The child halts and the parent reads what it left on disk. The crash text ends in a newline,
// while the report's reason does not.
TEST_F(TrapsDeathTest, SyscallWithoutHandlerStops) {
  const std::string dir = in_temp_dir("syscall_death");
  EXPECT_EXIT(syscall_a0(0), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(crash_text(dir), "SYSCALL 0 with no handler @ PC=0x80100000\n");
  EXPECT_EQ(report_reason(dir), "SYSCALL 0 with no handler @ PC=0x80100000");
}

TEST_F(TrapsDeathTest, BreakStopsWithItsCode) {
  const std::string dir = in_temp_dir("break_death");
  // The leading NOP puts the BREAK at kCode + 4, so the expected PC tells the trapping instruction
  // from the entry point.
  put(kCode, {nop(), 0x0000000Du | (0x12345u << 6)});
  EXPECT_EXIT(dirty_ram_dispatch(&cpu, kCode, 0), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(crash_text(dir), "BREAK @ PC=0x80100004, code=0x12345\n");
  EXPECT_EQ(report_reason(dir), "BREAK @ PC=0x80100004, code=0x12345");
}

TEST_F(TrapsDeathTest, UnresolvedJumpFailsFast) {
  const std::string dir = in_temp_dir("unknown_death");
  put(0x80120000u, {addiu(8, 8, 1), addiu(8, 8, 1), addiu(8, 8, 1)});
  EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80120000u, 0x00120000u), ::testing::ExitedWithCode(1), "");
  // rfind with position 0 is a starts-with test, so whatever follows the two addresses is left
  // open.
  EXPECT_EQ(crash_text(dir).rfind("FAIL-FAST unknown dispatch: addr=0x80120000 phys=0x00120000", 0), 0u);
  // The fail-fast report comes first; the halt's own report replaces it.
  EXPECT_EQ(report_reason(dir).rfind("FAIL-FAST unknown dispatch: addr=0x80120000 phys=0x00120000", 0), 0u);
}

// The address ends in 2, not a multiple of four. Here the message is matched on the child's
// stderr, and the folder only gives the halt a place for its files.
TEST_F(TrapsDeathTest, MisalignedJumpTargetReport) {
  in_temp_dir("misaligned_death");
  EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80120002u, 0x00120002u), ::testing::ExitedWithCode(1),
              "DISPATCH FATAL: misaligned target 0x80120002");
}

// The variable is set inside the child, so the requested 100 never reaches other tests; exit code
// 0 means the size was raised to 256.
TEST(FiberStack, SmallValuesBecome256KiB) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("PSX_FIBER_STACK_KB", "100", 1);
        psx::env_cache_reset_for_tests();
        std::exit(psx_fiber_stack_kb() == 256 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace exec_test
