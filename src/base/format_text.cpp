#include "base/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace psx {

int append_vformat(std::string& out, std::size_t limit, const char* format, va_list args) {
  // Most texts fit the stack buffer: one formatting pass, one copy.
  char stack[512];
  stack[0] = '\0';
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, args);
  if (n < 0) {
    out.append(stack, std::min(std::strlen(stack), limit));
    va_end(again);
    return -1;
  }
  const std::size_t whole = static_cast<std::size_t>(n);
  const std::size_t keep = std::min(whole, limit);
  if (whole < sizeof stack || keep < sizeof stack) {
    out.append(stack, keep);
    va_end(again);
    return n;
  }
  // Longer than the stack buffer and wanted: format again straight into out.
  const std::size_t at = out.size();
  out.resize(at + whole + 1);
  std::vsnprintf(&out[at], whole + 1, format, again);
  va_end(again);
  out.resize(at + keep);
  return n;
}

std::string format_text(std::size_t limit, const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  append_vformat(out, limit, format, args);
  va_end(args);
  return out;
}

}  // namespace psx
