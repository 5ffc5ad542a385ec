#pragma once
// A debug server on a free loopback port with a stand-in emulator thread that
// polls it, a plain TCP client that sends raw bytes and reads until the
// server closes, and replies checked against jq filters.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "tests/support/test_ports.h"

namespace dbgtest {

// A free TCP port on 127.0.0.1, never one given before in this process.
inline int free_port() { return testports::free_port(SOCK_STREAM); }

inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends `bytes` (half-closing the connection when `half_close`), returns all
// that the server answers before closing.
inline std::string exchange(int port, const std::string& bytes, bool half_close = true) {
  const int fd = connect_to(port);
  if (fd < 0) return "<connect failed>";
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (half_close) shutdown(fd, SHUT_WR);
  std::string out = read_all(fd);
  close(fd);
  return out;
}

// The server, started once per test process, and the thread that plays the
// emulator thread (it polls every millisecond unless held).
class Server {
 public:
  static Server& get() {
    static Server s;
    return s;
  }
  int port() const { return port_; }
  // Holding returns once the stand-in emulator thread is outside the poll,
  // so the server may then be stopped and started again.
  void hold(bool on) {
    held_ = on;
    while (on && polling_) std::this_thread::yield();
  }

 private:
  Server() {
    debug_commands_install(nullptr);
    port_ = free_port();
    debug_server_init(port_);
    pump_ = std::thread([this] {
      for (;;) {
        if (!held_) {
          polling_ = true;
          if (!held_) debug_server_poll();
          polling_ = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    pump_.detach();
  }
  int port_ = 0;
  std::atomic<bool> held_{false};
  std::atomic<bool> polling_{false};
  std::thread pump_;
};

// ---- Asking the server and checking replies with jq ----------------------------------

// The reply with its line feeds removed (a reply of several lines is one
// JSON document).
inline std::string joined(const std::string& reply) {
  std::string out;
  for (char c : reply)
    if (c != '\n') out += c;
  return out;
}

inline std::string ask_raw(const std::string& line) { return exchange(Server::get().port(), line + "\n"); }

// Runs jq with `options` and `filter` over `text` (given in a file); the exit
// status, and the first output line in *out when wanted.
inline int jq_run(const std::string& text, const std::string& options, const std::string& filter,
                  std::string* out = nullptr) {
  char path[] = "/tmp/kestralon-jq-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::string quoted;
  for (char c : filter) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  FILE* p = popen(("jq " + options + " '" + quoted + "' " + path + " 2>/dev/null").c_str(), "r");
  int status = -1;
  if (p) {
    char line[256] = "";
    if (std::fgets(line, sizeof line, p) && out) *out = line;
    while (std::fgets(line, sizeof line, p)) {
    }
    status = pclose(p);
  }
  unlink(path);
  return status;
}

// 0 when `jq -e filter` accepts the text. An empty text is refused here:
// jq -e would accept it (no output counts as success).
inline int jq(const std::string& text, const std::string& filter) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return -1;
  return jq_run(text, "-e", filter);
}

// Restarts the server with `env` set for the start (and unset after);
// returns what the start printed.
inline std::string restart_with(const std::vector<std::pair<const char*, const char*>>& env) {
  Server& s = Server::get();
  s.hold(true);
  debug_server_shutdown();
  for (const auto& [k, v] : env) setenv(k, v, 1);
  testing::internal::CaptureStdout();
  debug_server_init(s.port());
  const std::string out = testing::internal::GetCapturedStdout();
  for (const auto& [k, v] : env) unsetenv(k);
  s.hold(false);
  return out;
}

// What a shell command prints on standard output.
inline std::string run_command(const std::string& cmd) {
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A test of how the commands answer before anything ran in the process (no
// machine run yet, no frame recorded, the server never started) cannot run
// after other tests in one process: it runs its body in a fresh copy of this
// binary instead. In that copy this returns true and the body goes on; in
// the test's own process it runs the copy, expects it to pass and returns
// false (the body is not run twice).
inline bool in_fresh_process() {
  constexpr const char* kVar = "KESTRALON_DEBUG_FRESH_PROCESS";
  if (std::getenv(kVar)) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this test binary";
    return false;
  }
  self[n] = '\0';
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const std::string cmd = std::string(kVar) + "=1 '" + self + "' --gtest_filter=" + filter + " 2>&1";
  std::string out;
  int status = -1;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    status = pclose(p);
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  return false;
}

// A request and the jq filter its reply (lines joined) must pass.
struct Case {
  const char* request;
  const char* filter;
};

// Asks every case, then checks all replies with one jq run (each filter
// under `try`, so one failing filter does not hide the others); a case whose
// reply is no JSON, or every case when jq itself fails, is checked alone.
inline void run_cases(const std::vector<Case>& cases) {
  std::vector<std::string> replies;
  for (const Case& c : cases) {
    replies.push_back(joined(ask_raw(c.request)));
    EXPECT_EQ(replies.back().find("not available"), std::string::npos) << c.request << "\n" << replies.back();
  }
  std::string doc = "[", filter = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    doc += (i ? "," : "") + replies[i];
    filter += (i ? ",(" : "(") + std::string("try (.[") + std::to_string(i) + "] | " + cases[i].filter +
              ") catch false)";
  }
  doc += "]";
  filter += "] | map(. == true) | index(false) // -1 | . + 1";
  // The result: 0 when every filter held, else 1 + the first failing case.
  std::string result;
  const int first_failure = jq_run(doc, "", filter, &result) == 0 && !result.empty() ? std::atoi(result.c_str()) - 1 : -2;
  if (first_failure == -1) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(jq(replies[i], cases[i].filter), 0) << replies[i] << "\n  filter: " << cases[i].filter;
  }
}

}  // namespace dbgtest
