// The lobby client's room state: the room list, entering and leaving a
// room, seats, readiness and the start, the match settings and the offers
// of BIOS, memory card and mods.
#include "net/lobby/psx_lobby_client_state.h"

#include "mods/runtime/mod_netplay_profile.h"

namespace lobby_client {

// Starts from the type's own default value, so nothing from an earlier room survives, then sets
// the fields whose starting value differs. Leaving a room and
// psx_lobby_set_local_match_caps(nullptr) both come back to this state.
void default_caps(PsxLobbyMatchCaps* c) {
  *c = PsxLobbyMatchCaps{};
  c->aspect_num = 4;
  c->aspect_den = 3;
  c->input_delay = 6;
  c->input_prediction = 10;
  c->guest_memcard = 1;
}

// ---- Incoming

bool parse_object(const char* text, nlohmann::json* out) {
  // Valid JSON that is a bare array, string or number is refused as well, so a handler that gets
  // the result can treat it as an object. kMaxDepth bounds the nesting.
  return lobby_json_parse(text, SIZE_MAX, kMaxDepth, out) && out->is_object();
}

// The player id stored here is what read_seats and on_lobby_update compare against to find the
// local seat and decide who hosts, so it has to be in place before any room message is handled.
void on_welcome(const nlohmann::json& m) {
  lobby_json_str(m, "player_id", g_lc.player_id, sizeof g_lc.player_id);
  // The assignment below overwrites the descriptor, so the socket has to be closed first or it
  // would stay open with nothing left to close it by.
  if (g_am.socket >= 0) ::close(g_am.socket);
  g_am = PsxLobbyAutomatch{};
  queue_hello();
  send_list();
  if (g_lc.connected && g_lc.socket >= 0) request_turn();
}

// Takes the answer to a credentials request. The old credentials are dropped before the answer is
// looked at, so a failed or incomplete reply leaves none in use and not the previous set.
void on_turn(const nlohmann::json& m) {
  g_lc.turn_requested = 0;
  PsxLobbyTurnCredentials& t = g_lc.turn;
  // Writing through a volatile pointer keeps the compiler from dropping the wipe as a dead store,
  // which it could do because the whole struct is assigned right after.
  volatile char* pw = t.password;
  for (size_t i = 0; i < sizeof t.password; ++i) pw[i] = 0;
  t = PsxLobbyTurnCredentials{};
  if (lobby_json_bool(m, "ok", 0)) {
    lobby_json_str(m, "stun_host", t.stun_host, sizeof t.stun_host);
    lobby_json_str(m, "turn_host", t.turn_host, sizeof t.turn_host);
    lobby_json_str(m, "username", t.username, sizeof t.username);
    lobby_json_str(m, "password", t.password, sizeof t.password);
    // 3478 is the standard port for both STUN and TURN, used when the server names none.
    t.stun_port = lobby_json_int(m, "stun_port", 3478);
    t.turn_port = lobby_json_int(m, "turn_port", 3478);
    const int32_t ttl = lobby_json_int(m, "ttl_secs", 86400);
    // A negative value cast straight to unsigned would become a huge lifetime (-1 would read as
    // 4294967295 seconds), so anything not positive is stored as 0.
    t.ttl_secs = ttl > 0 ? uint32_t(ttl) : 0;
    // An "ok" alone is not enough: TURN needs a host, a user name and a password. The STUN host
    // may be empty. received_at records the wall-clock arrival, without which the lifetime in
    // seconds would have no starting point.
    if (t.turn_host[0] && t.username[0] && t.password[0]) {
      t.valid = 1;
      t.received_at = int64_t(std::time(nullptr));
      // The user name travels in the clear in every TURN request; the
      // password is never logged.
      std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                   t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                   t.ttl_secs);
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
  // Without credentials the pump asks again only after a pause; the game's
  // own request and a new connection's opening one are not held back.
  g_lc.turn_retry_ms = t.valid ? 0 : now_ms() + kTurnRetryMs;
}

// Builds one string to compare two rows' LAN endpoints by: endpoints A and B give "A|B". Order
// counts, so B and A compare as different. The cut at 255 characters hits both sides alike,
// because both go through this function.
std::string joined_lan(const PsxLobbyRoomRow& r) {
  std::string out;
  for (int i = 0; i < r.lan_count; ++i) out += (i ? "|" : "") + std::string(r.lan_endpoints[i]);
  return out.substr(0, 255);
}

// Replaces the room table while keeping ping results. The old rows are copied out first because
// on_lobby_list_rows overwrites them in place; afterwards the times are put back on the rooms that
// are still the same.
void on_lobby_list(const nlohmann::json& m) {
  // The measured round trips of the list being replaced.
  struct Old {
    std::string id, host, lan;
    int rtt;
  };
  std::vector<Old> old;
  for (int i = 0; i < g_lc.room_count; ++i)
    old.push_back({g_lc.rooms[i].lobby_id, g_lc.rooms[i].host_endpoint, joined_lan(g_lc.rooms[i]), g_lc.rooms[i].rtt_ms});
  // The flag is used up by a single list: psx_lobby_request_list sets it, and the next list to
  // arrive clears it. Later lists go back to reusing known times.
  const bool probe_all = g_list_probe_all != 0;
  g_list_probe_all = 0;
  on_lobby_list_rows(m);
  bool unknown = false;
  for (int i = 0; i < g_lc.room_count; ++i) {
    // A time is carried over only when the id, the host endpoint and the LAN endpoints all match.
    // A room that changed its address keeps -1, since the old figure was measured against another
    // endpoint.
    PsxLobbyRoomRow& r = g_lc.rooms[i];
    if (!probe_all)
      for (const Old& o : old)
        if (o.id == r.lobby_id && o.host == r.host_endpoint && o.lan == joined_lan(r)) r.rtt_ms = o.rtt;
    // Rooms with no address at all are not counted as unknown, as there is nothing to ping and
    // they would ask for a new batch with each list.
    if (r.rtt_ms < 0 && (r.host_endpoint[0] || r.lan_count > 0)) unknown = true;
  }
  // A whole list starts a batch when none runs (a room heard only on the LAN
  // is measured too); a list cut short at its last kept room restarts one
  // for the rooms it holds that have somewhere to be pinged.
  const bool cut_short = g_lc.room_count >= kMaxRooms;
  // The order matters: a requested refresh wins over everything else. A full list whose addressed
  // rooms all got their time back takes none of the branches and starts nothing.
  if (probe_all)
    lobby_list_rtt_start(true);
  else if (!cut_short && g_lc.room_count > 0 && !g_list_active)
    lobby_list_rtt_start(false);
  else if (cut_short && unknown)
    lobby_list_rtt_start(false);
}

// Fills the online players and the rooms. Each entry is parsed straight into the first free slot,
// and the count moves only once it is accepted, so a rejected entry is simply overwritten by the
// next one.
void on_lobby_list_rows(const nlohmann::json& m) {
  g_lc.online_count = 0;
  const auto players = m.find("players");
  if (players != m.end() && players->is_array()) {
    for (const nlohmann::json& o : *players) {
      if (g_lc.online_count >= 64) break;
      if (!o.is_object()) continue;
      PsxLobbyOnlinePlayer& p = g_lc.online[g_lc.online_count];
      // The slot may still hold a rejected entry or a player from the last list, so it is reset
      // before the fields are read.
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
  // The count is already 0 here, so a message without a "lobbies" array leaves an empty room list,
  // not the previous one.
  if (lobbies == m.end() || !lobbies->is_array()) return;
  // A title profile's version is every peer's; a profile without one keeps
  // every room.
  const std::string local_version = psx_lobby_game_version();
  const bool any_version = local_version.empty();
  for (const nlohmann::json& o : *lobbies) {
    if (g_lc.room_count >= kMaxRooms) break;
    if (!o.is_object()) continue;
    PsxLobbyRoomRow& r = g_lc.rooms[g_lc.room_count];
    r = PsxLobbyRoomRow{};
    // -1 means not measured yet. on_lobby_list tests for a negative value to decide whether a ping
    // batch is needed.
    r.rtt_ms = -1;
    lobby_json_str(o, "lobby_id", r.lobby_id, sizeof r.lobby_id);
    lobby_json_str(o, "name", r.name, sizeof r.name);
    lobby_json_str(o, "game_name", r.game_name, sizeof r.game_name);
    lobby_json_str(o, "game_version", r.game_version, sizeof r.game_version);
    // Stricter than the player filter above: once this client names a game, a room that names none
    // is skipped too, while a player without a game name is still listed.
    if (g_lc.game_name[0] && std::strcmp(r.game_name, g_lc.game_name) != 0) continue;
    // A "dev" build keeps every room that names a version; a room naming
    // none shows as "dev"; any other version must be this one's.
    if (local_version != "dev" || !r.game_version[0]) {
      // With local version "1.2", a room at "1.2" stays, one at "1.3" is skipped, and one without
      // a version is labelled "dev" and stays. With an empty local version the "1.3" room stays as
      // well.
      if (!r.game_version[0])
        copy(r.game_version, sizeof r.game_version, "dev");
      else if (!any_version && local_version != r.game_version)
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
        // At most four endpoints are kept, and the first entry that is not a string ends the loop.
        // Empty strings are passed over without using up one of the four places.
        if (!e.is_string() || r.lan_count >= 4) break;
        const std::string& s = e.get_ref<const std::string&>();
        if (s.empty()) continue;
        copy(r.lan_endpoints[r.lan_count++], 64, s.substr(0, 63).c_str());
      }
    }
    ++g_lc.room_count;
  }
}

// An empty id is refused up front, since it would otherwise match the first member whose own id is
// empty. The pointer leads into g_lc.members, which the next read_seats rewrites, so it must not
// be kept.
const PsxLobbyMember* member_by_id(const char* id) {
  if (!id || !id[0]) return nullptr;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (std::strcmp(g_lc.members[i].player_id, id) == 0) return &g_lc.members[i];
  return nullptr;
}

// Records a refusal from the server. The code is stored in last_error first, so it is there even
// when automatch_refusal takes the message over and the rest is skipped.
void on_error(const nlohmann::json& m) {
  char code[64];
  lobby_json_str(m, "code", code, sizeof code);
  copy(g_lc.last_error, sizeof g_lc.last_error, code);
  if (automatch_refusal(code, m)) return;
  // Cleared for each error that gets this far, so a package list from an earlier refusal is not
  // shown beside a different one.
  g_lc.need_count = g_lc.need_can_transfer = 0;
  if (std::strcmp(code, "need_mods") == 0) {
    const auto need = m.find("need_mods");
    if (need != m.end() && need->is_array()) {
      const int n = psx_lobby_parse_mod_pkg_array(need->dump().c_str(), g_lc.need_mods, 12);
      // A negative result is a list that could not be parsed. The count then stays 0 and the
      // entries in need_mods are not offered to callers.
      if (n >= 0) {
        g_lc.need_count = n;
        g_lc.need_can_transfer = lobby_json_bool(m, "can_transfer", 0);
      }
    }
  }
  static constexpr const char* k_room_codes[] = {"bad_password", "full", "gone", "already_in_lobby", "lobby_limit",
                                                 "version_mismatch", "game_mismatch", "disc_mismatch", "need_mods"};
  // An error met inside a room, such as a refused seat move, must not undo the membership. The
  // join is dropped only for the codes listed above, or for any error that arrives while not in a
  // room.
  bool room_code = false;
  for (const char* c : k_room_codes) room_code = room_code || std::strcmp(code, c) == 0;
  if (!g_lc.in_room || room_code) s_join.valid = 0;
}

// The seat arrays: players from "slots", then spectators, 12 in all.
void read_seats(const nlohmann::json& m) {
  // The member list and the local flags are rebuilt from nothing with each message. The spectator
  // settings below instead fall back to their current value, so a message that leaves them out
  // does not change them; host_spectates is the exception and falls to 0.
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  s_join.local_is_spectator = 0;
  s_join.allow_spectators = lobby_json_bool(m, "allow_spectators", s_join.allow_spectators);
  s_join.max_spectators = lobby_json_int(m, "max_spectators", s_join.max_spectators);
  s_join.spectator_count = lobby_json_int(m, "spectator_count", s_join.spectator_count);
  const int32_t base = lobby_json_int(m, "spectator_slot_base", s_join.spectator_slot_base);
  // Anything not positive becomes 64, which keeps spectator seats well clear of player seats 0 to
  // 7.
  s_join.spectator_slot_base = base > 0 ? base : 64;
  s_join.spectator_relay_base = lobby_json_int(m, "spectator_relay_base", s_join.spectator_relay_base);
  s_join.host_spectates = lobby_json_bool(m, "host_spectates", 0);
  // Players are read before spectators, so when the 12 places run out it is spectators who are
  // left off first.
  for (const auto& [key, spectator] : {std::pair<const char*, int>{"slots", 0}, {"spectators", 1}}) {
    const auto arr = m.find(key);
    if (arr == m.end() || !arr->is_array()) continue;
    for (const nlohmann::json& o : *arr) {
      if (g_lc.member_count >= 12) break;
      if (!o.is_object()) continue;
      PsxLobbyMember& mb = g_lc.members[g_lc.member_count];
      mb = PsxLobbyMember{};
      // A seat without a number takes its position in the combined list.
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
        // Noted apart from the offer's contents, so that "made no offer" can be told from an offer
        // that declines everything.
        mb.bios_present = 1;
        char crc[16];
        lobby_json_str(*bios, "retail_crc", crc, sizeof crc);
        mb.bios_retail_crc = netplay_bios_parse_crc(crc);
        // The defaults differ on purpose of meaning: an offer that omits both flags counts as able
        // to run OpenBIOS but not the retail image.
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
      // The local seat is found by player id, never by position, since the host may move people
      // around. If no entry matches, local_slot keeps its earlier value.
      if (mb.player_id[0] && std::strcmp(mb.player_id, g_lc.player_id) == 0) {
        g_lc.local_ready = mb.ready;
        s_join.local_slot = mb.slot;
        s_join.local_is_spectator = spectator;
      }
      ++g_lc.member_count;
    }
  }
}

// A message without a match_caps object leaves the current settings alone. The object is turned
// back into text because psx_lobby_parse_match_caps takes a string.
void read_caps(const nlohmann::json& m) {
  const auto c = m.find("match_caps");
  if (c == m.end() || !c->is_object()) return;
  psx_lobby_parse_match_caps(c->dump().c_str(), &g_lc.caps);
}

// Sets up the state for a room just created (host true) or joined (host false). Leftovers of the
// previous room are cleared first, then the join details are read, and the seats come last because
// they can correct local_slot.
void enter_room(const nlohmann::json& m, bool host) {
  ice_launch_discard();
  g_lc.launch_pending = 0;
  if (!host) {
    // Read before am_clear_offer, so that nothing that call changes in g_am can affect the answer.
    const bool from_automatch = g_am.state == 2 || g_am.state == 3;
    am_clear_offer();
    g_am.automatch_room = from_automatch ? 1 : 0;
  }
  g_lc.chat_head = g_lc.chat_count = 0;
  for (int& l : g_lc.latency_ms) l = -1;
  s_join.ice_hub = 0;
  g_lc.in_room = 1;
  g_lc.is_host = host ? 1 : 0;
  g_lc.all_ready = 0;
  s_join.valid = 1;
  lobby_json_str(m, "lobby_id", s_join.lobby_id, sizeof s_join.lobby_id);
  s_join.session_id = lobby_json_int(m, "session_id", 1);
  // Fallback only: the host takes seat 0 and a guest seat 1. read_seats below overrides it when
  // the list contains the local player.
  s_join.local_slot = lobby_json_int(m, "local_slot", host ? 0 : 1);
  lobby_json_str(m, "host_endpoint", s_join.host_endpoint, sizeof s_join.host_endpoint);
  lobby_json_str(m, "guest_endpoint", s_join.guest_endpoint, sizeof s_join.guest_endpoint);
  s_join.player_count = host ? 1 : lobby_json_int(m, "player_count", 2);
  s_join.max_slots = lobby_json_int(m, "max_slots", host ? psx_lobby_max_slots() : 2);
  g_lc.last_error[0] = '\0';
  // The host starts by naming itself, and an id sent by the server then replaces it. A guest
  // depends on the server's id alone.
  if (host) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
  char hp[40];
  lobby_json_str(m, "host_player_id", hp, sizeof hp);
  if (hp[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, hp);
  read_caps(m);
  read_seats(m);
  // The reply to a create may carry no seats. The host then enters itself, so the room does not
  // look empty until the first update arrives.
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
    lobby_lan_beacon_publish_update();
  }
}

// Applies a room update. Missing counts, limits and session id keep their present values, but a
// missing all_ready reads as not ready, so a start is never enabled by an omission.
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
  // Worked out again on each update because the host can change while the room lives. When either
  // id is unknown the role is left as it was, since two empty ids would compare equal.
  if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
  read_caps(m);
  fill_peer_bind_from_join();
  read_seats(m);
}

// Clears everything tied to the room without sending anything. It goes further than
// psx_lobby_leave: the chat, the seat swap state, the automatch offer and the join details are
// dropped here as well.
void leave_room_state() {
  ice_rtt_reset();
  g_ice_rtt_sent = -1;
  ice_launch_discard();
  znet_rtt_probe_close(&g_rtt_probe);
  znet_lan_beacon_close(&g_lan_beacon_pub);
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
  // Signals already queued stay for whoever takes them; no more are taken.
  g_lc.signal_accept = 0;
  g_lc.next_room_ping_ms = 0;
  for (int& l : g_lc.latency_ms) l = -1;
  default_caps(&g_lc.caps);
  g_lc.launch_pending = g_lc.launch_active = 0;
  am_clear_offer();
  g_am.automatch_room = 0;
  g_lc.chat_head = g_lc.chat_count = 0;
  g_lc.swap_incoming = g_lc.swap_outgoing = 0;
  g_lc.in_room = g_lc.is_host = g_lc.member_count = 0;
  g_lc.local_ready = g_lc.all_ready = 0;
  g_lc.host_player_id[0] = '\0';
  g_lc.last_error[0] = '\0';
  // This also sends the spectator seat base back to its default, for which
  // psx_lobby_spectator_slot_base falls back to 64 when the stored value is not positive.
  s_join = PsxLobbyJoinInfo{};
}

// Only one question is held at a time: a newer one replaces it. from_slot is -1 when the message
// does not give it. The question stays until psx_lobby_seat_swap_respond takes it.
void on_seat_swap_ask(const nlohmann::json& m) {
  g_lc.swap_incoming = 1;
  lobby_json_str(m, "asker_player_id", g_lc.swap_asker_id, sizeof g_lc.swap_asker_id);
  lobby_json_str(m, "asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
  g_lc.swap_from_slot = lobby_json_int(m, "from_slot", -1);
}

}  // namespace lobby_client

using namespace lobby_client;

// 0 means the request was made, not that the list is here; the rows change when the reply reaches
// on_lobby_list. The flag makes that reply measure all rooms afresh.
int psx_lobby_request_list() {
  if (!g_lc.connected) return -1;
  g_list_probe_all = 1;
  send_list();
  return 0;
}

int psx_lobby_list_count() { return g_lc.room_count; }
// Hands out a copy, which stays intact when the next list arrives. Returns 1 on success and 0 for
// a bad index or a null target.
int psx_lobby_list_get(int index, PsxLobbyRoomRow* out) {
  const PsxLobbyRoomRow* row = psx_lobby_room(index);
  if (!row || !out) return 0;
  *out = *row;
  return 1;
}
// The pointer leads into the live table, and the next list can put a different room behind it. Use
// it at once or take a copy with psx_lobby_list_get.
const PsxLobbyRoomRow* psx_lobby_room(int index) {
  return index >= 0 && index < g_lc.room_count ? &g_lc.rooms[index] : nullptr;
}

// The spectator preference a created room is announced with (kept across
// rooms and connections).
int g_allow_spectators_pref = 0;

void psx_lobby_set_allow_spectators(int allow) { g_allow_spectators_pref = allow ? 1 : 0; }
int psx_lobby_allow_spectators_pref() { return g_allow_spectators_pref; }

// Asks the server to open a room. 0 means the request was queued; in_room is not set here, since
// the room exists only once the server has answered.
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
  if (!g_lc.connected) return -1;
  const bool named = game_name && game_name[0];
  const char* game = named ? game_name : g_lc.game_name[0] ? g_lc.game_name : "Game";
  // A title profile's version is every peer's (empty when it names none).
  const std::string version = psx_mod_netplay_profile() ? psx_lobby_game_version()
                              : game_version && game_version[0] ? game_version
                              : g_lc.game_version[0]            ? g_lc.game_version
                                                                : "0.1.1";
  // Listens on all interfaces at port 7777. The guest default in psx_lobby_join is 7778, so a host
  // and a guest on one machine do not claim the same port.
  const char* bind = host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777";
  g_lc.last_error[0] = '\0';
  g_lc.need_count = g_lc.need_can_transfer = 0;
  // The message is put together as plain text, so names, versions and the password go through esc:
  // a quote inside a room name would otherwise end the JSON string early.
  std::string m = "{\"op\":\"create\",\"name\":\"" + esc(name && name[0] ? name : "Lobby", 262) +
                  "\",\"game_name\":\"" + esc(game, 134) + "\",\"game_version\":\"" + esc(version.c_str(), 134) +
                  "\",\"password\":\"" + esc(password, 262) + "\",\"max_slots\":" + std::to_string(psx_lobby_max_slots()) +
                  ",\"allow_spectators\":" + (g_allow_spectators_pref ? "true" : "false") + ",\"host_bind\":\"" +
                  esc(bind, 134) + "\",\"display_name\":\"" + esc(g_lc.display_name[0] ? g_lc.display_name : "Host", 134) +
                  "\",\"disc_fp\":\"" + esc(psx_lobby_disc_fp(), 150) + "\"";
  // Settings not marked valid are left out of the message. If valid ones cannot be encoded, the
  // call fails before anything is queued.
  if (caps && caps->valid) {
    char text[9700];
    if (psx_lobby_encode_match_caps(caps, text, sizeof text) == 0) return -1;
    m += text;
  }
  // A game named by the caller becomes this client's, with the version sent.
  if (named) {
    copy(g_lc.game_name, sizeof g_lc.game_name, game_name);
    copy(g_lc.game_version, sizeof g_lc.game_version, version.empty() ? "0.1.1" : version.c_str());
  }
  if (!queue_send(m + "}")) return -1;
  flush_queue();
  // The settings and the bind endpoint become current only after the message was accepted for
  // sending.
  if (caps && caps->valid) g_lc.caps = *caps;
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, bind);
  return 0;
}

