// The lobby client's connection, frames, the opening exchange, the room
// list, TURN credentials and ICE signals.
#include "net/lobby/psx_lobby_client.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/lobby/ae_np.h"
#include "net/lobby/lobby_json.h"

#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/znet_auth.h"
#include "net/lobby/znet_chat.h"
#include "net/lobby/znet_tls.h"
#include "net/lobby/znet_ws.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_rtt_probe.h"
#include "net/znet/znet_stun.h"

namespace {

constexpr size_t kMaxMessage = 17806;
constexpr size_t kFrameBuffer = 17823;
constexpr int kUpgradeLimitMs = 5000;
constexpr int kMaxRooms = 32;
constexpr int kMaxSignals = 32;
constexpr const char* kDefaultUrl = "ws://127.0.0.1:8765";

struct Signal {
  int type;
  uint8_t flag;
  std::string text;
};

struct Client {
  int socket = -1;
  SSL* ssl = nullptr;  // the session of a "wss://" lobby
  int tls = 0;
  int connected = 0;
  int ws_open = 0;
  char player_id[40] = "";
  char display_name[64] = "";
  char url_host[128] = "";
  int port = 8765;
  char url_path[128] = "/";
  char peer_address[64] = "";
  bool peer_loopback = false;
  std::string upgrade;
  char ws_key[25] = "";
  int64_t adopted_ms = 0;
  std::deque<std::string> queue;
  uint8_t frames[kFrameBuffer];
  size_t frame_len = 0;
  size_t skip_bytes = 0;  // the rest of a frame too big to hold, discarded as it arrives
  char game_name[64] = "";
  char game_version[64] = "0.1.1";
  PsxLobbyRoomRow rooms[kMaxRooms];
  int room_count = 0;
  PsxLobbyTurnCredentials turn{};
  int turn_requested = 0;
  std::deque<Signal> signals;
  char last_error[192] = "";
  int in_room = 0;
  int is_host = 0;
  char host_player_id[40] = "";
  PsxLobbyMember members[12];
  int member_count = 0;
  std::deque<PsxLobbyChatLine> chat;
  uint32_t chat_seq = 0;
  PsxLobbyMatchCaps caps{};
  int launch_pending = 0;
  int launch_active = 0;
  int local_ready = 0;
  int all_ready = 0;
  // Seat swaps: another player's request to this one, and this one's own.
  int swap_incoming = 0;
  char swap_asker_id[40] = "";
  char swap_asker_name[64] = "";
  int swap_from_slot = -1;
  int swap_outgoing = 0;
  PsxLobbyModPkg need_mods[12];
  int need_count = 0;
  int need_can_transfer = 0;
  std::deque<PsxLobbyChatLine> server_chat;
  PsxLobbyOnlinePlayer online[64];
  int online_count = 0;
  // The endpoint the match binds (the host_bind or guest_bind of the last
  // create or join).
  char bind_endpoint[64] = "";
  int signal_accept = 0;
  int latency_ms[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int64_t next_room_ping_ms = 0;
};

// The netplay library's host relay (lives from the first pump to the end of
// the process), the host's endpoint advertisement, the waiting room's UDP
// round-trip probe and the hosted room's LAN beacon.
ZNetHostRelay* g_host_relay = nullptr;
int g_host_adv_state = 0;  // 0 none, 1 pending, 2 done, 3 discovering
int64_t g_host_adv_deadline_ms = 0;

// The host's public endpoint, asked of STUN on a worker so the pump never
// waits for the network. The worker owns its copies; a room left meanwhile
// just drops the job (state no longer 3).
struct StunJob {
  std::string bind;
  std::string stun_host;  // empty: the built-in server
  int stun_port = 0;
  std::string mapped;     // a public endpoint, or empty
  int last_rc = -1;
  std::atomic<int> done{0};
};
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
int g_ice_rtt_accepting = 0;  // this probe turned the signal acceptance on
ZNetRttProbe* g_rtt_probe = nullptr;
ZNetLanBeacon* g_lan_beacon_pub = nullptr;

// Round trips to the listed rooms: one batch of pings at a time.
struct ListProbe {
  int active;
  uint64_t token;  // the send time the answer echoes
  int room;
  sockaddr_in peer;  // pings sent in one millisecond share a token
};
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

// The ICE hand-over of an accepted launch over the host's hub.
struct IceHandover {
  int held = 0;
  int hub = 0;
  int seat_count = 0;
  ZNetIceHubSeat seats[8];
  ZNetIceAgent* guest_agent = nullptr;
  int64_t stored_ms = 0;
  char error[200] = "";
};
IceHandover g_il;
ZNetHostIce* g_host_ice = nullptr;

Client g_lc;
PsxLobbyJoinInfo s_join{};

struct Automatch {
  int available = 0;
  int rulesets_requested = 0;
  int ruleset_count = 0;
  PsxLobbyAutomatchRuleset rulesets[8];
  int state = 0;
  char ticket_id[40] = "";
  int queued_secs = 0;
  int pool = 0;
  char error[160] = "";
  PsxLobbyAutomatchFound found{};
  int64_t answer_deadline_ms = 0;
  char probe_host[128] = "";
  int probe_port = 0;
  uint32_t probe_magic = 0;
  uint32_t probe_type = 200;
  int rtt_ms = -1;
  uint32_t token = 0;
  int64_t sent_ms = 0;
  int socket = -1;
  int rtt_sent = 0;
  int queue_pending = 0;
  int automatch_room = 0;
};
Automatch g_am;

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

// Forgets the hand-over but its error text (the first cause is what is
// reported).
void ice_handover_clear() {
  char error[sizeof g_il.error];
  copy(error, sizeof error, g_il.error);
  g_il = IceHandover{};
  copy(g_il.error, sizeof g_il.error, error);
}

void ice_launch_discard() {
  for (int i = 0; i < g_il.seat_count; ++i) znet_host_ice_destroy_agent(g_il.seats[i].agent);
  if (g_il.guest_agent) znet_host_ice_destroy_agent(g_il.guest_agent);
  ice_handover_clear();
}

void default_caps(PsxLobbyMatchCaps* c) {
  *c = PsxLobbyMatchCaps{};
  c->aspect_num = 4;
  c->aspect_den = 3;
  c->input_delay = 6;
  c->input_prediction = 10;
  c->guest_memcard = 1;
}

void ice_rtt_reset();
// True while the waiting room's ICE probe has (or will have) a peer to
// measure: a room of two or more, no launch, not relayed over ICE.
bool ice_rtt_wanted();
void reset_keep_identity() {
  ice_rtt_reset();
  g_ice_rtt_sent = -1;
  g_ice_rtt_accepting = 0;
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
  g_lc.server_chat.clear();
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
  g_lc.chat.clear();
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
  g_lc.signals.clear();
  copy(g_lc.display_name, sizeof g_lc.display_name, name);
  copy(g_lc.game_name, sizeof g_lc.game_name, game);
  copy(g_lc.game_version, sizeof g_lc.game_version, version[0] ? version : "0.1.1");
  s_join = PsxLobbyJoinInfo{};
  if (g_am.socket >= 0) ::close(g_am.socket);
  g_am = Automatch{};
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
  const std::string v = g_lc.game_version;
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

// ---- Incoming

constexpr int kMaxDepth = 16;

bool parse_object(const char* text, nlohmann::json* out) {
  return lobby_json_parse(text, SIZE_MAX, kMaxDepth, out) && out->is_object();
}





void on_welcome(const nlohmann::json& m) {
  lobby_json_str(m, "player_id", g_lc.player_id, sizeof g_lc.player_id);
  if (g_am.socket >= 0) ::close(g_am.socket);
  g_am = Automatch{};
  queue_hello();
  send_list();
  if (g_lc.connected && g_lc.socket >= 0) request_turn();
}

void on_turn(const nlohmann::json& m) {
  g_lc.turn_requested = 0;
  PsxLobbyTurnCredentials& t = g_lc.turn;
  volatile char* pw = t.password;
  for (size_t i = 0; i < sizeof t.password; ++i) pw[i] = 0;
  t = PsxLobbyTurnCredentials{};
  if (lobby_json_bool(m, "ok", 0)) {
    lobby_json_str(m, "stun_host", t.stun_host, sizeof t.stun_host);
    lobby_json_str(m, "turn_host", t.turn_host, sizeof t.turn_host);
    lobby_json_str(m, "username", t.username, sizeof t.username);
    lobby_json_str(m, "password", t.password, sizeof t.password);
    t.stun_port = lobby_json_int(m, "stun_port", 3478);
    t.turn_port = lobby_json_int(m, "turn_port", 3478);
    const int32_t ttl = lobby_json_int(m, "ttl_secs", 86400);
    t.ttl_secs = ttl > 0 ? uint32_t(ttl) : 0;
    if (t.turn_host[0] && t.username[0] && t.password[0]) {
      t.valid = 1;
      t.received_at = int64_t(std::time(nullptr));
      // The user name is a credential too: only that one is set is logged.
      std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=(set) ttl=%us\n",
                   t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.ttl_secs);
    } else {
      std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
    }
  } else {
    char error[64];
    lobby_json_str(m, "error", error, sizeof error);
    std::fprintf(stderr,
                 "psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                 "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                 error[0] ? error : "unknown");
  }
}

void lobby_list_rtt_start(bool probe_all);
void on_lobby_list_rows(const nlohmann::json& m);

std::string joined_lan(const PsxLobbyRoomRow& r) {
  std::string out;
  for (int i = 0; i < r.lan_count; ++i) out += (i ? "|" : "") + std::string(r.lan_endpoints[i]);
  return out.substr(0, 255);
}

void on_lobby_list(const nlohmann::json& m) {
  // The measured round trips of the list being replaced.
  struct Old {
    std::string id, host, lan;
    int rtt;
  };
  std::vector<Old> old;
  for (int i = 0; i < g_lc.room_count; ++i)
    old.push_back({g_lc.rooms[i].lobby_id, g_lc.rooms[i].host_endpoint, joined_lan(g_lc.rooms[i]), g_lc.rooms[i].rtt_ms});
  const bool probe_all = g_list_probe_all != 0;
  g_list_probe_all = 0;
  on_lobby_list_rows(m);
  bool unknown = false;
  for (int i = 0; i < g_lc.room_count; ++i) {
    PsxLobbyRoomRow& r = g_lc.rooms[i];
    if (!probe_all)
      for (const Old& o : old)
        if (o.id == r.lobby_id && o.host == r.host_endpoint && o.lan == joined_lan(r)) r.rtt_ms = o.rtt;
    if (r.rtt_ms < 0 && (r.host_endpoint[0] || r.lan_count > 0)) unknown = true;
  }
  if (probe_all)
    lobby_list_rtt_start(true);
  else if (unknown && !g_list_active)
    lobby_list_rtt_start(false);
}

void on_lobby_list_rows(const nlohmann::json& m) {
  g_lc.online_count = 0;
  const auto players = m.find("players");
  if (players != m.end() && players->is_array()) {
    for (const nlohmann::json& o : *players) {
      if (g_lc.online_count >= 64) break;
      if (!o.is_object()) continue;
      PsxLobbyOnlinePlayer& p = g_lc.online[g_lc.online_count];
      p = PsxLobbyOnlinePlayer{};
      lobby_json_str(o, "display_name", p.display_name, sizeof p.display_name);
      lobby_json_str(o, "country", p.country, sizeof p.country);
      lobby_json_str(o, "lobby_id", p.lobby_id, sizeof p.lobby_id);
      lobby_json_str(o, "lobby_name", p.lobby_name, sizeof p.lobby_name);
      p.hosting = lobby_json_bool(o, "hosting", 0);
      lobby_json_str(o, "tag", p.tag, sizeof p.tag);
      lobby_json_str(o, "account", p.account, sizeof p.account);
      lobby_json_str(o, "game_name", p.game_name, sizeof p.game_name);
      // Players of another game are not listed; nameless ones neither.
      if (p.display_name[0] && (!g_lc.game_name[0] || !p.game_name[0] || std::strcmp(p.game_name, g_lc.game_name) == 0))
        ++g_lc.online_count;
    }
  }
  g_lc.room_count = 0;
  const auto lobbies = m.find("lobbies");
  if (lobbies == m.end() || !lobbies->is_array()) return;
  const std::string local_version = g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
  for (const nlohmann::json& o : *lobbies) {
    if (g_lc.room_count >= kMaxRooms) break;
    if (!o.is_object()) continue;
    PsxLobbyRoomRow& r = g_lc.rooms[g_lc.room_count];
    r = PsxLobbyRoomRow{};
    r.rtt_ms = -1;
    lobby_json_str(o, "lobby_id", r.lobby_id, sizeof r.lobby_id);
    lobby_json_str(o, "name", r.name, sizeof r.name);
    lobby_json_str(o, "game_name", r.game_name, sizeof r.game_name);
    lobby_json_str(o, "game_version", r.game_version, sizeof r.game_version);
    if (g_lc.game_name[0] && std::strcmp(r.game_name, g_lc.game_name) != 0) continue;
    if (local_version != "dev" || !r.game_version[0]) {
      if (!r.game_version[0])
        copy(r.game_version, sizeof r.game_version, "dev");
      else if (local_version != r.game_version)
        continue;
    }
    r.player_count = lobby_json_int(o, "player_count", 0);
    r.max_slots = lobby_json_int(o, "max_slots", 2);
    r.has_password = lobby_json_bool(o, "has_password", 0);
    lobby_json_str(o, "host_country", r.host_country, sizeof r.host_country);
    r.allow_spectators = lobby_json_bool(o, "allow_spectators", 0);
    r.max_spectators = lobby_json_int(o, "max_spectators", 0);
    r.spectator_count = lobby_json_int(o, "spectator_count", 0);
    lobby_json_str(o, "host_endpoint", r.host_endpoint, sizeof r.host_endpoint);
    const auto lan = o.find("lan_endpoints");
    if (lan != o.end() && lan->is_array()) {
      for (const nlohmann::json& e : *lan) {
        if (!e.is_string() || r.lan_count >= 4) break;
        const std::string& s = e.get_ref<const std::string&>();
        if (s.empty()) continue;
        copy(r.lan_endpoints[r.lan_count++], 64, s.substr(0, 63).c_str());
      }
    }
    ++g_lc.room_count;
  }
}

void read_caps(const nlohmann::json& m);
void read_seats(const nlohmann::json& m);
void update_host_ice();

const PsxLobbyMember* member_by_id(const char* id) {
  if (!id || !id[0]) return nullptr;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (std::strcmp(g_lc.members[i].player_id, id) == 0) return &g_lc.members[i];
  return nullptr;
}

// ---- Endpoints ("host:port")

// The port after the last ':' when it works (1..65535, the ':' not first,
// something after it), else 0.
int endpoint_port(const char* e) {
  const char* colon = e ? std::strrchr(e, ':') : nullptr;
  if (!colon || colon == e || !colon[1]) return 0;
  char* end = nullptr;
  const long v = std::strtol(colon + 1, &end, 10);
  return *end == '\0' && v >= 1 && v <= 65535 ? int(v) : 0;
}
bool endpoint_port_is_zero(const char* e) {
  const char* colon = e ? std::strrchr(e, ':') : nullptr;
  return !colon || !colon[1] || std::strtol(colon + 1, nullptr, 10) == 0;
}
// The host part (before the last ':'), at most size - 1 characters.
void endpoint_host(const char* e, char* out, size_t size) {
  const char* colon = e ? std::strrchr(e, ':') : nullptr;
  const size_t n = colon ? size_t(colon - e) : (e ? std::strlen(e) : 0);
  std::snprintf(out, size, "%.*s", int(n), e ? e : "");
}
bool parse_ipv4_dotted(const char* text, uint8_t out[4]) {
  int parts = 0;
  const char* p = text;
  while (parts < 4) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int v = 0, digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) v = v * 10 + (*p++ - '0'), ++digits;
    if (v > 255 || digits > 3) return false;
    out[parts++] = uint8_t(v);
    if (parts < 4 && *p++ != '.') return false;
  }
  return *p == '\0';
}
bool host_is_private(const char* host) {
  uint8_t a[4];
  if (!parse_ipv4_dotted(host, a)) return false;
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}
bool host_is_loopback(const char* host) {
  return std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 || std::strcmp(host, "localhost") == 0;
}
// A dotted IPv4 endpoint with a working port that the internet can reach:
// first number 1..223, not private, loopback or link-local.
bool endpoint_is_public_ipv4(const char* e) {
  if (!e || endpoint_port(e) == 0) return false;
  char host[64];
  endpoint_host(e, host, sizeof host);
  uint8_t a[4];
  if (!parse_ipv4_dotted(host, a) || a[0] < 1 || a[0] > 223 || host_is_private(host)) return false;
  return a[0] != 127 && !(a[0] == 169 && a[1] == 254);
}
// An endpoint text whose host is this machine ("127.", "::1", "localhost").
bool endpoint_is_loopback(const char* e) {
  return std::strncmp(e, "127.", 4) == 0 || std::strcmp(e, "::1") == 0 || std::strncmp(e, "::1:", 4) == 0 ||
         std::strcmp(e, "localhost") == 0 || std::strncmp(e, "localhost:", 10) == 0;
}

