// Precise slices: the gate compiled code asks before a block, the precise
// run that delivers an interrupt at the exact instruction boundary, the
// checkpoint resume, the span runner, the public interrupt test and the
// diagnostics file.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "exec/slice_diag.h"
#include "exec/slice_handoff.h"
#include "exec_fixture.h"
#include "test_files.h"

namespace exec_test {
namespace {

using namespace enc;

inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
inline uint32_t sw_(uint32_t rt, uint32_t rs, int32_t off) { return sw(rt, rs, off); }

class PreciseSlice : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    for (const char* v : {"PSX_PRECISE_SLICE", "PSX_PRECISE_ALWAYS", "PSX_PRECISE_MARGIN"}) ::unsetenv(v);
    ::setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_reset_for_tests();
    i_stat = 0;
    i_mask = 0;
    // Interrupts enabled, line 2 unmasked, exception vectors in RAM.
    cpu.cop0[kPsxCop0Sr] = 0x401u;
  }
  void TearDown() override {
    for (const char* v : {"PSX_PRECISE_SLICE", "PSX_PRECISE_ALWAYS", "PSX_PRECISE_MARGIN"}) ::unsetenv(v);
    psx_precise_slice_reset_for_tests();
    i_stat = 0;
    i_mask = 0;
    ExecFixture::TearDown();
  }
  // A block of five instructions ending in a jump to kCode + 0x100.
  static void put_plain_block() {
    put(kCode, {addiu(8, 0, 1), addiu(9, 0, 2), addiu(10, 0, 3), j(kCode + 0x100), nop()});
    put(kCode + 0x100, {nop(), nop()});
  }
  // The interrupt handler: acknowledges every line, keeps EPC at kEpcWord and
  // returns out of the exception.
  static constexpr uint32_t kEpcWord = kCode + 0x800;
  static void put_handler() {
    const uint32_t mfc0_k1_epc = (0x10u << 26) | (27u << 16) | (14u << 11);
    // The vector's stub names the handler (k0 = kCode + 0x900).
    put(0x80000080u, {lui(26, 0x8010), addiu(26, 26, 0x900), jr(26), nop()});
    put(kCode + 0x900, {lui(26, 0x1F80), sw(0, 26, 0x1070), mfc0_k1_epc, lui(26, 0x8010), sw(27, 26, 0x800),
                        lui(26, 0x8000), ori(26, 26, 0x48), jr(26), nop()});
    psx_write_word(kEpcWord, 0xFFFFFFFFu);
  }
  static void env(const char* name, const char* value) {
    ::setenv(name, value, 1);
    psx_precise_slice_reset_for_tests();
  }
};

TEST_F(PreciseSlice, OffOrQuietTheGateLeavesTheBlockToCompiledCode) {
  put_plain_block();
  env("PSX_PRECISE_SLICE", "0");
  cpu.pc = 0x1234u;
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 0), 0);
  EXPECT_EQ(g_slice_probe_pc, 0u);  // nothing touched
  EXPECT_EQ(cpu.pc, 0x1234u);

  env("PSX_PRECISE_SLICE", "1");
  // No event ahead and no interrupt deliverable: natively.
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 0), 0);
  EXPECT_EQ(g_slice_probe_pc, kCode);
  EXPECT_EQ(g_slice_probe_bound, 5u);
  EXPECT_EQ(g_slice_fired, 0u);
  EXPECT_EQ(cpu.gpr[8], 0u);

  // A negative margin counts as 0; a positive one adds to the bound.
  env("PSX_PRECISE_MARGIN", "-5");
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 0), 0);
  EXPECT_EQ(g_slice_probe_bound, 5u);
  env("PSX_PRECISE_MARGIN", "12");
  EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 0), 0);
  EXPECT_EQ(g_slice_probe_bound, 17u);
}

// The lease compiled code may run blocks under without asking: the cycle
// before which every block would be declined in the gate's common case, and
// none whenever anything else decides (the lockstep checker wants its
// leaders, a scaled clock, a batched charge, every block sent through the
// precise run). A block that ends one cycle short of the lease is the last
// the gate declines the same way.
TEST_F(PreciseSlice, TheGateHandsALeaseOnlyWhereItsCommonAnswerStands) {
  put_plain_block();
  env("PSX_PRECISE_MARGIN", "12");
  const uint64_t saved_count = psx_cycle_count, saved_service = psx_next_service_cycle;
  psx_cycle_count = 5000;
  psx_next_service_cycle = 6000;
  const uint64_t lease = 6000 - 12;
  struct Case {
    const char* what;
    uint32_t count;
    void (*before)();
    void (*after)();
    uint64_t lease;
  };
  auto nothing = [] {};
  const Case cases[] = {
      {"a short block", 5, nothing, nothing, lease},
      {"a block ending one cycle short of the lease", static_cast<uint32_t>(lease - 5000 - 1), nothing, nothing,
       lease},
      {"a block reaching the lease", static_cast<uint32_t>(lease - 5000), nothing, nothing, 0},
      {"the lockstep checker wants its leaders", 5, [] { ls_set_window(0, 100); },
       [] { ls_checkers_reset_for_tests(); }, 0},
      {"a scaled clock", 5, [] { g_psx_gcs_recip_q16 = 0x8000u; }, [] { g_psx_gcs_recip_q16 = 0x10000u; }, 0},
      {"a batched charge", 5, [] { g_psx_cyc_batch = 3; }, [] { g_psx_cyc_batch = 0; }, 0},
      {"every block precisely", 5, [] { env("PSX_PRECISE_ALWAYS", "1"); },
       [] {
         ::unsetenv("PSX_PRECISE_ALWAYS");
         psx_precise_slice_reset_for_tests();
       },
       0},
  };
  for (const Case& c : cases) {
    env("PSX_PRECISE_MARGIN", "12");
    g_slice_lease = 77;
    c.before();
    (void)psx_slice_block_impl(&cpu, kCode, c.count, 0);
    EXPECT_EQ(g_slice_lease, c.lease) << c.what;
    if (c.lease != 0) {
      EXPECT_EQ(g_slice_probe_bound, c.count + 12) << c.what << ": declined in the common case";
      EXPECT_EQ(g_slice_fired, 0u) << c.what;
    }
    c.after();
    psx_cycle_count = 5000;
    psx_next_service_cycle = 6000;
  }
  // A service far ahead: the lease reaches 2^30 cycles at most (compiled
  // code counts the cycles it runs under it in 32 bits).
  psx_next_service_cycle = 5000 + (1ull << 33);
  (void)psx_slice_block_impl(&cpu, kCode, 5, 0);
  EXPECT_EQ(g_slice_lease, 5000 + (1ull << 30));
  psx_cycle_count = saved_count;
  psx_next_service_cycle = saved_service;
}

TEST_F(PreciseSlice, AForcedBlockRunsPreciselyToItsJumpTarget) {
  put_plain_block();
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 1), 1);
  EXPECT_EQ(cpu.pc, kCode + 0x100);
  EXPECT_EQ(cpu.gpr[10], 3u);
  EXPECT_EQ(g_slice_fired, 1u);
  EXPECT_EQ(g_slice_exit_reason, kPreciseExitDispatchable);
  EXPECT_EQ(g_slice_exit_pc, kCode + 0x100);
  EXPECT_EQ(g_slice_exit_iter, 4u);  // the jump's delay slot runs inside its step
  EXPECT_EQ(g_slice_exit_want, 1u);
  EXPECT_EQ(g_slice_last_first_pc, kCode);
  EXPECT_EQ(g_slice_last_first_insn, addiu(8, 0, 1));
  EXPECT_EQ(g_precise_mode, 0);
}

TEST_F(PreciseSlice, TheInterruptIsTakenAfterTheExactInstructionThatMadeItDeliverable) {
  // The line is pending but masked; the block's store to I_MASK makes it
  // deliverable after that store and before the next instruction.
  i_stat = 1;
  put(kCode, {lui(8, 0x1F80), ori(8, 8, 0x1070), addiu(9, 0, 1), sw_(9, 8, 4), addiu(10, 0, 7),
              addiu(11, 0, 8), j(kCode + 0x100), nop()});
  put_handler();
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 8, 0), 0) << "nothing deliverable at the block's start";
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 8, 1), 1);
  EXPECT_EQ(g_slice_irq_taken, 1u);
  EXPECT_EQ(psx_read_word(kEpcWord), kCode + 16) << "the instruction after the store";
  EXPECT_EQ(cpu.pc, kCode + 16) << "handed back where the interrupt came";
  EXPECT_EQ(cpu.gpr[10], 0u) << "the instruction after the store did not run";
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(g_slice_last_committed, kCode + 16);
  EXPECT_EQ(g_slice_last_imask, 1u);
  EXPECT_EQ(g_slice_exit_reason, kPreciseExitDispatchable);
  EXPECT_EQ(g_slice_exit_want, 1u);
}

TEST_F(PreciseSlice, AnInterruptAlreadyDeliverableSendsTheBlockThroughThePreciseRun) {
  i_stat = 1;
  i_mask = 1;
  put_plain_block();
  put_handler();
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 0), 1);
  EXPECT_EQ(g_slice_entry_deliverable, 1);
  EXPECT_EQ(g_slice_irq_taken, 1u);
  EXPECT_EQ(psx_read_word(kEpcWord), kCode);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(cpu.gpr[8], 0u);
}

TEST_F(PreciseSlice, AnUnsupportedInstructionEndsTheRunAtItsAddress) {
  put(kCode, {addiu(8, 0, 1), 0xFC000000u, nop()});
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 3, 1), 1);
  EXPECT_EQ(g_slice_exit_reason, kPreciseExitUnsupported);
  EXPECT_EQ(cpu.pc, kCode + 4);
  EXPECT_EQ(g_slice_exit_want, 0u);
  EXPECT_EQ(cpu.gpr[8], 1u);
}

TEST_F(PreciseSlice, ARestoredCheckpointInADelaySlotResumesWithItsBranch) {
  dirty_ram_checkpoint_reset_for_tests();
  // Interrupted before the slot of a taken branch to kCode + 0x100.
  put(kCode, {beq(0, 0, 0x3F), addiu(8, 0, 5), nop()});
  put(kCode + 0x100, {addiu(9, 0, 6), j(kCode + 0x200), nop()});
  const uint32_t words[9] = {1, kCode + 4, 1, kCode + 0x100, 1, 0, 0, 0, 0};
  uint8_t section[kDirtyRamCheckpointBytes];
  std::memcpy(section, words, sizeof section);
  ASSERT_EQ(dirty_ram_checkpoint_read(section, sizeof section), 1);
  dirty_ram_checkpoint_resume(&cpu);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
  EXPECT_EQ(cpu.gpr[8], 5u);
  EXPECT_EQ(cpu.gpr[9], 6u);
  EXPECT_EQ(cpu.pc, kCode + 0x200);
  EXPECT_EQ(g_slice_exit_reason, kPreciseExitDispatchable);
  dirty_ram_checkpoint_reset_for_tests();
}

TEST_F(PreciseSlice, ARunThatNeverTransfersEndsAtItsBudget) {
  // Zeroed RAM: NOPs all the way.
  for (uint32_t a = kCode + 0x1000; a < kCode + 0x1000 + 4 * (kPreciseBudget + 8); a += 4) psx_write_word(a, 0);
  cpu.pc = kCode + 0x1000;
  psx_run_precise(&cpu);
  EXPECT_EQ(g_slice_exit_reason, kPreciseExitBudget);
  EXPECT_EQ(g_slice_exit_iter, kPreciseBudget);
  EXPECT_EQ(cpu.pc, kCode + 0x1000 + 4 * kPreciseBudget);
  EXPECT_EQ(g_slice_exit_want, 0u);
}

