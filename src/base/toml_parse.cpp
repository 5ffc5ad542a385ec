#include "base/toml_parse.h"

namespace psx {

toml::value toml_parse(std::istream& in, const std::string& name) { return toml::parse(in, name); }

}  // namespace psx
