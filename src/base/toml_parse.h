#pragma once
// The one place the TOML parser is instantiated. toml11's parser is a mesh
// of templates that costs each translation unit calling toml::parse about
// forty seconds of compiler time; every reader calls this instead, so the
// program compiles it once. It behaves as toml::parse(in, name) (the same
// value, the same exceptions) for every text that passes
// psx::toml_text_acceptable (toml_guard.h); a text that does not is refused
// before the parser sees it, with psx::TomlRefused. Readers that want their
// own message for a refusal check the text first, as before.

#include <istream>
#include <stdexcept>
#include <string>

#include <toml.hpp>

namespace psx {

// A text the parser is not given: what() is `name`, ": " and the limit.
struct TomlRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

toml::value toml_parse(std::istream& in, const std::string& name);

}  // namespace psx
