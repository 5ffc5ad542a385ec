// The reference GPU timing model's raster clock and service schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/dma_media_jobs.h"
#include "render/sw/source_gpu_probes.h"
#include "source_gpu_util.h"

namespace {

using namespace source_test;

// Runs the clock in service-sized steps up to cycle t.
void step_to(uint64_t t) {
  for (uint64_t c = clock_now().service_cycle + 128; c < t; c += 128) run_to(c);
  run_to(t);
}

TEST(SourceGpuClock, FirstLinePhaseEndsAfter2027Cycles) {
  start();
  EXPECT_EQ(clock_now().gpu_due, 128u);
  EXPECT_EQ(clock_now().dma_due, 128u);
  step_to(2026);
  EXPECT_EQ(clock_now().raster.line_phase, 0u);
  run_to(2027);
  EXPECT_EQ(clock_now().raster.line_phase, 1u);
  EXPECT_EQ(clock_now().raster.remaining, 200u - ((2027ull * 103896 >> 16) - 3212));
  // The command service is never more than 128 cycles ahead.
  for (uint64_t t = 2027; t < 20000; t += 97) {
    run_to(t);
    EXPECT_LE(clock_now().gpu_due - clock_now().service_cycle, 128u);
  }
}

// The lines of each of the next `fields` fields (the value of `lines` at the
// wrap to line 0).
std::vector<uint32_t> field_lines(int fields) {
  std::vector<uint32_t> out;
  uint32_t last_line = clock_now().raster.scanline;
  uint64_t t = clock_now().service_cycle;
  while (static_cast<int>(out.size()) < fields) {
    t += 128;
    run_to(t);
    const SourceGpuRaster r = clock_now().raster;
    if (r.scanline < last_line) out.push_back(last_line + 1);
    last_line = r.scanline;
  }
  return out;
}

TEST(SourceGpuClock, InterlacedFieldsAlternate263And262Lines) {
  start();
  field_lines(1);  // to a field boundary
  EXPECT_EQ(field_lines(3), (std::vector<uint32_t>{263, 263, 263}));
  source_gpu_runtime_gp1(0x08000020u);  // interlace
  field_lines(1);
  const std::vector<uint32_t> seen = field_lines(4);
  EXPECT_EQ(seen[0] + seen[1], 525u);
  EXPECT_EQ(seen[2] + seen[3], 525u);
  EXPECT_NE(seen[0], seen[1]);
}

TEST(SourceGpuClock, ProgressiveBlanksAtThePublishedNtscRate) {
  start();
  std::vector<uint64_t> blanks;
  uint32_t frames = clock_now().raster.frames;
  for (uint64_t t = 128; blanks.size() < 31; t += 128) {
    run_to(t);
    const SourceGpuRaster r = clock_now().raster;
    if (r.frames != frames) {
      frames = r.frames;
      blanks.push_back(r.vblank_cycle);
    }
  }
  const double average = static_cast<double>(blanks.back() - blanks.front()) / 30.0;
  EXPECT_NEAR(average, 566121.3, 0.5);
  EXPECT_NEAR(33868800.0 / average, 59.826, 0.001);
  // Every blank is 566,121 or 566,122 cycles after the one before.
  for (size_t i = 1; i < blanks.size(); ++i) {
    const uint64_t d = blanks[i] - blanks[i - 1];
    EXPECT_TRUE(d == 566121 || d == 566122) << d;
  }
}

TEST(SourceGpuClock, BudgetRefillAndItsCap) {
  start();
  // A budget above the cap keeps its value over any gap.
  set_budget(300);
  step_to(5000);
  EXPECT_EQ(command().budget, 300);
  // 100 refilled over 100 cycles: 300, limited to 256.
  set_budget(100);
  const uint64_t sc = clock_now().service_cycle;
  set_service_field(60, static_cast<uint32_t>(sc));        // serviced_at
  set_service_field(8, static_cast<uint32_t>(sc + 100));   // gpu_due
  set_service_field(16, static_cast<uint32_t>(sc + 128));  // dma_due
  run_to(sc + 100);
  EXPECT_EQ(command().serviced_at, sc + 100);
  EXPECT_EQ(command().budget, 256);
  // A debt is paid back at 2 per cycle.
  set_budget(-100000);
  const uint64_t from = command().serviced_at;
  step_to(from + 5000);
  EXPECT_GT(command().serviced_at, from + 4800);
  EXPECT_EQ(command().budget, -100000 + 2 * static_cast<int64_t>(command().serviced_at - from));
}

TEST(SourceGpuClock, EqualStartAndEndNeverBlank) {
  start();
  source_gpu_runtime_gp1(0x07000000u | 100u << 10 | 100u);
  source_gpu_runtime_gp1(0x05000000u | 40u << 10);
  const uint32_t frames = clock_now().raster.frames;
  step_to(3 * 566122);
  EXPECT_EQ(clock_now().raster.frames, frames);
  EXPECT_EQ(clock_now().raster.blank, 0u);
  // The readout keeps counting from y_start (9 bits).
  const SourceGpuRaster r = clock_now().raster;
  EXPECT_EQ(r.readout_y, (40 + r.y_offset - 1) & 0x1FF);
}

TEST(SourceGpuClock, FrameReturnsAreRequestedAfterTheWrap) {
  start();
  // No request before the first wrap to line 0.
  step_to(200 * 2146);
  EXPECT_EQ(clock_now().request_pending, 0u);
  EXPECT_NE(source_gpu_runtime_cycles_to_event(), 0u);
  // After it, line 256 asks for a return; the model then asks for the CPU
  // boundary at once.
  uint64_t t = clock_now().service_cycle;
  while (!clock_now().request_pending && t < 2 * 566122) run_to(t += 128);
  EXPECT_EQ(clock_now().request_pending, 1u);
  EXPECT_EQ(clock_now().wrapped, 1u);
  EXPECT_EQ(clock_now().raster.scanline, 256u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0u);
  EXPECT_EQ(source_gpu_runtime_set_frame_returns(7), 1);
  SourceGpuClock back;
  source_gpu_runtime_copy_return(&back, nullptr);
  EXPECT_EQ(back.frame_returns, 7u);
}

// The model's next event for the device service is its next service step,
// min(gpu_due, dma_due), whether or not anything waits at it.
TEST(SourceGpuClock, TheNextEventIsTheNextServiceStep) {
  dma_init();
  start();
  for (const int probe_kind : {-1, 2, 0}) {
    g_source_cpu_boundary_probe_kind = probe_kind;
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 128u) << probe_kind;
  }
  // A quad's first word waits in the FIFO for the rest.
  gp0({0x28000000u});
  EXPECT_EQ(command().queued, 1u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 128u);
  g_source_cpu_boundary_probe_kind = -1;
}

