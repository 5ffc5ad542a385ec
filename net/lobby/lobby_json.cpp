/*
 * Parses a text once within its bounds, then looks fields up in the result, where a missing key or
 * wrong type yields a fallback value.
 */
#include "net/lobby/lobby_json.h"

#include <algorithm>
#include <cstring>

bool lobby_json_parse(const char* text, size_t limit, int max_depth, nlohmann::json* out) {
  if (!text) return false;
  // One byte past the limit is enough to prove the text too long. SIZE_MAX goes through strlen
  // because limit + 1 would wrap to 0.
  const size_t n = limit == SIZE_MAX ? std::strlen(text) : strnlen(text, limit + 1);
  if (n > limit) return false;
  struct TooDeep {};
  try {
    *out = nlohmann::json::parse(
        text, text + n,
        [max_depth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Returning false would only discard the value and carry on parsing; the throw ends the
          // parse.
          if (depth > max_depth) throw TooDeep{};
          return true;
        },
        true);
  } catch (...) {
    return false;
  }
  return true;
}

void lobby_json_str(const nlohmann::json& o, const char* key, char* out, size_t width) {
  out[0] = '\0';
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return;
  const std::string& v = it->get_ref<const std::string&>();
  // Needs a width of at least 1. With "aé" (61 C3 A9) and width 3, n starts at 2, sees the
  // continuation byte A9 and backs up to 1, leaving "a".
  size_t n = std::min(v.size(), width - 1);
  while (n > 0 && n < v.size() && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
}

int32_t lobby_json_int(const nlohmann::json& o, const char* key, int32_t def) {
  const auto it = o.find(key);
  if (it == o.end()) return def;
  if (!it->is_number_integer()) return 0;
  // Unsigned values are clamped before any signed conversion, since one above INT64_MAX would turn
  // negative and clamp to the wrong end.
  if (it->is_number_unsigned()) return int32_t(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX));
  return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, it->get<int64_t>())));
}

int32_t lobby_json_bool(const nlohmann::json& o, const char* key, int32_t def) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? (it->get<bool>() ? 1 : 0) : def;
}
