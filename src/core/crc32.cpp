#include "core/crc32.h"

#include <mutex>

namespace {

// tables[0] is the basic table; tables[k][i] extends tables[k-1][i] by one zero
// byte, which is what slicing-by-8 needs.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const CrcTables& tables() {
  static const CrcTables tables;  // built on first use
  return tables;
}

}  // namespace

uint32_t crc32_update(uint32_t state, const void* data, uint64_t length) {
  const auto& T = tables().t;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length >= 8) {
    uint32_t lo = state ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                           uint32_t(p[3]) << 24);
    state = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
            T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) state = (state >> 8) ^ T[0][(state ^ *p++) & 0xFF];
  return state;
}

uint32_t crc32_compute(const void* data, uint64_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}
