/*
 * Checks the guest CPU state at three levels: struct layout as C and C++ see it, the reset,
 * status-register and delayed-load helpers, and the byte section that saves and restores a state.
 * The snapshot tests share one path: sample_state fills a state, write_section serialises it, and
 * the bytes go to validate and read, whole or damaged. The tests are plain and use no fixture, so
 * each builds its own state and no guest memory is set up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"

extern "C" size_t psx_abi_c_layout(size_t* out, size_t capacity);

namespace {

TEST(CpuStateAbi, CAndCxxAgreeOnTheLayout) {
  const size_t expected[] = {
      sizeof(CPUState),
      offsetof(CPUState, pc),
      offsetof(CPUState, cop0),
      offsetof(CPUState, read_word),
      offsetof(CPUState, muldiv_ready_cycle),
      offsetof(CPUState, load_stall),
      offsetof(CPUState, load_reg),
      offsetof(CPUState, pending_load_armed),
      sizeof(PsxBiosImage),
      offsetof(PsxBiosImage, image_id),
      sizeof(PsxBiosBackend),
      offsetof(PsxBiosBackend, is_entry),
      sizeof(PsxBiosModuleHost),
      offsetof(PsxBiosModuleHost, g_psx_bios_hle_hook),
      offsetof(PsxBiosModuleHost, g_psx_func_override_hook),
  };
  // Sixteen slots for fifteen values leave room for one extra C entry, and the count is asserted
  // before values are compared. Both lists must keep the same order, since entries match by index
  // only.
  size_t c_layout[16] = {};
  ASSERT_EQ(psx_abi_c_layout(c_layout, 16), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(c_layout[i], expected[i]) << i;
}

TEST(CpuState, FreshStateHasTheSessionStartValues) {
  CPUState cpu;
  // The fill makes a field that reset leaves untouched visible: a skipped register would read
  // 0xA5A5A5A5.
  std::memset(&cpu, 0xA5, sizeof(cpu));
  psx_cpu_state_reset(&cpu);
  psx_cpu_state_power_on(&cpu);
  EXPECT_EQ(cpu.pc, 0xBFC00000u);
  EXPECT_EQ(cpu.cop0[12], 0x00400000u);
  for (uint32_t r : cpu.gpr) EXPECT_EQ(r, 0u);
  // 32 is one past r31, so it names no real register; the pending load uses 0 for that instead.
  EXPECT_EQ(cpu.load_reg, 32);
  EXPECT_EQ(cpu.pending_load_reg, 0u);
  EXPECT_EQ(cpu.pending_load_armed, 0u);
  EXPECT_EQ(cpu.read_word, &psx_read_word);
  EXPECT_EQ(cpu.write_word, &psx_write_word);
  EXPECT_EQ(cpu.read_half, &psx_read_half);
  EXPECT_EQ(cpu.write_half, &psx_write_half);
  EXPECT_EQ(cpu.read_byte, &psx_read_byte);
  EXPECT_EQ(cpu.write_byte, &psx_write_byte);
}

TEST(CpuState, StatusStackTransformations) {
  // push then TCB pop: bits 0-3 as before, 4-5 clear.
  for (uint32_t low = 0; low < 64; ++low) {
    // The bits above the six-bit stack are set so that losing them would show. For low = 0x07,
    // push gives 0x1C, the TCB pop 0x07 and RFE 0x17.
    const uint32_t sr = 0x00400000u | 0xFF00u | low;
    const uint32_t tcb = psx_sr_tcb_pop(psx_sr_push(sr));
    EXPECT_EQ(tcb & 0xF, low & 0xF);
    EXPECT_EQ(tcb & 0x30, 0u);
    EXPECT_EQ(tcb & ~0x3Fu, sr & ~0x3Fu);
    // push then RFE: bits 0-3 back, the pushed copy stays in bits 4-5.
    const uint32_t pushed = psx_sr_push(sr);
    const uint32_t rfe = psx_sr_pop(pushed);
    EXPECT_EQ(rfe & 0xF, low & 0xF);
    EXPECT_EQ(rfe & 0x30, pushed & 0x30);
  }
  // Bit 22 of the status register selects the ROM vector; clear, it selects the one in RAM.
  EXPECT_EQ(psx_exception_vector(0x00400000u), 0xBFC00180u);
  EXPECT_EQ(psx_exception_vector(0), 0x80000080u);
}

TEST(CpuState, CommittingAPendingLoad) {
  CPUState cpu{};
  cpu.pending_load_reg = 5;
  cpu.pending_load_value = 0x1234;
  cpu.pending_load_armed = 1;
  psx_cpu_commit_pending_load(&cpu);
  EXPECT_EQ(cpu.gpr[5], 0x1234u);
  EXPECT_EQ(cpu.pending_load_reg, 0u);
  EXPECT_EQ(cpu.pending_load_armed, 0u);

  // Register 0: nothing but the clearing.
  CPUState zero{};
  // Starting r0 at 7 shows that commit forces it to zero, while the pending value 99 stays in its
  // own field.
  zero.gpr[0] = 7;
  zero.pending_load_value = 99;
  zero.pending_load_armed = 1;
  CPUState before = zero;
  psx_cpu_commit_pending_load(&zero);
  before.gpr[0] = 0;
  before.pending_load_armed = 0;
  EXPECT_EQ(std::memcmp(&zero, &before, sizeof(zero)), 0);
}

// Values differ between fields so that a swapped or dropped one shows, yet stay within what
// validation accepts; r0 keeps its zero.
CPUState sample_state() {
  CPUState cpu;
  psx_cpu_state_reset(&cpu);
  for (uint32_t i = 1; i < 32; ++i) cpu.gpr[i] = 0x1000u * i + 7;
  cpu.pc = 0x80010000u;
  cpu.hi = 0xAAAA5555u;
  cpu.lo = 0x5555AAAAu;
  for (uint32_t i = 0; i < 32; ++i) {
    cpu.cop0[i] = 0xC0000000u + i;
    cpu.gte_data[i] = 0xD0000000u + i;
    cpu.gte_ctrl[i] = 0xE0000000u + i;
  }
  cpu.muldiv_ready_cycle = 0x0123456789ABCDEFull;
  cpu.gte_ready_cycle = 0xFEDCBA9876543210ull;
  for (uint32_t i = 0; i < 33; ++i) cpu.load_stall[i] = static_cast<uint8_t>(i * 3);
  cpu.stall_check_reg = 9;
  cpu.last_load_reg = 32;
  cpu.load_reg = 4;
  cpu.load_latency = 5;
  cpu.pending_load_reg = 31;
  cpu.pending_load_value = 0xCAFEBABEu;
  cpu.pending_load_armed = 1;
  return cpu;
}

// Serialises twice: a counting pass finds the size, then a second fills a buffer of exactly that
// size.
std::vector<uint8_t> write_section(const CPUState& cpu, uint32_t pc) {
  PstWriter counter = pst_counter();
  EXPECT_TRUE(psx_cpu_snapshot_write(counter, cpu, pc));
  std::vector<uint8_t> out(counter.count);
  PstWriter w = pst_writer(out.data(), out.size());
  EXPECT_TRUE(psx_cpu_snapshot_write(w, cpu, pc));
  return out;
}

TEST(CpuStateSnapshot, RoundTripsAndKeepsTheSessionAccessors) {
  const CPUState cpu = sample_state();
  const std::vector<uint8_t> first = write_section(cpu, cpu.pc);
  ASSERT_EQ(first.size(), psx_cpu_snapshot_bytes());
  EXPECT_EQ(first.size(), 592u);
  EXPECT_EQ(psx_cpu_snapshot_validate(first.data(), first.size()), 1);

  CPUState restored;
  psx_cpu_state_reset(&restored);
  restored.read_word = nullptr;  // a read keeps whatever the session has
  ASSERT_EQ(psx_cpu_snapshot_read(&restored, first.data(), first.size()), 1);
  EXPECT_EQ(restored.read_word, nullptr);
  // The accessor must be put back first, because the memcmp covers the whole struct, pointers
  // included.
  restored.read_word = cpu.read_word;
  EXPECT_EQ(std::memcmp(&restored, &cpu, sizeof(cpu)), 0);
  EXPECT_EQ(write_section(restored, restored.pc), first);

  // The container stores its checkpoint PC in place of the state's own.
  const std::vector<uint8_t> other_pc = write_section(cpu, 0x80020000u);
  CPUState with_pc = cpu;
  ASSERT_EQ(psx_cpu_snapshot_read(&with_pc, other_pc.data(), other_pc.size()), 1);
  EXPECT_EQ(with_pc.pc, 0x80020000u);
}

TEST(CpuStateSnapshot, RefusesWrongSizesAndBadFieldsWithoutChangingAnything) {
  const CPUState cpu = sample_state();
  const std::vector<uint8_t> good = write_section(cpu, cpu.pc);
  CPUState target = sample_state();
  // The section holds 0x1007 for r1, so a refused read that still copied registers would overwrite
  // 0x77 and fail the final memcmp.
  target.gpr[1] = 0x77;
  const CPUState before = target;

  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(psx_cpu_snapshot_read(&target, good.data(), good.size() - 1), 0);
  EXPECT_EQ(psx_cpu_snapshot_read(&target, longer.data(), longer.size()), 0);
  EXPECT_EQ(psx_cpu_snapshot_read(&target, nullptr, good.size()), 0);

  struct Bad {
    const char* what;
    std::size_t offset;
    uint8_t value;
  };
  // Offsets count back from the 592-byte end, so fields added after these would shift them. The
  // last case is in range by itself and fails only because the slot is armed.
  const Bad bad[] = {
      {"r0 not zero", 0, 1},
      {"stall_check_reg", 592 - 19, 33},
      {"last_load_reg", 592 - 18, 40},
      {"load_reg", 592 - 17, 200},
      {"pending_load_reg", 592 - 12, 32},
      {"pending_load_armed", 592 - 4, 2},
      // An armed delay slot without a register (the sample arms register 31).
      {"armed slot without a register", 592 - 12, 0},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> section = good;
    section[b.offset] = b.value;
    EXPECT_EQ(psx_cpu_snapshot_validate(section.data(), section.size()), 0) << b.what;
    EXPECT_EQ(psx_cpu_snapshot_read(&target, section.data(), section.size()), 0) << b.what;
  }
  EXPECT_EQ(std::memcmp(&target, &before, sizeof(target)), 0);
}

}  // namespace
