#pragma once
// What every binding file of the launcher shares: whole-file reads bounded
// to regular files of a binding file's size, the split into lines the
// readers walk, and whole-file replacement that leaves the old file in place
// when the new one cannot be written. A failed write is remembered so the
// launcher can show it (launcher_binds_* copy it into the model).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most a binding file may hold; a larger one is read as missing.
inline constexpr std::size_t kBindsFileLimit = 256 * 1024;

enum class BindsRead { ok, missing, refused };
// Reads `path` whole (a regular file of at most kBindsFileLimit bytes).
BindsRead binds_read(const char* path, std::string* out);
inline bool binds_read_whole(const char* path, std::string* out) { return binds_read(path, out) == BindsRead::ok; }

// Splits at '\n' into lines without their line break; a line longer than
// `max_line` characters is cut into pieces of that length (as a reader with a
// fixed line buffer takes it). A final piece without a line break is a line;
// nothing after the last line break is not.
std::vector<std::string> binds_lines(std::string_view text, std::size_t max_line);
// The same lines as views into `text` (for readers that copy nothing).
std::vector<std::string_view> binds_line_views(std::string_view text, std::size_t max_line);

// The meaningful lines of an INI-style binding file, in order: a section
// ("[name]": `section` true, `name` what stands between the brackets, or to
// the end without a closing one) or a pair ("key = value": `key` trimmed and
// lower-cased, `value` trimmed). Blank lines, comments (# ;) and lines
// without '=' are left out.
struct BindsIniLine {
  bool section;
  std::string name, key, value;
};
std::vector<BindsIniLine> binds_ini_lines(std::string_view text, std::size_t max_line);

// Replaces `path` with `text` atomically; false when it could not (the old
// file stays). The failure is noted for binds_write_error.
bool binds_write(const char* path, std::string_view text);

// Notes a file that was not written (for one that is there but refused).
void binds_write_failed(const char* path, const char* why);

// Write reporting: binds_write_begin clears the note; binds_write_error is
// the first failure since then ("" when none) and binds_write_attempted
// whether any write was tried.
void binds_write_begin();
const std::string& binds_write_error();
bool binds_write_attempted();

// Small text helpers of the readers.
std::string binds_trim(std::string_view s);
std::string_view binds_trim_view(std::string_view s);
std::string binds_lower(std::string_view s);
bool binds_ieq(std::string_view a, std::string_view b);
// Copies at most size - 1 bytes of `text` into out (nothing for a null out or
// size 0).
void binds_copy(char* out, std::size_t size, std::string_view text);
