#include "base/toml_guard.h"

namespace psx {
namespace {

// Length of the UTF-8 sequence at text[i], or 0 when it is not one (the
// ranges of the Unicode standard's table of well-formed byte sequences).
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
    return k < text.size() && byte(k) >= lo && byte(k) <= hi;
  };
  const unsigned b = byte(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool utf8_valid(std::string_view text, std::string* error) {
  long line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      if (error) *error = "not UTF-8 text (line " + std::to_string(line) + ")";
      return false;
    }
    if (text[i] == '\n') ++line;
    i += n;
  }
  return true;
}

bool word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-' || c == '+' || c == '.';
}

// Digits of a binary integer starting at text[i] ("0b..."), underscores not
// counted; 0 when no such integer starts there.
std::size_t binary_digits(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '0' || text[i + 1] != 'b') return 0;
  if (i > 0 && word_char(text[i - 1])) return 0;
  std::size_t digits = 0;
  for (std::size_t k = i + 2; k < text.size(); ++k) {
    if (text[k] == '0' || text[k] == '1') ++digits;
    else if (text[k] != '_') break;
  }
  return digits;
}

bool nesting_within(std::string_view text, std::string* error, int max_depth) {
  enum class State { plain, comment, basic, literal, multi_basic, multi_literal };
  State state = State::plain;
  int depth = 0;
  long line = 1;
  const std::size_t n = text.size();
  auto starts = [&](std::size_t i, const char* three) {
    return i + 2 < n && text[i] == three[0] && text[i + 1] == three[1] && text[i + 2] == three[2];
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    switch (state) {
      case State::plain:
        if (c == '#') {
          state = State::comment;
        } else if (c == '"') {
          if (starts(i, "\"\"\"")) {
            state = State::multi_basic;
            i += 2;
          } else {
            state = State::basic;
          }
        } else if (c == '\'') {
          if (starts(i, "'''")) {
            state = State::multi_literal;
            i += 2;
          } else {
            state = State::literal;
          }
        } else if (c == '[' || c == '{') {
          if (++depth > max_depth) {
            if (error)
              *error = "arrays or inline tables nested deeper than " + std::to_string(max_depth) +
                       " levels (line " + std::to_string(line) + ")";
            return false;
          }
        } else if ((c == ']' || c == '}') && depth > 0) {
          --depth;
        } else if (c == '0' && binary_digits(text, i) > kTomlMaxBinaryDigits) {
          if (error)
            *error = "binary integer longer than " + std::to_string(kTomlMaxBinaryDigits) +
                     " digits (line " + std::to_string(line) + ")";
          return false;
        }
        break;
      case State::comment:
        if (c == '\n') state = State::plain;
        break;
      // A one-line string ends at its line's end even when left open: the
      // parser refuses such a line, and no more text than that is skipped.
      case State::basic:
        if (c == '\\' && i + 1 < n && text[i + 1] != '\n') {
          ++i;
        } else if (c == '"' || c == '\n') {
          state = State::plain;
        }
        break;
      case State::literal:
        if (c == '\'' || c == '\n') state = State::plain;
        break;
      case State::multi_basic:
        if (c == '\\' && i + 1 < n) {
          if (text[i + 1] == '\n') ++line;
          ++i;
        } else if (starts(i, "\"\"\"")) {
          state = State::plain;
          i += 2;
          // One or two quotes just inside the closing delimiter belong to the text.
          for (int extra = 0; extra < 2 && i + 1 < n && text[i + 1] == '"'; ++extra) ++i;
        }
        break;
      case State::multi_literal:
        if (starts(i, "'''")) {
          state = State::plain;
          i += 2;
          for (int extra = 0; extra < 2 && i + 1 < n && text[i + 1] == '\''; ++extra) ++i;
        }
        break;
    }
  }
  return true;
}

}  // namespace

bool utf8_text_valid(std::string_view text) { return utf8_valid(text, nullptr); }

bool toml_text_acceptable(std::string_view text, std::string* error, int max_depth) {
  return utf8_valid(text, error) && nesting_within(text, error, max_depth);
}

}  // namespace psx
