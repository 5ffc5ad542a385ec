#pragma once
// The namespace rig of the network tests. The test process first moves
// into a user namespace of its own with a private network namespace (no
// root needed: `unshare -rn` in code), so that nothing it does reaches the
// machine's network; each test then makes child network namespaces joined
// by veth pairs on 10.x addresses, runs programs inside them (nsenter) or
// runs its own threads inside them (setns), and tears everything down.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rig {

// Enters a user namespace (mapping the caller to root) with a fresh network
// namespace whose loopback is up. Must run before any thread starts.
inline bool enter_private_network() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    return false;
  }
  auto put = [](const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f);
  };
  put("/proc/self/setgroups", "deny");
  if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return false;
  return std::system("ip link set lo up") == 0;
}

// Runs argv (searched on PATH) and waits; its output goes to `log` when
// given (appended), else is discarded. Returns the exit status, or -1.
inline int run(const std::vector<std::string>& argv, const std::string& log = "") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = log.empty() ? "/dev/null" : log;
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command line and returns its standard output.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A scratch folder for one test's files.
inline std::string scratch_dir(const std::string& name) {
  std::string dir = std::string(KESTRALON_TEST_BINARY_DIR) + "/netns-scratch/" + name + "." + std::to_string(getpid());
  run({"rm", "-rf", dir});
  run({"mkdir", "-p", dir});
  return dir;
}

// A child network namespace, held by a sleeping child process.
class Netns {
 public:
  Netns() {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(p[0]);
      const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (::write(p[1], &ok, 1) != 1) _exit(1);
      ::close(p[1]);
      for (;;) pause();
    }
    ::close(p[1]);
    char ok = '0';
    if (::read(p[0], &ok, 1) != 1) ok = '0';
    ::close(p[0]);
    if (ok != '1') return;
    path_ = "/proc/" + std::to_string(pid_) + "/ns/net";
    sh("ip link set lo up");
  }
  ~Netns() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  bool ok() const { return !path_.empty(); }
  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }
  // argv prefixed to run a program inside this namespace.
  std::vector<std::string> enter() const { return {"nsenter", "--net=" + path_, "--"}; }
  std::vector<std::string> in(std::vector<std::string> argv) const {
    std::vector<std::string> all = enter();
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  // A shell command line inside this namespace; its exit status.
  int sh(const std::string& cmd, const std::string& log = "") const { return run(in({"sh", "-c", cmd}), log); }
  std::string out(const std::string& cmd) const { return capture("nsenter --net=" + path_ + " -- sh -c '" + cmd + "'"); }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

// Joins two namespaces with a veth pair: `name_a` in a with `cidr_a`,
// `name_b` in b with `cidr_b` (an empty cidr: no address); both ends up.
inline bool link(const Netns& a, const std::string& name_a, const std::string& cidr_a, const Netns& b,
                 const std::string& name_b, const std::string& cidr_b) {
  if (run({"ip", "link", "add", name_a, "netns", std::to_string(a.pid()), "type", "veth", "peer", "name", name_b,
           "netns", std::to_string(b.pid())}) != 0)
    return false;
  auto up = [](const Netns& ns, const std::string& name, const std::string& cidr) {
    const std::string addr = cidr.empty() ? "" : "ip addr add " + cidr + " dev " + name + " && ";
    return ns.sh(addr + "ip link set " + name + " up") == 0;
  };
  return up(a, name_a, cidr_a) && up(b, name_b, cidr_b);
}

// Runs this thread inside a namespace until the guard goes.
class InNetns {
 public:
  explicit InNetns(const Netns& ns) {
    back_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
  }
  ~InNetns() {
    if (back_ >= 0) {
      setns(back_, CLONE_NEWNET);
      ::close(back_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int back_ = -1;
  bool ok_ = false;
};

// A background program (inside a namespace when given), its output in a
// log file; killed when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid_ > 0; }
  // Waits for the program to end by itself (bounded: a safety net, not a
  // timing check); its exit status, or -1 when it had to be killed.
  int wait(int max_seconds = 600) {
    if (pid_ <= 0) return exit_;
    for (int i = 0; i < max_seconds * 100; ++i) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return -1;
  }
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string output() const { return read_file(log_); }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
  std::string log_;
};

// Polls `ready` every 20 ms up to `max_seconds` (a safety bound for a
// server to come up; not a timing check).
template <typename F>
bool wait_for(F ready, int max_seconds = 180) {
  for (int i = 0; i < max_seconds * 50; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True when the kernel offers the netem qdisc (it is missing on some
// development machines); the probe runs in a scratch namespace.
inline bool netem_available() {
  Netns probe;
  if (!probe.ok()) return false;
  return probe.sh("ip link add d0 type dummy && ip link set d0 up && tc qdisc add dev d0 root netem delay 1ms") == 0;
}

}  // namespace rig
