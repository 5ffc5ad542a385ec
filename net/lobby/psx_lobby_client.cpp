// The lobby client's transport: the connection and its worker, the
// WebSocket upgrade and frames, the outgoing queue, the server's messages
// dispatched to their handlers, and the pump.
#include "net/lobby/psx_lobby_client_state.h"

#include "mods/runtime/mod_netplay_profile.h"

namespace lobby_client {

// The netplay library's host relay (lives from the first pump to the end of
// the process), the host's endpoint advertisement, the waiting room's UDP
// round-trip probe and the hosted room's LAN beacon.
ZNetHostRelay* g_host_relay = nullptr;
int g_host_adv_state = 0;  // 0 none, 1 pending, 2 done, 3 discovering
int64_t g_host_adv_deadline_ms = 0;

std::shared_ptr<StunJob> g_stun_job;

// The waiting room's ICE round-trip probe to the other member: its peer,
// force-relay value, last state log, last path reported and the last round
// trip a guest sent.
ZNetIceRtt* g_ice_rtt = nullptr;
char g_ice_rtt_peer[40] = "";
int g_ice_rtt_force = 0;
int64_t g_ice_rtt_log_ms = 0;
char g_ice_rtt_path[16] = "";
int64_t g_ice_rtt_path_ms = 0;
int g_ice_rtt_sent = -1;
int g_ice_rtt_last = -1;
ZNetRttProbe* g_rtt_probe = nullptr;
ZNetLanBeacon* g_lan_beacon_pub = nullptr;

ZNetRttProbe* g_list_rtt_probe = nullptr;
ListProbe g_list_pending[160];
int g_list_pending_count = 0;
int64_t g_list_deadline_ms = 0;
int g_list_active = 0;
int g_list_probe_all = 0;  // psx_lobby_request_list asks every room again
ZNetLanBeacon* g_lan_beacon_listen = nullptr;

void list_rtt_close() {
  znet_rtt_probe_close(&g_list_rtt_probe);
  g_list_pending_count = 0;
  g_list_active = 0;
  g_list_deadline_ms = 0;
}

// What this machine offers a room; kept across connections.
PsxLobbyBiosOffer s_bios_offer{};
PsxLobbyMemcardOffer s_memcard_offer{};
PsxLobbyModOffer s_mod_offer{};
int g_handoff_active = 0;

PsxLobbyIceHandover g_il;
ZNetHostIce* g_host_ice = nullptr;

PsxLobbyClient g_lc;
PsxLobbyJoinInfo s_join{};

PsxLobbyAutomatch g_am;

std::thread g_connect_thread;
bool g_connect_thread_valid = false;
std::atomic<int> g_connect_worker_fd{-1};
std::atomic<SSL*> g_connect_worker_ssl{nullptr};
std::atomic<int> g_connect_worker_rc{-1};
std::atomic<int> g_connect_worker_gen{0};
std::atomic<int> g_connect_worker_done{0};
std::atomic<int> g_connect_cancel{0};
std::atomic<int> g_connect_gen{-1};
std::atomic<int> g_lc_tcp_connecting{0};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// The lobby socket's bytes, through the TLS session of a "wss://" lobby.
// Reads never block: -1 with errno EAGAIN when nothing waits.
ssize_t lobby_recv(void* buf, size_t size) {
  if (!g_lc.ssl) return ::recv(g_lc.socket, buf, size, 0);
  const int n = SSL_read(g_lc.ssl, buf, int(size > 65536 ? 65536 : size));
  if (n > 0) return n;
  const int e = SSL_get_error(g_lc.ssl, n);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    errno = EAGAIN;
    return -1;
  }
  errno = ECONNRESET;
  return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// Writes all bytes; a full socket is waited for a bounded time. 0 or -1.
int lobby_send_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    int want = POLLOUT;
    if (g_lc.ssl) {
      const int n = SSL_write(g_lc.ssl, p + done, int(size - done));
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      const int e = SSL_get_error(g_lc.ssl, n);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
      want = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    } else {
      const ssize_t n = ::send(g_lc.socket, p + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    }
    pollfd pf{g_lc.socket, short(want), 0};
    if (::poll(&pf, 1, 5000) <= 0) return -1;
  }
  return 0;
}

