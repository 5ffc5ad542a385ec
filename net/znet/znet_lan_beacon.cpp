/*
 * Carries room announcements over the local network as eight-line text datagrams and answers
 * queries from those received. A ZNetLanBeacon plays one of two parts, chosen when it is opened: a
 * publisher is given a room and then ticked, while a listener is pumped so that datagrams land in
 * its 32-slot table. Lookup, count and get read that table and leave out rooms not heard for over
 * five seconds, so they depend on regular pumping. Both parts share the process-wide clock hook
 * and the endpoint rule, and both end with znet_lan_beacon_close.
 */
#include "net/znet/znet_lan_beacon.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "net/znet/znet_os.h"

namespace {

uint64_t (*g_clock)() = nullptr;
uint64_t now_ms() { return g_clock ? g_clock() : znet_os_monotonic_ms(); }

// Copies at most the smaller of max_chars and cap - 1 characters and terminates the result; a null
// src gives an empty string. cap must be at least 1, since the terminator needs a byte.
void cut(char* dst, size_t cap, const char* src, size_t max_chars) {
  size_t n = src ? std::strlen(src) : 0;
  if (n > max_chars) n = max_chars;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Line breaks separate the fields on the wire, so one inside a label would push the later fields
// down a line for the listener.
std::string flat(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The limit is inclusive: a room heard at 10000 is fresh at 15000 and stale at 15001. A clock that
// reads earlier than heard counts as fresh, which avoids an unsigned wrap.
bool fresh(uint64_t heard, uint64_t now) { return now >= heard ? now - heard <= 5000 : true; }

}  // namespace

void znet_lan_beacon_set_clock_for_tests(uint64_t (*clock)()) { g_clock = clock; }

bool znet_lan_endpoint_ok(const char* ep) {
  if (!ep) return false;
  unsigned o[4];
  const char* p = ep;
  for (int i = 0; i < 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned v = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      // Giving up at the fourth digit keeps v far from overflow before the 255 test.
      if (++digits > 3) return false;
      ++p;
    }
    if (v > 255) return false;
    o[i] = v;
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (*p != ':') return false;
  ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  unsigned long port = 0;
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    port = port * 10 + static_cast<unsigned long>(*p - '0');
    if (++digits > 5) return false;
    ++p;
  }
  if (*p || port < 1 || port > 65535) return false;
  const uint32_t a = o[0] << 24 | o[1] << 16 | o[2] << 8 | o[3];
  return znet_ipv4_is_private(a);
}

int znet_lan_beacon_format_announce(const ZNetLanRoom* r, char* buf, size_t cap) {
  if (!r || !buf || cap < 32 || !r->key[0] || !r->endpoint[0] || !znet_lan_endpoint_ok(r->endpoint)) return -1;
  const int n = std::snprintf(buf, cap, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                              "ZNETBC1", flat(r->key).c_str(), r->endpoint, flat(r->label).c_str(),
                              flat(r->tag).c_str(), flat(r->note).c_str(), r->password ? 1 : 0, r->players,
                              r->max_players, r->started ? 1 : 0);
  // snprintf returns the length the whole text would have had, so n >= cap means it was cut short;
  // a partial announcement is refused rather than sent.
  if (n < 0 || static_cast<size_t>(n) >= cap) return -1;
  return n;
}

int znet_lan_beacon_publish_open(ZNetLanBeacon** out, uint16_t port) {
  if (!out) return -1;
  ZNetLanBeacon* b = new (std::nothrow) ZNetLanBeacon();
  if (!b) return -1;
  b->port = port ? port : ZNET_LAN_BEACON_PORT;
  b->publisher = 1;
  b->sock = znet_os_socket_create_dgram();
  sockaddr_in any{};
  // No host and port 0 give the any-address with a port picked by the system. The publisher thus
  // leaves the beacon port free for a listener on the same machine; b->port is just the
  // destination.
  znet_os_resolve_sockaddr(nullptr, 0, &any);
  if (b->sock < 0 || znet_os_bind(b->sock, &any) != 0 || znet_os_set_nonblocking(b->sock) != 0) {
    znet_os_socket_destroy(&b->sock);
    delete b;
    return -1;
  }
  // Linux refuses a send to the broadcast address unless this option is set.
  znet_os_setsockopt_broadcast(b->sock, 1);
  *out = b;
  return 0;
}

int znet_lan_beacon_publish_set_room(ZNetLanBeacon* b, const ZNetLanRoom* room) {
  if (!b || !b->publisher) return -1;
  // A refused room also clears the one being announced, so ticks go quiet instead of repeating
  // outdated data.
  if (!room || !room->key[0] || !room->endpoint[0] || !znet_lan_endpoint_ok(room->endpoint)) {
    std::memset(&b->room, 0, sizeof(b->room));
    return -1;
  }
  b->room = *room;
  // Zero means due now: a changed room goes out on the next tick without waiting out the second.
  b->next_ms = 0;
  return 0;
}

int znet_lan_beacon_publish_set(ZNetLanBeacon* b, const char* key, const char* endpoint, const char* label) {
  if (!b || !b->publisher) return -1;
  ZNetLanRoom r{};
  cut(r.key, sizeof(r.key), key, 39);
  cut(r.endpoint, sizeof(r.endpoint), endpoint, 63);
  cut(r.label, sizeof(r.label), label, 63);
  if (!r.key[0] || !r.endpoint[0]) {
    std::memset(&b->room, 0, sizeof(b->room));
    return -1;
  }
  return znet_lan_beacon_publish_set_room(b, &r);
}

// Returns 0 when a datagram was sent, when none is due yet and when no room is set; -1 means a bad
// handle, a formatting failure or a failed send.
int znet_lan_beacon_publish_tick(ZNetLanBeacon* b) {
  if (!b || !b->publisher || b->sock < 0) return -1;
  if (!b->room.key[0] || !b->room.endpoint[0]) return 0;
  const uint64_t now = now_ms();
  if (b->next_ms && now < b->next_ms) return 0;
  // Ample for the largest room: the five texts take at most 259 characters, and the fixed words,
  // line breaks and numbers bring the total to 332.
  char buf[512];
  const int n = znet_lan_beacon_format_announce(&b->room, buf, sizeof(buf));
  if (n < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(b->port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (znet_os_sendto(b->sock, buf, static_cast<size_t>(n), &to) < 0) return -1;
  // Set after a successful send, so a failed one is tried again on the next tick. Counting from
  // now rather than from the old deadline prevents a burst after a long pause.
  b->next_ms = now + 1000;
  return 0;
}

int znet_lan_beacon_listen_open(ZNetLanBeacon** out, uint16_t port) {
  if (!out) return -1;
  ZNetLanBeacon* b = new (std::nothrow) ZNetLanBeacon();
  if (!b) return -1;
  b->port = port ? port : ZNET_LAN_BEACON_PORT;
  b->sock = znet_os_socket_create_dgram();
  if (b->sock < 0) {
    delete b;
    return -1;
  }
  // Must come before the bind to have effect; it lets several listeners on one machine share the
  // port.
  znet_os_setsockopt_reuseaddr(b->sock, 1);
  znet_os_setsockopt_broadcast(b->sock, 1);
  sockaddr_in a{};
  znet_os_resolve_sockaddr("0.0.0.0", b->port, &a);
  if (znet_os_bind(b->sock, &a) != 0 || znet_os_set_nonblocking(b->sock) != 0) {
    znet_os_socket_destroy(&b->sock);
    delete b;
    return -1;
  }
  *out = b;
  return 0;
}

// Takes one datagram and returns 1 if it updated the table, 0 if it was ignored. Text past 511
// bytes is dropped, and absent trailing lines stay empty, so label, tag, note and the counters are
// optional.
int znet_lan_beacon_listen_inject(ZNetLanBeacon* b, const void* data, size_t length) {
  if (!b || b->publisher || !data) return 0;
  char text[512];
  const size_t n = length > 511 ? 511 : length;
  std::memcpy(text, data, n);
  text[n] = '\0';
  std::string lines[8];
  const char* p = text;
  for (int i = 0; i < 8 && p; ++i) {
    const char* nl = std::strchr(p, '\n');
    std::string l = nl ? std::string(p, static_cast<size_t>(nl - p)) : std::string(p);
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    lines[i] = l;
    p = nl ? nl + 1 : nullptr;
  }
  if (lines[0] != "ZNETBC1" || lines[1] != "ANNOUNCE" || lines[2].empty()) return 0;
  const std::string& ep = lines[3];
  const size_t colon = ep.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == ep.size() || !znet_lan_endpoint_ok(ep.c_str())) return 0;
  ZNetLanRoom r{};
  // The key is cut before the table search, so keys that agree in their first 39 characters share
  // one slot.
  cut(r.key, sizeof(r.key), lines[2].c_str(), 39);
  cut(r.endpoint, sizeof(r.endpoint), ep.c_str(), 63);
  cut(r.label, sizeof(r.label), lines[4].c_str(), 63);
  cut(r.tag, sizeof(r.tag), lines[5].c_str(), 31);
  cut(r.note, sizeof(r.note), lines[6].c_str(), 63);
  int pw = 0, pl = 0, mx = 0, st = 0;
  if (std::sscanf(lines[7].c_str(), "pw=%d players=%d max=%d started=%d", &pw, &pl, &mx, &st) == 4) {
    r.password = pw ? 1 : 0;
    r.players = pl;
    r.max_players = mx;
    r.started = st ? 1 : 0;
  }
  const uint64_t now = now_ms();
  // A slot is chosen in three steps: the one already holding this key, even if stale, then the
  // first empty one, then the one heard longest ago.
  int slot = -1;
  for (int i = 0; i < 32; ++i)
    if (b->table[i].room.key[0] && std::strcmp(b->table[i].room.key, r.key) == 0) slot = i;
  if (slot < 0)
    for (int i = 0; i < 32; ++i)
      if (!b->table[i].room.key[0]) {
        slot = i;
        break;
      }
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < 32; ++i)
      if (b->table[i].heard_ms < b->table[slot].heard_ms) slot = i;
  }
  // Counts occupied slots, stale ones included, so it can exceed znet_lan_beacon_count.
  if (!b->table[slot].room.key[0] && b->filled < 32) ++b->filled;
  b->table[slot].room = r;
  b->table[slot].heard_ms = now;
  return 1;
}

