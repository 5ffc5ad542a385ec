// Calls from interpreted code: a called function is offered to compiled code
// first (JAL, and JALR that links through ra), a native callee must return
// with the stack pointer and return address it was called with, and any
// other JALR stays in the interpreter.
#include <cstring>
#include <string>

#include "core/traps.h"
#include "mods/runtime/mod_runtime.h"
#include "ov_symbols.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

using namespace enc;

constexpr uint32_t kCaller = 0x80180000u;
constexpr uint32_t kDone = 0x80180800u;

inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
inline uint32_t jalr(uint32_t rd, uint32_t rs) { return r(9, rs, 0, rd); }
inline uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x21, rs, rt, rd); }

int g_override_calls = 0;
int count_override(CPUState*, uint32_t) {
  ++g_override_calls;
  return 0;
}

class InterpCalls : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    cpu.gpr[31] = kDone;
    cpu.gpr[29] = 0x801FFF00u;
    g_override_calls = 0;
  }
  void TearDown() override {
    g_psx_func_override_hook = nullptr;
    g_psx_call_bail = 0;
    OverlayFixture::TearDown();
  }
  uint64_t native_dispatches() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    return n;
  }
};

// The guest overlay program's helper, called from interpreted code, is
// loaded lazily from the test cache (its gcc build) and returns into the
// interpreter at the instruction after the call's delay slot.
TEST_F(InterpCalls, AJalToACompiledFunctionReturnsToTheInterpreter) {
  const std::string image =
      test_files::read_file(std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/overlay.bin");
  ASSERT_FALSE(image.empty());
  std::memcpy(g_psx_ram + 0x100000, image.data(), image.size());  // linked at 0x80100000
  cache.copy_build_cache();
  scan_cache_dir();
  psx_write_word(0x1F800104u, 0);
  put(kCaller, {jal(OV_ADDR_ov_helper), addiu(4, 0, 0x1234), addu(16, 2, 0), j(kDone), nop()});
  const uint64_t insns = g_dirty_ram_insns_run;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCaller, kDone), 1);
  EXPECT_EQ(cpu.pc, kDone);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 5u) << "the helper itself ran natively";
  uint32_t x = 0x1234;
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  EXPECT_EQ(cpu.gpr[16], x);
  EXPECT_EQ(native_dispatches(), 1u);
  uint32_t tier = 0;
  psx_peek_word(0x1F800104u, &tier);
  EXPECT_EQ(tier, 2u) << "the gcc build ran it";
  EXPECT_EQ(g_psx_call_bail, 0);
}

// JALR that links through another register than ra is no call: the callee
// is interpreted in place, never offered to compiled code; the same code
// linking through ra is offered.
TEST_F(InterpCalls, AJalrThatDoesNotLinkThroughRaStaysInTheInterpreter) {
  g_psx_func_override_hook = count_override;
  struct Case {
    uint32_t rd;
    int offered;
  };
  for (const Case c : {Case{5, 0}, Case{31, 1}}) {
    SCOPED_TRACE(c.rd);
    g_override_calls = 0;
    cpu.gpr[16] = 0;
    const uint32_t callee = kCaller + 0x100;
    put(kCaller, {lui(8, kCaller >> 16), ori(8, 8, callee & 0xFFFFu), jalr(c.rd, 8), nop(), addu(16, 2, 0),
                  j(kDone), nop()});
    put(callee, {addiu(2, 0, 7), jr(c.rd), nop()});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCaller, kDone), 1);
    EXPECT_EQ(cpu.pc, kDone);
    EXPECT_EQ(cpu.gpr[16], 7u);
    EXPECT_EQ(cpu.gpr[c.rd], kCaller + 16);
    EXPECT_EQ(g_override_calls, c.offered);
    EXPECT_EQ(native_dispatches(), 0u);
  }
}

TEST_F(InterpCalls, ACalleeThatChangesRaBailsAndExecutionResumesThere) {
  ASSERT_EQ(load_fixture("gcc", leaf(0x80100070u)), 1);
  put(kCaller, {jal(0x80100070u), nop(), addu(16, 2, 0), j(kDone), nop()});
  const uint64_t first = g_psx_bail_first;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCaller, kDone), 1);
  EXPECT_EQ(g_psx_call_bail, 1);
  EXPECT_EQ(g_psx_bail_first, first + 1);
  EXPECT_EQ(cpu.pc, 0x80100900u) << "the callee's ra";
  EXPECT_EQ(native_dispatches(), 1u);
}

}  // namespace
}  // namespace exec_test
