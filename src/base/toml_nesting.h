#pragma once
// The TOML parser reads arrays and inline tables recursively, one stack frame
// set per level, so a file of a few hundred thousand nested brackets overflows
// the stack and takes the process down before any error can be reported.
// Every TOML text from outside is scanned here first: brackets inside
// strings and comments do not count, and a text nested deeper than the limit
// is refused like any other syntax error.

#include <string>
#include <string_view>

namespace psx {

// The deepest nesting of arrays and inline tables (table headers count as
// the brackets they are) that a TOML text may have; real files stay far below.
inline constexpr int kTomlMaxNesting = 64;

// True when no array or inline table of `text` lies deeper than `max_depth`;
// otherwise false with "arrays or inline tables nested deeper than N levels
// (line L)" in *error (when not null).
bool toml_nesting_within(std::string_view text, std::string* error, int max_depth = kTomlMaxNesting);

}  // namespace psx
