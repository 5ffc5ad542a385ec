// Frames per second of our guest frame loop source_models.rom (linked-list
// drawing, uploads, an MDEC movie, SPU DMA, counter polls and many
// interrupts) with every reference timing model on: the cycle-exact GPU
// model and its source-exact raster, the DMA and MDEC source models, the
// reference root counters and the NTSC raster clock. Reported as a multiple
// of real time (59.826 frames per second, the reference's NTSC rate). The
// models start once per process, so each run is a child process; its time
// is measured around it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_summary.h"
#include "source_models_driver.h"

namespace {

constexpr uint32_t kFrames = 180;

void BM_SourceModelsAllOn(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    SourceModelsRun run;
    run.frames = kFrames;
    const auto t0 = std::chrono::steady_clock::now();
    const int status = source_models_fork(run);
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("the run did not end at its last frame return");
      break;
    }
    seconds += std::chrono::duration<double>(t1 - t0).count();
  }
  const double fps = seconds > 0.0 ? kFrames / seconds : 0.0;
  state.counters["frames"] = kFrames;
  state.counters["fps"] = fps;
  state.counters["x_realtime"] = fps / 59.826;
}
BENCHMARK(BM_SourceModelsAllOn)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_SourceModelsAllOn/iterations:1", "x_realtime",
                                "guest frame loop with every reference timing model on (source_models)",
                                1.0, 1.0, "x real time"}});
}
