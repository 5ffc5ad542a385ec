/*
 * Binding files come in whole under a size limit, are cut into line views for the readers, and go
 * out by whole-file replacement. The INI reader builds on those views and copies text only for the
 * sections and pairs it keeps. Write results meet in two file-wide variables, so a caller runs
 * binds_write_begin before a group of saves and asks for the error afterwards. That state has no
 * lock, and the report covers the whole group rather than one file.
 */
#include "launcher/binds_file.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/bounded_file.h"

namespace {

constexpr psx::BoundedFileKind kBindsFile{"binding file", kBindsFileLimit};

std::string s_write_error;
bool s_write_attempted = false;

}  // namespace

BindsRead binds_read(const char* path, std::string* out) {
  out->clear();
  // A null or empty path counts as missing, so callers need no check of their own.
  if (!path || !*path) return BindsRead::missing;
  switch (psx::read_bounded_file_status(path, kBindsFile, out, nullptr)) {
    case psx::BoundedRead::ok:
      return BindsRead::ok;
    case psx::BoundedRead::missing:
      return BindsRead::missing;
    default:
      // Whatever the failed read left in out is dropped, so a refused file cannot be parsed in
      // part.
      out->clear();
      return BindsRead::refused;
  }
}

std::vector<std::string_view> binds_line_views(std::string_view text, std::size_t max_line) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // With max_line 0 the piece is the whole line. An empty line gets 1, which keeps the piece
    // size above zero.
    const size_t piece = max_line ? max_line : (line.empty() ? 1 : line.size());
    // The body runs before the test so that an empty line still yields one empty view. With
    // max_line 4, "abcdefgh" gives "abcd" and "efgh", with no empty piece after them.
    do {
      lines.push_back(line.substr(0, piece));
      line.remove_prefix(line.size() < piece ? line.size() : piece);
    } while (!line.empty());
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> binds_lines(std::string_view text, std::size_t max_line) {
  const std::vector<std::string_view> views = binds_line_views(text, max_line);
  return std::vector<std::string>(views.begin(), views.end());
}

void binds_write_failed(const char* path, const char* why) {
  s_write_attempted = true;
  // A later failure leaves the first message standing until binds_write_begin clears it.
  if (s_write_error.empty())
    s_write_error = std::string("Could not save ") + (path && *path ? path : "(no file)") + (why && *why ? ": " : "") +
                    (why ? why : "");
}

std::vector<BindsIniLine> binds_ini_lines(std::string_view text, std::size_t max_line) {
  std::vector<BindsIniLine> out;
  // Views until a line is kept: a file of blank lines or comments copies
  // nothing.
  for (const std::string_view raw : binds_line_views(text, max_line)) {
    const std::string_view line = binds_trim_view(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[pad]" the bracket is at 4, so 3 characters are taken from position 1.
      out.push_back({true, std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)),
                     "", ""});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so "A = b=c" gives key "a" and value "b=c".
    out.push_back({false, "", binds_lower(binds_trim_view(line.substr(0, eq))), binds_trim(line.substr(eq + 1))});
  }
  return out;
}

bool binds_write(const char* path, std::string_view text) {
  s_write_attempted = true;
  std::string why;
  if (path && *path && psx::atomic_write_file(path, text, &why)) return true;
  // An empty path arrives here without a reason and is reported as "(no file)".
  binds_write_failed(path, why.c_str());
  return false;
}

void binds_write_begin() {
  s_write_error.clear();
  s_write_attempted = false;
}

const std::string& binds_write_error() { return s_write_error; }
bool binds_write_attempted() { return s_write_attempted; }

std::string_view binds_trim_view(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string binds_trim(std::string_view s) { return std::string(binds_trim_view(s)); }

std::string binds_lower(std::string_view s) {
  std::string out(s);
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool binds_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void binds_copy(char* out, std::size_t size, std::string_view text) {
  if (!out || size == 0) return;
  // One byte is held back for the terminator: size 4 and "hello" store "hel".
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}
