#include "debug/debug_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool ends_of(int fd, sockaddr_in* peer, sockaddr_in* self) {
  socklen_t peer_len = sizeof *peer;
  socklen_t self_len = sizeof *self;
  return getpeername(fd, reinterpret_cast<sockaddr*>(peer), &peer_len) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(self), &self_len) == 0 && peer->sin_family == AF_INET &&
         self->sin_family == AF_INET;
}

enum class DiagAnswer { kFound, kNoSuchSocket, kUnavailable };

// One exact lookup through NETLINK_SOCK_DIAG: the kernel finds the socket by
// its four-tuple in its hash, whatever else the machine has open. Each
// debug command is a connection of its own, and a checker polling every few
// milliseconds leaves thousands of TIME_WAIT rows that reading the table
// would walk on every accept.
DiagAnswer diag_lookup(const sockaddr_in& peer, const sockaddr_in& self, uid_t* uid) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return DiagAnswer::kUnavailable;
  timeval tv{1, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The socket asked about is the client's: its source is our peer, its
  // destination is us. Ports and addresses stay in network order.
  msg.req.id.idiag_sport = peer.sin_port;
  msg.req.id.idiag_dport = self.sin_port;
  msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = self.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    close(nl);
    return DiagAnswer::kUnavailable;
  }
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = recv(nl, buf, sizeof buf, 0);
  close(nl);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return DiagAnswer::kUnavailable;
  int len = static_cast<int>(n);
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return DiagAnswer::kUnavailable;
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // No such socket is an answer; anything else (no diagnostics in this
      // kernel, not allowed here) leaves the question to the table.
      return err->error == -ENOENT ? DiagAnswer::kNoSuchSocket : DiagAnswer::kUnavailable;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (m->idiag_family != AF_INET || m->id.idiag_sport != peer.sin_port || m->id.idiag_dport != self.sin_port ||
        m->id.idiag_src[0] != peer.sin_addr.s_addr || m->id.idiag_dst[0] != self.sin_addr.s_addr)
      continue;
    *uid = static_cast<uid_t>(m->idiag_uid);
    return DiagAnswer::kFound;
  }
  return DiagAnswer::kUnavailable;
}

bool table_lookup(const sockaddr_in& peer, const sockaddr_in& self, uid_t* uid) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return false;
  bool found = false;
  char line[512];
  while (!found && std::fgets(line, sizeof line, f)) {
    // "  sl  local_address rem_address   st tx:rx tr:when retrnsmt   uid ..."
    // Addresses are the raw network-order words printed as numbers.
    unsigned local_addr = 0, local_port = 0, rem_addr = 0, rem_port = 0, state = 0;
    unsigned long owner = 0;
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &local_addr, &local_port, &rem_addr,
                    &rem_port, &state, &owner) != 6)
      continue;
    if (local_addr == peer.sin_addr.s_addr && local_port == ntohs(peer.sin_port) &&
        rem_addr == self.sin_addr.s_addr && rem_port == ntohs(self.sin_port)) {
      *uid = static_cast<uid_t>(owner);
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

bool debug_tcp_peer_uid(int fd, uid_t* uid) {
  sockaddr_in peer{};
  sockaddr_in self{};
  if (!ends_of(fd, &peer, &self)) return false;
  switch (diag_lookup(peer, self, uid)) {
    case DiagAnswer::kFound:
      return true;
    case DiagAnswer::kNoSuchSocket:
      return false;
    case DiagAnswer::kUnavailable:
      break;
  }
  return table_lookup(peer, self, uid);
}

bool debug_tcp_peer_uid_from_table(int fd, uid_t* uid) {
  sockaddr_in peer{};
  sockaddr_in self{};
  return ends_of(fd, &peer, &self) && table_lookup(peer, self, uid);
}

bool debug_peer_is_our_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.pid > 0)
    return cred.uid == getuid();
  uid_t owner = 0;
  return debug_tcp_peer_uid(fd, &owner) && owner == getuid();
}
