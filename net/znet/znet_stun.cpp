/*
 * Sends a STUN Binding request from a UDP socket and turns the answer into a dotted address, or
 * address and port, as text. Both public discovery calls clear the output, run discover and format
 * its result; discover builds one request, resends it until the time budget is spent, and passes
 * datagrams from the server to the response parser. Addresses and ports from the parser are in
 * host byte order, with the first octet in the top byte. No state is kept between calls, and the
 * calling thread blocks for up to about a second plus name resolution.
 */
#include "net/znet/znet_stun.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/znet/znet_os.h"

const char* const ZNET_EXTERNAL_STUN_HOST = "stun.l.google.com";

namespace {

constexpr uint32_t kCookie = 0x2112A442u;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Rejects port 0 and first octets 0 and 224 upward, so multicast, reserved and broadcast addresses
// never count as a public endpoint.
bool usable(uint32_t a, uint16_t port) {
  const uint32_t o1 = a >> 24;
  return o1 != 0 && o1 < 224 && a != 0xFFFFFFFFu && port != 0;
}

// Returns 0 on success, -1 for a bad endpoint, -2 for a failed resolve, -3 for a socket error, -4
// for a timeout, -5 for a timeout during which a malformed answer came, -6 without random bytes
// and -7 for a failed bind. The outputs stay 0 unless it returns 0.
int discover(const ZNetExternalIpv4Config* cfg_in, const char* endpoint, uint32_t* out_addr, uint16_t* out_port) {
  *out_addr = 0;
  *out_port = 0;
  ZNetExternalIpv4Config cfg;
  znet_external_ipv4_config_init(&cfg);
  if (cfg_in) {
    if (cfg_in->stun_host && *cfg_in->stun_host) cfg.stun_host = cfg_in->stun_host;
    cfg.stun_port = cfg_in->stun_port ? cfg_in->stun_port : 19302;
    cfg.timeout_ms = cfg_in->timeout_ms;
  }
  int timeout = cfg.timeout_ms <= 0 ? 750 : (cfg.timeout_ms > 1000 ? 1000 : cfg.timeout_ms);
  sockaddr_in local{};
  if (endpoint) {
    char host[128];
    uint16_t port = 0;
    // Port 0 would bind an arbitrary port, and the mapping learned for it would not be that of the
    // caller's endpoint.
    if (znet_os_parse_hostport(endpoint, host, sizeof(host), &port) != 0 || port == 0) return -1;
    if (znet_os_resolve_sockaddr(host, port, &local) != 0) return -2;
  } else {
    znet_os_resolve_sockaddr(nullptr, 0, &local);
  }
  sockaddr_in server{};
  if (znet_os_resolve_sockaddr(cfg.stun_host, cfg.stun_port, &server) != 0 || server.sin_addr.s_addr == 0) return -2;
  uint8_t txid[12];
  if (znet_os_random_bytes(txid, sizeof(txid)) != 0) return -6;
  uint8_t req[20];
  // Resends reuse this request and its transaction id, so a late answer to an earlier send still
  // matches.
  znet_stun_build_binding_request(req, txid);
  int s = znet_os_socket_create_dgram();
  if (s < 0) return -3;
  znet_os_setsockopt_reuseaddr(s, 1);
  if (znet_os_set_nonblocking(s) != 0) {
    znet_os_socket_destroy(&s);
    return -3;
  }
  if (znet_os_bind(s, &local) != 0) {
    znet_os_socket_destroy(&s);
    return -7;
  }
  const uint64_t start = znet_os_monotonic_ms();
  int per_attempt = 250;
  bool malformed = false;
  int rc = -4;
  bool send_now = true;
  // Waits double from 250 ms up to the budget. With 1000 ms, sends go out at about 0, 250 and 750
  // ms, and the last wait is cut to the 250 ms left.
  for (;;) {
    const uint64_t spent = znet_os_monotonic_ms() - start;
    if (spent >= static_cast<uint64_t>(timeout)) {
      rc = malformed ? -5 : -4;
      break;
    }
    if (send_now && znet_os_sendto(s, req, sizeof(req), &server) < 0) {
      rc = -3;
      break;
    }
    send_now = false;
    const int left = timeout - static_cast<int>(spent);
    const int wait = per_attempt < left ? per_attempt : left;
    const int pr = znet_os_poll_recv(s, wait);
    if (pr < 0) {
      rc = -3;
      break;
    }
    uint8_t buf[1500];
    sockaddr_in from{};
    int would_block = 0;
    const long n = pr == 0 ? -1 : znet_os_recvfrom(s, buf, sizeof(buf), &from, &would_block);
    if (n < 0) {
      // A poll timeout also arrives here as n = -1; only a failed read after a positive poll that
      // would not have blocked is an error.
      if (pr != 0 && !would_block) {
        rc = -3;
        break;
      }
      per_attempt = per_attempt < timeout / 2 ? per_attempt * 2 : timeout;
      send_now = true;
      continue;
    }
    // Datagrams from other sources are skipped without a resend, and the time they took still
    // counts against the budget.
    if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
    uint32_t addr = 0;
    uint16_t port = 0;
    const int r = znet_stun_parse_binding_response_ex(buf, static_cast<size_t>(n), txid, &addr, &port);
    if (r == 0) {
      *out_addr = addr;
      *out_port = port;
      rc = 0;
      break;
    }
    // A malformed answer does not end the wait, since a good one may follow; it only changes the
    // timeout code. A result of 1, another transaction's answer, is ignored.
    if (r < 0) malformed = true;
  }
  znet_os_socket_destroy(&s);
  return rc;
}

}  // namespace

