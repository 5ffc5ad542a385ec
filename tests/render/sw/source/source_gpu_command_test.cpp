// The reference GPU timing model's command side: costs, the FIFO and its
// overflow, the words that bypass it, poly-lines, GP1, the status bits and
// the readiness DMA paces itself by.
#include <gtest/gtest.h>

#include "source_gpu_util.h"

namespace {

using namespace source_test;

// The cost of one command: the budget it takes, started from a budget of 0.
int64_t cost_of(std::initializer_list<uint32_t> words) {
  set_budget(0);
  const int32_t before = command().budget;
  gp0(words);
  return static_cast<int64_t>(before) - command().budget;
}

TEST(SourceGpuCommand, CostsOfTheMainCommands) {
  start();
  full_area();
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int64_t cost;
  };
  const Case cases[] = {
      // 1024 pixels wide: only the constant.
      {"flat triangle 1024 wide", {0x20000000u, xy(-512, 0), xy(512, 10), xy(0, 20)}, 84},
      {"copy of size 0", {0x80000000u, 0, xy(0, 0), 0}, 1048578},
      {"fill of height 0", {0x02000000u, 0, 16}, 48},
      {"fill 32 x 4", {0x02000000u, 0, 4u << 16 | 32u}, 48 + 4 * (2 * 2 + 9)},
      {"line 30 across", {0x40000000u, xy(0, 0), xy(30, 10)}, 18 + 60},
      {"16 x 16 sprite", {0x78000000u, xy(10, 10)}, 18 + 16 * 16},
      {"E1", {0xE1000000u}, 2},
      {"flat triangle, one pixel line", {0x20000000u, xy(0, 0), xy(2, 0), xy(0, 1)}, 84 + 2},
  };
  for (const Case& c : cases) {
    set_budget(0);
    const int32_t before = command().budget;
    for (uint32_t w : c.words) source_gpu_runtime_gp0(w);
    EXPECT_EQ(static_cast<int64_t>(before) - command().budget, c.cost) << c.what;
  }
  // A rectangle clipped away entirely, and a triangle wholly above the area.
  gp0({0xE3000000u | 100u << 10 | 100u, 0xE4000000u | 200u << 10 | 200u});
  EXPECT_EQ(cost_of({0x60000000u, xy(300, 300), 10u << 16 | 10u}), 18);
  // Above the area: every line walked downward costs 2, the upward walk
  // stops at once (core vertex at y = 10, lowest line 49).
  EXPECT_EQ(cost_of({0x20000000u, xy(0, 10), xy(40, 50), xy(30, 20)}), 84 + 2 * (50 - 10));
  // Below it: the upward walk charges 2 per line.
  EXPECT_EQ(cost_of({0x20000000u, xy(0, 290), xy(40, 250), xy(30, 280)}), 84 + 2 * (290 - 250));
}

