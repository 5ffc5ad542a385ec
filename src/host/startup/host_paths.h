#pragma once
// Where things live: the executable's folder (game.toml, the default binding
// files, mods/ and the tools), the user's data folder (beside the executable
// unless --data-dir moves it), the anchoring of relative paths, the reader of
// path-valued command-line values and the remembered-path files bios.cfg and
// disc.cfg. The functions that need the executable take argument 0 (the path
// the program was started by; null or empty allowed).

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/host_resolve.h"  // exe_dir_from_argv, find_upward, host_absolute

// The data folder chosen with --data-dir (lexically normal and absolute, or
// relative when the executable's own folder is); empty otherwise. Written once,
// before any other thread starts.
extern std::filesystem::path g_user_data_dir;

// The executable's own path (absolute), or empty for a null or empty argv0.
std::filesystem::path exe_file_from_argv(const char* argv0);
// g_user_data_dir when set, else the executable's folder.
std::filesystem::path user_dir_from_argv(const char* argv0);
// `p` made absolute against the user folder (empty stays empty).
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);
// A relative card or card-folder path anchored like anchor_on_exe_dir and
// normalised; anything else unchanged.
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& p);
// Copies `name` from the executable's folder into g_user_data_dir when the
// data folder is set, the copy is missing and the source is a regular file
// (of configuration size). Never overwrites. The copy is written atomically:
// a failed copy leaves no file (so the next start seeds it again) and says so
// on standard error. True when a copy was made.
bool seed_user_file_from_exe_dir(const char* argv0, const std::filesystem::path& name);
// The absolute path of an existing runtime file beside the executable or in a
// folder above it (a development tree); empty when there is none.
std::filesystem::path resolve_existing_runtime_path(const char* name, const char* argv0);
// `s` without leading and trailing white space.
std::string trim_copy(std::string_view s);

// Takes the value of a path-valued option at word i + 1 of argv. An unquoted
// path that the shell split at blanks is put back together: following words
// are joined with single blanks up to (not including) one that begins with
// "--", and the longest joined text that names an existing file-system entry
// is the value; when none exists, the value is word i + 1 alone. The value is
// appended to `store` (where earlier texts never move); returns its text and
// sets `i` to the last word used. Word i + 1 must exist.
const char* take_path_argument(int argc, char** argv, int& i, std::deque<std::string>& store);

// The remembered path in the first line of `name` ("bios.cfg" or "disc.cfg")
// in the user folder, anchored there; empty when nothing is remembered.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Replaces `name` in the user folder with `value` (relative to the user folder
// when inside it) and a line feed. A failed write is silent.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& value);

// The data-directory step of start-up for a --data-dir value: creates the
// folder (a relative value is taken from the executable's folder), seeds the
// binding files and the mod selections into it and prints its path. Returns 0,
// or 1 after printing why the folder cannot be used.
int host_setup_data_dir(const char* argv0, const std::string& value);

// Whether files can be created in `dir`; false with the system's reason.
bool host_folder_writable(const std::filesystem::path& dir, std::string* reason);
