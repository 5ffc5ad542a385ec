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

#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"

namespace dbgtest {

inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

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

// ---- Replies checked with jq --------------------------------------------------

inline std::string joined(const std::string& reply) {
  std::string out;
  for (char c : reply)
    if (c != '\n') out += c;
  return out;
}

inline std::string ask_raw(const std::string& line) { return exchange(Server::get().port(), line + "\n"); }

// 0 when `jq -e filter` accepts the text. An empty text is refused here:
// jq -e would accept it (no output counts as success).
inline int jq(const std::string& text, const std::string& filter) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return -1;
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
  const int status = std::system(("jq -e '" + quoted + "' " + path + " >/dev/null 2>&1").c_str());
  unlink(path);
  return status;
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

struct JqCase {
  const char* request;
  const char* filter;
};

inline void run_cases(const std::vector<JqCase>& cases) {
  for (const JqCase& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string reply = joined(ask_raw(c.request));
    EXPECT_EQ(reply.find("not available"), std::string::npos) << reply;
    EXPECT_EQ(jq(reply, c.filter), 0) << reply << "\n  filter: " << c.filter;
  }
}

}  // namespace dbgtest
