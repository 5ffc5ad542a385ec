/*
 * Wraps the POSIX socket, clock and random-byte calls behind plain return codes, and builds
 * address helpers on top of them. Name resolution is offered in two forms: a blocking call, and a
 * background lookup whose state is shared between the caller's handle and a detached thread. Local
 * address discovery gathers the interfaces, asks the routing table which address is primary, and
 * passes both to a ranking step that sorts and removes duplicates. The port helpers test a port by
 * binding a temporary socket to it.
 */
#include "net/znet/znet_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Given as numbers so that resolving it takes the inet_pton path and needs no name server.
const char* const ZNET_DEFAULT_ROUTE_PROBE_ADDRESS = "8.8.8.8";

void znet_os_startup() {}

bool znet_os_socket_valid(ZNetSocket s) { return s >= 0; }

// Close-on-exec keeps the descriptor from leaking into programs this process starts.
ZNetSocket znet_os_socket_create_dgram() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return s < 0 ? -1 : s;
}

// Storing -1 after the close makes a second call a no-op, so a descriptor number the system has
// since reused is not closed by mistake.
void znet_os_socket_destroy(ZNetSocket* s) {
  if (!s || *s < 0) return;
  ::close(*s);
  *s = -1;
}

// The result is dropped here and in the two setters below, so a refused option goes unreported.
void znet_os_setsockopt_reuseaddr(ZNetSocket s, int value) {
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

void znet_os_setsockopt_broadcast(ZNetSocket s, int flag) {
  int v = flag ? 1 : 0;
  (void)::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof(v));
}