// ---- The span runner ---------------------------------------------------------

SpanFailureRecord last_failure() {
  uint8_t raw[32];
  dirty_ram_span_last_failure(raw);
  SpanFailureRecord r;
  std::memcpy(&r, raw, sizeof r);
  return r;
}

TEST_F(PreciseSlice, ASpanRunsItsRoutineThroughACallOutAndBack) {
  constexpr uint32_t kCallee = kCode + 0x1000;
  // jal callee; nop; addiu t2, v0, 1; (end)
  put(kCode, {jal(kCallee), nop(), addiu(10, 2, 1)});
  put(kCallee, {addiu(2, 0, 41), jr(31), nop()});
  cpu.gpr[31] = 0x80001234u;
  ASSERT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000), 1);
  EXPECT_EQ(cpu.gpr[10], 42u);
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
}

TEST_F(PreciseSlice, SpanFailuresAreRecorded) {
  // Left through a plain jump: the word before the return address is no call.
  put(kCode, {j(kCode + 0x1000), nop(), nop()});
  put(kCode + 0x1000, {nop(), nop()});
  cpu.gpr[31] = 0x80001234u;
  ASSERT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000), 0);
  SpanFailureRecord f = last_failure();
  EXPECT_EQ(f.reason, kSpanLeft);
  EXPECT_EQ(f.pc, kCode + 0x1000);
  EXPECT_EQ(f.start, kCode);
  EXPECT_EQ(f.end, kCode + 12);
  EXPECT_EQ(f.ra, 0x80001234u);
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(hi, 0u) << "a failure clears the span";

  // Bad arguments: recorded with start, start, end and zeros.
  struct Bad {
    uint32_t start, end;
  };
  for (const Bad& b : {Bad{kCode + 8, kCode}, Bad{kCode + 2, kCode + 12}, Bad{kCode, 0xA0100010u}}) {
    EXPECT_EQ(dirty_ram_run_span(&cpu, b.start, b.end, 1000), 0);
    f = last_failure();
    EXPECT_EQ(f.reason, kSpanBadArguments);
    EXPECT_EQ(f.pc, b.start);
    EXPECT_EQ(f.insns, 0u);
  }
  EXPECT_EQ(dirty_ram_run_span(nullptr, kCode, kCode + 12, 1000), 0);

  // The instruction limit.
  put(kCode, {beq(0, 0, -1), nop(), nop()});
  ASSERT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 50), 0);
  f = last_failure();
  EXPECT_EQ(f.reason, kSpanLimit);
  EXPECT_GT(f.insns, 50u);
}

// A back end whose call dispatcher runs the callee as the real one does, then
// leaves the CPU at another address, as a callee that escaped through an
// exception or a stack switch would.
const PsxBiosBackend* s_real_backend = nullptr;
uint32_t s_left_at = 0;
uint32_t leaving_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address) {
  const uint32_t r = s_real_backend->dispatch_call(cpu, pc, return_address);
  cpu->pc = s_left_at;
  return r;
}

