/*
 * Formats text using only the stack and the caller's buffer. The main loop copies plain characters
 * and parses one conversion at a time; each is turned into a body, a sign and a fill, which go out
 * through a sink that keeps counting after the buffer is full. That count is the return value, so
 * a caller can detect a cut text.
 */
#include "base/sig_format.h"

#include <cstdint>

namespace psx {
namespace {

struct Out {
  char* buf;
  std::size_t size;
  std::size_t len = 0;
  void put(char c) {
    // Keeps the last byte free for the terminator, while len grows regardless; a null buffer only
    // counts.
    if (buf && len + 1 < size) buf[len] = c;
    ++len;
  }
  void pad(char c, int n) {
    for (int i = 0; i < n; ++i) put(c);
  }
};

// Digits of v in the base, most significant first; returns their count.
int digits(unsigned long long v, unsigned base, bool upper, char* out) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[24];
  int n = 0;
  // Runs at least once, so 0 gives "0". The longest result, a 64-bit value in decimal, has 20
  // digits.
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

std::size_t sig_vsnprintf(char* buf, std::size_t size, const char* format, va_list args) {
  Out out{buf, size};
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    const char* spec = p++;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    int longs = 0;  // 0 int, 1 long, 2 long long, 3 size_t; h and hh read an int
    for (;; ++p) {
      if (*p == 'l') ++longs;
      else if (*p == 'z') longs = 3;
      else if (*p == 'h') continue;
      else break;
    }
    const char conv = *p;
    // The format ended inside a conversion: what there is of it is written as it stands.
    if (!conv) {
      for (const char* s = spec; s < p; ++s) out.put(*s);
      break;
    }
    ++p;
    char text[32];
    int n = 0;
    bool negative = false;
    const char* str = nullptr;
    switch (conv) {
      case '%':
        out.put('%');
        continue;
      case 'c':
        text[0] = static_cast<char>(va_arg(args, int));
        n = 1;
        break;
      case 's': {
        str = va_arg(args, const char*);
        if (!str) str = "(null)";
        while (str[n]) ++n;
        break;
      }
      case 'd':
      case 'i': {
        // The type read must match the width passed, or this and later arguments would be misread.
        long long v;
        if (longs == 0) v = va_arg(args, int);
        else if (longs == 1) v = va_arg(args, long);
        else if (longs == 3) v = static_cast<long long>(va_arg(args, std::size_t));
        else v = va_arg(args, long long);
        negative = v < 0;
        // Negating as unsigned also works for the lowest long long, whose magnitude does not fit
        // the signed type.
        const unsigned long long mag =
            negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        n = digits(mag, 10, false, text);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v;
        if (longs == 0) v = va_arg(args, unsigned);
        else if (longs == 1) v = va_arg(args, unsigned long);
        else if (longs == 3) v = va_arg(args, std::size_t);
        else v = va_arg(args, unsigned long long);
        n = digits(v, conv == 'u' ? 10 : 16, conv == 'X', text);
        break;
      }
      // For "%.3f" the conversion character is the '.', so "%." is written here and "3f" follows
      // as plain text.
      default:
        // Unsupported: written as it stands, without taking an argument.
        for (const char* s = spec; s < p; ++s) out.put(*s);
        continue;
    }
    const char* body = str ? str : text;
    const int total = n + (negative ? 1 : 0);
    // With -42, "%5d" puts two spaces before the sign, "%05d" puts two zeros after it (-0042), and
    // "%-5d" puts the spaces last. '-' overrides '0', and strings are filled with spaces only.
    const int fill = width > total ? width - total : 0;
    if (!left && !(zero && !str)) out.pad(' ', fill);
    if (negative) out.put('-');
    if (!left && zero && !str) out.pad('0', fill);
    for (int i = 0; i < n; ++i) out.put(body[i]);
    if (left) out.pad(' ', fill);
  }
  // A text of 10 characters in a buffer of 4 keeps 3, ends at index 3 and returns 10.
  if (buf && size > 0) buf[out.len < size ? out.len : size - 1] = '\0';
  return out.len;
}

std::size_t sig_snprintf(char* buf, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t n = sig_vsnprintf(buf, size, format, args);
  va_end(args);
  return n;
}

}  // namespace psx
