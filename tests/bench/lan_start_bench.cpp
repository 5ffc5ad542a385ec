// A LAN match's start: from the host's START in its launcher to both players'
// sessions running (target: at most 1.5 s). Two launchers of the product in
// two network namespaces on a private X server, driven through their netplay
// callbacks by the LAN check's bench mode, which prints the figure. Needs
// Xvfb, xdotool and user namespaces; without them the benchmark reports an
// error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_summary.h"

namespace {

void BM_LanStartToRunning(benchmark::State& state) {
  const std::string bin = KESTRALON_TEST_BINARY_DIR;
  const std::string cmd = "/usr/bin/python3 '" + std::string(KESTRALON_TEST_SOURCE_DIR) +
                          "/tests/launcher/window/check_launcher_lan.py' --bench '" + bin +
                          "/bin/kestralon_bundled' '" + KESTRALON_GUEST_ROM + "' '" + KESTRALON_DEMO_CUE + "' 2>&1";
  double worst = 0;
  for (auto _ : state) {
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("cannot run the LAN check");
      return;
    }
    char line[4096];
    double ms = -1;
    std::string all;
    while (std::fgets(line, sizeof line, p)) {
      all += line;
      std::sscanf(line, "start_to_running_ms=%lf", &ms);
    }
    ::pclose(p);
    if (ms < 0) {
      std::fprintf(stderr, "%s", all.c_str());
      state.SkipWithError("the LAN match did not start (no Xvfb, xdotool or namespaces?)");
      return;
    }
    if (ms > worst) worst = ms;
  }
  state.counters["start_to_running_ms"] = worst;
}
BENCHMARK(BM_LanStartToRunning)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_LanStartToRunning/iterations:3/real_time", "start_to_running_ms",
                                "worst of 3 LAN starts, START to both sessions running", 1500, 1, "ms", true}});
}
