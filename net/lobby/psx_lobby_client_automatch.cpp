// The lobby client's automatch: rulesets, the queue ticket, the pool, the
// offer of a found match and the round-trip probe it is judged by.
#include "net/lobby/psx_lobby_client_state.h"

namespace lobby_client {

// ---- Automatch

void am_fail(const char* text) {
  // State 4 is not one of the busy states psx_lobby_automatch_queue refuses, so with queue_pending
  // cleared as well a failed attempt can be followed by a new one at once.
  g_am.state = 4;
  g_am.queue_pending = 0;
  // The text outlives am_clear_offer; it goes when a new queue request is sent or
  // "automatch_queued" arrives.
  copy(g_am.error, sizeof g_am.error, text && text[0] ? text : "automatch failed");
  std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

void am_clear_offer() {
  // Back to idle, while the rulesets, the measured round trip and the error text stay. Clearing
  // rtt_sent lets the next ticket be told the round trip again.
  g_am.found = PsxLobbyAutomatchFound{};
  g_am.answer_deadline_ms = 0;
  g_am.queued_secs = g_am.pool = 0;
  g_am.rtt_sent = g_am.queue_pending = 0;
  g_am.state = 0;
}

void am_send_rtt() {
  // The flag is set only when the message was taken, so after a refused send the next
  // "automatch_queued" tries again.
  if (queue_send("{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(g_am.rtt_ms) + "}")) g_am.rtt_sent = 1;
  flush_queue();
}

// The probe goes only to the lobby server itself: an endpoint naming any
// other address would let a server aim this client's datagrams elsewhere.
int am_probe_send() {
  // A -1 from here never stops queueing: the callers ignore it, and the ticket simply goes without
  // a round trip.
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_port > 65535) return -1;
  // A non-zero sent_ms doubles as the mark of a probe in flight, so only one runs at a time.
  if (g_am.sent_ms) return 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // With AI_NUMERICHOST getaddrinfo does no name lookup: it cannot stall the caller on DNS, and a
  // host name fails here.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (::getaddrinfo(g_am.probe_host, std::to_string(g_am.probe_port).c_str(), &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "psx_lobby: automatch probe endpoint is not a numeric address; not probing\n");
    return -1;
  }
  char numeric[64] = "";
  // Only an IPv4 result is turned into text. For IPv6 `numeric` stays empty, which can never equal
  // a non-empty peer address, so such an endpoint is refused below.
  if (res->ai_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, numeric, sizeof numeric);
  if (!g_lc.peer_address[0] || std::strcmp(numeric, g_lc.peer_address) != 0) {
    std::fprintf(stderr, "psx_lobby: automatch probe endpoint %s is not the lobby server; not probing\n",
                 g_am.probe_host);
    ::freeaddrinfo(res);
    return -1;
  }
  // Non-blocking, because am_probe_pump reads until recv has nothing left and must then return at
  // once.
  const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return -1;
  }
  const int64_t now = now_ms();
  // Multiplying by an odd number and the XOR both map 32-bit values one to one, so probes sent in
  // different milliseconds carry different tokens (until the low 32 bits of the clock repeat), and
  // a late reply to an earlier probe does not match.
  const uint32_t token = (uint32_t(now) * 2654435761u) ^ 0x5A17C3E9u;
  // Layout, low byte first: magic in bytes 0 to 3, type in 4 and 5, token in 6 to 9, the last four
  // zero. Type 200 becomes 0xC8, 0x00.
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
  // The probe state changes only now that the datagram is out; each failure above leaves it as it
  // was.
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
      // The time limit is looked at only when nothing can be read. A timeout leaves rtt_ms alone,
      // so while it is still -1 the next ruleset list, queue request or "automatch_queued" probes
      // again.
      if (now_ms() - g_am.sent_ms > 2000) {
        std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     g_am.probe_host, g_am.probe_port);
        ::close(g_am.socket);
        g_am.socket = -1;
        g_am.sent_ms = 0;
      }
      return;
    }
    // The token ends at byte 9, so a shorter datagram cannot hold one; it is skipped and the wait
    // goes on.
    if (n < 10) continue;
    const uint32_t t = uint32_t(d[6]) | uint32_t(d[7]) << 8 | uint32_t(d[8]) << 16 | uint32_t(d[9]) << 24;
    if (t != g_am.token) continue;
    const int64_t rtt = now_ms() - g_am.sent_ms;
    // The time runs until the pump reads the reply, so it includes any wait for the pump. A reply
    // found in the socket after 2300 ms still counts and is stored as 2000.
    g_am.rtt_ms = int(rtt < 0 ? 0 : rtt > 2000 ? 2000 : rtt);
    std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", g_am.probe_host, g_am.probe_port, g_am.rtt_ms);
    ::close(g_am.socket);
    g_am.socket = -1;
    g_am.sent_ms = 0;
    // The ticket was queued before the measurement ended, so the value follows on its own. If no
    // ticket is confirmed yet, the "automatch_queued" handler sends it instead.
    if (g_am.state == 1 && !g_am.rtt_sent) am_send_rtt();
    return;
  }
}