int ws_send(int opcode, const void* payload, size_t length) {
  if (g_lc.socket < 0) return -1;
  std::string frame;
  if (znet_ws_encode_frame(opcode, payload, length, 1, &frame) != 0) return -1;
  return lobby_send_all(frame.data(), frame.size());
}
int ws_send_text(const std::string& text) { return ws_send(1, text.data(), text.size()); }

std::string esc(const char* text, size_t at_most) {
  std::string buf(at_most + 2, '\0');
  const size_t n = psx_lobby_json_escape(text, &buf[0], buf.size());
  buf.resize(n);
  return buf;
}

void lobby_client_reset_keep_identity() {
  ice_rtt_reset();
  g_ice_rtt_sent = -1;
  ice_launch_discard();
  if (g_host_ice) znet_host_ice_destroy(&g_host_ice);
  default_caps(&g_lc.caps);
  g_lc.launch_pending = g_lc.launch_active = 0;
  char name[64], game[64], version[64];
  copy(name, sizeof name, g_lc.display_name);
  copy(game, sizeof game, g_lc.game_name);
  copy(version, sizeof version, g_lc.game_version);
  g_lc.socket = -1;
  g_lc.connected = g_lc.ws_open = 0;
  g_lc.player_id[0] = g_lc.peer_address[0] = g_lc.ws_key[0] = g_lc.last_error[0] = g_lc.host_player_id[0] = '\0';
  g_lc.in_room = g_lc.is_host = g_lc.member_count = 0;
  g_lc.local_ready = g_lc.all_ready = 0;
  g_lc.swap_incoming = g_lc.swap_outgoing = 0;
  g_lc.swap_asker_id[0] = g_lc.swap_asker_name[0] = '\0';
  g_lc.swap_from_slot = -1;
  g_lc.need_count = g_lc.need_can_transfer = 0;
  g_lc.server_chat_head = g_lc.server_chat_count = 0;
  g_lc.online_count = 0;
  g_lc.bind_endpoint[0] = '\0';
  g_lc.signal_accept = 0;
  for (int& l : g_lc.latency_ms) l = -1;
  g_lc.next_room_ping_ms = 0;
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
  znet_rtt_probe_close(&g_rtt_probe);
  znet_lan_beacon_close(&g_lan_beacon_pub);
  znet_lan_beacon_close(&g_lan_beacon_listen);
  list_rtt_close();
  g_list_probe_all = 0;
  g_lc.chat_head = g_lc.chat_count = 0;
  g_lc.peer_loopback = false;
  g_lc.upgrade.clear();
  g_lc.queue.clear();
  g_lc.frame_len = 0;
  g_lc.skip_bytes = 0;
  g_lc.room_count = 0;
  volatile char* pw = g_lc.turn.password;
  for (size_t i = 0; i < sizeof g_lc.turn.password; ++i) pw[i] = 0;
  g_lc.turn = PsxLobbyTurnCredentials{};
  g_lc.turn_requested = 0;
  g_lc.turn_retry_ms = 0;
  signal_ring_clear();
  copy(g_lc.display_name, sizeof g_lc.display_name, name);
  copy(g_lc.game_name, sizeof g_lc.game_name, game);
  copy(g_lc.game_version, sizeof g_lc.game_version, version[0] ? version : "0.1.1");
  s_join = PsxLobbyJoinInfo{};
  // The offers go too: the launcher states them again for the next room
  // (the card offer from its own copy, the BIOS and mod offers rebuilt on
  // ready and on join).
  s_bios_offer = PsxLobbyBiosOffer{};
  s_memcard_offer = PsxLobbyMemcardOffer{};
  s_mod_offer = PsxLobbyModOffer{};
  if (g_am.socket >= 0) ::close(g_am.socket);
  g_am = PsxLobbyAutomatch{};
}

// ---- Outgoing

void flush_queue() {
  if (!g_lc.ws_open || g_lc.socket < 0) return;
  while (!g_lc.queue.empty()) {
    ws_send_text(g_lc.queue.front());
    g_lc.queue.pop_front();
  }
}

bool queue_send(const std::string& text) {
  if (g_lc.queue.size() >= 8 || text.size() > kMaxMessage) return false;
  g_lc.queue.push_back(text);
  return true;
}

void send_list() {
  std::string m = "{\"op\":\"list\"";
  const std::string v = psx_lobby_game_version();
  if (!v.empty() && v != "dev")
    m += ",\"game_name\":\"" + esc(g_lc.game_name, 134) + "\",\"game_version\":\"" + esc(v.c_str(), 134) + "\"";
  else if (g_lc.game_name[0])
    m += ",\"game_name\":\"" + esc(g_lc.game_name, 134) + "\"";
  queue_send(m + "}");
  flush_queue();
}

void request_turn() {
  if (queue_send("{\"op\":\"get_turn_credentials\"}")) g_lc.turn_requested = 1;
  flush_queue();
}

void pump_request_turn() {
  if (g_lc.turn_requested || !g_lc.connected || now_ms() < g_lc.turn_retry_ms) return;
  request_turn();
}

void queue_hello() {
  std::string m = "{\"op\":\"hello\",\"display_name\":\"" + esc(g_lc.display_name, 134) + "\",\"game_name\":\"" +
                  esc(g_lc.game_name, 134) + "\"";
  // The session token is a secret: it goes only over TLS or to a lobby on
  // this machine.
  std::string session = znet_account_session();
  if (!session.empty() && (g_lc.peer_loopback || g_lc.ssl)) m += ",\"session\":\"" + esc(session.c_str(), 2046) + "\"";
  queue_send(m + "}");
  volatile char* p = session.empty() ? nullptr : &session[0];
  for (size_t i = 0; i < session.size(); ++i) p[i] = 0;
  flush_queue();
  std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
               g_lc.game_name[0] ? g_lc.game_name : "(none)");
}

// ---- Frames

void close_socket() {
  znet_tls_close(g_lc.ssl);
  g_lc.ssl = nullptr;
  if (g_lc.socket >= 0) ::close(g_lc.socket);
  g_lc.socket = -1;
}

bool drain_ws_pending() {
  size_t at = 0;
  while (g_lc.frame_len - at >= 2) {
    const uint8_t* p = g_lc.frames + at;
    const size_t avail = g_lc.frame_len - at;
    const int opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    const size_t code = p[1] & 0x7F;
    const size_t ext = code == 127 ? 8 : code == 126 ? 2 : 0;
    const size_t header = 2 + ext + (masked ? 4 : 0);
    if (avail < 2 + ext) break;
    uint64_t length = code;
    if (ext) {
      length = 0;
      for (size_t i = 0; i < ext; ++i) length = (length << 8) | p[2 + i];
    }
    // A length no lobby message comes near ends the connection (compared
    // before the header is added: a 64-bit length near its top would wrap
    // the sum to a frame of no bytes, and the drain would never move on).
    if (length > (uint64_t(1) << 24) - header) {
      std::fprintf(stderr, "psx_lobby: server frame of %llu bytes; disconnecting\n",
                   static_cast<unsigned long long>(length));
      psx_lobby_disconnect();
      return false;
    }
    const uint64_t total = header + length;
    // What the client reads: unmasked text frames that fit a message, and
    // pings and closes of a control frame's size. Everything else (masked
    // frames, the 64-bit length form, binary, continuation, reserved opcodes,
    // long control frames, oversize text) is dropped whole by its stated
    // length, the part not yet received included, so the stream stays in
    // step and the connection stays.
    const bool text = opcode == 1 && length <= kMaxMessage;
    const bool control = (opcode == 8 || opcode == 9) && length <= 125;
    if (masked || ext == 8 || (!text && !control)) {
      if (total <= avail) {
        at += size_t(total);
        continue;
      }
      g_lc.skip_bytes = size_t(total - avail);
      at = g_lc.frame_len;
      break;
    }
    if (avail < total) break;  // the rest of a frame that fits the buffer is on its way
    const uint8_t* payload = p + header;
    at += size_t(total);
    if (opcode == 1) {
      const std::string message(reinterpret_cast<const char*>(payload), size_t(length));
      // The handler may disconnect (and empty the buffer).
      const size_t before = g_lc.frame_len;
      psx_lobby_handle_server_json(message.c_str());
      if (g_lc.frame_len != before || g_lc.socket < 0) return false;
    } else if (opcode == 9) {
      ws_send(10, payload, size_t(length));
    } else {
      std::fprintf(stderr, "psx_lobby: server closed the connection\n");
      psx_lobby_disconnect();
      return false;
    }
  }
  if (at) {
    std::memmove(g_lc.frames, g_lc.frames + at, g_lc.frame_len - at);
    g_lc.frame_len -= at;
  }
  return true;
}

