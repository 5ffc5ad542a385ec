/*
 * Computes six 32-bit results from a generated byte pattern and fixed arguments, all in unsigned
 * arithmetic that wraps modulo 2^32. ov_run reads the buffer, so ov_fill has to run on it first.
 */
#include "ov_core.h"

OV_FUNCTION uint32_t ov_checksum(const uint8_t *p, uint32_t n) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

OV_FUNCTION uint32_t ov_helper(uint32_t x) {
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return x;
}

OV_FUNCTION uint32_t ov_caller(uint32_t x) { return ov_helper(x) + ov_helper(x ^ 0x55u); }

OV_FUNCTION uint32_t ov_spin(uint32_t n, uint32_t seed) {
  uint32_t x = seed;
  for (uint32_t i = 0; i < n; ++i) x = x * 1664525u + 1013904223u + i;
  return x;
}

void ov_fill(uint8_t *data, uint32_t n) {
  uint32_t s = 0x2545F491u;
  for (uint32_t i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    data[i] = (uint8_t)s;
  }
}

void ov_run(uint32_t out[OV_COUNT], const uint8_t *data) {
  out[0] = ov_checksum(data, OV_DATA_BYTES);
  /* An odd start offset and length: this covers bytes 3 to 1003 of the buffer. */
  out[1] = ov_checksum(data + 3, 1001);
  out[2] = ov_caller(0x12345678u);
  out[3] = ov_caller(out[0]);
  out[4] = ov_spin(1000, out[1]);
  out[5] = ov_spin(37, 7);
}