// Asks to enter a room. As with creating one, 0 only means the request went into the queue; a
// refusal comes back later through on_error.
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
  if (!g_lc.connected || !lobby_id || !lobby_id[0]) return -1;
  const char* bind = guest_bind && guest_bind[0] ? guest_bind : "0.0.0.0:7778";
  g_lc.last_error[0] = '\0';
  g_lc.need_count = g_lc.need_can_transfer = 0;
  std::string offer;
  // An offer that is present but lists no packages adds no mod_offer key, so the server sees the
  // same message as from a client without an offer.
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
                        esc(g_lc.game_name, 134) + "\",\"game_version\":\"" + esc(psx_lobby_game_version(), 134) +
                        "\",\"disc_fp\":\"" + esc(psx_lobby_disc_fp(), 150) + "\"";
  m += offer + "}";
  if (!queue_send(m)) return -1;
  flush_queue();
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, bind);
  return 0;
}

// The room itself (its id, seats, chat) goes when the server answers
// `left`; leaving stops everything that would still reach its players.
int psx_lobby_leave() {
  // The host relay is told before the server, and the leave message is flushed before the local
  // state is cleared. The clearing does not depend on the message having been sent.
  if (g_host_relay) znet_host_relay_leave(g_host_relay);
  ice_launch_discard();
  queue_send("{\"op\":\"leave\"}");
  flush_queue();
  g_lc.launch_active = 0;
  ice_rtt_reset();
  g_ice_rtt_sent = -1;
  znet_rtt_probe_close(&g_rtt_probe);
  znet_lan_beacon_close(&g_lan_beacon_pub);
  g_lc.member_count = g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 0;
  // Unlike leave_room_state, this throws away signals that are already queued: the player chose to
  // go, so nothing from the old peers should be taken up.
  signal_ring_clear();
  g_lc.signal_accept = 0;
  default_caps(&g_lc.caps);
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
  // From here sendable() is false, so readiness, seat and start requests are refused even before
  // the server confirms.
  g_lc.in_room = g_lc.is_host = 0;
  g_lc.host_player_id[0] = '\0';
  g_lc.next_room_ping_ms = 0;
  for (int& l : g_lc.latency_ms) l = -1;
  return 0;
}