// The room's inputs go through the server's relay: forced by the caps, or
// the server gave both sides the same relay address.
bool using_server_input_relay() {
  const bool p2p_transport = s_join.transport_ice || s_join.transport_host;
  if (g_lc.caps.valid && g_lc.caps.force_input_relay) return !p2p_transport;
  if (p2p_transport || !s_join.host_endpoint[0]) return false;
  return !endpoint_port_is_zero(s_join.host_endpoint) && !endpoint_port_is_zero(s_join.guest_endpoint) &&
         std::strcmp(s_join.host_endpoint, s_join.guest_endpoint) == 0 &&
         (!g_lc.bind_endpoint[0] || std::strcmp(g_lc.bind_endpoint, s_join.host_endpoint) != 0);
}

// Which local endpoint the match binds and which peer it talks to.
void fill_peer_bind_from_join() {
  const bool relay = !s_join.transport_host && using_server_input_relay();
  const int count = s_join.player_count < 2 ? s_join.max_slots : s_join.player_count;
  const bool many = count > 2;
  s_join.local_bind[0] = '\0';
  if (s_join.ice_hub) {
    copy(s_join.local_bind, sizeof s_join.local_bind, "0.0.0.0:0");
  } else if (relay) {
    copy(s_join.local_bind, sizeof s_join.local_bind, "0.0.0.0:0");
    const char* peer = !endpoint_port_is_zero(s_join.host_endpoint)    ? s_join.host_endpoint
                       : !endpoint_port_is_zero(s_join.guest_endpoint) ? s_join.guest_endpoint
                                                                       : "";
    copy(s_join.peer_endpoint, sizeof s_join.peer_endpoint, peer);
  } else if (g_lc.is_host) {
    copy(s_join.local_bind, sizeof s_join.local_bind, g_lc.bind_endpoint);
    if (!s_join.transport_host && !many && !endpoint_port_is_zero(s_join.guest_endpoint))
      copy(s_join.peer_endpoint, sizeof s_join.peer_endpoint, s_join.guest_endpoint);
  } else {
    copy(s_join.local_bind, sizeof s_join.local_bind, many ? "0.0.0.0:0" : g_lc.bind_endpoint);
    copy(s_join.peer_endpoint, sizeof s_join.peer_endpoint, s_join.host_endpoint);
  }
}

// A relay the server names by a private or loopback address is reached at
// the address this client reaches the lobby server by (or the URL's host).
void rewrite_relay_endpoint(char* endpoint, size_t size) {
  char host[64];
  endpoint_host(endpoint, host, sizeof host);
  const char* colon = std::strrchr(endpoint, ':');
  const std::string port = colon ? colon + 1 : "";
  const char* w = g_lc.peer_address;
  const bool w_near = w[0] && (host_is_private(w) || host_is_loopback(w));
  std::string to;
  if (host_is_private(host)) return;
  if (host_is_loopback(host)) {
    if (w_near)
      to = w;
    else if (g_lc.url_host[0] && !host_is_loopback(g_lc.url_host))
      to = g_lc.url_host;
  } else if (w_near) {
    to = w;
  }
  if (to.empty() || to == host) return;
  const std::string out = to + ":" + port;
  if (out.size() >= size || out.size() > 63) return;
  std::fprintf(stderr, "psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", endpoint, out.c_str());
  copy(endpoint, size, out.c_str());
}

// A round trip measured for a member: kept when larger than the held one.
void lobby_rtt_store_for_peer(const char* player_id, int rtt_ms) {
  const PsxLobbyMember* mb = nullptr;
  for (int i = 0; i < g_lc.member_count && !mb; ++i)
    if (player_id && player_id[0] && std::strcmp(g_lc.members[i].player_id, player_id) == 0) mb = &g_lc.members[i];
  if (!mb) return;
  const int base = s_join.spectator_slot_base > 0 ? s_join.spectator_slot_base : 64;
  int index = -1;
  if (mb->slot >= 0 && mb->slot <= 7)
    index = mb->slot;
  else if (mb->slot >= base && mb->slot <= base + 3)
    index = 8 + mb->slot - base;
  if (index < 0) return;
  const int v = rtt_ms < 0 ? 0 : rtt_ms;
  if (v > g_lc.latency_ms[index]) g_lc.latency_ms[index] = v;
}

// The first other member (the first named one when this player has no id).
const PsxLobbyMember* first_peer_member() {
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& mb = g_lc.members[i];
    if (mb.player_id[0] && (!g_lc.player_id[0] || std::strcmp(mb.player_id, g_lc.player_id) != 0)) return &mb;
  }
  return nullptr;
}

void lan_beacon_publish_update() {
  if (!g_lc.is_host || !s_join.lobby_id[0] || g_lc.launch_pending) return;
  char host[64];
  endpoint_host(g_lc.bind_endpoint, host, sizeof host);
  const int port = endpoint_port(g_lc.bind_endpoint);
  if (port && host_is_private(host)) {
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, port);
    if (g_lan_beacon_pub || znet_lan_beacon_publish_open(&g_lan_beacon_pub, ZNET_LAN_BEACON_PORT) == 0) {
      if (znet_lan_beacon_publish_set(g_lan_beacon_pub, s_join.lobby_id, endpoint, g_lc.game_name) == 0) {
        std::fprintf(stderr, "psx_lobby: LAN beacon publish %s → %s\n", s_join.lobby_id, endpoint);
        return;
      }
    }
  }
  znet_lan_beacon_close(&g_lan_beacon_pub);
}

void on_signal(const nlohmann::json& m) {
  Signal s;
  s.type = lobby_json_int(m, "type", 0);
  s.flag = uint8_t(lobby_json_int(m, "flag", 0));
  char text[2048];
  lobby_json_str(m, "text", text, sizeof text);
  s.text = text;
  char from[40];
  lobby_json_str(m, "from_player_id", from, sizeof from);
  if (s.type == 100 || s.type == 101) return;
  if (s.type == 102) {
    // A member's measured round trip to this one.
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 0 && v <= 60000) lobby_rtt_store_for_peer(from, int(v));
    return;
  }
  if (znet_host_ice_sig_is_ours(s.type)) {
    // The hub takes signals only from seated players of this room.
    const PsxLobbyMember* mb = member_by_id(from);
    if (g_host_ice && mb && !mb->is_spectator && mb->slot >= 0) {
      // The hub learns the room's seats first, so a signal from a player who
      // joined in this same pass finds its agent.
      update_host_ice();
      znet_host_ice_push_signal(g_host_ice, from, mb->slot, s.type, s.flag, text);
    } else {
      std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
    }
    return;
  }
  // Signals are for a game session or the waiting-room probe; without
  // either they are lost. The probe's are taken from the moment the room
  // holds a peer: the peer's offer can arrive in the very pump pass that
  // brings the room (before the probe has started) and is never sent again.
  if (!g_lc.signal_accept && !ice_rtt_wanted()) return;
  if (g_lc.signals.size() >= kMaxSignals) g_lc.signals.pop_front();
  g_lc.signals.push_back(std::move(s));
}

int send_signal_to(const char* to, int type, int flag, const char* text) {
  if (!g_lc.connected || g_lc.socket < 0 || !g_lc.in_room) return -1;
  const std::string m = "{\"op\":\"signal\",\"lobby_id\":\"" + esc(s_join.lobby_id, 86) + "\",\"to_player_id\":\"" +
                        esc(to, 86) + "\",\"type\":" + std::to_string(type) + ",\"flag\":" + std::to_string(flag) +
                        ",\"text\":\"" + esc(text, 4094) + "\"}";
  if (g_lc.ws_open) return ws_send_text(m) == 0 ? 0 : -1;
  queue_send(m);
  return 0;
}

void host_ice_send_signal(const char* to, int kind, int flag, const char* text, void*) {
  send_signal_to(to, kind, flag, text);
}

int host_relay_send(const char* json, void*) {
  if (!g_lc.connected || g_lc.socket < 0 || !g_lc.in_room || !json) return -1;
  queue_send(json);
  flush_queue();
  return 0;
}

