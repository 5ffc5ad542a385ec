#pragma once
// Checks every TOML text from outside passes before it reaches the parser.
//
// The parser reads arrays and inline tables recursively, one set of stack
// frames per level, so a file of a few hundred thousand nested brackets
// overflows the stack and takes the process down before any error can be
// reported: brackets outside strings and comments are counted, and a text
// nested deeper than the limit is refused. And the parser, on a string that
// holds bytes that are not UTF-8, reads past the end of its buffer while it
// builds its error message: a TOML document must be UTF-8 as a whole, so a
// text that is not is refused before parsing. The parser also reads a binary
// integer ("0b...") by doubling a signed 64-bit place value once per digit,
// which overflows (undefined behaviour) from the 63rd digit on, leading zeros
// included: longer binary integers are refused too. Either refusal is reported like
// any other syntax error.

#include <cstddef>
#include <string>
#include <string_view>

namespace psx {

// The deepest nesting of arrays and inline tables (table headers count as
// the brackets they are) that a TOML text may have; real files stay far below.
inline constexpr int kTomlMaxNesting = 64;

// The most digits a binary integer may have (the parser's place value must
// stay below 2^63).
inline constexpr std::size_t kTomlMaxBinaryDigits = 62;

// True when `text` is valid UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF) and no array or inline table of it lies deeper than
// `max_depth`, and no binary integer has more than kTomlMaxBinaryDigits
// digits. Otherwise false with "arrays or inline tables nested deeper than N
// levels (line L)", "binary integer longer than 62 digits (line L)" or "not
// UTF-8 text (line L)" in *error (when not null).
bool toml_text_acceptable(std::string_view text, std::string* error, int max_depth = kTomlMaxNesting);

// True when `text` is valid UTF-8 by the same rules (what a TOML string may
// hold, so a text a writer puts in a TOML file can be read back).
bool utf8_text_valid(std::string_view text);

}  // namespace psx
