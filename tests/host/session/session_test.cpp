// Session set-up steps with a decision of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/psx_icache.h"
#include "core/memory.h"
#include "host/session/host_session.h"
#include "host/diagnostics/openxr_receipt.h"
#include "support/fatal_report.h"
#include "support/fresh_process.h"

namespace {

TEST(SessionCpu, StartsZeroedAtTheResetVectorWithTheBusAccessors) {
  // A record a previous session left dirty.
  CPUState cpu;
  std::memset(&cpu, 0x5A, sizeof cpu);
  session_cpu_build(&cpu);
  EXPECT_EQ(cpu.load_reg, 32);
  EXPECT_EQ(cpu.pc, 0u);  // not before the boot mode is planned
  session_cpu_power_on(&cpu);
  CPUState expected{};
  expected.load_reg = 32;
  expected.pc = 0xBFC00000u;
  expected.cop0[12] = 0x00400000u;
  expected.read_word = psx_read_word;
  expected.write_word = psx_write_word;
  expected.read_half = psx_read_half;
  expected.write_half = psx_write_half;
  expected.read_byte = psx_read_byte;
  expected.write_byte = psx_write_byte;
  EXPECT_EQ(std::memcmp(&cpu, &expected, sizeof cpu), 0);
}

TEST(SessionInputRoute, OnlyASetRouteFileIsChecked) {
  unsetenv("PSX_INPUT_ROUTE_FILE");
  // No route file: nothing to check, in a match or not.
  EXPECT_EQ(session_prestart_input_route_check(false), -1);
  EXPECT_EQ(session_prestart_input_route_check(true), -1);
  // A route file in a match, an empty name, or one the replay service does
  // not admit: status 2.
  setenv("PSX_INPUT_ROUTE_FILE", "", 1);
  EXPECT_EQ(session_prestart_input_route_check(false), 2);
  setenv("PSX_INPUT_ROUTE_FILE", "route.psxrpl", 1);
  EXPECT_EQ(session_prestart_input_route_check(true), 2);
  EXPECT_EQ(session_prestart_input_route_check(false), 2);
  unsetenv("PSX_INPUT_ROUTE_FILE");
}

// The model starts only on a machine no session has run yet (a cold start):
// the check runs in a fresh process, where no other test of this binary has
// run the machine before it. Its exit code names the step that failed.
TEST(SessionGpuModel, StartsOncePerProcess) {
  test_files::FreshProcessDeathTests fresh;
  EXPECT_EXIT(
      {
        unsetenv("PSX_GPU_DMA_MODEL");
        if (session_source_gpu_model_start()) std::_Exit(3);
        setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
        setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster", 1);
        if (!session_source_gpu_model_start()) std::_Exit(4);
        // A second session keeps the running model instead of starting it
        // again (which would stop the process).
        if (session_source_gpu_model_start()) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SessionGpuModelDeathTest, NeedsTheNtscRasterSelector) {
  setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
  unsetenv("PSX_INPUT_ROUTE_FIELD_MODEL");
  fatal_report::Dir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        session_source_gpu_model_start();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.reason(), "source GPU model requires the source NTSC raster selector");
  unsetenv("PSX_GPU_DMA_MODEL");
}

}  // namespace

// Every PSX_LOAD_SLOT outcome is recorded for the readiness receipt, with a
// new request number each time.
TEST(SessionLoadSlot, OutcomesAreRecordedForTheReceipt) {
  const struct {
    const char* value;
    bool netplay;
    int32_t slot;
    const char* error;
  } cases[] = {
      {"12", false, -1, "state_load_request_invalid"},
      {"3x", false, -1, "state_load_request_invalid"},
      {"-1", false, -1, "state_load_request_invalid"},
      {"4", true, 4, "state_load_unavailable_netplay"},
      {"99999999999999999999", false, -1, "state_load_request_invalid"},
  };
  for (const auto& c : cases) {
    const uint64_t before = g_openxr_ready_load_request.number;
    ::setenv("PSX_LOAD_SLOT", c.value, 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    session_stage_load_slot(c.netplay);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_LOAD_SLOT");
    // An ignored request is a rejected value: standard error.
    EXPECT_EQ(out, "") << c.value;
    EXPECT_NE(err.find("kestralon: PSX_LOAD_SLOT="), std::string::npos) << c.value;
    EXPECT_EQ(g_openxr_ready_load_request.number, before + 1) << c.value;
    EXPECT_EQ(g_openxr_ready_load_request.slot, c.slot) << c.value;
    ASSERT_NE(g_openxr_ready_load_request.error, nullptr) << c.value;
    EXPECT_STREQ(g_openxr_ready_load_request.error, c.error) << c.value;
  }
  // Unset: nothing is recorded.
  const uint64_t before = g_openxr_ready_load_request.number;
  session_stage_load_slot(false);
  EXPECT_EQ(g_openxr_ready_load_request.number, before);
}