TEST(SourceGpuCommand, SeventeenthWordOverflowsBehindAWaitingPolygon) {
  start();
  full_area();
  set_budget(-1000);
  EXPECT_EXIT(
      {
        gp0({0x28000000u, xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
        for (int i = 0; i < 11; ++i) source_gpu_runtime_gp0(0xE1000000u);
        if (command().queued != 16) std::exit(5);
        source_gpu_runtime_gp0(0xE1000123u);
      },
      ::testing::ExitedWithCode(2),
      "\\[source-gpu-service\\] rejected incoming GP0=E1000123 error=2\n"
      "\\[source-gpu-service\\] unsupported GP0 word at 0");
}

TEST(SourceGpuCommand, UnsupportedOpcodeIsRejected) {
  start();
  EXPECT_EXIT(source_gpu_runtime_gp0(0x1F000000u), ::testing::ExitedWithCode(2),
              "rejected incoming GP0=1F000000 error=1");
}

TEST(SourceGpuCommand, SecondStartStopsTheProcess) {
  start();
  EXPECT_EXIT(source_gpu_runtime_init(), ::testing::ExitedWithCode(2),
              "\\[source-gpu-service\\] cold initialization/CPU owner required at 0");
}

TEST(SourceGpuCommand, StateWordsBypassANegativeBudgetButE1Waits) {
  start();
  set_budget(-10);
  recorder().commands.clear();
  gp0({0xE3000000u | 5u, 0xE4000000u | 10u << 10 | 20u, 0xE5000000u | 3u, 0x00000000u, 0x05000000u});
  ASSERT_EQ(recorder().commands.size(), 5u);
  for (const SourceGpuCommand& c : recorder().commands) {
    EXPECT_EQ(c.kind, 1u);
    EXPECT_EQ(c.count, 1u);
  }
  EXPECT_EQ(command().clip_x0, 5);
  EXPECT_EQ(command().clip_x1, 20);
  EXPECT_EQ(command().clip_y1, 10);
  EXPECT_EQ(command().offset_x, 3);
  source_gpu_runtime_gp0(0xE1000205u);
  EXPECT_EQ(command().queued, 1u);
  EXPECT_EQ(recorder().commands.size(), 5u);
  run_to(128);  // the refill brings the budget back, the step starts E1
  EXPECT_EQ(command().queued, 0u);
  EXPECT_EQ(command().texpage, 0x205u);
  ASSERT_EQ(recorder().commands.size(), 6u);
  EXPECT_EQ(recorder().commands.back().words[0], 0xE1000205u);
}

TEST(SourceGpuCommand, PolyLineTerminatorDropsWhatWasQueuedBehindIt) {
  start();
  full_area();
  set_budget(-100);
  recorder().commands.clear();
  gp0({0x48000000u | 0x112233u, xy(0, 0), xy(10, 0), xy(10, 10), 0x55555555u, 0xE1000001u});
  EXPECT_EQ(command().queued, 6u);
  for (uint64_t t = 128; command().queued != 0 && t < 128 * 20; t += 128) run_to(t);
  ASSERT_EQ(recorder().commands.size(), 2u);
  const SourceGpuCommand& first = recorder().commands[0];
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(first.words[0], 0x48112233u);
  // The continuation is rebuilt as a two-vertex line from the last vertex.
  const SourceGpuCommand& second = recorder().commands[1];
  EXPECT_EQ(second.count, 3u);
  EXPECT_EQ(second.words[0], 0x48112233u);
  EXPECT_EQ(second.words[1], xy(10, 0));
  EXPECT_EQ(second.words[2], xy(10, 10));
  EXPECT_EQ(command().polyline, 0u);
  EXPECT_EQ(command().texpage, 0u);  // the E1 behind the terminator never ran
}

TEST(SourceGpuCommand, QuadArrivesAsTwoTriangles) {
  start();
  full_area();
  recorder().commands.clear();
  gp0({0x2C808080u, xy(0, 0), 0x12340000u | 0x0000u, xy(16, 0), 0x00850010u, xy(0, 16), 0x1000u,
       xy(16, 16), 0x1010u});
  // The second triangle waits until the first one's cost is paid back.
  for (uint64_t t = 128; command().phase != 0 && t < 128 * 40; t += 128) run_to(t);
  ASSERT_EQ(recorder().commands.size(), 2u);
  EXPECT_EQ(recorder().commands[0].kind, 2u);
  EXPECT_EQ(recorder().commands[0].count, 7u);
  EXPECT_EQ(recorder().commands[1].kind, 3u);
  EXPECT_EQ(recorder().commands[1].count, 9u);
  EXPECT_EQ(command().polygons, 1u);
  EXPECT_EQ(command().quad_halves, 1u);
  // The polygon's page half-word took over texpage bits 0-8 and 11.
  EXPECT_EQ(command().texpage, 0x085u);
}

TEST(SourceGpuCommand, FirstPolygonPrintsItsDiagnosticLine) {
  start();
  full_area();
  testing::internal::CaptureStderr();
  gp0({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[source-gpu-service] first quad at 0; budget="), std::string::npos);
  EXPECT_NE(err.find("clip=0,0..1023,511 offset=0,0 mode=00 mask=0"), std::string::npos);
}

TEST(SourceGpuCommand, TransfersHoldThePhaseAndPaceTheFifo) {
  start();
  full_area();
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  gp0({0xA0000000u, xy(0, 0), 2u << 16 | 3u});  // 3 x 2 pixels: 3 data words
  EXPECT_EQ(command().phase, 4u);
  EXPECT_EQ(command().transfer_words, 3u);
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 28), 1u << 28);
  set_budget(-5);
  source_gpu_runtime_gp0(0x11112222u);
  EXPECT_EQ(command().queued, 1u);
  EXPECT_EQ(source_gpu_runtime_ready(), 0);  // phase 4 takes words only into an empty FIFO
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 28), 0u);
  set_budget(0);
  gp0({0x33334444u, 0x55556666u});
  EXPECT_EQ(command().transfer_words, 1u);  // one data word per step
  run_to(128);
  EXPECT_EQ(command().phase, 0u);
  EXPECT_EQ(command().transfer_words, 0u);
  // A VRAM-to-CPU read: bit 27, counted down by GPUREAD.
  gp0({0xC0000000u, xy(0, 0), 1u << 16 | 4u});
  EXPECT_EQ(command().phase, 8u);
  EXPECT_TRUE(source_gpu_runtime_status_bits() & (1u << 27));
  source_gpu_runtime_read();
  source_gpu_runtime_read();
  EXPECT_EQ(command().phase, 0u);
  // Idle with an empty FIFO: ready for a command and a DMA block.
  EXPECT_EQ(source_gpu_runtime_status_bits() & (3u << 27 | 1u << 26), (1u << 26) | (1u << 28));
}

