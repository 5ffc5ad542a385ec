// The H layout's texts from outside: a file or key name and Hashes.ini.
// Odd first byte: the input is one name; a parsed key prints back to a name
// that parses to the same key. Even: the input is Hashes.ini; every stored
// value is non-empty and trimmed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "assets/hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    uint64_t key = 0;
    const bool file = hd_texture_parse_file_name(text, &key);
    if (!file && !hd_texture_parse_key(text, &key)) return 0;
    char again[32];
    std::snprintf(again, sizeof again, "%x-%x.png", static_cast<unsigned>(key >> 32), static_cast<unsigned>(key));
    uint64_t back = 0;
    if (!hd_texture_parse_file_name(again, &back) || back != key) std::abort();
    return 0;
  }
  for (const auto& [key, value] : hd_texture_parse_hashes_ini(text)) {
    (void)key;
    if (value.empty() || value.front() == ' ' || value.back() == ' ' || value.back() == '\r') std::abort();
  }
  return 0;
}
