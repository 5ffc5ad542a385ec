// The CPU self-test's main() compiled by the overlay toolchain from its own
// capture, against the interpreter running the same function on the same
// machine. Aim: the compiled code 10 times faster; the target line asks for
// at least 5 times, measured side by side in one process (the ratio of the
// interpreted run's median over the compiled run's, the two alternating, so
// machine noise cancels).
//
// The target line times warm calls (the library already loaded, as a game
// runs); BM_SelftestFirstCallCompiledOverInterpreted times the first call
// after each start of the loader, which includes loading the library.
//
// Set-up (once): the self-test runs in the interpreter with capture on, the
// capture is compiled with gcc into a private cache. Each iteration then
// calls main() (re-entrant: every section starts from its own state) through
// the back end's call entry and checks that it returned 0 (all sections
// agree with the host build). The clock covers main() alone: crt0's bss
// clear before it, the same for both runs, is not the function's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/psx_bios_backend.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_session.h"
#include "exec/precise_slice.h"
#include "exec/slice_diag.h"
#include "bench_summary.h"
#include "selftest_symbols.h"
#include "toolchain/toolchain_support.h"

namespace {

using namespace toolchain_test;
namespace fs = std::filesystem;

constexpr uint32_t kReturn = 0x801FFF00u;  // main's return address: never executed
constexpr uint32_t kStack = 0x801FFE00u;

struct Prepared {
  std::unique_ptr<test_files::TempDir> dir;
  fs::path cache;
  fs::path slices_cache;  // the same capture compiled with the precise-slice gate
  TestGame game;
  bool ok = false;
  std::string error;
};

Prepared& prepared() {
  static Prepared p = [] {
    Prepared out;
    out.dir = std::make_unique<test_files::TempDir>("overlay-bench");
    out.game = write_test_game(out.dir->path());
    out.cache = out.dir->path() / "cache";
    const fs::path store = out.dir->path() / "overlay_captures.json";
    overlay_capture_reset_for_tests();
    overlay_capture_set_path(store.c_str());
    overlay_capture_set_enabled(1);
    KtbRunOptions opt;
    opt.rom_path = guest_rom("selftest").string();
    const KtbRunResult r = ktb_run_rom(opt);
    if (r.outcome != KtbOutcome::kBreak || r.break_code != 1) {
      out.error = "the self-test did not pass in the interpreter";
      return out;
    }
    fntrace_mark_game_started(ktb_cpu());
    const uint32_t word = 0;
    overlay_capture_on_dma(0x801FF000u, 4, &word);
    overlay_capture_write_json();
    overlay_capture_wait_pending();
    const ProcessResult c = run_process(compile_command(store, out.game, out.cache, "gcc"));
    if (c.status != 0) {
      out.error = "the toolchain failed: " + c.output;
      return out;
    }
    out.slices_cache = out.dir->path() / "cache-slices";
    const ProcessResult cs = run_process(compile_command(store, out.game, out.slices_cache, "gcc", true));
    if (cs.status != 0) {
      out.error = "the toolchain failed (precise slices): " + cs.output;
      return out;
    }
    out.ok = true;
    return out;
  }();
  return p;
}

// What crt0 does before main(): bss cleared, the stack and the return
// address set. Not main()'s own work, so the timed calls make it before
// their clock starts.
void enter_main() {
  CPUState* cpu = ktb_cpu();
  for (uint32_t a = SYM___bss_start; a < SYM___bss_end; a += 4) cpu->write_word(a, 0);
  cpu->gpr[29] = kStack;
  cpu->gpr[31] = kReturn;
  cpu->pc = 0;
}

// One call of main() after enter_main(): v0 is 0 when every section matched.
// (Out of line, so a profiler can count it alone.)
[[gnu::noinline]] bool run_main() {
  CPUState* cpu = ktb_cpu();
  psx_dispatch_call(cpu, SYM_main, kReturn);
  return cpu->gpr[2] == 0;
}

bool call_main() {
  enter_main();
  return run_main();
}

// One call of main() timed alone (seconds; negative when a section failed).
double timed_main() {
  enter_main();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = run_main();
  const auto t1 = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void run_bench(benchmark::State& state, bool native) {
  Prepared& p = prepared();
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  if (native) overlay_loader_init(p.cache.c_str(), p.game.id.c_str(), p.game.config_hash);
  for (auto _ : state) {
    state.PauseTiming();
    enter_main();
    state.ResumeTiming();
    if (!run_main()) {
      state.SkipWithError("main() failed");
      break;
    }
  }
  uint64_t dispatches = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &dispatches, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  state.counters["native_dispatches"] = static_cast<double>(dispatches);
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
}

void BM_SelftestInterpreted(benchmark::State& state) { run_bench(state, false); }
void BM_SelftestCompiled(benchmark::State& state) { run_bench(state, true); }
BENCHMARK(BM_SelftestInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelftestCompiled)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs the benchmark's iterations as rounds of calls, each round a run of
// calls timed one way, then a run timed the other way (`timed(false)` into
// `off`, `timed(true)` into `on`; a negative time is a failed call), ten
// rounds an iteration, which way goes first alternating. The first call of
// each run is made but not kept: it meets the host's caches as the other
// way left them, which is no warm call's lot in a game, where the same code
// runs frame after frame. Stops at the first failure (or at once when `ok`
// is false) and says whether all ran.
template <class Timed>
bool alternate_runs(benchmark::State& state, Timed&& timed, std::vector<double>& off, std::vector<double>& on,
                    bool ok = true) {
  constexpr int kKept = 4;  // calls kept of each run
  bool on_first = false;
  for (auto _ : state) {
    for (int k = 0; k < 10 && ok; ++k) {
      for (const bool way : {on_first, !on_first}) {
        ok = ok && timed(way) >= 0.0;
        for (int i = 0; i < kKept && ok; ++i) {
          const double t = timed(way);
          if (t < 0.0) ok = false;
          else (way ? on : off).push_back(t);
        }
      }
      on_first = !on_first;
    }
    if (!ok) break;
  }
  return ok;
}

// Runs the benchmark's iterations as pairs of calls timed one way and the
// other (`timed(false)` into `off`, `timed(true)` into `on`; a negative
// time is a failed call), ten pairs an iteration, which way goes first
// alternating so neither always meets the other's caches. Stops timing at
// the first failure (or at once when `ok` is false) and says whether all ran.
template <class Timed>
bool alternate(benchmark::State& state, Timed&& timed, std::vector<double>& off, std::vector<double>& on,
               bool ok = true) {
  bool on_first = false;
  for (auto _ : state) {
    for (int k = 0; k < 10 && ok; ++k) {
      const double a = timed(on_first);
      const double b = timed(!on_first);
      if (a < 0.0 || b < 0.0) {
        ok = false;
        break;
      }
      (on_first ? on : off).push_back(a);
      (on_first ? off : on).push_back(b);
      on_first = !on_first;
    }
  }
  return ok;
}

// The target line's figure: warm calls, as a game runs them. Interpreted and
// compiled calls of main() alternating in one process, each call timed
// alone, the ratio of the medians. The loader is started on the cache once
// and one compiled call loads the library, outside the timing; then the
// compiled calls run with the loader active (the library already taken) and
// the interpreted ones with it inactive, so no interpreted call dispatches
// to compiled code (checked: the native dispatch count does not move during
// them). (The interpreted calls still find the compiled code's pages
// watched; only stores into its words take the general store path there.)
void BM_SelftestCompiledOverInterpreted(benchmark::State& state) {
  Prepared& p = prepared();
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  auto dispatched = [] {
    uint64_t d = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    return d;
  };
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  overlay_loader_init(p.cache.c_str(), p.game.id.c_str(), p.game.config_hash);
  bool ok = call_main();  // loads the library
  uint64_t native_dispatches = 0, interpreted_dispatches = 0;
  auto timed = [&](bool native) {
    overlay_loader_set_active(native ? 1 : 0);
    const uint64_t d0 = dispatched();
    const double t = timed_main();
    (native ? native_dispatches : interpreted_dispatches) += dispatched() - d0;
    return t;
  };
  // One call of each first that counts for neither.
  ok = ok && timed(false) >= 0.0 && timed(true) >= 0.0;
  std::vector<double> interp, native;
  ok = alternate_runs(state, timed, interp, native, ok);
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  if (!ok) {
    state.SkipWithError("main() failed");
    return;
  }
  if (native_dispatches == 0 || interpreted_dispatches != 0) {
    state.SkipWithError(native_dispatches == 0 ? "no native dispatch" : "an interpreted call ran compiled code");
    return;
  }
  state.counters["interpreted_ms"] = median(interp) * 1e3;
  state.counters["compiled_ms"] = median(native) * 1e3;
  state.counters["compiled_over_interpreted"] = median(interp) / median(native);
}
BENCHMARK(BM_SelftestCompiledOverInterpreted)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first call after the loader starts: interpreted and compiled calls of
// main() alternating in one process, each call timed alone: the interpreted
// call with the overlay loader reset (as a run without compiled code has
// it), the compiled one with it started on the cache (outside the timed
// call), so the compiled call also loads its library (lazily, at its first
// dispatch: the library's load and symbol lookup, the manifest's checks
// against RAM) on cold host caches.
void BM_SelftestFirstCallCompiledOverInterpreted(benchmark::State& state) {
  Prepared& p = prepared();
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  uint64_t dispatches = 0;
  auto timed = [&](bool native) {
    overlay_loader_reset_for_tests();
    overlay_cache_reset_for_tests();
    if (native) overlay_loader_init(p.cache.c_str(), p.game.id.c_str(), p.game.config_hash);
    const double t = timed_main();
    if (native) {
      uint64_t d = 0;
      overlay_loader_get_counters(nullptr, nullptr, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
      dispatches += d;
    }
    return t;
  };
  // One call of each first that counts for neither (cold caches).
  timed(false);
  timed(true);
  std::vector<double> interp, native;
  if (!alternate(state, timed, interp, native)) state.SkipWithError("main() failed");
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  if (interp.empty() || native.empty() || dispatches == 0) {
    if (dispatches == 0) state.SkipWithError("no native dispatch");
    return;
  }
  state.counters["interpreted_ms"] = median(interp) * 1e3;
  state.counters["compiled_ms"] = median(native) * 1e3;
  state.counters["compiled_over_interpreted"] = median(interp) / median(native);
}
BENCHMARK(BM_SelftestFirstCallCompiledOverInterpreted)->Unit(benchmark::kMillisecond)->Iterations(5);

// The self-test compiled with the precise-slice gate before every block and
// run with precise slices on, against the plain compile with them off,
// alternating in one process: the figure is the plain call's median over
// the sliced call's (1.0: the gate costs nothing).
void BM_SelftestPreciseSlicesOverPlain(benchmark::State& state) {
  Prepared& p = prepared();
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  auto timed = [&](bool slices) {
    overlay_loader_reset_for_tests();
    overlay_cache_reset_for_tests();
    const fs::path& cache = slices ? p.slices_cache : p.cache;
    overlay_loader_init(cache.c_str(), p.game.id.c_str(), p.game.config_hash);
    g_psx_precise_slice = slices ? 1 : 0;
    const double t = timed_main();
    g_psx_precise_slice = 0;
    return t;
  };
  timed(false);
  timed(true);
  std::vector<double> plain, sliced;
  if (!alternate_runs(state, timed, plain, sliced)) state.SkipWithError("main() failed");
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  if (plain.empty() || sliced.empty()) return;
  state.counters["plain_ms"] = median(plain) * 1e3;
  state.counters["sliced_ms"] = median(sliced) * 1e3;
  state.counters["sliced_over_plain"] = median(plain) / median(sliced);
  state.counters["slices_fired"] = static_cast<double>(g_slice_fired);
}
BENCHMARK(BM_SelftestPreciseSlicesOverPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_SelftestCompiledOverInterpreted/iterations:5", "compiled_over_interpreted",
                                "compiled self-test", 5.0, 1.0, "x the interpreter"},
                               {"BM_SelftestPreciseSlicesOverPlain/iterations:5", "sliced_over_plain",
                                "compiled self-test, precise slices on", 0.75, 1.0, "x the run with them off"}});
}
