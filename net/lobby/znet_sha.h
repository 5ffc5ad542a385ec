#pragma once
// The netplay library's own hashes: one-shot SHA-1 (the WebSocket accept
// value), SHA-256 with the usual context operations, and HMAC-SHA256 (the
// account's challenge proof). Separate from the run-time's SHA-256 helpers so
// the lobby units stand alone.
#include <cstddef>
#include <cstdint>

void znet_sha1(const void* data, size_t length, uint8_t out[20]);

struct ZNetSha256 {
  uint32_t h[8];
  uint64_t total;
  uint8_t block[64];
  size_t fill;
};

void znet_sha256_init(ZNetSha256* ctx);
void znet_sha256_update(ZNetSha256* ctx, const void* data, size_t length);
void znet_sha256_final(ZNetSha256* ctx, uint8_t out[32]);
void znet_sha256_compute(const void* data, size_t length, uint8_t out[32]);

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
void znet_hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                      uint8_t out[32]);

// Lower-case hexadecimal text of `length` bytes into `out` (2 * length + 1).
void znet_hex(const uint8_t* bytes, size_t length, char* out);
