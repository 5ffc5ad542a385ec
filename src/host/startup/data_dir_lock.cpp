#include "host/startup/data_dir_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int s_fd = -1;            // the lock file while this process holds it
std::string s_held_path;  // its path

std::string lock_path(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder + kDataDirLockName;
  return folder + "/" + kDataDirLockName;
}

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

DataDirLockResult failure(const char* what, int err) {
  DataDirLockResult r;
  r.state = DataDirLock::error;
  r.error = std::string(what) + ": " + std::strerror(err);
  return r;
}

}  // namespace

DataDirLockResult data_dir_lock_acquire(const std::string& folder) {
  const std::string path = lock_path(folder);
  if (s_fd >= 0 && path == s_held_path) return {DataDirLock::taken, 0, {}};
  // Only a regular file is a lock: a FIFO or a link planted under the name is
  // neither waited on nor followed.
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
      DataDirLockResult r;
      r.state = DataDirLock::held_elsewhere;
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
  data_dir_lock_release();
  s_fd = fd;
  s_held_path = path;
  return {DataDirLock::taken, 0, {}};
}

void data_dir_lock_release() {
  if (s_fd < 0) return;
  ::close(s_fd);
  s_fd = -1;
  s_held_path.clear();
}

std::string data_dir_lock_refusal_text(const std::string& folder, pid_t holder) {
  std::string who = holder > 0 ? "another Kestralon (process " + std::to_string(holder) + ")" : "another Kestralon";
  return "The data folder is in use by " + who +
         ". Both would write the same memory cards, savestates and settings, so only one can run at a "
         "time.\n\n" +
         folder + "\n\nClose the other one, then start this one again, or start this one with --data-dir and "
                  "another folder.";
}