// ---- Connect worker

int lobby_tcp_connect(const std::string& host, int port, int gen) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -2;
  if (!res) return -3;
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    if (g_connect_cancel.load() || g_connect_gen.load() != gen) break;
    const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
      pollfd p{s, POLLOUT, 0};
      int err = -1;
      socklen_t len = sizeof err;
      if (::poll(&p, 1, 3000) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
    }
    if (rc == 0)
      fd = s;
    else
      ::close(s);
  }
  ::freeaddrinfo(res);
  if (fd < 0) return -3;
  return fd;
}

void lobby_connect_worker(int gen, std::string host, int port, bool tls) {
  int fd = lobby_tcp_connect(host, port, gen);
  int rc = fd >= 0 ? 0 : fd;
  SSL* ssl = nullptr;
  if (fd >= 0 && tls) {
    // The handshake blocks here, on the worker, bounded by the socket's
    // timeouts; the socket goes back to non-blocking for the pump.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    ssl = znet_tls_connect(fd, bare.c_str());
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (!ssl) {
      std::fprintf(stderr, "psx_lobby: TLS to %s:%d failed (certificate not verified or no TLS); not connecting\n",
                   host.c_str(), port);
      ::close(fd);
      fd = -1;
      rc = -4;
    }
  }
  if (fd >= 0 && (g_connect_cancel.load() || g_connect_gen.load() != gen)) {
    znet_tls_close(ssl);
    ssl = nullptr;
    ::close(fd);
    fd = -1;
    rc = -1;
  }
  g_connect_worker_ssl.store(ssl);
  g_connect_worker_fd.store(fd >= 0 ? fd : -1);
  g_connect_worker_rc.store(rc);
  g_connect_worker_gen.store(gen);
  g_connect_worker_done.store(1, std::memory_order_release);
}

void lobby_finish_connect_worker() {
  if (g_connect_thread_valid) {
    g_connect_thread.join();
    g_connect_thread_valid = false;
  }
  const int fd = g_connect_worker_fd.exchange(-1);
  SSL* ssl = g_connect_worker_ssl.exchange(nullptr);
  const int rc = g_connect_worker_rc.load();
  const int gen = g_connect_worker_gen.load();
  g_lc_tcp_connecting.store(0);
  g_connect_worker_done.store(0);
  if (gen != g_connect_gen.load() || rc != 0 || fd < 0 || (g_lc.tls && !ssl)) {
    znet_tls_close(ssl);
    if (fd >= 0) ::close(fd);
    return;
  }
  g_lc.socket = fd;
  g_lc.ssl = ssl;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  g_lc.peer_address[0] = '\0';
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET) {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, g_lc.peer_address, sizeof g_lc.peer_address);
    g_lc.peer_loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (g_lc.peer_address[0] && std::strcmp(g_lc.peer_address, g_lc.url_host) != 0)
    std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.peer_address, g_lc.url_host);
  // The upgrade request goes out from here (the main thread), with a key
  // from the kernel's random source, so its accept value can be checked.
  char request[512];
  int n = -1;
  if (znet_ws_make_key(g_lc.ws_key) == 0)
    n = znet_ws_upgrade_request(g_lc.url_host, g_lc.port, g_lc.url_path, g_lc.ws_key, request, sizeof request);
  if (n < 0 || lobby_send_all(request, size_t(n)) != 0) {
    close_socket();
    return;
  }
  g_lc.connected = 1;
  g_lc.ws_open = 0;
  g_lc.upgrade.clear();
  g_lc.adopted_ms = now_ms();
}