void am_ingest_probe(const nlohmann::json& m) {
  const auto p = m.find("probe");
  // Without a usable "probe" object the endpoint from an earlier message stays in force.
  if (p == m.end() || !p->is_object()) return;
  char endpoint[160];
  lobby_json_str(*p, "endpoint", endpoint, sizeof endpoint);
  // The last colon parts host from port. A port without digits reads as 0, which am_probe_send
  // refuses.
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return;
  copy(g_am.probe_host, sizeof g_am.probe_host, std::string(endpoint, size_t(colon - endpoint)).substr(0, 127).c_str());
  g_am.probe_port = int(std::strtol(colon + 1, nullptr, 10));
  g_am.probe_magic = uint32_t(lobby_json_int(*p, "magic", 0));
  g_am.probe_type = uint32_t(lobby_json_int(*p, "type", 200));
}

void am_read_pool(const nlohmann::json& m) {
  const auto titles = m.find("titles");
  // No "titles" keeps the last pool size; a "titles" without any object in it sets the pool to 0.
  if (titles == m.end()) return;
  g_am.pool = 0;
  if (titles->is_array())
    for (const nlohmann::json& t : *titles)
      if (t.is_object()) {
        // Only the first object counts, as the queue request names a single title.
        g_am.pool = lobby_json_int(t, "pool", 0);
        break;
      }
}

bool automatch_handle_op(const char* op, const nlohmann::json& m) {
  if (std::strcmp(op, "automatch_rulesets_ok") == 0) {
    // Set even for an empty list; psx_lobby_automatch_available also asks for at least one
    // ruleset.
    g_am.available = 1;
    g_am.rulesets_requested = 0;
    g_am.ruleset_count = 0;
    am_ingest_probe(m);
    const auto rs = m.find("rulesets");
    if (rs != m.end() && rs->is_array())
      for (const nlohmann::json& o : *rs) {
        if (g_am.ruleset_count >= 8) break;
        if (!o.is_object()) continue;
        // The row is filled in place, but the count moves on only if it has an id; a row without
        // one is overwritten by the next.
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
    // Measuring already now gives a later queue request the chance to carry the round trip itself.
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) am_probe_send();
  } else if (std::strcmp(op, "automatch_queued") == 0) {
    g_am.state = 1;
    g_am.error[0] = '\0';
    g_am.queue_pending = 0;
    lobby_json_str(m, "ticket_id", g_am.ticket_id, sizeof g_am.ticket_id);
    g_am.queued_secs = 0;
    am_read_pool(m);
    am_ingest_probe(m);
    // Three cases: not measured, so probe and let the reply send it; measured but not told, so
    // send it now; already told with the queue request, so nothing.
    if (g_am.rtt_ms < 0)
      am_probe_send();
    else if (!g_am.rtt_sent)
      am_send_rtt();
    std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
  } else if (std::strcmp(op, "automatch_status") == 0) {
    // A status that arrives after an offer, a failure or a cancel must not touch the numbers.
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
    // The deadline is kept on the local clock, so psx_lobby_automatch_found_get can count down
    // without further messages: 15 seconds gives now + 15000. A negative time counts as 0.
    g_am.answer_deadline_ms = now_ms() + int64_t(f.accept_secs < 0 ? 0 : f.accept_secs) * 1000;
    std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms answer=%ds\n", f.handle,
                 f.est_rtt_ms, f.accept_secs);
  } else if (std::strcmp(op, "automatch_accept_ok") == 0) {
    // A missing "accept" is read as yes. State 3 is entered only from 2 or 3, so a late
    // confirmation cannot revive an offer that was already dropped.
    if (!lobby_json_bool(m, "accept", 1))
      am_clear_offer();
    else if (g_am.state == 2 || g_am.state == 3)
      g_am.state = 3;
  } else if (std::strcmp(op, "automatch_requeue") == 0) {
    if (lobby_json_bool(m, "queued", 1)) {
      g_am.state = 1;
      // The match id is carried over the reset; the rest of the lapsed offer is dropped.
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
    // This must come before am_fail: it sets the state to 0 and would wipe the failure.
    am_clear_offer();
    const bool timeout = std::strcmp(reason, "timeout") == 0;
    // A timeout without cooldown gets its own text; a timeout or "declined" with a cooldown of 30
    // gives "30 Second Cooldown For Declining". Any other cancel ends idle without a new error.
    if (timeout && cooldown < 1) {
      am_fail("The offer lapsed before you answered");
    } else if ((timeout || std::strcmp(reason, "declined") == 0) && cooldown >= 1) {
      char text[64];
      std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", cooldown);
      am_fail(text);
    }
  } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
    // "automatch_rtt_ok" needs no action but is still reported as handled; every other unknown op
    // is left to the caller.
    return false;
  }
  return true;
}

