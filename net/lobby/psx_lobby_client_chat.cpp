// The lobby client's chat: the room's chat, its reports, the server chat
// and the list of online players.
#include "net/lobby/psx_lobby_client_state.h"

namespace lobby_client {

// Keeps the room chat and the server chat in two fixed rings inside g_lc and sends the client's
// chat, report and block-list messages. Incoming messages pass through on_chat, which fills a line
// and stores it in one of the rings; the getters copy lines out by age. The senders put nothing in
// the rings themselves: they need a connection, queue one JSON message and flush the queue at
// once.
void on_chat(const nlohmann::json& m, bool server) {
  PsxLobbyChatLine line{};
  lobby_json_str(m, "text", line.text, sizeof line.text);
  if (!line.text[0]) return;
  lobby_json_str(m, "from_player_id", line.from_player_id, sizeof line.from_player_id);
  lobby_json_str(m, "from", line.from, sizeof line.from);
  // A server chat line is never marked as system, even when the message says so.
  line.system = server ? 0 : lobby_json_bool(m, "system", 0);
  if (line.system) {
    line.is_self = 0;
  } else {
    lobby_json_str(m, "mid", line.mid, sizeof line.mid);
    lobby_json_str(m, "from_account", line.from_account, sizeof line.from_account);
    znet_chat_filter_apply(line.text, sizeof line.text);
    // Without the first test, an empty from_player_id would match a player id that is not set yet.
    line.is_self = g_lc.player_id[0] && std::strcmp(line.from_player_id, g_lc.player_id) == 0;
  }
  // The next entry of the ring; when it is full, the oldest one.
  PsxLobbyChatLine* ring = server ? g_lc.server_chat : g_lc.chat;
  int& head = server ? g_lc.server_chat_head : g_lc.chat_head;
  int& count = server ? g_lc.server_chat_count : g_lc.chat_count;
  int& seq = server ? g_lc.server_chat_seq : g_lc.chat_seq;
  // Lines dropped above for empty text use up no number.
  line.seq = ++seq;
  if (count < kChatRing) {
    // With a ring of 4, head 0 and count 3, the line goes to slot 3; the next one overwrites slot
    // 0 and moves head to 1.
    ring[(head + count++) % kChatRing] = line;
  } else {
    ring[head] = line;
    head = (head + 1) % kChatRing;
  }
}

// Index 0 is the oldest line held. On a return of 0, out is left untouched.
int ring_get(const PsxLobbyChatLine* ring, int head, int count, int index, PsxLobbyChatLine* out) {
  if (!out || index < 0 || index >= count) return 0;
  *out = ring[(head + index) % kChatRing];
  return 1;
}

}  // namespace lobby_client

using namespace lobby_client;

int psx_lobby_send_chat(const char* text) {
  if (!g_lc.connected || !g_lc.in_room || !text || !text[0]) return -1;
  if (!queue_send("{\"op\":\"chat\",\"text\":\"" + esc(text, 518) + "\"}")) return -1;
  flush_queue();
  return 0;
}

int psx_lobby_chat_count() { return g_lc.chat_count; }
int psx_lobby_chat_get(int index, PsxLobbyChatLine* out) {
  return ring_get(g_lc.chat, g_lc.chat_head, g_lc.chat_count, index, out);
}

int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
  if (!g_lc.connected) return -1;
  const ChatReportContext ctx{g_lc.game_name, psx_lobby_game_version(), "psx", g_lc.url_host,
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
  // A null list skips the loop and sends an empty array; "a;;b" gives two ids.
  while (accounts && at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    const std::string id = list.substr(at, end - at);
    at = end + 1;
    if (id.empty() || id.size() > 39) continue;
    const std::string quoted = "\"" + esc(id.c_str(), 39 * 6) + "\"";
    // Counts the comma, the quoted id and the closing bracket: ["a" plus "b" makes 4 + 1 + 3 + 1 =
    // 9.
    const size_t grown = array.size() + (array.size() > 1 ? 1 : 0) + quoted.size() + 1;
    // Skips just this id, as a shorter one later may still fit.
    if (grown > kMaxArrayText) continue;
    if (array.size() > 1) array += ",";
    array += quoted;
  }
  array += "]";
  if (!queue_send("{\"op\":\"set_blocks\",\"accounts\":" + array + "}")) return -1;
  flush_queue();
  return 0;
}
// Leaves chat_seq alone, so numbers keep rising after a clear.
void psx_lobby_chat_clear() { g_lc.chat_head = g_lc.chat_count = 0; }
int psx_lobby_server_chat_count() { return g_lc.server_chat_count; }
int psx_lobby_server_chat_get(int index, PsxLobbyChatLine* out) {
  return ring_get(g_lc.server_chat, g_lc.server_chat_head, g_lc.server_chat_count, index, out);
}
int psx_lobby_online_count() { return g_lc.online_count; }
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}