void pump_upgrade() {
  char buf[4096];
  const ssize_t n = lobby_recv(buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (now_ms() - g_lc.adopted_ms > kUpgradeLimitMs) {
      std::fprintf(stderr, "psx_lobby: no WebSocket upgrade answer within 5 s; disconnecting\n");
      psx_lobby_disconnect();
    }
    return;
  }
  if (n <= 0 || g_lc.upgrade.size() + size_t(n) > 4095) {
    psx_lobby_disconnect();
    return;
  }
  g_lc.upgrade.append(buf, size_t(n));
  const size_t end = g_lc.upgrade.find("\r\n\r\n");
  if (end == std::string::npos) return;
  const std::string header = g_lc.upgrade.substr(0, end + 4);
  if (znet_ws_check_upgrade(header.c_str(), g_lc.ws_key) != 0) {
    std::fprintf(stderr, "psx_lobby: WebSocket upgrade refused or not accepted; disconnecting\n");
    psx_lobby_disconnect();
    return;
  }
  const size_t rest = g_lc.upgrade.size() - (end + 4);
  std::memcpy(g_lc.frames, g_lc.upgrade.data() + end + 4, rest);
  g_lc.frame_len = rest;
  g_lc.upgrade.clear();
  g_lc.ws_open = 1;
  flush_queue();
  drain_ws_pending();
}

void pump_frames() {
  flush_queue();
  if (!drain_ws_pending()) return;
  for (;;) {
    if (g_lc.socket < 0) return;
    if (g_lc.frame_len >= kFrameBuffer) {
      psx_lobby_disconnect();
      return;
    }
    const ssize_t n = lobby_recv(g_lc.frames + g_lc.frame_len, kFrameBuffer - g_lc.frame_len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      psx_lobby_disconnect();
      return;
    }
    size_t got = size_t(n);
    if (g_lc.skip_bytes) {
      const size_t drop = std::min(got, g_lc.skip_bytes);
      std::memmove(g_lc.frames + g_lc.frame_len, g_lc.frames + g_lc.frame_len + drop, got - drop);
      g_lc.skip_bytes -= drop;
      got -= drop;
    }
    g_lc.frame_len += got;
    if (!drain_ws_pending()) return;
  }
}

}  // namespace lobby_client

using namespace lobby_client;

// ---- Public operations

int psx_lobby_parse_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size,
                        int* tls) {
  if (tls) *tls = 0;
  if (!url) return -1;
  const bool secure = std::strncmp(url, "wss://", 6) == 0;
  // A caller that cannot speak TLS gets no "wss://" address (never
  // downgraded to a plain connection).
  if (secure && !tls) return -1;
  if (secure) *tls = 1;
  std::string rest = url;
  if (secure)
    rest = rest.substr(6);
  else if (rest.rfind("ws://", 0) == 0)
    rest = rest.substr(5);
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash).substr(0, 191);
  const std::string p = slash == std::string::npos ? "/" : rest.substr(slash).substr(0, 127);
  int port_value = secure ? 443 : 8765;
  if (authority.find(':') != std::string::npos && authority.find(']') == std::string::npos) {
    const size_t colon = authority.rfind(':');
    port_value = int(std::strtol(authority.c_str() + colon + 1, nullptr, 10));
    authority.resize(colon);
  }
  if (host) copy(host, host_size, authority.substr(0, 127).c_str());
  if (port) *port = port_value;
  if (path) copy(path, path_size, p.c_str());
  return 0;
}