int psx_lobby_member_get(int index, PsxLobbyMember* out) {
  if (!out || index < 0 || index >= g_lc.member_count) return 0;
  *out = g_lc.members[index];
  return 1;
}

// The environment variable overrides the built-in address; set but empty counts as not set.
const char* psx_lobby_default_url() {
  const char* env = std::getenv("PSX_NET_LOBBY_URL");
  return env && env[0] ? env : kDefaultUrl;
}

int psx_lobby_member_latency_ms(int slot) {
  // The latency table holds players at 0 to 7 and spectators at 8 to 11. With the base at 64, slot
  // 66 reads entry 8 + 66 - 64 = 10. A slot outside both ranges gives -1.
  const int base = psx_lobby_spectator_slot_base();
  int index = -1;
  if (slot >= 0 && slot <= 7)
    index = slot;
  else if (slot >= base && slot <= base + 3)
    index = 8 + slot - base;
  if (index < 0) return -1;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (g_lc.player_id[0] && std::strcmp(g_lc.members[i].player_id, g_lc.player_id) == 0) {
      // There is no round trip to oneself, so the local seat reports -1, the same as a seat that
      // has not been measured.
      if (g_lc.members[i].slot == slot) return -1;
      break;
    }
  return g_lc.latency_ms[index];
}