TEST_F(PreciseSlice, ACallThatComesBackElsewhereFailsTheSpan) {
  constexpr uint32_t kCallee = kCode + 0x1000;
  put(kCode, {jal(kCallee), nop(), addiu(10, 2, 1)});
  put(kCallee, {addiu(2, 0, 41), jr(31), nop()});
  s_real_backend = psx_bios_active_backend();
  ASSERT_NE(s_real_backend, nullptr);
  PsxBiosBackend leaving = *s_real_backend;
  leaving.dispatch_call = leaving_dispatch_call;
  s_left_at = kCode + 0x2000;
  psx_bios_activate(&leaving);
  cpu.gpr[31] = 0x80001234u;
  const int ok = dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000);
  psx_bios_activate(s_real_backend);
  ASSERT_EQ(ok, 0);
  const SpanFailureRecord f = last_failure();
  EXPECT_EQ(f.reason, kSpanWrongReturn);
  EXPECT_EQ(f.pc, kCallee) << "the call that came back elsewhere";
  EXPECT_EQ(f.ra, kCode + 8);
  EXPECT_EQ(f.unexpected_pc, kCode + 0x2000);
  EXPECT_EQ(f.start, kCode);
  EXPECT_EQ(f.end, kCode + 12);
  EXPECT_EQ(cpu.gpr[10], 0u) << "nothing after the call ran";
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(hi, 0u);

  // A dispatcher that leaves pc 0 (nothing known) is taken as a return.
  s_left_at = 0;
  psx_bios_activate(&leaving);
  const int ok0 = dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000);
  psx_bios_activate(s_real_backend);
  EXPECT_EQ(ok0, 1);
  EXPECT_EQ(cpu.gpr[10], 42u);
}

// ---- The public interrupt test --------------------------------------------------

TEST_F(PreciseSlice, ThePublicInterruptTestAnswersForThePendingEnabledCases) {
  struct Case {
    const char* name;
    uint32_t istat, imask, sr, cause;
    uint32_t pc;
    int want;
  };
  const Case cases[] = {
      {"nothing pending", 0, 1, 0x401u, 0, kCode, 0},
      {"pending and enabled", 1, 1, 0x401u, 0, kCode, 1},
      {"masked in I_MASK", 1, 0, 0x401u, 0, kCode, 0},
      {"IEc off", 1, 1, 0x400u, 0, kCode, 0},
      {"IM2 off", 1, 1, 0x001u, 0, kCode, 0},
      {"software interrupt", 0, 0, 0x101u, 0x100u, kCode, 1},
      {"BIOS ROM, dispatchable", 1, 1, 0x401u, 0, 0xBFC00100u, 1},
  };
  for (const Case& c : cases) {
    i_stat = c.istat;
    i_mask = c.imask;
    cpu.cop0[kPsxCop0Sr] = c.sr;
    cpu.cop0[kPsxCop0Cause] = c.cause;
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, c.pc), c.want) << c.name;
  }
}

// ---- The diagnostics file -------------------------------------------------------

TEST_F(PreciseSlice, TheDiagnosticsFileHoldsItsKeysInOrderAndIsRewrittenWhole) {
  test_files::TempDir dir("slice_diag");
  put_plain_block();
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 1), 1);
  psx_slice_diag_write(dir.path().c_str());
  const std::string text = test_files::read_file(dir / "slice-diag.json");
  const std::vector<std::string> keys = {"\"schema\": \"psx-slice-diag-v2\"", "\"scope\"", "\"precise_slice_enabled\": 1",
                                         "\"slices_fired\": 1", "\"slice_irqs\": 0", "\"interpreted_instructions\"",
                                         "\"last_gate\": {\"pc\": 2148532224, \"deadline\"", "\"last_exit\": {\"pc\": 2148532480, \"reason\": 1, \"iterations\": 4}",
                                         "\"block_facts_cache\": {\"hits\": 0, \"fills\": 0, \"uncached\": 0}"};
  std::size_t at = 0;
  for (const std::string& k : keys) {
    const std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in\n" << text;
    at = found;
  }
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // A second boundary rewrites it whole.
  ASSERT_EQ(psx_slice_block_impl(&cpu, kCode, 5, 1), 1);
  psx_slice_diag_write(dir.path().c_str());
  const std::string again = test_files::read_file(dir / "slice-diag.json");
  EXPECT_NE(again.find("\"slices_fired\": 2"), std::string::npos);
  EXPECT_EQ(again.rfind("{\n  \"schema\"", 0), 0u);
  EXPECT_EQ(again.substr(again.size() - 2), "}\n");
  // No folder, or a path too long: nothing is written.
  psx_slice_diag_write(nullptr);
  psx_slice_diag_write(std::string(4090, 'x').c_str());
}

}  // namespace
}  // namespace exec_test
