// Asset replacement on the presentation and dispatch paths: an FMV lookup per
// presented 24-bit picture with 16 movies of 1,000 frames (a full search each
// time: disc-pinned index, then the legacy index that compares every frame),
// and the translation hook on a dispatch whose argument registers hold no
// text while tables are armed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/gpu_fmv_hd.h"
#include "assets/text_xlate.h"
#include "base/env_switch.h"
#include "bench/bench_process.h"
#include "bench/bench_summary.h"
#include "core/memory.h"

namespace {

namespace fs = std::filesystem;

// The picture is split into 16 by 12 cells of 20 by 20 pixels (320 / 16 and 240 / 12). picture()
// divides by that 20 directly, so a change to these sizes must be carried over there.
constexpr int kMovies = 16, kFrames = 1000, kGridW = 16, kGridH = 12, kW = 320, kH = 240;
constexpr int kMatchMovie = 7, kMatchFrame = 500;

// Appends the low byte first, so the index is little-endian whatever the host's byte order.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The cell values of the matching frame: the picture is made of them.
uint8_t cell_value(int r, int c) { return static_cast<uint8_t>(40 + 9 * r + 5 * c); }

// Writes one folder per movie with an index.bin, plus a liste.txt naming them all. The two layouts
// differ in the tag, in two extra header words and in a table of disc positions after the frames,
// which only the pinned one has. An empty path means the run has already been marked as skipped.
fs::path make_folder(benchmark::State& state, bool legacy) {
  const fs::path root =
      bench_private_folder(state, legacy ? "kestralon_bench_fmv_legacy" : "kestralon_bench_fmv_pinned");
  if (root.empty()) return root;
  std::string list;
  uint32_t seed = 12345;
  for (int m = 0; m < kMovies; ++m) {
    const std::string name = "M" + std::to_string(m);
    fs::create_directories(root / name);
    std::string s = legacy ? "FMVHD002" : "FMVHD003";
    for (uint32_t v : {uint32_t(kFrames), uint32_t(kGridW), uint32_t(kGridH), 1u, 0u, 1u, uint32_t(kW), uint32_t(kH),
                       uint32_t(kW), uint32_t(kH), 0xFFFFFFFFu, 0xFFFFFFFFu})
      put32(s, v);
    // Movies start 20000 apart and their frames 10 apart, so each covers 10000 positions and no
    // two ranges meet. Movie 7 starts at 141000.
    const uint32_t lba = 1000 + 20000 * m;
    if (!legacy) put32(s, lba), put32(s, lba);
    for (int f = 0; f < kFrames; ++f)
      for (int r = 0; r < kGridH; ++r)
        for (int c = 0; c < kGridW; ++c) {
          // A fixed seed gives the same filler in every run. The middle bits are taken because the
          // low bits of such a generator repeat after a short period.
          seed = seed * 1103515245u + 12345u;
          s.push_back(static_cast<char>(m == kMatchMovie && f == kMatchFrame ? cell_value(r, c) : (seed >> 16) & 255));
        }
    // One position per frame, in frame order: frame 500 of movie 7 is at 141000 + 5000 = 146000.
    if (!legacy)
      for (int f = 0; f < kFrames; ++f) put32(s, lba + 10 * static_cast<uint32_t>(f));
    std::ofstream(root / name / "index.bin", std::ios::binary) << s;
    list += name + "\n";
  }
  std::ofstream(root / "liste.txt") << list;
  return root;
}

std::vector<uint32_t> picture() {
  std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The largest cell value is 40 + 9 * 11 + 5 * 15 = 214, so none wraps in its byte and
      // neighbouring cells stay distinct.
      const uint32_t v = cell_value(y / 20, x / 20);
      px[static_cast<size_t>(y) * kW + x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  return px;
}

void lookups(benchmark::State& state, bool legacy) {
  const fs::path root = make_folder(state, legacy);
  if (root.empty()) return;
  // Both variables must be in place before the cached switches are reset, or the second benchmark
  // could run with the first one's folder and mode.
  setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
  setenv("PSX_FMV_HD_LEGACY", legacy ? "1" : "0", 1);
  psx::env_cache_reset_for_tests();
  gpu_fmv_hd_shutdown();
  const std::vector<uint32_t> px = picture();
  const int32_t lba = 1000 + 20000 * kMatchMovie;
  uint64_t cycle = 1000, matched = 0;
  for (auto _ : state) {
    // Every picture searched from scratch: the worst case of a lookup.
    gpu_fmv_hd_reset_tracking();
    GpuFmvHdFrame f{};
    // The position passed is 146003, between the entries of frame 500 (146000) and frame 501
    // (146010), so it equals no entry exactly.
    gpu_fmv_hd_lookup(px.data(), kW, kH, 0, &f, cycle += 564480, 0, 0, 0, lba, lba + 10 * kMatchFrame + 3, 0);
    char json[512];
    // The report is read inside the timed loop, so its cost is part of the figure.
    gpu_fmv_hd_debug_json(json, sizeof json);
    // The 500 here is kMatchFrame written out, and the two must change together. The comma keeps a
    // longer number from passing.
    matched += std::strstr(json, "\"cur_src\":500,") != nullptr;
  }
  // One miss is enough to fail the run, so a fast lookup that finds nothing can't pass as a good
  // figure.
  if (matched != static_cast<uint64_t>(state.iterations())) state.SkipWithError("the picture did not match");
  state.counters["lookups_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  gpu_fmv_hd_shutdown();
  fs::remove_all(root);
}

void BM_FmvLookupPinned(benchmark::State& s) { lookups(s, false); }
void BM_FmvLookupLegacy(benchmark::State& s) { lookups(s, true); }
// UseRealTime appends "/real_time" to the reported name, which is why main spells it that way for
// these two.
BENCHMARK(BM_FmvLookupPinned)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FmvLookupLegacy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_XlateDispatchNoText(benchmark::State& state) {
  const fs::path root = bench_private_folder(state, "kestralon_bench_xlate");
  if (root.empty()) return;
  fs::create_directories(root / "translations");
  std::ofstream(root / "translations" / "t.toml") << "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hello\"\n";
  // The summary line of the load is not part of the report.
  std::fflush(stderr);
  // Descriptor 2 is swapped rather than the stream, with a flush before each swap so buffered text
  // lands on the side it was written for.
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  text_xlate_init(root.c_str(), "en");
  std::fflush(stderr);
  dup2(saved, 2);
  close(null);
  close(saved);
  std::memset(memory_get_ram_ptr() + 0x10000, 0, 16);
  CPUState cpu{};
  cpu.gpr[4] = 0;             // null
  cpu.gpr[5] = 0x1F801070u;   // an I/O register, outside RAM
  cpu.gpr[6] = 0x80010000u;   // a zero byte
  cpu.gpr[7] = 0x00000123u;   // a count
  cpu.gpr[29] = 0x801FFF00u;
  uint32_t pc = 0x80001000u;
  for (auto _ : state) {
    text_xlate_on_dispatch(&cpu, pc);
    // Each call gets a new address, so the figure doesn't rest on one repeated pc.
    pc += 4;
  }
  state.counters["calls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove_all(root);
}
BENCHMARK(BM_XlateDispatchNoText);

}  // namespace

// The targets are the time limits turned into rates: 1 ms is 1000 per second, 5 ms is 200 and 100
// ns is 1e7.
int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_FmvLookupPinned/real_time", "lookups_per_second",
        "FMV lookups per second, 16 movies of 1,000 frames, disc-pinned index (under 1 ms each)", 1000, 1,
        "lookups/s"},
       {"BM_FmvLookupLegacy/real_time", "lookups_per_second",
        "FMV lookups per second, 16 movies of 1,000 frames, legacy full search (under 5 ms each)", 200, 1,
        "lookups/s"},
       {"BM_XlateDispatchNoText", "calls_per_second",
        "translation hook calls per second with tables armed, no text in a0-a3 (under 100 ns each)", 1e7, 1,
        "calls/s"}});
}
