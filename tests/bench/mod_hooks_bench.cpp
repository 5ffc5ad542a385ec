// What armed mod hooks cost guest code that does not hit them: the CPU
// self-test in the interpreter with 64 function-entry and 64 instruction
// hooks armed at addresses it never runs, side by side with the same run
// without hooks (alternating, so both see the same machine load). The figure
// is the hooked run's instruction rate over the plain run's (target >= 0.90).
#include <benchmark/benchmark.h>

#include <string>

#include "armed_mod_hooks.h"
#include "bench_summary.h"
#include "headless_driver.h"

namespace {

using namespace KestralonV4;

double run_rate() {
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
  const KtbRunResult r = ktb_run_rom(opt);
  if (r.outcome != KtbOutcome::kBreak || r.break_code != 1 || r.guest_seconds <= 0.0) return 0.0;
  return static_cast<double>(r.interpreted_instructions) / r.guest_seconds;
}

void BM_SelftestWithArmedHooks(benchmark::State& state) {
  double plain = 0.0, hooked = 0.0;
  bool hooked_first = false;
  auto hooked_rate = [] { return ktb_arm_mod_hooks(KtbArmedHooks::kFar) == 64 ? run_rate() : 0.0; };
  // One run first that counts for neither: the first run of a process pays
  // for cold caches and page faults.
  ktb_arm_mod_hooks(KtbArmedHooks::kNone);
  run_rate();
  for (auto _ : state) {
    // Which run goes first alternates, so neither gains from the other's
    // warm caches.
    double a = 0.0, b = 0.0;
    if (hooked_first) b = hooked_rate();
    ktb_arm_mod_hooks(KtbArmedHooks::kNone);
    a = run_rate();
    if (!hooked_first) b = hooked_rate();
    ktb_arm_mod_hooks(KtbArmedHooks::kNone);
    hooked_first = !hooked_first;
    if (a <= 0.0 || b <= 0.0) {
      state.SkipWithError("the self-test did not pass, or the hooks were not armed");
      break;
    }
    plain += a;
    hooked += b;
  }
  state.counters["plain_insns_per_s"] = plain / static_cast<double>(state.iterations());
  state.counters["hooked_insns_per_s"] = hooked / static_cast<double>(state.iterations());
  state.counters["hooked_over_plain"] = plain > 0.0 ? hooked / plain : 0.0;
}
BENCHMARK(BM_SelftestWithArmedHooks)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_SelftestWithArmedHooks/iterations:10", "hooked_over_plain",
                                "interpreter with 64 + 64 mod hooks armed elsewhere, over without", 0.90, 1.0,
                                "x the plain rate"}});
}
