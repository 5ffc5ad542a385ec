#pragma once
// Small pieces the device command families share: request keys read with
// base prefixes, count clamps, byte and word lists, and reply buffers sized
// from an entry count.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace dbgring {

using ull = unsigned long long;

// A count key: absent gives def; at or below 0 gives lo; above hi gives hi.
inline int count_key(const char* request, const char* key, int def, int lo, int hi) {
  const int v = json_get_int(request, key, def);
  return v < lo ? lo : (v > hi ? hi : v);
}

// A number key read from its text with base prefixes ("0x" hexadecimal, a
// leading "0" octal); false, *out unchanged, when the key is missing.
inline bool base_key(const char* request, const char* key, uint64_t* out) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *out = std::strtoull(text, nullptr, 0);
  return true;
}

inline const char* boolean(bool v) { return v ? "true" : "false"; }

// Bytes as hexadecimal text, two digits a byte.
inline std::string hex_bytes(const uint8_t* bytes, size_t n, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  out.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// ["0x%02X",...] of n bytes, or ["0x%08X",...] of n words.
template <typename T>
std::string hex_list(const T* values, size_t n) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4, "bytes or words");
  const char* format = sizeof(T) == 1 ? "%s\"0x%02X\"" : "%s\"0x%08X\"";
  std::string out = "[";
  char item[16];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(item, sizeof item, format, i ? "," : "", static_cast<unsigned>(values[i]));
    out += item;
  }
  return out + "]";
}
inline std::string byte_list(const uint8_t* bytes, size_t n) { return hex_list(bytes, n); }
inline std::string word_list(const uint32_t* words, size_t n) { return hex_list(words, n); }

// A reply built in one buffer of `cap` bytes reserved up front; false (and
// the error reply `oom_text` under `error_key`) when it cannot be had.
inline bool reserve_reply(DebugReplyText* r, size_t cap, int id, const char* oom_text = "oom") {
  try {
    r->text.reserve(cap);
  } catch (...) {
    debug_server_send_error(id, oom_text);
    return false;
  }
  return true;
}

// Inclusive range filter where a negative bound is off.
inline bool in_range(int64_t v, int64_t lo, int64_t hi) { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }

}  // namespace dbgring