void znet_external_ipv4_config_init(ZNetExternalIpv4Config* c) {
  if (!c) return;
  c->stun_host = ZNET_EXTERNAL_STUN_HOST;
  c->stun_port = 19302;
  c->timeout_ms = 750;
}

void znet_stun_build_binding_request(uint8_t out[20], const uint8_t txid[12]) {
  out[0] = 0x00;
  out[1] = 0x01;
  out[2] = out[3] = 0;
  out[4] = 0x21;
  out[5] = 0x12;
  out[6] = 0xA4;
  out[7] = 0x42;
  std::memcpy(out + 8, txid, 12);
}

int znet_external_ipv4_discover(const ZNetExternalIpv4Config* cfg, char* out, size_t cap) {
  if (!out || cap == 0) return -1;
  out[0] = '\0';
  uint32_t a = 0;
  uint16_t p = 0;
  const int rc = discover(cfg, nullptr, &a, &p);
  if (rc != 0) return rc;
  const int n = std::snprintf(out, cap, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  // snprintf returns the length it needed, so truncation shows as n >= cap. The longest address
  // takes 16 bytes with its terminator.
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// Probes from the given local endpoint, because a NAT mapping belongs to the local port that sent.
// A missing endpoint is an error here, and the longest result needs 22 bytes.
int znet_external_udp_endpoint_discover(const ZNetExternalIpv4Config* cfg, const char* endpoint, char* out,
                                        size_t cap) {
  if (!out || cap == 0) return -1;
  out[0] = '\0';
  if (!endpoint || !*endpoint) return -1;
  uint32_t a = 0;
  uint16_t p = 0;
  const int rc = discover(cfg, endpoint, &a, &p);
  if (rc != 0) return rc;
  const int n =
      std::snprintf(out, cap, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, p);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// Returns 0 with an address, 1 for a well-formed header with a different transaction id, and -1
// for anything malformed. Either output may be null.
int znet_stun_parse_binding_response_ex(const uint8_t* d, size_t len, const uint8_t* txid, uint32_t* out_addr,
                                        uint16_t* out_port) {
  if (out_addr) *out_addr = 0;
  if (out_port) *out_port = 0;
  if (!d || !txid || len < 20 || be16(d) != 0x0101 || be32(d + 4) != kCookie) return -1;
  if (std::memcmp(d + 8, txid, 12) != 0) return 1;
  const size_t mlen = be16(d + 2);
  // The declared length must cover the datagram exactly and leave room for at least one attribute
  // header.
  if (mlen != len - 20 || mlen % 4 != 0 || len <= 23) return -1;
  bool have_x = false, have_m = false;
  uint32_t xa = 0, ma = 0;
  uint16_t xp = 0, mp = 0;
  size_t at = 20;
  while (len - at >= 4) {
    const uint16_t type = be16(d + at);
    const size_t alen = be16(d + at + 2);
    // Values are padded to four bytes: a length of 5 occupies 8. Checking the padded end against
    // len keeps at <= len, so the unsigned len - at in the loop cannot wrap.
    const size_t padded = (alen + 3) & ~static_cast<size_t>(3);
    if (at + 4 + alen > len || at + 4 + padded > len) return -1;
    const uint8_t* v = d + at + 4;
    if (type == 0x0001 || type == 0x0020) {
      if (alen != 8 || v[0] != 0 || v[1] != 0x01) return -1;
      uint16_t port = be16(v + 2);
      uint32_t addr = be32(v + 4);
      // The XOR form is masked with the cookie, the port with its upper half: 0xA147 on the wire
      // becomes 0x8055.
      if (type == 0x0020) {
        port ^= 0x2112;
        addr ^= kCookie;
      }
      if (!usable(addr, port)) return -1;
      if (type == 0x0020) {
        have_x = true;
        xa = addr;
        xp = port;
      } else {
        have_m = true;
        ma = addr;
        mp = port;
      }
    }
    at += 4 + padded;
  }
  if (!have_x && !have_m) return -1;
  // The XOR-mapped address wins over the plain one whatever their order, as some NATs rewrite
  // plain addresses inside payloads.
  if (out_addr) *out_addr = have_x ? xa : ma;
  if (out_port) *out_port = have_x ? xp : mp;
  return 0;
}

int znet_stun_parse_binding_response(const uint8_t* d, size_t len, const uint8_t* txid, uint32_t* out_addr) {
  return znet_stun_parse_binding_response_ex(d, len, txid, out_addr, nullptr);
}
