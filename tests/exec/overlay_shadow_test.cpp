// The shadow diff (compiled entries checked against the interpreter before
// they are trusted) and the register log.
#include <csetjmp>
#include <cstdio>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "exec/gte.h"
#include "exec/overlay_loader_internal.h"
#include "exec/pgxp.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

class OverlayShadow : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    cpu.gpr[4] = 1;
    cpu.gpr[5] = 20;
    cpu.gpr[6] = 300;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80100800u;
    overlay_loader_set_diff_mode(1);
  }
  uint64_t native_dispatches() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    return n;
  }
  // A shadow run whose native half opens a speculation and escapes.
  void escape_from_native_half(bool invalidate);
  std::string shadow_json() {
    static char buf[65536];
    overlay_loader_dump_shadow(buf, sizeof buf);
    return buf;
  }
};

TEST_F(OverlayShadow, ThirtyTwoShadowRunsThenNative) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    cpu.gpr[2] = 0;
    cpu.gpr[4] = static_cast<uint32_t>(i);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
    // The interpreter's result stands.
    EXPECT_EQ(cpu.gpr[2], static_cast<uint32_t>(i) + 320u);
    EXPECT_EQ(cpu.pc, 0x80100800u);
    EXPECT_EQ(native_dispatches(), 0u);
  }
  uint64_t calls = 0, divergences = 0;
  overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
  EXPECT_EQ(calls, 32u);
  EXPECT_EQ(divergences, 0u) << shadow_json();
  EXPECT_EQ(ovl::s_cand[0].diff_passes, 32u);
  cpu.gpr[2] = 0;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(native_dispatches(), 1u);
  EXPECT_EQ(cpu.gpr[2], 351u);
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 32u);
}

TEST_F(OverlayShadow, AWrongResultEndsTheCandidatesNativeCareer) {
  ASSERT_EQ(load_fixture("wrongv0", sum3()), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(cpu.gpr[2], 321u);  // the interpreter's
  uint64_t divergences = 0;
  uint32_t captured = 0;
  overlay_loader_get_shadow_summary(nullptr, &divergences, &captured);
  EXPECT_EQ(divergences, 1u);
  EXPECT_EQ(captured, kSum3 & 0x1FFFFFFFu);
  const std::string json = shadow_json();
  EXPECT_NE(json.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000142\",\"reg_interp\":\"0x00000141\""),
            std::string::npos)
      << json;
  char detail[1024];
  overlay_loader_dump_shadow_detail(detail, sizeof detail);
  EXPECT_NE(std::string(detail).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000142\",\"interp\":\"0x00000141\"}"),
            std::string::npos)
      << detail;
  // From then on the address is interpreted.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(ovl::kMissDeviceTouch), 1u);
  overlay_loader_set_diff_mode(0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(ovl::kMissDeviceTouch), 2u);
  EXPECT_EQ(native_dispatches(), 0u);
  // A buffer too small for the records is never overrun.
  char small[260];
  const int n = overlay_loader_dump_shadow(small, sizeof small);
  EXPECT_LT(n, static_cast<int>(sizeof small));
  EXPECT_EQ(std::string(small).rfind("{\"diff_mode\":0,", 0), 0u);
}

