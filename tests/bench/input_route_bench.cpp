// Admitting a 1,000,000-frame DualShock route (12 MB read once, compressed
// into steps as it goes; target under 0.5 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "state/input_route.h"
#include "state/session_state.h"
#include "support/test_files.h"

namespace {

// Appends v low byte first whatever the host's byte order: 12 becomes 0C 00 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void BM_AdmitDualShockRoute(benchmark::State& state) {
  test_files::TempDir dir("bench-route");
  const std::string path = (dir / "long.route").string();
  constexpr uint32_t kFrames = 1000000;
  std::vector<uint8_t> file;
  // The header takes 28 bytes, 8 of magic and five 32-bit words; with 12 bytes a frame that makes
  // 12,000,028, reserved once so the vector never regrows.
  file.reserve(28 + 12ull * kFrames);
  file.insert(file.end(), {'P', 'S', 'X', 'R', 'T', 'I', '3', 0});
  put32(file, 3);
  put32(file, 12);
  put32(file, kFrames);
  put32(file, 0);
  put32(file, 0);
  for (uint32_t i = 0; i < kFrames; ++i) {
    put32(file, i + 1);
    // The input changes every 20 frames: 50,000 steps.
    const uint16_t buttons = (i / 20) & 1 ? 0xFFBF : 0xFFFF;
    file.push_back(static_cast<uint8_t>(buttons));
    file.push_back(static_cast<uint8_t>(buttons >> 8));
    // Steps together with the buttons, wrapping after 160 frames: frame index 140 gives 0x87, 160
    // gives 0x80 again. Number, buttons and these six bytes fill the 12-byte record.
    const uint8_t axis = static_cast<uint8_t>(0x80 + ((i / 20) & 7));
    file.insert(file.end(), {axis, 0x80, 0x80, axis, 0, 0});
  }
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    if (!input_route_session_admit(path.c_str())) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("route refused");
      break;
    }
    // The reset runs untimed, so the rate covers admissions alone.
    state.PauseTiming();
    input_route_reset_for_tests();
    state.ResumeTiming();
  }
  state.counters["admissions_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// UseRealTime measures wall time and appends "/real_time" to the benchmark's name, which the row
// in main has to match.
BENCHMARK(BM_AdmitDualShockRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_AdmitDualShockRoute/real_time", "admissions_per_second",
                                "admitting a 1,000,000-frame DualShock route (under 0.5 s)", 2.0, 1.0,
                                "admissions/s"}});
}
