// Idle skip over a compiled wait (PSX_IDLE_SKIP=1): the idle_wait program
// waits for every vertical blank in a function its test overlay holds
// compiled (tests/exec/overlays/idle_overlay.c), with an interrupt check at
// the loop head after every pass, and ends after its frames. Reported as
// frames per second of guest run and as a multiple of real time (59.94
// frames per second), with idle skip on (the target) and off (for
// comparison). The machine is headless: the host frame runs at every
// vertical blank, offline frames are not paced and nothing is presented.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "bench_process.h"
#include "bench_summary.h"
#include "core/psx_idle_skip.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/session/host_frame.h"
#include "host/startup/start_choices.h"

namespace {

const std::string kBuild = KESTRALON_TEST_BINARY_DIR;
constexpr double kFrames = 120.0;  // IDLE_FRAMES of the program
const char* const kTag = "testgame/gcc/linux-x64/cg19_68ad6057_gc00000000_f0";

// A private copy of the test cache (the loader opens nothing that others
// could write), removed at the end.
struct Cache {
  std::filesystem::path root;
  Cache() {
    root = bench_private_folder("kestralon_idle_bench");
    if (root.empty()) return;
    const std::filesystem::path from = std::filesystem::path(kBuild) / "tests/exec/overlays/idle_cache" / kTag;
    std::filesystem::path to = root;
    for (const auto& part : std::filesystem::path(kTag)) {
      to /= part;
      std::filesystem::create_directory(to);
      chmod(to.c_str(), 0755);
    }
    for (const char* f : {"00100000_00000001.so", "00100000_00000001.ranges"}) {
      std::filesystem::copy_file(from / f, to / f);
      chmod((to / f).c_str(), 0755);
    }
  }
  ~Cache() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

struct Setup {
  const Cache* cache;
  int idle_skip;
};

void prepare(CPUState*, void* user) {
  const auto* setup = static_cast<const Setup*>(user);
  gpu_set_vblank_callback(sdl_vblank_present);
  g_idle_skip_enabled = setup->idle_skip;
  overlay_loader_reset_for_tests();
  overlay_loader_set_cache_identity(setup->cache->root.c_str(), "testgame", 0);
  scan_cache_dir();
  for (const CacheIndexEntry& e : overlay_cache_index()) load_one_dll_impl(e.path, nullptr);
  overlay_loader_set_active(1);
  overlay_loader_set_irq_post_pump(1);
}

void run(benchmark::State& state, int idle_skip) {
  g_headless = 1;
  Cache cache;
  Setup setup{&cache, idle_skip};
  KtbRunOptions opt;
  opt.rom_path = kBuild + "/guest/idle_wait.rom";
  opt.max_cycles = 4 * 120 * 564480ull;
  opt.after_init = prepare;
  opt.user = &setup;
  double frames = 0.0, seconds = 0.0;
  for (auto _ : state) {
    const KtbRunResult r = ktb_run_rom(opt);
    if (r.outcome != KtbOutcome::kBreak || r.break_code != 1) {
      state.SkipWithError(("the program did not end as it should: " + r.reason).c_str());
      break;
    }
    frames += kFrames;
    seconds += r.guest_wall_seconds;
  }
  overlay_loader_reset_for_tests();
  g_idle_skip_enabled = -1;
  const double fps = seconds > 0.0 ? frames / seconds : 0.0;
  state.counters["headless_fps"] = fps;
  state.counters["x_realtime"] = fps / 59.94;
}

void BM_CompiledWaitIdleSkip(benchmark::State& state) { run(state, 1); }
BENCHMARK(BM_CompiledWaitIdleSkip)->Unit(benchmark::kMillisecond);

void BM_CompiledWaitNoIdleSkip(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_CompiledWaitNoIdleSkip)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_CompiledWaitIdleSkip", "x_realtime",
        "headless compiled vertical-blank wait with idle skip (idle_wait)", 30.0, 1.0, "x real time"}});
}
