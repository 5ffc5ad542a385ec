#include "disc/chd_crc.h"

namespace PS1 {
namespace {

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF, no reflection): the map's
// check of itself and of every hunk. Eight bytes a step: t[k][x] is the CRC
// of byte x followed by k zero bytes, and the CRC is linear.
struct Crc16Table {
  // Plain arrays: std::array's operator[] is an inline function the linker
  // would share with code built with coverage, which traces every index.
  uint16_t t[8][256]{};
  constexpr Crc16Table() {
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
      t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
      for (unsigned i = 0; i < 256; ++i)
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  }
};
constexpr Crc16Table kCrc16;

}  // namespace

uint16_t chd_crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0xFFFF;
  const auto& t = kCrc16.t;
  while (n >= 8) {
    c = static_cast<uint16_t>(t[7][(c >> 8) ^ p[0]] ^ t[6][(c & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = static_cast<uint16_t>((c << 8) ^ t[0][((c >> 8) ^ *p) & 0xFF]);
  return c;
}

}  // namespace PS1
