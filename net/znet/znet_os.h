#pragma once
// The platform layer of the netplay library: IPv4 UDP sockets, polling,
// clocks, sleeping, random bytes and host:port texts, each a thin wrapper
// over the system call it names; then local address discovery and UDP port
// helpers. Nothing here keeps state; any thread may call it.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

using ZNetSocket = int;

void znet_os_startup();
bool znet_os_socket_valid(ZNetSocket s);
ZNetSocket znet_os_socket_create_dgram();
void znet_os_socket_destroy(ZNetSocket* s);
void znet_os_setsockopt_reuseaddr(ZNetSocket s, int value);
void znet_os_setsockopt_broadcast(ZNetSocket s, int flag);
void znet_os_setsockopt_recvbuf(ZNetSocket s, int bytes);
int znet_os_bind(ZNetSocket s, const sockaddr_in* addr);
int znet_os_set_nonblocking(ZNetSocket s);
long znet_os_recvfrom(ZNetSocket s, void* buffer, size_t capacity, sockaddr_in* source, int* would_block);
long znet_os_sendto(ZNetSocket s, const void* data, size_t length, const sockaddr_in* addr);
int64_t znet_os_wall_ms();
uint64_t znet_os_monotonic_ms();
void znet_os_sleep_micros(uint64_t micros);
int znet_os_poll_recv(ZNetSocket s, int timeout_ms);
int znet_os_last_error();
int znet_os_random_bytes(void* buffer, size_t length);
int znet_os_parse_hostport(const char* text, char* host, size_t host_capacity, uint16_t* port);
int znet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out);

// A host name looked up on a thread of its own (znet_os_resolve_sockaddr
// there), for a caller whose thread must not wait on a name server; an
// address in dotted numbers, or no host, is answered at once without one.
// The result: 1 with `out` filled when the name resolved, -1 when it did
// not, 0 while the lookup runs. Releasing a running lookup leaves it to end
// on its thread.
struct ZNetOsLookup;
ZNetOsLookup* znet_os_lookup_start(const char* host, uint16_t port);
int znet_os_lookup_result(ZNetOsLookup* lookup, sockaddr_in* out);
void znet_os_lookup_release(ZNetOsLookup** lookup);

// Same family, port and IPv4 address.
bool znet_os_sockaddr_equal(const sockaddr_in& a, const sockaddr_in& b);

struct ZNetIpv4Entry {
  char address[16];
  char name[128];
};

struct ZNetIpv4Candidate {
  uint32_t address;  // host byte order
  char name[128];
};

int znet_ipv4_enumerate(ZNetIpv4Entry* entries, int capacity);
int znet_ipv4_normalize_candidates(const ZNetIpv4Candidate* candidates, long count, uint32_t primary_address,
                                   ZNetIpv4Entry* entries, int capacity);
bool znet_udp_port_available(int port);
int znet_udp_find_free_port(int start, int count);
int znet_endpoint_set_port(char* text, size_t capacity, int port);

// The public IPv4 address connected to (never sent to) to learn which local
// address the default route uses. A setting of this build.
extern const char* const ZNET_DEFAULT_ROUTE_PROBE_ADDRESS;

// True for 10/8, 172.16/12 and 192.168/16 (host byte order).
bool znet_ipv4_is_private(uint32_t address);
