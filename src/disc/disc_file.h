#pragma once
// Small file helpers of the disc readers: every file they take from outside
// (sheets, images) must be a regular file, and whole-file reads are bounded.

#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {

// True when the path names a regular file (links followed). Never throws.
bool disc_is_regular_file(const std::filesystem::path& path);

// Reads the whole regular file into `out` when it holds at most `max_bytes`
// bytes. False (and `out` cleared) for anything else: a missing file, a
// directory, a device or pipe, a larger file, or a read error.
bool disc_read_bounded_file(const std::filesystem::path& path, uint64_t max_bytes, std::string* out);

}  // namespace PS1
