#pragma once
// The impairment relay: a UDP relay between two endpoints that loses,
// delays (with jitter, which also reorders), duplicates and bit-flips
// datagrams from a seeded generator. It stands in for `tc netem` where the
// kernel has no netem qdisc. Side A's client talks to the relay's port A,
// side B's client to port B; what arrives on one side leaves on the other
// from that side's port, so each client sees one fixed peer address.
// Runs on its own thread, optionally inside a network namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace znet_test {

struct ImpairConfig {
  uint32_t loss_pct = 0;
  uint32_t delay_ms = 0;
  uint32_t jitter_ms = 0;
  uint32_t dup_pct = 0;
  uint32_t flip_pct = 0;  // datagrams that get one bit flipped
  uint32_t seed = 0x57A11u;
};

inline sockaddr_in relay_addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

class ImpairRelay {
 public:
  struct Stats {
    uint64_t received = 0, delivered = 0, dropped = 0, duplicated = 0, flipped = 0;
  };

  // port_a/port_b: the relay's own endpoints (on bind_ip); client_a and
  // client_b: where each side's datagrams go. netns: a path such as
  // /proc/PID/ns/net to enter first, or empty.
  ImpairRelay(ImpairConfig cfg, std::string bind_a, uint16_t port_a, sockaddr_in client_a, std::string bind_b,
              uint16_t port_b, sockaddr_in client_b, std::string netns = "")
      : cfg_(cfg), rng_(cfg.seed ? cfg.seed : 1) {
    ready_ = false;
    thread_ = std::thread([=, this] { run(bind_a, port_a, client_a, bind_b, port_b, client_b, netns); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ImpairRelay() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  Stats stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }

 private:
  struct Held {
    uint64_t due;
    int out_sock;
    sockaddr_in to;
    std::vector<uint8_t> data;
  };

  static uint64_t now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  uint32_t next() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
  }
  static int open_socket(const std::string& ip, uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    sockaddr_in a = relay_addr(ip.c_str(), port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  void impair(const uint8_t* d, size_t n, int out_sock, const sockaddr_in& to) {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.received;
    if (cfg_.loss_pct && next() % 100 < cfg_.loss_pct) {
      ++stats_.dropped;
      return;
    }
    const int copies = (cfg_.dup_pct && next() % 100 < cfg_.dup_pct) ? 2 : 1;
    if (copies == 2) ++stats_.duplicated;
    for (int c = 0; c < copies; ++c) {
      Held h{now_ms() + cfg_.delay_ms, out_sock, to, std::vector<uint8_t>(d, d + n)};
      if (cfg_.jitter_ms) {
        const uint32_t spread = next() % (2 * cfg_.jitter_ms + 1);
        h.due = now_ms() + cfg_.delay_ms + spread - (cfg_.delay_ms < cfg_.jitter_ms ? cfg_.delay_ms : cfg_.jitter_ms);
      }
      if (cfg_.flip_pct && next() % 100 < cfg_.flip_pct && n > 0) {
        const uint32_t bit = next() % static_cast<uint32_t>(n * 8);
        h.data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ++stats_.flipped;
      }
      held_.push_back(std::move(h));
    }
  }
  void run(std::string bind_a, uint16_t port_a, sockaddr_in client_a, std::string bind_b, uint16_t port_b,
           sockaddr_in client_b, std::string netns) {
    if (!netns.empty()) {
      const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) ::close(fd);
        ready_ = true;
        return;
      }
      ::close(fd);
    }
    const int sa = open_socket(bind_a, port_a), sb = open_socket(bind_b, port_b);
    ok_ = sa >= 0 && sb >= 0;
    ready_ = true;
    if (!ok_) {
      if (sa >= 0) ::close(sa);
      if (sb >= 0) ::close(sb);
      return;
    }
    uint8_t buf[65536];
    while (!stop_) {
      uint64_t now = now_ms();
      int timeout = 5;
      for (const Held& h : held_)
        if (h.due <= now)
          timeout = 0;
        else if (static_cast<int>(h.due - now) < timeout)
          timeout = static_cast<int>(h.due - now);
      pollfd p[2] = {{sa, POLLIN, 0}, {sb, POLLIN, 0}};
      ::poll(p, 2, timeout);
      for (int side = 0; side < 2; ++side) {
        const int in = side == 0 ? sa : sb;
        for (;;) {
          sockaddr_in from{};
          socklen_t len = sizeof(from);
          const ssize_t n = ::recvfrom(in, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
          if (n < 0) break;
          if (side == 0)
            impair(buf, static_cast<size_t>(n), sb, client_b);
          else
            impair(buf, static_cast<size_t>(n), sa, client_a);
        }
      }
      now = now_ms();
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < held_.size();) {
        if (held_[i].due <= now) {
          const Held& h = held_[i];
          ::sendto(h.out_sock, h.data.data(), h.data.size(), 0, reinterpret_cast<const sockaddr*>(&h.to),
                   sizeof(h.to));
          ++stats_.delivered;
          held_[i] = std::move(held_.back());
          held_.pop_back();
        } else {
          ++i;
        }
      }
    }
    ::close(sa);
    ::close(sb);
  }

  ImpairConfig cfg_;
  uint32_t rng_;
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
  bool ok_ = false;
  std::mutex mu_;
  Stats stats_;
  std::vector<Held> held_;
};

}  // namespace znet_test
