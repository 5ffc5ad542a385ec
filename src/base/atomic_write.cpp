#include "base/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace psx {
namespace {

void set_error(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The mode a plainly created file would get: the old file's mode when one is
// being replaced, otherwise 0666 filtered by the process umask.
mode_t target_mode(const std::filesystem::path& dest) {
  struct stat st;
  if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool atomic_write_file(const std::filesystem::path& dest, std::string_view bytes,
                       std::string* error_text) {
  if (dest.empty() || !dest.has_filename()) {
    set_error(error_text, "destination has no filename");
    return false;
  }

  // dest.<pid>.XXXXXX.tmp in the destination's own folder, so the rename never
  // crosses file systems.
  std::string tmpl = dest.string() + "." + std::to_string(::getpid()) + ".XXXXXX.tmp";
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) {
    set_error(error_text, "temporary write failed");
    return false;
  }

  bool ok = ::fchmod(fd, target_mode(dest)) == 0;
  ok = ok && write_all(fd, bytes.data(), bytes.size());
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmpl.c_str());
    set_error(error_text, "temporary write failed");
    return false;
  }

  if (::rename(tmpl.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    set_error(error_text, std::strerror(err));
    return false;
  }

  // Make the rename itself durable; a failure here cannot undo the replacement,
  // so it is not reported.
  std::filesystem::path folder = dest.parent_path();
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace psx
