// Stereo pairs of the demo's frame on OpenGL at 1x: the demo runs in process
// with the pass driver drawing a pair every frame (each eye re-runs the
// demo's scene routine inside a render pass), shedding off so every pair is
// drawn; the figure is pairs per second of the time the pairs took. A pair
// inside a one-frame period (13.3 ms at 75 Hz) needs 75 per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_summary.h"
#include "demo_stereo.h"
#include "hidden_gl_window.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/render_stereo.h"

namespace {

void BM_StereoPairsDemoOpenGl1x(benchmark::State& state) {
  setenv("PSX_STEREO_SHED", "0", 1);
  unsetenv("PSX_RENDER_PASS_VERIFY");
  HiddenGlWindow window("stereo bench");
  if (!window.window()) {
    state.SkipWithError(window.why()[0] ? window.why() : "no OpenGL window");
    return;
  }
  uint64_t pairs = 0;
  double ms = 0.0;
  for (auto _ : state) {
    demo_stereo::Run run;
    run.seconds = 15;
    run.driver = demo_stereo::Driver::kStereo;
    run.window = window.window();
    const std::string why = demo_stereo::run_demo(run);
    gl_renderer_shutdown();
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    pairs += demo_stereo::sets_published();
    ms += demo_stereo::driver_ms();
  }
  if (pairs == 0 || ms <= 0.0) {
    state.SkipWithError(("no pair was published: " + demo_stereo::failure_text()).c_str());
    return;
  }
  state.counters["pairs_per_s"] = static_cast<double>(pairs) * 1000.0 / ms;
}
BENCHMARK(BM_StereoPairsDemoOpenGl1x)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_StereoPairsDemoOpenGl1x/iterations:1", "pairs_per_s",
                                "stereo pairs of the demo frame, OpenGL 1x", 75.0, 1.0, "pairs/s"}});
}
