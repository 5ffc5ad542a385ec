// SHA-256 through the run-time's implementation, and HMAC-SHA256 (RFC 2104)
// for the account's proof.
#include <cstring>

#include "net/lobby/znet_sha.h"

void znet_sha256_init(ZNetSha256* ctx) { psx_sha256_init(ctx); }

void znet_sha256_update(ZNetSha256* ctx, const void* data, size_t length) { psx_sha256_update(ctx, data, length); }

void znet_sha256_final(ZNetSha256* ctx, uint8_t out[32]) {
  psx_sha256_final(ctx, out);
  // The context held key material (HMAC's padded key); leave nothing behind.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(ctx);
  // The whole context is zeroed, so it must go through znet_sha256_init again before its next use,
  // as the HMAC below does between its two passes.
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
  // The key is brought to the 64-byte block size: a key of 65 bytes or more is replaced by its
  // 32-byte hash, a shorter one is copied, and the rest stays zero. An empty key leaves all 64
  // bytes zero.
  uint8_t k[64] = {};
  if (key_length > 64)
    znet_sha256_compute(key, key_length, k);
  else if (key_length)
    std::memcpy(k, key, key_length);
  uint8_t pad[64];
  ZNetSha256 ctx;
  // The inner pass hashes this pad and then the message; the outer pass hashes the second pad and
  // then the 32-byte inner result.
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
  // The volatile pointer keeps the compiler from removing these writes to an array that is not
  // read again.
  volatile uint8_t* wipe = k;
  for (int i = 0; i < 64; ++i) wipe[i] = 0;
}

void znet_hex(const uint8_t* bytes, size_t length, char* out) {
  static constexpr char k_digits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    // The high four bits come first: 0xAF becomes 'a' and then 'f'. For 32 bytes the digits fill 0
    // to 63 and the NUL goes to index 64.
    out[2 * i] = k_digits[bytes[i] >> 4];
    out[2 * i + 1] = k_digits[bytes[i] & 15];
  }
  out[2 * length] = '\0';
}
