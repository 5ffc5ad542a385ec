// The GPU's command sink under the reference timing model: commands the model
// hands back are executed on the GPU state and drawn source-exactly into
// VRAM, and their cost reaches the model's budget.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_script.h"
#include "gpu/gpu_source.h"
#include "source_gpu_util.h"
#include "support/fatal_report.h"

namespace {

using namespace source_test;

// The GPU on the software back end, the model started with the GPU's sink.
void start_with_gpu() {
  gpu_test::gpu_script_reset();
  gr_use_table(nullptr);
  gr_set_scale(1);  // native, whatever scale a test left
  gpu_init();
  start(gpu_source_dispatch);
  full_area();
  for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_write_gp0(w);
}

uint16_t pixel(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }

// Services until the FIFO is empty and no quad or upload is half done.
void settle() {
  for (uint64_t t = clock_now().service_cycle + 128;
       command().queued || command().phase == 2 || command().phase == 4; t += 128)
    run_to(t);
}

TEST(SourceGpuSink, CommandsReachVramThroughTheModel) {
  start_with_gpu();
  // The GPU's counters run for the process: counted from here.
  const uint32_t uploads = gpu_get_a0_count(), triangles = gpu_get_opcode_count(0x20);
  // A fill, an upload of two pixels and a flat triangle.
  for (uint32_t w : {0x020000F8u, 0x00100010u, 0x00040010u}) gpu_write_gp0(w);
  settle();
  EXPECT_EQ(pixel(16, 16), 0x001F);
  for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010002u, 0x7C001234u}) gpu_write_gp0(w);
  settle();
  EXPECT_EQ(pixel(0, 0), 0x1234);
  EXPECT_EQ(pixel(1, 0), 0x7C00);
  EXPECT_EQ(gpu_get_a0_count(), uploads + 1);
  for (uint32_t w : {0x2000F800u, xy(100, 100), xy(120, 100), xy(100, 120)}) gpu_write_gp0(w);
  settle();
  EXPECT_EQ(pixel(101, 101), 0x03E0);
  EXPECT_EQ(pixel(130, 101), 0);
  EXPECT_EQ(gpu_get_opcode_count(0x20), triangles + 1);
}

TEST(SourceGpuSink, QuadCountsOnceAndTakesItsPageFromTheFirstHalf) {
  start_with_gpu();
  const uint64_t draws_before = gp0_draw_count;
  // A textured quad on page x 1, 15-bit texels.
  for (uint32_t w : {0x2D000000u, xy(200, 200), 0x00000000u, xy(216, 200), 0x01010000u,
                     xy(200, 216), 0x0000u, xy(216, 216), 0x0000u})
    gpu_write_gp0(w);
  settle();
  EXPECT_EQ(gp0_draw_count - draws_before, 1u);
  EXPECT_EQ(gpu_get_opcode_count(0x2D), 1u);
  EXPECT_EQ(texpage_x, 1);
  EXPECT_EQ(texpage_colors, 2);
  EXPECT_EQ(command().quad_halves, 1u);
}

TEST(SourceGpuSink, TextureCostReachesTheBudget) {
  start_with_gpu();
  gpu_write_gp0(0xE1000000u);  // 4-bit page (0, 0)
  settle();
  set_budget(0);
  // A textured 16 x 16 sprite: the model charges 18 + 16 x 16; the sink adds
  // the palette (16 entries) and one texel line per row (16 x 4).
  for (uint32_t w : {0x7C808080u, xy(300, 300), 0x00000000u}) gpu_write_gp0(w);
  EXPECT_EQ(command().budget, -(18 + 256) - (16 + 64));
  // The same sprite again: palette and lines are warm.
  set_budget(0);
  for (uint32_t w : {0x7C808080u, xy(300, 300), 0x00000000u}) gpu_write_gp0(w);
  EXPECT_EQ(command().budget, -(18 + 256));
}

TEST(SourceGpuSink, ScaleOtherThanOneStopsTheRun) {
  start_with_gpu();
  gr_set_scale(2);
  fatal_report::Dir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        for (uint32_t w : {0x20000000u, xy(0, 0), xy(8, 0), xy(0, 8)}) gpu_write_gp0(w);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.reason(), "Source GPU triangle requires native software rendering without geometry enhancement");
  EXPECT_EXIT(
      {
        dir.enter();
        for (uint32_t w : {0x02000000u, 0u, 0x00010010u}) gpu_write_gp0(w);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.reason(), "Source GPU block requires native software rendering without enhancement");
  gr_set_scale(1);
}

TEST(SourceGpuSink, StatusBitsAndGpuReadFollowTheModel) {
  start_with_gpu();
  // The GPU's counters run for the process: counted from here.
  const uint64_t reads = gpu_get_c0_total();
  for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010002u, 0x00050004u}) gpu_write_gp0(w);
  settle();
  for (uint32_t w : {0xC0000000u, 0x00000000u, 0x00010002u}) gpu_write_gp0(w);
  settle();
  EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
  EXPECT_EQ(gpu_read_gpuread(), 0x00050004u);
  EXPECT_EQ(command().phase, 0u);
  EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
  EXPECT_EQ(gpu_get_c0_total(), reads + 1);
}


// During a VRAM-to-CPU read the model takes any word from the FIFO, words it
// does not support included. Those stay away from the GPU: the GPU would
// take a one-word record of 0x81 (a form of the VRAM copy) for a whole copy
// and run it on the parameter words an earlier command left behind, moving
// VRAM that nothing asked to move.
TEST(SourceGpuSink, UnsupportedWordsDuringAReadNeverReachTheGpu) {
  start_with_gpu();
  // A flat triangle leaves four parameter words behind in the GPU.
  for (uint32_t w : {0x2000F800u, xy(100, 100), xy(120, 100), xy(100, 120)}) gpu_write_gp0(w);
  settle();
  for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010002u, 0x7C001234u}) gpu_write_gp0(w);
  settle();
  std::vector<uint16_t> before(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  for (uint32_t w : {0xC0000000u, 0x00000000u, 0x00010002u}) gpu_write_gp0(w);
  settle();
  ASSERT_EQ(command().phase, 8u);
  gpu_write_gp0(0x81000000u);
  settle();
  EXPECT_EQ(command().error, 0u);
  EXPECT_EQ(command().last_opcode, 0x81u);
  const std::vector<uint16_t> after(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  EXPECT_TRUE(after == before) << "VRAM changed: pixel (2,1) is " << pixel(2, 1);
  EXPECT_EQ(gpu_read_gpuread(), 0x7C001234u);
  EXPECT_EQ(command().phase, 0u);
}

}  // namespace
