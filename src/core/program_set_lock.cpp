#include "core/program_set_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
int s_lock = -1;  // the open lock file while this process holds the lock
}

int psx_program_set_lock_acquire(const char* folder) {
  if (!folder || !*folder) return -1;
  const std::size_t len = std::strlen(folder);
  if (len + 20 > 1200) return -1;
  const char last = folder[len - 1];
  const char* sep = (last == '/' || last == '\\') ? "" : "/";
  char path[1200];
  std::snprintf(path, sizeof(path), "%s%s%s", folder, sep, ".program-set.lock");
  if (s_lock >= 0) return 1;
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    s_lock = fd;  // held until the process ends
    return 1;
  }
  const int err = errno;
  ::close(fd);
  s_lock = -1;
  return err == EWOULDBLOCK ? 0 : -1;
}