// ---- Readiness, start, launch and the ICE hand-over

namespace {

// Builds the set_ready message for both psx_lobby_set_ready and psx_lobby_ready_message, so the
// two cannot drift apart. The BIOS and memory card offers travel with it: a changed offer reaches
// the others with the next readiness message.
std::string ready_text(int ready) {
  std::string m = std::string("{\"op\":\"set_ready\",\"ready\":") + (ready ? "true" : "false");
  auto b = [](int32_t v) { return v ? "true" : "false"; };
  if (s_bios_offer.present) {
    char crc[16] = "";
    // Without the retail image there is no checksum to give, so the field is sent as an empty
    // string.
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
  // Limits the whole message, not just the settings. On false, out may already hold text and must
  // not be sent.
  return out->size() <= 9646;
}

// The common gate for room requests: connected, in a room and, where host_only is set, hosting it.
bool sendable(bool host_only) { return g_lc.connected && g_lc.in_room && (!host_only || g_lc.is_host); }

int send_now(const std::string& m) {
  if (!queue_send(m)) return -1;
  flush_queue();
  return 0;
}

}  // namespace

// Does not touch local_ready. That flag follows the server's seat list through read_seats, so it
// changes only when the server reports it back.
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
  // The extra byte is the terminator. A buffer that is too small gets an empty string and -1,
  // never a truncated message.
  if (m.size() + 1 > size) return -1;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return 0;
}

