#include "core/program_set_lock.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int s_lock = -1;  // the open lock file while this process holds the lock
}

int psx_program_set_lock_acquire(const char* folder) {
  if (!folder || !*folder) return -1;
  const std::size_t len = std::strlen(folder);
  const char last = folder[len - 1];
  const std::string path =
      std::string(folder) + ((last == '/' || last == '\\') ? "" : "/") + ".program-set.lock";
  if (s_lock >= 0) return 1;
  // Only a regular file is a lock: a FIFO or a link planted under the name
  // is neither waited on nor followed.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    s_lock = fd;  // held until the process ends
    return 1;
  }
  const int err = errno;
  ::close(fd);
  s_lock = -1;
  return err == EWOULDBLOCK ? 0 : -1;
}