// The host's ICE hub while the room waits (pump step 3).
void update_host_ice() {
  if (!g_host_ice) g_host_ice = znet_host_ice_create();
  if (!g_host_ice) return;
  if (g_il.held && now_ms() - g_il.stored_ms > 60000) ice_launch_discard();
  const PsxLobbyMember* self = member_by_id(g_lc.player_id);
  const int local_slot = self ? self->slot : -1;
  ZNetHostIcePeerRef peers[8];
  int count = 0;
  if (g_lc.is_host) {
    for (int i = 0; i < g_lc.member_count && count < 8; ++i) {
      const PsxLobbyMember& mb = g_lc.members[i];
      if (mb.is_spectator || !mb.player_id[0] || std::strcmp(mb.player_id, g_lc.player_id) == 0) continue;
      peers[count++] = {mb.player_id, mb.slot};
    }
  } else {
    const PsxLobbyMember* host = member_by_id(g_lc.host_player_id);
    if (host && host->slot >= 0) peers[count++] = {host->player_id, host->slot};
  }
  const bool active = g_lc.connected && g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active &&
                      !s_join.local_is_spectator && g_lc.caps.valid && g_lc.caps.relay && g_lc.caps.relay_via_ice &&
                      local_slot >= 0 && (g_lc.is_host || count == 1);
  ZNetHostIceInput in{};
  in.active = active ? 1 : 0;
  in.is_host = g_lc.is_host;
  in.local_seat = local_slot;
  in.peers = peers;
  in.peer_count = count;
  const bool stun = g_lc.turn.valid && g_lc.turn.stun_host[0];
  // Without a STUN server from the lobby the hub gathers host candidates
  // only (no public default is contacted).
  in.stun_host = stun ? g_lc.turn.stun_host : "";
  in.stun_port = uint16_t(stun ? (g_lc.turn.stun_port > 0 ? g_lc.turn.stun_port : 3478) : 0);
  in.bind_address = nullptr;
  in.send_signal = host_ice_send_signal;
  in.send_json = host_relay_send;
  // The lobby's TURN server is offered to the agents too; a room that forces
  // TURN connects its agents over the relay only, and waits for credentials
  // rather than connect directly.
  const PsxLobbyTurnCredentials& t = g_lc.turn;
  const bool turn = t.valid && t.turn_host[0] && t.username[0] && t.password[0];
  if (turn) {
    in.turn_host = t.turn_host;
    in.turn_port = uint16_t(t.turn_port > 0 ? t.turn_port : 3478);
    in.turn_user = t.username;
    in.turn_password = t.password;
  }
  in.force_relay = g_lc.caps.valid && g_lc.caps.force_turn ? 1 : 0;
  if (in.force_relay && !turn) {
    in.active = 0;
    if (active && !g_lc.turn_requested && g_lc.connected) request_turn();
  }
  znet_host_ice_update(g_host_ice, &in);
}

// A launch over the host's hub: the connected agents are taken for the
// game session. Empty error text: accepted.
void prepare_ice_handover() {
  ice_launch_discard();
  g_il.error[0] = '\0';
  g_il.hub = g_lc.is_host;
  g_il.stored_ms = now_ms();
  // A launch can arrive in the same pass as the room it belongs to, before
  // the pump has made the hub: make it now, so the refusal says what is
  // really missing (a connection, not ICE itself).
  if (!g_host_ice && g_lc.in_room) update_host_ice();
  if (!g_host_ice) {
    copy(g_il.error, sizeof g_il.error, "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
  } else if (!g_lc.is_host) {
    g_il.guest_agent = znet_host_ice_take_completed(g_host_ice, g_lc.host_player_id);
    if (!g_il.guest_agent) copy(g_il.error, sizeof g_il.error, "this client is not connected to the host over ICE");
  } else {
    for (int i = 0; i < g_lc.member_count && !g_il.error[0]; ++i) {
      const PsxLobbyMember& mb = g_lc.members[i];
      if (!mb.player_id[0] || std::strcmp(mb.player_id, g_lc.player_id) == 0) continue;
      const char* who = mb.display_name[0] ? mb.display_name : mb.player_id;
      if (mb.is_spectator) {
        std::snprintf(g_il.error, sizeof g_il.error,
                      "\"%s\" is a spectator; spectators are not on the ICE host-relay path", who);
      } else if (g_il.seat_count >= 8) {
        copy(g_il.error, sizeof g_il.error, "too many guests for the ICE hub");
      } else if (ZNetIceAgent* a = znet_host_ice_take_completed(g_host_ice, mb.player_id)) {
        ZNetIceHubSeat& seat = g_il.seats[g_il.seat_count++];
        seat.lobby_seat = mb.slot;
        copy(seat.player_id, sizeof seat.player_id, mb.player_id);
        seat.agent = a;
      } else {
        std::snprintf(g_il.error, sizeof g_il.error, "\"%s\" (seat %d) is not connected over ICE", who, mb.slot);
      }
    }
    if (!g_il.error[0] && g_il.seat_count == 0) copy(g_il.error, sizeof g_il.error, "no guest is seated");
  }
  if (g_il.error[0]) {
    char error[200];
    copy(error, sizeof error, g_il.error);
    ice_launch_discard();
    copy(g_il.error, sizeof g_il.error, error);
    return;
  }
  g_il.held = 1;
}

void refuse_launch(const char* code) {
  copy(g_lc.last_error, sizeof g_lc.last_error, code);
  g_lc.launch_pending = 0;
}

void on_launch(const nlohmann::json& m) {
  lobby_json_str(m, "host_endpoint", s_join.host_endpoint, sizeof s_join.host_endpoint);
  lobby_json_str(m, "guest_endpoint", s_join.guest_endpoint, sizeof s_join.guest_endpoint);
  char transport[24], relay_via[12], relay_endpoint[64];
  lobby_json_str(m, "relay_endpoint", relay_endpoint, sizeof relay_endpoint);
  lobby_json_str(m, "transport", transport, sizeof transport);
  s_join.transport_host = std::strcmp(transport, "host") == 0;
  s_join.transport_ice = std::strcmp(transport, "ice") == 0;
  // The game session binds the relay's port from here on.
  psx_lobby_host_relay_release_port();
  ice_launch_discard();
  s_join.player_count = lobby_json_int(m, "player_count", s_join.player_count);
  s_join.max_slots = lobby_json_int(m, "max_slots", s_join.max_slots);
  s_join.session_id = lobby_json_int(m, "session_id", s_join.session_id);
  read_caps(m);
  lobby_json_str(m, "relay_via", relay_via, sizeof relay_via);
  s_join.ice_hub = 0;
  if (std::strcmp(relay_via, "ice") == 0) {
    g_lc.caps.valid = 1;
    g_lc.caps.relay_via_ice = 1;
    s_join.ice_hub = s_join.transport_host;
  }
  if (!s_join.transport_ice && relay_endpoint[0] && !endpoint_port_is_zero(relay_endpoint)) {
    rewrite_relay_endpoint(relay_endpoint, sizeof relay_endpoint);
    copy(s_join.host_endpoint, sizeof s_join.host_endpoint, relay_endpoint);
    copy(s_join.guest_endpoint, sizeof s_join.guest_endpoint, relay_endpoint);
    g_lc.caps.valid = 1;
    g_lc.caps.force_input_relay = 1;
  } else if (g_lc.caps.valid) {
    g_lc.caps.force_input_relay = 0;
  }
  read_seats(m);
  fill_peer_bind_from_join();
  if (s_join.ice_hub) {
    prepare_ice_handover();
    if (g_il.error[0]) {
      std::fprintf(stderr, "psx_lobby: launch refused - %s\n", g_il.error);
      refuse_launch("ice_not_connected");
      return;
    }
    std::fprintf(stderr, "psx_lobby: launch transport=ice-hub (%s, %d agent(s) handed over)\n",
                 g_lc.is_host ? "host" : "guest", g_lc.is_host ? g_il.seat_count : 1);
  } else {
    const bool server_relay = !s_join.transport_host && using_server_input_relay();
    const int count = s_join.player_count < 2 ? s_join.max_slots : s_join.player_count;
    const bool many = g_lc.is_host && count > 2 && !server_relay;
    const bool peer_missing = endpoint_port_is_zero(s_join.peer_endpoint);
    if (std::strcmp(transport, "ice_p2p") == 0 && !server_relay) {
      std::fprintf(stderr,
                   "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (upgrade lobby server)\n");
      refuse_launch("sfu_required");
      return;
    }
    if (s_join.transport_ice) {
      std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    } else {
      const bool refused = server_relay ? peer_missing
                                        : (!s_join.host_endpoint[0] || (!g_lc.is_host && peer_missing) ||
                                           (g_lc.is_host && !many && !s_join.guest_endpoint[0]));
      if (refused) {
        std::fprintf(stderr, "psx_lobby: launch refused - missing endpoints\n");
        refuse_launch("missing_endpoints");
        return;
      }
    }
  }
  g_lc.last_error[0] = '\0';
  g_lc.launch_pending = 1;
  g_lc.launch_active = 1;
  znet_rtt_probe_close(&g_rtt_probe);
  g_lc.signals.clear();
  g_lc.signal_accept = 1;
  znet_lan_beacon_close(&g_lan_beacon_pub);
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
}

// ---- Automatch

void am_fail(const char* text) {
  g_am.state = 4;
  g_am.queue_pending = 0;
  copy(g_am.error, sizeof g_am.error, text && text[0] ? text : "automatch failed");
  std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

void am_clear_offer() {
  g_am.found = PsxLobbyAutomatchFound{};
  g_am.answer_deadline_ms = 0;
  g_am.queued_secs = g_am.pool = 0;
  g_am.rtt_sent = g_am.queue_pending = 0;
  g_am.state = 0;
}

void am_send_rtt() {
  if (queue_send("{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(g_am.rtt_ms) + "}")) g_am.rtt_sent = 1;
  flush_queue();
}

// The probe goes only to the lobby server itself: an endpoint naming any
// other address would let a server aim this client's datagrams elsewhere.
int am_probe_send() {
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_port > 65535) return -1;
  if (g_am.sent_ms) return 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (::getaddrinfo(g_am.probe_host, std::to_string(g_am.probe_port).c_str(), &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "psx_lobby: automatch probe endpoint is not a numeric address; not probing\n");
    return -1;
  }
  char numeric[64] = "";
  if (res->ai_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, numeric, sizeof numeric);
  if (!g_lc.peer_address[0] || std::strcmp(numeric, g_lc.peer_address) != 0) {
    std::fprintf(stderr, "psx_lobby: automatch probe endpoint %s is not the lobby server; not probing\n",
                 g_am.probe_host);
    ::freeaddrinfo(res);
    return -1;
  }
  const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return -1;
  }
  const int64_t now = now_ms();
  const uint32_t token = (uint32_t(now) * 2654435761u) ^ 0x5A17C3E9u;
  uint8_t d[14] = {};
  const uint16_t type = uint16_t(g_am.probe_type ? g_am.probe_type : 200);
  for (int i = 0; i < 4; ++i) d[i] = uint8_t(g_am.probe_magic >> (8 * i));
  d[4] = uint8_t(type);
  d[5] = uint8_t(type >> 8);
  for (int i = 0; i < 4; ++i) d[6 + i] = uint8_t(token >> (8 * i));
  const bool ok = ::sendto(fd, d, sizeof d, 0, res->ai_addr, res->ai_addrlen) == ssize_t(sizeof d);
  ::freeaddrinfo(res);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  if (g_am.socket >= 0) ::close(g_am.socket);
  g_am.socket = fd;
  g_am.token = token;
  g_am.sent_ms = now;
  return 0;
}

void am_probe_pump() {
  if (g_am.socket < 0 || !g_am.sent_ms) return;
  for (;;) {
    uint8_t d[64];
    const ssize_t n = ::recv(g_am.socket, d, sizeof d, 0);
    if (n < 0) {
      if (now_ms() - g_am.sent_ms > 2000) {
        std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     g_am.probe_host, g_am.probe_port);
        ::close(g_am.socket);
        g_am.socket = -1;
        g_am.sent_ms = 0;
      }
      return;
    }
    if (n < 10) continue;
    const uint32_t t = uint32_t(d[6]) | uint32_t(d[7]) << 8 | uint32_t(d[8]) << 16 | uint32_t(d[9]) << 24;
    if (t != g_am.token) continue;
    const int64_t rtt = now_ms() - g_am.sent_ms;
    g_am.rtt_ms = int(rtt < 0 ? 0 : rtt > 2000 ? 2000 : rtt);
    std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", g_am.probe_host, g_am.probe_port, g_am.rtt_ms);
    ::close(g_am.socket);
    g_am.socket = -1;
    g_am.sent_ms = 0;
    if (g_am.state == 1 && !g_am.rtt_sent) am_send_rtt();
    return;
  }
}

void am_ingest_probe(const nlohmann::json& m) {
  const auto p = m.find("probe");
  if (p == m.end() || !p->is_object()) return;
  char endpoint[160];
  lobby_json_str(*p, "endpoint", endpoint, sizeof endpoint);
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return;
  copy(g_am.probe_host, sizeof g_am.probe_host, std::string(endpoint, size_t(colon - endpoint)).substr(0, 127).c_str());
  g_am.probe_port = int(std::strtol(colon + 1, nullptr, 10));
  g_am.probe_magic = uint32_t(lobby_json_int(*p, "magic", 0));
  g_am.probe_type = uint32_t(lobby_json_int(*p, "type", 200));
}

void am_read_pool(const nlohmann::json& m) {
  const auto titles = m.find("titles");
  if (titles == m.end()) return;
  g_am.pool = 0;
  if (titles->is_array())
    for (const nlohmann::json& t : *titles)
      if (t.is_object()) {
        g_am.pool = lobby_json_int(t, "pool", 0);
        break;
      }
}

