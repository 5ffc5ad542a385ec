// A timed load's countdown reaches its register's shadow at the next issue
// boundary of the interpreter.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"
#include "exec/dirty_ram_step.h"
#include "support/test_files.h"

namespace {

TEST(TimedLoadIssue, RamWordLeavesAShadowOfFiveAtTheNextIssue) {
  test_files::TempDir dir("issue");
  const auto rom = dir / "bios.rom";
  test_files::write_file(rom, std::string(512 * 1024, '\0'));
  psx_links_reset();
  memory_init(rom.c_str());
  psx_timed_loads_settings_reset();
  CPUState cpu{};
  cpu.load_reg = 32;
  cpu.last_load_reg = 32;
  psx_write_word(0x80001000u, 0x12345678u);
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80001000u, 8, 1u << 29), 0x12345678u);
  EXPECT_EQ(cpu.load_stall[8], 0);
  // The next instruction (a NOP) issues and commits the load.
  exec_issue_step(&cpu, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(cpu.load_stall[8], 5);
  EXPECT_EQ(cpu.stall_check_reg, 8);
  EXPECT_EQ(cpu.last_load_reg, 8);
  // Two more instructions issue in its shadow.
  exec_issue_step(&cpu, 0, 0, 0, 0, 0, false);
  exec_issue_step(&cpu, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(cpu.load_stall[8], 3);
}

}  // namespace