// One advance over many steps leaves the model's state byte for byte as
// stopping at every step does.
TEST(SourceGpuClock, TimeKeepingStepsCatchUpExactly) {
  psx_cycle_count = 0;
  dma_init();
  start();
  set_budget(-3000);
  std::vector<uint8_t> at_start(source_gpu_runtime_snapshot_bytes());
  source_gpu_runtime_snapshot_write(at_start.data());
  std::vector<uint8_t> state[2];
  const uint64_t end = 7 * 2146 + 5;
  for (int at_once = 0; at_once < 2; ++at_once) {
    ASSERT_EQ(source_gpu_runtime_snapshot_read(at_start.data(), at_start.size(), 1), 1);
    psx_cycle_count = 0;
    dma_init();
    if (at_once) {
      run_to(end);
    } else {
      for (uint64_t t = 0; t < end;) {
        const SourceGpuClock k = clock_now();
        t = std::min<uint64_t>(std::min(k.gpu_due, k.dma_due), end);
        run_to(t);
      }
    }
    state[at_once].resize(at_start.size());
    source_gpu_runtime_snapshot_write(state[at_once].data());
  }
  EXPECT_EQ(state[0], state[1]);
  EXPECT_NE(state[0], at_start);
  EXPECT_GT(command().budget, -3000);
}

TEST(SourceGpuClock, TimeRunningBackwardsStops) {
  start();
  run_to(1000);
  psx_cycle_count = 999;
  EXPECT_EXIT(source_gpu_runtime_advance(), ::testing::ExitedWithCode(2),
              "\\[source-gpu-service\\] reversed device time at 999");
  EXPECT_EXIT(source_gpu_runtime_gp1(0x01000000u), ::testing::ExitedWithCode(2), "reversed device time");
  EXPECT_EXIT(source_gpu_runtime_dma_write(), ::testing::ExitedWithCode(2), "invalid DMA write time");
}

TEST(SourceGpuClock, OffAnswersAndPerturbation) {
  source_gpu_runtime_stop_for_tests();  // off, whatever test started it before
  EXPECT_EQ(source_gpu_runtime_active(), 0);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0xFFFFFFFFu);
  EXPECT_EQ(source_gpu_runtime_ready(), -2);
  EXPECT_EQ(source_gpu_runtime_set_frame_returns(1), 0);
  EXPECT_EQ(source_gpu_service_perturb("service_cycle"), 0);
  start();
  struct Case {
    const char* name;
    int result;
  } cases[] = {{"service_cycle", 1}, {"service_frame_returns", 1}, {"service_budget", 1},
               {"service_budget_debt", 1}, {"service_cycles", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    const SourceGpuClock before_clock = clock_now();
    const SourceGpuCommandState before = command();
    EXPECT_EQ(source_gpu_service_perturb(c.name), c.result) << (c.name ? c.name : "null");
    if (c.result == 0) {
      EXPECT_EQ(command().budget, before.budget);
      EXPECT_EQ(clock_now().service_cycle, before_clock.service_cycle);
    }
  }
  EXPECT_EQ(clock_now().service_cycle, 1u);
  EXPECT_EQ(clock_now().frame_returns, 1u);
  EXPECT_EQ(command().budget, 1 - 1000000);
  set_budget(INT32_MAX);
  EXPECT_EQ(source_gpu_service_perturb("service_budget"), 0);
  set_budget(INT32_MIN + 5);
  EXPECT_EQ(source_gpu_service_perturb("service_budget_debt"), 0);
}

}  // namespace