int psx_lobby_connect(const char* url) {
  if (g_lc.socket >= 0 || g_lc_tcp_connecting.load()) return 0;
  if (g_connect_thread_valid) {
    g_connect_cancel.store(1);
    lobby_finish_connect_worker();
  }
  close_socket();
  lobby_client_reset_keep_identity();
  const char* env = std::getenv("PSX_NET_LOBBY_URL");
  const char* chosen = url ? url : (env && env[0] ? env : kDefaultUrl);
  if (psx_lobby_parse_url(chosen, g_lc.url_host, sizeof g_lc.url_host, &g_lc.port, g_lc.url_path,
                          sizeof g_lc.url_path, &g_lc.tls) != 0)
    return -1;
  g_connect_cancel.store(0);
  const int gen = g_connect_gen.load() == -1 ? 1 : g_connect_gen.load() + 1;
  g_connect_gen.store(gen);
  g_connect_worker_done.store(0);
  g_connect_worker_fd.store(-1);
  g_connect_worker_rc.store(-1);
  g_lc_tcp_connecting.store(1);
  // At the program's exit a connection still being made is abandoned: its
  // worker is let go rather than waited for (a joinable thread object would
  // abort the exit).
  static const bool s_exit_release = (std::atexit([] {
                                        if (!g_connect_thread_valid) return;
                                        g_connect_cancel.store(1);
                                        g_connect_thread.detach();
                                        g_connect_thread_valid = false;
                                      }),
                                      true);
  (void)s_exit_release;
  try {
    g_connect_thread = std::thread(lobby_connect_worker, gen, std::string(g_lc.url_host), g_lc.port, g_lc.tls != 0);
    g_connect_thread_valid = true;
  } catch (...) {
    g_lc_tcp_connecting.store(0);
    return -3;
  }
  return 0;
}

void psx_lobby_disconnect() {
  g_connect_cancel.store(1);
  g_lc_tcp_connecting.store(0);
  g_connect_gen.store(g_connect_gen.load() + 1);
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  if (g_host_relay) znet_host_relay_leave(g_host_relay);
  close_socket();
  lobby_client_reset_keep_identity();
}

bool psx_lobby_connected() { return g_lc.socket >= 0 && g_lc.connected; }
bool psx_lobby_connecting() { return g_lc_tcp_connecting.load() != 0 || g_connect_thread_valid; }
bool psx_lobby_ws_open() { return g_lc.ws_open != 0; }

void psx_lobby_set_display_name(const char* name) {
  if (!name) return;
  char was[sizeof g_lc.display_name];
  copy(was, sizeof was, g_lc.display_name);
  copy(g_lc.display_name, sizeof g_lc.display_name, name);
  if (psx_lobby_connected() && std::strcmp(was, g_lc.display_name) != 0) queue_hello();
}

void psx_lobby_set_game_identity(const char* name, const char* version) {
  copy(g_lc.game_name, sizeof g_lc.game_name, name);
  copy(g_lc.game_version, sizeof g_lc.game_version, version && version[0] ? version : "0.1.1");
}

void psx_lobby_set_game_version(const char* version) {
  copy(g_lc.game_version, sizeof g_lc.game_version, version && version[0] ? version : "0.1.1");
}

const char* psx_lobby_player_id() { return g_lc.player_id; }
const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_game_version() {
  // A title netplay profile names the version every peer shares.
  if (psx_mod_netplay_profile()) {
    const char* v = psx_mod_netplay_version("");
    return v ? v : "";
  }
  return g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
}

bool psx_lobby_turn_refresh_due(int64_t received_at, uint32_t ttl_secs, int64_t now) {
  return now + 60 >= received_at + int64_t(ttl_secs);
}

int psx_lobby_adopt_open_socket(int fd) {
  if (fd < 0) return -1;
  psx_lobby_disconnect();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  g_lc.socket = fd;
  g_lc.connected = 1;
  g_lc.ws_open = 1;
  return 0;
}

