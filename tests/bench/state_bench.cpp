// Machine snapshots on a machine that has drawn its picture (our colour bars
// program with every device started): a raw capture into a reused buffer
// with VRAM dirty-row tracking on and nothing drawn since the last capture
// (what rewind and rollback rings take every few frames; target under 2 ms),
// and a compressed snapshot in a new buffer (a save state; under 100 ms).
// And the snapshot work of an 8-tick rollback as netplay does it: load a
// ring snapshot through the whole loader, then the 8 replayed ticks' ring
// snapshots (the whole rollback, with the 8 frames emulated again on the
// demo disc, is bench_rollback_replay's); the whole rollback must fit one
// 60 Hz frame, so this part alone at least 60 a second.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_summary.h"
#include "gpu/gpu_vram_dirty.h"
#include "net/game/netplay_snap_ring.h"
#include "net/znet/rbe_snap_ring.h"
#include "state/state_core_link.h"
#include "state/state_test_util.h"

namespace {

void boot_once() {
  static bool booted = false;
  if (booted) return;
  booted = true;
  state_test::boot("colour_bars_forever.rom", 30 * 564480ull);
}

void BM_RawCaptureNoDirtyRows(benchmark::State& state) {
  boot_once();
  gpu_vram_dirty_set_tracking(1);
  uint8_t* buffer = nullptr;
  uint64_t capacity = 0, length = 0;
  boot_state_capture_raw(ktb_cpu(), state_test::bios(), state_test::kEntry, &buffer, &capacity, &length);
  for (auto _ : state) {
    if (!boot_state_capture_raw(ktb_cpu(), state_test::bios(), state_test::kEntry, &buffer, &capacity,
                                &length))
      state.SkipWithError("capture failed");
  }
  if (boot_state_last_vram_dirty_rows() != 0) state.SkipWithError("VRAM rows were copied");
  state.counters["captures_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::free(buffer);
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_RawCaptureNoDirtyRows)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CompressedBufferSave(benchmark::State& state) {
  boot_once();
  for (auto _ : state) {
    uint8_t* buffer = nullptr;
    std::size_t length = 0;
    if (!boot_state_save_buffer(ktb_cpu(), state_test::bios(), state_test::kEntry, &buffer, &length))
      state.SkipWithError("save failed");
    std::free(buffer);
  }
  state.counters["saves_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompressedBufferSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RollbackEightTickSnapshots(benchmark::State& state) {
  boot_once();
  state_core_link_install();
  gpu_vram_dirty_set_tracking(1);
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  const uint32_t bios = state_test::bios();
  if (!netplay_snap_ring_save(ring, 96, ktb_cpu(), bios, state_test::kEntry)) state.SkipWithError("save failed");
  for (uint32_t t = 97; t <= 104; ++t) netplay_snap_ring_save(ring, t, ktb_cpu(), bios, state_test::kEntry);
  for (auto _ : state) {
    if (netplay_snap_ring_load(ring, 96, ktb_cpu(), bios, state_test::kEntry) != 1) state.SkipWithError("load failed");
    for (uint32_t t = 97; t <= 104; ++t)
      if (!netplay_snap_ring_save(ring, t, ktb_cpu(), bios, state_test::kEntry)) state.SkipWithError("save failed");
  }
  state.counters["rollbacks_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  rbe_snap_ring_destroy(ring);
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_RollbackEightTickSnapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_RawCaptureNoDirtyRows/real_time", "captures_per_second",
        "raw snapshot, no dirty VRAM rows (under 2 ms each)", 500.0, 1.0, "captures/s"},
       {"BM_CompressedBufferSave/real_time", "saves_per_second",
        "compressed snapshot in a buffer (under 100 ms each)", 10.0, 1.0, "saves/s"},
       {"BM_RollbackEightTickSnapshots/real_time", "rollbacks_per_second",
        "8-tick rollback: ring load and 8 ring snapshots (within a 60 Hz frame)", 60.0, 1.0, "rollbacks/s"}});
}