void znet_os_setsockopt_recvbuf(ZNetSocket s, int bytes) {
  (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

int znet_os_bind(ZNetSocket s, const sockaddr_in* addr) {
  if (!addr) return -1;
  return ::bind(s, reinterpret_cast<const sockaddr*>(addr), sizeof(sockaddr_in)) == 0 ? 0 : -1;
}

int znet_os_set_nonblocking(ZNetSocket s) {
  // The present flags are read first because F_SETFL replaces the whole set.
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return -1;
  return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// Returns the datagram's size, where 0 is a valid empty datagram and not an end of stream. A
// datagram longer than capacity is cut and its rest is lost. On failure source is left alone, and
// would_block tells an empty queue from a real error.
long znet_os_recvfrom(ZNetSocket s, void* buffer, size_t capacity, sockaddr_in* source, int* would_block) {
  if (would_block) *would_block = 0;
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const ssize_t n = ::recvfrom(s, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  if (source) *source = from;
  return static_cast<long>(n);
}

long znet_os_sendto(ZNetSocket s, const void* data, size_t length, const sockaddr_in* addr) {
  if (!addr) return -1;
  // MSG_NOSIGNAL asks for an error return in place of a SIGPIPE signal.
  const ssize_t n = ::sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(addr),
                             sizeof(sockaddr_in));
  return n < 0 ? -1 : static_cast<long>(n);
}

// Follows the system clock, which can be set back or forward; intervals belong to
// znet_os_monotonic_ms.
int64_t znet_os_wall_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t znet_os_monotonic_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void znet_os_sleep_micros(uint64_t micros) {
  if (micros == 0) return;
  // 1500000 microseconds become 1 second and 500000000 nanoseconds.
  timespec ts{static_cast<time_t>(micros / 1000000u), static_cast<long>((micros % 1000000u) * 1000u)};
  // nanosleep stores the time left in its second argument, so after a signal the loop sleeps just
  // the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int znet_os_poll_recv(ZNetSocket s, int timeout_ms) {
  if (s < 0) return -1;
  // poll would wait without limit on a negative timeout.
  if (timeout_ms < 0) timeout_ms = 0;
  pollfd p{s, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // An error or hang-up also answers 1, so the caller goes on to receive and gets the actual
  // failure there.
  return (p.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
}

// errno belongs to the calling thread and is overwritten by later calls, so read it straight after
// the failure.
int znet_os_last_error() { return errno; }

// Fills the whole buffer or returns -1, in which case part of it may already be written.
int znet_os_random_bytes(void* buffer, size_t length) {
  if (!buffer && length) return -1;
  if (length == 0) return 0;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, p + got, length - got);
    // A read may be interrupted or return fewer bytes than asked, so the loop continues from got;
    // an end of file counts as failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return 0;
}

int znet_os_parse_hostport(const char* text, char* host, size_t host_capacity, uint16_t* port) {
  if (!text || !port) return -1;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  const size_t host_len = static_cast<size_t>(colon - text);
  if (host && host_capacity) {
    if (host_len == 0) {
      if (host_capacity < 8) return -1;
      std::memcpy(host, "0.0.0.0", 8);
    } else {
      if (host_len >= host_capacity) return -1;
      std::memcpy(host, text, host_len);
      host[host_len] = '\0';
    }
  }
  const char* p = colon + 1;
  if (!*p) return -1;
  // strtoul would accept leading blanks and a sign, so the first character must be a digit.
  if (!(*p >= '0' && *p <= '9')) return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(p, &end, 10);
  if (errno || !end || *end || v > 65535) return -1;
  *port = static_cast<uint16_t>(v);
  return 0;
}

int znet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  out->sin_addr.s_addr = htonl(INADDR_ANY);
  if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) == 1) {
    out->sin_addr = a;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  std::snprintf(service, sizeof(service), "%u", port);
  addrinfo* res = nullptr;
  if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -1;
  int rc = -1;
  for (addrinfo* r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(out, r->ai_addr, sizeof(sockaddr_in));
      rc = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return rc;
}

// The lookup's answer, shared by its owner and its thread.
struct ZNetOsLookupState {
  // Guards result and addr together, so a reader that sees 1 also sees the finished address.
  std::mutex mu;
  int result = 0;
  sockaddr_in addr{};
};

// The caller's handle. Deleting it drops one share of the state; a thread still running holds
// another, so it can store its answer after the release.
struct ZNetOsLookup {
  std::shared_ptr<ZNetOsLookupState> state;
};

ZNetOsLookup* znet_os_lookup_start(const char* host, uint16_t port) {
  ZNetOsLookup* l = new (std::nothrow) ZNetOsLookup();
  if (!l) return nullptr;
  auto state = std::make_shared<ZNetOsLookupState>();
  l->state = state;
  // Copied because the caller's text may be gone by the time the thread reads it.
  const std::string name = host ? host : "";
  auto run = [state, name, port]() {
    sockaddr_in addr{};
    // Resolved before the lock is taken, so znet_os_lookup_result does not wait for a name server.
    const int rc = znet_os_resolve_sockaddr(name.c_str(), port, &addr);
    std::lock_guard<std::mutex> lock(state->mu);
    state->addr = addr;
    state->result = rc == 0 ? 1 : -1;
  };
  in_addr numeric{};
  // These cases need no name server, so the answer is ready before this returns.
  if (name.empty() || inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
    run();
    return l;
  }
  try {
    std::thread(run).detach();
  } catch (...) {
    run();  // no thread to be had: looked up here rather than never
  }
  return l;
}

int znet_os_lookup_result(ZNetOsLookup* l, sockaddr_in* out) {
  if (!l || !l->state) return -1;
  std::lock_guard<std::mutex> lock(l->state->mu);
  if (l->state->result == 1 && out) *out = l->state->addr;
  return l->state->result;
}

void znet_os_lookup_release(ZNetOsLookup** l) {
  if (!l || !*l) return;
  delete *l;
  *l = nullptr;
}

bool znet_os_sockaddr_equal(const sockaddr_in& a, const sockaddr_in& b) {
  // Compared by field, since the padding in sockaddr_in carries no meaning.
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool znet_ipv4_is_private(uint32_t a) {
  const uint32_t o1 = a >> 24, o2 = (a >> 16) & 0xFF;
  return o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168);
}

namespace {

// A candidate with its sort keys. name points into the caller's candidate array, which must
// outlive the list.
struct Ranked {
  uint32_t address;
  const char* name;
  int primary;
  int cls;
};

// Lower is preferred: private, then 100.64/10, then other addresses, then link-local 169.254/16,
// and loopback last.
int address_class(uint32_t a) {
  const uint32_t o1 = a >> 24, o2 = (a >> 16) & 0xFF;
  if (znet_ipv4_is_private(a)) return 0;
  if (o1 == 100 && o2 >= 64 && o2 <= 127) return 1;
  if (o1 == 169 && o2 == 254) return 3;
  if (o1 == 127) return 4;
  return 2;
}

// The primary address comes first, then class, address and name. primary and cls both follow from
// the address, so equal addresses end up side by side, which the duplicate test in the caller
// relies on.
bool ranked_candidate_compare(const Ranked& a, const Ranked& b) {
  if (a.primary != b.primary) return a.primary > b.primary;
  if (a.cls != b.cls) return a.cls < b.cls;
  if (a.address != b.address) return a.address < b.address;
  return std::strcmp(a.name, b.name) < 0;
}

}  // namespace

// Returns the number of distinct usable addresses, which may exceed capacity; just the first
// capacity are written. Null entries with capacity 0 therefore measures the space needed.
int znet_ipv4_normalize_candidates(const ZNetIpv4Candidate* candidates, long count, uint32_t primary,
                                   ZNetIpv4Entry* entries, int capacity) {
  if ((!candidates && count != 0) || (!entries && capacity != 0) || count > 2147483647L || count < 0) return -1;
  if (count == 0) return 0;
  std::vector<Ranked> list;
  try {
    list.reserve(static_cast<size_t>(count));
  } catch (...) {
    return -1;
  }
  for (long i = 0; i < count; ++i) {
    const uint32_t a = candidates[i].address;
    const uint32_t o1 = a >> 24;
    // Leaves out 0.x addresses and everything from 224 up, which covers multicast, reserved and
    // broadcast addresses.
    if (o1 == 0 || o1 >= 224) continue;
    list.push_back({a, candidates[i].name, (primary != 0 && a == primary) ? 1 : 0, address_class(a)});
  }
  if (list.size() > 1) std::sort(list.begin(), list.end(), ranked_candidate_compare);
  int out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Of several names for one address, the first in strcmp order is kept.
    if (i > 0 && list[i].address == list[i - 1].address) continue;
    if (out < capacity) {
      const uint32_t a = list[i].address;
      std::snprintf(entries[out].address, sizeof(entries[out].address), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF,
                    (a >> 8) & 0xFF, a & 0xFF);
      const char* n = list[i].name[0] ? list[i].name : "Unnamed interface";
      std::snprintf(entries[out].name, sizeof(entries[out].name), "%s", n);
    }
    ++out;
  }
  return out;
}

int znet_ipv4_enumerate(ZNetIpv4Entry* entries, int capacity) {
  if (!entries && capacity != 0) return -1;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  std::vector<ZNetIpv4Candidate> found;
  try {
    found.reserve(16);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // getifaddrs can list an interface without an address, so the pointer is tested before the
      // family.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      ZNetIpv4Candidate c{};
      c.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      std::snprintf(c.name, sizeof(c.name), "%s", i->ifa_name ? i->ifa_name : "");
      found.push_back(c);
    }
  } catch (...) {
    freeifaddrs(list);
    return -1;
  }
  freeifaddrs(list);
  // Zero means no primary is known. It stays so when there is no route, and the ranking then goes
  // by class alone.
  uint32_t primary = 0;
  const int s = znet_os_socket_create_dgram();
  if (s >= 0) {
    sockaddr_in to{};
    // Connecting a UDP socket sends nothing; it makes the system choose a route and with it the
    // local address that getsockname reports.
    if (znet_os_resolve_sockaddr(ZNET_DEFAULT_ROUTE_PROBE_ADDRESS, 53, &to) == 0 &&
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
      sockaddr_in me{};
      socklen_t len = sizeof(me);
      if (getsockname(s, reinterpret_cast<sockaddr*>(&me), &len) == 0) primary = ntohl(me.sin_addr.s_addr);
    }
    int fd = s;
    znet_os_socket_destroy(&fd);
  }
  return znet_ipv4_normalize_candidates(found.data(), static_cast<long>(found.size()), primary, entries, capacity);
}

// Binds without address reuse, so a port in use fails. The socket is closed before returning, so
// the answer describes that moment and does not reserve the port.
bool znet_udp_port_available(int port) {
  if (port < 1 || port > 65535) return false;
  int s = znet_os_socket_create_dgram();
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = znet_os_bind(s, &a) == 0;
  znet_os_socket_destroy(&s);
  return ok;
}

int znet_udp_find_free_port(int start, int count) {
  if (start < 1 || start > 65535) start = 7777;
  if (count <= 0) count = 32;
  for (int i = 0; i < count; ++i) {
    const int p = start + i;
    // The search ends at the top of the range: start 65530 with count 32 tries the six ports up to
    // 65535.
    if (p > 65535) break;
    if (znet_udp_port_available(p)) return p;
  }
  return -1;
}

int znet_endpoint_set_port(char* text, size_t capacity, int port) {
  if (!text || capacity <= 3 || port < 1 || port > 65535) return -1;
  char host[64] = {0};
  uint16_t old_port = 0;
  char parsed[64];
  if (znet_os_parse_hostport(text, parsed, sizeof(parsed), &old_port) == 0 && text[0] != ':') {
    std::snprintf(host, sizeof(host), "%s", parsed);
  } else if (text[0] && text[0] != ':') {
    // Reached when the text has no valid port: whatever precedes the last colon is taken as host,
    // or the whole text without one, up to 63 characters.
    const char* colon = std::strrchr(text, ':');
    size_t n = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (n > 63) n = 63;
    std::memcpy(host, text, n);
    host[n] = '\0';
    if (!host[0]) std::snprintf(host, sizeof(host), "0.0.0.0");
  } else {
    std::snprintf(host, sizeof(host), "0.0.0.0");
  }
  char out[160];
  const int n = std::snprintf(out, sizeof(out), "%s:%d", host, port);
  // n leaves out the terminator, so a result of exactly capacity characters does not fit.
  if (n <= 0 || static_cast<size_t>(n) >= capacity) return -1;
  std::memcpy(text, out, static_cast<size_t>(n) + 1);
  return 0;
}
