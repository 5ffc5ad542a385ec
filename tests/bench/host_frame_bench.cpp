// Headless frames per second of a drawing-heavy guest program (our colour
// bars and 64 textured sprites redrawn every frame) and of a still picture
// whose program polls for every vertical blank (or waits on its interrupt
// handler's counter), with the host frame
// at every vertical blank as in a headless run: offline frames are not paced
// and nothing is presented. Reported as frames per second and as a multiple
// of real time (59.94 frames per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_summary.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/session/host_frame.h"
#include "host/startup/start_choices.h"

namespace {

constexpr uint64_t kFrames = 300;
constexpr uint64_t kNtscCyclesPerFrame = 564480;

void install_host_frame(CPUState*, void*) { gpu_set_vblank_callback(sdl_vblank_present); }

// Runs `rom` headless for kFrames frames' worth of guest cycles with the host
// frame at every vertical blank, and reports frames per second.
void run_headless(benchmark::State& state, const char* rom) {
  g_headless = 1;
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + rom;
  opt.max_cycles = kFrames * kNtscCyclesPerFrame;
  opt.after_init = install_host_frame;
  uint64_t frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const uint64_t before = s_frame_count;
    const auto t0 = std::chrono::steady_clock::now();
    const KtbRunResult r = ktb_run_rom(opt);
    const auto t1 = std::chrono::steady_clock::now();
    if (r.outcome != KtbOutcome::kTimeout) {
      state.SkipWithError(("the program stopped: " + r.reason).c_str());
      break;
    }
    frames += s_frame_count - before;
    seconds += std::chrono::duration<double>(t1 - t0).count();
  }
  const double fps = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["headless_fps"] = fps;
  state.counters["x_realtime"] = fps / 59.94;
}

void BM_HeadlessDrawHeavy(benchmark::State& state) { run_headless(state, "draw_heavy.rom"); }
BENCHMARK(BM_HeadlessDrawHeavy)->Unit(benchmark::kMillisecond)->Iterations(1);

// The picture held still while the guest waits for every vertical blank by
// polling the interrupt status register: the cost of an idle frame.
void BM_HeadlessColourBarsForever(benchmark::State& state) { run_headless(state, "colour_bars_forever.rom"); }
BENCHMARK(BM_HeadlessColourBarsForever)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same picture waiting as games do, on a counter its vertical-blank
// interrupt handler bumps: no I/O access per pass of the wait loop.
void BM_HeadlessColourBarsIrq(benchmark::State& state) { run_headless(state, "colour_bars_irq.rom"); }
BENCHMARK(BM_HeadlessColourBarsIrq)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_HeadlessColourBarsForever/iterations:1", "x_realtime",
        "headless still picture polling I_STAT (colour_bars_forever)", 10.0, 1.0, "x real time"},
       {"BM_HeadlessColourBarsIrq/iterations:1", "x_realtime",
        "headless still picture waiting on its vblank handler (colour_bars_irq)", 6.0, 1.0,
        "x real time"},
       {"BM_HeadlessDrawHeavy/iterations:1", "x_realtime", "headless drawing-heavy program (draw_heavy)",
        5.0, 1.0, "x real time"}});
}
