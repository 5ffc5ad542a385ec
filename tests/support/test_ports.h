#pragma once
// Ports for tests: one held on every address, and free ones the system hands
// out on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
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

// The lowest port of the system's range for ports it hands out itself
// (32768 unless configured otherwise).
inline int system_port_range_low() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

// A port of `socktype` (SOCK_DGRAM, SOCK_STREAM) free on 127.0.0.1 at the
// moment; 0 when none could be had. The system hands a port just closed out
// again at once now and then, to this process or to a test running beside
// it before this one's program has bound it, so the port is drawn at random
// from below the system's own range (where it hands out nothing) and tried;
// and no port is given twice in one process (the two ends of one link).
inline int free_port(int socktype) {
  static std::mutex lock;
  static std::set<int> given;
  static std::mt19937 draw{std::random_device{}()};
  const std::lock_guard<std::mutex> hold(lock);
  const int low = 20000, high = system_port_range_low() - 1;
  for (int attempt = 0; attempt < 256; ++attempt) {
    const int fd = ::socket(AF_INET, socktype, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Past half the attempts (or with no room below the system's range) the
    // system chooses.
    const bool drawn = high > low && attempt < 128;
    if (drawn) a.sin_port = htons(static_cast<uint16_t>(std::uniform_int_distribution<int>(low, high)(draw)));
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (!bound) {
      if (drawn) continue;
      return 0;
    }
    const int port = ntohs(a.sin_port);
    if (given.insert(socktype << 16 | port).second) return port;
  }
  return 0;
}

inline int free_udp_port() { return free_port(SOCK_DGRAM); }

}  // namespace testports
