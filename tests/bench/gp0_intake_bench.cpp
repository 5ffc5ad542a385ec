// GP0 intake: command words per second into the GPU port with the software
// rasteriser behind it, for a stream of small primitives (where the intake,
// not the pixels, is the cost) and for a CPU-to-VRAM upload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"

namespace {

// A frame's worth of 8 x 8 sprites, flat triangles and draw-mode changes.
std::vector<uint32_t> small_primitives() {
  std::vector<uint32_t> w;
  w.push_back(0xE1000000u | 8u | 1u << 7);  // 8-bit page at x 512
  w.push_back(0xE3000000u);
  w.push_back(0xE4000000u | 239u << 10 | 319u);
  w.push_back(0xE5000000u);
  for (int i = 0; i < 400; ++i) {
    const uint32_t x = static_cast<uint32_t>(i * 7 % 300), y = static_cast<uint32_t>(i * 13 % 220);
    w.push_back(0x74808080u);  // 8 x 8 textured sprite
    w.push_back(y << 16 | x);
    w.push_back(0x7FC00000u | static_cast<uint32_t>(i & 0x3F));  // clut (0, 511), u v
    w.push_back(0x20000000u | static_cast<uint32_t>(i) * 0x010203u);  // flat triangle
    w.push_back(y << 16 | x);
    w.push_back((y + 4) << 16 | (x + 6));
    w.push_back((y + 6) << 16 | x);
    if (i % 16 == 0) w.push_back(0xE6000000u);
  }
  return w;
}

void BM_Gp0SmallPrimitives(benchmark::State& state) {
  gpu_init();
  const std::vector<uint32_t> words = small_primitives();
  for (auto _ : state)
    for (uint32_t word : words) gpu_write_gp0(word);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_Gp0SmallPrimitives);

// A 256 x 256 upload: two pixels per word.
void BM_Gp0Upload(benchmark::State& state) {
  gpu_init();
  for (auto _ : state) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0u << 16 | 512u);
    gpu_write_gp0(256u << 16 | 256u);
    for (uint32_t i = 0; i < 256 * 256 / 2; ++i) gpu_write_gp0(i * 0x00010001u);
  }
  state.SetItemsProcessed(state.iterations() * 256 * 256 / 2);
}
BENCHMARK(BM_Gp0Upload);

}  // namespace

BENCHMARK_MAIN();
