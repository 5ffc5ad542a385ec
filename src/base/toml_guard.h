#pragma once
// Checks every TOML text from outside passes before it reaches the parser.
//
// The parser reads arrays and inline tables recursively, one set of stack
// frames per level, and copies and frees tables recursively, one set per
// table, so a file of a few hundred thousand nested brackets, or a key of a
// hundred thousand dotted parts, overflows the stack and takes the process
// down before any error can be reported: brackets outside strings and
// comments are counted, and so are the parts of every dotted key and of every
// table header, and a text nested deeper than the limits is refused. The
// parser's work per value grows with the length of the value's line (it
// looks for comments on that line for every value), so a line of a few
// hundred thousand values takes minutes: lines, arrays and the values of the
// whole text are bounded too. And the parser, on a string that holds bytes
// that are not UTF-8, reads past the end of its buffer while it builds its
// error message: a TOML document must be UTF-8 as a whole, so a text that is
// not is refused before parsing. The parser also reads a binary integer
// ("0b...") by doubling a signed 64-bit place value once per digit, which
// overflows (undefined behaviour) from the 63rd digit on, leading zeros
// included: longer binary integers are refused too. Every refusal is reported
// like any other syntax error, with the limit and the line.
//
// psx::toml_parse (toml_parse.h) applies these checks itself, so no reader
// can skip them; a reader that wants its own message checks first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace psx {

// The deepest nesting of arrays and inline tables (table headers count as
// the brackets they are) that a TOML text may have; real files stay far below.
inline constexpr int kTomlMaxNesting = 64;

// The most digits a binary integer may have (the parser's place value must
// stay below 2^63).
inline constexpr std::size_t kTomlMaxBinaryDigits = 62;

// The most parts a dotted key or a table header may have ("a.b.c" has 3).
inline constexpr std::size_t kTomlMaxKeyParts = 32;

// The deepest a value may sit, counting every key part and every array and
// table above it (table headers included).
inline constexpr int kTomlMaxDepth = 128;

// The longest line, in bytes (line break not counted).
inline constexpr std::size_t kTomlMaxLineBytes = 65536;

// The most elements one array may have.
inline constexpr std::size_t kTomlMaxArrayElements = 16384;

// The most values a whole text may have (key/value pairs, array elements,
// arrays and table headers, each counted once).
inline constexpr std::size_t kTomlMaxValues = 65536;

// The most parser work a text may cost: over all lines, the values on a line
// times its length in bytes. Many short lines or a few long ones with few
// values stay far below (a line of a thousand addresses costs 13 million);
// the limit bounds what long lines packed with values cost the parser to a
// few hundredths of a second.
inline constexpr std::uint64_t kTomlMaxLineWork = std::uint64_t(1) << 24;

// True when `text` is valid UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF), no array or inline table of it lies deeper than
// `max_depth`, no binary integer has more than kTomlMaxBinaryDigits digits
// and it stays within the limits above. Otherwise false with the first limit
// it passes and the line in *error (when not null): "not UTF-8 text (line
// L)", "arrays or inline tables nested deeper than N levels (line L)",
// "binary integer longer than 62 digits (line L)", "dotted key of more than
// 32 parts (line L)", "keys and tables nested deeper than 128 levels (line
// L)", "line longer than 65536 bytes (line L)", "array of more than 16384
// elements (line L)", "more than 65536 values (line L)" or "too many values
// on long lines (line L)".
bool toml_text_acceptable(std::string_view text, std::string* error, int max_depth = kTomlMaxNesting);

// True when `text` is valid UTF-8 by the same rules (what a TOML string may
// hold, so a text a writer puts in a TOML file can be read back).
bool utf8_text_valid(std::string_view text);

}  // namespace psx
