#pragma once
// printf into a std::string (status lines, JSON replies built piece by piece).
#include <cstdarg>
#include <cstddef>
#include <string>

namespace psx {

// Appends the text `format` makes of `args` to `out`, the first `limit` bytes
// of it when it is longer (cut where snprintf cuts: at a byte, which may fall
// inside a UTF-8 sequence). Returns the length of the whole text, or -1 on a
// format error (a wide character with no multibyte form, a text past INT_MAX
// bytes): `out` then gets what the C library had written before the error
// (at most 511 bytes, and no more than `limit`), and a caller that wants
// nothing of it cuts `out` back itself.
int append_vformat(std::string& out, std::size_t limit, const char* format, va_list args);

// The text `format` makes, at most `limit` bytes of it (as above).
std::string format_text(std::size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));

// `text` with its lines broken at spaces so that none is longer than
// `columns` characters (UTF-8 sequences count as one): the width a message
// box takes from its longest line stays within a screen. A word longer than
// `columns` (a long path) is cut into pieces of that length. Line breaks of
// the text stay; the spaces a break replaces go.
std::string wrap_text(const std::string& text, std::size_t columns);

}  // namespace psx
