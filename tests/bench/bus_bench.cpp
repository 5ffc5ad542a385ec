// Every guest load and store goes through the bus, and every instruction
// charges the clock: their common paths must stay short.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

namespace {

// Runs its body once per process: the static flag makes later calls return at once, so the
// benchmarks share one machine and a clock that keeps counting.
void init_machine() {
  static bool done = false;
  if (done) return;
  const std::filesystem::path dir = bench_private_folder("kestralon_bench_bios");
  if (dir.empty()) {
    std::fprintf(stderr, "bus bench: no private folder\n");
    std::exit(1);
  }
  const auto path = dir / "bios.rom";
  std::vector<char> rom(kPsxBiosRomBytes, 0);
  // The temporary stream closes at the end of this statement, so the whole image is on disk before
  // memory_init gets its path.
  std::ofstream(path, std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
  memory_init(path.string().c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  psx_cycles_reset_for_boot();
  done = true;
}

void BM_RamWordRead(benchmark::State& state) {
  init_machine();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_read_word(address));
    // Steps one word and wraps within 64 KiB: 0x8001FFFC + 4 masks to 0, giving 0x80010000 again.
    address = 0x80010000u | ((address + 4) & 0xFFFFu);
  }
}
BENCHMARK(BM_RamWordRead);

void BM_RamWordWrite(benchmark::State& state) {
  init_machine();
  uint32_t address = 0x80100000u;
  for (auto _ : state) {
    psx_write_word(address, address);
    address = 0x80100000u | ((address + 4) & 0xFFFFu);
  }
}
BENCHMARK(BM_RamWordWrite);

void BM_CycleCharge(benchmark::State& state) {
  init_machine();
  for (auto _ : state) psx_cyc_charge(1);
  // Reading the count once, after the loop, keeps the total observed without adding to the timed
  // charge.
  benchmark::DoNotOptimize(psx_get_cycle_count());
}
BENCHMARK(BM_CycleCharge);

}  // namespace

BENCHMARK_MAIN();
