/*
 * Measures round-trip time to a peer in two ways: with small text datagrams on a plain UDP socket,
 * and with probes over an ICE agent. Neither half starts a thread in the code here, so nothing is
 * received or answered until the caller pumps. The UDP half puts its own clock reading in each
 * ping and subtracts it when the pong brings it back, so the two machines' clocks need not agree.
 * The ICE half keeps the smallest sample and may restart once through a relay when the direct path
 * is slow to connect.
 */
#include "net/znet/znet_rtt_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_os.h"

// A given local address must carry a nonzero port; null or empty skips parsing and resolves with
// port 0. On failure the socket and probe are released and *out is left untouched.
int znet_rtt_probe_open(ZNetRttProbe** out, const char* local) {
  if (!out) return -1;
  sockaddr_in a{};
  if (local && *local) {
    char host[128];
    uint16_t port = 0;
    if (znet_os_parse_hostport(local, host, sizeof(host), &port) != 0 || port == 0 ||
        znet_os_resolve_sockaddr(host, port, &a) != 0)
      return -1;
  } else {
    znet_os_resolve_sockaddr(nullptr, 0, &a);
  }
  ZNetRttProbe* p = new (std::nothrow) ZNetRttProbe();
  if (!p) return -1;
  p->sock = znet_os_socket_create_dgram();
  if (p->sock < 0) {
    delete p;
    return -1;
  }
  znet_os_setsockopt_reuseaddr(p->sock, 1);
  // Non-blocking mode is required: the pump loops until a receive finds nothing waiting.
  if (znet_os_bind(p->sock, &a) != 0 || znet_os_set_nonblocking(p->sock) != 0) {
    znet_os_socket_destroy(&p->sock);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void znet_rtt_probe_close(ZNetRttProbe** pp) {
  if (!pp || !*pp) return;
  znet_os_socket_destroy(&(*pp)->sock);
  delete *pp;
  *pp = nullptr;
}

int znet_rtt_probe_set_peer(ZNetRttProbe* p, const char* peer) {
  if (!p) return -1;
  // The old peer is dropped before parsing, so a bad address leaves the probe with no peer. An
  // empty string does the same but succeeds, and the next ping received then chooses the peer.
  p->peer_known = 0;
  std::memset(&p->peer, 0, sizeof(p->peer));
  if (!peer || !*peer) return 0;
  char host[128];
  uint16_t port = 0;
  sockaddr_in a{};
  if (znet_os_parse_hostport(peer, host, sizeof(host), &port) != 0 || port == 0 || peer[0] == ':' ||
      znet_os_resolve_sockaddr(host, port, &a) != 0)
    return -1;
  p->peer = a;
  p->peer_known = 1;
  return 0;
}

int znet_rtt_probe_peer_known(const ZNetRttProbe* p) { return p ? p->peer_known : 0; }

int znet_rtt_probe_ping_ts(ZNetRttProbe* p, uint64_t* send_ms) {
  if (!p || !p->peer_known || p->sock < 0) return -1;
  const uint64_t now = znet_os_monotonic_ms();
  char msg[64];
  const int n = std::snprintf(msg, sizeof(msg), "ZNETDJ1\nPING\n%llu\n", static_cast<unsigned long long>(now));
  if (znet_os_sendto(p->sock, msg, static_cast<size_t>(n), &p->peer) < 0) return -1;
  if (send_ms) *send_ms = now;
  return 0;
}

int znet_rtt_probe_ping(ZNetRttProbe* p) { return znet_rtt_probe_ping_ts(p, nullptr); }

// Returns 1 for a ping, 2 for a pong and 0 for anything else. Only the first 256 bytes are looked
// at, and a zero byte ends the text early. "ZNETDJ1\nPING\n1234\n" gives 1 with stamp "1234".
// stamp_length is the full length even when the copy was cut to capacity.
int znet_dj1_parse(const void* data, size_t length, char* stamp, size_t capacity, size_t* stamp_length) {
  if (stamp && capacity) stamp[0] = '\0';
  if (stamp_length) *stamp_length = 0;
  if (!data) return 0;
  char buf[257];
  const size_t n = length > 256 ? 256 : length;
  std::memcpy(buf, data, n);
  buf[n] = '\0';
  std::string lines[3];
  int count = 0;
  const char* s = buf;
  while (s && count < 3) {
    const char* nl = std::strchr(s, '\n');
    std::string l = nl ? std::string(s, static_cast<size_t>(nl - s)) : std::string(s);
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    lines[count++] = l;
    s = nl ? nl + 1 : nullptr;
    // A final newline does not open another line, so "ZNETDJ1\nPING\n" counts two lines and takes
    // the default stamp "0".
    if (s && !*s) s = nullptr;
  }
  if (count < 2 || lines[0] != "ZNETDJ1") return 0;
  const int kind = lines[1] == "PING" ? 1 : (lines[1] == "PONG" ? 2 : 0);
  if (kind == 0) return 0;
  const char* third = count >= 3 ? lines[2].c_str() : (kind == 1 ? "0" : "");
  if (stamp_length) *stamp_length = std::strlen(third);
  if (stamp && capacity) std::snprintf(stamp, capacity, "%s", third);
  return kind;
}

// Returns 1 at the first usable pong, 0 once the queue is empty and -1 on a socket error; later
// datagrams wait for the next call. With a null rtt it never returns 1 and drains the queue.
// echoed and source are written before the clock check, so they can be set even when the result is
// 0.
int znet_rtt_probe_pump_from(ZNetRttProbe* p, uint32_t* rtt, uint64_t* echoed, sockaddr_in* source) {
  if (!p || p->sock < 0) return -1;
  for (;;) {
    char buf[256];
    sockaddr_in from{};
    int wb = 0;
    const long n = znet_os_recvfrom(p->sock, buf, sizeof(buf), &from, &wb);
    if (n < 0) return wb ? 0 : -1;
    char stamp[257];
    size_t stamp_len = 0;
    const int kind = znet_dj1_parse(buf, static_cast<size_t>(n), stamp, sizeof(stamp), &stamp_len);
    if (kind == 1) {
      // The pong header takes 13 bytes and the last newline one, so a 240-character stamp makes
      // 254 bytes, which still fits the 256-byte receive buffer.
      if (stamp_len < 241) {
        const std::string pong = std::string("ZNETDJ1\nPONG\n") + stamp + "\n";
        znet_os_sendto(p->sock, pong.data(), pong.size(), &from);
      }
      // Only the first pinger is adopted; later ones are answered without replacing it.
      if (!p->peer_known) {
        p->peer = from;
        p->peer_known = 1;
      }
      continue;
    }
    if (kind == 2) {
      // strtoull would also accept leading spaces or a sign, so the first character must be a
      // digit.
      if (!(stamp[0] >= '0' && stamp[0] <= '9')) continue;
      const uint64_t v = std::strtoull(stamp, nullptr, 10);
      if (echoed) *echoed = v;
      if (source) *source = from;
      const uint64_t now = znet_os_monotonic_ms();
      // A stamp ahead of the local clock would wrap the unsigned subtraction. A stamp of 1000 read
      // at 1042 gives 42; results are capped at 60000.
      if (rtt && now >= v) {
        const uint64_t d = now - v;
        *rtt = static_cast<uint32_t>(d > 60000 ? 60000 : d);
        return 1;
      }
    }
  }
}

int znet_rtt_probe_pump_ex(ZNetRttProbe* p, uint32_t* rtt, uint64_t* echoed) {
  return znet_rtt_probe_pump_from(p, rtt, echoed, nullptr);
}

int znet_rtt_probe_pump(ZNetRttProbe* p, uint32_t* rtt) { return znet_rtt_probe_pump_ex(p, rtt, nullptr); }

// Returns 1 with a sample, and 0 for a timeout or any failure alike. Timeouts below 1 count as 1
// ms.
int znet_rtt_probe_once(const char* peer, int timeout_ms, uint32_t* rtt) {
  ZNetRttProbe* p = nullptr;
  if (znet_rtt_probe_open(&p, nullptr) != 0) return 0;
  int result = 0;
  if (znet_rtt_probe_set_peer(p, peer) == 0 && znet_rtt_probe_ping(p) == 0) {
    const uint64_t until = znet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms < 1 ? 1 : timeout_ms);
    while (znet_os_monotonic_ms() < until) {
      uint32_t r = 0;
      if (znet_rtt_probe_pump(p, &r) == 1) {
        if (rtt) *rtt = r;
        result = 1;
        break;
      }
      znet_os_poll_recv(p->sock, 5);
    }
  }
  znet_rtt_probe_close(&p);
  return result;
}

// ---- over ICE --------------------------------------------------------------------

namespace {
void ice_rtt_bridge(const ZNetIceSignal* sig, void* user) {
  ZNetIceRtt* p = static_cast<ZNetIceRtt*>(user);
  if (p && p->emit) p->emit(sig, p->user);
}
void set_path(ZNetIceRtt* p, const char* t) { std::snprintf(p->path, sizeof(p->path), "%s", t); }
// The round trip is the smallest sample seen.
void on_ice_rtt_sample(void* user, uint64_t sample) {
  ZNetIceRtt* p = static_cast<ZNetIceRtt*>(user);
  // A negative rtt_ms means no sample yet. Samples 40, 25, 31 leave 25.
  if (p->rtt_ms < 0 || sample < static_cast<uint64_t>(p->rtt_ms)) p->rtt_ms = static_cast<int>(sample);
  ++p->samples;
}
}  // namespace

int znet_ice_rtt_open(ZNetIceRtt** out, const ZNetIceConfig* cfg, ZNetIceEmitFn emit, void* user) {
  if (!out || !cfg) return -1;
  ZNetIceRtt* p = new (std::nothrow) ZNetIceRtt();
  if (!p) return -1;
  // Set before the agent is created, because the bridge reads both through p.
  p->emit = emit;
  p->user = user;
  p->pinger = cfg->controlling ? 1 : 0;
  p->rtt_ms = -1;
  p->start_ms = znet_os_monotonic_ms();
  set_path(p, "pending");
  p->agent = znet_ice_agent_create(cfg, ice_rtt_bridge, p);
  if (!p->agent || znet_ice_agent_start_gathering(p->agent) != 0) {
    znet_ice_agent_destroy(p->agent);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void znet_ice_rtt_close(ZNetIceRtt** pp) {
  if (!pp || !*pp) return;
  // The agent goes first, since it holds p as its callback argument.
  znet_ice_agent_destroy((*pp)->agent);
  delete *pp;
  *pp = nullptr;
}

void znet_ice_rtt_push_signal(ZNetIceRtt* p, const ZNetIceSignal* sig) {
  if (p) znet_ice_agent_push_signal(p->agent, sig);
}

void znet_ice_rtt_pump(ZNetIceRtt* p) {
  if (!p || !p->agent) return;
  znet_ice_agent_poll(p->agent);
  uint32_t st = znet_ice_agent_state(p->agent);
  const bool up = st == ZNET_ICE_CONNECTED || st == ZNET_ICE_COMPLETED;
  if (!p->fallback_used && !znet_ice_agent_is_force_relay(p->agent) && znet_ice_agent_has_turn(p->agent) && !up) {
    if (st == ZNET_ICE_FAILED) {
      set_path(p, "failed");
      return;
    }
    // TURN cannot help a peer that has not answered (its answer may still be
    // on the way, or it missed the offer): the wait before the relay fallback
    // starts with the peer's answer, so a slow answer keeps the direct path.
    if (!znet_ice_agent_has_remote(p->agent)) return;
    const uint64_t now = znet_os_monotonic_ms();
    // Zero means no answer seen yet. If the answer is first seen at 10000, pumps before 13500 keep
    // waiting for the direct path.
    if (!p->remote_ms) p->remote_ms = now;
    if (now - p->remote_ms < 3500) return;
    const int rc = znet_ice_agent_restart_force_relay(p->agent);
    // Set even when the restart fails, so it is tried only once.
    p->fallback_used = 1;
    if (rc == 0) {
      p->start_ms = znet_os_monotonic_ms();
      // Samples from the earlier path would otherwise hold the minimum down for the relayed one.
      p->rtt_ms = -1;
      p->samples = 0;
      set_path(p, "pending");
    }
    znet_ice_agent_poll(p->agent);
    // The restart and second poll may have changed the state read above.
    st = znet_ice_agent_state(p->agent);
    if (st == ZNET_ICE_FAILED) set_path(p, "failed");
    if (st != ZNET_ICE_CONNECTED && st != ZNET_ICE_COMPLETED) return;
  } else if (!up) {
    if (st == ZNET_ICE_FAILED) set_path(p, "failed");
    return;
  }
  char type[16];
  znet_ice_agent_selected_info(p->agent, type, sizeof(type), nullptr, 0, nullptr, 0);
  set_path(p, type);
  const uint64_t now = znet_os_monotonic_ms();
  znet_probe_serve(p->agent, "ZNETIR2", now, on_ice_rtt_sample, p);
  // Only the controlling side sends pings, at least 250 ms apart, but both sides must keep
  // pumping.
  if (p->pinger && now >= p->next_ping_ms) {
    znet_probe_ping(p->agent, "ZNETIR2", now);
    p->next_ping_ms = now + 250;
  }
}

uint32_t znet_ice_rtt_state(const ZNetIceRtt* p) { return p ? znet_ice_agent_state(p->agent) : 0; }
int znet_ice_rtt_ms(const ZNetIceRtt* p) { return p ? p->rtt_ms : -1; }
int znet_ice_rtt_samples(const ZNetIceRtt* p) { return p ? p->samples : 0; }

void znet_ice_rtt_selected_path(ZNetIceRtt* p, char* out, size_t cap) {
  if (!out || !cap) return;
  const char* t = !p ? "none" : (p->path[0] ? p->path : "pending");
  std::snprintf(out, cap, "%s", t);
}
