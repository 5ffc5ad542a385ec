#include "disc/cd_ecc.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

struct EccTables {
  std::array<uint8_t, 256> f{};  // multiply by x (alpha)
  std::array<uint8_t, 256> b{};  // divide the final sum by (x + 1)
  constexpr EccTables() {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned j = ((i << 1) ^ ((i & 0x80) ? 0x11D : 0)) & 0xFF;
      f[i] = static_cast<uint8_t>(j);
      b[i ^ j] = static_cast<uint8_t>(i);
    }
  }
};
constexpr EccTables kTables;

// One parity block over the area that starts at the header (byte 12): P has
// 86 columns of 24 bytes, Q 52 diagonals of 43 bytes. Writes 2 * majors bytes.
void parity_block(const uint8_t* area, unsigned majors, unsigned minors, unsigned major_mult, unsigned minor_inc,
                  uint8_t* out) {
  const unsigned size = majors * minors;
  for (unsigned major = 0; major < majors; ++major) {
    unsigned index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0;
    uint8_t b = 0;
    for (unsigned minor = 0; minor < minors; ++minor) {
      const uint8_t t = area[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= t;
      b ^= t;
      a = kTables.f[a];
    }
    a = kTables.b[kTables.f[a] ^ b];
    out[major] = a;
    out[major + majors] = a ^ b;
  }
}

constexpr unsigned kP = 2076;
constexpr unsigned kQ = 2248;

void compute(const uint8_t* sector, uint8_t* p, uint8_t* q) {
  // Q covers P, so P is computed first into a working copy of the area.
  uint8_t area[2340];
  std::memcpy(area, sector + 12, sizeof area);
  if (sector[15] == 2) std::memset(area, 0, 4);
  parity_block(area, 86, 24, 2, 86, p);
  std::memcpy(area + (kP - 12), p, 172);
  parity_block(area, 52, 43, 86, 88, q);
}

}  // namespace

void cd_ecc_generate(uint8_t* sector) {
  uint8_t p[172];
  uint8_t q[104];
  compute(sector, p, q);
  std::memcpy(sector + kP, p, sizeof p);
  std::memcpy(sector + kQ, q, sizeof q);
}

bool cd_ecc_matches(const uint8_t* sector) {
  uint8_t p[172];
  uint8_t q[104];
  compute(sector, p, q);
  return std::memcmp(sector + kP, p, sizeof p) == 0 && std::memcmp(sector + kQ, q, sizeof q) == 0;
}

}  // namespace PS1
