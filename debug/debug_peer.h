// Who is on the other end of a debug server connection.
#pragma once

#include <sys/types.h>

// Whether the peer of an accepted loopback connection runs as this process's
// user: SO_PEERCRED where it names a process, else the owner of the peer's
// TCP socket as the kernel reports it.
bool debug_peer_is_our_user(int fd);

// The owner of the client socket of a loopback IPv4 TCP connection (the
// socket whose local end is fd's peer and whose remote end is fd's own
// address). Asks the kernel's socket diagnostics for that one socket; where
// they cannot be asked, reads the kernel's socket table instead.
bool debug_tcp_peer_uid(int fd, uid_t* uid);

// The same answer from the socket table alone (/proc/net/tcp): every row is
// read, so it costs in proportion to the machine's sockets, TIME_WAIT ones
// included.
bool debug_tcp_peer_uid_from_table(int fd, uid_t* uid);
