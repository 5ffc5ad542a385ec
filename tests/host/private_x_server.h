#pragma once
// A private X server (Xvfb) for a test that looks at the screen itself, so
// that windows of tests running beside it cannot cover what it looks at.
// DISPLAY points at it while it lives; it is stopped by its process id. It
// never resets (-noreset): a server that resets when its last client leaves
// refuses a client connecting meanwhile, such as the program a test starts
// just after another client (a screen grab) left.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace host_test {

class PrivateXServer {
 public:
  explicit PrivateXServer(const char* screen = "1280x1024x24") {
    if (const char* d = std::getenv("DISPLAY")) saved_display_ = d;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      close(fds[0]);
      close(fds[1]);
      return;
    }
    close(fds[1]);
    // The server writes its display number when it is ready; one that never
    // does counts as not started.
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (saved_display_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", saved_display_.c_str(), 1);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string saved_display_;
};

}  // namespace host_test