bool automatch_refusal(const char* code, const nlohmann::json& m) {
  // An error code is taken as automatch's only while a request, ticket or offer is open; otherwise
  // the caller keeps it.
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
  // Handled apart from the table because its text takes the seconds from the message.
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

}  // namespace lobby_client

using namespace lobby_client;

// ---- Automatch operations

int psx_lobby_automatch_request_rulesets() {
  if (!g_lc.connected || !g_lc.game_name[0]) return -1;
  // One request at a time: the flag is cleared when "automatch_rulesets_ok" arrives.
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
  // queue_pending covers the gap between sending the request and the server's answer, when the
  // state is not yet 1.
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
  // "a;;b" gives the pieces "a", "" and "b", and the list ["a","b"]. The last piece sets start to
  // size + 1, which ends the loop.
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
  // The list is refused whole rather than cut. Five plain 150-character entries take 766
  // characters with quotes, commas and brackets and pass; a sixth does not.
  if (exempt.size() > 767) {
    am_fail("too many mod exemptions to declare");
    return -1;
  }
  // The reply is read only by am_probe_pump, so a probe started here is too late for this message,
  // which then goes without "rtt_ms".
  if (g_am.rtt_ms < 0) am_probe_send();
  std::string m = "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"" + esc(g_lc.game_name, 134) +
                  "\",\"game_version\":\"" + esc(psx_lobby_game_version(), 134) + "\",\"disc_fp\":\"" +
                  psx_lobby_disc_fp() + "\",\"ruleset_id\":\"" + esc(id, 102) +
                  "\",\"max_slots\":2}],\"mods_enabled\":" + (mods_enabled ? "true" : "false") +
                  ",\"mod_exempt\":" + exempt;
  if (g_am.rtt_ms >= 0) m += ",\"rtt_ms\":" + std::to_string(g_am.rtt_ms);
  if (!queue_send(m + "}")) return -1;
  // Records whether this message carried the round trip, so that it is not sent twice for the
  // ticket.
  g_am.rtt_sent = g_am.rtt_ms >= 0;
  g_am.error[0] = '\0';
  g_am.queue_pending = 1;
  flush_queue();
  return 0;
}

int psx_lobby_automatch_cancel() {
  if (!g_lc.connected) return -1;
  // The local state stays as it is; the server's "automatch_cancelled" resets it.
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
    // Set without waiting for the server, so a second answer to the same offer is refused above.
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
  // Rounded up, so 14001 ms left shows 15 and the last millisecond still shows 1. Reaching 0 does
  // not end the offer here; the state waits for the server's message.
  out->accept_secs = left > 0 ? int32_t((left + 999) / 1000) : 0;
  return 1;
}

// Gives a refusal decided outside this code the same state and error text as one from the server;
// null or empty becomes "automatch failed".
void psx_lobby_automatch_refuse_local(const char* reason) { am_fail(reason); }
