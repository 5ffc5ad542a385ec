// One player of a headless netplay match of the demo disc for the netplay
// benchmarks: the product flavour of the program (build/bin/kestralon_bundled)
// run headless in its own folder with the given environment and extra
// arguments, its output read through a pipe and handed on line by line with
// the time each was read.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace netplay_bench {

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Player {
  pid_t pid = -1;
  int out = -1;
  std::string pending;
  bool done = false;
  std::function<void(const std::string& line, double t)> on_line;

  bool start(const std::filesystem::path& dir, int slot, uint16_t bind, uint16_t peer,
             const std::vector<std::pair<std::string, std::string>>& env, const std::vector<std::string>& args = {}) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      const std::string build = KESTRALON_TEST_BINARY_DIR;
      const std::string exe = build + "/bin/kestralon_bundled";
      std::vector<std::string> argv = {exe, "--headless", "--no-launcher", "--bios", build + "/guest/demo_loader.rom",
                                       "--disc", build + "/demo/demo.cue", "--data-dir", (dir / "data").string(),
                                       "--netplay", "--net-slot", std::to_string(slot), "--net-bind",
                                       "127.0.0.1:" + std::to_string(bind), "--net-peer",
                                       "127.0.0.1:" + std::to_string(peer)};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> c_argv;
      for (std::string& a : argv) c_argv.push_back(a.data());
      c_argv.push_back(nullptr);
      execv(exe.c_str(), c_argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return true;
  }

  void read_lines() {
    char buf[65536];
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) {
      done = true;
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    const double t = now_s();
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (on_line) on_line(line, t);
    }
  }

  int finish() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) != pid) return -1;
    if (out >= 0) close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace netplay_bench
