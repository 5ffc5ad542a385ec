#pragma once
// A debug server on a free loopback port with a stand-in emulator thread that
// polls it, and a plain TCP client that sends raw bytes and reads until the
// server closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace dbgtest
