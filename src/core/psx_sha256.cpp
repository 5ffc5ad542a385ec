#include "core/psx_sha256.h"

#include <cpuid.h>
#include <immintrin.h>
// The block step of OpenSSL's libcrypto: its low-level SHA256_CTX interface
// is the only one that takes a state in and gives it back, which a digest
// carried in our own context needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The block step in plain C: the message schedule kept as the 16 words the
// rounds still read (each word replaced by its successor as a round takes
// it), Ch and Maj in their three-operation forms, the rounds unrolled so that
// the compiler renames the eight working variables instead of moving them.
// The same body is built twice: for any x86-64 and, chosen at run time, for
// CPUs with BMI2, whose rotates by a constant (rorx) leave their operand in
// place, about a fifth fewer instructions a block.
#define PSX_SHA256_BLOCKS_BODY                                                                          \
  for (; blocks > 0; --blocks, data += 64) {                                                            \
    uint32_t w[16];                                                                                     \
    for (int i = 0; i < 16; ++i) {                                                                      \
      uint32_t v;                                                                                       \
      std::memcpy(&v, data + 4 * i, 4);                                                                 \
      w[i] = __builtin_bswap32(v);                                                                      \
    }                                                                                                   \
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];                                    \
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];                                    \
    _Pragma("GCC unroll 4") for (int r = 0; r < 64; r += 16) {                                          \
      _Pragma("GCC unroll 16") for (int j = 0; j < 16; ++j) {                                           \
        if (r > 0) {                                                                                    \
          const uint32_t x = w[(j + 1) & 15], y = w[(j + 14) & 15];                                     \
          w[j] += (rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3)) + w[(j + 9) & 15] +                             \
                  (rotr(y, 17) ^ rotr(y, 19) ^ (y >> 10));                                              \
        }                                                                                               \
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + K[r + j] + \
                            w[j];                                                                       \
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));      \
        h = g;                                                                                          \
        g = f;                                                                                          \
        f = e;                                                                                          \
        e = d + t1;                                                                                     \
        d = c;                                                                                          \
        c = b;                                                                                          \
        b = a;                                                                                          \
        a = t1 + t2;                                                                                    \
      }                                                                                                 \
    }                                                                                                   \
    state[0] += a;                                                                                      \
    state[1] += b;                                                                                      \
    state[2] += c;                                                                                      \
    state[3] += d;                                                                                      \
    state[4] += e;                                                                                      \
    state[5] += f;                                                                                      \
    state[6] += g;                                                                                      \
    state[7] += h;                                                                                      \
  }

void compresrun_blocks(uint32_t state[8], const uint8_t* data, uint64_t blocks) { PSX_SHA256_BLOCKS_BODY }

__attribute__((target("bmi2"))) void compress_blocks_bmi2(uint32_t state[8], const uint8_t* data,
                                                          uint64_t blocks) {
  PSX_SHA256_BLOCKS_BODY
}

#undef PSX_SHA256_BLOCKS_BODY

// The same block step on the CPU's SHA instructions (with SSSE3 and SSE4.1),
// about ten times faster: hashing the program's own 70 MB file for a
// recording's identity takes tens of milliseconds instead of most of a
// second. The state is held as the instructions want it, ABEF and CDGH.
__attribute__((target("sha,ssse3,sse4.1"))) void compress_blocks_sha(uint32_t state[8], const uint8_t* data,
                                                                     uint64_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));      // A B C D (low first)
  __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // E F G H
  t = _mm_shuffle_epi32(t, 0xB1);                                                 // B A D C
  cdgh = _mm_shuffle_epi32(cdgh, 0x1B);                                           // H G F E
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);                                     // F E B A
  cdgh = _mm_blend_epi16(cdgh, t, 0xF0);                                          // H G D C
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i m;
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), swap);
      } else {
        // W[t] from W[t-16], W[t-15] (msg1), W[t-7] (the shifted pair) and
        // W[t-2] (msg2), four words at a time.
        m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
      }
      w[g & 3] = m;
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }
  t = _mm_shuffle_epi32(abef, 0x1B);        // A B E F
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);     // D C H G
  abef = _mm_blend_epi16(t, cdgh, 0xF0);    // A B C D
  cdgh = _mm_alignr_epi8(cdgh, t, 8);       // E F G H
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abef);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), cdgh);
}