// An interrupt handler that is the compiled function: inside the exception
// the diff is not run, and the function is interpreted.
TEST_F(OverlayShadow, NoShadowRunInsideAnExceptionHandler) {
  using namespace enc;
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  put(0x80000080u, {lui(26, kSum3 >> 16), addiu(26, 26, 0), jr(26), nop()});
  cpu.gpr[31] = kPsxExceptionSentinel;  // the function returns out of the handler
  cpu.cop0[kPsxCop0Sr] = 0x401u;
  i_stat = 1;
  i_mask = 1;
  cpu.pc = 0x80104000u;
  const uint64_t d0 = psx_exception_deliveries();
  psx_check_interrupts(&cpu);
  EXPECT_EQ(psx_exception_deliveries(), d0 + 1);
  EXPECT_EQ(misses(ovl::kMissDiffGate), 1u);
  EXPECT_NE(shadow_json().find("\"interior_gated\":1"), std::string::npos) << shadow_json();
  uint64_t calls = 0;
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(OverlayShadow, TheRegisterLogKeepsTheLast65536Records) {
  test_files::TempDir dir("overlay-fp");
  OverlayRegs before{};
  for (uint32_t i = 0; i < 70000; ++i) {
    before.r[4] = i;
    cpu.gpr[2] = i * 3;
    overlay_fp_log(0x80100000u + 4 * (i & 15), &before, &cpu, i & 1);
  }
  const std::filesystem::path file = dir / "fp.json";
  ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 65536);
  const std::string cmd = "jq -r 'length, .[0].seq, .[65535].seq, .[0].addr, (.[0].in_regs | length)' '" +
                          file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char line[128];
  while (std::fgets(line, sizeof line, p)) out += line;
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "65536\n4464\n69999\n0x00100000\n34\n");
  // The CRC over registers 1..31, hi and lo, as overlay_regs_crc gives it.
  cpu = CPUState{};
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", overlay_regs_crc(&cpu));
  EXPECT_STREQ(crc, "0xC589851E") << "the CRC-32 of 132 zero bytes";
  EXPECT_EQ(overlay_loader_write_fp_file((dir / "missing/fp.json").c_str()), -1);
}

// A native half that leaves by a long jump (as a scheduler escape does) with
// a GTE precision speculation open: the clean-up the landing runs ends the
// speculation, so PGXP is no longer held back and an invalidation asked for
// meanwhile happens then; the candidate loses its passes and is interpreted
// from then on.
std::jmp_buf g_escape;
bool g_invalidate_in_native = false;
int g_depth_in_native = -1;

void native_half_that_escapes(CPUState*) {
  gte_precision_speculative_begin();
  g_depth_in_native = gte_precision_speculative_depth();
  if (g_invalidate_in_native) gte_precision_timeline_invalidate();
  std::longjmp(g_escape, 1);
}

TEST_F(OverlayShadow, AnEscapeFromTheNativeHalfEndsItsSpeculation) { escape_from_native_half(false); }
TEST_F(OverlayShadow, AnInvalidationInsideTheEscapedSpeculationHappensAtTheCleanUp) {
  escape_from_native_half(true);
}

void OverlayShadow::escape_from_native_half(bool invalidate) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  // Two clean runs first: the escape must take their passes away.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  ASSERT_EQ(ovl::s_cand[0].diff_passes, 2u);
  ovl::s_cand[0].fn = native_half_that_escapes;
  g_invalidate_in_native = invalidate;
  g_depth_in_native = -1;
  const uint32_t generation = gte_precision_generation();
  const int suppressed = pgxp_test_suppress_depth();
  if (setjmp(g_escape) == 0) {
    overlay_loader_dispatch(&cpu, kSum3);
    FAIL() << "the native half did not run";
  }
  // Where the scheduler's loop lands: the shadow state is cleaned up.
  overlay_loader_shadow_scheduler_escape_fixup();
  EXPECT_EQ(g_depth_in_native, 1);
  EXPECT_EQ(gte_precision_speculative_depth(), 0);
  EXPECT_EQ(pgxp_test_suppress_depth(), suppressed);
  // An invalidation asked for inside the speculation happens at its end.
  EXPECT_EQ(gte_precision_generation() != generation, invalidate);
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
  EXPECT_EQ(ovl::s_cand[0].diff_passes, 0u);
  EXPECT_EQ(ovl::s_cand[0].device_touch, 1);
  EXPECT_NE(shadow_json().find("\"escapes\":1,\"escapes_native\":1,"), std::string::npos) << shadow_json();
  // A later clean-up with no shadow run (another escape landing) ends nothing.
  overlay_loader_shadow_scheduler_escape_fixup();
  EXPECT_NE(shadow_json().find("\"escapes\":1,\"escapes_native\":1,"), std::string::npos) << shadow_json();
  // From then on the address is interpreted.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(ovl::kMissDeviceTouch), 1u);
}

}  // namespace
}  // namespace exec_test