int znet_lan_beacon_listen_pump(ZNetLanBeacon* b) {
  if (!b || b->publisher || b->sock < 0) return 0;
  int accepted = 0;
  char buf[2048];
  for (;;) {
    int wb = 0;
    const long n = znet_os_recvfrom(b->sock, buf, sizeof(buf), nullptr, &wb);
    // The socket is non-blocking, so an empty queue ends the loop, as does a real error. An empty
    // datagram gives n == 0 and does not end it.
    if (n < 0) break;
    accepted += znet_lan_beacon_listen_inject(b, buf, static_cast<size_t>(n));
  }
  return accepted;
}

int znet_lan_beacon_lookup(const ZNetLanBeacon* b, const char* key, char* endpoint, size_t cap) {
  if (endpoint && cap) endpoint[0] = '\0';
  if (!b || !key) return 0;
  const uint64_t now = now_ms();
  for (const auto& e : b->table)
    if (e.room.key[0] && std::strcmp(e.room.key, key) == 0 && fresh(e.heard_ms, now)) {
      if (endpoint && cap) cut(endpoint, cap, e.room.endpoint, 63);
      return 1;
    }
  return 0;
}

int znet_lan_beacon_count(const ZNetLanBeacon* b) {
  if (!b) return 0;
  const uint64_t now = now_ms();
  int n = 0;
  for (const auto& e : b->table)
    if (e.room.key[0] && fresh(e.heard_ms, now)) ++n;
  return n;
}

// index counts fresh rooms in slot order, so the same index may name another room once one goes
// stale between calls. A null out just tests whether the index exists.
int znet_lan_beacon_get(const ZNetLanBeacon* b, int index, ZNetLanRoom* out) {
  if (!b || index < 0) return 0;
  const uint64_t now = now_ms();
  int k = 0;
  for (const auto& e : b->table) {
    if (!e.room.key[0] || !fresh(e.heard_ms, now)) continue;
    if (k++ == index) {
      if (out) *out = e.room;
      return 1;
    }
  }
  return 0;
}

void znet_lan_beacon_close(ZNetLanBeacon** b) {
  if (!b || !*b) return;
  znet_os_socket_destroy(&(*b)->sock);
  delete *b;
  *b = nullptr;
}
