/*
 * Tests local UDP ports by binding a throwaway socket to them, and reads or rewrites the port in
 * endpoint texts. The searches and the single-port query share one probe, and unusable endpoint
 * ports fall back to one default.
 */
#include "launcher/host/launcher_udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultPort = 7777;

// The socket is closed again before returning, so the port is not reserved: a true result holds
// only for that moment.
bool probe(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool port_in_range(long port) { return port >= 1 && port <= 65535; }

}  // namespace

int launcher_udp_port_available(int port) { return port_in_range(port) && probe(port) ? 1 : 0; }

int launcher_udp_find_free_port(int first, int count) {
  if (!port_in_range(first)) first = kDefaultPort;
  if (count <= 0) count = 32;
  // The long sum cannot overflow for a large count. From 65530 with a count of 32, only the six
  // ports 65530 to 65535 are tried.
  for (long p = first; p < static_cast<long>(first) + count && p <= 65535; ++p)
    if (probe(static_cast<int>(p))) return static_cast<int>(p);
  return -1;
}

int launcher_udp_prepare_guest_bind(char* out, size_t size) {
  for (int p = 7778; p <= 7809; ++p) {
    if (!probe(p)) continue;
    if (!out || size <= 15) return -1;
    const int n = std::snprintf(out, size, "0.0.0.0:%d", p);
    return (n > 0 && static_cast<size_t>(n) < size) ? 0 : -1;
  }
  return -1;
}

int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !*endpoint) return kDefaultPort;
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return kDefaultPort;
  char* end = nullptr;
  const long port = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || !port_in_range(port)) return kDefaultPort;
  return static_cast<int>(port);
}

int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
  if (!endpoint || capacity <= 3 || !port_in_range(port)) return -1;
  char host[64];
  const char* colon = std::strrchr(endpoint, ':');
  const size_t len = colon ? static_cast<size_t>(colon - endpoint) : std::strlen(endpoint);
  const size_t keep = len < sizeof host - 1 ? len : sizeof host - 1;
  // The host is copied out first because the result overwrites the same buffer. ":9000" has an
  // empty host, which becomes 0.0.0.0.
  std::memcpy(host, endpoint, keep);
  host[keep] = '\0';
  if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%s:%d", host, port);
  std::snprintf(endpoint, capacity, "%s", text);
  return (n > 0 && static_cast<size_t>(n) < capacity) ? 0 : -1;
}
