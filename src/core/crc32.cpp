#include "core/crc32.h"

#include <immintrin.h>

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

uint32_t crc32_update_portable(uint32_t state, const void* data, uint64_t length) {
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

// Folding by carry-less multiplication (four 128-bit lanes, then one, then a
// Barrett reduction), with the reflected polynomial's constants: x^(4*128+32)
// and x^(4*128-32) mod P, x^(128+32) and x^(128-32) mod P, x^64 mod P, and
// P' with mu for the reduction. Whole 16-byte blocks of at least 64 bytes.
#define KESTRALON_CLMUL __attribute__((target("pclmul,sse4.1")))

namespace {

KESTRALON_CLMUL inline __m128i load(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// One fold of `into` by the constants k over 128 bits, and the next block in.
KESTRALON_CLMUL inline __m128i fold(__m128i into, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(into, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(into, k, 0x11), next), lo);
}

KESTRALON_CLMUL uint32_t fold_blocks(uint32_t state, const uint8_t* p, uint64_t length) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124ull, 0ull};
  alignas(16) static const uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};
  __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  length -= 64;
  while (length >= 64) {
    x1 = fold(x1, x0, load(p));
    x2 = fold(x2, x0, load(p + 16));
    x3 = fold(x3, x0, load(p + 32));
    x4 = fold(x4, x0, load(p + 48));
    p += 64;
    length -= 64;
  }
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(fold(fold(x1, x0, x2), x0, x3), x0, x4);
  while (length >= 16) {
    x1 = fold(x1, x0, load(p));
    p += 16;
    length -= 16;
  }
  // 128 bits to 64, then Barrett to 32.
  __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), x0, 0x00), x2r);
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), x0, 0x10);
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, mask), x0, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
}

bool accelerated_available() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

}  // namespace

bool crc32_update_accelerated(uint32_t* state, const void* data, uint64_t length) {
  if (!accelerated_available() || length < 64) return false;
  const uint64_t blocks = length & ~uint64_t{15};
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t s = fold_blocks(*state, p, blocks);
  if (length > blocks) s = crc32_update_portable(s, p + blocks, length - blocks);
  *state = s;
  return true;
}

uint32_t crc32_update(uint32_t state, const void* data, uint64_t length) {
  if (length >= 64 && crc32_update_accelerated(&state, data, length)) return state;
  return crc32_update_portable(state, data, length);
}

uint32_t crc32_compute(const void* data, uint64_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}
