#pragma once
// Sets one boolean key of the [controller] table of a TOML file by editing
// its text, so comments, order and spacing of everything else survive.

#include <filesystem>

namespace KestralonV4 {

// Writes `key` = true/false into [controller] of the file at `path` (the
// table is appended when the file has none; a missing file is created).
// Returns true when the file was written. False, with the file left as it
// was, for an empty key, a file that exists but cannot be read (a folder, a
// file over the size limit), and any text the edit would leave unparsable or
// with another value changed (a TOML error, [[controller]] arrays, a
// [controller] defined through dotted keys). The file is replaced atomically.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace KestralonV4