TEST(SourceGpuCommand, Gp1ControlsAndThePalBit) {
  start();
  full_area();
  psx_next_service_cycle = 4321;
  source_gpu_runtime_gp1(0x02000000u);  // changes nothing of the model
  EXPECT_EQ(psx_next_service_cycle, 0u);
  source_gpu_runtime_gp1(0x04000002u);
  EXPECT_EQ(command().dma_direction, 2u);
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 25), 1u << 25);
  source_gpu_runtime_gp1(0x07000000u | 40u << 10 | 30u);
  EXPECT_EQ(clock_now().raster.start, 30u);
  EXPECT_EQ(clock_now().raster.end, 40u);
  source_gpu_runtime_gp1(0x05000000u | 200u << 10);
  EXPECT_EQ(clock_now().raster.y_start, 200u);
  source_gpu_runtime_gp1(0x08000024u);
  EXPECT_EQ(command().display_mode, 0x24u);
  // Reset: FIFO, phase and state back to start values, rasters too.
  set_budget(-7);
  source_gpu_runtime_gp0(0xE1000001u);
  source_gpu_runtime_gp1(0x00000000u);
  EXPECT_EQ(command().queued, 0u);
  EXPECT_EQ(command().budget, 0);
  EXPECT_EQ(command().clip_x1, 0);
  EXPECT_EQ(clock_now().raster.start, 16u);
  EXPECT_EQ(clock_now().raster.end, 256u);
  EXPECT_EXIT(source_gpu_runtime_gp1(0x08000008u), ::testing::ExitedWithCode(2),
              "\\[source-gpu-service\\] unsupported GP1 control at");
}

TEST(SourceGpuCommand, InterlacedPolygonsRespectTheStartFlag) {
  start();
  full_area();
  source_gpu_runtime_gp1(0x08000024u);  // 480-line interlace
  gp0({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)});
  EXPECT_EQ(command().polygons, 1u);
  // A drawing area past line 511 refuses polygons.
  source_gpu_runtime_gp0(0xE4000000u | 600u << 10 | 100u);
  set_budget(0);
  EXPECT_EXIT(gp0({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)}), ::testing::ExitedWithCode(2),
              "error=1");
}

}  // namespace
