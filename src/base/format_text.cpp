/*
 * Formats printf-style text into a string and breaks text into lines. The formatter tries a stack
 * buffer first and formats a second time only when the wanted part does not fit there. The wrapper
 * splits text at its line breaks and hands each line to a greedy filler, which counts UTF-8
 * characters but cuts by bytes.
 */
#include "base/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace psx {

int append_vformat(std::string& out, std::size_t limit, const char* format, va_list args) {
  // Most texts fit the stack buffer: one formatting pass, one copy.
  char stack[512];
  stack[0] = '\0';
  // The first pass uses up args, so the second needs its own copy, and each return path ends that
  // copy.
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
  // A long text with a small limit also ends here: of 2000 bytes with limit 100, the buffer
  // already holds the 100 wanted.
  if (whole < sizeof stack || keep < sizeof stack) {
    out.append(stack, keep);
    va_end(again);
    return n;
  }
  // Longer than the stack buffer and wanted: format again straight into out.
  const std::size_t at = out.size();
  // The extra byte takes vsnprintf's terminator; the resize below drops it along with what lies
  // past the limit.
  out.resize(at + whole + 1);
  std::vsnprintf(&out[at], whole + 1, format, again);
  va_end(again);
  out.resize(at + keep);
  return n;
}

namespace {

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters (not bytes) of a UTF-8 text.
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (char c : s)
    if (!utf8_continuation(c)) ++n;
  return n;
}

// The first `n` characters of `s`, in bytes.
std::size_t byte_length_of(const std::string& s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < s.size(); ++at) {
    // Stops at the lead byte of character n, so the continuation bytes of the character before it
    // stay with the kept part.
    if (!utf8_continuation(s[at]) && chars++ == n) break;
  }
  return at;
}

void wrap_line(const std::string& line, std::size_t columns, std::string& out) {
  std::string current;
  std::size_t chars = 0;
  bool fresh = true;  // nothing on the current output line yet
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(' ', start);
    const bool last = end == std::string::npos;
    if (last) end = line.size();
    std::string word = line.substr(start, end - start);
    std::size_t word_chars = char_count(word);
    if (!fresh && chars + 1 + word_chars > columns) {
      out += current;
      out += '\n';
      current.clear();
      chars = 0;
      fresh = true;
    }
    // A word this long has just been given a fresh line, so its pieces can go straight to out: 25
    // characters at 10 columns give 10, 10 and a remaining 5. The loop ends only because wrap_text
    // returns early for 0 columns.
    while (word_chars > columns) {
      const std::size_t cut = byte_length_of(word, columns);
      out += word.substr(0, cut);
      out += '\n';
      word.erase(0, cut);
      word_chars -= columns;
    }
    if (!fresh) {
      current += ' ';
      ++chars;
    }
    current += word;
    chars += word_chars;
    fresh = false;
    if (last) break;
    start = end + 1;
  }
  out += current;
}

}  // namespace

std::string wrap_text(const std::string& text, std::size_t columns) {
  if (columns == 0) return text;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    wrap_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start), columns, out);
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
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
