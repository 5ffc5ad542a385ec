// Feeds the MDEC's data port with the 32-bit words of a file (little-endian)
// and writes every output word it then gives to another file:
//   mdec_tool IN OUT
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpu/mdec.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mdec_tool IN OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "mdec_tool: cannot read %s\n", argv[1]);
    return 1;
  }
  mdec_init();
  std::vector<uint8_t> out;
  uint32_t word = 0;
  while (std::fread(&word, 4, 1, in) == 1) {
    mdec_write(0x1F801820u, word);
    while (mdec_dma_read_ready()) {
      const uint32_t w = mdec_read(0x1F801820u);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
  }
  std::fclose(in);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "mdec_tool: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
