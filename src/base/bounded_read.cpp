#include "base/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace psx {

BoundedRead read_regular_file(const std::string& path, std::size_t limit, std::string* out) {
  if (out) out->clear();
  // Non-blocking, so that opening a FIFO cannot hang; the type is checked on
  // the opened file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? BoundedRead::missing : BoundedRead::unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return BoundedRead::unreadable;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return BoundedRead::refused;
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return BoundedRead::unreadable;
    }
    if (n == 0) break;
    // The file may grow after fstat: the limit holds for what is read.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return BoundedRead::refused;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out) *out = std::move(bytes);
  return BoundedRead::ok;
}

}  // namespace psx
