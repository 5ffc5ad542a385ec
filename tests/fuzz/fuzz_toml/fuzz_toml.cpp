// libFuzzer target: any text through the TOML guard and the parser together,
// as every reader of the program takes a file. The guard answers every text
// without crashing; psx::toml_parse refuses exactly what the guard refuses
// (before parsing) and otherwise parses or reports a syntax error; and a
// document the parser builds stays within what the guard promised: no value
// deeper than the depth limit, no array longer than the element limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/toml_guard.h"
#include "base/toml_parse.h"

namespace {

// The deepest value under `v` (v itself at `depth`), aborting on an array
// longer than the guard lets through.
int deepest(const toml::value& v, int depth) {
  int most = depth;
  if (v.is_array()) {
    if (v.as_array().size() > psx::kTomlMaxArrayElements + 1) std::abort();
    for (const toml::value& e : v.as_array()) most = std::max(most, deepest(e, depth + 1));
  } else if (v.is_table()) {
    for (const auto& [key, e] : v.as_table()) most = std::max(most, deepest(e, depth + 1));
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const bool acceptable = psx::toml_text_acceptable(text, &why);
  if (acceptable != why.empty()) std::abort();
  if (!acceptable && why.find(" (line ") == std::string::npos) std::abort();  // a refusal names its line
  try {
    std::istringstream in(text);
    const toml::value doc = psx::toml_parse(in, "fuzz.toml");
    if (!acceptable) std::abort();  // parsed what the guard refused
    if (deepest(doc, 0) > psx::kTomlMaxDepth + 1) std::abort();
  } catch (const psx::TomlRefused&) {
    if (acceptable) std::abort();  // refused what the guard took
  } catch (const std::exception&) {
    if (!acceptable) std::abort();  // the parser saw what the guard refused
  }
  return 0;
}
