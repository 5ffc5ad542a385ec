// Frame generation's camera fit: one fit between two captured lists of
// 2,000 triangles (6,000 sourced vertices, one view) moved by a small turn
// and shift, as the driver runs it once per plan.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_summary.h"
#include "render/gl/fg_camera_fit.h"

namespace {

void fill(FgPrimList* l, int n, double angle, double tx) {
  uint32_t s = 2024;
  const auto rnd = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) & 0xFFFF) / 65535.0;
  };
  const double c = std::cos(angle), sn = std::sin(angle);
  for (int i = 0; i < n; ++i) {
    FgPrim p{};
    p.index = i;
    p.view = 1;
    p.rect[2] = 320;
    p.rect[3] = 240;
    for (int v = 0; v < 3; ++v) {
      const double x = rnd() * 400 - 200, y = rnd() * 300 - 150, z = 200 + rnd() * 800;
      p.src[v] = static_cast<uint32_t>(3 * i + v + 1);
      p.pos[3 * v] = static_cast<float>(c * x + sn * z + tx);
      p.pos[3 * v + 1] = static_cast<float>(y);
      p.pos[3 * v + 2] = static_cast<float>(-sn * x + c * z);
      p.proj[v] = 256.0f;
    }
    fg_prims_add(l, &p);
  }
}

void BM_CameraFit2000(benchmark::State& state) {
  FgPrimList a{}, b{};
  fill(&a, 2000, 0.0, 0.0);
  fill(&b, 2000, 0.02, 4.0);
  FgFitParams params;
  fg_cam_defaults(&params);
  std::vector<FgPlace> places(3 * b.count);
  FgFit fit{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fg_cam_fit(&a, &b, &params, &fit, places.data()));
  }
  if (!fit.ok) state.SkipWithError("the fit failed");
  state.counters["fits_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
  fg_prims_free(&a);
  fg_prims_free(&b);
}
BENCHMARK(BM_CameraFit2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_CameraFit2000", "fits_per_second",
                                "frame generation camera fit, 2,000-triangle pair", 1000.0, 1.0, "fits/s"}});
}