// Writes the start message without sending it. The settings are used as given: unlike
// psx_lobby_request_start, no BIOS is settled here.
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  std::string m;
  if (!start_text(caps, &m) || m.size() + 1 > size) return -1;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return 0;
}

// Picks the BIOS for the session from the members' offers. Returns 0 with a token, 1 when no
// choice suits everyone (with the reason in error), and -1 for an unusable token buffer. Nine
// bytes hold an eight-letter name such as "openbios" and its terminator.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* error, size_t error_size) {
  if (!token || token_size < 9) return -1;
  token[0] = '\0';
  if (crc) *crc = 0;
  if (error && error_size) error[0] = '\0';
  // Room for 12 members and the local offer, which is appended after the loop; the loop stops at
  // 12 to keep that last place free.
  NetplayBiosSettleEntry entries[13];
  int count = 0;
  const bool local_offer = s_bios_offer.present && g_lc.player_id[0];
  for (int i = 0; i < g_lc.member_count && count < 12; ++i) {
    const PsxLobbyMember& mb = g_lc.members[i];
    if (!mb.player_id[0] && !mb.display_name[0]) continue;
    // The server's copy of the local offer may be older than the one held here, so the local row
    // is skipped and s_bios_offer is used in its place. Counting both would give this player two
    // votes.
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
  // The checksum matters only for choice 1; for the other accepted choice it is 0.
  if (crc) *crc = r.choice == 1 ? r.retail_crc : 0;
  return 0;
}

