#pragma once
// Reading a small settings or data file from outside the program: only a
// regular file is read, and only up to a size limit, so a FIFO, a device or a
// huge file can neither block nor exhaust the reader.

#include <cstddef>
#include <string>

namespace psx {

enum class BoundedRead {
  ok = 0,
  missing,      // nothing exists at the path
  refused,      // it exists but is not a regular file, or is over the limit
  unreadable,   // it could not be opened or read
};

// Reads the whole file at `path` into `out` (cleared first).
BoundedRead read_regular_file(const std::string& path, std::size_t limit, std::string* out);

}  // namespace psx
