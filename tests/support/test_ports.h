#pragma once
// Ports for tests: one held on every address, and free ones the system hands
// out on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>

namespace testports {

// Binds UDP 0.0.0.0:port and answers the socket (the caller closes it); -1
// when the port is taken.
inline int hold_udp_port(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port of `socktype` (SOCK_DGRAM, SOCK_STREAM) the system just handed out
// and took back: free on 127.0.0.1; 0 when none could be had. A port that
// was just closed is often handed out again at once, so two calls meant for
// the two ends of one link could give the same port: no port is given twice
// in one process.
inline int free_port(int socktype) {
  static std::mutex lock;
  static std::set<int> given;
  const std::lock_guard<std::mutex> hold(lock);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int fd = ::socket(AF_INET, socktype, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (!bound) return 0;
    const int port = ntohs(a.sin_port);
    if (given.insert(socktype << 16 | port).second) return port;
  }
  return 0;
}

inline int free_udp_port() { return free_port(SOCK_DGRAM); }

}  // namespace testports
