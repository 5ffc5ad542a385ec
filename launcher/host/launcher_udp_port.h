#pragma once
// Which local UDP ports are free before a netplay room is made or joined,
// and the port part of "host:port" endpoint texts. No state; any thread.

#include <cstddef>

// 1 when an IPv4 UDP socket can be bound to `port` on all local addresses.
int launcher_udp_port_available(int port);
// The first free port of `count` ports from `first` (a first port outside
// 1..65535 counts as 7777, a count below 1 as 32), never beyond 65535; -1
// when none is free.
int launcher_udp_find_free_port(int first, int count);
// "0.0.0.0:<port>" with the first free port of 7778..7809; 0, or -1 when no
// port is free or the buffer is missing or too small.
int launcher_udp_prepare_guest_bind(char* out, size_t size);
// The port after the last ':' (1..65535), else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites the text as its host part and `port`; 0, or -1 when refused or
// when the result does not fit.
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);
