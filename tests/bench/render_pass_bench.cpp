// Render transactions per second: the whole checkpoint and rollback of the
// machine around a pass that draws nothing (the renderer's side is a stand-in
// that accepts every pass), on the demo disc's machine and on the machine the
// CPU self-test leaves behind.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_summary.h"
#include "armed_mod_hooks.h"
#include "cdrom/cdrom_session.h"
#include "core/psx_cycles.h"
#include "demo_bench_symbols.h"
#include "headless_driver.h"
#include "render/pass/render_transaction.h"
#include "support/render_pass_stand_in.h"

namespace {

// Every pass accepted; the performance counter stands still (the benchmark
// times the passes itself, not through the pass statistics).
const RenderPassRendererOps kAccepting = [] {
  RenderPassRendererOps ops = render_pass_stand_in();
  ops.perf_counter = [] { return uint64_t{0}; };
  ops.perf_frequency = [] { return uint64_t{1}; };
  return ops;
}();

int keep(CPUState*, void*, uint32_t) { return 1; }

void BM_RenderTransactionNoDrawing(benchmark::State& state) {
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
  const KtbRunResult r = ktb_run_rom(opt);
  if (r.outcome != KtbOutcome::kBreak) {
    state.SkipWithError("the self-test did not run");
    return;
  }
  render_pass_renderer_install(&kAccepting);
  render_pass_reset_session();
  const RenderPassRequest req{16, 32768, 0, 0, 320, 240};
  uint64_t kept = 0;
  for (auto _ : state) kept += static_cast<uint64_t>(psx_mod_render_pass(ktb_cpu(), &req, keep, nullptr));
  if (kept != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a pass was not kept");
  state.counters["transactions_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  render_pass_renderer_install(nullptr);
}
BENCHMARK(BM_RenderTransactionNoDrawing)->Unit(benchmark::kMicrosecond);

// The same on the demo disc's machine, booted by its loader and run into
// its scene: the transactions are taken at the entry of a routine the demo
// calls every frame (draw_background, between two frames and outside any
// exception), through a function-entry hook armed for the run.
struct DemoBench {
  benchmark::State* state;
  uint64_t kept;
  bool done;
};
DemoBench* s_demo = nullptr;

void demo_transactions(CPUState* cpu, uint32_t) {
  DemoBench* b = s_demo;
  if (!b || b->done || psx_cycle_count < 11ull * 33868800ull) return;
  b->done = true;
  render_pass_renderer_install(&kAccepting);
  render_pass_reset_session();
  const RenderPassRequest req{16, 32768, 0, 0, 320, 240};
  for (auto _ : *b->state) b->kept += static_cast<uint64_t>(psx_mod_render_pass(cpu, &req, keep, nullptr));
  render_pass_renderer_install(nullptr);
}

void arm_demo_hook(bool on) {
  using namespace KestralonV4;
  static bool registered = false;
  if (!registered) {
    registered = true;
    psx_mod_register_function_entry_plugin("bench.render_pass", SYM_draw_background, demo_transactions);
  }
  RuntimeMods& s = state();
  s.initialized = on;
  s.plan_installed = on;
  s.committed = ModResolution{};
  s.committed.ok = on;
  if (on) s.committed.plugins.push_back(ModResolution::Plugin{"bench.render_pass", "bench", "passes"});
  mod_runtime_activate_plugins();
}

void BM_RenderTransactionDemoNoDrawing(benchmark::State& state) {
  DemoBench b{&state, 0, false};
  s_demo = &b;
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/demo_loader.rom";
  opt.max_cycles = 12ull * 33868800ull;
  opt.after_init = [](CPUState*, void*) {
    cdrom_init((std::string(KESTRALON_TEST_BINARY_DIR) + "/demo/demo.cue").c_str());
    arm_demo_hook(true);
  };
  const KtbRunResult r = ktb_run_rom(opt);
  arm_demo_hook(false);
  s_demo = nullptr;
  if (r.outcome != KtbOutcome::kTimeout || !b.done) {
    state.SkipWithError(("the demo did not run into its scene: " + std::string(ktb_outcome_name(r.outcome)) + " " +
                         r.reason)
                            .c_str());
    return;
  }
  if (b.kept != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a pass was not kept");
  state.counters["transactions_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTransactionDemoNoDrawing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_RenderTransactionDemoNoDrawing", "transactions_per_s",
                                "render transaction of the demo machine, no drawing", 1000.0, 1.0, "per second"},
                               {"BM_RenderTransactionNoDrawing", "transactions_per_s",
                                "render transaction of the self-test machine, no drawing", 1000.0, 1.0,
                                "per second"}});
}
