#pragma once
// The 64-bit FNV-1a variant used for content hashes throughout the program
// (GPU command words, VRAM and register-block hashes, mod arenas, store files,
// translation sources). It uses the standard FNV-1a step and prime but starts
// from its own basis, 0x14650FB0739D0383, not the standard offset basis; stored
// hashes depend on that value, so it must never change.

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kPsxFnv64Basis = 0x14650FB0739D0383ull;
inline constexpr uint64_t kPsxFnv64Prime = 0x100000001B3ull;

// One step: hash = (hash XOR value) * prime (mod 2^64). `value` is folded in
// whole, so callers that hash words fold words and callers that hash bytes fold
// bytes, as each format prescribes.
constexpr uint64_t psx_fnv64_mix(uint64_t hash, uint64_t value) {
  return (hash ^ value) * kPsxFnv64Prime;
}

// Folds `size` bytes in order, one step per byte.
inline uint64_t psx_fnv64_bytes(uint64_t hash, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = psx_fnv64_mix(hash, p[i]);
  return hash;
}

// Folds 32-bit words byte by byte, lowest byte first.
inline uint64_t psx_fnv64_words_le(uint64_t hash, const uint32_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) hash = psx_fnv64_mix(hash, (words[i] >> (8 * b)) & 0xFFu);
  return hash;
}
