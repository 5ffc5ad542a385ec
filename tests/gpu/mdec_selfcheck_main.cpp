// The MDEC on its own, built at several optimisation levels and under the
// sanitizers: the start-up self-check of the fast kernels must pass, and
// decodes of pseudo-random streams in every output format must run clean.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpu/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820u;
constexpr uint32_t kCtrl = 0x1F801824u;

uint32_t s_seed = 0x5EED;
uint32_t next() {
  s_seed = s_seed * 1664525u + 1013904223u;
  return s_seed >> 8;
}

void send_halfwords(uint32_t command, std::vector<uint16_t> h) {
  if (h.size() % 2) h.push_back(0xFE00);
  mdec_write(kData, command | static_cast<uint32_t>(h.size() / 2));
  for (size_t i = 0; i < h.size(); i += 2)
    mdec_write(kData, h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
}

}  // namespace

int main() {
  mdec_init();  // aborts when a fast kernel differs from the scalar rule
  std::vector<uint16_t> scale(64);
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 8; ++x)
      scale[k * 8 + x] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(
          32768 * (k ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * k * M_PI / 16))));
  send_halfwords(0x60000000u, scale);
  std::vector<uint16_t> quant(64);
  for (uint16_t& q : quant) q = static_cast<uint16_t>(next() & 0xFFFF);
  send_halfwords(0x40000001u, quant);

  uint64_t checksum = 0;
  for (uint32_t depth = 0; depth < 4; ++depth)
    for (uint32_t flags = 0; flags < 4; ++flags) {
      std::vector<uint16_t> h;
      for (int block = 0; block < 60; ++block) {
        if (next() % 5 == 0) h.push_back(0xFE00);
        h.push_back(static_cast<uint16_t>(next()));
        const int n = static_cast<int>(next() % 12);
        for (int i = 0; i < n; ++i) h.push_back(static_cast<uint16_t>(next() & 0x0FFF));
        h.push_back(0xFE00);
      }
      send_halfwords(0x20000000u | depth << 27 | flags << 25, h);
      while (mdec_dma_read_ready()) checksum = checksum * 31 + mdec_read(kData);
      mdec_write(kCtrl, 0x80000000u);
    }
  std::printf("mdec self-check passed (output checksum %016llx)\n",
              static_cast<unsigned long long>(checksum));
  return 0;
}