// Starts the match, host only. The settings are completed on a copy, and g_lc.caps takes that copy
// only once the message is queued, so a failed start leaves the room's settings as they were.
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
  if (!sendable(true)) return -1;
  PsxLobbyMatchCaps copy_caps{};
  const bool valid = caps && caps->valid;
  if (valid) {
    copy_caps = *caps;
    // A BIOS already named by the caller is kept. Otherwise the members' offers decide, and if
    // they cannot agree the start is called off with the reason in last_error.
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
    // Has to be set before start_text encodes the copy. Relaying over ICE needs all three: a
    // relayed match, the preference, and ICE being available on this host.
    copy_caps.relay_via_ice = copy_caps.relay && psx_lobby_relay_via_ice_pref() && znet_host_ice_available();
  }
  std::string m;
  if (!start_text(valid ? &copy_caps : nullptr, &m)) return -1;
  if (send_now(m) != 0) return -1;
  if (valid) g_lc.caps = copy_caps;
  return 0;
}

// Publishes new settings from the host. The local copy changes only after the message is queued;
// psx_lobby_set_local_match_caps changes it without telling anyone.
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
// Turns a spectator place, 0 to 3, into a seat number: place 2 is seat 66 when the base is 64.
// Other places give -1.
int psx_lobby_spectator_slot(int place) { return place >= 0 && place < 4 ? psx_lobby_spectator_slot_base() + place : -1; }
// Translates a local spectator seat to its relay number. With seat base 64 and relay base 8, seat
// 66 becomes 8 + (66 - 64) = 10. Players, and rooms without a relay base, get -1.
int psx_lobby_local_wire_slot() {
  const int base = psx_lobby_spectator_slot_base();
  if (!s_join.local_is_spectator || s_join.spectator_relay_base <= 0) return -1;
  if (s_join.local_slot < base || s_join.local_slot > base + 3) return -1;
  return s_join.spectator_relay_base + (s_join.local_slot - base);
}
// The first member found in seat 1 decides, and only if it made an offer, has a card and shares
// it. An empty seat 1 counts as not sharing.
bool psx_lobby_seat1_shares_memcard() {
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (m.slot == 1) return m.memcard_present && m.memcard_has_card && m.memcard_share;
  }
  return false;
}
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }
// Both ids must be filled in, since two empty strings would compare equal and make a nameless
// member the host.
bool psx_lobby_member_is_host(const PsxLobbyMember* member) {
  return member && member->player_id[0] && g_lc.host_player_id[0] &&
         std::strcmp(member->player_id, g_lc.host_player_id) == 0;
}
// Checks the number only: 0 to 7 for players, or the four spectator seats from the base (64 to 67
// by default). It does not say whether anyone sits there.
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

