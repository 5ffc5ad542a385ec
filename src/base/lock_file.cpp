#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace psx {
namespace {

// The process id the lock file names: its first line, a decimal number
// (anything else names none). At most a few bytes are read.
pid_t read_holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  if (*end != '\0' && *end != '\n') return 0;
  return static_cast<pid_t>(pid);
}

LockFileResult failure(const char* what, int err) {
  LockFileResult r;
  r.state = LockFileState::error;
  r.error = std::string(what) + ": " + std::strerror(err);
  return r;
}

}  // namespace

LockFileResult take_lock_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return failure("cannot open the lock file", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure("the lock file is not a regular file", EINVAL);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      LockFileResult r;
      r.state = LockFileState::held_elsewhere;
      r.holder = read_holder(fd);
      ::close(fd);
      return r;
    }
    ::close(fd);
    return failure("cannot lock the lock file", err);
  }
  // Ours now, whoever wrote it before: the file names this process.
  char line[32];
  const int len = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line, static_cast<size_t>(len), 0) != len) {
    const int err = errno;
    ::close(fd);
    return failure("cannot write the lock file", err);
  }
  LockFileResult r;
  r.state = LockFileState::taken;
  r.fd = fd;
  return r;
}

}  // namespace psx
