#pragma once
// The lobby's hashes: one-shot SHA-1 (the WebSocket accept value), SHA-256
// with the usual context operations (the run-time's own SHA-256) and
// HMAC-SHA256 (the account's challenge proof).
#include <cstddef>
#include <cstdint>

#include "core/psx_sha256.h"

void znet_sha1(const void* data, size_t length, uint8_t out[20]);

using ZNetSha256 = PsxSha256Context;

void znet_sha256_init(ZNetSha256* ctx);
void znet_sha256_update(ZNetSha256* ctx, const void* data, size_t length);
void znet_sha256_final(ZNetSha256* ctx, uint8_t out[32]);
void znet_sha256_compute(const void* data, size_t length, uint8_t out[32]);

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
void znet_hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                      uint8_t out[32]);

// Lower-case hexadecimal text of `length` bytes into `out` (2 * length + 1).
void znet_hex(const uint8_t* bytes, size_t length, char* out);
