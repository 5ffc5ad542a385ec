// A resident pack of one 64 MiB file loaded from its cache file and verified
// (every blob's SHA-256, the file's extent on the disc): the cost a relaunch
// pays instead of reading and deriving. Target: under 400 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_summary.h"
#include "mods/runtime/mod_resident.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTargetMs = 400;

void BM_ResidentVerifiedLoad64MiB(benchmark::State& state) {
  const fs::path dir = bench_private_folder(state, "kestralon_bench_resident");
  if (dir.empty()) return;
  fs::create_directories(dir / "tree");
  {
    // The inner block closes the stream at its end, so the whole file is written out before
    // genisoimage reads it.
    std::vector<char> chunk(1 << 20);
    std::ofstream out(dir / "tree" / "BIG.DAT", std::ios::binary);
    for (int mib = 0; mib < 64; ++mib) {
      // Adding mib makes the 64 chunks differ from one another: byte 1 is 31 in the first chunk
      // and 33 in the third.
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + mib);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const fs::path image = dir / "disc.iso";
  const std::string command = "genisoimage -quiet -o '" + image.string() + "' '" + (dir / "tree").string() + "'";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("genisoimage failed");
    fs::remove_all(dir);
    return;
  }
  fs::remove_all(dir / "tree");
  KestralonV4::state().measured_disc_path = image;
  KestralonV4::state().committed.fingerprint = std::string(64, 'b');
  // Set before the first prepare and unset at the end, so the cache stays inside the private
  // folder and goes with it.
  setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
  static const PSXResidentFileSpec files[] = {{"BIG.DAT", 0, nullptr}};
  const PSXResidentSpec spec = {sizeof(PSXResidentSpec), "bench", "big", files, 1, 0, 0, nullptr, nullptr, 1};
  // This call comes before the clock starts, so building the pack is not timed. After a failure
  // here the loop below runs no iteration and control still reaches the cleanup.
  if (!psx_resident_prepare(&spec)) state.SkipWithError("the pack was not built");
  for (auto _ : state) {
    const PSXResidentPack* pack = psx_resident_prepare(&spec);
    if (!pack || psx_resident_file_count(pack) != 1) {
      state.SkipWithError("the pack did not load");
      break;
    }
    benchmark::DoNotOptimize(pack);
  }
  std::vector<char> status(4096);
  psx_resident_status_json(status.data(), status.size());
  // The match is on exact text, with no space after the colon.
  if (std::string(status.data()).find("\"state\":\"verified\"") == std::string::npos)
    state.SkipWithError("the pack was not verified from its cache file");
  // Rate and invert together give seconds per iteration: 5 loads in 1.5 s yield 0.3, that is 300
  // ms against the 400 ms target.
  state.counters["ms_per_load"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  unsetenv("PSX_RESIDENT_CACHE");
  fs::remove_all(dir);
}

// The fixed iteration count and real time become part of the reported name, so the row in main
// must change with them.
BENCHMARK(BM_ResidentVerifiedLoad64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_ResidentVerifiedLoad64MiB/iterations:5/real_time", "ms_per_load",
                                "verified load of a 64 MiB resident pack", kTargetMs, 0.001, "ms", true}});
}
