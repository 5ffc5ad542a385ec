/*
 * Finds values in a request line by scanning its text, and writes escaped strings and word lists
 * for replies. The readers start at find_value, which steps from the matched key to its value;
 * json_get_hex and json_get_num go through the text json_get_str copies, while json_get_int and
 * json_get_double parse in place. A missing key comes back as null, false or the caller's default.
 * Nothing is kept between calls except the locale handle json_get_double creates on first use.
 */
#include "debug/debug_json.h"

#include <locale.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Position behind the first occurrence of "key" and any blanks and colons
// after it; null when the key does not occur.
const char* find_value(const char* request, const char* key) {
  const char* p = json_find_key(request, key);
  if (!p) return nullptr;
  while (*p == ' ' || *p == '\t' || *p == ':') ++p;
  return p;
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const char* json_find_key(const char* request, const char* key) {
  if (!request || !key) return nullptr;
  const size_t klen = std::strlen(key);
  if (klen > 125) return nullptr;
  // Walks the line string by string. A string is a key when a colon follows
  // it; any other string is a value (or stray text) and is stepped over
  // whole, escapes included, so a value that reads like a key is never taken
  // for one. The first matching key of the outermost object wins; a key
  // found only deeper in the line counts too.
  const char* nested = nullptr;
  // The outermost object has depth 1; text outside any bracket has depth 0 and counts as outermost
  // too.
  int depth = 0;
  for (const char* p = request; *p;) {
    const char c = *p;
    if (c == '{' || c == '[') {
      ++depth;
      ++p;
      continue;
    }
    if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      ++p;
      continue;
    }
    if (c != '"') {
      ++p;
      continue;
    }
    const char* start = p + 1;
    const char* end = start;
    while (*end && *end != '"') end += (*end == '\\' && end[1]) ? 2 : 1;
    // An unclosed string ends at the terminator, and staying on it ends the outer loop.
    const char* after = *end ? end + 1 : end;
    const char* q = after;
    while (is_json_blank(*q)) ++q;
    if (*q == ':' && static_cast<size_t>(end - start) == klen && std::memcmp(start, key, klen) == 0) {
      // In {"a":{"id":1},"id":2} the inner id is met at depth 2 and only remembered; the outer one
      // is then returned, so the value read is 2.
      if (depth <= 1) return after;
      if (!nested) nested = after;
    }
    p = after;
  }
  return nested;
}

char* json_get_str(const char* request, const char* key, char* out, size_t cap) {
  const char* p = find_value(request, key);
  if (!p || !out || cap == 0) return p ? out : nullptr;
  size_t n = 0;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"' && n + 1 < cap) out[n++] = *p++;
    out[n] = '\0';
    return out;
  }
  if (*p == ',' || *p == '}' || *p == '\0') {
    out[0] = '\0';
    return out;
  }
  while (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != '}' && n + 1 < cap) out[n++] = *p++;
  out[n] = '\0';
  bool digits = n > 0;
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(out[i]))) digits = false;
  // Makes a bare decimal survive a later hexadecimal read: bare 16 becomes 0x10 and json_get_hex
  // yields 16, while a quoted "16" returned above unchanged yields 22.
  if (digits) {
    const unsigned long long v = std::strtoull(out, nullptr, 10);
    std::snprintf(out, cap, "0x%llX", v);
  }
  return out;
}

int json_get_int(const char* request, const char* key, int def) {
  const char* p = find_value(request, key);
  if (!p) return def;
  if (*p == '"') ++p;
  // Text such as true would parse as 0 and hide the default, so the first character is checked.
  if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) return def;
  // Going through 32 unsigned bits lets a full word pass where long has 64 bits: 0xFFFFFFFF comes
  // back as -1.
  return static_cast<int>(static_cast<uint32_t>(std::strtol(p, nullptr, 0)));
}

double json_get_double(const char* request, const char* key, double def) {
  const char* p = find_value(request, key);
  if (!p) return def;
  if (*p == '"') ++p;
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = const_cast<char*>(p);
  const double v = c_locale ? strtod_l(p, &end, c_locale) : std::strtod(p, &end);
  // A number too large for a double, such as 1e999, reads as infinity and also gives the default.
  if (end == p || !std::isfinite(v)) return def;
  return v;
}

void json_escape_string(char* dst, size_t cap, const char* src) {
  if (!dst || cap == 0) return;
  size_t n = 0;
  dst[0] = '\0';
  if (!src) return;
  for (const char* s = src; *s; ++s) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20 and UTF-8 text is copied
    // unchanged.
    const unsigned char c = static_cast<unsigned char>(*s);
    char piece[8];
    size_t len;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(c);
      len = 2;
    } else if (c < 0x20) {
      std::snprintf(piece, sizeof piece, "\\u%04X", c);
      len = 6;
    } else {
      piece[0] = static_cast<char>(c);
      len = 1;
    }
    // Counts the terminator: with cap 8 and 3 characters written, a 6-character escape needs 10,
    // so the text ends there.
    if (n + len + 1 > cap) break;
    std::memcpy(dst + n, piece, len);
    n += len;
  }
  dst[n] = '\0';
}

void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, size_t count) {
  if (!buf || !pos || *pos + 2 >= size) return;
  size_t p = *pos;
  buf[p++] = '[';
  // An item takes at most 13 characters, comma included, so the 16 kept free also hold the closing
  // bracket and the terminator.
  for (size_t i = 0; i < count && p + 16 < size; ++i) {
    const int w = std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]);
    if (w < 0) break;
    p += static_cast<size_t>(w);
  }
  if (p + 1 < size) buf[p++] = ']';
  buf[p] = '\0';
  *pos = p;
}

bool json_get_hex(const char* request, const char* key, uint32_t* out) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *out = debug_parse_hex(text);
  return true;
}

uint32_t debug_parse_hex(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t v = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text) {
    const char c = *text;
    const uint32_t d = std::isdigit(static_cast<unsigned char>(c))
                           ? static_cast<uint32_t>(c - '0')
                           : static_cast<uint32_t>(std::tolower(c) - 'a' + 10);
    // Digits beyond eight push the first ones out: 123456789 gives 0x23456789.
    v = (v << 4) | d;
  }
  return v;
}

bool json_get_num(const char* request, const char* key, uint64_t* out) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *out = std::strtoull(text, nullptr, 0);
  return true;
}
