// The digests the launcher's cartridge profiles identify images with.
#include <cstdio>
#include <cstring>

#include "core/crc32.h"
#include "core/psx_sha256.h"
#include "launcher/launcher_model.h"

// CRC-32 and SHA-256 are passed on to the core routines, while SHA-1 is worked out here: the
// buffer is cut into 64-byte blocks, and sha1_block folds each one into five running words. No
// state is kept between calls, so each digest covers one complete buffer. A null buffer gives CRC
// 0, and SHA-1 treats it as empty input.
uint32_t zelvarui_crc32_compute(const void* data, size_t length) {
  return (data && length) ? crc32_compute(data, length) : 0;
}

void zelvarui_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
  psx_sha256_compute(data, length, digest);
}

namespace {

// Keep n between 1 and 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

// Whole blocks are hashed in place; the remainder is padded in tail with 0x80, zeros and the bit
// length, high byte first.
void zelvarui_sha1_compute(const void* data, size_t length, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = p ? length : 0;
  for (; left >= 64; left -= 64, p += 64) sha1_block(h, p);
  uint8_t tail[128] = {};
  if (left) std::memcpy(tail, p, left);
  tail[left] = 0x80;
  // The padding needs 9 bytes: 55 left over still fit one block (64), 56 need a second (65).
  const size_t blocks = left + 9 > 64 ? 2 : 1;
  const uint64_t bits = static_cast<uint64_t>(p ? length : 0) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) sha1_block(h, tail + 64 * b);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
}

void zelvarui_sha1_hex(const uint8_t digest[20], char text[41]) {
  for (int i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  text[40] = '\0';
}
