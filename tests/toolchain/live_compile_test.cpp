// The whole loop while the game runs: a long-running guest program (a
// drawing loop redrawing every frame) is captured by the periodic capture,
// compiled by the bundled toolchain in a child process, and picked up by the
// loader's rescan, all within one run; from then on its code runs natively.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/crash_trace.h"
#include "debug/debug_server.h"
#include "exec/autocompile.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_session.h"
#include "gpu/gpu.h"
#include "toolchain_support.h"

namespace fs = std::filesystem;
using namespace toolchain_test;

namespace {

struct Live {
  bool activated = false;
  uint64_t frames = 0;
  uint64_t native_at = 0;  // the frame native dispatches were first seen
  uint64_t native = 0;
  std::chrono::steady_clock::time_point deadline;
};
Live s_live;

uint64_t native_dispatches() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}

// What the host frame does for the overlay machinery, once per vertical
// blank; and, as the CD-ROM would after the game started, the first DMA.
void live_frame() {
  if (!s_live.activated) {
    s_live.activated = true;
    fntrace_mark_game_started(ktb_cpu());
    const uint32_t word = 0;
    overlay_capture_on_dma(0x801FF000u, 4, &word);
  }
  ++s_frame_count;
  ++s_live.frames;
  overlay_autocapture_tick();
  code_provider_active()->poll_main();
  s_live.native = native_dispatches();
  if (s_live.native > 0 && s_live.native_at == 0) s_live.native_at = s_live.frames;
  if (s_live.native_at != 0 && s_live.frames > s_live.native_at + 30) psx_fatal_halt("live run done");
  // The compiler works beside the guest, in a child process on the host's
  // clock. Until its code arrives each frame leaves the host a moment, as a
  // paced host frame would: on a busy machine a guest running far ahead of
  // real time would otherwise play out its frames before the compiler has
  // had its turn. The wait is bounded in wall time instead.
  if (s_live.native_at == 0) {
    if (std::chrono::steady_clock::now() > s_live.deadline) psx_fatal_halt("no native code within two minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void install(CPUState*, void*) { gpu_set_vblank_callback(live_frame); }

TEST(LiveOverlayCompile, ALongRunningProgramIsCapturedCompiledAndRunsNatively) {
  test_files::TempDir dir("live");
  const TestGame game = write_test_game(dir.path());
  const fs::path store = dir / "overlay_captures.json";
  const fs::path cache = dir / "cache";
  overlay_capture_reset_for_tests();
  autocompile_reset_for_tests();
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  fntrace_reset_for_tests();
  s_live = Live{};
  s_live.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);

  // The overlay worker's part.
  ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
  overlay_capture_set_enabled(1);
  overlay_loader_init(cache.c_str(), game.id.c_str(), game.config_hash);
  autocompile_set_cache_paths(cache.c_str(), store.c_str());
  const std::vector<std::string> argv = compile_command(store, game, cache, "tcc");
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  autocompile_configure_argv(text, argv, dir.path().c_str());
  ASSERT_EQ(autocompile_configured(), 1);
  overlay_autocapture_set_enabled(1);
  code_provider_init("tcc", 1);

  KtbRunOptions opt;
  opt.rom_path = guest_rom("draw_heavy").string();
  opt.max_cycles = 1000000ull * 564480ull;  // (a backstop: the wait above ends first)
  opt.after_init = install;
  const KtbRunResult r = ktb_run_rom(opt);
  autocompile_shutdown();
  gpu_set_vblank_callback(nullptr);

  char status[4096];
  autocompile_status_json(status, sizeof status);
  EXPECT_EQ(r.outcome, KtbOutcome::kHalt) << r.reason << "\n" << status;
  EXPECT_EQ(r.reason, "live run done") << status;
  uint32_t triggers = 0;
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_GE(triggers, 1u) << status;
  EXPECT_NE(std::string(status).find("\"rescans\":"), std::string::npos);
  EXPECT_EQ(std::string(status).find("\"rescans\":0,"), std::string::npos) << status;
  EXPECT_GT(s_live.native, 0u) << status;
  EXPECT_TRUE(fs::exists(store));

  overlay_capture_reset_for_tests();
  autocompile_reset_for_tests();
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  fntrace_reset_for_tests();
}

}  // namespace