bool automatch_handle_op(const char* op, const nlohmann::json& m) {
  if (std::strcmp(op, "automatch_rulesets_ok") == 0) {
    g_am.available = 1;
    g_am.rulesets_requested = 0;
    g_am.ruleset_count = 0;
    am_ingest_probe(m);
    const auto rs = m.find("rulesets");
    if (rs != m.end() && rs->is_array())
      for (const nlohmann::json& o : *rs) {
        if (g_am.ruleset_count >= 8) break;
        if (!o.is_object()) continue;
        PsxLobbyAutomatchRuleset& r = g_am.rulesets[g_am.ruleset_count];
        r = PsxLobbyAutomatchRuleset{};
        lobby_json_str(o, "id", r.id, sizeof r.id);
        lobby_json_str(o, "label", r.label, sizeof r.label);
        lobby_json_str(o, "caps_summary", r.caps_summary, sizeof r.caps_summary);
        lobby_json_str(o, "game_version", r.game_version, sizeof r.game_version);
        r.max_slots = lobby_json_int(o, "max_slots", 2);
        if (r.id[0]) ++g_am.ruleset_count;
      }
    std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, g_lc.game_name);
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) am_probe_send();
  } else if (std::strcmp(op, "automatch_queued") == 0) {
    g_am.state = 1;
    g_am.error[0] = '\0';
    g_am.queue_pending = 0;
    lobby_json_str(m, "ticket_id", g_am.ticket_id, sizeof g_am.ticket_id);
    g_am.queued_secs = 0;
    am_read_pool(m);
    am_ingest_probe(m);
    if (g_am.rtt_ms < 0)
      am_probe_send();
    else if (!g_am.rtt_sent)
      am_send_rtt();
    std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
  } else if (std::strcmp(op, "automatch_status") == 0) {
    if (g_am.state == 1) {
      g_am.queued_secs = lobby_json_int(m, "queued_secs", g_am.queued_secs);
      am_read_pool(m);
    }
  } else if (std::strcmp(op, "automatch_found") == 0) {
    PsxLobbyAutomatchFound& f = g_am.found;
    f = PsxLobbyAutomatchFound{};
    lobby_json_str(m, "match_id", f.match_id, sizeof f.match_id);
    const auto opp = m.find("opponent");
    if (opp != m.end() && opp->is_object()) {
      lobby_json_str(*opp, "handle", f.handle, sizeof f.handle);
      lobby_json_str(*opp, "discord_username", f.discord_username, sizeof f.discord_username);
      lobby_json_str(*opp, "country", f.country, sizeof f.country);
    }
    lobby_json_str(m, "ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
    lobby_json_str(m, "ruleset_label", f.ruleset_label, sizeof f.ruleset_label);
    f.est_rtt_ms = lobby_json_int(m, "est_rtt_ms", -1);
    f.accept_secs = lobby_json_int(m, "accept_secs", 15);
    g_am.state = 2;
    g_am.answer_deadline_ms = now_ms() + int64_t(f.accept_secs < 0 ? 0 : f.accept_secs) * 1000;
    std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms answer=%ds\n", f.handle,
                 f.est_rtt_ms, f.accept_secs);
  } else if (std::strcmp(op, "automatch_accept_ok") == 0) {
    if (!lobby_json_bool(m, "accept", 1))
      am_clear_offer();
    else if (g_am.state == 2 || g_am.state == 3)
      g_am.state = 3;
  } else if (std::strcmp(op, "automatch_requeue") == 0) {
    if (lobby_json_bool(m, "queued", 1)) {
      g_am.state = 1;
      char match_id[40];
      copy(match_id, sizeof match_id, g_am.found.match_id);
      g_am.found = PsxLobbyAutomatchFound{};
      copy(g_am.found.match_id, sizeof g_am.found.match_id, match_id);
      g_am.answer_deadline_ms = 0;
      am_read_pool(m);
      std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
    } else {
      am_fail("The server is out of rooms -- try again shortly");
    }
  } else if (std::strcmp(op, "automatch_cancelled") == 0) {
    char reason[32];
    lobby_json_str(m, "reason", reason, sizeof reason);
    const int32_t cooldown = lobby_json_int(m, "cooldown_secs", 0);
    am_clear_offer();
    const bool timeout = std::strcmp(reason, "timeout") == 0;
    if (timeout && cooldown < 1) {
      am_fail("The offer lapsed before you answered");
    } else if ((timeout || std::strcmp(reason, "declined") == 0) && cooldown >= 1) {
      char text[64];
      std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", cooldown);
      am_fail(text);
    }
  } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
    return false;
  }
  return true;
}

