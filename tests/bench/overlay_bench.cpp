// The overlay test program's checksum function (FNV-1a over 4 KiB) run by the
// interpreter and by its compiled overlay (the gcc build of the test cache),
// on the same machine and data. The compiled run should be at least ten times
// faster: "speedup" reports the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_process.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"
#include "ov_symbols.h"
#include "test_bios_host.h"

namespace {

// Sets up an emulated machine holding the guest program and its data, loads the compiled library
// for it, and calls the same checksum function through two dispatch paths. Machine does the set-up
// once per benchmark call, outside the timed loop, and its two run methods share one CPU state,
// reading the result from the same register. The core is reached through free functions with
// shared state, so only one Machine should live at a time.
const std::string kBuild = KESTRALON_TEST_BINARY_DIR;
// The regions must stay apart: code from here up, the return address above it, then 4 KiB of data
// ending at 0x80181000, and the stack growing down from 0x801FFF00.
constexpr uint32_t kText = 0x80100000u;
constexpr uint32_t kData = 0x80180000u;
constexpr uint32_t kBytes = 4096;
constexpr uint32_t kReturn = 0x80170000u;  // where the interpreter hands back

struct Machine {
  CPUState cpu{};
  std::filesystem::path cache;
  // Stays false when set-up stops early or the library does not load; callers check it before
  // running anything.
  bool ok = false;

  Machine() {
    psx_links_reset();
    host_install_core_links();
    const PsxBiosBackend* backend = kestralon_test_bios_install();
    psx_cpu_state_reset(&cpu);
    psx_cycles_reset_for_boot();
    psx_bios_activate(backend);
    psx_cpu_state_power_on(&cpu);
    memory_init((kBuild + "/guest/selftest.rom").c_str());
    psx_cpu_state_attach(&cpu);
    timers_init();
    interrupts_init();
    gpu_init();
    // The program's code where it was linked, and the data.
    std::ifstream in(kBuild + "/guest/overlay.bin", std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
      uint32_t w = 0;
      // Guest words are little-endian: bytes 78 56 34 12 become 0x12345678. The cast to uint8_t
      // keeps a byte of 0x80 or more from sign-extending over the higher ones.
      for (int b = 0; b < 4; ++b) w |= static_cast<uint32_t>(static_cast<uint8_t>(image[i + b])) << (8 * b);
      psx_write_word(kText + static_cast<uint32_t>(i), w);
    }
    // A fixed pattern, so both paths hash the same input; the product wraps at 32 bits, giving
    // 0x78DDE6C4 for the word at offset 4.
    for (uint32_t i = 0; i < kBytes; i += 4) psx_write_word(kData + i, i * 0x9E3779B1u);
    // A private copy of the gcc library, since the loader opens nothing that
    // others could write.
    cache = bench_private_folder("kestralon_overlay_bench");
    if (cache.empty()) return;
    const std::filesystem::path from =
        std::filesystem::path(kBuild) / "tests/exec/overlays/cache/testgame/gcc/linux-x64/cg19_68ad6057_gc00000000_f0";
    for (const char* f : {"00100000_00000001.so", "00100000_00000001.ranges"}) {
      std::filesystem::copy_file(from / f, cache / f);
      // Mode 0755 leaves write permission to the owner alone, whatever mode the copied file had.
      chmod((cache / f).c_str(), 0755);
    }
    overlay_loader_reset_for_tests();
    ok = load_one_dll_impl((cache / "00100000_00000001.so").c_str(), nullptr) > 0;
    overlay_loader_set_active(1);
  }
  // The loader is reset before the files it was given are deleted. The error_code form keeps a
  // failed delete from throwing out of the destructor.
  ~Machine() {
    overlay_loader_reset_for_tests();
    std::error_code ec;
    if (!cache.empty()) std::filesystem::remove_all(cache, ec);
  }

  // Sets the MIPS call registers: a0 the data, a1 its length, sp the stack, ra the return address.
  // Each run needs this afresh, because a called function may overwrite the argument registers.
  void args() {
    cpu.gpr[4] = kData;
    cpu.gpr[5] = kBytes;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = kReturn;
  }
  // Native execution is off just for this call, so the checksum is not handed to its compiled
  // version, and on again afterwards for native(). The result is v0, register 2.
  uint32_t interpreted() {
    args();
    overlay_loader_set_native_exec(0);
    dirty_ram_dispatch(&cpu, OV_ADDR_ov_checksum, kReturn);
    overlay_loader_set_native_exec(1);
    return cpu.gpr[2];
  }
  uint32_t native() {
    args();
    overlay_loader_dispatch(&cpu, OV_ADDR_ov_checksum);
    return cpu.gpr[2];
  }
};

// Mean wall time of n calls, so n must be above zero: 20 calls in 10 ms give 0.0005 s.
template <typename F>
double seconds_per_run(F run, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(run());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_ChecksumInterpreted(benchmark::State& state) {
  Machine m;
  if (!m.ok) {
    state.SkipWithError("the test overlay did not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.interpreted());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ChecksumInterpreted)->Unit(benchmark::kMicrosecond);

void BM_ChecksumNative(benchmark::State& state) {
  Machine m;
  if (!m.ok) {
    state.SkipWithError("the test overlay did not load");
    return;
  }
  // Each call sets its own arguments, so the order in which the two operands run does not matter.
  if (m.native() != m.interpreted()) {
    state.SkipWithError("the compiled checksum differs from the interpreted one");
    return;
  }
  // The library's own loop times only the native path, so the ratio needs separate measurements.
  // The interpreter gets fewer calls because each takes longer; 400 us against 20 us would report
  // a speedup of 20.
  const double interp = seconds_per_run([&] { return m.interpreted(); }, 20);
  for (auto _ : state) benchmark::DoNotOptimize(m.native());
  const double native = seconds_per_run([&] { return m.native(); }, 200);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  state.counters["speedup"] = interp / native;
}
BENCHMARK(BM_ChecksumNative)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
