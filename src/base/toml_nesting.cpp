/*
 * Walks the text once, byte by byte, with a state machine that tells structure from strings and
 * comments. One counter follows open brackets of both kinds, and the first bracket past the limit
 * ends the scan with an error. Pairing is not checked: a stray closer or an unclosed bracket still
 * gives true.
 */
#include "base/toml_nesting.h"

namespace psx {

bool toml_nesting_within(std::string_view text, std::string* error, int max_depth) {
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
            // Lands on the third quote, which the loop's ++i then passes, so the opener is not
            // read again as a closer.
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
          // With max_depth 2, "[[[" counts 1, 2, 3 and is refused at the third bracket.
          if (++depth > max_depth) {
            if (error)
              *error = "arrays or inline tables nested deeper than " + std::to_string(max_depth) +
                       " levels (line " + std::to_string(line) + ")";
            return false;
          }
        } else if ((c == ']' || c == '}') && depth > 0) {
          // Stray closers at depth 0 are ignored; a negative count would let later brackets nest
          // past the limit.
          --depth;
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
          // The skipped byte never reaches the count at the top of the loop, so an escaped line
          // break is counted here.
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

}  // namespace psx