// The same block step in libcrypto, on its vector code for the CPU it runs
// on (AVX2 with BMI2 where it has them): about 1.8 times the BMI2 step on a
// CPU without SHA instructions, which hashing the program's own 40 MB file at
// every start pays. Whole blocks on a context whose buffer is empty go
// straight through its block function and leave nothing buffered, so the
// state it hands back is exactly the one the steps above compute.
void compress_blocks_libcrypto(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  SHA256_CTX c;
  std::memset(&c, 0, sizeof c);
  static_assert(sizeof c.h == 8 * sizeof(uint32_t), "SHA256_CTX holds eight 32-bit words");
  std::memcpy(c.h, state, sizeof c.h);
  c.md_len = 32;
  // SHA256_Update takes a size_t; a piece at a time keeps each call whole.
  constexpr uint64_t kPieceBlocks = uint64_t{1} << 24;
  while (blocks > 0) {
    const uint64_t n = blocks < kPieceBlocks ? blocks : kPieceBlocks;
    SHA256_Update(&c, data, static_cast<size_t>(n * 64));
    data += n * 64;
    blocks -= n;
  }
  std::memcpy(state, c.h, sizeof c.h);
}

bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && ((b >> 29) & 1u);
}

bool cpu_has_bmi2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b >> 8) & 1u;
}

// Chosen at the first use (a static initialiser elsewhere may hash before
// this file's own initialisers have run): our SHA-instruction step where the
// CPU has them, else libcrypto's.
void run_blocks(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  static const bool sha = cpu_has_sha();
  if (sha)
    compress_blocks_sha(state, data, blocks);
  else
    compress_blocks_libcrypto(state, data, blocks);
}

}  // namespace

void psx_sha256_blocks_portable(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  compresrun_blocks(state, data, blocks);
}

bool psx_sha256_blocks_accelerated(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  static const bool usable = cpu_has_sha();
  if (!usable) return false;
  compress_blocks_sha(state, data, blocks);
  return true;
}

void psx_sha256_blocks_libcrypto(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  compress_blocks_libcrypto(state, data, blocks);
}

bool psx_sha256_blocks_bmi2(uint32_t state[8], const uint8_t* data, uint64_t blocks) {
  static const bool usable = cpu_has_bmi2();
  if (!usable) return false;
  compress_blocks_bmi2(state, data, blocks);
  return true;
}

void psx_sha256_init(PsxSha256Context* ctx) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->state, iv, sizeof iv);
  ctx->total_len = 0;
  ctx->block_len = 0;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

void psx_sha256_update(PsxSha256Context* ctx, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  ctx->total_len += length;
  if (ctx->block_len > 0) {
    uint64_t take = 64 - ctx->block_len;
    if (take > length) take = length;
    std::memcpy(ctx->block + ctx->block_len, p, take);
    ctx->block_len += take;
    p += take;
    length -= take;
    if (ctx->block_len < 64) return;
    run_blocks(ctx->state, ctx->block, 1);
    ctx->block_len = 0;
  }
  if (length >= 64) {
    run_blocks(ctx->state, p, length / 64);
    p += length & ~uint64_t{63};
    length &= 63;
  }
  if (length > 0) {
    std::memcpy(ctx->block, p, length);
    ctx->block_len = length;
  }
}

void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]) {
  uint64_t bits = ctx->total_len * 8;
  uint64_t n = ctx->block_len;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    run_blocks(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  run_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->state[i]);
  }
}

void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]) {
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, data, length);
  psx_sha256_final(&ctx, out);
}

int tas_checkpoint_start() { return 0; }
void tas_checkpoint_on_frame() {}
