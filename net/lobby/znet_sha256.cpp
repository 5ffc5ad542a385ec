// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) for the account's proof.
#include <cstring>

#include "net/lobby/znet_sha.h"

namespace {

constexpr uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
    const uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

}  // namespace

void znet_sha256_init(ZNetSha256* ctx) {
  static constexpr uint32_t k_init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->h, k_init, sizeof k_init);
  ctx->total = 0;
  ctx->fill = 0;
}

void znet_sha256_update(ZNetSha256* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total += length;
  while (length > 0) {
    const size_t take = length < 64 - ctx->fill ? length : 64 - ctx->fill;
    std::memcpy(ctx->block + ctx->fill, p, take);
    ctx->fill += take;
    p += take;
    length -= take;
    if (ctx->fill == 64) {
      block(ctx->h, ctx->block);
      ctx->fill = 0;
    }
  }
}

void znet_sha256_final(ZNetSha256* ctx, uint8_t out[32]) {
  const uint64_t bits = ctx->total * 8;
  const uint8_t pad = 0x80;
  znet_sha256_update(ctx, &pad, 1);
  const uint8_t zero = 0;
  while (ctx->fill != 56) znet_sha256_update(ctx, &zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  znet_sha256_update(ctx, len, 8);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->h[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->h[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->h[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->h[i]);
  }
  // The context held key material (HMAC): nothing of it stays behind.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(ctx);
  for (size_t i = 0; i < sizeof *ctx; ++i) wipe[i] = 0;
}

void znet_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  ZNetSha256 ctx;
  znet_sha256_init(&ctx);
  znet_sha256_update(&ctx, data, length);
  znet_sha256_final(&ctx, out);
}

void znet_hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                      uint8_t out[32]) {
  uint8_t k[64] = {};
  if (key_length > 64)
    znet_sha256_compute(key, key_length, k);
  else if (key_length)
    std::memcpy(k, key, key_length);
  uint8_t pad[64];
  ZNetSha256 ctx;
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  znet_sha256_init(&ctx);
  znet_sha256_update(&ctx, pad, 64);
  znet_sha256_update(&ctx, message, message_length);
  uint8_t inner[32];
  znet_sha256_final(&ctx, inner);
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
  znet_sha256_init(&ctx);
  znet_sha256_update(&ctx, pad, 64);
  znet_sha256_update(&ctx, inner, 32);
  znet_sha256_final(&ctx, out);
  volatile uint8_t* wipe = k;
  for (int i = 0; i < 64; ++i) wipe[i] = 0;
}

void znet_hex(const uint8_t* bytes, size_t length, char* out) {
  static constexpr char k_digits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = k_digits[bytes[i] >> 4];
    out[2 * i + 1] = k_digits[bytes[i] & 15];
  }
  out[2 * length] = '\0';
}
