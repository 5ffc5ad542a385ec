// The launcher window's frame rate on the Settings view (target: 60 frames a
// second): whole passes of the window loop (events, ImGui frame, draw,
// OpenGL render, present). An event is queued before each pass so the loop
// never waits for input, which it otherwise does for up to 16 ms. Needs a
// display (make bench runs under the desktop or xvfb-run); without one the
// benchmark reports an error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_summary.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

namespace {

constexpr int kFrames = 120;
double s_frames_per_second = 0;

void keep_busy(int frame, void* user) {
  const LauncherPlatform* p = static_cast<const LauncherPlatform*>(user);
  psx_sdl_push_mouse_motion(psx_sdl_window_id(p->window), 10.0f + static_cast<float>(frame % 7), 500.0f);
}

void BM_LauncherSettingsFrames(benchmark::State& state) {
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, "bench", 1100, 880)) {
    state.SkipWithError("no launcher window (no display?)");
    return;
  }
  ZelvarLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_name = "PLAYSTATION";
  info.player_count = 2;
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  char frames[16];
  std::snprintf(frames, sizeof frames, "%d", kFrames);
  ::setenv("LNG_SMOKE_FRAMES", frames, 1);
  ::unsetenv("LNG_SCRIPT");
  launcher_backend_set_frame_hook(keep_busy, &platform);
  int64_t drawn = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t start = psx_sdl_ticks_ms();
    std::unique_ptr<LauncherModel> model(new LauncherModel());
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    launcher_model_set_view(model.get(), 1);
    platform.close_requested = 0;
    launcher_backend_run(&platform, model.get(), &theme);
    launcher_model_close(model.get());
    drawn += kFrames;
    seconds += static_cast<double>(psx_sdl_ticks_ms() - start) / 1000.0;
  }
  if (seconds > 0) s_frames_per_second = static_cast<double>(drawn) / seconds;
  launcher_backend_set_frame_hook(nullptr, nullptr);
  ::unsetenv("LNG_SMOKE_FRAMES");
  launcher_platform_close(&platform);
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LauncherSettingsFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const int rc = kestralon_bench_main(
      argc, argv, {{"BM_LauncherSettingsFrames/min_time:2.000/real_time", "frames_per_second",
                    "launcher Settings frames", 60, 1, "frames/s"}});
  if (s_frames_per_second > 0) std::printf("launcher Settings frames: %.0f frames/s (target >= 60)\n", s_frames_per_second);
  return rc;
}
