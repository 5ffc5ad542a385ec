#pragma once
// Shared by the fuzz targets whose readers take paths: a private folder (in
// /dev/shm when it is writable, so the files written on every run stay in
// memory) made on first use and removed at exit, and whole-file writes and
// reads.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz_scratch {

// The folder outlives every static destructor (it is removed by atexit).
inline const std::filesystem::path& folder() {
  static const std::filesystem::path* dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kestralon-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) ::abort();
    auto* kept = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder(), ec);
    });
    return kept;
  }();
  return *dir;
}

// Replaces `path` with exactly `size` bytes; false when that failed.
inline bool write_file(const std::filesystem::path& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, bytes + put, size - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  ::close(fd);
  return put == size;
}

// The whole file ("" when it cannot be opened).
inline std::string read_file(const std::filesystem::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace fuzz_scratch
