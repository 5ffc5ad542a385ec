// MDEC throughput: a movie frame is a few hundred colour macroblocks decoded
// inside one data-port write, so the decode must stay far ahead of 60 frames
// a second. Reports macroblocks per second for the 24- and 15-bit formats.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820u;

void send(uint32_t command, const std::vector<uint16_t>& h) {
  mdec_write(kData, command | static_cast<uint32_t>(h.size() / 2));
  for (size_t i = 0; i + 1 < h.size(); i += 2) mdec_write(kData, h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
}

// One frame's worth of macroblocks with a typical number of AC terms.
std::vector<uint16_t> frame_stream(int macroblocks) {
  std::vector<uint16_t> h;
  uint32_t s = 1;
  for (int mb = 0; mb < macroblocks; ++mb)
    for (int b = 0; b < 6; ++b) {
      s = s * 1664525u + 1013904223u;
      h.push_back(static_cast<uint16_t>(2 << 10 | ((s >> 16) & 0xFF)));
      const int terms = 4 + static_cast<int>((s >> 8) % 12);
      for (int i = 0; i < terms; ++i) {
        s = s * 1664525u + 1013904223u;
        h.push_back(static_cast<uint16_t>(((s >> 28) & 3) << 10 | ((s >> 12) & 0x3F)));
      }
      h.push_back(0xFE00);
    }
  if (h.size() % 2) h.push_back(0xFE00);
  return h;
}

void setup() {
  mdec_init();
  std::vector<uint16_t> scale(64), quant(64);
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 8; ++x)
      scale[k * 8 + x] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(
          32768 * (k ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * k * M_PI / 16))));
  for (uint16_t& q : quant) q = 0x1010;
  send(0x60000000u, scale);
  send(0x40000001u, quant);
}

void BM_MdecDecode(benchmark::State& state) {
  setup();
  const int mbs = 300;  // a 320x240 frame
  const std::vector<uint16_t> h = frame_stream(mbs);
  const uint32_t depth_bits = static_cast<uint32_t>(state.range(0)) << 27;
  std::vector<uint32_t> out(mbs * 192);
  for (auto _ : state) {
    send(0x20000000u | depth_bits, h);
    benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), static_cast<uint32_t>(out.size())));
  }
  state.counters["macroblocks_per_s"] =
      benchmark::Counter(static_cast<double>(mbs), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MdecDecode)->Arg(2)->Arg(3)->ArgName("depth");

}  // namespace

BENCHMARK_MAIN();
