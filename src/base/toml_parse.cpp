/*
 * Drains the stream into a string, checks that text whole, then parses it through a second stream.
 */
#include "base/toml_parse.h"

#include <iterator>
#include <sstream>

#include "base/toml_guard.h"

namespace psx {

toml::value toml_parse(std::istream& in, const std::string& name) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string why;
  if (!toml_text_acceptable(text, &why)) throw TomlRefused(name + ": " + why);
  // `in` has been read to its end by now.
  std::istringstream checked(std::move(text));
  return toml::parse(checked, name);
}

}  // namespace psx
