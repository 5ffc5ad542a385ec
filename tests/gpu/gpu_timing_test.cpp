// Start-up configuration, the draw-cost model and the status-polling
// workaround.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/env_switch.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_util.h"
#include "support/fatal_report.h"

using gpu_test::gpu_script;
using gpu_test::gpu_script_run;
using gpu_test::Lines;
using gpu_test::only;

namespace {

const std::string kArea = "gp0 E3000000/E407FFFF\n";

// Runs `script`, then prices the last command it executed.
int32_t cost_of(const std::string& script) {
  gpu_script(kArea + script);
  return gpu_queue_command_cost();
}

TEST(GpuDrawCost, CommandCostsInHalfCycles) {
  EXPECT_EQ(cost_of("gp0 02000000/00000000/000A0064\n"), 278);  // fill 100 x 10
  EXPECT_EQ(cost_of("gp0 02000000/00000000/00000064\n"), 48);   // height 0
  EXPECT_EQ(cost_of("gp0 7C808080/00000000/00000000\n"), 274);  // opaque 16 x 16 sprite
  EXPECT_EQ(cost_of("gp0 7E808080/00000000/00000000\n"), 402);  // semi-transparent
  // Wider than 1023 pixels: only the flat triangle's base.
  EXPECT_EQ(cost_of("gp0 200000FF/00000600/00000200/00100000\n"), 84);
  EXPECT_EQ(cost_of("gp0 400000FF/00000000/0000000A\n"), 38);  // line of 10
  EXPECT_EQ(cost_of("gp0 80000000/0/0/00020002\n"), 10);       // copy 2 x 2
  EXPECT_EQ(cost_of("gp0 E5000000\n"), 0);
  EXPECT_EQ(cost_of("gp0 E1000000\n"), 2);
}

TEST(GpuDrawCost, DrawTimingHoldsTheDmaUntilTheCostIsPaid) {
  gpu_test::gpu_script_reset();
  gpu_set_draw_timing(1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  // The first fill runs on credit; the next command pays the debt first:
  // 278 half-cycles are 139 guest cycles before the DMA may go on.
  gpu_script_run(kArea + "gp0 02000000/00000000/000A0064\n");
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  gpu_script_run("gp0 02000000/00000000/000A0064\n");
  EXPECT_EQ(gpu_queue_cycles_to_event(), 139u);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  psx_advance_cycles(139);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(gpu_queue_has_space(), 1);
  gpu_set_draw_timing(0);
  EXPECT_EQ(gpu_draw_timing(), 0);
}

class GpuStartup : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    unsetenv("PSX_POLLHACK_VBLANK");
    psx::env_cache_reset_for_tests();
  }
};

TEST_F(GpuStartup, QueueModelNeedsAnExactNameAndAnInputRoute) {
  setenv("PSX_GPU_DMA_MODEL", "", 1);
  psx::env_cache_reset_for_tests();
  gpu_test::gpu_script_reset();  // empty: the queue mode stays off
  EXPECT_EQ(gpu_queue_has_space(), 1);

  fatal_report::Dir no_route;
  EXPECT_EXIT(
      {
        no_route.enter();
        setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
        psx::env_cache_reset_for_tests();
        gpu_init();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(no_route.reason(), "invalid source GPU configuration");
  fatal_report::Dir bad_name;
  EXPECT_EXIT(
      {
        bad_name.enter();
        setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route", 1);
        psx::env_cache_reset_for_tests();
        gpu_init();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(bad_name.reason(), "invalid source GPU configuration");
}

TEST_F(GpuStartup, QueueModeRunsWordsAgainstTheFifoCredit) {
  setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-vram-upload", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "route", 1);
  psx::env_cache_reset_for_tests();
  gpu_test::gpu_script_reset();
  // Credit starts at 0: the fill runs at once and leaves the GPU in debt.
  Lines out = gpu_script_run(kArea + "gp0 02000000/00000000/000A0064\n");
  EXPECT_EQ(only(out, "gr fill_rect").size(), 1u);
  const uint32_t wait = gpu_queue_cycles_to_event();
  EXPECT_GT(wait, 0u);
  EXPECT_NE(wait, 0xFFFFFFFFu);
  // A second fill waits in the FIFO until the debt is paid.
  out = gpu_script_run("gp0 02000000/00000000/000A0064\n");
  EXPECT_EQ(only(out, "gr fill_rect").size(), 1u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 28), 0u);
  psx_advance_cycles(wait + 1);
  EXPECT_EQ(only(gpu_test::log_sink(), "gr fill_rect").size(), 2u);
}

TEST_F(GpuStartup, StatusPollingWorkaroundForcesVerticalBlanks) {
  setenv("PSX_POLLHACK_VBLANK", "1", 1);
  psx::env_cache_reset_for_tests();
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "rd gpustat\n";
  const Lines out = gpu_script(script);
  EXPECT_EQ(only(out, "irq 0").size(), 5u);
  int flips = 0;
  uint32_t last = 0;
  for (const std::string& l : only(out, "gpustat")) {
    const uint32_t bit = (std::stoul(l.substr(8), nullptr, 16) >> 31) & 1;
    flips += bit != last;
    last = bit;
  }
  EXPECT_EQ(flips, 5);
}

TEST(GpuStatusBlanking, OddLineBitReadsZeroInTheBlankingOf480LineInterlace) {
  gpu_script("vblank\n");  // lcf = 1
  EXPECT_NE(gpu_read_gpustat() & (1u << 31), 0u);
  gpu_script_run("gp1 08000024\n");  // 480-line interlace, straight after the edge
  EXPECT_EQ(gpu_read_gpustat() & (1u << 31), 0u);
}

TEST(GpuDepth24Marks, DepthSwitchForgetsTheUploadSpanRepeatDoesNot) {
  gpu_script("gp1 08000011\ngp0 A0000000/0/00010002/0\n");
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 1);  // 2 columns: 4 bytes, 1 pixel
  gpu_script_run("gp1 08000011\n");
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 1);
  gpu_script_run("gp1 08000001\ngp1 08000011\n");
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
}

}  // namespace
