// HD textures: a lookup of each layout for a draw whose image is ready (match,
// decode request, lease, release, as the OpenGL renderer asks per batch),
// and opening packs of 20,000 images in each layout (names only are read).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assets/dlay_texture_pack.h"
#include "assets/hd_gl_images.h"
#include "assets/hd_texture_pack.h"
#include "assets/hd_textures.h"
#include "base/png_stored.h"
#include "bench/bench_process.h"
#include "bench/bench_summary.h"

namespace {

namespace fs = std::filesystem;

fs::path temp(benchmark::State& state, const std::string& tag) {
  return bench_private_folder(state, "kestralon_bench_hd_" + tag);
}

void touch(const fs::path& p) {
  if (std::FILE* f = std::fopen(p.c_str(), "wb")) std::fclose(f);
}

// A 256x256 PNG standing for the HD image of a 64x64 texture.
void write_image(const fs::path& path) {
  std::vector<uint8_t> rgba(256 * 256 * 4, 50);
  std::string png;
  png_encode_rgba(rgba.data(), 256, 256, &png);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
}

// Opens the pack in `dir` over `vram` (the texture at 320,0 and 200 other
// uploads tracked), waits until the texture's image is ready, then measures
// its draw lookups; the pack's folder goes at the end.
void measure_ready_lookups(benchmark::State& state, const fs::path& dir, std::vector<uint16_t>& vram) {
  char err[256];
  gpu_hd_textures_set_vram(vram.data());
  if (!gpu_hd_textures_configure(dir.c_str(), 1, 0, err, sizeof err)) {
    state.SkipWithError(err);
    return;
  }
  for (int i = 0; i < 200; ++i) gpu_hd_textures_track_upload((i % 16) * 64, 256 + (i / 16) * 16, 16, 16);
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  GpuHdGlImage img;
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; ++i) {
    ready = gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img);
    if (ready) gpu_hd_textures_release_image(&img);
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ready) {
    state.SkipWithError("the image never became ready");
    return;
  }
  for (auto _ : state) {
    if (!gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 8, 8, 55, 55, 0, 0, &img)) {
      state.SkipWithError("lookup missed");
      break;
    }
    gpu_hd_textures_release_image(&img);
  }
  state.counters["lookups_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
  gpu_hd_textures_shutdown();
  gpu_hd_textures_set_vram(nullptr);
  fs::remove_all(dir);
}

void BM_HdLookupReadyH(benchmark::State& state) {
  const fs::path dir = temp(state, "lookup");
  if (dir.empty()) return;
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) vram[static_cast<size_t>(y) * 1024 + 320 + x] = static_cast<uint16_t>(x * 31 + y);
  std::vector<uint16_t> tex;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) tex.push_back(vram[static_cast<size_t>(y) * 1024 + 320 + x]);
  char name[32];
  std::snprintf(name, sizeof name, "%x-0.png", hd_texture_crc32_words_le(tex.data(), tex.size()));
  write_image(dir / name);
  for (int i = 0; i < 2000; ++i) {  // other textures in the pack and in VRAM
    std::snprintf(name, sizeof name, "%x-0.png", 0x10000 + i);
    touch(dir / name);
  }
  measure_ready_lookups(state, dir, vram);
}
BENCHMARK(BM_HdLookupReadyH)->UseRealTime();

// The same draw served by a D-layout pack: the upload's words name the image.
void BM_HdLookupReadyD(benchmark::State& state) {
  const fs::path dir = temp(state, "lookupd");
  if (dir.empty()) return;
  const fs::path images = dir / "replacements";
  fs::create_directories(images);
  std::vector<uint16_t> vram(1024 * 512, 0);
  std::vector<uint16_t> tex;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      vram[static_cast<size_t>(y) * 1024 + 320 + x] = static_cast<uint16_t>(x * 31 + y);
      tex.push_back(static_cast<uint16_t>(x * 31 + y));
    }
  char name[128];
  std::snprintf(name, sizeof name, "texupload-C16-%016llX-64x64-0-0-64x64.png",
                static_cast<unsigned long long>(dlay_texture_hash_words_le(tex.data(), tex.size())));
  write_image(images / name);
  for (int i = 0; i < 2000; ++i) {  // other textures in the pack and in VRAM
    std::snprintf(name, sizeof name, "texupload-C16-%016X-16x16-0-0-16x16.png", 0x100000 + i);
    touch(images / name);
  }
  measure_ready_lookups(state, dir, vram);
}
BENCHMARK(BM_HdLookupReadyD)->UseRealTime();

void BM_OpenPack(benchmark::State& state) {
  const bool h = state.range(0) == 0;
  const fs::path dir = temp(state, h ? "openh" : "opend");
  if (dir.empty()) return;
  const fs::path images = h ? dir : dir / "replacements";
  fs::create_directories(images);
  char name[128];
  for (int i = 0; i < 20000; ++i) {
    if (h) std::snprintf(name, sizeof name, "%x-%x.png", 0x100000 + i, i);
    else std::snprintf(name, sizeof name, "texupload-C16-%016X-64x64-0-0-64x64.png", 0x100000 + i);
    touch(images / name);
  }
  double total_ms = 0;
  for (auto _ : state) {
    char err[256];
    const auto t0 = std::chrono::steady_clock::now();
    if (h) {
      HdTexturePack* p = nullptr;
      if (!hd_texture_pack_create(dir.c_str(), &p, err, sizeof err)) state.SkipWithError(err);
      hd_texture_pack_destroy(p);
    } else {
      DlayTexturePack* p = nullptr;
      if (!dlay_texture_pack_create(dir.c_str(), &p, err, sizeof err)) state.SkipWithError(err);
      dlay_texture_pack_destroy(p);
    }
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["open_ms"] = total_ms / static_cast<double>(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenPack)->ArgName("layout_d")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_HdLookupReadyH/real_time", "lookups_per_second", "H-layout lookups per second, image ready", 500000, 1,
        "lookups/s"},
       {"BM_HdLookupReadyD/real_time", "lookups_per_second", "D-layout lookups per second, image ready", 500000, 1,
        "lookups/s"},
       {"BM_OpenPack/layout_d:0/iterations:5", "open_ms", "opening a 20,000-image H pack", 300, 1, "ms", true},
       {"BM_OpenPack/layout_d:1/iterations:5", "open_ms", "opening a 20,000-image D pack", 300, 1, "ms", true}});
}
