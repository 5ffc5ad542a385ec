/*
 * Finds a public UDP endpoint for a netplay host and lets a guest test it. On the host a state
 * machine, advanced by the pump, tries UPnP, then NAT-PMP, then STUN; a stage that fails starts
 * the next, and `finish` ends the chain. The game socket answers guests' probes and also receives
 * the STUN reply. The relay update sits on top: for a host it opens and pumps the port and
 * announces the endpoint, for a guest it pumps a probe and reports direct or fail. A router
 * mapping is withdrawn by leaving, not by a plain release.
 */
#include "net/znet/znet_host_relay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/znet/znet_rtt_probe.h"
#include "net/znet/znet_stun.h"

const char* const ZNET_HOST_RELAY_STUN_DEFAULT = "stun.l.google.com:19302";

namespace {

// A port moves through these in rising order, though it may skip some, and DONE is final. The pump
// picks the handler by stage, so a new stage needs a case there as well.
enum {
  STAGE_SSDP = 0,
  STAGE_DESC = 1,
  STAGE_ADD = 2,
  STAGE_EXTIP = 3,
  STAGE_PMP_ADDR = 4,
  STAGE_PMP_MAP = 5,
  STAGE_STUN = 6,
  STAGE_DONE = 7,
};

// The two targets of the SSDP search. The second is also one of the services looked for in the
// router's description.
const char* const kIgd = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
const char* const kWanIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char* const kRelayMessage = "Could not find a public address for this machine: the lobby server will relay the match.";

// Copies at most max_chars bytes, cut further to cap - 1, and terminates the result; a null source
// gives an empty string.
void cut(char* dst, size_t cap, const char* src, size_t max_chars) {
  if (!dst || !cap) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n > max_chars) n = max_chars;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The result is in host byte order, to be compared with ntohl values. 0 stands for text that is no
// dotted IPv4 address, host names included.
uint32_t ip_of(const char* text) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// With any_port the system chooses the port and `port` is ignored. A socket that can't be made
// non-blocking is given up, because the pumps read in a loop until a receive fails and would hang
// on a blocking one.
int bound_udp(uint16_t port, bool any_port) {
  int s = znet_os_socket_create_dgram();
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = any_port ? 0 : htons(port);
  if (znet_os_bind(s, &a) != 0 || znet_os_set_nonblocking(s) != 0) {
    znet_os_socket_destroy(&s);
    return -1;
  }
  return s;
}

// ---- HTTP exchange -------------------------------------------------------------

void http_close(ZNetHttpExchange& h) {
  if (h.sock >= 0) ::close(h.sock);
  h.sock = -1;
  std::free(h.request);
  h.request = nullptr;
  h.request_len = h.request_sent = 0;
}

void http_free(ZNetHttpExchange& h) {
  http_close(h);
  std::free(h.response);
  h.response = nullptr;
  h.state = 0;
}

// Starts an exchange that http_step then carries through states 1 (connecting), 2 (sending) and 3
// (receiving) to 4 (answered) or 5 (failed). On -1 the state still holds its earlier value, so
// callers must go by the return value.
int http_start(ZNetHttpExchange& h, const char* url, const std::string& request_fmt_tail, int timeout_ms,
               uint32_t required_ip) {
  http_close(h);
  char host[128], path[512];
  uint16_t port = 80;
  if (!znet_hr_split_url(url, host, sizeof(host), &port, path, sizeof(path))) return -1;
  sockaddr_in addr{};
  if (znet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  // Router exchanges go to the default gateway only.
  if (required_ip && ntohl(addr.sin_addr.s_addr) != required_ip) return -1;
  if (!h.response) {
    // Room for 65535 bytes of response and the terminator that the string searches need.
    h.response = static_cast<char*>(std::malloc(65536));
    if (!h.response) return -1;
  }
  std::string req = request_fmt_tail;
  // The caller's request is complete text with {PATH} and {HOST} markers.
  auto replace = [&](const std::string& key, const std::string& v) {
    size_t at;
    while ((at = req.find(key)) != std::string::npos) req.replace(at, key.size(), v);
  };
  replace("{PATH}", path);
  replace("{HOST}", std::string(host) + ":" + std::to_string(port));
  h.request = static_cast<char*>(std::malloc(req.size() + 1));
  if (!h.request) return -1;
  std::memcpy(h.request, req.c_str(), req.size() + 1);
  h.request_len = req.size();
  h.request_sent = 0;
  h.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (h.sock < 0) return -1;
  // A non-blocking connect usually reports EINPROGRESS; its real outcome is read in state 1.
  if (::connect(h.sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno != EINPROGRESS) {
    http_close(h);
    return -1;
  }
  h.peer_address = ntohl(addr.sin_addr.s_addr);
  h.response_len = 0;
  h.response[0] = '\0';
  h.header_len = 0;
  h.content_length = 0;
  h.has_content_length = false;
  h.status = 0;
  h.state = 1;
  h.deadline = znet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
  return 0;
}

// Closes the socket and judges what has arrived: a positive status number gives state 4, anything
// else 5. Twelve bytes is the length of "HTTP/1.1 200", the shortest useful status line. The body
// may be shorter than announced if the peer closed early or time ran out.
void http_complete(ZNetHttpExchange& h) {
  if (h.sock >= 0) ::close(h.sock);
  h.sock = -1;
  int status = 0;
  if (h.response_len >= 12 && std::strncmp(h.response, "HTTP/", 5) == 0) {
    const char* sp = std::strchr(h.response, ' ');
    if (sp) status = std::atoi(sp + 1);
  }
  h.status = status;
  h.state = status > 0 ? 4 : 5;
}

// Runs after each received piece and waits for the blank line that ends the header. header_len
// includes that line's four bytes, so it is the offset of the body; once set, it keeps later calls
// from scanning again.
void http_scan_header(ZNetHttpExchange& h) {
  if (h.header_len) return;
  const char* end = std::strstr(h.response, "\r\n\r\n");
  if (!end) return;
  h.header_len = static_cast<size_t>(end - h.response) + 4;
  for (const char* p = h.response; p < end; ++p) {
    if (p != h.response && p[-1] != '\n') continue;  // header names start lines
    if (strncasecmp(p, "Content-Length", 14) == 0) {
      const char* q = p + 14;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q != ':') continue;
      ++q;
      while (*q == ' ' || *q == '\t') ++q;
      h.content_length = std::strtoul(q, nullptr, 10);
      h.has_content_length = true;
      break;
    }
  }
}

// Goes as far as it can without waiting. The states fall through, so one call can finish
// connecting, send the request and begin to receive.
void http_step(ZNetHttpExchange& h) {
  const uint64_t now = znet_os_monotonic_ms();
  if (h.state >= 1 && h.state <= 3 && now >= h.deadline) {
    // When time runs out after the header is in, the part received so far is still judged; before
    // that point the exchange fails.
    if (h.state == 3 && h.header_len)
      http_complete(h);
    else {
      http_close(h);
      h.state = 5;
    }
    return;
  }
  if (h.state == 1) {
    pollfd p{h.sock, POLLOUT, 0};
    // A timeout of 0 merely asks whether the connect has settled. A failed connect can also make
    // the socket writable, so SO_ERROR has to tell the two apart.
    if (::poll(&p, 1, 0) <= 0) return;
    int err = 0;
    socklen_t len = sizeof(err);
    if ((p.revents & (POLLERR | POLLHUP)) || getsockopt(h.sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
      http_close(h);
      h.state = 5;
      return;
    }
    h.state = 2;
  }
  if (h.state == 2) {
    while (h.request_sent < h.request_len) {
      // Without MSG_NOSIGNAL, sending on a connection the router has closed would raise SIGPIPE,
      // which ends the process by default.
      const ssize_t n = ::send(h.sock, h.request + h.request_sent, h.request_len - h.request_sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        http_close(h);
        h.state = 5;
        return;
      }
      h.request_sent += static_cast<size_t>(n);
    }
    h.state = 3;
  }
  if (h.state == 3) {
    for (;;) {
      // A full buffer ends the exchange; the last byte is kept for the terminator.
      if (h.response_len >= 65535) return http_complete(h);
      const ssize_t n = ::recv(h.sock, h.response + h.response_len, 65535 - h.response_len, 0);
      if (n == 0) return http_complete(h);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // A receive error after the header still yields what has come in so far.
        if (h.header_len) return http_complete(h);
        http_close(h);
        h.state = 5;
        return;
      }
      h.response_len += static_cast<size_t>(n);
      h.response[h.response_len] = '\0';
      http_scan_header(h);
      // A known length lets the exchange end without waiting for the peer to close.
      if (h.header_len && h.has_content_length && h.response_len >= h.header_len + h.content_length)
        return http_complete(h);
    }
  }
}

// Gives an empty string rather than null while the header is incomplete, so the text functions can
// take it as it is.
const char* http_body(const ZNetHttpExchange& h) { return h.header_len ? h.response + h.header_len : ""; }

std::string http_get_request() {
  // Connection: close makes the router end the connection after its answer, which is how the end
  // is seen when no Content-Length was sent.
  return "GET {PATH} HTTP/1.1\r\nHost: {HOST}\r\nUser-Agent: zelvar-net\r\nAccept: text/xml\r\nConnection: "
         "close\r\n\r\n";
}

// The body must not contain {PATH} or {HOST}: http_start would replace them there too, and the
// Content-Length counted here would no longer fit.
std::string http_post_request(const char* service, const char* action, const char* body) {
  char head[1024];
  std::snprintf(head, sizeof(head),
                "POST {PATH} HTTP/1.1\r\nHost: {HOST}\r\nUser-Agent: zelvar-net\r\nContent-Type: text/xml; "
                "charset=\"utf-8\"\r\nSOAPAction: \"%s#%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n",
                service, action, static_cast<unsigned>(std::strlen(body)));
  return std::string(head) + body;
}

// ---- port mapper stages

void finish(ZNetHostPort* p, const char* endpoint, const char* method, const char* message) {
  cut(p->status.endpoint, sizeof(p->status.endpoint), endpoint, 63);
  cut(p->status.method, sizeof(p->status.method), method, 11);
  cut(p->status.message, sizeof(p->status.message), message, 199);
  cut(p->status.stage, sizeof(p->status.stage), "done", 31);
  p->status.done = 1;
  p->stage = STAGE_DONE;
  znet_os_lookup_release(&p->stun_lookup);
  znet_os_socket_destroy(&p->ssdp_sock);
  znet_os_socket_destroy(&p->natpmp_sock);
  http_close(p->http);
}

// The last stage, so a failure here finishes with an empty endpoint and the relay message. One
// transaction id serves all sends; a late answer to an earlier request therefore still matches.
void start_stun(ZNetHostPort* p) {
  p->stage = STAGE_STUN;
  cut(p->status.stage, sizeof(p->status.stage), "stun", 31);
  char host[128];
  uint16_t port = 0;
  if (znet_os_parse_hostport(p->stun_text, host, sizeof(host), &port) != 0 || port == 0 ||
      znet_os_random_bytes(p->stun_txid, sizeof(p->stun_txid)) != 0 ||
      (p->stun_lookup = znet_os_lookup_start(host, port)) == nullptr) {
    finish(p, "", "", kRelayMessage);
    return;
  }
  p->stun_server = sockaddr_in{};
  p->stun_sends = 0;
  // Makes the first request due as soon as the name lookup has succeeded.
  p->stun_next = 0;
}

// UPnP failures from several stages end up here, so whatever that search left open is closed
// first. Without router access or a known gateway it passes straight on to STUN.
void start_natpmp(ZNetHostPort* p) {
  http_close(p->http);
  znet_os_socket_destroy(&p->ssdp_sock);
  if (!p->router_allowed || !p->gateway_ip) return start_stun(p);
  p->stage = STAGE_PMP_ADDR;
  cut(p->status.stage, sizeof(p->status.stage), "nat-pmp", 31);
  if (znet_os_resolve_sockaddr(p->gateway, 5351, &p->gateway_addr) != 0) return start_stun(p);
  p->natpmp_sock = bound_udp(0, true);
  if (p->natpmp_sock < 0) return start_stun(p);
  // Version 0 and opcode 0 ask a NAT-PMP gateway for its external address; 5351 is the protocol's
  // port.
  const uint8_t req[2] = {0, 0};
  if (znet_os_sendto(p->natpmp_sock, req, 2, &p->gateway_addr) < 0) {
    znet_os_socket_destroy(&p->natpmp_sock);
    return start_stun(p);
  }
  // The request is sent once. If no answer comes within 800 ms, stage_natpmp moves on to STUN.
  p->stage_deadline = znet_os_monotonic_ms() + 800;
}

// The gateway found here is needed by both router methods: UPnP checks senders, URLs and HTTP
// peers against it, and NAT-PMP sends its requests to it. It is therefore read before either
// starts.
void start_upnp(ZNetHostPort* p) {
  if (!p->router_allowed) return start_stun(p);
  char gw[48];
  if (znet_hr_default_gateway(gw, sizeof(gw))) {
    cut(p->gateway, sizeof(p->gateway), gw, 47);
    p->gateway_ip = ip_of(gw);
  }
  p->stage = STAGE_SSDP;
  cut(p->status.stage, sizeof(p->status.stage), "upnp", 31);
  if (!p->gateway_ip) return start_natpmp(p);
  p->ssdp_sock = bound_udp(0, true);
  sockaddr_in mc{};
  if (p->ssdp_sock < 0 || znet_os_resolve_sockaddr("239.255.255.250", 1900, &mc) != 0) return start_natpmp(p);
  for (const char* st : {kIgd, kWanIp1}) {
    char msg[256];
    const int n = std::snprintf(msg, sizeof(msg),
                                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
                                "2\r\nST: %s\r\n\r\n",
                                st);
    if (znet_os_sendto(p->ssdp_sock, msg, static_cast<size_t>(n), &mc) < 0) return start_natpmp(p);
  }
  // The search lets devices take up to 2 s to answer (MX: 2), so the wait is a little longer than
  // that.
  p->stage_deadline = znet_os_monotonic_ms() + 2500;
}

// ip_of gives 0 for a host name, so a URL passes only with the gateway's address in dotted form;
// an unknown gateway passes none.
bool url_names_gateway(const ZNetHostPort* p, const char* url) {
  char host[128], path[512];
  uint16_t port = 0;
  if (!znet_hr_split_url(url, host, sizeof(host), &port, path, sizeof(path))) return false;
  return p->gateway_ip && ip_of(host) == p->gateway_ip;
}

// Any failure, a body that doesn't fit in cap included, is turned into state 5. Otherwise the next
// stage_upnp call would read the state left by the exchange before.
void post_soap(ZNetHostPort* p, const char* action, const char* const* names, const char* const* values, int count,
               size_t cap, int timeout_ms) {
  std::string body(cap, '\0');
  const int n = znet_hr_soap_body(action, p->service_type, names, values, count, &body[0], cap);
  if (n <= 0 || http_start(p->http, p->control_url, http_post_request(p->service_type, action, body.c_str()),
                           timeout_ms, p->gateway_ip) != 0) {
    p->http.state = 5;
  }
}

void post_add_mapping(ZNetHostPort* p) {
  char host[128], path[512];
  uint16_t port = 0;
  if (!znet_hr_split_url(p->control_url, host, sizeof(host), &port, path, sizeof(path))) return start_natpmp(p);
  // The local address towards the router.
  sockaddr_in to{};
  // Connecting a UDP socket sends nothing, but it makes the system choose a route. getsockname
  // then tells which local address faces the router, and that is where the mapping must lead. The
  // port used for this doesn't matter.
  int s = znet_os_socket_create_dgram();
  if (s < 0 || znet_os_resolve_sockaddr(host, 9, &to) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    znet_os_socket_destroy(&s);
    return start_natpmp(p);
  }
  sockaddr_in me{};
  socklen_t len = sizeof(me);
  getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  znet_os_socket_destroy(&s);
  inet_ntop(AF_INET, &me.sin_addr, p->local_address, sizeof(p->local_address));
  char gp[8];
  std::snprintf(gp, sizeof(gp), "%u", p->game_port);
  // Paired by index with the values below. The external port equals the game port, an empty remote
  // host admits any sender, and the lease is 7200 s, or two hours.
  const char* names[] = {"NewRemoteHost",  "NewExternalPort", "NewProtocol",   "NewInternalPort",
                         "NewInternalClient", "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"};
  const char* values[] = {"", gp, "UDP", gp, p->local_address, "1", "Vesko netplay host", "7200"};
  post_soap(p, "AddPortMapping", names, values, 8, 2048, 4000);
  p->stage = STAGE_ADD;
  // Lies 500 ms behind the HTTP timeout, so http_step gets to judge a slow answer before the stage
  // gives up.
  p->stage_deadline = znet_os_monotonic_ms() + 4500;
}

// The SSDP stage reads datagrams; the three later ones share the HTTP exchange. For those, a
// failed, late or non-200 answer leads to NAT-PMP, and nothing more happens until state 4 is
// reached.
void stage_upnp(ZNetHostPort* p) {
  const uint64_t now = znet_os_monotonic_ms();
  if (p->stage == STAGE_SSDP) {
    char buf[2048];
    for (;;) {
      sockaddr_in from{};
      int wb = 0;
      // One byte is kept back for the terminator, since the answer is parsed as a string.
      const long n = znet_os_recvfrom(p->ssdp_sock, buf, sizeof(buf) - 1, &from, &wb);
      if (n < 0) break;
      buf[n] = '\0';
      // Only the default gateway's own answer, naming itself, counts.
      if (ntohl(from.sin_addr.s_addr) != p->gateway_ip) continue;
      char loc[512];
      if (!znet_hr_ssdp_location(buf, loc, sizeof(loc)) || !url_names_gateway(p, loc)) continue;
      cut(p->description_url, sizeof(p->description_url), loc, 511);
      znet_os_socket_destroy(&p->ssdp_sock);
      if (http_start(p->http, loc, http_get_request(), 4000, p->gateway_ip) != 0) return start_natpmp(p);
      p->stage = STAGE_DESC;
      p->stage_deadline = now + 4500;
      return;
    }
    if (now >= p->stage_deadline) start_natpmp(p);
    return;
  }
  http_step(p->http);
  if (p->http.state == 5 || now >= p->stage_deadline || (p->http.state == 4 && p->http.status != 200))
    return start_natpmp(p);
  if (p->http.state != 4) return;
  const char* body = http_body(p->http);
  if (p->stage == STAGE_DESC) {
    char ctl[512], svc[160];
    // The control URL is checked on its own, because a description fetched from the gateway can
    // still name another host.
    if (!znet_hr_igd_control_url(body, p->description_url, ctl, sizeof(ctl), svc, sizeof(svc)) ||
        !url_names_gateway(p, ctl))
      return start_natpmp(p);
    cut(p->control_url, sizeof(p->control_url), ctl, 511);
    cut(p->service_type, sizeof(p->service_type), svc, 95);
    return post_add_mapping(p);
  }
  if (p->stage == STAGE_ADD) {
    // Status 200 means that the router took the mapping. It is recorded now because
    // znet_host_port_unmap_release reads these fields to decide what to withdraw.
    p->mapped_port = p->game_port;
    p->mapped_by_upnp = 1;
    p->mapped_by_natpmp = 0;
    post_soap(p, "GetExternalIPAddress", nullptr, nullptr, 0, 1024, 4000);
    p->stage = STAGE_EXTIP;
    p->stage_deadline = now + 4500;
    return;
  }
  if (p->stage == STAGE_EXTIP) {
    // The answer becomes the endpoint that a lobby message carries: only an
    // IPv4 address in dotted form is one (anything else could add fields to
    // that message).
    char ext[64];
    in_addr parsed{};
    if (znet_hr_xml_text(body, "NewExternalIPAddress", ext, sizeof(ext)) && ext[0] &&
        std::strcmp(ext, "0.0.0.0") != 0 && inet_pton(AF_INET, ext, &parsed) == 1) {
      char ep[80], msg[200];
      std::snprintf(ep, sizeof(ep), "%s:%u", ext, p->game_port);
      std::snprintf(msg, sizeof(msg), "Your router forwards UDP port %u (UPnP).", p->game_port);
      return finish(p, ep, "upnp", msg);
    }
    return start_natpmp(p);
  }
}

// Two exchanges on one socket, first the external address and then the mapping, with 800 ms for
// each. While waiting for the address, datagrams that don't parse are skipped; in the mapping
// stage a gateway datagram that is no successful mapping ends the attempt.
void stage_natpmp(ZNetHostPort* p) {
  const uint64_t now = znet_os_monotonic_ms();
  uint8_t buf[64];
  for (;;) {
    sockaddr_in from{};
    int wb = 0;
    const long n = znet_os_recvfrom(p->natpmp_sock, buf, sizeof(buf), &from, &wb);
    if (n < 0) break;
    // Answers count only from the gateway's NAT-PMP port.
    if (!znet_os_sockaddr_equal(from, p->gateway_addr)) continue;
    if (p->stage == STAGE_PMP_ADDR) {
      char ext[48];
      if (!znet_hr_natpmp_parse_address(buf, static_cast<size_t>(n), ext, sizeof(ext))) continue;
      cut(p->external_address, sizeof(p->external_address), ext, 47);
      uint8_t req[12];
      // Asks for the same port outside as inside. The router may grant a different one, so the
      // endpoint is built from the port in its answer.
      znet_hr_natpmp_mapping_request(p->game_port, p->game_port, 7200, req, sizeof(req));
      znet_os_sendto(p->natpmp_sock, req, sizeof(req), &p->gateway_addr);
      p->stage = STAGE_PMP_MAP;
      p->stage_deadline = now + 800;
      return;
    }
    int result = -1;
    uint16_t mapped = 0;
    if (!znet_hr_natpmp_parse_mapping(buf, static_cast<size_t>(n), &result, &mapped) || result != 0 || mapped == 0) {
      znet_os_socket_destroy(&p->natpmp_sock);
      return start_stun(p);
    }
    p->mapped_port = mapped;
    p->mapped_by_natpmp = 1;
    p->mapped_by_upnp = 0;
    char ep[80], msg[200];
    std::snprintf(ep, sizeof(ep), "%s:%u", p->external_address, mapped);
    std::snprintf(msg, sizeof(msg), "Your router forwards UDP port %u (NAT-PMP).", mapped);
    return finish(p, ep, "nat-pmp", msg);
  }
  if (now >= p->stage_deadline) {
    znet_os_socket_destroy(&p->natpmp_sock);
    start_stun(p);
  }
}

// This side only sends. The reply arrives on the game socket, where answer_probes reads it and
// calls finish. The request must leave from game_sock, since the server reports the public address
// and port of the socket it came from.
void stage_stun(ZNetHostPort* p) {
  if (p->stun_lookup) {
    // The server's name is looked up on its own thread; the pump goes on.
    const int found = znet_os_lookup_result(p->stun_lookup, &p->stun_server);
    if (found == 0) return;
    znet_os_lookup_release(&p->stun_lookup);
    if (found < 0) return finish(p, "", "", kRelayMessage);
  }
  const uint64_t now = znet_os_monotonic_ms();
  if (now < p->stun_next) return;
  // Tested after the wait, so the third request gets its 500 ms too: with sends at 0, 500 and 1000
  // ms, the search gives up at 1500 ms at the earliest.
  if (p->stun_sends >= 3) return finish(p, "", "", kRelayMessage);
  uint8_t req[20];
  znet_stun_build_binding_request(req, p->stun_txid);
  znet_os_sendto(p->game_sock, req, sizeof(req), &p->stun_server);
  ++p->stun_sends;
  p->stun_next = now + 500;
}

// Counts as well as checks, so call it once for each intended reply. Host probes and round-trip
// pings share the budget. A new window opens with the first call at least 1000 ms after the last
// one began.
bool answer_allowed(ZNetHostPort* p) {
  const uint64_t now = znet_os_monotonic_ms();
  if (now - p->answer_window_ms >= 1000) {
    p->answer_window_ms = now;
    p->answers_in_window = 0;
  }
  if (p->answers_in_window >= ZNET_HOST_PROBE_ANSWERS_PER_SECOND) {
    ++p->answers_refused;
    return false;
  }
  ++p->answers_in_window;
  return true;
}

// Empties the game socket and sorts each datagram as a host probe, a round-trip ping or the STUN
// reply; the rest is dropped. The pump runs this before the stage handler, so a STUN reply already
// waiting is seen before stage_stun can give up.
void answer_probes(ZNetHostPort* p) {
  static const char kPrefix[] = "VESKO_HOSTPROBE1 ";
  char buf[1501];
  for (;;) {
    sockaddr_in from{};
    int wb = 0;
    const long n = znet_os_recvfrom(p->game_sock, buf, 1500, &from, &wb);
    if (n < 0) break;
    buf[n] = '\0';
    if (n > 17 && std::memcmp(buf, kPrefix, 17) == 0) {
      char ack[256];
      const size_t rest = static_cast<size_t>(n) - 17;
      // 17 and 21 are the lengths of the probe and acknowledgement prefixes, so the reply is 4
      // bytes longer than the probe. The size is tested first, which keeps an oversized probe from
      // using up the budget.
      if (21 + rest < sizeof(ack) && answer_allowed(p)) {
        std::memcpy(ack, "VESKO_HOSTPROBE1_ACK ", 21);
        std::memcpy(ack + 21, buf + 17, rest);
        znet_os_sendto(p->game_sock, ack, 21 + rest, &from);
        ++p->probes_answered;
      }
      continue;
    }
    // Round-trip pings reach the host's game port too: this socket owns it.
    char stamp[257];
    size_t stamp_len = 0;
    if (znet_dj1_parse(buf, static_cast<size_t>(n), stamp, sizeof(stamp), &stamp_len) == 1) {
      // A stamp of at most 240 bytes keeps the pong within 254 bytes.
      if (stamp_len < 241 && answer_allowed(p)) {
        const std::string pong = std::string("ZNETDJ1\nPONG\n") + stamp + "\n";
        znet_os_sendto(p->game_sock, pong.data(), pong.size(), &from);
      }
      continue;
    }
    // Accepted during the STUN stage alone, from the server's own address and with the id that was
    // sent. finish changes the stage, so a second reply to a repeated request is ignored.
    if (p->stage == STAGE_STUN && znet_os_sockaddr_equal(from, p->stun_server)) {
      uint32_t a = 0;
      uint16_t port = 0;
      if (znet_stun_parse_binding_response_ex(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n), p->stun_txid,
                                              &a, &port) == 0 &&
          port) {
        char ep[64], msg[200];
        // The highest byte of `a` is the first part of the dotted address.
        std::snprintf(ep, sizeof(ep), "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, port);
        std::snprintf(msg, sizeof(msg),
                      "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                      "machine; otherwise the lobby server relays the match.",
                      p->game_port);
        finish(p, ep, "stun", msg);
      }
    }
  }
}

void probe_close(ZNetHostRelay* r) {
  znet_host_probe_close(&r->probe);
  r->probe_active = 0;
}

}  // namespace

// ---- text functions ------------------------------------------------------------

int znet_hr_ssdp_location(const char* answer, char* out, size_t cap) {
  if (!answer || !*answer || !out || !cap) return 0;
  out[0] = '\0';
  const char* p = answer;
  while (*p) {
    const char* eol = std::strchr(p, '\n');
    const size_t len = eol ? static_cast<size_t>(eol - p) : std::strlen(p);
    // Nine bytes are the name and at least one more for the colon. A longer name that merely
    // begins with "location" fails the colon test below, and the search goes on.
    if (len >= 9 && strncasecmp(p, "location", 8) == 0) {
      const char* q = p + 8;
      const char* end = p + len;
      while (q < end && (*q == ' ' || *q == '\t')) ++q;
      if (q < end && *q == ':') {
        ++q;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        const char* e = end;
        while (e > q && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
        size_t n = static_cast<size_t>(e - q);
        if (n > 511) n = 511;
        if (n >= cap) n = cap - 1;
        std::memcpy(out, q, n);
        out[n] = '\0';
        return n > 0 ? 1 : 0;
      }
    }
    if (!eol) break;
    p = eol + 1;
  }
  return 0;
}

// Copies the trimmed text of the first fitting element, cut to the buffer. This is a text search,
// not an XML parser: entities are not decoded, and the text ends at the next closing tag, whatever
// its name. An element u:Port holding " 80 " gives "80" for the name Port.
int znet_hr_xml_text(const char* xml, const char* name, char* out, size_t cap) {
  if (!xml || !*xml || !name || !*name || !out || !cap) return 0;
  out[0] = '\0';
  const size_t nl = std::strlen(name);
  for (const char* p = std::strchr(xml, '<'); p; p = std::strchr(p + 1, '<')) {
    const char* q = p + 1;
    if (*q == '/' || *q == '?' || *q == '!') continue;
    // optional namespace prefix
    const char* colon = nullptr;
    // Stops at the end of the tag name, so that a colon in an attribute further on is not taken
    // for a prefix.
    for (const char* r = q; *r && *r != '>' && *r != ' ' && *r != '/' && *r != '\t'; ++r)
      if (*r == ':') colon = r;
    if (colon) q = colon + 1;
    if (std::strncmp(q, name, nl) != 0) continue;
    // The name must end here; otherwise URLBase would also match a longer name that begins with
    // it.
    const char c = q[nl];
    if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    const char* gt = std::strchr(q + nl, '>');
    // A self-closing element has no text, so the search goes on behind it.
    if (!gt || gt[-1] == '/') continue;
    const char* start = gt + 1;
    const char* end = std::strstr(start, "</");
    if (!end) return 0;
    const char* s = start;
    while (s < end && std::isspace(static_cast<unsigned char>(*s))) ++s;
    const char* e = end;
    while (e > s && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
    size_t n = static_cast<size_t>(e - s);
    if (n >= cap) n = cap - 1;
    std::memcpy(out, s, n);
    out[n] = '\0';
    // An element with no text also returns 1, with an empty string, so callers test the first
    // character too.
    return 1;
  }
  return 0;
}

// Takes plain http URLs only. A missing port becomes 80 and a missing path a single slash: the
// authority router:5000 with nothing behind it gives host router, port 5000 and path "/". On 0
// some outputs may already have been written.
int znet_hr_split_url(const char* url, char* host, size_t hcap, uint16_t* port, char* path, size_t pcap) {
  if (!url || std::strncmp(url, "http://", 7) != 0 || !host || !hcap || !port || !path || !pcap) return 0;
  const char* h = url + 7;
  size_t hl = 0;
  while (h[hl] && h[hl] != ':' && h[hl] != '/') ++hl;
  if (hl == 0) return 0;
  const size_t hn = hl > 127 ? 127 : hl;
  if (hn >= hcap) return 0;
  std::memcpy(host, h, hn);
  host[hn] = '\0';
  const char* r = h + hl;
  *port = 80;
  if (*r == ':') {
    ++r;
    // strtoul would accept blanks or a sign, so a digit is required first.
    if (!std::isdigit(static_cast<unsigned char>(*r))) return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(r, &end, 10);
    if (v == 0 || v > 65535) return 0;
    *port = static_cast<uint16_t>(v);
    r = end;
  }
  // Behind the port only a slash or the end may follow; a port written as 80x is refused here.
  if (*r && *r != '/') return 0;
  const char* pth = *r ? r : "/";
  size_t pn = std::strlen(pth);
  if (pn > 511) pn = 511;
  if (pn >= pcap) return 0;
  std::memcpy(path, pth, pn);
  path[pn] = '\0';
  return 1;
}

// A complete URL is taken as it is, a leading slash replaces the base's whole path, and anything
// else replaces what follows the base's last slash. With the base path /a/desc.xml, "ctl" becomes
// /a/ctl and "/ctl" stays /ctl. Dot segments are not resolved. A result that doesn't fit gives 0,
// not a cut URL.
int znet_hr_absolute_url(const char* base, const char* url, char* out, size_t cap) {
  if (!base || !*base || !url || !*url || !out || !cap) return 0;
  std::string result;
  if (std::strstr(url, "://")) {
    result = url;
  } else {
    const char* scheme = std::strstr(base, "://");
    if (!scheme) return 0;
    const char* auth_end = std::strchr(scheme + 3, '/');
    const std::string root = auth_end ? std::string(base, static_cast<size_t>(auth_end - base)) : std::string(base);
    if (url[0] == '/') {
      result = root + url;
    } else {
      const std::string b(base);
      const size_t last = b.rfind('/');
      // In a base without a path the last slash belongs to the scheme, so its position is compared
      // with the end of the host before it is used.
      if (auth_end && last != std::string::npos && last >= static_cast<size_t>(auth_end - base))
        result = b.substr(0, last + 1) + url;
      else
        result = root + "/" + url;
    }
  }
  if (result.size() >= cap) return 0;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 1;
}

// Finds the service that manages port mappings in a device description. The outer loop goes by
// preference and not by position: WANIPConnection:2 anywhere in the text wins over
// WANIPConnection:1, and that over WANPPPConnection:1. A service without a usable control URL is
// passed over.
int znet_hr_igd_control_url(const char* desc, const char* desc_url, char* control, size_t ccap, char* service,
                            size_t scap) {
  if (!desc || !*desc || !desc_url || !*desc_url || !control || !ccap || !service || !scap) return 0;
  char base[512];
  // Relative control URLs are resolved against URLBase if the description has one, otherwise
  // against the URL it was fetched from.
  if (!znet_hr_xml_text(desc, "URLBase", base, sizeof(base)) || !base[0]) cut(base, sizeof(base), desc_url, 511);
  static const char* const wanted[] = {"urn:schemas-upnp-org:service:WANIPConnection:2", kWanIp1,
                                       "urn:schemas-upnp-org:service:WANPPPConnection:1"};
  for (const char* want : wanted) {
    for (const char* p = std::strstr(desc, "<service>"); p; p = std::strstr(p + 9, "<service>")) {
      const char* end = std::strstr(p, "</service>");
      if (!end) break;
      size_t len = static_cast<size_t>(end - p) + 10;
      if (len > 2047) len = 2047;
      // The copy confines the two element searches to this service; on the whole text they would
      // find the first service's values each time. The 10 above is the length of the closing tag.
      std::string block(p, len);
      char type[160], ctl[512];
      if (!znet_hr_xml_text(block.c_str(), "serviceType", type, sizeof(type)) || std::strcmp(type, want) != 0) continue;
      if (!znet_hr_xml_text(block.c_str(), "controlURL", ctl, sizeof(ctl)) || !ctl[0]) continue;
      if (std::strstr(ctl, "://")) {
        cut(control, ccap, ctl, 511);
      } else if (!znet_hr_absolute_url(base, ctl, control, ccap)) {
        continue;
      }
      cut(service, scap, type, 159);
      return 1;
    }
  }
  return 0;
}

// Returns the length of the envelope, or 0 if it doesn't fit together with its terminator. Names
// and values are inserted without XML escaping, so callers must pass text free of markup
// characters.
int znet_hr_soap_body(const char* action, const char* service, const char* const* names,
                      const char* const* values, int count, char* out, size_t cap) {
  if (!action || !*action || !service || !*service || !out || !cap || count < 0) return 0;
  if (count > 0 && (!names || !values)) return 0;
  std::string s = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  s += std::string("<u:") + action + " xmlns:u=\"" + service + "\">";
  for (int i = 0; i < count; ++i) s += std::string("<") + names[i] + ">" + (values[i] ? values[i] : "") + "</" + names[i] + ">";
  s += std::string("</u:") + action + "></s:Body></s:Envelope>\r\n";
  if (s.size() >= cap) return 0;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

// Twelve bytes in network order: version 0, opcode 1 for UDP, two reserved bytes, internal port,
// wished external port and lifetime in seconds. Port 7777 goes out as 1E 61 and a lifetime of 7200
// as 00 00 1C 20. External port and lifetime 0 ask for removal.
int znet_hr_natpmp_mapping_request(uint16_t internal, uint16_t external, uint32_t lifetime, uint8_t* out, size_t cap) {
  if (!out || cap < 12) return 0;
  out[0] = 0;
  out[1] = 1;
  out[2] = out[3] = 0;
  out[4] = static_cast<uint8_t>(internal >> 8);
  out[5] = static_cast<uint8_t>(internal);
  out[6] = static_cast<uint8_t>(external >> 8);
  out[7] = static_cast<uint8_t>(external);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(lifetime >> (24 - 8 * i));
  return 1;
}

// Opcode 129 is the request's 1 plus 128, the mark of a NAT-PMP response. A return of 1 says only
// that the layout fits; the caller must still check `result`, where 0 is success. The granted
// external port is in bytes 10 and 11.
int znet_hr_natpmp_parse_mapping(const uint8_t* d, size_t len, int* result, uint16_t* port) {
  if (!d || len < 16 || d[0] != 0 || d[1] != 129) return 0;
  const int r = d[2] << 8 | d[3];
  if (result) *result = r;
  const uint16_t mp = static_cast<uint16_t>(d[10] << 8 | d[11]);
  if (port) *port = mp;
  return 1;
}

// Unlike the mapping parser, this one checks the result code itself, so 1 means that the router
// did give an address.
int znet_hr_natpmp_parse_address(const uint8_t* d, size_t len, char* out, size_t cap) {
  if (!d || len < 12 || !out || !cap || d[0] != 0 || d[1] != 128 || (d[2] << 8 | d[3]) != 0) return 0;
  const int n = std::snprintf(out, cap, "%u.%u.%u.%u", d[8], d[9], d[10], d[11]);
  return (n > 0 && static_cast<size_t>(n) < cap) ? 1 : 0;
}

// Takes text in the form of /proc/net/route and uses the first line with destination 00000000 and
// a gateway other than zero; metrics are not compared. The hex number is read as little-endian, so
// its last two digits are the first part of the address.
int znet_hr_gateway_from_route(const char* text, char* out, size_t cap) {
  if (!text || !*text || !out || !cap) return 0;
  const char* p = std::strchr(text, '\n');  // skip the header line
  while (p && *p) {
    ++p;
    char iface[64], dest[16], gw[16];
    if (std::sscanf(p, "%63s %15s %15s", iface, dest, gw) == 3 && std::strcmp(dest, "00000000") == 0 &&
        std::strcmp(gw, "00000000") != 0) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(gw, &end, 16);
      if (end && *end == '\0') {
        const int n = std::snprintf(out, cap, "%lu.%lu.%lu.%lu", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                                    (v >> 24) & 0xFF);
        return (n > 0 && static_cast<size_t>(n) < cap) ? 1 : 0;
      }
    }
    p = std::strchr(p, '\n');
  }
  return 0;
}

int znet_hr_default_gateway(char* out, size_t cap) {
  if (!out || !cap) return 0;
  const int fd = ::open("/proc/net/route", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[16384];
  size_t got = 0;
  // A read may return just a part, so it repeats until the end or a full buffer; a longer table is
  // cut there.
  for (;;) {
    const ssize_t n = ::read(fd, buf + got, sizeof(buf) - 1 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got >= sizeof(buf) - 1) break;
  }
  ::close(fd);
  buf[got] = '\0';
  return znet_hr_gateway_from_route(buf, out, cap);
}

// Accepts a blank line made of CRLF or of bare newlines. The body points into `resp`, not into a
// copy, and at its end when there is no blank line.
int znet_hr_http_split(const char* resp, size_t len, int* status, const char** body) {
  if (!resp || !len || len < 12 || std::strncmp(resp, "HTTP/", 5) != 0) return 0;
  const char* sp = static_cast<const char*>(std::memchr(resp, ' ', len));
  if (!sp || sp + 1 >= resp + len || !std::isdigit(static_cast<unsigned char>(sp[1]))) return 0;
  if (status) *status = std::atoi(sp + 1);
  const std::string text(resp, len);
  size_t at = text.find("\r\n\r\n");
  size_t skip = 4;
  if (at == std::string::npos) {
    at = text.find("\n\n");
    skip = 2;
  }
  if (body) *body = at == std::string::npos ? resp + len : resp + at + skip;
  return 1;
}

// ---- port mapper ----------------------------------------------------------------

int znet_host_port_open(ZNetHostPort** holder, uint16_t first_port, const char* stun_server, int router_allowed) {
  if (!holder) return -1;
  ZNetHostPort* p = new (std::nothrow) ZNetHostPort();
  if (!p) return -1;
  // 0 is a valid descriptor, so the zeroed fields must become -1 before any cleanup could close
  // them.
  p->ssdp_sock = p->natpmp_sock = p->http.sock = -1;
  p->game_sock = -1;
  if (first_port) {
    p->game_sock = bound_udp(first_port, false);
    p->game_port = first_port;
  } else {
    for (uint16_t port = 7777; port <= 7808 && p->game_sock < 0; ++port) {
      p->game_sock = bound_udp(port, false);
      p->game_port = port;
    }
  }
  if (p->game_sock < 0) {
    delete p;
    return -2;
  }
  const char* nr = std::getenv("ZNET_HOST_RELAY_NO_ROUTER");
  p->router_allowed = router_allowed && !(nr && nr[0] == '1');
  cut(p->stun_text, sizeof(p->stun_text), (stun_server && *stun_server) ? stun_server : ZNET_HOST_RELAY_STUN_DEFAULT,
      127);
  p->status.game_port = p->game_port;
  std::snprintf(p->status.message, sizeof(p->status.message), "Opening UDP port %u...", p->game_port);
  *holder = p;
  // A given endpoint ends the search before it begins. The game socket is open all the same, and
  // the pump goes on answering probes.
  const char* env = std::getenv("ZNET_HOST_RELAY_ENDPOINT");
  if (env && *env) {
    finish(p, env, "env", "Advertising ZNET_HOST_RELAY_ENDPOINT (test override).");
    return 0;
  }
  start_upnp(p);
  return 0;
}

// Needs regular calls even after the search is done, because guests' probes are answered from
// here.
void znet_host_port_pump(ZNetHostPort* p) {
  if (!p) return;
  answer_probes(p);
  switch (p->stage) {
    case STAGE_SSDP: case STAGE_DESC: case STAGE_ADD: case STAGE_EXTIP: stage_upnp(p); break;
    case STAGE_PMP_ADDR: case STAGE_PMP_MAP: stage_natpmp(p); break;
    case STAGE_STUN: stage_stun(p); break;
    default: break;
  }
}

void znet_host_port_status(const ZNetHostPort* p, ZNetHostPortStatus* out) {
  if (!out) return;
  if (!p) {
    std::memset(out, 0, sizeof(*out));
    return;
  }
  *out = p->status;
}

// Tells the router nothing, so a mapping stays there until its lease runs out;
// znet_host_port_unmap_release withdraws it first.
void znet_host_port_release(ZNetHostPort** pp) {
  if (!pp || !*pp) return;
  ZNetHostPort* p = *pp;
  znet_os_socket_destroy(&p->game_sock);
  znet_os_socket_destroy(&p->ssdp_sock);
  znet_os_socket_destroy(&p->natpmp_sock);
  znet_os_lookup_release(&p->stun_lookup);
  http_free(p->http);
  delete p;
  *pp = nullptr;
}

void znet_host_port_unmap_release(ZNetHostRelay* r) {
  if (!r || !r->port) return;
  ZNetHostPort* p = r->port;
  if (p->mapped_by_natpmp && p->gateway_ip && p->mapped_port) {
    uint8_t req[12];
    // Lifetime 0 removes the mapping of this internal port. It goes out once, on a socket of its
    // own because finish closed the earlier one, and no answer is awaited.
    znet_hr_natpmp_mapping_request(p->game_port, 0, 0, req, sizeof(req));
    int s = bound_udp(0, true);
    sockaddr_in gw{};
    if (s >= 0 && znet_os_resolve_sockaddr(p->gateway, 5351, &gw) == 0) znet_os_sendto(s, req, sizeof(req), &gw);
    znet_os_socket_destroy(&s);
  } else if (p->mapped_by_upnp && p->mapped_port && p->control_url[0]) {
    char mp[8];
    std::snprintf(mp, sizeof(mp), "%u", p->mapped_port);
    const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
    const char* values[] = {"", mp, "UDP"};
    post_soap(p, "DeletePortMapping", names, values, 3, 1024, 600);
    const uint64_t until = znet_os_monotonic_ms() + 600;
    // Blocks for about 600 ms at most, in steps of 10 ms. Without the wait, the release below
    // would close the connection before the request had gone out.
    while (p->http.state >= 1 && p->http.state <= 3 && znet_os_monotonic_ms() < until) {
      http_step(p->http);
      if (p->http.state >= 1 && p->http.state <= 3) znet_os_sleep_micros(10000);
    }
  }
  znet_host_port_release(&r->port);
}

// ---- probe (guest) ------------------------------------------------------------------

int znet_host_probe_open(ZNetHostProbe** pp, const char* target, int max_sends) {
  if (!pp || !target) return -1;
  char host[128];
  uint16_t port = 0;
  if (znet_os_parse_hostport(target, host, sizeof(host), &port) != 0 || port == 0) return -1;
  ZNetHostProbe* p = new (std::nothrow) ZNetHostProbe();
  if (!p) return -1;
  if (znet_os_resolve_sockaddr(host, port, &p->target) != 0) {
    delete p;
    return -1;
  }
  p->sock = bound_udp(0, true);
  if (p->sock < 0) {
    delete p;
    return -1;
  }
  // The host echoes this number behind its own prefix, so the expected acknowledgement can be
  // written in advance and one meant for another probe won't match. Without random bytes it is 0,
  // and probing still works.
  uint32_t nonce = 0;
  if (znet_os_random_bytes(&nonce, sizeof(nonce)) != 0) nonce = 0;
  p->probe_len = static_cast<size_t>(std::snprintf(p->probe, sizeof(p->probe), "VESKO_HOSTPROBE1 %u", nonce));
  p->ack_len = static_cast<size_t>(std::snprintf(p->ack, sizeof(p->ack), "VESKO_HOSTPROBE1_ACK %u", nonce));
  p->max_sends = max_sends <= 0 ? 6 : max_sends;
  p->next_send = 0;
  *pp = p;
  return 0;
}

// Returns 1 when acknowledged, 0 while waiting and -1 after giving up. Replies are read before the
// clock is looked at, so one that came during the last wait still counts. Six sends 400 ms apart
// give up 2400 ms after the first at the earliest.
int znet_host_probe_pump(ZNetHostProbe* p) {
  if (!p) return -1;
  char buf[256];
  for (;;) {
    sockaddr_in from{};
    int wb = 0;
    const long n = znet_os_recvfrom(p->sock, buf, sizeof(buf), &from, &wb);
    if (n < 0) break;
    // Only the probed endpoint's acknowledgement counts.
    if (!znet_os_sockaddr_equal(from, p->target)) continue;
    if (static_cast<size_t>(n) == p->ack_len && std::memcmp(buf, p->ack, p->ack_len) == 0) return 1;
  }
  const uint64_t now = znet_os_monotonic_ms();
  if (now < p->next_send) return 0;
  if (p->sends >= p->max_sends) return -1;
  znet_os_sendto(p->sock, p->probe, p->probe_len, &p->target);
  ++p->sends;
  p->next_send = now + 400;
  return 0;
}

void znet_host_probe_close(ZNetHostProbe** pp) {
  if (!pp || !*pp) return;
  znet_os_socket_destroy(&(*pp)->sock);
  delete *pp;
  *pp = nullptr;
}

// ---- relay ------------------------------------------------------------------------------

ZNetHostRelay* znet_host_relay_create() { return new (std::nothrow) ZNetHostRelay(); }

// Call it regularly with the room's present state. Each role first closes what belongs to the
// other, the host its probe and the guest its port, so the two are not open together; inactive
// input closes both.
void znet_host_relay_update(ZNetHostRelay* r, const ZNetHostRelayInput* in) {
  if (!r || !in) return;
  const uint64_t now = znet_os_monotonic_ms();
  if (!in->active) {
    znet_host_port_release(&r->port);
    probe_close(r);
    r->probe_target[0] = '\0';
    r->path[0] = '\0';
    r->probe_retry_ms = 0;
    r->mode = 0;
    return;
  }
  if (in->is_host) {
    r->mode = 1;
    probe_close(r);
    r->probe_target[0] = '\0';
    r->path[0] = '\0';
    r->probe_retry_ms = 0;
    if (!r->port) {
      // After a failed bind the next try waits 5 s, and the status keeps its error message until
      // then.
      if (now < r->port_retry_ms) return;
      if (znet_host_port_open(&r->port, in->port, in->stun_server, 1) != 0) {
        std::memset(&r->status, 0, sizeof(r->status));
        std::snprintf(r->status.message, sizeof(r->status.message), "UDP port %u is in use; retrying.", in->port);
        r->port_retry_ms = now + 5000;
        return;
      }
    }
    znet_host_port_pump(r->port);
    r->status = r->port->status;
    // Each endpoint is announced once. `advertised` changes only after send returned 0, so a
    // failed send is repeated by the next update.
    if (r->status.done && r->status.endpoint[0] && std::strcmp(r->status.endpoint, r->advertised) != 0) {
      char json[160];
      std::snprintf(json, sizeof(json), "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", r->status.endpoint);
      if (in->send && in->send(json, in->user) == 0) cut(r->advertised, sizeof(r->advertised), r->status.endpoint, 63);
    }
    return;
  }
  r->mode = 2;
  znet_host_port_release(&r->port);
  // Forgetting the announced value makes a later turn as host announce its endpoint again, even if
  // it is the same.
  r->advertised[0] = '\0';
  if (!in->endpoint || !*in->endpoint) {
    probe_close(r);
    r->probe_target[0] = '\0';
    r->path[0] = '\0';
    r->probe_retry_ms = 0;
    return;
  }
  bool open_now = false;
  // A new endpoint is probed at once, whatever retry time is set; an unchanged one waits for that
  // time.
  if (std::strcmp(in->endpoint, r->probe_target) != 0) {
    probe_close(r);
    r->path[0] = '\0';
    cut(r->probe_target, sizeof(r->probe_target), in->endpoint, 63);
    open_now = true;
  } else if (!r->probe && now >= r->probe_retry_ms) {
    open_now = true;
  }
  if (open_now) {
    // An endpoint that can't be parsed or resolved is not reported, just tried again after 20 s.
    if (znet_host_probe_open(&r->probe, r->probe_target, 6) != 0) {
      r->probe_retry_ms = now + 20000;
      return;
    }
    r->probe_active = 1;
  }
  if (!r->probe) return;
  const int v = znet_host_probe_pump(r->probe);
  if (v == 0) return;
  probe_close(r);
  const char* path = v == 1 ? "direct" : "fail";
  char json[64];
  std::snprintf(json, sizeof(json), "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  if (in->send && in->send(json, in->user) == 0) {
    cut(r->path, sizeof(r->path), path, 7);
    ++r->path_reports;
  }
  // A working path is checked again after 45 s, a failed one after 20 s, whether or not the report
  // got through.
  r->probe_retry_ms = now + (v == 1 ? 45000 : 20000);
}

void znet_host_relay_status(const ZNetHostRelay* r, ZNetHostRelayStatus* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!r) return;
  out->mode = r->mode;
  // These copies are sized by the destination, so each field must be at least as large in the
  // source struct.
  std::memcpy(out->endpoint, r->status.endpoint, sizeof(out->endpoint));
  std::memcpy(out->method, r->status.method, sizeof(out->method));
  std::memcpy(out->stage, r->status.stage, sizeof(out->stage));
  std::memcpy(out->message, r->status.message, sizeof(out->message));
  out->game_port = r->status.game_port;
  std::memcpy(out->advertised, r->advertised, sizeof(out->advertised));
  out->probe_active = r->probe_active;
  std::memcpy(out->probe_target, r->probe_target, sizeof(out->probe_target));
  std::memcpy(out->path, r->path, sizeof(out->path));
  out->path_reports = r->path_reports;
  out->port_done = r->status.done;
}

// Frees the game port for another socket but leaves the router's mapping in place, so traffic to
// it is still forwarded. An active host update would open the port again.
void znet_host_relay_release_port(ZNetHostRelay* r) {
  if (!r) return;
  znet_host_port_release(&r->port);
  probe_close(r);
}

// Withdraws the router mapping, so it can block for about 600 ms if UPnP made it. The cleared
// retry times let the next update act at once.
void znet_host_relay_leave(ZNetHostRelay* r) {
  if (!r) return;
  znet_host_port_unmap_release(r);
  probe_close(r);
  r->mode = 0;
  r->port_retry_ms = r->probe_retry_ms = 0;
  std::memset(&r->status, 0, sizeof(r->status));
}

// Goes through the leave step and can therefore block in the same way.
void znet_host_relay_destroy(ZNetHostRelay** rr) {
  if (!rr || !*rr) return;
  znet_host_relay_leave(*rr);
  delete *rr;
  *rr = nullptr;
}

// Acts for a guest that has a reported path and no probe running. Clearing the retry time makes
// the next update probe the same endpoint and report anew.
void znet_host_relay_path_cleared(ZNetHostRelay* r) {
  if (!r || r->mode != 2 || r->probe || !r->path[0]) return;
  r->path[0] = '\0';
  r->probe_retry_ms = 0;
}
