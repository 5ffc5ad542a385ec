/*
 * Turns a JSON request into byte stores in guest RAM. The two values are located in the request
 * text and parsed in place, the address as a hex string or a plain decimal number. Range and
 * digits are checked in full and the bytes gathered in a local buffer before the first store, so a
 * refused request changes no memory.
 */
#include "debug/commands/debug_bulk_write.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "debug/debug_json.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position of the value of the member "key": blanks, a colon
// (required) and blanks skipped; null when there is no such member.
const char* bulk_value(const char* request, const char* key) {
  const char* p = json_find_key(request, key);
  if (!p) return nullptr;
  while (is_ws(*p)) ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (is_ws(*p)) ++p;
  return p;
}

// A quoted string value without escapes or control characters: its start and
// length; false when it is not one.
bool plain_string(const char* v, const char** start, size_t* len) {
  // A null v is accepted, so the result of bulk_value can be passed straight in.
  if (!v || *v != '"') return false;
  const char* s = v + 1;
  const char* e = s;
  while (*e && *e != '"') {
    // Escapes are refused instead of decoded, which lets the result point into the request itself.
    if (*e == '\\' || static_cast<unsigned char>(*e) < 0x20) return false;
    ++e;
  }
  if (*e != '"') return false;
  *start = s;
  *len = static_cast<size_t>(e - s);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* debug_bulk_write(const char* request) {
  const char* addr_v = bulk_value(request, "addr");
  const char* addr_s = nullptr;
  size_t addr_len = 0;
  // A failure is not answered yet: the address may still be a decimal number, handled below.
  const bool addr_string_ok = plain_string(addr_v, &addr_s, &addr_len);

  const char* hex_s = nullptr;
  size_t hex_len = 0;
  if (!plain_string(bulk_value(request, "hex"), &hex_s, &hex_len))
    return "missing or invalid hex string";

  uint32_t addr = 0;
  if (addr_string_ok) {
    if (addr_len >= 2 && addr_s[0] == '0' && (addr_s[1] == 'x' || addr_s[1] == 'X')) {
      addr_s += 2;
      addr_len -= 2;
    }
    // Eight digits fill 32 bits exactly, so the shifts below lose nothing.
    if (addr_len < 1 || addr_len > 8) return "bad addr";
    for (size_t i = 0; i < addr_len; ++i) {
      const int d = hex_digit(addr_s[i]);
      if (d < 0) return "bad addr";
      addr = (addr << 4) | static_cast<uint32_t>(d);
    }
  } else {
    if (!addr_v || !std::isdigit(static_cast<unsigned char>(*addr_v)))
      return "missing or invalid addr";
    uint64_t v = 0;
    const char* p = addr_v;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      // Checked after each digit, so v stays far below the 64-bit limit however long the number
      // is.
      if (v > 0xFFFFFFFFull) return "bad addr";
      ++p;
    }
    // Leading zeros are refused: "0" passes, "010" does not.
    if (p - addr_v > 1 && addr_v[0] == '0') return "bad addr";
    // The number must end at a JSON delimiter, so 12.5 and 1e3 are refused, as is a request that
    // stops right after the digits.
    if (!(*p == '}' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ' ' || *p == ','))
      return "bad addr";
    addr = static_cast<uint32_t>(v);
  }

  if (hex_len < 2 || hex_len > 2048 || (hex_len & 1)) return "hex must contain 1 to 1024 complete bytes";
  const size_t n = hex_len / 2;
  const uint32_t ram_size = static_cast<uint32_t>(g_psx_ram_size);
  const uint32_t offset = addr & static_cast<uint32_t>(g_psx_ram_mask) & 0x1FFFFFFFu;
  // Bits 23 to 28 must be clear: 0x80010000 passes, 0x1F801000 does not. Comparing n with the
  // space left avoids an overflowing sum; with 2 MiB of RAM, two bytes at 0x1FFFFF are refused
  // because one is left.
  if ((addr & 0x1F800000u) != 0 || offset > ram_size || ram_size - offset < n)
    return "write outside contiguous main RAM";

  // Holds the largest request, 2,048 digits.
  uint8_t bytes[1024];
  for (size_t i = 0; i < n; ++i) {
    const int hi = hex_digit(hex_s[2 * i]);
    const int lo = hex_digit(hex_s[2 * i + 1]);
    if (hi < 0 || lo < 0) return "bad hex";
    bytes[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  for (size_t i = 0; i < n; ++i) psx_host_write_byte(addr + static_cast<uint32_t>(i), bytes[i]);
  return nullptr;
}
