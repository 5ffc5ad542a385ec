/*
 * Checks a path's status, opens it, checks the open descriptor again, then reads to end of file
 * with a cap one byte over the kind's limit. The string and vector readers share one template, and
 * the status variant runs the same check and read in turn to tell a refusal from a failed read.
 * Reasons are short phrases without the path, so a caller that wants the name in its message must
 * add it.
 */
#include "base/bounded_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace psx {
namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The reason a file of this status is refused, or "" when it is acceptable.
std::string refusal(const struct stat& st, const BoundedFileKind& kind) {
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // The type tests come first because a device such as /dev/zero reports size 0 and would pass
  // this one. A file exactly at the limit is accepted: 524288 bytes pass for a BIOS image, 524289
  // do not.
  if (static_cast<std::uint64_t>(st.st_size) > kind.max_bytes)
    return "is " + std::to_string(static_cast<std::uint64_t>(st.st_size)) + " bytes; a " +
           kind.what + " has at most " + std::to_string(kind.max_bytes);
  return "";
}

bool stat_checked(const std::filesystem::path& path, const BoundedFileKind& kind, struct stat* st,
                  std::string* error) {
  const std::string& name = path.native();
  if (name.empty()) {
    set_error(error, "no file named");
    return false;
  }
  // c_str() ends at the first NUL, so stat and open would act on a shorter name than the one
  // given.
  if (name.find('\0') != std::string::npos) {
    set_error(error, "the name holds a NUL character");
    return false;
  }
  if (::stat(name.c_str(), st) != 0) {
    set_error(error, std::strerror(errno));
    return false;
  }
  const std::string why = refusal(*st, kind);
  if (!why.empty()) {
    set_error(error, why);
    return false;
  }
  return true;
}

// Opens after the checks; -1 with the reason on failure. O_NONBLOCK: should
// the name have been swapped for a FIFO since the check, the open does not
// wait for a writer (the status of the open file is checked again).
int open_checked(const std::filesystem::path& path, const BoundedFileKind& kind, std::uint64_t* size,
                 std::string* error) {
  struct stat st;
  if (!stat_checked(path, kind, &st, error)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    set_error(error, std::strerror(errno));
    return -1;
  }
  // Asks the descriptor, not the name, so type and size belong to the very file that will be read.
  // From here on a failure must also close fd.
  if (::fstat(fd, &st) != 0) {
    set_error(error, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  const std::string why = refusal(st, kind);
  if (!why.empty()) {
    set_error(error, why);
    ::close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

template <typename Bytes>
bool read_whole(const std::filesystem::path& path, const BoundedFileKind& kind, Bytes* out,
                std::string* error) {
  // Cleared first and filled only at the very end, so every failure leaves the output empty.
  if (out) out->clear();
  std::uint64_t size = 0;
  const int fd = open_checked(path, kind, &size, error);
  if (fd < 0) return false;
  // Room for one byte more than the file holds: a file that grows while it
  // is read is followed up to one byte past its kind's limit, then refused
  // rather than cut.
  const std::size_t limit = static_cast<std::size_t>(kind.max_bytes) + 1;
  Bytes bytes;
  // With the spare byte, an unchanged 100-byte file leaves room for the final read that returns 0,
  // without growing the buffer. It also keeps the buffer non-empty for a file of size 0.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  bool ok = true;
  for (;;) {
    // A full buffer means more arrived than fstat reported. With a limit of 10 bytes, a 3-byte
    // file that keeps growing gets buffers of 4, 8 and then 11 bytes; filling the last one ends
    // the loop.
    if (have == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(bytes.size() * 2 < limit ? bytes.size() * 2 : limit);
    }
    const ssize_t n = ::read(fd, &bytes[have], bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, std::strerror(errno));
      ok = false;
      break;
    }
    // The requested length is at least 1 here, so 0 can only mean end of file.
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  if (have > kind.max_bytes) {
    set_error(error, std::string("grew past the ") + std::to_string(kind.max_bytes) + " bytes a " +
                         kind.what + " may have while it was read");
    return false;
  }
  // Drops the unused tail, including when the file shrank after fstat.
  bytes.resize(have);
  if (out) *out = std::move(bytes);
  return true;
}

}  // namespace

bool check_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                        std::uint64_t* size, std::string* error) {
  struct stat st;
  if (!stat_checked(path, kind, &st, error)) return false;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool read_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                       std::string* out, std::string* error) {
  return read_whole(path, kind, out, error);
}

bool read_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                       std::vector<std::uint8_t>* out, std::string* error) {
  return read_whole(path, kind, out, error);
}

BoundedRead read_bounded_file_status(const std::filesystem::path& path, const BoundedFileKind& kind,
                                     std::string* out, std::string* error) {
  if (out) out->clear();
  struct stat st;
  // Only ENOENT counts as missing, which includes an empty path and a dangling link. Other stat
  // failures, such as a denied folder, go on to the check below and come out as refused, as does a
  // name holding a NUL.
  if (path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (error) *error = "does not exist";
    return BoundedRead::missing;
  }
  if (!check_bounded_file(path, kind, nullptr, error)) return BoundedRead::refused;
  std::string text;
  if (!read_bounded_file(path, kind, &text, error)) return BoundedRead::unreadable;
  if (out) *out = std::move(text);
  return BoundedRead::ok;
}

}  // namespace psx
