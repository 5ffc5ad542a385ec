/*
 * Builds MIPS instruction words and a freshly reset machine to run them on. SetUp rebuilds links,
 * CPU state, memory and devices before each test, and TearDown detaches the core from the
 * fixture's cpu. In between, a test stores encoded words with put() for a dispatch to run, or
 * hands a single word to step().
 */
#pragma once
// A machine after the session start, for tests that drive the dispatch, the
// interpreter, the GTE and the traps directly: the test ROM loaded, devices
// initialised, the test BIOS back end active, nothing run yet.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"
#include "test_bios_host.h"

namespace exec_test {

// Instruction encoders (MIPS I).
namespace enc {
// Fields are not masked, so register numbers must stay within 0 to 31 or they spill into the
// neighbouring field. add(10, 8, 9) gives 0x01095020.
inline uint32_t r(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// The mask keeps a negative immediate out of the register fields: beq(0, 0, -2) gives 0x1000FFFE.
inline uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t nop() { return 0; }
inline uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i(9, rs, rt, static_cast<uint32_t>(imm)); }
inline uint32_t lui(uint32_t rt, uint32_t imm) { return i(15, 0, rt, imm); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i(13, rs, rt, imm); }
inline uint32_t lw(uint32_t rt, uint32_t rs, int32_t off) { return i(35, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lh(uint32_t rt, uint32_t rs, int32_t off) { return i(33, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t sw(uint32_t rt, uint32_t rs, int32_t off) { return i(43, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i(4, rs, rt, static_cast<uint32_t>(off)); }
// Only bits 2 to 27 of the target are encoded, so j(kCode) is 0x08040000; the top four come from
// the pc at run time.
inline uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
inline uint32_t jr(uint32_t rs) { return r(8, rs, 0, 0); }
inline uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x20, rs, rt, rd); }
inline uint32_t div(uint32_t rs, uint32_t rt) { return r(0x1A, rs, rt, 0); }
inline uint32_t divu(uint32_t rs, uint32_t rt) { return r(0x1B, rs, rt, 0); }
// The general register comes first, the COP0 register second: mtc0(8, 13) copies r8 to Cause.
inline uint32_t mtc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
inline uint32_t syscall() { return 0x0C; }
inline uint32_t cop2(uint32_t command) { return (0x12u << 26) | (1u << 25) | (command & 0x1FFFFFFu); }
}  // namespace enc

// Dirty RAM (above the overlay region floor): the dispatch interprets it.
inline constexpr uint32_t kCode = 0x80100000u;

// The path is built on the first call and lives until exit, so the reference stays valid for every
// caller.
inline const std::string& rom_path() {
  static const std::string p = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
  return p;
}

class ExecFixture : public ::testing::Test {
 protected:
  // A new fixture object, and so a new cpu, exists for each test.
  CPUState cpu;

  void SetUp() override {
    // Links are cleared before the host's are installed, so that nothing a previous test put in
    // remains.
    psx_links_reset();
    host_install_core_links();
    const PsxBiosBackend* backend = kestralon_test_bios_install();
    psx_cpu_state_reset(&cpu);
    psx_cycles_reset_for_boot();
    psx_bios_activate(backend);
    psx_cpu_state_power_on(&cpu);
    memory_init(rom_path().c_str());
    psx_cpu_state_attach(&cpu);
    timers_init();
    interrupts_init();
    gpu_init();
    // These globals are not part of cpu. Without the reset a test could see an unsupported
    // instruction counted by an earlier one.
    g_unsupported_seen = 0;
    g_psx_call_bail = 0;
  }
  void TearDown() override {
    // cpu is destroyed right after TearDown, so the core must not keep pointers to its SR and
    // Cause.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_links_reset();
  }

  // Words go to consecutive addresses through the guest's write path, not straight into host RAM.
  // Memory behind the last word keeps its old content.
  static void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      psx_write_word(address, w);
      address += 4;
    }
  }
  // Executes one instruction at kCode outside any dispatch.
  int step(uint32_t insn, uint32_t pc = kCode) {
    // The successor address is discarded and insn is passed in rather than fetched: nothing has to
    // be stored at kCode, and repeated calls all execute at the same pc.
    uint32_t next = 0;
    return exec_one_fetched_context(&cpu, pc, insn, &next, 0, 0, 0);
  }
};

}  // namespace exec_test