bool automatch_refusal(const char* code, const nlohmann::json& m) {
  if (!(g_am.queue_pending || g_am.state == 1 || g_am.state == 2 || g_am.state == 3)) return false;
  static constexpr struct {
    const char* code;
    const char* text;
  } k_codes[] = {{"need_account", "Sign in to use automatch"},
                 {"automatch_off", "This server has no automatch queues"},
                 {"already_queued", "This account is already in a queue"},
                 {"already_in_lobby", "Leave the room first"},
                 {"unknown_ruleset", "That queue type is gone -- refresh"},
                 {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
                 {"version_not_pooled", "This release is not the one this queue pools"},
                 {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
                 {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
                 {"slots_not_pooled", "Automatch is two-player only"},
                 {"queue_full", "The queue is full -- try again shortly"}};
  for (const auto& c : k_codes)
    if (std::strcmp(code, c.code) == 0) {
      am_fail(c.text);
      return true;
    }
  if (std::strcmp(code, "cooldown") == 0) {
    const int32_t secs = lobby_json_int(m, "retry_secs", 0);
    char text[64];
    if (secs >= 1)
      std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", secs);
    else
      copy(text, sizeof text, "Cooldown For Declining");
    am_fail(text);
    return true;
  }
  return false;
}

void on_error(const nlohmann::json& m) {
  char code[64];
  lobby_json_str(m, "code", code, sizeof code);
  copy(g_lc.last_error, sizeof g_lc.last_error, code);
  if (automatch_refusal(code, m)) return;
  g_lc.need_count = g_lc.need_can_transfer = 0;
  if (std::strcmp(code, "need_mods") == 0) {
    const auto need = m.find("need_mods");
    if (need != m.end() && need->is_array()) {
      const int n = psx_lobby_parse_mod_pkg_array(need->dump().c_str(), g_lc.need_mods, 12);
      if (n >= 0) {
        g_lc.need_count = n;
        g_lc.need_can_transfer = lobby_json_bool(m, "can_transfer", 0);
      }
    }
  }
  static constexpr const char* k_room_codes[] = {"bad_password", "full", "gone", "already_in_lobby", "lobby_limit",
                                                 "version_mismatch", "game_mismatch", "disc_mismatch", "need_mods"};
  bool room_code = false;
  for (const char* c : k_room_codes) room_code = room_code || std::strcmp(code, c) == 0;
  if (!g_lc.in_room || room_code) s_join.valid = 0;
}

// The seat arrays: players from "slots", then spectators, 12 in all.
void read_seats(const nlohmann::json& m) {
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  s_join.local_is_spectator = 0;
  s_join.allow_spectators = lobby_json_bool(m, "allow_spectators", s_join.allow_spectators);
  s_join.max_spectators = lobby_json_int(m, "max_spectators", s_join.max_spectators);
  s_join.spectator_count = lobby_json_int(m, "spectator_count", s_join.spectator_count);
  const int32_t base = lobby_json_int(m, "spectator_slot_base", s_join.spectator_slot_base);
  s_join.spectator_slot_base = base > 0 ? base : 64;
  s_join.spectator_relay_base = lobby_json_int(m, "spectator_relay_base", s_join.spectator_relay_base);
  s_join.host_spectates = lobby_json_bool(m, "host_spectates", 0);
  for (const auto& [key, spectator] : {std::pair<const char*, int>{"slots", 0}, {"spectators", 1}}) {
    const auto arr = m.find(key);
    if (arr == m.end() || !arr->is_array()) continue;
    for (const nlohmann::json& o : *arr) {
      if (g_lc.member_count >= 12) break;
      if (!o.is_object()) continue;
      PsxLobbyMember& mb = g_lc.members[g_lc.member_count];
      mb = PsxLobbyMember{};
      mb.slot = lobby_json_int(o, "slot", g_lc.member_count);
      lobby_json_str(o, "player_id", mb.player_id, sizeof mb.player_id);
      lobby_json_str(o, "path", mb.path, sizeof mb.path);
      mb.path_fresh = lobby_json_bool(o, "path_fresh", 0);
      lobby_json_str(o, "display_name", mb.display_name, sizeof mb.display_name);
      mb.ready = lobby_json_bool(o, "ready", 0);
      mb.is_spectator = spectator;
      lobby_json_str(o, "country", mb.country, sizeof mb.country);
      lobby_json_str(o, "account", mb.account, sizeof mb.account);
      const auto bios = o.find("bios_offer");
      if (bios != o.end() && bios->is_object()) {
        mb.bios_present = 1;
        char crc[16];
        lobby_json_str(*bios, "retail_crc", crc, sizeof crc);
        mb.bios_retail_crc = netplay_bios_parse_crc(crc);
        mb.bios_can_openbios = lobby_json_bool(*bios, "can_openbios", 1);
        mb.bios_can_scph1001 = lobby_json_bool(*bios, "can_scph1001", 0);
        char prefer[16];
        lobby_json_str(*bios, "prefer", prefer, sizeof prefer);
        mb.bios_prefer_openbios = std::strcmp(prefer, "openbios") == 0;
      }
      const auto card = o.find("memcard_offer");
      if (card != o.end() && card->is_object()) {
        mb.memcard_present = 1;
        mb.memcard_has_card = lobby_json_bool(*card, "has_card", 0);
        mb.memcard_share = lobby_json_bool(*card, "share", 0);
      }
      if (mb.player_id[0] && std::strcmp(mb.player_id, g_lc.player_id) == 0) {
        g_lc.local_ready = mb.ready;
        s_join.local_slot = mb.slot;
        s_join.local_is_spectator = spectator;
      }
      ++g_lc.member_count;
    }
  }
}

void read_caps(const nlohmann::json& m) {
  const auto c = m.find("match_caps");
  if (c == m.end() || !c->is_object()) return;
  psx_lobby_decode_match_caps(c->dump().c_str(), &g_lc.caps);
}

void enter_room(const nlohmann::json& m, bool host) {
  ice_launch_discard();
  g_lc.launch_pending = g_lc.launch_active = 0;
  if (!host) {
    const bool from_automatch = g_am.state == 2 || g_am.state == 3;
    am_clear_offer();
    g_am.automatch_room = from_automatch ? 1 : 0;
  }
  g_lc.chat.clear();
  for (int& l : g_lc.latency_ms) l = -1;
  s_join.ice_hub = 0;
  g_lc.in_room = 1;
  g_lc.is_host = host ? 1 : 0;
  g_lc.all_ready = 0;
  s_join.valid = 1;
  lobby_json_str(m, "lobby_id", s_join.lobby_id, sizeof s_join.lobby_id);
  s_join.session_id = lobby_json_int(m, "session_id", 1);
  s_join.local_slot = lobby_json_int(m, "local_slot", host ? 0 : 1);
  lobby_json_str(m, "host_endpoint", s_join.host_endpoint, sizeof s_join.host_endpoint);
  lobby_json_str(m, "guest_endpoint", s_join.guest_endpoint, sizeof s_join.guest_endpoint);
  s_join.player_count = lobby_json_int(m, "player_count", host ? 1 : 2);
  s_join.max_slots = lobby_json_int(m, "max_slots", host ? psx_lobby_max_slots() : 2);
  g_lc.last_error[0] = '\0';
  if (host) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
  char hp[40];
  lobby_json_str(m, "host_player_id", hp, sizeof hp);
  if (hp[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, hp);
  read_caps(m);
  read_seats(m);
  if (host && g_lc.member_count == 0) {
    PsxLobbyMember& mb = g_lc.members[0];
    mb = PsxLobbyMember{};
    copy(mb.player_id, sizeof mb.player_id, g_lc.player_id);
    copy(mb.display_name, sizeof mb.display_name, g_lc.display_name);
    g_lc.member_count = 1;
  }
  fill_peer_bind_from_join();
  if (host) {
    // The host's reachability is advertised shortly after (pump), and the
    // room is announced on the LAN when it binds a private address.
    g_host_adv_state = 1;
    g_host_adv_deadline_ms = now_ms() + 500;
    lan_beacon_publish_update();
  }
}

void on_lobby_update(const nlohmann::json& m) {
  g_lc.in_room = 1;
  lobby_json_str(m, "host_endpoint", s_join.host_endpoint, sizeof s_join.host_endpoint);
  lobby_json_str(m, "guest_endpoint", s_join.guest_endpoint, sizeof s_join.guest_endpoint);
  s_join.player_count = lobby_json_int(m, "player_count", s_join.player_count);
  s_join.max_slots = lobby_json_int(m, "max_slots", s_join.max_slots);
  s_join.session_id = lobby_json_int(m, "session_id", s_join.session_id);
  g_lc.all_ready = lobby_json_bool(m, "all_ready", 0);
  char hp[40];
  lobby_json_str(m, "host_player_id", hp, sizeof hp);
  if (hp[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, hp);
  if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
  read_caps(m);
  fill_peer_bind_from_join();
  read_seats(m);
}

void leave_room_state() {
  ice_rtt_reset();
  g_ice_rtt_sent = -1;
  g_ice_rtt_accepting = 0;
  ice_launch_discard();
  znet_rtt_probe_close(&g_rtt_probe);
  znet_lan_beacon_close(&g_lan_beacon_pub);
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
  g_lc.signals.clear();
  g_lc.signal_accept = 0;
  g_lc.next_room_ping_ms = 0;
  for (int& l : g_lc.latency_ms) l = -1;
  default_caps(&g_lc.caps);
  g_lc.launch_pending = g_lc.launch_active = 0;
  am_clear_offer();
  g_am.automatch_room = 0;
  g_lc.chat.clear();
  g_lc.swap_incoming = g_lc.swap_outgoing = 0;
  g_lc.in_room = g_lc.is_host = g_lc.member_count = 0;
  g_lc.local_ready = g_lc.all_ready = 0;
  g_lc.host_player_id[0] = '\0';
  g_lc.last_error[0] = '\0';
  s_join = PsxLobbyJoinInfo{};
}

void on_chat(const nlohmann::json& m, bool server) {
  PsxLobbyChatLine line{};
  lobby_json_str(m, "text", line.text, sizeof line.text);
  if (!line.text[0]) return;
  lobby_json_str(m, "from_player_id", line.from_player_id, sizeof line.from_player_id);
  lobby_json_str(m, "from", line.from, sizeof line.from);
  line.system = server ? 0 : lobby_json_bool(m, "system", 0);
  if (line.system) {
    line.is_self = 0;
  } else {
    lobby_json_str(m, "mid", line.mid, sizeof line.mid);
    lobby_json_str(m, "from_account", line.from_account, sizeof line.from_account);
    znet_chat_filter_apply(line.text, sizeof line.text);
    line.is_self = g_lc.player_id[0] && std::strcmp(line.from_player_id, g_lc.player_id) == 0;
  }
  line.seq = ++g_lc.chat_seq;
  std::deque<PsxLobbyChatLine>& ring = server ? g_lc.server_chat : g_lc.chat;
  if (ring.size() >= 64) ring.pop_front();
  ring.push_back(line);
}

void on_seat_swap_ask(const nlohmann::json& m) {
  g_lc.swap_incoming = 1;
  lobby_json_str(m, "asker_player_id", g_lc.swap_asker_id, sizeof g_lc.swap_asker_id);
  lobby_json_str(m, "asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
  g_lc.swap_from_slot = lobby_json_int(m, "from_slot", -1);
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
    const uint64_t total = header + length;
    // A length no lobby message comes near ends the connection.
    if (total > (uint64_t(1) << 24)) {
      std::fprintf(stderr, "psx_lobby: server frame of %llu bytes; disconnecting\n",
                   static_cast<unsigned long long>(length));
      psx_lobby_disconnect();
      return false;
    }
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
      ws_send(8, payload, length >= 2 ? 2 : 0);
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

// The netplay library's host relay: the host holds its game port open and
// reachable while a relayed room waits; a guest probes the host.
void pump_host_relay() {
  if (!g_host_relay) g_host_relay = znet_host_relay_create();
  if (!g_host_relay) return;
  const int port = endpoint_port(g_lc.bind_endpoint);
  ZNetHostRelayInput in{};
  in.active = g_lc.connected && g_lc.socket >= 0 && g_lc.in_room && g_lc.caps.valid && g_lc.caps.relay &&
              !g_lc.launch_pending && !s_join.local_is_spectator && !g_lc.caps.relay_via_ice &&
              (!g_lc.is_host || port > 0);
  in.is_host = g_lc.is_host;
  in.port = uint16_t(port);
  in.endpoint = s_join.host_endpoint;
  char stun[160] = "";
  if (g_lc.turn.valid && g_lc.turn.stun_host[0])
    std::snprintf(stun, sizeof stun, "%s:%d", g_lc.turn.stun_host, g_lc.turn.stun_port > 0 ? g_lc.turn.stun_port : 3478);
  in.stun_server = stun[0] ? stun : nullptr;
  in.send = host_relay_send;
  znet_host_relay_update(g_host_relay, &in);
}

// Up to four STUN attempts: the lobby's STUN server first (when it named
// one), then the built-in one; each from the bind endpoint and from any
// address on its port. The first public answer wins.
void stun_discover_worker(std::shared_ptr<StunJob> job) {
  int port = endpoint_port(job->bind.c_str());
  if (port == 0) port = 7777;
  char any[32];
  std::snprintf(any, sizeof any, "0.0.0.0:%d", port);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    ZNetExternalIpv4Config cfg;
    znet_external_ipv4_config_init(&cfg);
    const bool lobby_stun = attempt <= 2 && !job->stun_host.empty();
    if (lobby_stun) {
      cfg.stun_host = job->stun_host.c_str();
      cfg.stun_port = uint16_t(job->stun_port);
    }
    const char* local = attempt % 2 == 1 ? job->bind.c_str() : any;
    char out[64] = "";
    const int rc = znet_external_udp_endpoint_discover(&cfg, local, out, sizeof out);
    job->last_rc = rc;
    if (rc == 0 && endpoint_is_public_ipv4(out)) {
      job->mapped = out;
      break;
    }
    if (rc == 0) {
      char stun[160] = "(default)";
      if (lobby_stun) std::snprintf(stun, sizeof stun, "%s:%d", job->stun_host.c_str(), job->stun_port);
      std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", out, local, stun);
    }
  }
  job->done.store(1, std::memory_order_release);
}

// The advertisement itself: the LAN beacon, then set_host_endpoint.
void finish_host_advertisement() {
  lan_beacon_publish_update();
  g_host_adv_state = 2;
  if (s_join.host_endpoint[0]) {
    queue_send("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"" + esc(s_join.host_endpoint, 134) + "\"}");
    flush_queue();
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", s_join.host_endpoint);
  }
}

// The host tells the lobby how guests reach it, once per room.
void pump_host_advertisement() {
  if (g_host_adv_state != 1) return;
  if (!g_lc.is_host || !g_lc.in_room || g_lc.launch_pending) {
    g_host_adv_state = 0;
    g_host_adv_deadline_ms = 0;
    return;
  }
  if (using_server_input_relay() || !g_lc.bind_endpoint[0]) {
    g_host_adv_state = 2;
    return;
  }
  if (!g_lc.turn.valid && now_ms() < g_host_adv_deadline_ms) return;
  if (endpoint_is_loopback(s_join.host_endpoint)) {
    finish_host_advertisement();
    return;
  }
  // The waiting room's probe gives the port up while STUN binds it.
  znet_rtt_probe_close(&g_rtt_probe);
  auto job = std::make_shared<StunJob>();
  job->bind = g_lc.bind_endpoint;
  if (g_lc.turn.valid && g_lc.turn.stun_host[0]) {
    job->stun_host = g_lc.turn.stun_host;
    job->stun_port = g_lc.turn.stun_port > 0 ? g_lc.turn.stun_port : 3478;
  }
  try {
    std::thread(stun_discover_worker, job).detach();
  } catch (...) {
    finish_host_advertisement();
    return;
  }
  g_stun_job = job;
  g_host_adv_state = 3;
}

// A finished discovery: a public answer replaces the advertised endpoint.
void pump_stun_discovery() {
  if (g_host_adv_state != 3 || !g_stun_job || !g_stun_job->done.load(std::memory_order_acquire)) return;
  const std::shared_ptr<StunJob> job = std::move(g_stun_job);
  if (!g_lc.is_host || !g_lc.in_room || g_lc.launch_pending) {
    g_host_adv_state = 0;
    return;
  }
  if (!job->mapped.empty()) {
    copy(s_join.host_endpoint, sizeof s_join.host_endpoint, job->mapped.c_str());
  } else {
    const bool is_public = endpoint_is_public_ipv4(s_join.host_endpoint);
    std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", job->last_rc ? job->last_rc : -1,
                 s_join.host_endpoint[0] ? s_join.host_endpoint : "(none)",
                 is_public ? "" : " (use LAN beacon for local list RTT)");
  }
  finish_host_advertisement();
}

void pump_lan_beacon() {
  if (g_lc.is_host && g_lc.in_room) {
    if (g_lc.launch_pending) {
      znet_lan_beacon_close(&g_lan_beacon_pub);
    } else if (g_lan_beacon_pub) {
      znet_lan_beacon_publish_tick(g_lan_beacon_pub);
    }
    return;
  }
  // Browsing or seated as a guest: rooms announced on the LAN are heard, and
  // a room heard there that has no round trip yet is measured at once.
  znet_lan_beacon_close(&g_lan_beacon_pub);
  if (!g_lan_beacon_listen && znet_lan_beacon_listen_open(&g_lan_beacon_listen, ZNET_LAN_BEACON_PORT) != 0) return;
  if (znet_lan_beacon_listen_pump(g_lan_beacon_listen) <= 0 || g_lc.room_count == 0 || g_list_active) return;
  for (int i = 0; i < g_lc.room_count; ++i)
    if (g_lc.rooms[i].rtt_ms < 0) {
      lobby_list_rtt_start(false);
      return;
    }
}

// The waiting room's UDP round trip to the other member (two-seat rooms).
void pump_room_rtt() {
  const bool wanted = g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && !using_server_input_relay();
  if (!wanted) {
    znet_rtt_probe_close(&g_rtt_probe);
    return;
  }
  if (g_host_adv_state == 3) return;  // STUN holds the port
  if (!g_rtt_probe) {
    const bool bind_own = g_lc.bind_endpoint[0] && (g_lc.is_host || s_join.max_slots <= 2);
    if (znet_rtt_probe_open(&g_rtt_probe, bind_own ? g_lc.bind_endpoint : nullptr) != 0) return;
  }
  if (!znet_rtt_probe_peer_known(g_rtt_probe)) {
    const char* peer = !endpoint_port_is_zero(s_join.peer_endpoint) ? s_join.peer_endpoint
                       : (!g_lc.is_host && !endpoint_port_is_zero(s_join.host_endpoint)) ? s_join.host_endpoint
                                                                                           : nullptr;
    if (peer) znet_rtt_probe_set_peer(g_rtt_probe, peer);
  }
  uint32_t rtt = 0;
  while (znet_rtt_probe_pump(g_rtt_probe, &rtt) > 0) {
    const PsxLobbyMember* peer = first_peer_member();
    if (peer) lobby_rtt_store_for_peer(peer->player_id, int(rtt));
    if (!g_lc.is_host && g_lc.connected) send_signal_to("", 102, 0, std::to_string(rtt).c_str());
  }
  const int64_t now = now_ms();
  if (now >= g_lc.next_room_ping_ms && znet_rtt_probe_peer_known(g_rtt_probe)) {
    znet_rtt_probe_ping(g_rtt_probe);
    g_lc.next_room_ping_ms = now + 2500;
  }
}


void ice_rtt_reset() {
  znet_ice_rtt_close(&g_ice_rtt);
  g_ice_rtt_peer[0] = g_ice_rtt_path[0] = '\0';
  g_ice_rtt_force = 0;
  g_ice_rtt_log_ms = g_ice_rtt_path_ms = 0;
  g_ice_rtt_last = -1;
}

bool ice_rtt_wanted() {
  return g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && g_lc.member_count >= 2 &&
         !(g_lc.caps.valid && g_lc.caps.relay && g_lc.caps.relay_via_ice);
}

void ice_rtt_emit(const ZNetIceSignal* sig, void*) {
  if (sig && g_ice_rtt_peer[0]) send_signal_to(g_ice_rtt_peer, int(sig->kind), sig->flag, sig->text);
}

// The waiting room's ICE round trip to the other member over the path a
// match would take (the hub measures instead in a relay-over-ICE room).
void pump_ice_rtt() {
  if (!(g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && g_lc.member_count >= 2)) {
    ice_rtt_reset();
    if (g_ice_rtt_accepting && !g_lc.launch_pending && !g_lc.launch_active) g_lc.signal_accept = 0;
    g_ice_rtt_accepting = 0;
    return;
  }
  if (g_lc.caps.valid && g_lc.caps.relay && g_lc.caps.relay_via_ice) {
    ice_rtt_reset();
    return;
  }
  if (!g_lc.turn.valid) {
    if (!g_lc.turn_requested && g_lc.connected) request_turn();
    return;
  }
  const int force = g_lc.caps.valid ? g_lc.caps.force_turn : 0;
  const PsxLobbyMember* peer = first_peer_member();
  if (!peer) {
    ice_rtt_reset();
    return;
  }
  if (!g_lc.signal_accept) g_ice_rtt_accepting = 1;
  g_lc.signal_accept = 1;
  if (g_ice_rtt && (std::strcmp(g_ice_rtt_peer, peer->player_id) != 0 || g_ice_rtt_force != force)) {
    ice_rtt_reset();
    g_lc.signals.clear();
  }
  if (!g_ice_rtt) {
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    ZNetIceConfig cfg{};
    // Without a STUN server from the lobby only host candidates are gathered.
    cfg.stun_host = t.stun_host[0] ? t.stun_host : nullptr;
    cfg.stun_port = uint16_t(t.stun_port > 0 ? t.stun_port : 3478);
    const bool turn = t.turn_host[0] && t.username[0] && t.password[0];
    if (turn) {
      cfg.turn_host = t.turn_host;
      cfg.turn_port = uint16_t(t.turn_port > 0 ? t.turn_port : 3478);
      cfg.turn_user = t.username;
      cfg.turn_password = t.password;
    }
    cfg.controlling = uint8_t(g_lc.is_host ? 1 : 0);
    cfg.force_relay = uint8_t(force ? 1 : 0);
    ZNetIpv4Entry local[1];
    if (znet_ipv4_enumerate(local, 1) >= 1) cfg.bind_address = local[0].address;
    if (force && !turn) return;
    copy(g_ice_rtt_peer, sizeof g_ice_rtt_peer, peer->player_id);
    if (znet_ice_rtt_open(&g_ice_rtt, &cfg, ice_rtt_emit, nullptr) != 0) {
      g_ice_rtt_peer[0] = '\0';
      return;
    }
    g_ice_rtt_force = force;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", g_lc.is_host ? 1 : 0,
                 force ? 1 : 0);
  }
  while (!g_lc.signals.empty()) {
    const Signal& in = g_lc.signals.front();
    ZNetIceSignal sig{};
    sig.kind = uint32_t(in.type == 1 ? 2 : in.type == 3 ? 4 : in.type);
    sig.flag = in.flag;
    copy(sig.text, sizeof sig.text, in.text.substr(0, sizeof sig.text - 1).c_str());
    znet_ice_rtt_push_signal(g_ice_rtt, &sig);
    g_lc.signals.pop_front();
  }
  znet_ice_rtt_pump(g_ice_rtt);
  const int rtt = znet_ice_rtt_ms(g_ice_rtt);
  if (rtt >= 0) {
    g_ice_rtt_last = rtt;
    lobby_rtt_store_for_peer(g_ice_rtt_peer, rtt);
    if (!g_lc.is_host && rtt != g_ice_rtt_sent && send_signal_to("", 102, 0, std::to_string(rtt).c_str()) == 0)
      g_ice_rtt_sent = rtt;
  }
  char path[16];
  znet_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
  const int64_t now = now_ms();
  if (now - g_ice_rtt_log_ms >= 3000) {
    g_ice_rtt_log_ms = now;
    std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                 znet_ice_state_name(znet_ice_rtt_state(g_ice_rtt)), path, rtt);
  }
  const char* label = std::strcmp(path, "host") == 0 || std::strcmp(path, "srflx") == 0 ||
                              std::strcmp(path, "prflx") == 0
                          ? "direct"
                      : std::strcmp(path, "relay") == 0  ? "relay"
                      : std::strcmp(path, "failed") == 0 ? "fail"
                                                         : nullptr;
  if (label && g_lc.member_count == 2 &&
      (std::strcmp(label, g_ice_rtt_path) != 0 || now - g_ice_rtt_path_ms >= 10000)) {
    queue_send(std::string("{\"op\":\"path_report\",\"path\":\"") + label + "\"}");
    flush_queue();
    copy(g_ice_rtt_path, sizeof g_ice_rtt_path, label);
    g_ice_rtt_path_ms = now;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", label);
  }
}

// Pings every listed room (or those whose round trip is unknown) at up to
// five endpoints each: the one heard on the LAN, its LAN endpoints on this
// machine's /24 networks, its other private LAN endpoints, its host endpoint.
void lobby_list_rtt_start(bool probe_all) {
  list_rtt_close();
  if (g_lc.room_count == 0) return;
  if (!g_lan_beacon_listen) znet_lan_beacon_listen_open(&g_lan_beacon_listen, ZNET_LAN_BEACON_PORT);
  if (g_lan_beacon_listen) znet_lan_beacon_listen_pump(g_lan_beacon_listen);
  if (znet_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0) return;
  ZNetIpv4Entry local[16];
  const int nlocal = znet_ipv4_enumerate(local, 16);
  std::vector<std::string> nets;
  for (int i = 0; i < nlocal && nets.size() < 8; ++i) {
    if (!host_is_private(local[i].address)) continue;
    const std::string a = local[i].address;
    nets.push_back(a.substr(0, a.rfind('.') + 1));
  }
  for (int i = 0; i < g_lc.room_count; ++i) {
    PsxLobbyRoomRow& r = g_lc.rooms[i];
    if (probe_all) r.rtt_ms = -1;
    if (r.rtt_ms >= 0) continue;
    std::vector<std::string> cands;
    auto add = [&](const std::string& e) {
      if (cands.size() < 5 && !e.empty() && std::find(cands.begin(), cands.end(), e) == cands.end()) cands.push_back(e);
    };
    char heard[64];
    if (g_lan_beacon_listen && znet_lan_beacon_lookup(g_lan_beacon_listen, r.lobby_id, heard, sizeof heard) == 1 &&
        !endpoint_port_is_zero(heard))
      add(heard);
    auto private_lan = [&](const char* e) {
      char host[64];
      endpoint_host(e, host, sizeof host);
      return host_is_private(host) && endpoint_port(e) > 0;
    };
    for (int k = 0; k < r.lan_count; ++k) {
      if (!private_lan(r.lan_endpoints[k])) continue;
      const std::string e = r.lan_endpoints[k];
      for (const std::string& net : nets)
        if (e.rfind(net, 0) == 0) add(e);
    }
    for (int k = 0; k < r.lan_count; ++k)
      if (private_lan(r.lan_endpoints[k])) add(r.lan_endpoints[k]);
    if (!endpoint_port_is_zero(r.host_endpoint)) add(r.host_endpoint);
    for (const std::string& e : cands) {
      if (g_list_pending_count >= 160) break;
      uint64_t sent = 0;
      if (znet_rtt_probe_set_peer(g_list_rtt_probe, e.c_str()) != 0 || znet_rtt_probe_ping_ts(g_list_rtt_probe, &sent) != 0)
        continue;
      g_list_pending[g_list_pending_count++] = {1, sent, i, g_list_rtt_probe->peer};
    }
  }
  if (g_list_pending_count == 0) {
    list_rtt_close();
    return;
  }
  g_list_active = 1;
  g_list_deadline_ms = now_ms() + 1500;
}

void pump_list_rtt() {
  if (!g_list_active) return;
  uint32_t rtt = 0;
  uint64_t echoed = 0;
  sockaddr_in from{};
  while (znet_rtt_probe_pump_from(g_list_rtt_probe, &rtt, &echoed, &from) > 0) {
    for (int i = 0; i < g_list_pending_count; ++i) {
      const ListProbe& lp = g_list_pending[i];
      if (!lp.active || lp.token != echoed || lp.peer.sin_addr.s_addr != from.sin_addr.s_addr ||
          lp.peer.sin_port != from.sin_port)
        continue;
      const int room = g_list_pending[i].room;
      if (room < g_lc.room_count && g_lc.rooms[room].rtt_ms < 0) g_lc.rooms[room].rtt_ms = int(rtt);
      for (int k = 0; k < g_list_pending_count; ++k)
        if (g_list_pending[k].room == room) g_list_pending[k].active = 0;
      break;
    }
  }
  bool any = false;
  for (int i = 0; i < g_list_pending_count && !any; ++i) any = g_list_pending[i].active != 0;
  if (!any || now_ms() >= g_list_deadline_ms) list_rtt_close();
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

}  // namespace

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
  reset_keep_identity();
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
  reset_keep_identity();
}

bool psx_lobby_connected() { return g_lc.socket >= 0 && g_lc.connected; }
bool psx_lobby_connecting() { return g_lc_tcp_connecting.load() != 0 || g_connect_thread_valid; }
bool psx_lobby_ws_open() { return g_lc.ws_open != 0; }

void psx_lobby_set_display_name(const char* name) {
  copy(g_lc.display_name, sizeof g_lc.display_name, name);
  if (g_lc.connected && g_lc.ws_open) queue_hello();
}

void psx_lobby_set_game(const char* name, const char* version) {
  copy(g_lc.game_name, sizeof g_lc.game_name, name);
  copy(g_lc.game_version, sizeof g_lc.game_version, version && version[0] ? version : "0.1.1");
}

void psx_lobby_set_game_version(const char* version) {
  copy(g_lc.game_version, sizeof g_lc.game_version, version && version[0] ? version : "0.1.1");
}

const char* psx_lobby_player_id() { return g_lc.player_id; }
const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_game_version() { return g_lc.game_version; }

int psx_lobby_request_list() {
  if (!g_lc.connected) return -1;
  g_list_probe_all = 1;
  send_list();
  return 0;
}

int psx_lobby_room_count() { return g_lc.room_count; }
const PsxLobbyRoomRow* psx_lobby_room(int index) {
  return index >= 0 && index < g_lc.room_count ? &g_lc.rooms[index] : nullptr;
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
  else if (std::strcmp(op, "signal") == 0)
    on_signal(m);
  else if (std::strcmp(op, "created") == 0)
    enter_room(m, true);
  else if (std::strcmp(op, "joined") == 0)
    enter_room(m, false);
  else if (std::strcmp(op, "lobby_update") == 0)
    on_lobby_update(m);
  else if (std::strcmp(op, "seat_swap_ask") == 0)
    on_seat_swap_ask(m);
  else if (std::strcmp(op, "seat_swap_result") == 0)
    g_lc.swap_outgoing = lobby_json_bool(m, "accept", 0) ? 2 : -1;
  else if (std::strcmp(op, "server_chat") == 0)
    on_chat(m, true);
  else if (std::strcmp(op, "chat") == 0)
    on_chat(m, false);
  else if (std::strcmp(op, "launch") == 0)
    on_launch(m);
  else if (automatch_handle_op(op, m))
    return;
  else if (std::strcmp(op, "error") == 0)
    on_error(m);
  else if (std::strcmp(op, "lobby_closed") == 0 || std::strcmp(op, "left") == 0 || std::strcmp(op, "kicked") == 0)
    leave_room_state();
}

// The spectator preference a created room is announced with (kept across
// rooms and connections).
int s_allow_spectators_pref = 0;

void psx_lobby_set_allow_spectators(int allow) { s_allow_spectators_pref = allow ? 1 : 0; }
int psx_lobby_allow_spectators_pref() { return s_allow_spectators_pref; }

int psx_lobby_create(const char* name, const char* password, const PsxLobbyMatchCaps* caps, const char* host_bind) {
  if (!g_lc.connected) return -1;
  const char* bind = host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777";
  g_lc.last_error[0] = '\0';
  g_lc.need_count = g_lc.need_can_transfer = 0;
  std::string m = "{\"op\":\"create\",\"name\":\"" + esc(name && name[0] ? name : "Lobby", 262) +
                  "\",\"game_name\":\"" + esc(g_lc.game_name[0] ? g_lc.game_name : "Game", 134) +
                  "\",\"game_version\":\"" + esc(g_lc.game_version, 134) + "\",\"password\":\"" +
                  esc(password, 262) + "\",\"max_slots\":" + std::to_string(psx_lobby_max_slots()) +
                  ",\"allow_spectators\":" + (s_allow_spectators_pref ? "true" : "false") + ",\"host_bind\":\"" + esc(bind, 134) + "\",\"display_name\":\"" +
                  esc(g_lc.display_name[0] ? g_lc.display_name : "Host", 134) + "\",\"disc_fp\":\"" +
                  esc(psx_lobby_disc_fp(), 150) + "\"";
  if (caps && caps->valid) {
    char text[9700];
    if (psx_lobby_encode_match_caps(caps, text, sizeof text) == 0) return -1;
    m += text;
  }
  if (!queue_send(m + "}")) return -1;
  flush_queue();
  if (caps && caps->valid) g_lc.caps = *caps;
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, bind);
  return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
  if (!g_lc.connected || !lobby_id || !lobby_id[0]) return -1;
  const char* bind = guest_bind && guest_bind[0] ? guest_bind : "0.0.0.0:7778";
  g_lc.last_error[0] = '\0';
  g_lc.need_count = g_lc.need_can_transfer = 0;
  std::string offer;
  if (s_mod_offer.present) {
    if (s_mod_offer.count < 0) return -1;
    if (s_mod_offer.count > 0) {
      // A package that fails its checks, or more than fit, fails the join
      // before anything is sent.
      char pkgs[8911];
      if (s_mod_offer.count > 12 ||
          !psx_lobby_append_mod_pkg_array(pkgs, sizeof pkgs, s_mod_offer.pkgs, s_mod_offer.count))
        return -1;
      offer = std::string(",\"mod_offer\":{\"pkgs\":") + pkgs + "}";
    }
  }
  std::string m = "{\"op\":\"join\",\"lobby_id\":\"" + esc(lobby_id, 86) + "\",\"password\":\"" +
                        esc(password, 262) + "\",\"guest_bind\":\"" + esc(bind, 134) + "\",\"display_name\":\"" +
                        esc(g_lc.display_name[0] ? g_lc.display_name : "Guest", 134) + "\",\"game_name\":\"" +
                        esc(g_lc.game_name, 134) + "\",\"game_version\":\"" + esc(g_lc.game_version, 134) +
                        "\",\"disc_fp\":\"" + esc(psx_lobby_disc_fp(), 150) + "\"";
  m += offer + "}";
  if (!queue_send(m)) return -1;
  flush_queue();
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, bind);
  return 0;
}

