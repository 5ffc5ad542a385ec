#pragma once
// Writers killed at the worst moment, for the tests of what such a kill
// leaves behind: work run in a child process that dies (SIGKILL) just before
// its first finished temporary would be renamed into place.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/atomic_write.h"

namespace test_files {

// True when the child running `work` was killed at its first publish.
inline bool killed_before_publish(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    psx::set_publish_hook([](const char*, const char*) { ::raise(SIGKILL); });
    work();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A process id no running process has: a child that has been waited for.
inline pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace test_files
