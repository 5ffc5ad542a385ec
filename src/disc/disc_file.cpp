#include "disc/disc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PS1 {

bool disc_is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool disc_read_bounded_file(const std::filesystem::path& path, uint64_t max_bytes, std::string* out) {
  if (!out) return false;
  out->clear();
  // O_NONBLOCK keeps a FIFO named in place of a file from blocking the open;
  // the regular-file test below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max_bytes;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that shrank while it was read gives what was there; one that grew
    // is cut at the size it had, which the limit already allowed.
    out->resize(done);
  }
  ::close(fd);
  if (!ok) out->clear();
  return ok;
}

}  // namespace PS1