void psx_lobby_handle_server_json(const char* text) {
  nlohmann::json m;
  if (!text || std::strlen(text) > kMaxMessage || !parse_object(text, &m)) return;
  char op[32];
  lobby_json_str(m, "op", op, sizeof op);
  if (std::strcmp(op, "welcome") == 0)
    on_welcome(m);
  else if (std::strcmp(op, "turn_credentials") == 0)
    on_turn(m);
  else if (std::strcmp(op, "lobby_list") == 0)
    on_lobby_list(m);
  else if (std::strcmp(op, "created") == 0)
    enter_room(m, true);
  else if (std::strcmp(op, "host_endpoint_ok") == 0)
    return;
  else if (std::strcmp(op, "joined") == 0)
    enter_room(m, false);
  else if (std::strcmp(op, "lobby_update") == 0)
    on_lobby_update(m);
  else if (std::strcmp(op, "launch") == 0)
    on_launch(m);
  else if (std::strcmp(op, "seat_swap_ask") == 0)
    on_seat_swap_ask(m);
  else if (std::strcmp(op, "seat_swap_result") == 0)
    g_lc.swap_outgoing = lobby_json_bool(m, "accept", 0) ? 2 : -1;
  else if (std::strcmp(op, "server_chat") == 0)
    on_chat(m, true);
  else if (std::strcmp(op, "chat") == 0)
    on_chat(m, false);
  else if (std::strcmp(op, "signal") == 0)
    on_signal(m);
  else if (automatch_handle_op(op, m))
    return;
  else if (std::strcmp(op, "error") == 0)
    on_error(m);
  else if (std::strcmp(op, "lobby_closed") == 0 || std::strcmp(op, "left") == 0 || std::strcmp(op, "kicked") == 0)
    leave_room_state();
}

void psx_lobby_pump() {
  am_probe_pump();
  pump_host_relay();
  // The host ICE hub hears on every pass whether it runs (made when missing,
  // so it is there when a room and its launch arrive in one pass): out of
  // the room it stops.
  update_host_ice();
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  if (!g_lc.connected || g_lc.socket < 0) return;
  if (!g_lc.ws_open) {
    pump_upgrade();
    return;
  }
  // Credentials near their end are asked for again.
  if (g_lc.turn.valid && !g_lc.turn_requested &&
      psx_lobby_turn_refresh_due(g_lc.turn.received_at, g_lc.turn.ttl_secs, int64_t(std::time(nullptr))))
    request_turn();
  pump_frames();
  pump_stun_discovery();
  pump_host_advertisement();
  pump_lan_beacon();
  lobby_rtt_ensure();
  pump_ice_rtt();
  pump_list_rtt();
}

int psx_lobby_ice_rtt_ms() { return g_ice_rtt ? g_ice_rtt_last : -1; }
const char* psx_lobby_ice_rtt_path() { return g_ice_rtt_path; }

void psx_lobby_set_ice_signal_accept(int accept) { g_lc.signal_accept = accept ? 1 : 0; }
void psx_lobby_clear_signals() { signal_ring_clear(); }

int psx_lobby_request_turn_credentials() {
  if (!g_lc.connected || g_lc.socket < 0) return -1;
  const PsxLobbyTurnCredentials& t = g_lc.turn;
  const int64_t now = int64_t(std::time(nullptr));
  // Credentials that stay good for more than another minute are kept.
  if (t.valid && t.received_at > 0 && t.ttl_secs > 0 && now >= t.received_at &&
      now - t.received_at + 60 < int64_t(t.ttl_secs))
    return 0;
  request_turn();
  return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
  PsxLobbyTurnCredentials& t = g_lc.turn;
  const int64_t now = int64_t(std::time(nullptr));
  // Past their lifetime (or from a clock that went back) they are none.
  if (t.valid && t.received_at > 0 && t.ttl_secs > 0 &&
      (now < t.received_at || now - t.received_at >= int64_t(t.ttl_secs))) {
    volatile char* p = t.password;
    for (size_t i = 0; i < sizeof t.password; ++i) p[i] = 0;
    t = PsxLobbyTurnCredentials{};
    g_lc.turn_requested = 0;
  }
  return &t;
}
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &s_join; }
void psx_lobby_set_last_error(const char* text) { copy(g_lc.last_error, sizeof g_lc.last_error, text ? text : ""); }
const char* psx_lobby_last_error() { return g_lc.last_error; }
