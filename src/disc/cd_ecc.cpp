#include "disc/cd_ecc.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

struct EccTables {
  // Plain arrays: std::array's operator[] is an inline function the linker
  // would share with code built with coverage, which traces every index.
  uint8_t f[256]{};  // multiply by x (alpha)
  uint8_t b[256]{};  // divide the final sum by (x + 1)
  constexpr EccTables() {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned j = ((i << 1) ^ ((i & 0x80) ? 0x11D : 0)) & 0xFF;
      f[i] = static_cast<uint8_t>(j);
      b[i ^ j] = static_cast<uint8_t>(i);
    }
  }
};
constexpr EccTables kTables;

// Multiplication by alpha of eight bytes at once.
inline uint64_t times_alpha(uint64_t x) {
  const uint64_t high = (x >> 7) & 0x0101010101010101ull;
  return ((x << 1) & 0xFEFEFEFEFEFEFEFEull) ^ (high * 0x1D);
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Each parity vector is a Reed-Solomon code word: its running sum a is
// multiplied by alpha after every byte (Horner's rule) and b is the plain sum;
// the two parity bytes follow from both. Eight vectors are summed at once.
template <size_t Words>
void finish(const uint64_t (&a)[Words], const uint64_t (&b)[Words], size_t vectors, uint8_t* out) {
  uint8_t ab[Words * 8], bb[Words * 8];
  std::memcpy(ab, a, sizeof ab);
  std::memcpy(bb, b, sizeof bb);
  for (size_t m = 0; m < vectors; ++m) {
    const uint8_t p = kTables.b[kTables.f[ab[m]] ^ bb[m]];
    out[m] = p;
    out[m + vectors] = p ^ bb[m];
  }
}

constexpr unsigned kP = 2076;
constexpr unsigned kQ = 2248;

// The area from the header (byte 12) is read as rows of 86 bytes. P: 86
// columns of 24 bytes (column m is bytes m, m + 86, ...). Q: 52 diagonals of
// 43 bytes over the area with P in it; diagonal 2j (and 2j + 1 one byte on)
// takes at step k the byte at row (j + k) mod 26, column 2k.
void compute(const uint8_t* sector, uint8_t* p, uint8_t* q) {
  uint8_t area[2340 + 8];
  std::memcpy(area, sector + 12, 2340);
  std::memset(area + 2340, 0, 8);
  // Form 1 parity does not cover the header.
  if (sector[15] == 2) std::memset(area, 0, 4);
  {
    uint64_t a[11] = {}, b[11] = {};
    for (unsigned k = 0; k < 24; ++k) {
      const uint8_t* row = area + 86 * k;
      for (unsigned w = 0; w < 11; ++w) {
        const uint64_t t = load64(row + 8 * w);
        b[w] ^= t;
        a[w] = times_alpha(a[w] ^ t);
      }
    }
    finish(a, b, 86, p);
  }
  std::memcpy(area + (kP - 12), p, 172);
  {
    uint64_t a[7] = {}, b[7] = {};
    for (unsigned k = 0; k < 43; ++k) {
      uint8_t t[56] = {};
      for (unsigned j = 0; j < 26; ++j) std::memcpy(t + 2 * j, area + 86 * ((j + k) % 26) + 2 * k, 2);
      for (unsigned w = 0; w < 7; ++w) {
        const uint64_t v = load64(t + 8 * w);
        b[w] ^= v;
        a[w] = times_alpha(a[w] ^ v);
      }
    }
    finish(a, b, 52, q);
  }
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
