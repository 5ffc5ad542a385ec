/*
 * Turns each byte into two digits, high half first, so 0x3A becomes "3a"; the string form sizes
 * its result and lets the buffer form fill it.
 */
#include "base/hex.h"

namespace psx {

void hex_encode(const uint8_t* bytes, std::size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

std::string hex_string(const uint8_t* bytes, std::size_t n) {
  std::string out(2 * n, '\0');
  hex_encode(bytes, n, out.data());  // the string keeps room for the terminator
  return out;
}

}  // namespace psx