// Host only. Moving a seat onto itself is refused here, without asking the server.
int psx_lobby_move_member(int from_slot, int to_slot) {
  if (!sendable(true) || !psx_lobby_seat_valid(from_slot) || !psx_lobby_seat_valid(to_slot) || from_slot == to_slot)
    return -1;
  queue_send("{\"op\":\"move\",\"from_slot\":" + std::to_string(from_slot) + ",\"to_slot\":" + std::to_string(to_slot) +
             "}");
  flush_queue();
  return 0;
}

// Open to any member, unlike psx_lobby_move_member. The seat shown locally changes only when the
// next seat list arrives.
int psx_lobby_seat_move_self(int to_slot) {
  if (!sendable(false) || !psx_lobby_seat_valid(to_slot)) return -1;
  queue_send("{\"op\":\"seat_move\",\"to_slot\":" + std::to_string(to_slot) + "}");
  flush_queue();
  return 0;
}

// swap_outgoing is 1 while a request waits for its answer, and a second one is refused during that
// time.
int psx_lobby_seat_swap_request(int target_slot) {
  if (!sendable(false) || !psx_lobby_seat_valid(target_slot) || g_lc.swap_outgoing == 1) return -1;
  queue_send("{\"op\":\"seat_swap_request\",\"target_slot\":" + std::to_string(target_slot) + "}");
  flush_queue();
  g_lc.swap_outgoing = 1;
  return 0;
}

