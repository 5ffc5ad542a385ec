// What armed mod hooks cost guest code that does not hit them: the CPU
// self-test in the interpreter with 64 function-entry and 64 instruction
// hooks armed at addresses it never runs, side by side with the same run
// without hooks (alternating, so both see the same machine load). The figure
// is the hooked run's instruction rate over the plain run's (target >= 0.90).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_summary.h"
#include "exec/exec_links.h"
#include "headless_driver.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

using namespace KestralonV4;

void entry_hook(CPUState*, uint32_t) {}
void insn_hook(CPUState*, uint32_t) {}

// Arms (or, with false, disarms) the bench plugin's hooks: far above the
// self-test's code, where the guest never runs.
void arm(bool on) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    for (uint32_t i = 0; i < 64; ++i) {
      psx_mod_register_function_entry_plugin("bench.hooks", 0x80600000u + 0x100u * i, entry_hook);
      psx_mod_register_instruction_plugin("bench.hooks", 0x80700000u + 4u * i, 0x24090005u, insn_hook);
    }
  }
  RuntimeMods& s = state();
  s.initialized = on;
  s.plan_installed = on;
  s.committed = ModResolution{};
  s.committed.ok = on;
  if (on) s.committed.plugins.push_back(ModResolution::Plugin{"bench.hooks", "bench", "hooks"});
  mod_runtime_activate_plugins();
}

double run_rate() {
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
  const KtbRunResult r = ktb_run_rom(opt);
  if (r.outcome != KtbOutcome::kBreak || r.break_code != 1 || r.guest_seconds <= 0.0) return 0.0;
  return static_cast<double>(r.interpreted_instructions) / r.guest_seconds;
}

void BM_SelftestWithArmedHooks(benchmark::State& state) {
  double plain = 0.0, hooked = 0.0;
  for (auto _ : state) {
    arm(false);
    const double a = run_rate();
    arm(true);
    const double b = g_psx_mod_function_entry_hooks == 64 && g_psx_mod_instruction_hooks == 64 ? run_rate() : 0.0;
    arm(false);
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
BENCHMARK(BM_SelftestWithArmedHooks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_SelftestWithArmedHooks/iterations:3", "hooked_over_plain",
                                "interpreter with 64 + 64 mod hooks armed elsewhere, over without", 0.90, 1.0,
                                "x the plain rate"}});
}
