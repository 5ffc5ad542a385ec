#include "base/toml_guard.h"

#include <cstdint>
#include <vector>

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

// One open array, inline table or table header while the text is scanned.
struct Open {
  enum Kind : unsigned char { array, inline_table, header } kind;
  int depth;                 // how deep its values sit (key parts and brackets above them)
  std::size_t elements = 0;  // separators seen (an array's elements less one)
};

std::string at_line(const std::string& what, long line) { return what + " (line " + std::to_string(line) + ")"; }

// Every limit but UTF-8, in one pass over the text's structure: strings and
// comments are skipped (their brackets, dots and commas are text).
bool structure_within(std::string_view text, std::string* error, int max_nesting) {
  enum class State { plain, comment, basic, literal, multi_basic, multi_literal };
  State state = State::plain;
  std::vector<Open> open;
  int brackets = 0;          // brackets open (the nesting limit counts these alone)
  int base = 0;              // where the keys under the last table header sit
  int value_depth = 0;       // where the value after the last '=' sits
  std::size_t run_dots = 0;  // dots of the key being read (a run of key characters)
  bool line_blank = true;    // nothing but blanks so far on this line
  std::size_t values = 0, line_values = 0, line_start = 0;
  std::uint64_t line_work = 0;
  long line = 1;
  const std::size_t n = text.size();
  auto refuse = [&](const std::string& why) {
    if (error) *error = at_line(why, line);
    return false;
  };
  const std::string too_deep = "keys and tables nested deeper than " + std::to_string(kTomlMaxDepth) + " levels";
  const std::string too_many = "more than " + std::to_string(kTomlMaxValues) + " values";
  const std::string too_busy = "too many values on long lines";
  auto starts = [&](std::size_t i, const char* three) {
    return i + 2 < n && text[i] == three[0] && text[i + 1] == three[1] && text[i + 2] == three[2];
  };
  auto depth_here = [&] { return open.empty() ? base : open.back().depth; };
  auto count_value = [&] {
    ++values;
    ++line_values;
    return values <= kTomlMaxValues;
  };
  // The parser's work per value grows with the length of the value's line.
  auto end_line = [&](std::size_t end) {
    line_work += static_cast<std::uint64_t>(line_values) * (end - line_start);
    return line_work <= kTomlMaxLineWork;
  };
  auto next_line = [&](std::size_t i) {
    ++line;
    line_start = i + 1;
    line_values = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\n' && i - line_start >= kTomlMaxLineBytes)
      return refuse("line longer than " + std::to_string(kTomlMaxLineBytes) + " bytes");
    if (c == '\n') {
      if (!end_line(i)) return refuse(too_busy);
    }
    switch (state) {
      case State::plain:
        if (c == '.' && ++run_dots >= kTomlMaxKeyParts)
          return refuse("dotted key of more than " + std::to_string(kTomlMaxKeyParts) + " parts");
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
        } else if (c == '=') {
          value_depth = depth_here() + static_cast<int>(run_dots) + 1;
          if (value_depth > kTomlMaxDepth) return refuse(too_deep);
          if (!count_value()) return refuse(too_many);
        } else if (c == '[' || c == '{') {
          if (++brackets > max_nesting)
            return refuse("arrays or inline tables nested deeper than " + std::to_string(max_nesting) + " levels");
          if (c == '[' && open.empty() && line_blank) {
            // A table header, "[a.b]" or "[[a.b]]": its keys sit below its parts.
            const bool array_of_tables = i + 1 < n && text[i + 1] == '[';
            if (array_of_tables) {
              ++i;
              if (++brackets > max_nesting)
                return refuse("arrays or inline tables nested deeper than " + std::to_string(max_nesting) + " levels");
            }
            open.push_back(Open{Open::header, array_of_tables ? 1 : 0});
            if (!count_value()) return refuse(too_many);
          } else {
            // A value: an element of the array around it, or the value of a key.
            const bool in_array = !open.empty() && open.back().kind == Open::array;
            const int depth = in_array ? open.back().depth + 1 : value_depth;
            if (depth > kTomlMaxDepth) return refuse(too_deep);
            open.push_back(Open{c == '[' ? Open::array : Open::inline_table, depth});
            if (c == '[' && !count_value()) return refuse(too_many);
          }
        } else if ((c == ']' || c == '}') && !open.empty()) {
          const Open closed = open.back();
          open.pop_back();
          --brackets;
          if (closed.kind == Open::header) {
            if (closed.depth == 1 && i + 1 < n && text[i + 1] == ']') {
              ++i;
              --brackets;
            }
            base = closed.depth + static_cast<int>(run_dots) + 1;
            if (base > kTomlMaxDepth) return refuse(too_deep);
          }
        } else if (c == ',' && !open.empty() && open.back().kind == Open::array) {
          if (++open.back().elements > kTomlMaxArrayElements)
            return refuse("array of more than " + std::to_string(kTomlMaxArrayElements) + " elements");
          if (!count_value()) return refuse(too_many);
        } else if (c == '0' && binary_digits(text, i) > kTomlMaxBinaryDigits) {
          return refuse("binary integer longer than " + std::to_string(kTomlMaxBinaryDigits) + " digits");
        }
        // Anything but key characters and quoted parts ends the key being read.
        if (!word_char(c) && c != ' ' && c != '\t' && c != '"' && c != '\'') run_dots = 0;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') line_blank = false;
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
          ++i;
          // An escaped line break still ends a line.
          if (text[i] == '\n') {
            if (!end_line(i)) return refuse(too_busy);
            next_line(i);
          }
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
    if (c == '\n') {
      next_line(i);
      run_dots = 0;
      line_blank = true;
    }
  }
  if (!end_line(n)) return refuse(too_busy);
  return true;
}

}  // namespace

bool utf8_text_valid(std::string_view text) { return utf8_valid(text, nullptr); }

bool toml_text_acceptable(std::string_view text, std::string* error, int max_depth) {
  return utf8_valid(text, error) && structure_within(text, error, max_depth);
}

}  // namespace psx