int psx_lobby_leave() {
  if (!g_lc.connected) return -1;
  if (g_host_relay) znet_host_relay_leave(g_host_relay);
  queue_send("{\"op\":\"leave\"}");
  flush_queue();
  leave_room_state();
  return 0;
}

int psx_lobby_send_chat(const char* text) {
  if (!g_lc.connected || !g_lc.in_room || !text || !text[0]) return -1;
  if (!queue_send("{\"op\":\"chat\",\"text\":\"" + esc(text, 518) + "\"}")) return -1;
  flush_queue();
  return 0;
}

int psx_lobby_chat_count() { return int(g_lc.chat.size()); }
const PsxLobbyChatLine* psx_lobby_chat_get(int index) {
  return index >= 0 && size_t(index) < g_lc.chat.size() ? &g_lc.chat[size_t(index)] : nullptr;
}

int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
  if (!g_lc.connected) return -1;
  const ChatReportContext ctx{g_lc.game_name, g_lc.game_version, "psx", g_lc.url_host,
                              g_lc.in_room ? s_join.lobby_id : "", g_lc.in_room ? "lobby" : "server"};
  char out[2048];
  if (znet_chat_report_build(out, sizeof out, mids, count, reason, note, &ctx) == 0) return -1;
  if (!queue_send(out)) return -1;
  flush_queue();
  return 0;
}

