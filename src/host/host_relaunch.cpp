// Self-relaunch. (Kept in a file of its own: the host hooks' own copy
// replaces it when that lands.)
#include "host/host_relaunch.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count) {
  if (!argv || !argv[0]) return;
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for it. If the link cannot be read,
  // argv[0] stays the path.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const char* path = argv[0];
  if (n > 0) {
    exe[n] = '\0';
    path = exe;
  }
  // Interval timers and the signal mask survive an exec while handlers do not, so a timer left
  // running could end the new image with its default action.
  const itimerval zero{};
  ::setitimer(ITIMER_REAL, &zero, nullptr);
  ::setitimer(ITIMER_VIRTUAL, &zero, nullptr);
  ::setitimer(ITIMER_PROF, &zero, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Stdio text still buffered would be lost when the image is replaced.
  std::fflush(nullptr);
  std::vector<char*> args;
  char** use = argv;
  if (extra && extra_count > 0) {
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    for (int i = 0; i < extra_count; ++i) args.push_back(const_cast<char*>(extra[i]));
    // execv finds the end of the arguments by this null.
    args.push_back(nullptr);
    use = args.data();
  }
  ::execv(path, use);
}

void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }
