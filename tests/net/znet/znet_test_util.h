#pragma once
// Helpers of the netplay library's tests: loopback ports, a raw UDP peer
// that speaks the datagram protocol by hand, a virtual session clock, and
// two-session pumping with generous bounds (counted in pumps, not time).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/znet/znet_os.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"
#include "tests/support/test_ports.h"

namespace znet_test {

// A non-blocking UDP socket bound to 127.0.0.1 on a port the system chose
// (stored in *port).
inline int loopback_socket(uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// A free UDP port on 127.0.0.1 (asked from the system), never one given
// before in this process.
inline uint16_t free_port() { return static_cast<uint16_t>(testports::free_udp_port()); }

inline std::string ep(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A raw UDP socket on 127.0.0.1 that talks to one target port.
struct RawPeer {
  int sock = -1;
  uint16_t port = 0;
  sockaddr_in target{};
  explicit RawPeer(uint16_t target_port) {
    sock = loopback_socket(&port);
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(target_port);
  }
  ~RawPeer() { ::close(sock); }
  void send(const uint8_t* d, int n) const {
    ::sendto(sock, d, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  }
  // Every datagram waiting, decoded (undecodable ones skipped).
  std::vector<ZNetMessage> drain(uint32_t magic = ZNET_DEFAULT_MAGIC) const {
    std::vector<ZNetMessage> out;
    uint8_t buf[1500];
    for (;;) {
      const ssize_t n = ::recv(sock, buf, sizeof(buf), 0);
      if (n <= 0) break;
      ZNetMessage m;
      if (znet_proto_decode(buf, static_cast<size_t>(n), magic, &m) == 0) out.push_back(m);
    }
    return out;
  }
};

// The virtual session clock: advanced by the tests, never by time.
struct Clock {
  uint64_t ms = 1000;
  static uint64_t read(void* user) { return static_cast<Clock*>(user)->ms; }
};

// A toy game side: samples a payload derived from the tick and the seat,
// and keeps every published row.
struct ToyGame {
  int seat = 0;
  Clock* clock = nullptr;
  std::vector<std::vector<ZNetInputEntry>> rows;
  std::vector<uint32_t> ticks;
  static void sample(uint32_t tick, ZNetInputEntry* out, void* user) {
    const ToyGame* g = static_cast<ToyGame*>(user);
    out->length = 8;
    for (int i = 0; i < 8; ++i) out->payload[i] = static_cast<uint8_t>(tick * 7 + g->seat * 31 + i);
  }
  static void publish(uint32_t tick, const ZNetInputEntry* row, uint8_t seats, void* user) {
    ToyGame* g = static_cast<ToyGame*>(user);
    g->ticks.push_back(tick);
    g->rows.emplace_back(row, row + seats);
  }
  ZNetSessionCallbacks callbacks(bool virtual_clock) {
    ZNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.user = this;
    if (virtual_clock && clock) {
      cb.now_ms = [](void* user) { return static_cast<ToyGame*>(user)->clock->ms; };
    }
    return cb;
  }
};

inline ZNetSessionConfig config(uint8_t seats, uint8_t slot, uint8_t delay = 2, uint32_t occupied = 0) {
  ZNetSessionConfig c{};
  c.seat_count = seats;
  c.local_slot = slot;
  c.input_delay = delay;
  c.redundancy = 3;
  c.session_id = 0x1234;
  c.magic = ZNET_DEFAULT_MAGIC;
  c.occupied_mask = occupied;
  return c;
}

// Pumps every session (advancing the clock by `step` ms per round) until
// `done` holds or `rounds` ran out.
template <typename Done>
bool pump_until(std::vector<ZNetSession*> sessions, Clock* clock, int rounds, int step, Done done) {
  for (int i = 0; i < rounds; ++i) {
    for (ZNetSession* s : sessions) znet_session_pump(s);
    if (done()) return true;
    if (clock) clock->ms += static_cast<uint64_t>(step);
    znet_os_sleep_micros(200);
  }
  return false;
}

}  // namespace znet_test