int psx_lobby_in_lobby() { return g_lc.in_room; }
int psx_lobby_is_host() { return g_lc.is_host; }
int psx_lobby_member_count() { return g_lc.member_count; }
int psx_lobby_member_get(int index, PsxLobbyMember* out) {
  if (!out || index < 0 || index >= g_lc.member_count) return 0;
  *out = g_lc.members[index];
  return 1;
}

const char* psx_lobby_default_url() { return kDefaultUrl; }

void psx_lobby_pump() {
  am_probe_pump();
  pump_host_relay();
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  if (g_lc.connected && g_lc.in_room) update_host_ice();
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
  pump_room_rtt();
  pump_ice_rtt();
  pump_list_rtt();
}

int psx_lobby_ice_rtt_ms() { return g_ice_rtt ? g_ice_rtt_last : -1; }
const char* psx_lobby_ice_rtt_path() { return g_ice_rtt_path; }

void psx_lobby_set_ice_signal_accept(int accept) { g_lc.signal_accept = accept ? 1 : 0; }
void psx_lobby_clear_signals() { g_lc.signals.clear(); }

int psx_lobby_member_latency_ms(int slot) {
  const int base = psx_lobby_spectator_slot_base();
  int index = -1;
  if (slot >= 0 && slot <= 7)
    index = slot;
  else if (slot >= base && slot <= base + 3)
    index = 8 + slot - base;
  if (index < 0) return -1;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (g_lc.player_id[0] && std::strcmp(g_lc.members[i].player_id, g_lc.player_id) == 0) {
      if (g_lc.members[i].slot == slot) return -1;
      break;
    }
  return g_lc.latency_ms[index];
}

int psx_lobby_host_relay_status(ZNetHostRelayStatus* out) {
  if (!out) return 0;
  *out = ZNetHostRelayStatus{};
  if (g_host_relay) znet_host_relay_status(g_host_relay, out);
  return out->mode;
}

void psx_lobby_host_relay_release_port() {
  if (g_host_relay) znet_host_relay_release_port(g_host_relay);
}

int psx_lobby_poll_signal(int* type, uint8_t* flag, char* text, size_t size) {
  if (type) *type = 0;
  if (flag) *flag = 0;
  if (text && size) text[0] = '\0';
  if (g_lc.signals.empty()) return 0;
  const Signal s = g_lc.signals.front();
  g_lc.signals.pop_front();
  if (type) *type = s.type;
  if (flag) *flag = s.flag;
  if (text && size) copy(text, size, s.text.c_str());
  return 1;
}

int psx_lobby_send_signal(int type, int flag, const char* text) { return send_signal_to("", type, flag, text); }

int psx_lobby_request_turn_credentials() {
  if (!g_lc.connected) return -1;
  request_turn();
  return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() { return &g_lc.turn; }
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &s_join; }
void psx_lobby_set_last_error(const char* text) { copy(g_lc.last_error, sizeof g_lc.last_error, text ? text : ""); }
const char* psx_lobby_last_error() { return g_lc.last_error; }

// ---- Automatch operations

int psx_lobby_automatch_request_rulesets() {
  if (!g_lc.connected || !g_lc.game_name[0]) return -1;
  if (g_am.rulesets_requested) return 0;
  if (queue_send("{\"op\":\"automatch_rulesets\",\"game_name\":\"" + esc(g_lc.game_name, 134) + "\"}"))
    g_am.rulesets_requested = 1;
  return 0;
}

bool psx_lobby_automatch_available() { return g_am.available && g_am.ruleset_count > 0; }
int psx_lobby_automatch_ruleset_count() { return g_am.ruleset_count; }
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyAutomatchRuleset* out) {
  if (!out || index < 0 || index >= g_am.ruleset_count) return 0;
  *out = g_am.rulesets[index];
  return 1;
}

int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
  if (!g_lc.connected || g_am.state == 1 || g_am.state == 2 || g_am.state == 3 || g_am.queue_pending) return -1;
  const char* id = ruleset_id && ruleset_id[0] ? ruleset_id : (g_am.ruleset_count ? g_am.rulesets[0].id : nullptr);
  if (!id) return -1;
  if (std::strlen(psx_lobby_disc_fp()) != 64) {
    am_fail("this build cannot fingerprint its disc, so it cannot queue");
    return -1;
  }
  std::string exempt = "[";
  const std::string list = exemptions ? exemptions : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";\n", start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = list.substr(start, end - start);
    if (!piece.empty() && piece.size() < 160) {
      if (exempt.size() > 1) exempt += ',';
      exempt += "\"" + esc(piece.c_str(), 318) + "\"";
    }
    start = end + 1;
  }
  exempt += "]";
  if (exempt.size() > 767) {
    am_fail("too many mod exemptions to declare");
    return -1;
  }
  if (g_am.rtt_ms < 0) am_probe_send();
  std::string m = "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"" + esc(g_lc.game_name, 134) +
                  "\",\"game_version\":\"" + esc(g_lc.game_version, 134) + "\",\"disc_fp\":\"" +
                  psx_lobby_disc_fp() + "\",\"ruleset_id\":\"" + esc(id, 102) +
                  "\",\"max_slots\":2}],\"mods_enabled\":" + (mods_enabled ? "true" : "false") +
                  ",\"mod_exempt\":" + exempt;
  if (g_am.rtt_ms >= 0) m += ",\"rtt_ms\":" + std::to_string(g_am.rtt_ms);
  if (!queue_send(m + "}")) return -1;
  g_am.rtt_sent = g_am.rtt_ms >= 0;
  g_am.error[0] = '\0';
  g_am.queue_pending = 1;
  flush_queue();
  return 0;
}

int psx_lobby_automatch_cancel() {
  if (!g_lc.connected) return -1;
  queue_send("{\"op\":\"automatch_cancel\"}");
  flush_queue();
  return 0;
}

int psx_lobby_automatch_accept(int accept) {
  if (!g_lc.connected || g_am.state != 2) return -1;
  queue_send("{\"op\":\"automatch_accept\",\"match_id\":\"" + esc(g_am.found.match_id, 86) +
             "\",\"accept\":" + (accept ? "true" : "false") + "}");
  flush_queue();
  if (accept) {
    g_am.state = 3;
  } else {
    am_clear_offer();
    g_am.found.match_id[0] = '\0';
  }
  return 0;
}

int psx_lobby_automatch_state() { return g_am.state; }
int psx_lobby_automatch_queued_secs() { return g_am.queued_secs; }
int psx_lobby_automatch_pool() { return g_am.pool; }
int psx_lobby_automatch_room() { return g_am.automatch_room; }
const char* psx_lobby_automatch_error() { return g_am.error; }
int psx_lobby_automatch_rtt() { return g_am.rtt_ms; }

int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out) {
  if (!out || g_am.state != 2) return 0;
  *out = g_am.found;
  const int64_t left = g_am.answer_deadline_ms ? g_am.answer_deadline_ms - now_ms() : 0;
  out->accept_secs = left > 0 ? int32_t((left + 999) / 1000) : 0;
  return 1;
}

void psx_lobby_automatch_refuse_local(const char* reason) { am_fail(reason); }

// ---- Readiness, start, launch and the ICE hand-over

namespace {

std::string ready_text(int ready) {
  std::string m = std::string("{\"op\":\"set_ready\",\"ready\":") + (ready ? "true" : "false");
  auto b = [](int32_t v) { return v ? "true" : "false"; };
  if (s_bios_offer.present) {
    char crc[16] = "";
    if (s_bios_offer.can_scph1001) netplay_bios_format_crc(s_bios_offer.retail_crc, crc, sizeof crc);
    m += std::string(",\"bios_offer\":{\"v\":1,\"prefer\":\"") +
         (s_bios_offer.prefer_openbios ? "openbios" : "scph1001") + "\",\"can_openbios\":" +
         b(s_bios_offer.can_openbios) + ",\"can_scph1001\":" + b(s_bios_offer.can_scph1001) +
         ",\"retail_crc\":\"" + crc + "\"}";
  }
  if (s_memcard_offer.present)
    m += std::string(",\"memcard_offer\":{\"v\":1,\"has_card\":") + b(s_memcard_offer.has_card) +
         ",\"share\":" + b(s_memcard_offer.share) + "}";
  return m + "}";
}

bool start_text(const PsxLobbyMatchCaps* caps, std::string* out) {
  *out = "{\"op\":\"start\"";
  if (caps && caps->valid) {
    char text[9700];
    if (psx_lobby_encode_match_caps(caps, text, sizeof text) == 0) return false;
    *out += text;
  }
  *out += "}";
  return out->size() <= 9646;
}

bool sendable(bool host_only) { return g_lc.connected && g_lc.in_room && (!host_only || g_lc.is_host); }

int send_now(const std::string& m) {
  if (!queue_send(m)) return -1;
  flush_queue();
  return 0;
}

}  // namespace

int psx_lobby_set_ready(int ready) {
  if (!sendable(false)) return -1;
  queue_send(ready_text(ready));
  flush_queue();
  return 0;
}

int psx_lobby_ready_message(int ready, char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  const std::string m = ready_text(ready);
  if (m.size() + 1 > size) return -1;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return 0;
}

int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  std::string m;
  if (!start_text(caps, &m) || m.size() + 1 > size) return -1;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return 0;
}

int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* error, size_t error_size) {
  if (!token || token_size < 9) return -1;
  token[0] = '\0';
  if (crc) *crc = 0;
  if (error && error_size) error[0] = '\0';
  NetplayBiosSettleEntry entries[13];
  int count = 0;
  const bool local_offer = s_bios_offer.present && g_lc.player_id[0];
  for (int i = 0; i < g_lc.member_count && count < 12; ++i) {
    const PsxLobbyMember& mb = g_lc.members[i];
    if (!mb.player_id[0] && !mb.display_name[0]) continue;
    if (local_offer && std::strcmp(mb.player_id, g_lc.player_id) == 0) continue;
    entries[count++] = {uint32_t(mb.bios_present), uint32_t(mb.bios_can_openbios), uint32_t(mb.bios_can_scph1001),
                        uint32_t(mb.bios_prefer_openbios), mb.bios_retail_crc,
                        uint32_t(g_lc.host_player_id[0] && std::strcmp(mb.player_id, g_lc.host_player_id) == 0)};
  }
  if (local_offer)
    entries[count++] = {uint32_t(s_bios_offer.present), uint32_t(s_bios_offer.can_openbios),
                        uint32_t(s_bios_offer.can_scph1001), uint32_t(s_bios_offer.prefer_openbios),
                        s_bios_offer.retail_crc, uint32_t(g_lc.is_host)};
  const NetplayBiosSettleResult r = netplay_bios_settle(entries, count);
  if (r.choice == 2) {
    netplay_bios_describe_refusal(r, entries, count, error, error_size);
    return 1;
  }
  std::snprintf(token, token_size, "%s", netplay_bios_token(r.choice));
  if (crc) *crc = r.choice == 1 ? r.retail_crc : 0;
  return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
  if (!sendable(true)) return -1;
  PsxLobbyMatchCaps copy_caps{};
  const bool valid = caps && caps->valid;
  if (valid) {
    copy_caps = *caps;
    if (!copy_caps.session_bios[0]) {
      char token[16], error[192];
      uint32_t crc = 0;
      if (psx_lobby_settle_session_bios(token, sizeof token, &crc, error, sizeof error) != 0) {
        copy(g_lc.last_error, sizeof g_lc.last_error, error);
        return -1;
      }
      copy(copy_caps.session_bios, sizeof copy_caps.session_bios, token);
      copy_caps.session_bios_crc = crc;
    }
    copy_caps.relay_via_ice = copy_caps.relay && psx_lobby_relay_via_ice_pref() && znet_host_ice_available();
  }
  std::string m;
  if (!start_text(valid ? &copy_caps : nullptr, &m)) return -1;
  if (send_now(m) != 0) return -1;
  if (valid) g_lc.caps = copy_caps;
  return 0;
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
  if (!sendable(true) || !caps || !caps->valid) return -1;
  char text[9700];
  if (psx_lobby_encode_match_caps(caps, text, sizeof text) == 0) return -1;
  // The caps keys follow "op" directly: `,"match_caps":{...}`.
  if (send_now(std::string("{\"op\":\"set_match_caps\"") + text + "}") != 0) return -1;
  g_lc.caps = *caps;
  return 0;
}