// Meant for polling: it reports the question without using it up, so the same one comes back until
// psx_lobby_seat_swap_respond is called. Either output may be null.
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_slot) {
  if (!g_lc.swap_incoming) return 0;
  if (name && size) copy(name, size, g_lc.swap_asker_name);
  if (from_slot) *from_slot = g_lc.swap_from_slot;
  return 1;
}

int psx_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_incoming) return -1;
  // Cleared before the check below, so the question goes away even if the room or the connection
  // is already gone and no answer can be sent.
  g_lc.swap_incoming = 0;
  if (!sendable(false)) return -1;
  queue_send(std::string("{\"op\":\"seat_swap_answer\",\"accept\":") + (accept ? "true" : "false") +
             ",\"asker_player_id\":\"" + esc(g_lc.swap_asker_id, 86) + "\"}");
  flush_queue();
  return 0;
}

int psx_lobby_seat_swap_outgoing() { return g_lc.swap_outgoing; }
void psx_lobby_seat_swap_clear() {
  // Resets a finished request's result but leaves a waiting one (1) alone, so clearing a notice
  // cannot open the way for a second request.
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}
int psx_lobby_local_ready() { return g_lc.local_ready; }
// A host alone in the room is not "all ready", whatever the server's flag says: at least two
// players are needed.
bool psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_room && s_join.player_count > 1; }

// ---- Offers and mods

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
  // Null goes back to the default offer. Nothing is sent from here; ready_text picks the offer up
  // with the next readiness message.
  s_bios_offer = offer ? *offer : PsxLobbyBiosOffer{};
  // An offer that is present but can run neither BIOS would leave the settlement nothing to
  // choose, so OpenBIOS is switched on.
  if (s_bios_offer.present && !s_bios_offer.can_openbios && !s_bios_offer.can_scph1001) s_bios_offer.can_openbios = 1;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &s_bios_offer; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
  s_memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{};
}
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &s_memcard_offer; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
  s_mod_offer = offer ? *offer : PsxLobbyModOffer{};
  // Keeps the count within the 12 packages that a join accepts: 15 becomes 12 and -1 becomes 0.
  s_mod_offer.count = s_mod_offer.count < 0 ? 0 : s_mod_offer.count > 12 ? 12 : s_mod_offer.count;
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &s_mod_offer; }

// The list belongs to the last need_mods refusal. A new create or join attempt sets it back to 0.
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
