#pragma once
// Atomic replacement of a whole file: the destination holds either its old
// contents or exactly the new bytes, never a partial file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes `bytes` to a fresh temporary file in the destination's folder, flushes
// and syncs it, then renames it over `dest`. Returns true when `dest` now holds
// exactly `bytes`. On false, `error_text` (when not null) receives the reason and
// `dest` is untouched; the temporary file is removed. Folders are not created.
//
// The temporary is created exclusively under an unpredictable name, so a file or
// link planted beside the destination can never be truncated or followed.
bool atomic_write_file(const std::filesystem::path& dest, std::string_view bytes,
                       std::string* error_text);

inline bool atomic_write_file(const std::filesystem::path& dest, const void* data,
                              std::size_t size, std::string* error_text) {
  return atomic_write_file(dest, std::string_view(static_cast<const char*>(data), size),
                           error_text);
}

// Like atomic_write_file, for a file that must stay inside the folder `root`:
// `relative` (relative, without "." or ".." parts) is followed from `root`
// one folder at a time, and no part of it may be a symbolic link (the root
// itself may be one). The temporary file is created exclusively in the final
// folder and renamed over the last part, so a link planted there is replaced,
// never followed. Folders are not created. On false `error_text` (when not
// null) receives the reason and nothing outside the temporary file was
// touched (which is removed again).
bool atomic_write_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string_view bytes, std::string* error_text);

}  // namespace psx
