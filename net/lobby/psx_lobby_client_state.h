// The lobby client's shared state: the connection, the room, the automatch
// ticket, the ICE hand-over and the probes, and the helpers the client's
// units call of one another. Private to net/lobby's client units.
#pragma once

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
#include "net/znet/znet_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_rtt_probe.h"
#include "net/znet/znet_stun.h"

namespace lobby_client {

constexpr size_t kMaxMessage = 17806;
constexpr size_t kFrameBuffer = 17823;
constexpr int kUpgradeLimitMs = 5000;
// After an answer without usable TURN credentials the pump waits this long
// before it asks again (the host relay's pause between its port retries):
// a lobby that has none to give is not asked once a frame.
constexpr int kTurnRetryMs = 5000;
constexpr int kMaxRooms = 32;
constexpr int kMaxSignals = 32;
constexpr int kChatRing = 64;
constexpr uint16_t kPublicStunPort = 19302;
constexpr const char* kDefaultUrl = "ws://127.0.0.1:8765";

// One incoming ICE signal as the lobby delivered it.
struct PsxLobbySignal {
  int32_t type;
  int32_t flag;
  char text[2048];  // at most 2,047 characters
};

struct PsxLobbyClient {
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
  // Monotonic time before which the pump does not ask for credentials again
  // (set by an answer that gave none; 0: no pause).
  int64_t turn_retry_ms = 0;
  // Incoming signals, a ring of kMaxSignals entries: taken from the head,
  // written at the tail; a full ring loses its oldest entry.
  PsxLobbySignal signals[kMaxSignals];
  int signal_head = 0, signal_tail = 0, signal_count = 0;
  char last_error[192] = "";
  int in_room = 0;
  int is_host = 0;
  char host_player_id[40] = "";
  PsxLobbyMember members[12];
  int member_count = 0;
  PsxLobbyChatLine chat[kChatRing];
  int chat_head = 0, chat_count = 0, chat_seq = 0;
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
  PsxLobbyChatLine server_chat[kChatRing];
  int server_chat_head = 0, server_chat_count = 0, server_chat_seq = 0;
  PsxLobbyOnlinePlayer online[64];
  int online_count = 0;
  // The endpoint the match binds (the host_bind or guest_bind of the last
  // create or join).
  char bind_endpoint[64] = "";
  int signal_accept = 0;
  int latency_ms[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int64_t next_room_ping_ms = 0;
};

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

// Round trips to the listed rooms: one batch of pings at a time.
struct ListProbe {
  int active;
  uint64_t token;  // the send time the answer echoes
  int room;
  sockaddr_in peer;  // pings sent in one millisecond share a token
};

// The ICE hand-over of an accepted launch over the host's hub.
struct PsxLobbyIceHandover {
  int held = 0;
  int hub = 0;
  int seat_count = 0;
  ZNetIceHubSeat seats[8];
  ZNetIceAgent* guest_agent = nullptr;
  int64_t stored_ms = 0;
  char error[200] = "";
};

struct PsxLobbyAutomatch {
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

constexpr int kMaxDepth = 16;

extern ZNetHostRelay* g_host_relay;
extern int g_host_adv_state;
extern int64_t g_host_adv_deadline_ms;
extern std::shared_ptr<StunJob> g_stun_job;
extern ZNetIceRtt* g_ice_rtt;
extern char g_ice_rtt_peer[40];
extern int g_ice_rtt_force;
extern int64_t g_ice_rtt_log_ms;
extern char g_ice_rtt_path[16];
extern int64_t g_ice_rtt_path_ms;
extern int g_ice_rtt_sent;
extern int g_ice_rtt_last;
extern ZNetRttProbe* g_rtt_probe;
extern ZNetLanBeacon* g_lan_beacon_pub;
extern ZNetRttProbe* g_list_rtt_probe;
extern ListProbe g_list_pending[160];
extern int g_list_pending_count;
extern int64_t g_list_deadline_ms;
extern int g_list_active;
extern int g_list_probe_all;
extern ZNetLanBeacon* g_lan_beacon_listen;
extern PsxLobbyBiosOffer s_bios_offer;
extern PsxLobbyMemcardOffer s_memcard_offer;
extern PsxLobbyModOffer s_mod_offer;
extern int g_handoff_active;
extern PsxLobbyIceHandover g_il;
extern ZNetHostIce* g_host_ice;
extern PsxLobbyClient g_lc;
extern PsxLobbyJoinInfo s_join;
extern PsxLobbyAutomatch g_am;
extern std::thread g_connect_thread;
extern bool g_connect_thread_valid;
extern std::atomic<int> g_connect_worker_fd;
extern std::atomic<SSL*> g_connect_worker_ssl;
extern std::atomic<int> g_connect_worker_rc;
extern std::atomic<int> g_connect_worker_gen;
extern std::atomic<int> g_connect_worker_done;
extern std::atomic<int> g_connect_cancel;
extern std::atomic<int> g_connect_gen;
extern std::atomic<int> g_lc_tcp_connecting;

void list_rtt_close();
int64_t now_ms();
void copy(char* out, size_t size, const char* text);
ssize_t lobby_recv(void* buf, size_t size);
int lobby_send_all(const void* data, size_t size);
int ws_send(int opcode, const void* payload, size_t length);
int ws_send_text(const std::string& text);
std::string esc(const char* text, size_t at_most);
void ice_handover_clear();
void ice_launch_discard();
void default_caps(PsxLobbyMatchCaps* c);
void ice_rtt_reset();
bool lobby_ice_rtt_close();
// True while the waiting room's ICE probe has (or will have) a peer to
// measure: a room of two or more, no launch, not relayed over ICE.
bool ice_rtt_wanted();
void lobby_client_reset_keep_identity();
void flush_queue();
bool queue_send(const std::string& text);
void send_list();
void request_turn();
// The pump's own request: only when none is outstanding, online, and past
// the pause that follows an answer without credentials.
void pump_request_turn();
void queue_hello();
bool parse_object(const char* text, nlohmann::json* out);
void on_welcome(const nlohmann::json& m);
void on_turn(const nlohmann::json& m);
void lobby_list_rtt_start(bool probe_all);
void on_lobby_list_rows(const nlohmann::json& m);
std::string joined_lan(const PsxLobbyRoomRow& r);
void on_lobby_list(const nlohmann::json& m);
void on_lobby_list_rows(const nlohmann::json& m);
void read_caps(const nlohmann::json& m);
void read_seats(const nlohmann::json& m);
void update_host_ice();
const PsxLobbyMember* member_by_id(const char* id);
int endpoint_port(const char* e);
bool endpoint_port_is_zero(const char* e);
int endpoint_host_port(const char* e, char* out, size_t size);
bool parse_ipv4_dotted(const char* text, uint8_t out[4]);
bool host_is_private(const char* host);
bool host_is_loopback(const char* host);
bool endpoint_is_public_ipv4(const char* e);
bool endpoint_is_loopback(const char* e);
bool using_server_input_relay();
void fill_peer_bind_from_join();
void rewrite_relay_endpoint(char* endpoint, size_t size);
void lobby_rtt_store_for_peer(const char* player_id, int rtt_ms);
const PsxLobbyMember* first_peer_member();
void lobby_lan_beacon_publish_update();
void on_signal(const nlohmann::json& m);
int send_signal_to(const char* to, int type, int flag, const char* text);
void host_ice_send_signal(const char* to, int kind, int flag, const char* text, void*);
int host_relay_send(const char* json, void*);
void update_host_ice();
void prepare_ice_handover();
void refuse_launch(const char* code);
void on_launch(const nlohmann::json& m);
void am_fail(const char* text);
void am_clear_offer();
void am_send_rtt();
int am_probe_send();
void am_probe_pump();
void am_ingest_probe(const nlohmann::json& m);
void am_read_pool(const nlohmann::json& m);
bool automatch_handle_op(const char* op, const nlohmann::json& m);
bool automatch_refusal(const char* code, const nlohmann::json& m);
void on_error(const nlohmann::json& m);
void read_seats(const nlohmann::json& m);
void read_caps(const nlohmann::json& m);
void enter_room(const nlohmann::json& m, bool host);
void on_lobby_update(const nlohmann::json& m);
void leave_room_state();
void on_chat(const nlohmann::json& m, bool server);
void on_seat_swap_ask(const nlohmann::json& m);
void close_socket();
bool drain_ws_pending();
int lobby_tcp_connect(const std::string& host, int port, int gen);
void lobby_connect_worker(int gen, std::string host, int port, bool tls);
void lobby_finish_connect_worker();
void pump_upgrade();
// Whether the host relay runs this pass (on a host it holds the game port).
bool host_relay_wanted();
void pump_host_relay();
// The incoming signal ring: a signal queued (the oldest dropped first when
// the ring is full), the oldest taken (false when none), the ring emptied.
void signal_ring_push(const PsxLobbySignal& signal);
bool signal_ring_pop(PsxLobbySignal* out);
void signal_ring_clear();
void stun_discover_worker(std::shared_ptr<StunJob> job);
void finish_host_advertisement();
void pump_host_advertisement();
void pump_stun_discovery();
void pump_lan_beacon();
void lobby_rtt_ensure();
void ice_rtt_reset();
bool ice_rtt_wanted();
void lobby_ice_rtt_emit(const ZNetIceSignal* sig, void*);
void pump_ice_rtt();
void lobby_list_rtt_start(bool probe_all);
void pump_list_rtt();
void pump_frames();

}  // namespace lobby_client
