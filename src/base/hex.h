#pragma once
// Bytes as lower-case hexadecimal text, two digits per byte (digests, keys).
#include <cstddef>
#include <cstdint>
#include <string>

namespace psx {

// Writes 2 * n digits and a terminator to out (room for 2 * n + 1 chars).
// Allocates nothing, so it also serves text built in a signal handler.
void hex_encode(const uint8_t* bytes, std::size_t n, char* out);

// The same digits as a string.
std::string hex_string(const uint8_t* bytes, std::size_t n);

}  // namespace psx
