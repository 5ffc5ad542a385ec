// The package store's two costs a player waits for: installing a large
// archive (a 64 MiB texture pack, deflated, read whole and inflated by our own
// decoder), and resolving a big selection (100 packages with 10,000 patches)
// into the plan a boot installs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "mods/packages/mod_packages.h"
#include "mods/packages/zip_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Both benchmarks prepare their input in a temporary folder before the timed loop, then drive a
// ModPackageManager rooted there. The install run gives each iteration its own empty root and
// deletes it with the clock stopped; the resolve run writes manifests straight into the installed
// layout, scans them once and times only resolve. The rates they set are what main looks up by
// benchmark name and counter.
constexpr std::size_t kArchiveBytes = 64u << 20;

// 16 entries of 4 MiB that deflate as picture data does (about one half).
const fs::path& big_archive(const fs::path& dir) {
  static const fs::path path = [&] {
    std::vector<zip_test::Entry> entries;
    entries.emplace_back("manifest.toml",
                         "format_version = 1\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = \"g\"\n");
    // The fixed seed makes the archive's contents the same in every process, so runs can be
    // compared.
    uint32_t x = 12345;
    for (int e = 0; e < 16; ++e) {
      std::string data(kArchiveBytes / 16, '\0');
      for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // The high nibble steps every 16 bytes and repeats every 256, which deflate can match; the
        // two low bits are noise from the generator's top bits, since its low bits have short
        // periods. At i = 0x35 with noise 2 the byte is 0x32.
        data[i] = static_cast<char>((i & 0xF0) ^ ((x >> 28) & 0x3));
      }
      entries.emplace_back("textures/t" + std::to_string(e) + ".bin", std::move(data));
      entries.back().method = 8;
    }
    const fs::path p = dir / "big.kestmod";
    test_files::write_file(p, zip_test::build(entries));
    return p;
  }();
  return path;
}

void BM_InstallArchive64MiB(benchmark::State& state) {
  test_files::TempDir dir("bench-install");
  const fs::path archive = big_archive(dir.path());
  int n = 0;
  for (auto _ : state) {
    ModPackageManager store(dir.path() / ("root" + std::to_string(n++)));
    std::string error;
    if (!store.install_archive(archive, nullptr, nullptr, &error)) state.SkipWithError(error.c_str());
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(store.root, ec);
    state.ResumeTiming();
  }
  // Counts the inflated texture bytes, not the smaller archive: three iterations make 192 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_InstallArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Resolve100Packages10000Patches(benchmark::State& state) {
  test_files::TempDir dir("bench-resolve");
  for (int p = 0; p < 100; ++p) {
    const std::string id = "pkg" + std::to_string(p);
    std::string text = "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                       "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";
    for (int i = 0; i < 100; ++i) {
      // Patches sit 8 bytes apart and replace 4, so no two overlap, even across packages. Package
      // 1, patch 2 gives 102 * 8 = 0x330, hence 0x80010330.
      const uint32_t address = 0x80010000u + static_cast<uint32_t>(p * 100 + i) * 8u;
      text += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
              "\nexpected = \"00000000\"\nreplace = \"01020304\"\n";
    }
    text += "[[target]]\ngame_id = \"g\"\n";
    test_files::write_file(dir.path() / "installed" / id / "1.0.0" / "manifest.toml", text);
  }
  ModPackageManager store(dir.path());
  std::string error;
  if (!store.scan(&error) || store.catalog.size() != 100) state.SkipWithError("scan failed");
  for (auto _ : state) {
    const ModResolution plan = store.resolve("g", "", "", false);
    if (!plan.ok || plan.writes.size() != 10000) state.SkipWithError("resolution failed");
    benchmark::DoNotOptimize(plan.fingerprint.data());
  }
  // One item is a whole resolution, not a patch, so 50 ms each reads as 20 per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Resolve100Packages10000Patches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registrations exactly, including the suffixes that Iterations and
  // UseRealTime add; changing either there means changing it here.
  return kestralon_bench_main(
      argc, argv,
      {{"BM_InstallArchive64MiB/iterations:3/real_time", "bytes_per_second", "archive install, extracted", 60.0, 1e6,
        "MB/s"},
       {"BM_Resolve100Packages10000Patches/real_time", "items_per_second", "resolutions of 10,000 patches (50 ms)",
        20.0, 1.0, "per s"}});
}
