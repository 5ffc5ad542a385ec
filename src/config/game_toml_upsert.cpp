// The [controller] switch upsert of game.toml. The edit works on lines (no
// TOML writer could keep a hand-written file's comments and layout); the
// result is then parsed and compared with the original, so a file the
// line rules misread is refused rather than damaged.
#include "config/game_toml_upsert.h"

#include <sstream>
#include <string>
#include <vector>

#include <toml.hpp>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"

namespace KestralonV4 {

namespace {

size_t first_non_blank(const std::string& line) {
  const size_t p = line.find_first_not_of(" \t");
  return p == std::string::npos ? line.size() : p;
}

bool is_blank(const std::string& line) { return first_non_blank(line) == line.size(); }

bool is_header(const std::string& line) {
  const size_t p = first_non_blank(line);
  return p < line.size() && line[p] == '[';
}

// The table name of a header line: the text between its first "[" and first
// "]", without surrounding blanks ("[ controller ]" names controller; the
// array header "[[controller]]" names "[controller" and so never matches).
std::string header_name(const std::string& line) {
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open) return {};
  std::string name = line.substr(open + 1, close - open - 1);
  const size_t b = name.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = name.find_last_not_of(" \t");
  return name.substr(b, e - b + 1);
}

// Whether `line` assigns `key`: the key, any blanks, then "=".
bool assigns_key(const std::string& line, const std::string& key) {
  const size_t p = first_non_blank(line);
  if (line.compare(p, key.size(), key) != 0) return false;
  size_t q = p + key.size();
  while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
  return q < line.size() && line[q] == '=';
}

bool parse_toml(const std::string& text, toml::value& out) {
  if (!psx::toml_text_acceptable(text, nullptr)) return false;
  try {
    std::istringstream in(text);
    out = psx::toml_parse(in, "game.toml");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Removes `key` from the document's [controller] table (when it is one),
// so the rest of two documents can be compared.
void drop_controller_key(toml::value& doc, const std::string& key) {
  if (!doc.is_table()) return;
  auto& t = doc.as_table();
  auto it = t.find("controller");
  if (it == t.end() || !it->second.is_table()) return;
  it->second.as_table().erase(key);
  if (it->second.as_table().empty()) t.erase(it);
}

std::string edit_text(const std::string& text, const std::string& key, bool value) {
  const std::string new_line = key + " = " + (value ? "true" : "false");

  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == text.size()) break;
    start = nl + 1;
  }
  const bool ends_with_lf = !text.empty() && text.back() == '\n';
  // A text ending in a line feed split into one empty line too many.
  if (ends_with_lf) lines.pop_back();

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_header(lines[i]) && header_name(lines[i]) == "controller") {
      header = i;
      break;
    }
  }

  if (header == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + new_line + "\n";
    return out;
  }

  size_t end = header + 1;
  while (end < lines.size() && !is_header(lines[end])) ++end;
  if (end == header + 1) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), new_line);
  } else {
    bool replaced = false;
    for (size_t i = header + 1; i < end; ++i) {
      const size_t p = first_non_blank(lines[i]);
      if (p < lines[i].size() && lines[i][p] == '#') continue;
      if (assigns_key(lines[i], key)) {
        lines[i] = new_line;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      size_t at = header + 1;
      for (size_t i = header + 1; i < end; ++i)
        if (!is_blank(lines[i])) at = i + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), new_line);
    }
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || ends_with_lf) out += '\n';
  }
  return out;
}

}  // namespace

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
  if (key == nullptr || *key == '\0') return false;
  const std::string k = key;

  std::string text;
  const psx::BoundedRead read = psx::read_bounded_file_status(path, psx::kConfigFile, &text, nullptr);
  if (read == psx::BoundedRead::missing)
    text.clear();
  else if (read != psx::BoundedRead::ok)
    return false;

  toml::value before;
  if (!parse_toml(text, before)) return false;

  // A [controller] the line rules cannot see (an array of tables, dotted
  // keys, an inline table) would be defined twice by an appended table.
  bool header_seen = false;
  {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (is_header(line) && header_name(line) == "controller") header_seen = true;
    }
  }
  if (!header_seen && before.is_table() && before.as_table().count("controller")) return false;

  const std::string edited = edit_text(text, k, value);

  toml::value after;
  if (!parse_toml(edited, after)) return false;
  try {
    if (toml::find(after, "controller", k).as_boolean() != value) return false;
  } catch (const std::exception&) {
    return false;
  }
  drop_controller_key(before, k);
  drop_controller_key(after, k);
  if (!(before == after)) return false;

  return psx::atomic_write_file(path, edited, nullptr);
}

}  // namespace KestralonV4
