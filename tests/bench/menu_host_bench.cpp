// The in-game menus' per-frame costs: recording a present in the video
// telemetry (a clock read, a few atomics and a ring store), the cadence
// statistics over a full ring (sorting 4096 intervals, on request only),
// and fetching an unchanged save-state panel (nothing is redrawn) against
// redrawing it.
#include <benchmark/benchmark.h>

#include "menu/psx_savestate_menu.h"
#include "menu/video_telemetry.h"

namespace {

void BM_TelemetryPresent(benchmark::State& state) {
  psx_video_telemetry_reset_for_tests();
  for (auto _ : state) psx_video_telemetry_present(1);
}
BENCHMARK(BM_TelemetryPresent);

void BM_TelemetryCadenceFullRing(benchmark::State& state) {
  psx_video_telemetry_reset_for_tests();
  uint64_t t = 0;
  for (int i = 0; i < 5000; ++i) psx_video_telemetry_present_at(1, t += 16000 + (i % 7) * 100);
  for (auto _ : state) {
    PsxVideoCadence c{};
    benchmark::DoNotOptimize(psx_video_telemetry_cadence(0, 0, &c));
  }
}
BENCHMARK(BM_TelemetryCadenceFullRing)->Unit(benchmark::kMicrosecond);

void BM_SavestatePanelUnchanged(benchmark::State& state) {
  psx_savestate_menu_set_state(1, 0);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  psx_savestate_menu_overlay_image(&px, &w, &h);
  for (auto _ : state) benchmark::DoNotOptimize(psx_savestate_menu_overlay_image(&px, &w, &h));
  psx_savestate_menu_set_state(0, 0);
}
BENCHMARK(BM_SavestatePanelUnchanged);

void BM_SavestatePanelRedraw(benchmark::State& state) {
  psx_savestate_menu_set_state(1, 0);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  for (auto _ : state) {
    psx_savestate_menu_note_slots_changed();
    benchmark::DoNotOptimize(psx_savestate_menu_overlay_image(&px, &w, &h));
  }
  psx_savestate_menu_set_state(0, 0);
}
BENCHMARK(BM_SavestatePanelRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
