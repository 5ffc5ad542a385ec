// The lobby client's peer paths: endpoints, the host relay and its
// advertisement, STUN discovery, the LAN beacon, the round-trip probes,
// ICE signals, the launch and its ICE hand-over, and the launch record.
#include "net/lobby/psx_lobby_client_state.h"

namespace lobby_client {

// Forgets the hand-over but its error text (the first cause is what is
// reported).
void ice_handover_clear() {
  char error[sizeof g_il.error];
  copy(error, sizeof error, g_il.error);
  g_il = PsxLobbyIceHandover{};
  copy(g_il.error, sizeof g_il.error, error);
}

void ice_launch_discard() {
  for (int i = 0; i < g_il.seat_count; ++i) znet_host_ice_destroy_agent(g_il.seats[i].agent);
  if (g_il.guest_agent) znet_host_ice_destroy_agent(g_il.guest_agent);
  ice_handover_clear();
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
// The host part (before the last ':', at most size - 1 characters) and the
// port when it works, else 0.
int endpoint_host_port(const char* e, char* out, size_t size) {
  const char* colon = e ? std::strrchr(e, ':') : nullptr;
  const size_t n = colon ? size_t(colon - e) : (e ? std::strlen(e) : 0);
  std::snprintf(out, size, "%.*s", int(n), e ? e : "");
  return endpoint_port(e);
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
  endpoint_host_port(e, host, sizeof host);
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
  endpoint_host_port(endpoint, host, sizeof host);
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

void lobby_lan_beacon_publish_update() {
  if (!g_lc.is_host || !s_join.lobby_id[0] || g_lc.launch_pending) return;
  char host[64];
  const int port = endpoint_host_port(g_lc.bind_endpoint, host, sizeof host);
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

void signal_ring_push(const PsxLobbySignal& signal) {
  if (g_lc.signal_count >= kMaxSignals) {
    g_lc.signal_head = (g_lc.signal_head + 1) % kMaxSignals;
    --g_lc.signal_count;
  }
  g_lc.signals[g_lc.signal_tail] = signal;
  g_lc.signal_tail = (g_lc.signal_tail + 1) % kMaxSignals;
  ++g_lc.signal_count;
}

bool signal_ring_pop(PsxLobbySignal* out) {
  if (g_lc.signal_count <= 0) return false;
  if (out) *out = g_lc.signals[g_lc.signal_head];
  g_lc.signal_head = (g_lc.signal_head + 1) % kMaxSignals;
  --g_lc.signal_count;
  return true;
}

void signal_ring_clear() { g_lc.signal_head = g_lc.signal_tail = g_lc.signal_count = 0; }

void on_signal(const nlohmann::json& m) {
  PsxLobbySignal s{};
  s.type = lobby_json_int(m, "type", 0);
  s.flag = lobby_json_int(m, "flag", 0);
  char* text = s.text;
  lobby_json_str(m, "text", s.text, sizeof s.text);
  char from[40];
  lobby_json_str(m, "from_player_id", from, sizeof from);
  if (s.type == 100 || s.type == 101) return;
  if (s.type == 102) {
    // A member's measured round trip to this one.
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end != text && v >= 0 && v <= 60000) lobby_rtt_store_for_peer(from, int(v));
    return;
  }
  if (znet_host_ice_sig_is_ours(s.type)) {
    // The hub takes signals only from seated players of this room.
    const PsxLobbyMember* mb = member_by_id(from);
    if (g_host_ice && mb && !mb->is_spectator && mb->slot >= 0) {
      // The hub learns the room's seats first, so a signal from a player who
      // joined in this same pass finds its agent.
      update_host_ice();
      znet_host_ice_push_signal(g_host_ice, from, mb->slot, s.type, uint8_t(s.flag), text);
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
  signal_ring_push(s);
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
  // Without a STUN server from the lobby the public one is asked.
  in.stun_host = stun ? g_lc.turn.stun_host : psx_lobby_public_stun_host();
  in.stun_port = uint16_t(stun ? (g_lc.turn.stun_port > 0 ? g_lc.turn.stun_port : 3478) : kPublicStunPort);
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
    if (active) pump_request_turn();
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
  } else {
    const bool server_relay = !s_join.transport_host && using_server_input_relay();
    const int count = s_join.player_count < 2 ? s_join.max_slots : s_join.player_count;
    const bool many = g_lc.is_host && count > 2 && !server_relay;
    const bool peer_missing = endpoint_port_is_zero(s_join.peer_endpoint);
    if (std::strcmp(transport, "ice_p2p") == 0 && !server_relay) {
      std::fprintf(stderr,
                   "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (§108; upgrade lobby server)\n");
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
        refuse_launch("missing_endpoints");
        return;
      }
    }
  }
  g_lc.last_error[0] = '\0';
  g_lc.launch_pending = 1;
  g_lc.launch_active = 1;
  lobby_ice_rtt_close();
  znet_rtt_probe_close(&g_rtt_probe);
  signal_ring_clear();
  g_lc.signal_accept = 1;
  znet_lan_beacon_close(&g_lan_beacon_pub);
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
}

// The netplay library's host relay: the host holds its game port open and
// reachable while a relayed room waits; a guest probes the host.
bool host_relay_wanted() {
  return g_lc.connected && g_lc.socket >= 0 && g_lc.in_room && g_lc.caps.valid && g_lc.caps.relay &&
         !g_lc.launch_pending && !s_join.local_is_spectator && !g_lc.caps.relay_via_ice &&
         (!g_lc.is_host || endpoint_port(g_lc.bind_endpoint) > 0);
}

void pump_host_relay() {
  if (!g_host_relay) g_host_relay = znet_host_relay_create();
  if (!g_host_relay) return;
  const int port = endpoint_port(g_lc.bind_endpoint);
  ZNetHostRelayInput in{};
  in.active = host_relay_wanted();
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
  lobby_lan_beacon_publish_update();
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
      return;
    }
    // Made again when missing (a launch closed it; the room waits again).
    if (!g_lan_beacon_pub) lobby_lan_beacon_publish_update();
    if (g_lan_beacon_pub) znet_lan_beacon_publish_tick(g_lan_beacon_pub);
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

// The waiting room's UDP round trip to the other member (two-seat rooms):
// the probe opened, aimed and pumped while it is wanted, else closed.
// A host whose relay runs leaves the game port to the relay, which binds it
// without address reuse and answers the guest's round-trip pings there; the
// host then learns the round trip from the guest's type-102 signal.
void lobby_rtt_ensure() {
  const bool wanted = g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && !using_server_input_relay() &&
                      !(g_lc.is_host && host_relay_wanted());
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

// Closes the waiting-room ICE probe; without a launch pending or taken its
// signals are no longer taken. Whether a launch is pending or taken.
bool lobby_ice_rtt_close() {
  ice_rtt_reset();
  const bool launch = g_lc.launch_pending || g_lc.launch_active;
  if (!launch) g_lc.signal_accept = 0;
  return launch;
}

bool ice_rtt_wanted() {
  return g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && g_lc.member_count >= 2 &&
         !(g_lc.caps.valid && g_lc.caps.relay && g_lc.caps.relay_via_ice);
}

// The probe's signals name no addressee: the server delivers them.
void lobby_ice_rtt_emit(const ZNetIceSignal* sig, void*) {
  if (sig) send_signal_to("", int(sig->kind), sig->flag, sig->text);
}

// The waiting room's ICE round trip to the other member over the path a
// match would take (the hub measures instead in a relay-over-ICE room).
void pump_ice_rtt() {
  if (!(g_lc.in_room && !g_lc.launch_pending && !g_lc.launch_active && g_lc.member_count >= 2)) {
    // Out of a waiting room with a peer nothing takes signals but a launch.
    lobby_ice_rtt_close();
    return;
  }
  if (g_lc.caps.valid && g_lc.caps.relay && g_lc.caps.relay_via_ice) {
    ice_rtt_reset();
    return;
  }
  if (!g_lc.turn.valid) {
    pump_request_turn();
    return;
  }
  const int force = g_lc.caps.valid ? g_lc.caps.force_turn : 0;
  const PsxLobbyMember* peer = first_peer_member();
  if (!peer) {
    ice_rtt_reset();
    return;
  }
  g_lc.signal_accept = 1;
  if (g_ice_rtt && (std::strcmp(g_ice_rtt_peer, peer->player_id) != 0 || g_ice_rtt_force != force)) {
    ice_rtt_reset();
    signal_ring_clear();
  }
  if (!g_ice_rtt) {
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    ZNetIceConfig cfg{};
    // Without a STUN server from the lobby the public one is asked.
    cfg.stun_host = t.stun_host[0] ? t.stun_host : psx_lobby_public_stun_host();
    cfg.stun_port = uint16_t(!t.stun_host[0] ? kPublicStunPort : t.stun_port > 0 ? t.stun_port : 3478);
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
    if (znet_ice_rtt_open(&g_ice_rtt, &cfg, lobby_ice_rtt_emit, nullptr) != 0) {
      g_ice_rtt_peer[0] = '\0';
      return;
    }
    g_ice_rtt_force = force;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", g_lc.is_host ? 1 : 0,
                 force ? 1 : 0);
  }
  PsxLobbySignal in;
  while (signal_ring_pop(&in)) {
    ZNetIceSignal sig{};
    sig.kind = uint32_t(in.type == 1 ? 2 : in.type == 3 ? 4 : in.type);
    sig.flag = uint8_t(in.flag);
    copy(sig.text, sizeof sig.text, in.text);
    znet_ice_rtt_push_signal(g_ice_rtt, &sig);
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
      return endpoint_host_port(e, host, sizeof host) > 0 && host_is_private(host);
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

}  // namespace lobby_client

using namespace lobby_client;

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
  PsxLobbySignal s;
  if (!signal_ring_pop(&s)) return 0;
  if (type) *type = s.type;
  if (flag) *flag = uint8_t(s.flag);
  if (text && size) copy(text, size, s.text);
  return 1;
}

int psx_lobby_send_signal(int type, int flag, const char* text) { return send_signal_to("", type, flag, text); }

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
  // A record that does not read names no player either.
  if (!record || !lobby_json_parse(record, 256 * 1024, kMaxDepth + 2, &rec) || !rec.is_object()) {
    g_lc.player_id[0] = '\0';
    set_error(error, error_size, "the launch record names no player");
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
void psx_lobby_clear_launch_pending() {
  g_lc.launch_pending = 0;
  lobby_ice_rtt_close();
  znet_rtt_probe_close(&g_rtt_probe);
}
void psx_lobby_resume_waiting_room_rtt() {
  // Back in the waiting room after a match: its probes may run again.
  g_lc.launch_active = 0;
  lobby_ice_rtt_close();
  znet_rtt_probe_close(&g_rtt_probe);
}
int psx_lobby_allow_spectators() { return s_join.allow_spectators; }
int psx_lobby_max_spectators() { return s_join.max_spectators; }
int psx_lobby_spectator_count() { return s_join.spectator_count; }
int psx_lobby_local_is_spectator() { return s_join.local_is_spectator; }
// A LAN room keeps its capabilities here too (the host's START, a guest's
// MODS), so the room's mod plan and settings read the same in both kinds of
// room.
// Outside a room the stored record is the default one (not valid).
const PsxLobbyMatchCaps* psx_lobby_match_caps() { return &g_lc.caps; }

int psx_lobby_ice_hub_completed() {
  if (!g_host_ice) return 0;
  ZNetHostIceStatus st{};
  znet_host_ice_status(g_host_ice, &st);
  return st.peers_completed;
}

namespace {
std::string s_public_stun_host = ZNET_DEFAULT_STUN_HOST;
}  // namespace

void psx_lobby_set_public_stun_host(const char* host) {
  s_public_stun_host = host && host[0] ? host : ZNET_DEFAULT_STUN_HOST;
}
const char* psx_lobby_public_stun_host() { return s_public_stun_host.c_str(); }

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
