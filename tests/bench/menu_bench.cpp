// The menu library's per-frame costs: the software renderer drawing a full
// 640 x 480 menu (target under 2 ms a frame), and the frame blend and the
// flash guard on a 1920 x 1080 frame (target under 4 ms each).
#include <benchmark/benchmark.h>

#include <vector>

#include "menu/zelvar_flash_guard.h"
#include "menu/zelvar_frame_blend.h"
#include "menu/zelvar_runtime_ui.h"

namespace {

int get_value(void*, const ZelvarRuntimeUiItem* item, int* out) {
  *out = item->max;
  return 1;
}

void BM_SoftwareMenu640x480(benchmark::State& state) {
  ZelvarRuntimeUiStandardDesc d{};
  d.base.title = "Game menu";
  d.base.get = get_value;
  d.base.theme = "psx";
  d.features = (1ull << 22) - 1;
  d.view_modes = 6;
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  zelvar_runtime_ui_open_section(ui, "Graphics");
  zelvar_runtime_ui_set_toast(ui, "Controller", "Player 2 connected");
  std::vector<uint32_t> game(640 * 480);
  for (size_t i = 0; i < game.size(); ++i) game[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  std::vector<uint32_t> frame(game.size());
  for (auto _ : state) {
    frame = game;  // the game's picture under the menu, as a presenter has it
    ui->status_frames = 100;
    zelvar_runtime_ui_render_argb8888(ui, frame.data(), 640, 480, 640 * 4);
    benchmark::DoNotOptimize(frame.data());
  }
  zelvar_runtime_ui_destroy(ui);
}
BENCHMARK(BM_SoftwareMenu640x480)->Unit(benchmark::kMicrosecond);

std::vector<uint32_t> hd_frame(uint32_t seed) {
  std::vector<uint32_t> f(1920 * 1080);
  for (size_t i = 0; i < f.size(); ++i) f[i] = 0xFF000000u | static_cast<uint32_t>((i + seed) * 2654435761u >> 8);
  return f;
}

void BM_FrameBlend1080p(benchmark::State& state) {
  ZelvarFrameBlend* b = zelvar_frame_blend_create();
  std::vector<uint32_t> a = hd_frame(1), c = hd_frame(2);
  zelvar_frame_blend_apply(b, a.data(), 1920, 1080, 1920 * 4);
  for (auto _ : state) {
    zelvar_frame_blend_apply(b, c.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(c.data());
  }
  zelvar_frame_blend_destroy(b);
}
BENCHMARK(BM_FrameBlend1080p)->Unit(benchmark::kMicrosecond);

// A limited frame, the guard's costly case: the averages, the easing of
// every pixel toward the last frame shown, the averages again.
void BM_FlashGuardLimited1080p(benchmark::State& state) {
  ZelvarFlashGuard* g = zelvar_flash_guard_create();
  const std::vector<uint32_t> black(1920 * 1080, 0xFF000000u), white = hd_frame(3);
  std::vector<uint32_t> f;
  int limited = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zelvar_flash_guard_reset(g);
    f = black;
    zelvar_flash_guard_apply(g, f.data(), 1920, 1080, 1920 * 4);
    f = white;
    state.ResumeTiming();
    limited += zelvar_flash_guard_apply(g, f.data(), 1920, 1080, 1920 * 4);
  }
  state.counters["limited"] = benchmark::Counter(limited, benchmark::Counter::kAvgIterations);
  zelvar_flash_guard_destroy(g);
}
BENCHMARK(BM_FlashGuardLimited1080p)->Unit(benchmark::kMicrosecond);

// A frame that passes: the averages and the copy of the frame.
void BM_FlashGuardPassing1080p(benchmark::State& state) {
  ZelvarFlashGuard* g = zelvar_flash_guard_create();
  std::vector<uint32_t> f = hd_frame(4);
  for (auto _ : state) {
    zelvar_flash_guard_apply(g, f.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(f.data());
  }
  zelvar_flash_guard_destroy(g);
}
BENCHMARK(BM_FlashGuardPassing1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
