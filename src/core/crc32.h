#pragma once
// Standard CRC-32 (IEEE 802.3 / zlib polynomial, reflected form 0xEDB88320).

#include <cstdint>

// The raw reflected CRC step, without pre- or post-inversion, so callers can chain it.
uint32_t crc32_update(uint32_t state, const void* data, uint64_t length);

// The table step (slicing by 8), and the step by carry-less multiplication
// (false, and nothing done, on a CPU without it or for fewer than 64 bytes).
// crc32_update uses the second where it can; both give the same state.
uint32_t crc32_update_portable(uint32_t state, const void* data, uint64_t length);
bool crc32_update_accelerated(uint32_t* state, const void* data, uint64_t length);

// The standard CRC-32: NOT crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32_compute(const void* data, uint64_t length);