void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
  if (caps)
    g_lc.caps = *caps;
  else
    default_caps(&g_lc.caps);
}

const PsxLobbyMatchCaps* psx_lobby_local_match_caps() { return &g_lc.caps; }

// ---- Seats

int psx_lobby_spectator_slot_base() { return s_join.spectator_slot_base > 0 ? s_join.spectator_slot_base : 64; }
int psx_lobby_spectator_slot(int place) { return place >= 0 && place < 4 ? psx_lobby_spectator_slot_base() + place : -1; }
bool psx_lobby_seat_valid(int slot) {
  const int base = psx_lobby_spectator_slot_base();
  return (slot >= 0 && slot <= 7) || (slot >= base && slot <= base + 3);
}

int psx_lobby_kick(int slot) {
  if (!sendable(true) || !psx_lobby_seat_valid(slot)) return -1;
  queue_send("{\"op\":\"kick\",\"slot\":" + std::to_string(slot) + "}");
  flush_queue();
  return 0;
}

int psx_lobby_move_member(int from_slot, int to_slot) {
  if (!sendable(true) || !psx_lobby_seat_valid(from_slot) || !psx_lobby_seat_valid(to_slot) || from_slot == to_slot)
    return -1;
  queue_send("{\"op\":\"move\",\"from_slot\":" + std::to_string(from_slot) + ",\"to_slot\":" + std::to_string(to_slot) +
             "}");
  flush_queue();
  return 0;
}

int psx_lobby_seat_move_self(int to_slot) {
  if (!sendable(false) || !psx_lobby_seat_valid(to_slot)) return -1;
  queue_send("{\"op\":\"seat_move\",\"to_slot\":" + std::to_string(to_slot) + "}");
  flush_queue();
  return 0;
}

int psx_lobby_seat_swap_request(int target_slot) {
  if (!sendable(false) || !psx_lobby_seat_valid(target_slot) || g_lc.swap_outgoing == 1) return -1;
  queue_send("{\"op\":\"seat_swap_request\",\"target_slot\":" + std::to_string(target_slot) + "}");
  flush_queue();
  g_lc.swap_outgoing = 1;
  return 0;
}

int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_slot) {
  if (!g_lc.swap_incoming) return 0;
  if (name && size) copy(name, size, g_lc.swap_asker_name);
  if (from_slot) *from_slot = g_lc.swap_from_slot;
  return 1;
}

int psx_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_incoming) return -1;
  g_lc.swap_incoming = 0;
  if (!sendable(false)) return -1;
  queue_send(std::string("{\"op\":\"seat_swap_answer\",\"accept\":") + (accept ? "true" : "false") +
             ",\"asker_player_id\":\"" + esc(g_lc.swap_asker_id, 86) + "\"}");
  flush_queue();
  return 0;
}

int psx_lobby_seat_swap_outgoing() { return g_lc.swap_outgoing; }
void psx_lobby_seat_swap_clear() {
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}
int psx_lobby_local_ready() { return g_lc.local_ready; }
bool psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_room && s_join.player_count > 1; }

// ---- Offers and mods

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
  s_bios_offer = offer ? *offer : PsxLobbyBiosOffer{};
  if (s_bios_offer.present && !s_bios_offer.can_openbios && !s_bios_offer.can_scph1001) s_bios_offer.can_openbios = 1;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &s_bios_offer; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
  s_memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{};
}
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &s_memcard_offer; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
  s_mod_offer = offer ? *offer : PsxLobbyModOffer{};
  s_mod_offer.count = s_mod_offer.count < 0 ? 0 : s_mod_offer.count > 12 ? 12 : s_mod_offer.count;
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &s_mod_offer; }

int psx_lobby_need_mods_count() { return g_lc.need_count; }
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out) {
  if (!out || index < 0 || index >= g_lc.need_count) return 0;
  *out = g_lc.need_mods[index];
  return 1;
}
bool psx_lobby_need_mods_can_transfer() { return false; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
void psx_lobby_mod_xfer_cancel() {}
int psx_lobby_mod_xfer_failed(char* out, size_t size) {
  if (out && size) out[0] = '\0';
  return 0;
}

// ---- Server chat and online players

int psx_lobby_send_server_chat(const char* text) {
  if (!g_lc.connected || !text || !text[0]) return -1;
  queue_send("{\"op\":\"server_chat\",\"game_name\":\"" + esc(g_lc.game_name, 134) + "\",\"text\":\"" + esc(text, 518) +
             "\"}");
  flush_queue();
  return 0;
}
int psx_lobby_set_blocks(const char* accounts) {
  if (!g_lc.connected) return -1;
  // Each id is a JSON string of its own (escaped): an id can never add keys
  // or end the message early.
  constexpr size_t kMaxArrayText = 10495;
  std::string array = "[";
  const std::string list = accounts ? accounts : "";
  size_t at = 0;
  while (accounts && at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    const std::string id = list.substr(at, end - at);
    at = end + 1;
    if (id.empty() || id.size() > 39) continue;
    const std::string quoted = "\"" + esc(id.c_str(), 39 * 6) + "\"";
    const size_t grown = array.size() + (array.size() > 1 ? 1 : 0) + quoted.size() + 1;
    if (grown > kMaxArrayText) continue;
    if (array.size() > 1) array += ",";
    array += quoted;
  }
  array += "]";
  if (!queue_send("{\"op\":\"set_blocks\",\"accounts\":" + array + "}")) return -1;
  flush_queue();
  return 0;
}
int psx_lobby_server_chat_count() { return int(g_lc.server_chat.size()); }
const PsxLobbyChatLine* psx_lobby_server_chat_get(int index) {
  return index >= 0 && size_t(index) < g_lc.server_chat.size() ? &g_lc.server_chat[size_t(index)] : nullptr;
}
int psx_lobby_online_count() { return g_lc.online_count; }
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}

// ---- The launch record

namespace {

void set_error(char* error, size_t size, const char* text) {
  if (error && size) copy(error, size, text);
}

// The player id, lobby address and server address a launch record carries.
int handoff_identity(const nlohmann::json& rec, char* error, size_t error_size) {
  const auto pid = rec.find("handoff_player_id");
  if (pid == rec.end() || (pid->is_string() && pid->get_ref<const std::string&>().empty())) g_lc.player_id[0] = '\0';
  else if (pid->is_string()) lobby_json_str(rec, "handoff_player_id", g_lc.player_id, sizeof g_lc.player_id);
  if (!g_lc.player_id[0]) {
    set_error(error, error_size, "the launch record names no player");
    return -1;
  }
  char url[256];
  lobby_json_str(rec, "handoff_lobby_url", url, sizeof url);
  if (url[0]) {
    char host[128], path[128];
    int port = 0;
    if (psx_lobby_parse_url(url, host, sizeof host, &port, path, sizeof path) == 0) {
      copy(g_lc.url_host, sizeof g_lc.url_host, host);
      g_lc.port = port;
    }
  }
  lobby_json_str(rec, "handoff_server_ip", g_lc.peer_address, sizeof g_lc.peer_address);
  return 0;
}

// Feeds one object of the record to the server-message handler; false
// when it is missing or not an object.
bool replay_object(const nlohmann::json& rec, const char* key) {
  const auto o = rec.find(key);
  if (o == rec.end() || !o->is_object()) return false;
  const std::string text = o->dump();
  psx_lobby_handle_server_json(text.c_str());
  return true;
}

}  // namespace

int psx_lobby_replay_room(const char* record, char* error, size_t error_size) {
  set_error(error, error_size, "");
  nlohmann::json rec;
  // A launch record nests its room messages one level below the record.
  if (!record || !lobby_json_parse(record, 256 * 1024, kMaxDepth + 2, &rec) || !rec.is_object()) {
    set_error(error, error_size, "the launch record is not readable");
    return -1;
  }
  if (handoff_identity(rec, error, error_size) != 0) return -1;
  if (!replay_object(rec, "handoff_seat")) {
    set_error(error, error_size, "the launch record has no seat");
    return -1;
  }
  replay_object(rec, "handoff_room");
  return 0;
}

int psx_lobby_ingest_record(const char* record, char* error, size_t error_size) {
  if (psx_lobby_replay_room(record, error, error_size) != 0) return -1;
  nlohmann::json rec;
  lobby_json_parse(record, 256 * 1024, kMaxDepth + 2, &rec);
  // A game process handed a record never created or joined the room itself:
  // the match binds where the launcher's create or join would have bound.
  if (!g_lc.bind_endpoint[0])
    copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, g_lc.is_host ? "0.0.0.0:7777" : "0.0.0.0:7778");
  if (!replay_object(rec, "handoff_launch")) {
    set_error(error, error_size, "the launch record has no launch");
    return -1;
  }
  if (!g_lc.launch_pending) {
    char text[256];
    std::snprintf(text, sizeof text, "the match could not be joined: %s",
                  g_lc.last_error[0] ? g_lc.last_error : "the launch was refused");
    set_error(error, error_size, text);
    return -1;
  }
  g_handoff_active = 1;
  return 0;
}

bool psx_lobby_handoff_active() { return g_handoff_active != 0; }
void psx_lobby_clear_handoff_active() { g_handoff_active = 0; }
void psx_lobby_handoff_set_for_tests(bool active) { g_handoff_active = active ? 1 : 0; }

int psx_lobby_launch_pending() { return g_lc.launch_pending; }
void psx_lobby_clear_launch_pending() { g_lc.launch_pending = 0; }
// A LAN room keeps its capabilities here too (the host's START, a guest's
// MODS), so the room's mod plan and settings read the same in both kinds of
// room.
const PsxLobbyMatchCaps* psx_lobby_match_caps() { return g_lc.in_room || ae_np_lan_mode() ? &g_lc.caps : nullptr; }

int psx_lobby_ice_hub_completed() {
  if (!g_host_ice) return 0;
  ZNetHostIceStatus st{};
  znet_host_ice_status(g_host_ice, &st);
  return st.peers_completed;
}

int psx_lobby_ice_available() { return znet_host_ice_available() ? 1 : 0; }

int psx_lobby_host_ice_status(ZNetHostIceStatus* out) {
  if (!out) return 0;
  *out = ZNetHostIceStatus{};
  if (g_host_ice) znet_host_ice_status(g_host_ice, out);
  return out->mode != 0 ? 1 : 0;
}

void psx_lobby_ice_discard() { ice_launch_discard(); }

int psx_lobby_ice_take_hub(ZNetIceHubSeat* out, int capacity) {
  if (!out || capacity <= 0) return -1;
  if (!g_il.held || !g_il.hub) {
    if (!g_il.error[0]) copy(g_il.error, sizeof g_il.error, "no ICE hub handover is pending");
    return -1;
  }
  // Every seat or none: a session given part of the hub could not reach the
  // rest, and the hand-over stays for a caller with room for all of them.
  if (capacity < g_il.seat_count) {
    std::snprintf(g_il.error, sizeof g_il.error, "output array too small for %d seats", g_il.seat_count);
    return -1;
  }
  const int n = g_il.seat_count;
  for (int i = 0; i < n; ++i) out[i] = g_il.seats[i];
  ice_handover_clear();
  return n;
}

ZNetIceAgent* psx_lobby_ice_take_guest_agent() {
  if (!g_il.held || g_il.hub || !g_il.guest_agent) {
    if (!g_il.error[0]) copy(g_il.error, sizeof g_il.error, "no ICE guest handover is pending");
    return nullptr;
  }
  ZNetIceAgent* a = g_il.guest_agent;
  ice_handover_clear();
  return a;
}

const char* psx_lobby_ice_launch_error() { return g_il.error; }
void psx_lobby_ice_destroy_agent(ZNetIceAgent* agent) { znet_host_ice_destroy_agent(agent); }
