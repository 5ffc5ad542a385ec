#pragma once
// The one place the TOML parser is instantiated. toml11's parser is a mesh
// of templates that costs each translation unit calling toml::parse about
// forty seconds of compiler time; every reader calls this instead, so the
// program compiles it once. It behaves exactly as toml::parse(in, name):
// the same value, the same exceptions. Texts from outside pass
// psx::toml_text_acceptable (toml_guard.h) first, as before.

#include <istream>
#include <string>

#include <toml.hpp>

namespace psx {

toml::value toml_parse(std::istream& in, const std::string& name);

}  // namespace psx
