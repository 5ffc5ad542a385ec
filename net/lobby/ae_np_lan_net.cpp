// LAN rooms on the network: one non-blocking UDP socket per process (bound to
// the room's port on a host, an ephemeral port on a guest), the browse
// window, seats and offers, the host's and the remote guest's message
// handling, and the room operations behind the launcher's callbacks.
#include "net/lobby/ae_np_lan_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/netplay_lan_version.h"
#include "mods/runtime/mod_launcher.h"
#include "net/lobby/znet_chat.h"
#include "mods/runtime/mod_netplay.h"

// Carries a room between machines as text datagrams and turns the launcher's actions into edits of
// one room record. g_lnch_hosting_lan, g_lnch_joined_lan and g_lnch_remote_lan choose the role: a
// host and a guest of the same installation work on the room file, a remote guest on
// g_lnch_remote_lan_state. ae_np_lan_udp_pump reopens the socket, sends the beacon or the JOIN,
// then drains the queue into the handler of that role. A seat change on the host reads the record,
// edits it, clears `started`, syncs the names, writes it and sends UPDATEs. The per-seat tables
// are indexed by room seat, so an address has to move with its seat.
int g_lnch_lan_udp = -1;
// The first g_lnch_lan_discovered_n entries are in use, in no particular order.
// ae_np_lan_discovered_upsert keeps one entry for each key.
AeLanDiscovered g_lnch_lan_discovered[16];
int g_lnch_lan_discovered_n = 0;
// Minus one stands for not measured; a rescan by the host sets 0, since its own room is on this
// machine.
int g_lnch_lan_latency_ms = -1;
// Holds both directions of a seat swap. `pending` is 1 while the local player has a question to
// answer; `result` is 1 while the local player's own request waits, then 2 for swapped or -1 for
// refused.
AeLanSwapPrompt g_lnch_lan_swap;
// A ring of 64 lines: the oldest is at the head, and line k after it is at (head + k) % 64.
AeLanChatLine g_lnch_lan_chat[64];
int g_lnch_lan_chat_head = 0, g_lnch_lan_chat_count = 0;
// The first number counts lines pushed, the second counts lines overwritten. After 70 lines they
// are 70 and 6, the head is 6 and the count is 64, so a reader can tell which lines it has missed.
uint32_t g_lnch_lan_chat_seq = 0, g_lnch_lan_chat_seq_base = 0;
// Zero makes the next pump announce at once instead of waiting out the interval.
int64_t g_lnch_lan_beacon_announce_ms = 0;
// Time of the last JOIN sent. It is set to 0 where the host should hear from this guest again
// without delay, as after a match.
int64_t g_lnch_lan_join_pulse_ms = 0;

namespace {

constexpr int kBeaconEveryMs = 2000;
// The repeated JOIN is also the guest's sign of life, and it gives the host a new address after a
// socket was reopened.
constexpr int kJoinEveryMs = 400;
// How long a seat stays tied to the address it was last heard from. At one JOIN every 400 ms this
// spans about twelve lost datagrams before another address may take the seat over.
constexpr int kPeerSilentMs = 5000;
// An entry exactly 8000 ms old is still kept. The age is checked when a browse window closes, not
// continuously.
constexpr int kDiscoveredMaxAgeMs = 8000;
// The same number as kAeLanMaxStart, so the longest START fits the receive buffer. Change the two
// together: recvfrom cuts off what does not fit.
constexpr size_t kMaxDatagram = 8447;

// Kept apart from the room's socket, so a host can browse while its room goes on. It is -1 while
// no window is open.
int g_lan_browse_sock = -1;
// The moment the BROWSE datagrams were sent, from which the reply times are measured.
int64_t g_lan_browse_t0 = 0;
int64_t g_lan_browse_deadline = 0;
// Asks for the room file's entry to be listed when the window closes, after real replies had their
// chance. It is used up by ae_np_lan_take_promote_pending.
bool g_lan_browse_file_pending = false;
// A process may create several rooms, but std::atexit would run a handler once for each
// registration, so it is registered once.
bool g_atexit_registered = false;

// Host: the seat's guest joined over the network (kept while the socket is
// closed for a match, so a start waits until that guest is heard again).
uint8_t g_peer_remote[kAeLanMaxSeats];

// The variable's presence counts, not its value: setting it to an empty text also turns the trace
// on.
bool trace_on() { return std::getenv("PSX_NET_LOBBY_TRACE") != nullptr; }

// Text without a line feed is returned whole, as find then gives npos. The trace prints just this
// line, so the ids and the password further down a message stay out of it.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Both sides are in network byte order, which is enough for equality. The port counts too: two
// guests on one machine differ only there.
bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The JOIN and the searches by name both go through here, so a player without a name is "Player"
// in both. Using another fallback in one place would break the match.
const char* display_name() {
  const char* n = psx_lobby_display_name();
  return n && n[0] ? n : "Player";
}

// Lines of a message body: each up to its '\n'; `ended` says whether it had one.
struct Lines {
  // The reader borrows the text and does not copy it, so the message has to outlive it. `p` is the
  // start of the unread part.
  const char* p;
  const char* end;
  // "a\n\nb" gives "a", "" and "b", with `ended` true, true and false; a final line feed adds no
  // empty line. At the end it returns false and leaves both outputs as they were, so a missing
  // optional line stays the caller's default.
  bool next(std::string* out, bool* ended = nullptr) {
    if (p >= end) return false;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    out->assign(p, static_cast<size_t>((nl ? nl : end) - p));
    if (ended) *ended = nl != nullptr;
    p = nl ? nl + 1 : end;
    return true;
  }
  // Returns the unread part without moving past it.
  std::string rest() const { return p < end ? std::string(p, end) : std::string(); }
};

// A text shorter than the head compares unequal, so short datagrams need no length check first.
// The offsets used after a match rely on this test covering the whole head.
bool starts(const std::string& text, const char* head) { return text.compare(0, std::strlen(head), head) == 0; }

// This also drops the typed password, which later JOINs would need.
void clear_room_record() { g_lnch_remote_lan_state = AeLanLobbyState{}; }

}  // namespace

// A steady clock does not jump when the system time is changed, so the intervals hold. The values
// mean something only against each other in this process, not as dates or on another machine.
int64_t ae_np_lan_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Socket

bool ae_np_lan_udp_ensure(bool bind_port, int port) {
  // An open socket is kept whatever port is asked for. A change of role therefore has to close it
  // first, as ae_np_lan_create and ae_np_lan_join do; otherwise a new host would stay on a guest's
  // port.
  if (g_lnch_lan_udp >= 0) return true;
  // Non-blocking mode is what ends the pump's receive loop: an empty queue returns -1 instead of
  // waiting.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A guest skips the bind, and the system gives its socket a port at the first send. The host
  // learns that port from the JOIN's sender address.
  if (bind_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // This fails, for example, when another socket already holds the port. The global stays -1
    // then, so a later call tries again.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return false;
    }
  }
  g_lnch_lan_udp = fd;
  return true;
}

void ae_np_lan_udp_close() {
  if (trace_on())
    std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan, g_lnch_joined_lan);
  if (g_lnch_lan_udp >= 0) ::close(g_lnch_lan_udp);
  g_lnch_lan_udp = -1;
  // Without a socket no address counts as current, so each guest must JOIN again before it is sent
  // anything. g_peer_remote is left alone on purpose: the two together tell
  // ae_np_lan_request_start which guests are still missing.
  std::memset(g_lnch_lan_peer_ok, 0, sizeof g_lnch_lan_peer_ok);
}

// Delivery is not reported. A failed send looks to callers like a datagram lost on the way, which
// the protocol has to bear anyway.
void ae_np_lan_udp_sendto(const sockaddr_in& to, const std::string& text) {
  if (trace_on()) {
    const std::string line = first_line(text);
    std::fprintf(stderr, "LAN trace: send %.*s to %08x:%u\n", static_cast<int>(line.size()), line.data(),
                 ntohl(to.sin_addr.s_addr), ntohs(to.sin_port));
  }
  // The trace comes before this test, so it also shows messages dropped because the socket is
  // closed.
  if (g_lnch_lan_udp < 0) return;
  (void)::sendto(g_lnch_lan_udp, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

// True means the text was handed to the socket, not that the host got it. The role flags must be
// set, which is why the first JOIN in ae_np_lan_join goes out through ae_np_lan_udp_sendto
// instead.
bool ae_np_lan_send_to_host(const std::string& text) {
  if (!g_lnch_joined_lan || !g_lnch_remote_lan || g_lnch_lan_udp < 0) return false;
  sockaddr_in to{};
  if (!ae_np_lan_endpoint_addr(g_lnch_lan_endpoint, &to)) return false;
  ae_np_lan_udp_sendto(to, text);
  return true;
}

// ---- Browsing

namespace {

// Makes a list entry from a record, as if the room had been heard on the network. Delay,
// prediction and rollback are not in the record and come from this process's settings. `rtt` is -1
// for unknown and 0 for the own room.
AeLanDiscovered entry_from_room(const AeLanLobbyState& s, int rtt) {
  AeLanDiscovered e{};
  std::snprintf(e.key, sizeof e.key, "%s", s.host_endpoint.c_str());
  std::snprintf(e.room_name, sizeof e.room_name, "%s", s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str());
  std::snprintf(e.game_name, sizeof e.game_name, "%s", s.game_name.empty() ? "PSX" : s.game_name.c_str());
  // A seat counts as taken by its name, and the loop is held to the arrays' eight entries even if
  // the record gives more seats.
  for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i) e.players += s.seat_names[i].empty() ? 0 : 1;
  e.seat_count = std::max(s.seat_count, 2);
  e.has_password = s.password.empty() ? 0 : 1;
  e.rtt_ms = rtt;
  // Values outside the range are pulled to its ends: a delay of 25 is listed as 20, one of 0 as 2.
  e.input_delay = std::clamp(g_lnch_lobby_input_delay, 2, 20);
  e.input_prediction = std::clamp(g_lnch_lobby_input_prediction, 2, 16);
  e.rollback = g_lnch_rollback ? 1 : 0;
  // Zero is replaced here as in the messages, so a listed room has an id of at least 1.
  e.session_id = s.session_id == 0 ? 1 : s.session_id;
  e.last_seen_ms = ae_np_lan_now_ms();
  return e;
}

// The pending flag for the file's room is not touched, because the pump still reads it after
// closing the window.
void close_browse() {
  if (g_lan_browse_sock >= 0) ::close(g_lan_browse_sock);
  g_lan_browse_sock = -1;
  g_lan_browse_t0 = g_lan_browse_deadline = 0;
}

}  // namespace

void ae_np_lan_discovered_upsert(const AeLanDiscovered& entry) {
  // The key identifies an entry; without one it could not be found or refreshed again.
  if (!entry.key[0]) return;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (std::strcmp(g_lnch_lan_discovered[i].key, entry.key) == 0) {
      // The whole entry is replaced, so the newest reply also decides the round-trip time and the
      // settings.
      g_lnch_lan_discovered[i] = entry;
      return;
    }
  if (g_lnch_lan_discovered_n < 16) {
    g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = entry;
    return;
  }
  // With the list full, the entry heard longest ago gives way. On equal times the lower index
  // goes, because the comparison is strict.
  int oldest = 0;
  for (int i = 1; i < 16; ++i)
    if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
  g_lnch_lan_discovered[oldest] = entry;
}

void ae_np_lan_discovered_age() {
  const int64_t now = ae_np_lan_now_ms();
  // Packs the survivors to the front in their old order. `kept` cannot pass `i`, so no unread
  // entry is overwritten: ages of 9000, 100 and 8000 ms leave the last two at indexes 0 and 1.
  int kept = 0;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (now - g_lnch_lan_discovered[i].last_seen_ms <= kDiscoveredMaxAgeMs)
      g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
  g_lnch_lan_discovered_n = kept;
}

// Lists the room of the file when no reply could be measured for it, with -1 as its round-trip
// time.
void ae_np_lan_file_promote_without_rtt() {
  g_lnch_lan_latency_ms = -1;
  AeLanLobbyState s;
  if (!ae_np_read_lan_file_state(&s) || s.started) return;
  // A room that answered the browse keeps its measured entry. The comparison is on the exact
  // endpoint text.
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (s.host_endpoint == g_lnch_lan_discovered[i].key) return;
  ae_np_lan_discovered_upsert(entry_from_room(s, -1));
}

bool ae_np_lan_list_visible() {
  AeLanLobbyState s;
  return ae_np_read_lan_file_state(&s) && !s.started;
}

void ae_np_lan_browse_start(int window_ms) {
  // One window at a time: a second call neither sends again nor extends the deadline of the first.
  if (g_lan_browse_sock >= 0) return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Without SO_BROADCAST the system refuses to send to the broadcast address.
  const int one = 1;
  // Port 0 lets the system choose, so several processes can browse at once and each gets its own
  // replies.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return;
  }
  static const char kBrowse[] = "QARN1 BROWSE\n";
  // A host listens on its room's port alone, so the question goes to each of the 32 ports from
  // 7777 to 7808. A room on a port outside this range does not hear it.
  for (int port = 7777; port <= 7808; ++port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    (void)::sendto(fd, kBrowse, sizeof kBrowse - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Set last, so a failure above leaves no window marked as open.
  g_lan_browse_sock = fd;
  g_lan_browse_t0 = ae_np_lan_now_ms();
  g_lan_browse_deadline = g_lan_browse_t0 + window_ms;
}

bool ae_np_lan_browse_open() { return g_lan_browse_sock >= 0; }

// Reads and clears in one step, so one request lists the file's room at most once.
bool ae_np_lan_take_promote_pending() {
  const bool was = g_lan_browse_file_pending;
  g_lan_browse_file_pending = false;
  return was;
}

// Takes whatever replies are waiting and returns; it does not block. Until it is called after the
// deadline the window stays open, and ae_np_lan_browse_start does nothing in the meantime.
void ae_np_lan_browse_pump() {
  if (g_lan_browse_sock < 0) return;
  char buf[1024];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(g_lan_browse_sock, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // An empty queue ends up here as well as a real error; both end this pass, and the deadline is
    // still checked below.
    if (n < 0) break;
    // At most 1023 bytes were received into the 1024, so there is room for the terminator.
    buf[n] = '\0';
    AeLanDiscovered e{};
    if (!ae_np_lan_parse_beacon(buf, static_cast<size_t>(n), &e)) continue;
    const int port = ae_np_lan_endpoint_port(e.key);
    char addr[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr))
      std::snprintf(e.key, sizeof e.key, "%s:%d", addr, port);
    const int64_t now = ae_np_lan_now_ms();
    // Measured from the start of the window to the moment of reading, so the time a reply waited
    // for this pump is included.
    e.rtt_ms = static_cast<int32_t>(now - g_lan_browse_t0);
    e.last_seen_ms = now;
    ae_np_lan_discovered_upsert(e);
  }
  if (ae_np_lan_now_ms() < g_lan_browse_deadline) return;
  close_browse();
  ae_np_lan_discovered_age();
  // The flag is taken first in the condition, so it is used up even when the player has meanwhile
  // entered a room.
  if (ae_np_lan_take_promote_pending() && !g_lnch_hosting_lan && !g_lnch_joined_lan)
    ae_np_lan_file_promote_without_rtt();
}

void ae_np_lan_rescan() {
  if (g_lnch_hosting_lan) {
    // A host lists its own room straight from the file with a time of 0, and still browses for
    // others with a shorter window.
    g_lnch_lan_latency_ms = 0;
    ae_np_lan_browse_start(200);
    AeLanLobbyState s;
    if (ae_np_read_lan_file_state(&s) && !s.started) ae_np_lan_discovered_upsert(entry_from_room(s, 0));
    return;
  }
  // A guest in a room does not browse; its list stays as it was.
  if (g_lnch_joined_lan) return;
  // Set before the window starts, since the pump that closes the window consumes it. If a window
  // is already open, the request joins that one.
  g_lan_browse_file_pending = true;
  ae_np_lan_browse_start(300);
  if (g_lan_browse_sock >= 0) {
    ae_np_lan_browse_pump();
  } else {
    // No socket could be opened, so no window will close later: the request is withdrawn and the
    // file's room is listed now.
    g_lan_browse_file_pending = false;
    ae_np_lan_file_promote_without_rtt();
  }
}

// ---- Seats and offers

int ae_np_lan_find_slot_by_id(const AeLanLobbyState& s, const std::string& id) {
  // Free seats have empty ids. Without this test an empty id would match the first free seat and
  // pass for a seated player.
  if (id.empty()) return -1;
  for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i)
    if (s.seat_ids[i] == id) return i;
  return -1;
}

// Finds a name no other seat carries. Pass the player's own seat as `ignore_seat` on a refresh, or
// its present name would count as taken and gain a number each time; -1 compares with all seats.
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& s, const std::string& wanted, int ignore_seat) {
  const std::string base = wanted.empty() ? "Player" : wanted;
  auto taken = [&](const std::string& name) {
    for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i)
      if (i != ignore_seat && s.seat_names[i] == name) return true;
    return false;
  };
  if (!taken(base)) return base;
  // With "Ann" seated, a second one becomes "Ann (2)" and a third "Ann (3)". Eight seats can block
  // at most eight names, so for a name that is not cut the search ends by "(9)".
  for (int n = 2; n <= 64; ++n) {
    std::string c = base + " (" + std::to_string(n) + ")";
    // Names from ae_np_lan_seat_guest have at most 63 bytes and the suffix adds at most five, so
    // their number is not cut off here.
    if (c.size() > 95) c.resize(95);
    if (!taken(c)) return c;
  }
  return base + " (" + std::string(ae_np_lan_local_player_id()).substr(0, 8) + ")";
}

namespace {

// A display name holds at most 63 bytes (every record and row that carries
// one has room for that), cut where no UTF-8 sequence is split.
std::string display_name_cut(const std::string& name) {
  if (name.size() <= 63) return name;
  // name[63] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: a two-byte character at 62 and 63 gives a cut at 62 and goes out
  // whole.
  std::size_t n = 63;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

}  // namespace

int ae_np_lan_seat_guest(AeLanLobbyState* s, const std::string& id, const std::string& wanted_name) {
  // Changes just the record passed in; the caller writes and announces it. That lets host_join
  // compare the result with the old record and drop it when nothing changed.
  if (!s || id.empty() || s->seat_count < 1) return -1;
  const std::string wanted = display_name_cut(wanted_name);
  const int seated = ae_np_lan_find_slot_by_id(*s, id);
  if (seated >= 0) {
    // The host's seat is not a guest's to take, so a JOIN with the host's own id is refused.
    if (seated == s->host_slot) return -1;
    // A seated player keeps its seat and may change its name by joining again.
    s->seat_names[seated] = ae_np_lan_unique_display_name(*s, wanted, seated);
    return seated;
  }
  // An empty name marks a free seat. The lowest one is taken, and an id left over in it is
  // replaced.
  for (int i = 0; i < std::min(s->seat_count, kAeLanMaxSeats); ++i)
    if (i != s->host_slot && s->seat_names[i].empty()) {
      s->seat_ids[i] = id;
      s->seat_names[i] = ae_np_lan_unique_display_name(*s, wanted, -1);
      return i;
    }
  return -1;
}

void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc) {
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  AeLanSlotBios& b = g_lnch_lan_slot_bios[seat];
  b.present = 1;
  b.prefer_openbios = prefer_openbios ? 1 : 0;
  b.can_openbios = can_openbios ? 1 : 0;
  // The checksum describes the retail BIOS, so it is kept only together with the ability to use
  // that BIOS.
  if (can_scph1001) {
    b.can_scph1001 = 1;
    b.retail_crc = crc;
  } else {
    b.can_scph1001 = 0;
    b.retail_crc = 0;
    // A stored offer names at least one usable BIOS: with neither flag set, OpenBIOS is taken as
    // possible.
    if (!b.can_openbios) b.can_openbios = 1;
  }
}

// Resets the memory-card offer too, in spite of the name. Code that stores a card must do it after
// this call.
void ae_np_lan_clear_slot_bios(int seat) {
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
  g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
}

void ae_np_lan_reset_slot_tables() {
  // The default entries have `present` 0, meaning that nothing was offered for the seat yet.
  for (int i = 0; i < kAeLanMaxSeats; ++i) ae_np_lan_clear_slot_bios(i);
}

// A host can change seats, so its seat is read from the record; a guest uses the one from the last
// update. Without a local offer the table entry stays as it is.
void ae_np_lan_sync_local_slot_memcard() {
  int seat = g_lnch_lan_my_slot;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    seat = s.host_slot;
  }
  if (seat >= 0 && seat < kAeLanMaxSeats && g_lnch_memcard_offer.present)
    g_lnch_lan_slot_memcard[seat] = {1, g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0};
}

void ae_np_lan_sync_local_slot_bios() {
  // Rebuilds the offer before it is read, so a BIOS choice changed since the last call is taken
  // up.
  ae_np_refresh_bios_offer(nullptr);
  const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
  int seat = g_lnch_lan_my_slot;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    seat = s.host_slot;
  }
  // With no offer present the seat keeps its entry instead of getting an empty one.
  if (offer && offer->present && seat >= 0 && seat < kAeLanMaxSeats)
    ae_np_lan_store_slot_bios(seat, offer->prefer_openbios, offer->can_openbios, offer->can_scph1001,
                              offer->retail_crc);
}

// Tells the host about a changed card without a full JOIN. The host's MEMCARD branch stores it
// without clearing `started`.
void ae_np_lan_send_memcard_offer_to_host() {
  char text[192];
  std::snprintf(text, sizeof text, "QARN5 MEMCARD\n%s\n%d\n%d\n", ae_np_lan_local_player_id(),
                g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0);
  (void)ae_np_lan_send_to_host(text);
}

// Builds one of three layouts. The fourth form has a header of four values and six lines for each
// seat; the fifth adds the guest memory-card option to the header and three card lines to each
// seat. guest_update counts these lines, so the two must change together.
std::string ae_np_lan_format_update(const AeLanLobbyState& in, int form) {
  if (form == 3) return ae_np_lan_format_update3(in);
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(&s);
  // The loop begins a seat only while n is at most `stop`, which leaves it at least 2048 - 1887 =
  // 161 bytes in the fourth form and 2304 - 2127 = 177 in the fifth, terminator included.
  const size_t cap = form == 4 ? 2048 : 2304;
  const int stop = form == 4 ? 1887 : 2127;
  std::string out(cap, '\0');
  int n = form == 4 ? std::snprintf(&out[0], cap, "QARN4 UPDATE\n%d\n%d\n%d\n%u\n", s.seat_count, s.host_slot,
                                    s.started ? 1 : 0, s.session_id == 0 ? 1u : s.session_id)
                    : std::snprintf(&out[0], cap, "QARN5 UPDATE\n%d\n%d\n%d\n%u\n%d\n", s.seat_count, s.host_slot,
                                    s.started ? 1 : 0, s.session_id == 0 ? 1u : s.session_id,
                                    g_lnch_guest_memcard ? 1 : 0);
  for (int i = 0; i < s.seat_count && i < kAeLanMaxSeats && n <= stop; ++i) {
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
    const AeLanSlotMemcard& c = g_lnch_lan_slot_memcard[i];
    const size_t room = cap - static_cast<size_t>(n);
    const int w = form == 4 ? std::snprintf(&out[n], room, "%s\n%s\n%d\n%d\n%d\n%d\n", s.seat_ids[i].c_str(),
                                            s.seat_names[i].c_str(), b.present ? 1 : 0, b.prefer_openbios ? 1 : 0,
                                            b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0)
                            : std::snprintf(&out[n], room, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n",
                                            s.seat_ids[i].c_str(), s.seat_names[i].c_str(), b.present ? 1 : 0,
                                            b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0,
                                            b.can_scph1001 ? 1 : 0, c.present ? 1 : 0, c.has_card ? 1 : 0,
                                            c.share ? 1 : 0);
    if (w < 0) break;
    // snprintf returns the length it wanted, even when it had to cut. The limit keeps n on the
    // terminator inside the buffer, so the next offset and the remaining room stay valid.
    n = std::min(n + w, static_cast<int>(cap) - 1);
  }
  // The string was made at full capacity and filled with NULs; this leaves just the text to send.
  out.resize(std::strlen(out.c_str()));
  return out;
}

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& in) {
  // The formats read the slot tables, so the host's own seat is filled in first.
  if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(&s);
  std::string mods;
  // The capabilities go out as a message of their own, because the UPDATE layouts have no line for
  // them. A room without any sends none.
  if (!s.match_caps_json.empty()) mods = "QARN6 MODS\n" + std::to_string(s.session_id) + "\n" + s.match_caps_json;
  // All three forms are sent because a receiver may know just some of them. The third also answers
  // a JOIN: await_join_answer does not read the fourth and fifth.
  const std::string u3 = ae_np_lan_format_update(s, 3), u4 = ae_np_lan_format_update(s, 4),
                    u5 = ae_np_lan_format_update(s, 5);
  for (int i = 0; i < kAeLanMaxSeats; ++i) {
    // The flag is set by a JOIN and cleared with the socket, so a guest that has not joined since
    // then is passed over.
    if (!g_lnch_lan_peer_ok[i]) continue;
    if (!mods.empty()) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], mods);
    for (const std::string* u : {&u3, &u4, &u5})
      if (!u->empty()) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], *u);
  }
}

bool ae_np_lan_swap_seats(int a, int b) {
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return false;
  // Both seats must exist in the room, but either may be empty, which makes the swap a plain move.
  if (a < 0 || b < 0 || a >= s.seat_count || b >= s.seat_count || a == b) return false;
  std::swap(s.seat_names[a], s.seat_names[b]);
  std::swap(s.seat_ids[a], s.seat_ids[b]);
  // The host's role follows its player. With the host in seat 0, a swap of 0 and 1 gives host_slot
  // 1, and the guest's address moves to index 0.
  if (s.host_slot == a)
    s.host_slot = b;
  else if (s.host_slot == b)
    s.host_slot = a;
  // The address, the time last heard, the remote mark and the offers belong to the player, not the
  // seat. Left behind, they would send one player's messages to another and refuse requests from
  // the right address.
  if (a < kAeLanMaxSeats && b < kAeLanMaxSeats) {
    std::swap(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
    std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
    std::swap(g_lnch_lan_peer_heard_ms[a], g_lnch_lan_peer_heard_ms[b]);
    std::swap(g_peer_remote[a], g_peer_remote[b]);
    std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
    std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
  }
  // A changed seating ends a pending start, since the launch would map players to slots from the
  // old seats.
  s.started = false;
  ae_np_lan_sync_legacy_names(&s);
  if (!ae_np_write_lan_state(s)) return false;
  ae_np_lan_send_update_to_peers(s);
  return true;
}

// ---- Host handling

namespace {

// The guest recognises the code by the start of the second line, so it has to follow the first one
// directly.
void send_err(const sockaddr_in& to, const char* code) {
  ae_np_lan_udp_sendto(to, std::string("QARN1 ERR\n") + code + "\n");
}

// Compares build first and game second. A refusal goes to the sender as a code and to this host's
// launcher as a sentence, so both players learn why the join failed. A null `identity` stands for
// a JOIN without identity lines.
bool ae_np_lan_join_identity_ok(const std::string* identity, const sockaddr_in& from) {
  const char* text = identity ? identity->c_str() : nullptr;
  char version_text[64], game_text[64];
  netplay_lan_join_version(text, version_text, sizeof version_text);
  const std::string version = version_text;
  const char* ours = psx_lobby_game_version();
  if (!netplay_lan_version_ok(ours, version.c_str())) {
    std::fprintf(stderr, "netplay: LAN join refused: guest build \"%s\", this build \"%s\"\n",
                 version.empty() ? "(none)" : version.c_str(), ours);
    send_err(from, "version_mismatch");
    psx_lobby_set_last_error("A player with another build of the game tried to join. Both players need the same release.");
    return false;
  }
  netplay_lan_join_game(text, game_text, sizeof game_text);
  const std::string game = game_text;
  // The room's form of the game name is compared, not the raw setting, which may be unset or hold
  // control bytes.
  const std::string mine = ae_np_lan_game_name();
  if (!netplay_lan_game_ok(mine.c_str(), game.c_str())) {
    std::fprintf(stderr, "netplay: LAN join refused: guest game \"%s\", this game \"%s\"\n",
                 game.empty() ? "(none)" : game.c_str(), mine.c_str());
    send_err(from, "game_mismatch");
    psx_lobby_set_last_error(
        "A player with a different game, or an older build, tried to join. Both players need the same game and release.");
    return false;
  }
  return true;
}

// The seat's offers from a JOIN's identity lines.
void store_identity_offers(int seat, const std::string& identity) {
  // The six lines read are the BIOS token, can_openbios, can_scph1001, has_card, share and the
  // checksum; what follows is left to the version and game checks. "openbios\n1\n0\n1\n1\n" stores
  // OpenBIOS alone and a shared card.
  Lines r{identity.data(), identity.data() + identity.size()};
  std::string l[6];
  bool ended[6] = {};
  int got = 0;
  while (got < 6 && r.next(&l[got], &ended[got])) ++got;
  // Digits only, so a line of another kind is not read as the number 0.
  auto number = [](const std::string& t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; };
  AeLanSlotMemcard card{};
  // The has_card line must be complete, while the share line may end the message without a line
  // feed.
  if (got >= 5 && number(l[3]) && ended[3] && number(l[4])) {
    card.present = 1;
    card.has_card = std::atoi(l[3].c_str()) != 0;
    card.share = std::atoi(l[4].c_str()) != 0;
  }
  if (got >= 3 && (l[0] == "openbios" || l[0] == "scph1001") && !l[1].empty() && !l[2].empty()) {
    // A JOIN with fewer than six lines carries no checksum, and 0 stands in for it.
    const uint32_t crc = got >= 6 ? netplay_bios_parse_crc(l[5].substr(0, 15).c_str()) : 0;
    ae_np_lan_store_slot_bios(seat, l[0] == "openbios", std::atoi(l[1].c_str()), std::atoi(l[2].c_str()), crc);
  } else {
    ae_np_lan_clear_slot_bios(seat);
  }
  // Stored last on purpose: clearing the BIOS entry above also resets the card of the seat.
  g_lnch_lan_slot_memcard[seat] = card;
}

void host_join(const std::string& body, const sockaddr_in& from) {
  Lines r{body.data(), body.data() + body.size()};
  std::string id, name, pass;
  bool e1 = false, e2 = false, e3 = false;
  // The id and the name must be complete lines, since a cut-off id could name another player. Such
  // a message gets no answer.
  if (!r.next(&id, &e1) || !e1 || !r.next(&name, &e2) || !e2) return;
  // A missing password line leaves the text empty, which is right for an open room.
  r.next(&pass, &e3);
  // Identity lines can only follow a finished password line; without that, the rest of the message
  // is still part of the password.
  const bool has_identity = e3 && r.p < r.end;
  const std::string identity = has_identity ? r.rest() : std::string();
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return;
  // The seat held before this JOIN, or -1 for a newcomer. It later tells a refresh from an
  // arrival.
  const int before = ae_np_lan_find_slot_by_id(s, id);
  const int64_t now = ae_np_lan_now_ms();
  // A seated player is refreshed only from where it joined; another sender
  // naming its id is ignored while that player is still heard from.
  if (before >= 0 && before < kAeLanMaxSeats && g_lnch_lan_peer_ok[before] &&
      !same_addr(g_lnch_lan_peers[before], from) && now - g_lnch_lan_peer_heard_ms[before] < kPeerSilentMs)
    return;
  // Checked before the build and the game, so a sender without the password learns nothing about
  // those.
  if (!ae_np_lan_password_matches(s.password, pass)) {
    send_err(from, "bad_password");
    return;
  }
  if (!ae_np_lan_join_identity_ok(has_identity ? &identity : nullptr, from)) return;
  // Works on a copy, so that `s` still shows the old names for the comparison below.
  AeLanLobbyState seated = s;
  const int seat = ae_np_lan_seat_guest(&seated, id, name);
  if (seat < 0) {
    send_err(from, "full");
    return;
  }
  // Kept from before the new offers are stored, to see whether this JOIN changes them.
  const AeLanSlotBios bios_was = g_lnch_lan_slot_bios[seat];
  const AeLanSlotMemcard card_was = g_lnch_lan_slot_memcard[seat];
  store_identity_offers(seat, identity);
  // After a match the addresses were dropped with the socket, so this is false for the first JOIN
  // that follows. The guest is then entered again and gets a fresh update.
  const bool same_peer = g_lnch_lan_peer_ok[seat] && same_addr(g_lnch_lan_peers[seat], from);
  // A bytewise comparison works because both structures consist of 32-bit integers alone, with no
  // padding between them.
  const bool offers_same = std::memcmp(&bios_was, &g_lnch_lan_slot_bios[seat], sizeof bios_was) == 0 &&
                           std::memcmp(&card_was, &g_lnch_lan_slot_memcard[seat], sizeof card_was) == 0;
  // Noted before the early return: for a guest that changes nothing, this time is the whole effect
  // of its JOIN.
  g_lnch_lan_peer_heard_ms[seat] = now;
  // A refresh that changes nothing leaves the room (and a start) alone.
  if (before == seat && same_peer && offers_same && seated.seat_names[seat] == s.seat_names[seat]) return;
  // A newcomer, a new address or new offers change what a start would use, so a pending one is
  // withdrawn.
  seated.started = false;
  ae_np_lan_sync_legacy_names(&seated);
  if (!ae_np_write_lan_state(seated)) return;
  // The address is entered before the updates go out, so the guest that just joined is among the
  // receivers. That update is the answer its join is waiting for.
  g_lnch_lan_peers[seat] = from;
  g_lnch_lan_peer_ok[seat] = 1;
  g_peer_remote[seat] = 1;
  ae_np_lan_send_update_to_peers(seated);
  // A refresh from a seated player also gets this far when something changed; only a new arrival
  // is announced.
  if (before < 0 && !seated.seat_names[seat].empty()) {
    std::fprintf(stderr, "netplay: LAN %s has joined.\n", seated.seat_names[seat].c_str());
    ae_np_lan_chat_announce(seated.seat_names[seat], "has joined.");
  }
}

// The third form names the leaving player by id, the first by display name. A message without a
// line means the first occupied seat other than the host's.
void host_leave(const std::string& body, bool third_form, const sockaddr_in& from) {
  Lines r{body.data(), body.data() + body.size()};
  std::string line;
  const bool has_line = r.next(&line) && !line.empty();
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return;
  int seat = -1;
  for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats) && seat < 0; ++i) {
    if (i == s.host_slot) continue;
    if (!has_line ? !s.seat_names[i].empty() : third_form ? s.seat_ids[i] == line : s.seat_names[i] == line) seat = i;
  }
  // The sender must be at the address the seat joined from, so one guest cannot remove another by
  // naming it.
  if (seat < 0 || !g_lnch_lan_peer_ok[seat] || !same_addr(g_lnch_lan_peers[seat], from)) return;
  // Saved for the announcement, as the seat's name is cleared next.
  const std::string who = s.seat_names[seat];
  s.seat_names[seat].clear();
  s.seat_ids[seat].clear();
  ae_np_lan_clear_slot_bios(seat);
  s.started = false;
  ae_np_lan_sync_legacy_names(&s);
  (void)ae_np_write_lan_state(s);
  // Cleared before the updates are sent, so the player who left gets neither them nor the chat
  // line.
  g_lnch_lan_peer_ok[seat] = 0;
  g_peer_remote[seat] = 0;
  ae_np_lan_send_update_to_peers(s);
  if (!who.empty()) {
    std::fprintf(stderr, "netplay: LAN %s has left.\n", who.c_str());
    ae_np_lan_chat_announce(who, "has left.");
  }
}

void host_handle(const std::string& msg, const sockaddr_in& from) {
  // The answer to ping_host, which asks before it joins. It needs no readable room, just an open
  // socket.
  if (starts(msg, "QARN1 PING")) {
    ae_np_lan_udp_sendto(from, "QARN1 PONG\n");
  } else if (starts(msg, "QARN1 BROWSE")) {
    // A room whose match has started does not answer, so it stays out of other players' lists.
    AeLanLobbyState s;
    if (ae_np_read_lan_state(&s) && !s.started) ae_np_lan_udp_sendto(from, ae_np_lan_format_beacon(s));
  } else if (starts(msg, "QARN3 JOIN\n")) {
    host_join(msg.substr(11), from);
  } else if (starts(msg, "QARN1 JOIN\n")) {
    // This form carries no id, so it gets no seat and the room is not written. The sender can be
    // told that its password is wrong or that its build or game does not match.
    Lines r{msg.data() + 11, msg.data() + msg.size()};
    std::string name, pass;
    bool ended = false;
    if (!r.next(&name, &ended) || !ended) return;
    r.next(&pass);
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    if (!ae_np_lan_password_matches(s.password, pass)) {
      send_err(from, "bad_password");
      return;
    }
    (void)ae_np_lan_join_identity_ok(nullptr, from);
  } else if (starts(msg, "QARN3 LEAVE\n") || starts(msg, "QARN1 LEAVE\n")) {
    // The fifth character is the form's digit; both heads are 12 characters long.
    host_leave(msg.substr(12), msg[4] == '3', from);
  } else if (starts(msg, "QARN5 SEATMOVE\n") || starts(msg, "QARN5 SWAPANS\n") || starts(msg, "QARN5 CHATREQ\n") ||
             starts(msg, "QARN5 MEMCARD\n")) {
    // One of the heads matched, so a line feed exists and the body begins right after it.
    const size_t head = msg.find('\n') + 1;
    Lines r{msg.data() + head, msg.data() + msg.size()};
    std::string id, second, third;
    bool e1 = false, e2 = false;
    if (!r.next(&id, &e1) || !e1 || id.empty()) return;
    r.next(&second, &e2);
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    const int seat = ae_np_lan_find_slot_by_id(s, id);
    // Requests about a seat count only from that seat's own address.
    if (seat < 0 || seat >= kAeLanMaxSeats || !g_lnch_lan_peer_ok[seat] || !same_addr(g_lnch_lan_peers[seat], from))
      return;
    if (starts(msg, "QARN5 SEATMOVE\n")) {
      const long to = std::strtol(second.c_str(), nullptr, 10);
      if (to < 0 || to >= s.seat_count || to == seat) return;
      // An empty seat needs nobody's consent and the move is made at once.
      if (s.seat_names[to].empty()) {
        ae_np_lan_swap_seats(seat, to);
      } else if (to == s.host_slot) {
        // The wanted seat is the host's own, so the question goes to the local player, and
        // ae_np_lan_swap_respond answers it later.
        g_lnch_lan_swap.pending = 1;
        std::snprintf(g_lnch_lan_swap.requester_id, sizeof g_lnch_lan_swap.requester_id, "%s", id.c_str());
        std::snprintf(g_lnch_lan_swap.requester_name, sizeof g_lnch_lan_swap.requester_name, "%s",
                      s.seat_names[seat].c_str());
        g_lnch_lan_swap.from_slot = seat;
      } else if (to < kAeLanMaxSeats && g_lnch_lan_peer_ok[to]) {
        // The seat belongs to another guest. The host passes the question on and keeps no note of
        // it; the SWAPANS brings both ids back.
        ae_np_lan_udp_sendto(g_lnch_lan_peers[to], "QARN5 SWAPASK\n" + id + "\n" + s.seat_names[seat] + "\n" +
                                                       std::to_string(seat) + "\n");
      }
    } else if (starts(msg, "QARN5 MEMCARD\n")) {
      // The card offer only: the room file is not written, a start stays.
      if (!e2 || seat == s.host_slot) return;
      r.next(&third);
      g_lnch_lan_slot_memcard[seat] = {1, std::atoi(second.c_str()) != 0, std::atoi(third.c_str()) != 0};
      // The offers live in the slot tables, so the updates can carry the new card without a change
      // to the record.
      ae_np_lan_send_update_to_peers(s);
    } else if (starts(msg, "QARN5 SWAPANS\n")) {
      if (!e2) return;
      r.next(&third);
      ae_np_lan_host_seat_answer(id, second, std::atoi(third.c_str()));
    } else {
      // Cleaned on arrival whatever the sender did, because a control byte in the text would
      // otherwise reach every log in the room.
      const std::string text = ae_np_lan_chat_clean(second.c_str(), false);
      if (text.empty()) return;
      ae_np_lan_chat_push(id.c_str(), s.seat_names[seat].c_str(), text.c_str(), 0);
      // Also sent to the author, whose launcher does not log its own line when it sends the
      // request. The name is the seat's, not one the sender claims.
      const std::string chat = "QARN5 CHAT\n" + id + "\n" + s.seat_names[seat] + "\n" + text + "\n";
      for (int i = 0; i < kAeLanMaxSeats; ++i)
        if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], chat);
    }
  }
}

// ---- Guest handling

void guest_leave_room() {
  // Drops the role, the seat and the socket but not the record; callers clear that with
  // clear_room_record. Closing the socket also ends the pump's loop, so datagrams still queued
  // from the old room are not handled.
  g_lnch_lan_start_plan_session = 0;
  g_lnch_lan_guest_memcard_allow = 0;
  g_lnch_joined_lan = 0;
  g_lnch_remote_lan = 0;
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
  ae_np_lan_udp_close();
}

// The guest's JOIN: its player id, display name and the password it joined
// with, then its identity lines.
std::string join_text() {
  char buf[448];
  // The password goes out as typed text, since the host makes the digest itself when it compares.
  const int n = std::snprintf(buf, sizeof buf, "QARN3 JOIN\n%s\n%s\n%s\n", ae_np_lan_local_player_id(), display_name(),
                              g_lnch_remote_lan_state.password.c_str());
  // snprintf may report more than the 447 characters that fit. The position is held to what was
  // written, so the identity lines are added at a valid place.
  size_t pos = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1);
  ae_np_append_lan_bios_join(buf, sizeof buf, &pos);
  return std::string(buf, pos);
}

// A null result means the code has no sentence of its own, as with "full" or a KICK. Callers then
// leave the last error as it is.
const char* err_text(const std::string& msg) {
  if (starts(msg, "QARN1 ERR\nversion_mismatch"))
    return "That room runs another build of the game. Both players need the same release.";
  if (starts(msg, "QARN1 ERR\ngame_mismatch"))
    return "That room is for a different game, or the host runs a newer build. Both players need the same game and "
           "release.";
  return nullptr;
}

// An UPDATE of the third or fifth form into the remote copy: false when
// the local player is no longer seated.
void guest_update(const std::string& msg) {
  // The fields are read into a copy, so a message that breaks off halfway does not replace the
  // room record.
  AeLanLobbyState s = g_lnch_remote_lan_state;
  if (starts(msg, "QARN3 UPDATE\n")) {
    if (ae_np_lan_parse_qarn3_update(msg.c_str() + 13, &s) != 0) return;
  } else if (starts(msg, "QARN5 UPDATE\n") || starts(msg, "QARN4 UPDATE\n")) {
    const bool five = msg[4] == '5';
    Lines r{msg.data() + 13, msg.data() + msg.size()};
    // Seat count, host seat, started and session id; the fifth form adds the memory-card option.
    std::string h[5];
    bool ended = false;
    for (int i = 0; i < (five ? 5 : 4); ++i)
      if (!r.next(&h[i], &ended) || !ended) return;
    // The first four lines are the same as in the second form, so they are put together again and
    // given to its parser, which keeps one reading of these values.
    std::string head = h[0] + "\n" + h[1] + "\n" + h[2] + "\n" + h[3] + "\n";
    if (ae_np_lan_parse_qarn2_update(head.c_str(), &s) != 0) return;
    // The room's guest memory-card option, shown to this guest.
    if (five) g_lnch_lan_guest_memcard_allow = std::strtol(h[4].c_str(), nullptr, 10) != 0 ? 1 : 0;
    // An entry the message does not mention must not keep an old offer. The fourth form has no
    // card lines, so in that case the cards stay.
    for (int i = 0; i < kAeLanMaxSeats; ++i) {
      g_lnch_lan_slot_bios[i] = AeLanSlotBios{};
      if (five) g_lnch_lan_slot_memcard[i] = AeLanSlotMemcard{};
    }
    for (int i = 0; i < s.seat_count; ++i) {
      std::string v[9];
      // The fifth form adds three card values to the six lines of a seat. A missing line ends the
      // reading before the record is replaced.
      for (int k = 0; k < (five ? 9 : 6); ++k)
        if (!r.next(&v[k], &ended) || !ended) return;
      s.seat_ids[i] = v[0];
      s.seat_names[i] = v[1];
      // The checksum is not part of an UPDATE, so 0 is stored for each seat. The local seat gets
      // its own back below.
      if (std::atoi(v[2].c_str()))
        ae_np_lan_store_slot_bios(i, std::atoi(v[3].c_str()), std::atoi(v[4].c_str()), std::atoi(v[5].c_str()), 0);
      if (five && std::atoi(v[6].c_str()))
        g_lnch_lan_slot_memcard[i] = {1, std::atoi(v[7].c_str()) != 0, std::atoi(v[8].c_str()) != 0};
    }
  } else if (starts(msg, "QARN2 UPDATE\n") || starts(msg, "QARN1 UPDATE\n")) {
    // The older forms carry names only: the local seat is found by name.
    const std::string me = display_name();
    if (msg[4] == '2') {
      if (ae_np_lan_parse_qarn2_update(msg.c_str() + 13, &s) != 0) return;
    } else {
      // Host name, guest name, host seat and started, for a room of exactly two seats. The last
      // line may be missing and then reads as not started.
      Lines r{msg.data() + 13, msg.data() + msg.size()};
      std::string host, guest, seat, started;
      bool e1 = false, e2 = false, e3 = false;
      if (!r.next(&host, &e1) || !e1 || !r.next(&guest, &e2) || !e2 || !r.next(&seat, &e3) || !e3) return;
      r.next(&started);
      s.seat_count = 2;
      s.host_slot = seat == "1" ? 1 : 0;
      s.started = std::atoi(started.c_str()) != 0;
      s.seat_names[0].clear();
      s.seat_names[1].clear();
      s.seat_names[s.host_slot] = host;
      s.seat_names[1 - s.host_slot] = guest;
      s.host_name = host;
    }
    // The password the player typed is put back into the new record, because each further JOIN
    // repeats it.
    const std::string typed = g_lnch_remote_lan_state.password;
    ae_np_lan_sync_legacy_names(&s);
    // The record keeps the endpoint this guest dialled, which is known to work from here.
    s.host_endpoint = g_lnch_lan_endpoint;
    s.password = typed;
    g_lnch_remote_lan_state = s;
    // The seat held so far is kept while it still has a name. Otherwise the display name decides,
    // and the host's seat is left out of that search in case both players have the same name.
    int mine = g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.seat_count && !s.seat_names[g_lnch_lan_my_slot].empty()
                   ? g_lnch_lan_my_slot
                   : -1;
    if (msg[4] == '1') mine = s.seat_names[1 - s.host_slot] == me ? 1 - s.host_slot : -1;
    for (int i = 0; mine < 0 && i < s.seat_count; ++i)
      if (i != s.host_slot && s.seat_names[i] == me) mine = i;
    // No seat is left for this player, so it was removed: the guest leaves without sending
    // anything.
    if (mine < 0) {
      guest_leave_room();
      clear_room_record();
      return;
    }
    g_lnch_lan_my_slot = mine;
    return;
  } else {
    return;
  }
  const std::string typed = g_lnch_remote_lan_state.password;
  ae_np_lan_sync_legacy_names(&s);
  // As with the older forms, the dialled endpoint and the typed password outlast the update.
  s.host_endpoint = g_lnch_lan_endpoint;
  s.password = typed;
  g_lnch_remote_lan_state = s;
  // The id decides here, so a player renamed by the host to avoid a duplicate still finds its
  // seat.
  const int mine = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
  if (mine < 0) {
    guest_leave_room();
    clear_room_record();
    return;
  }
  g_lnch_lan_my_slot = mine;
  if (starts(msg, "QARN3 UPDATE\n") || mine >= kAeLanMaxSeats) return;
  // The host's view of this seat's offers is corrected from the local ones;
  // a card offer the host holds otherwise is told to it again.
  const AeLanSlotMemcard reported = g_lnch_lan_slot_memcard[mine];
  // Puts the local BIOS offer back in this seat, including the checksum that the update's lines
  // lack.
  ae_np_lan_sync_local_slot_bios();
  if (!starts(msg, "QARN5 UPDATE\n")) return;
  // `reported` was copied before this call overwrites the entry. If the host says no card while
  // the local offer has one, MEMCARD is sent; once an update agrees, the sending stops.
  ae_np_lan_sync_local_slot_memcard();
  if (g_lnch_memcard_offer.present &&
      (!reported.present || reported.has_card != (g_lnch_memcard_offer.has_card ? 1 : 0) ||
       reported.share != (g_lnch_memcard_offer.share ? 1 : 0)))
    ae_np_lan_send_memcard_offer_to_host();
}

void guest_take_start(const AeLanStart& st) {
  g_lnch_remote_lan_state.started = true;
  // An id of 0 becomes 1, as in the host's messages.
  g_lnch_remote_lan_state.session_id = st.session_id ? st.session_id : 1;
  g_lnch_lan_session_id = g_lnch_remote_lan_state.session_id;
  // The host's timing settings replace this guest's own, since both sides have to run the match
  // with the same values.
  g_lnch_lobby_input_delay = st.input_delay;
  g_lnch_lobby_input_prediction = st.input_prediction;
  g_lnch_rollback = st.rollback;
  ae_np_set_session_bios_token(st.bios_token.c_str(), st.bios_crc);
  g_lnch_lan_guest_memcard_active = st.guest_memcard;
  // The room's capabilities of this match name the session BIOS when they
  // settle one; they win over the START's lines.
  if (g_lnch_remote_lan_state.session_id != g_lnch_lan_start_plan_session ||
      g_lnch_remote_lan_state.match_caps_json.empty())
    return;
  // Reached only when the stored capabilities belong to the session that this START names. If they
  // do not decode or name no BIOS, the token from the START stands.
  PsxLobbyMatchCaps caps{};
  if (psx_lobby_decode_match_caps(g_lnch_remote_lan_state.match_caps_json.c_str(), &caps) == 0 &&
      caps.session_bios[0])
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

// The START's fields a guest keeps when the message leaves them out (the
// guest card is off unless the START says so).
AeLanStart guest_start_defaults() {
  // The parser writes over these values, so a short START from an older host keeps the present
  // settings for what it leaves out.
  AeLanStart st;
  st.session_id = g_lnch_remote_lan_state.session_id;
  st.input_delay = g_lnch_lobby_input_delay;
  st.input_prediction = g_lnch_lobby_input_prediction;
  st.rollback = g_lnch_rollback;
  st.bios_token = g_lnch_session_bios;
  st.bios_crc = g_lnch_session_bios_crc;
  st.guest_memcard = 0;
  return st;
}

void guest_start(const std::string& body) {
  AeLanStart st = guest_start_defaults();
  // A START that does not parse changes nothing, and the guest goes on waiting.
  if (!ae_np_lan_parse_start(body.c_str(), &st)) return;
  guest_take_start(st);
}

// MODS: the room's capabilities (kept when they decode). A QARN6 START: its
// capabilities must decode; then the START's fields as the first form's,
// and the session it starts.
void guest_plan(const std::string& msg) {
  const bool start = starts(msg, "QARN6 START\n");
  std::string text;
  AeLanStart st = guest_start_defaults();
  if (start) {
    // Twelve characters for the START's first line; the MODS head below has eleven.
    if (!ae_np_lan_parse_start_plan(msg.c_str() + 12, &st)) return;
    text = st.caps_json;
  } else if (!ae_np_lan_parse_mods(msg.c_str() + 11, &text)) {
    return;
  }
  PsxLobbyMatchCaps caps{};
  // Decoded once before anything is stored, so a damaged text cannot replace capabilities that
  // worked.
  if (text.empty() || psx_lobby_decode_match_caps(text.c_str(), &caps) != 0) return;
  g_lnch_remote_lan_state.match_caps_json = text;
  psx_lobby_set_local_match_caps(&caps);
  // MODS ends here: it brings capabilities ahead of time but starts no match.
  if (!start) return;
  // Set before guest_take_start, which compares it with the session id to decide whether the
  // capabilities may name the BIOS. ae_np_lan_launch_pending also waits for this value.
  g_lnch_lan_start_plan_session = static_cast<uint32_t>(std::strtoul(msg.c_str() + 12, nullptr, 10));
  guest_take_start(st);
}

// The sender is not checked here. The pump passes on just what came from the host's address, and
// another caller has to do the same.
void guest_handle(const std::string& msg) {
  if (starts(msg, "QARN3 UPDATE\n") || starts(msg, "QARN4 UPDATE\n") || starts(msg, "QARN5 UPDATE\n") ||
      starts(msg, "QARN2 UPDATE\n") || starts(msg, "QARN1 UPDATE\n")) {
    guest_update(msg);
  } else if (starts(msg, "QARN1 START\n")) {
    guest_start(msg.substr(12));
  } else if (starts(msg, "QARN6 START\n") || starts(msg, "QARN6 MODS\n")) {
    // Only while mod content is negotiated through the room.
    if (KestralonV4::mod_runtime_netplay_content_negotiation()) guest_plan(msg);
  } else if (starts(msg, "QARN5 SWAPASK\n")) {
    Lines r{msg.data() + 14, msg.data() + msg.size()};
    std::string id, name, seat;
    bool e1 = false, e2 = false;
    if (!r.next(&id, &e1) || !e1 || !r.next(&name, &e2) || !e2) return;
    r.next(&seat);
    // Stored for the launcher to show; the answer goes back through ae_np_lan_swap_respond.
    g_lnch_lan_swap.pending = 1;
    std::snprintf(g_lnch_lan_swap.requester_id, sizeof g_lnch_lan_swap.requester_id, "%s", id.c_str());
    std::snprintf(g_lnch_lan_swap.requester_name, sizeof g_lnch_lan_swap.requester_name, "%s", name.c_str());
    g_lnch_lan_swap.from_slot = std::atoi(seat.c_str());
  } else if (starts(msg, "QARN5 SWAPRES\n")) {
    // 2 for a swap that was made and -1 for a refusal, the same values the host uses for its own
    // requests.
    g_lnch_lan_swap.result = std::atoi(msg.c_str() + 14) != 0 ? 2 : -1;
  } else if (starts(msg, "QARN5 CHAT\n")) {
    Lines r{msg.data() + 11, msg.data() + msg.size()};
    std::string id, name, text;
    bool e1 = false, e2 = false;
    if (!r.next(&id, &e1) || !e1 || !r.next(&name, &e2) || !e2) return;
    r.next(&text);
    // An empty name marks a notice of the room, as ae_np_lan_chat_announce sends it; such a line
    // is logged as a system line.
    if (!text.empty()) ae_np_lan_chat_push(id.c_str(), name.c_str(), text.c_str(), name.empty() ? 1 : 0);
  } else if (starts(msg, "QARN1 KICK\n") || starts(msg, "QARN1 ERR\n")) {
    // The reason is set before leaving. Any ERR ends the room for a seated guest, whether or not
    // there is a sentence for its code.
    if (const char* text = err_text(msg)) psx_lobby_set_last_error(text);
    guest_leave_room();
    clear_room_record();
  }
}

// Where a guest of this installation reaches the host: the room file's
// endpoint, its any-address read as this machine's loopback (the host's
// answers come from there).
bool file_guest_host_addr(sockaddr_in* out) {
  if (!ae_np_lan_endpoint_addr(g_lnch_lan_endpoint, out)) return false;
  if (out->sin_addr.s_addr == htonl(INADDR_ANY)) out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

// What a guest of this installation takes from the host's datagrams: the
// START (its room is the file, kept by the host).
void file_guest_handle(const std::string& msg) {
  // Five header lines are read for the option on the fifth; the seats are ignored, since this
  // guest reads them from the file.
  if (starts(msg, "QARN5 UPDATE\n")) {
    // The room's guest memory-card option is not in the file.
    Lines r{msg.data() + 13, msg.data() + msg.size()};
    std::string h[5];
    bool ended = false;
    for (std::string& l : h)
      if (!r.next(&l, &ended) || !ended) return;
    g_lnch_lan_guest_memcard_allow = std::strtol(h[4].c_str(), nullptr, 10) != 0 ? 1 : 0;
  } else if (starts(msg, "QARN1 START\n")) {
    guest_start(msg.substr(12));
  } else if (starts(msg, "QARN6 START\n")) {
    // MODS is not taken here, because the file already holds the capabilities.
    if (KestralonV4::mod_runtime_netplay_content_negotiation()) guest_plan(msg);
  }
}

bool receive(std::string* msg, sockaddr_in* from) {
  // The static buffer is shared between calls, so receiving belongs on one thread; the caller gets
  // a copy in `msg`.
  static char buf[kMaxDatagram + 1];
  socklen_t len = sizeof *from;
  const ssize_t n = ::recvfrom(g_lnch_lan_udp, buf, kMaxDatagram, 0, reinterpret_cast<sockaddr*>(from), &len);
  // Covers an empty queue as well as an error. An empty datagram has length 0 and counts as a
  // message, which then matches no head.
  if (n < 0) return false;
  msg->assign(buf, static_cast<size_t>(n));
  if (trace_on()) {
    const std::string line = first_line(*msg);
    std::fprintf(stderr, "LAN trace: receive %.*s from %08x:%u\n", static_cast<int>(line.size()), line.data(),
                 ntohl(from->sin_addr.s_addr), ntohs(from->sin_port));
  }
  return true;
}

}  // namespace

void ae_np_lan_host_handle(const std::string& msg, const sockaddr_in& from) { host_handle(msg, from); }
void ae_np_lan_guest_handle(const std::string& msg) { guest_handle(msg); }

// Meant to be called again and again: each pass does the sending that is due for the role, then
// handles everything received. It does nothing outside a room.
void ae_np_lan_udp_pump() {
  const int64_t now = ae_np_lan_now_ms();
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    const int port = ae_np_lan_endpoint_port(s.host_endpoint);
    // After a match the socket is closed, so the host gets its port back here if it has none. If
    // the port is still busy, the next pass tries again.
    if (g_lnch_lan_udp < 0 && !ae_np_lan_udp_ensure(true, port)) return;
    // Sent at once when the time is 0, then whenever at least 2000 ms have passed. A started room
    // is not announced.
    if (!s.started && (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms > kBeaconEveryMs - 1)) {
      g_lnch_lan_beacon_announce_ms = now;
      // Set before each beacon because the socket may have been reopened since the last one.
      const int one = 1;
      (void)::setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
      ae_np_lan_udp_sendto(to, ae_np_lan_format_beacon(s));
    }
  } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
    if (g_lnch_lan_udp < 0) {
      if (!ae_np_lan_udp_ensure(false, 0)) return;
    }
    // A guest the host already knows causes no update with this; it just renews the time last
    // heard.
    if (now - g_lnch_lan_join_pulse_ms >= kJoinEveryMs) {
      g_lnch_lan_join_pulse_ms = now;
      ae_np_lan_send_to_host(join_text());
    }
  } else if (g_lnch_joined_lan) {
    // A guest of this installation follows the room through its file; the
    // host's START reaches it as any seat's does, at the address its JOIN
    // (a refresh of the seat the file gave it) tells the host.
    sockaddr_in host{};
    if (!file_guest_host_addr(&host)) return;
    if (g_lnch_lan_udp < 0 && !ae_np_lan_udp_ensure(false, 0)) return;
    if (g_lnch_lan_join_pulse_ms == 0 || now - g_lnch_lan_join_pulse_ms >= kJoinEveryMs) {
      g_lnch_lan_join_pulse_ms = now;
      // This guest wrote its seat into the file itself, and the JOIN adds the one thing the file
      // lacks: the address for the START.
      ae_np_lan_udp_sendto(host, join_text());
    }
  } else {
    return;
  }
  std::string msg;
  sockaddr_in from{};
  sockaddr_in host{};
  const bool guest = !g_lnch_hosting_lan;
  const bool file_guest = guest && !g_lnch_remote_lan;
  // The host's address is worked out once for the whole loop and is the only sender a guest
  // accepts.
  if (file_guest ? !file_guest_host_addr(&host) : guest && !ae_np_lan_endpoint_addr(g_lnch_lan_endpoint, &host))
    return;
  // The socket is tested in each round because a handler may close it, as a KICK does.
  while (g_lnch_lan_udp >= 0 && receive(&msg, &from)) {
    if (file_guest) {
      if (same_addr(from, host)) file_guest_handle(msg);
    } else if (guest) {
      if (!same_addr(from, host)) continue;
      guest_handle(msg);
    } else {
      // Any datagram from a seat's address counts as a sign of life, not just a JOIN. It is noted
      // before the handler runs, which uses this time to protect the seat.
      for (int i = 0; i < kAeLanMaxSeats; ++i)
        if (g_lnch_lan_peer_ok[i] && same_addr(g_lnch_lan_peers[i], from)) g_lnch_lan_peer_heard_ms[i] = now;
      host_handle(msg, from);
    }
  }
}

// ---- Room operations

int ae_np_lan_create(const char* room_name, const std::string& endpoint, const char* password) {
  // A player is in one room at a time, so a lobby on the server is left first.
  if (psx_lobby_in_lobby()) psx_lobby_leave();
  // A new room starts without capabilities: its START brings them.
  psx_lobby_set_local_match_caps(nullptr);
  // A socket from an earlier role would be kept by ae_np_lan_udp_ensure and leave this room on the
  // wrong port.
  ae_np_lan_udp_close();
  clear_room_record();
  // Reset before the record is written and read, so that the file is the room and not a remote
  // guest's copy.
  g_lnch_remote_lan = 0;
  g_lnch_lan_my_slot = 0;
  AeLanLobbyState s;
  s.room_name = room_name && room_name[0] ? room_name : "LAN Lobby";
  s.game_name = ae_np_lan_game_name();
  s.host_endpoint = endpoint;
  // The file gets the digest alone; an empty password gives an empty digest, which means an open
  // room.
  s.password = ae_np_lan_password_digest(password ? password : "");
  s.host_slot = 0;
  s.seat_count = 2;
  s.session_id = 1;
  s.started = false;
  const char* me = psx_lobby_display_name();
  s.seat_names[0] = me && me[0] ? me : "Host";
  s.seat_ids[0] = ae_np_lan_local_player_id();
  const int port = ae_np_lan_endpoint_port(endpoint);
  // The port is claimed before the file is written, so a busy port leaves no file for a room
  // nobody can reach. Either failure returns -4 with the socket closed.
  if (!ae_np_lan_udp_ensure(true, port) || !ae_np_write_lan_state(s)) {
    ae_np_lan_udp_close();
    return -4;
  }
  // The role is taken on only now that both the port and the file are there.
  g_lnch_hosting_lan = 1;
  g_lnch_joined_lan = 0;
  g_lnch_lan_endpoint = endpoint;
  std::memset(g_peer_remote, 0, sizeof g_peer_remote);
  g_lnch_lan_beacon_announce_ms = 0;
  ae_np_lan_reset_slot_tables();
  ae_np_set_session_bios_token(nullptr, 0);
  // Needs the role flag and the written record, because it looks up the host's seat there, and it
  // must follow the table reset to survive it.
  ae_np_lan_sync_local_slot_bios();
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(ae_np_lan_atexit_cleanup);
  }
  return 0;
}

namespace {

// The answer to a JOIN: 0 seated, -2 bad password, -1 refused, -3 none.
int await_join_answer(const std::string& endpoint) {
  sockaddr_in host{};
  ae_np_lan_endpoint_addr(endpoint, &host);
  // One second in all. The caller is blocked for that time, with pauses of 5 ms while nothing
  // arrives.
  const int64_t deadline = ae_np_lan_now_ms() + 1000;
  std::string msg;
  sockaddr_in from{};
  while (ae_np_lan_now_ms() < deadline) {
    if (!receive(&msg, &from)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The socket is open to everyone, so a message from another address is skipped and does not
    // end the wait.
    if (!same_addr(from, host)) continue;
    if (starts(msg, "QARN1 ERR\n")) {
      if (starts(msg, "QARN1 ERR\nbad_password")) return -2;
      if (const char* text = err_text(msg)) psx_lobby_set_last_error(text);
      return -1;
    } else if (starts(msg, "QARN3 UPDATE\n") || starts(msg, "QARN2 UPDATE\n")) {
      AeLanLobbyState s = g_lnch_remote_lan_state;
      // The third form carries ids and finds the seat by them. The second has names only, where
      // the host's seat is left out in case both names are equal.
      const bool ids = msg[4] == '3';
      if ((ids ? ae_np_lan_parse_qarn3_update(msg.c_str() + 13, &s) : ae_np_lan_parse_qarn2_update(msg.c_str() + 13, &s)) !=
          0)
        continue;
      int seat = -1;
      for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats) && seat < 0; ++i)
        if (ids ? s.seat_ids[i] == ae_np_lan_local_player_id() : i != s.host_slot && s.seat_names[i] == display_name())
          seat = i;
      // An update that does not list this player counts as a refusal.
      if (seat < 0) return -1;
      s.host_endpoint = endpoint;
      s.password = g_lnch_remote_lan_state.password;
      g_lnch_remote_lan_state = s;
      g_lnch_lan_my_slot = seat;
      return 0;
    } else if (starts(msg, "QARN1 UPDATE\n")) {
      // The two-seat form: host name, guest name, host seat, started.
      Lines r{msg.data() + 13, msg.data() + msg.size()};
      std::string host_name, guest_name, seat_line, started;
      for (std::string* l : {&host_name, &guest_name, &seat_line, &started})
        if (!r.next(l)) break;
      AeLanLobbyState s = g_lnch_remote_lan_state;
      s.seat_count = 2;
      s.host_slot = seat_line == "1" ? 1 : 0;
      s.started = std::strtol(started.c_str(), nullptr, 10) != 0;
      // This form has no ids and just two seats, so what the copy held before is cleared first.
      for (int i = 0; i < kAeLanMaxSeats; ++i) s.seat_names[i].clear(), s.seat_ids[i].clear();
      s.seat_names[s.host_slot] = host_name;
      s.seat_names[1 - s.host_slot] = guest_name;
      s.host_name = host_name;
      s.host_endpoint = endpoint;
      // The one guest seat belongs to someone else, so the room is full for this player.
      if (guest_name != display_name()) return -1;
      ae_np_lan_sync_legacy_names(&s);
      g_lnch_remote_lan_state = s;
      g_lnch_lan_my_slot = 1 - s.host_slot;
      return 0;
    }
  }
  return -3;
}

// Asks whether a host answers before anything of the present room is given up. It uses a socket of
// its own and waits at most 750 ms.
bool ping_host(const std::string& endpoint) {
  sockaddr_in host{};
  if (!ae_np_lan_endpoint_addr(endpoint, &host)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  static const char kPing[] = "QARN1 PING\n";
  (void)::sendto(fd, kPing, sizeof kPing - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&host), sizeof host);
  bool ok = false;
  const int64_t deadline = ae_np_lan_now_ms() + 750;
  char buf[64];
  while (!ok && ae_np_lan_now_ms() < deadline) {
    const ssize_t n = ::recv(fd, buf, 63, 0);
    // Ten bytes are compared, so the line feed after the word does not matter.
    if (n >= 10 && std::memcmp(buf, "QARN1 PONG", 10) == 0)
      ok = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  return ok;
}

}  // namespace

// Returns 0 when seated, -1 when refused, -2 for a wrong password and -3 when the host cannot be
// reached. A room of this installation is joined by writing the file, another by JOIN and its
// answer.
int ae_np_lan_join(const std::string& endpoint, const char* password) {
  if (endpoint.empty()) return -1;
  if (psx_lobby_in_lobby()) psx_lobby_leave();
  psx_lobby_set_local_match_caps(nullptr);
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (endpoint == g_lnch_lan_discovered[i].key) {
      // The host's timing settings as last heard are taken over before joining, so
      // guest_start_defaults has them if a START leaves them out.
      g_lnch_lobby_input_delay = g_lnch_lan_discovered[i].input_delay;
      g_lnch_lobby_input_prediction = g_lnch_lan_discovered[i].input_prediction;
      g_lnch_rollback = g_lnch_lan_discovered[i].rollback ? 1 : 0;
    }
  char host[64];
  sockaddr_in addr{};
  if (!ae_np_lan_endpoint_host(endpoint, host) || !ae_np_lan_endpoint_addr(endpoint, &addr)) return -3;
  if (!ping_host(endpoint)) return -3;
  // A room of this installation is joined through its file.
  AeLanLobbyState file;
  const int remote_was = g_lnch_remote_lan;
  // Lowered for this one read and put back after it, so a refusal below leaves the flag as it was.
  g_lnch_remote_lan = 0;
  const bool local = ae_np_read_lan_file_state(&file);
  g_lnch_remote_lan = remote_was;
  // The endpoint must match too: a room file beside the program does not mean that this is the
  // room asked for.
  if (local && !g_lnch_hosting_lan && file.host_endpoint == endpoint) {
    if (!ae_np_lan_password_matches(file.password, password ? password : "")) return -2;
    const int seat = ae_np_lan_seat_guest(&file, ae_np_lan_local_player_id(), display_name());
    if (seat < 0) return -1;
    // A new player ends a pending start here as well, since the host does not see this edit as a
    // JOIN.
    file.started = false;
    ae_np_lan_sync_legacy_names(&file);
    g_lnch_remote_lan = 0;
    // Clears what an earlier remote room left; the password for the JOINs is stored after this, or
    // it would be lost.
    clear_room_record();
    if (!ae_np_write_lan_state(file)) return -1;
    // The typed password goes with the JOINs that tell the host where this
    // seat's START reaches it (the pump).
    g_lnch_remote_lan_state.password = password ? password : "";
    ae_np_lan_udp_close();
    // Makes the next pump send its JOIN at once, because until then the host has no address for
    // this seat.
    g_lnch_lan_join_pulse_ms = 0;
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = 1;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = file.host_endpoint;
    return 0;
  }
  ae_np_lan_udp_close();
  AeLanLobbyState s;
  // Placeholder names, shown until updates bring the room's own.
  s.room_name = "Direct";
  s.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  s.host_endpoint = endpoint;
  s.password = password ? password : "";
  // Stored before the JOIN is built, because join_text takes the password from this record.
  g_lnch_remote_lan_state = s;
  if (!ae_np_lan_udp_ensure(false, 0)) return -3;
  ae_np_lan_udp_sendto(addr, join_text());
  const int r = await_join_answer(endpoint);
  // Everything the attempt set up is undone, so a failed join leaves the player outside any room
  // and the typed password is gone.
  if (r != 0) {
    ae_np_lan_udp_close();
    g_lnch_joined_lan = g_lnch_remote_lan = 0;
    clear_room_record();
    g_lnch_lan_endpoint.clear();
      return r;
  }
  // The role is set after the host has confirmed the seat, so the pump does not act for a room
  // that was not entered.
  g_lnch_remote_lan = 1;
  g_lnch_hosting_lan = 0;
  g_lnch_joined_lan = 1;
  g_lnch_lan_endpoint = endpoint;
  // The JOIN just sent counts as the first one; the next follows 400 ms later.
  g_lnch_lan_join_pulse_ms = ae_np_lan_now_ms();
  return 0;
}

void ae_np_lan_leave() {
  // Read before the flags below are cleared, because afterwards nothing tells that there was a
  // room.
  const bool was_in_lan_room = ae_np_lan_mode();
  if (g_lnch_hosting_lan) {
    // The KICKs must go out while the socket is open and the addresses are known; closing the
    // socket forgets both.
    for (int i = 0; i < kAeLanMaxSeats; ++i)
      if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], "QARN1 KICK\n");
    ae_np_lan_remove_file();
    g_lnch_hosting_lan = 0;
    std::memset(g_peer_remote, 0, sizeof g_peer_remote);
  } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
    // Sent once and not confirmed. If it is lost, the seat stays taken on the host until the host
    // clears it.
    ae_np_lan_send_to_host("QARN3 LEAVE\n" + std::string(ae_np_lan_local_player_id()) + "\n");
  } else if (g_lnch_joined_lan) {
    AeLanLobbyState s;
    if (ae_np_read_lan_state(&s)) {
      // The id is tried first, then the last known seat unless it is the host's, then the display
      // name, so that a record without this id can still be cleaned up.
      int seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
      if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.seat_count && g_lnch_lan_my_slot != s.host_slot)
        seat = g_lnch_lan_my_slot;
      for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats) && seat < 0; ++i)
        if (i != s.host_slot && s.seat_names[i] == display_name()) seat = i;
      if (seat >= 0) {
        s.seat_names[seat].clear();
        s.seat_ids[seat].clear();
      }
      s.started = false;
      ae_np_lan_sync_legacy_names(&s);
      (void)ae_np_write_lan_state(s);
    }
  }
  // After the messages above, which need the socket.
  ae_np_lan_udp_close();
  if (was_in_lan_room && KestralonV4::mod_runtime_netplay_content_negotiation()) psx_lobby_set_local_match_caps(nullptr);
  g_lnch_lan_start_plan_session = 0;
  g_lnch_joined_lan = g_lnch_remote_lan = 0;
  clear_room_record();
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
}

// More than a query for a guest of this installation: it follows a move the host made, and when
// the seat is gone it ends the membership. This is how such a guest learns of a kick or a closed
// room from the file.
bool ae_np_lan_in_room() {
  if (g_lnch_joined_lan && !g_lnch_remote_lan) {
    AeLanLobbyState s;
    int seat = -1;
    if (ae_np_read_lan_state(&s)) {
      const int limit = std::min(s.seat_count, kAeLanMaxSeats);
      seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
      // A match on the host's seat is not this guest's own, so the search goes on.
      if (seat == s.host_slot) seat = -1;
      if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < limit && g_lnch_lan_my_slot != s.host_slot &&
          !s.seat_names[g_lnch_lan_my_slot].empty())
        seat = g_lnch_lan_my_slot;
      for (int i = 0; i < limit && seat < 0; ++i)
        if (i != s.host_slot && s.seat_names[i] == display_name()) seat = i;
    }
    if (seat < 0) {
      g_lnch_joined_lan = 0;
      g_lnch_lan_endpoint.clear();
      g_lnch_lan_my_slot = -1;
      return false;
    }
    g_lnch_lan_my_slot = seat;
    return true;
  }
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    // A host is in its room for as long as the record can be read.
    return ae_np_read_lan_state(&s);
  }
  return g_lnch_joined_lan != 0;
}

namespace {

// The capabilities as the room keeps them (its file's text and MODS): the
// object of their JSON form; false when they do not encode in 8,192 bytes.
bool room_caps_json(const PsxLobbyMatchCaps& caps, std::string* out) {
  // A static buffer keeps 8 KB off the stack and is overwritten by the next call; the result is
  // copied out.
  static char encoded[8192];
  static const char kKey[] = ",\"match_caps\":";
  const size_t n = psx_lobby_encode_match_caps(&caps, encoded, sizeof encoded);
  // The encoder writes a fragment meant to continue an object, beginning with the key. The key is
  // checked and skipped, so that the room holds the bare object that the decoder is given.
  if (n == 0 || std::strncmp(encoded, kKey, sizeof kKey - 1) != 0) return false;
  *out = encoded + sizeof kKey - 1;
  return true;
}

}  // namespace

void ae_np_lan_publish_match_caps(const PsxLobbyMatchCaps& caps) {
  if (!g_lnch_hosting_lan || !KestralonV4::mod_runtime_netplay_content_negotiation()) return;
  AeLanLobbyState r;
  // If the mod plan failed, the room cannot be read or the text does not encode, the room keeps
  // its former capabilities.
  if (!g_lnch_mod_plan_error.empty() || !ae_np_read_lan_state(&r) || !room_caps_json(caps, &r.match_caps_json)) return;
  psx_lobby_set_local_match_caps(&caps);
  // The guests are told after the record is written, so the message and the file agree.
  if (ae_np_write_lan_state(r)) ae_np_lan_send_update_to_peers(r);
}

void ae_np_lan_push_match_caps(const ZelvarLauncherCSettings* settings) {
  if (!g_lnch_hosting_lan || !KestralonV4::mod_runtime_netplay_content_negotiation()) return;
  // The argument is computed first, so g_lnch_mod_plan_error already describes this plan when the
  // publishing function tests it.
  ae_np_lan_publish_match_caps(ae_np_caps_with_mod_plan(settings));
}

int ae_np_lan_request_start(const ZelvarLauncherCSettings* settings) {
  if (!g_lnch_hosting_lan) return -1;
  // The host's capabilities go to the room first: a mod plan that cannot be
  // made starts nothing.
  ae_np_push_match_caps(settings);
  if (!g_lnch_mod_plan_error.empty()) return -1;
  // Read after the push above, which may have written new capabilities into the record.
  AeLanLobbyState r;
  if (!ae_np_read_lan_state(&r) || r.seat_count < 2) return -1;
  // Counts names, not seats: a room of two seats with one of them empty does not start.
  int named = 0;
  for (int i = 0; i < std::min(r.seat_count, kAeLanMaxSeats); ++i) named += r.seat_names[i].empty() ? 0 : 1;
  if (named < 2) return -1;
  // A START reaches only guests whose address is known: a guest that joined
  // over the network and has not been heard since the last match (its
  // launcher is still coming back) would be left behind.
  for (int i = 0; i < std::min(r.seat_count, kAeLanMaxSeats); ++i)
    if (i != r.host_slot && !r.seat_names[i].empty() && g_peer_remote[i] && !g_lnch_lan_peer_ok[i]) {
      psx_lobby_set_last_error("Waiting for every player to come back to the room.");
      return -1;
    }
  // An empty path in the settings is passed on as null.
  ae_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
  AeLanLobbyState now;
  if (!ae_np_read_lan_state(&now)) {
    ae_np_set_session_bios_token("openbios", 0);
  } else {
    ae_np_lan_sync_local_slot_bios();
    NetplayBiosSettleEntry entries[kAeLanMaxSeats];
    int n = 0;
    // A host seat beyond the tables is treated as seat 0, so that an entry can still be marked as
    // the host's.
    const int host_seat = now.host_slot > 7 ? 0 : now.host_slot;
    for (int i = 0; i < std::min(now.seat_count, kAeLanMaxSeats); ++i) {
      // Empty seats have no say in the BIOS. The entries are packed, so their index is not the
      // seat number.
      if (now.seat_names[i].empty()) continue;
      const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
      entries[n++] = {static_cast<uint32_t>(b.present), static_cast<uint32_t>(b.can_openbios),
                      static_cast<uint32_t>(b.can_scph1001), static_cast<uint32_t>(b.prefer_openbios), b.retail_crc,
                      i == host_seat ? 1u : 0u};
    }
    const NetplayBiosSettleResult settled = netplay_bios_settle(entries, n);
    // The players have no BIOS in common. The reason goes to the log and the launcher, and the
    // token is cleared so that no earlier choice stays in force.
    if (settled.choice == 2) {
      char why[192];
      netplay_bios_describe_refusal(settled, entries, n, why, sizeof why);
      std::printf("kestralon: LAN start refused: %s\n", why);
      std::fflush(stdout);
      psx_lobby_set_last_error(why);
      ae_np_set_session_bios_token(nullptr, 0);
      return -1;
    }
    const char* token = netplay_bios_token(settled.choice);
    // An empty token falls back to OpenBIOS, so a session that starts has a BIOS named.
    ae_np_set_session_bios_token(token[0] ? token : "openbios", settled.retail_crc);
  }
  ae_np_log_settled_bios("LAN");
  ae_np_lan_sync_local_slot_memcard();
  const AeLanSlotMemcard& card1 = g_lnch_lan_slot_memcard[1];
  // Seat 1 alone can bring the second card: the host's option must be on, the seat occupied, and
  // its player must have a card and offer to share it.
  g_lnch_lan_guest_memcard_active = g_lnch_guest_memcard && r.seat_count >= 2 &&
                                    (!r.seat_names[1].empty() || !r.seat_ids[1].empty()) && card1.present &&
                                    card1.has_card && card1.share;
  // With mod content negotiated through the room, the host's capabilities
  // (its mod plan, the settled BIOS and the guest card) travel in the room:
  // in its file, in MODS and in the START.
  const bool plan = KestralonV4::mod_runtime_netplay_content_negotiation();
  if (plan) {
    // Made again after the push, because the BIOS and the card were not settled at that time. The
    // three values are added to the copy the guests get.
    PsxLobbyMatchCaps caps = ae_np_caps_with_mod_plan(settings);
    if (!g_lnch_mod_plan_error.empty()) return -1;
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", g_lnch_session_bios);
    caps.session_bios_crc = g_lnch_session_bios_crc;
    caps.guest_memcard_active = g_lnch_lan_guest_memcard_active ? 1 : 0;
    if (!room_caps_json(caps, &r.match_caps_json)) return -1;
    psx_lobby_set_local_match_caps(&caps);
  }
  r.started = true;
  // Each start gets a new id, so a first match runs as 2. A guest can tell it from the match
  // before.
  r.session_id = ae_np_lan_next_session(r.session_id);
  g_lnch_lan_session_id = r.session_id;
  // The file goes first: a guest of this installation reads `started` there, and a failed write
  // ends the attempt before any START is sent.
  if (!ae_np_write_lan_state(r)) return -1;
  ae_np_lan_send_update_to_peers(r);
  std::printf("kestralon: LAN guest memcard (P2 card as slot 2) = %s\n", g_lnch_lan_guest_memcard_active ? "on" : "off");
  std::fflush(stdout);
  AeLanStart st;
  st.session_id = r.session_id;
  st.input_delay = g_lnch_lobby_input_delay;
  st.input_prediction = g_lnch_lobby_input_prediction;
  st.rollback = g_lnch_rollback;
  // The START names a BIOS even when none is set, with the same fallback as above.
  st.bios_token = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
  st.guest_memcard = g_lnch_lan_guest_memcard_active;
  st.bios_crc = g_lnch_session_bios_crc;
  st.plan = plan;
  st.caps_json = r.match_caps_json;
  const std::string start = ae_np_lan_format_start(st);
  for (int i = 0; i < kAeLanMaxSeats; ++i)
    if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], start);
  return 0;
}

// Asked until it returns true; then `pending` holds the launch and the room's socket is closed. A
// launch already filled in is left alone.
bool ae_np_lan_launch_pending(ZelvarLauncherCNetplayLaunch* pending) {
  if (pending->valid) return true;
  AeLanLobbyState r;
  if (!ae_np_read_lan_state(&r) || !r.started) return false;
  // `started` may reach a guest through the file or an UPDATE before the START does. The BIOS
  // token comes with the START, so an empty one means that the settings are not here yet.
  if (!g_lnch_hosting_lan && !g_lnch_session_bios[0]) return false;
  // A guest on another machine launches the match its QARN6 START named,
  // with the room's capabilities.
  if (KestralonV4::mod_runtime_netplay_content_negotiation() && !g_lnch_hosting_lan && g_lnch_remote_lan) {
    // Waits for the START of this very session, not just for the flag: capabilities from an
    // earlier one must not be used.
    if (g_lnch_lan_start_plan_session != r.session_id) return false;
    if (!r.match_caps_json.empty()) {
      PsxLobbyMatchCaps caps{};
      if (psx_lobby_decode_match_caps(r.match_caps_json.c_str(), &caps) != 0) return false;
      psx_lobby_set_local_match_caps(&caps);
    }
  }
  // The host's match binds the port that the room's socket holds, so the socket has to go first.
  // This also forgets the guests' addresses until they JOIN again.
  ae_np_lan_udp_close();
  *pending = ZelvarLauncherCNetplayLaunch{};
  pending->valid = 1;
  g_lnch_lan_session_id = r.session_id == 0 ? 1 : r.session_id;
  int seats[kAeLanMaxSeats];
  int n = 0;
  // A seat with either a name or an id counts as occupied. The list is in rising order, which is
  // what the slot plan gets.
  for (int i = 0; i < std::min(r.seat_count, kAeLanMaxSeats); ++i)
    if (!r.seat_names[i].empty() || !r.seat_ids[i].empty()) seats[n++] = i;
  const bool host = g_lnch_hosting_lan != 0;
  // A guest without a known seat is taken to be in seat 1.
  const int local = host ? r.host_slot : (g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot);
  AeSlotPlan plan{};
  // Turns room seats, which may have gaps, into session slots; a negative local slot afterwards
  // falls back to 0 for the host and 1 for a guest.
  ae_np_plan_session_slots(seats, n, r.host_slot, local, host ? 1 : 0, &plan);
  pending->slot = plan.local_slot >= 0 ? plan.local_slot : (host ? 0 : 1);
  pending->input_player = -1;
  pending->session_id = g_lnch_lan_session_id;
  for (int i = 0; i < 9; ++i) pending->port_of_slot[i] = plan.seat_of_slot[i];
  pending->port_map_valid = 1;
  pending->input_delay = g_lnch_lobby_input_delay;
  pending->prediction = g_lnch_lobby_input_prediction;
  // At most two, whatever the room's size: a room of four seats gives 2. The number of players and
  // the mask below come from the slot plan.
  pending->seats = std::min(2, r.seat_count >= 2           ? r.seat_count
                              : g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots
                                                          : KestralonV4::mod_runtime_netplay_player_limit(
                                                                std::max(2, g_lnch_game_players)));
  pending->players = plan.slot_count;
  pending->occupied_mask = plan.occupied_mask;
  pending->rollback = g_lnch_rollback ? 1 : 0;
  pending->guest_memcard = g_lnch_lan_guest_memcard_active ? 1 : 0;
  if (host) {
    // The host listens on all addresses at the room's port, so only the part after the last colon
    // is used; without a colon it is 7777.
    const size_t colon = r.host_endpoint.rfind(':');
    const std::string port = colon == std::string::npos ? "7777" : r.host_endpoint.substr(colon + 1);
    std::snprintf(pending->bind, sizeof pending->bind, "0.0.0.0:%s", port.c_str());
  } else {
    // Port 0 lets the system choose, since the guest is the side that dials.
    std::snprintf(pending->bind, sizeof pending->bind, "0.0.0.0:0");
    std::string peer = r.host_endpoint;
    // A host of this installation that listens on every address is dialled
    // on this machine's loopback, where its answers come from.
    if (!g_lnch_remote_lan && (peer.rfind("0.0.0.0:", 0) == 0 || peer.rfind(":", 0) == 0))
      peer = "127.0.0.1" + peer.substr(peer.find(':'));
    std::snprintf(pending->peer, sizeof pending->peer, "%s", peer.c_str());
  }
  return true;
}

void ae_np_lan_match_ended() {
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (ae_np_read_lan_state(&s)) {
      s.started = false;
      if (ae_np_write_lan_state(s)) {
        // Opened again right away instead of at the next pump, so returning guests find the host
        // listening.
        ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(s.host_endpoint));
        ae_np_lan_send_update_to_peers(s);
      }
    }
  } else if (g_lnch_joined_lan) {
    // The next match waits for its own START.
    g_lnch_remote_lan_state.started = false;
    // An empty token makes ae_np_lan_launch_pending wait, or the old START's settings could launch
    // the next match.
    ae_np_set_session_bios_token(nullptr, 0);
    // The JOIN goes out at the next pump. The host dropped this guest's address for the match and
    // cannot start again without it.
    g_lnch_lan_join_pulse_ms = 0;
  }
}

// ---- Seats the launcher changes

int ae_np_lan_kick(int seat) {
  AeLanLobbyState s;
  if (!g_lnch_hosting_lan || !ae_np_read_lan_state(&s)) return -1;
  // The host cannot be kicked and an empty seat has nobody to remove; both give -1 with nothing
  // changed.
  if (seat < 0 || seat >= s.seat_count || seat == s.host_slot || s.seat_names[seat].empty()) return -1;
  const std::string who = s.seat_names[seat];
  s.seat_names[seat].clear();
  s.seat_ids[seat].clear();
  if (seat < kAeLanMaxSeats) ae_np_lan_clear_slot_bios(seat);
  s.started = false;
  ae_np_lan_sync_legacy_names(&s);
  // The guest is told only after the room has really given up the seat.
  if (!ae_np_write_lan_state(s)) return -1;
  // A guest without a known address gets no message. One of this installation notices the missing
  // seat in the file.
  if (seat < kAeLanMaxSeats && g_lnch_lan_peer_ok[seat]) {
    ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], "QARN1 KICK\n");
    // Cleared before the updates, so the kicked player is not sent the room it was removed from.
    g_lnch_lan_peer_ok[seat] = 0;
    g_peer_remote[seat] = 0;
  }
  ae_np_lan_send_update_to_peers(s);
  ae_np_lan_chat_announce(who, "was kicked.");
  return 0;
}

// The host moves a player without asking. An occupied target makes it an exchange, an empty one a
// plain move, and a pending start is withdrawn in both cases.
int ae_np_lan_move(int from, int to) {
  AeLanLobbyState s;
  if (!g_lnch_hosting_lan || from == to || from < 0 || to < 0 || !ae_np_read_lan_state(&s)) return -1;
  if (std::max(from, to) >= s.seat_count) return -1;
  std::swap(s.seat_names[from], s.seat_names[to]);
  std::swap(s.seat_ids[from], s.seat_ids[to]);
  if (s.host_slot == from)
    s.host_slot = to;
  else if (s.host_slot == to)
    s.host_slot = from;
  // The address has to follow the player, or requests from its new seat would be refused as coming
  // from elsewhere.
  if (from < kAeLanMaxSeats && to < kAeLanMaxSeats) {
    std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
    std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
    std::swap(g_peer_remote[from], g_peer_remote[to]);
    std::swap(g_lnch_lan_peer_heard_ms[from], g_lnch_lan_peer_heard_ms[to]);
  }
  s.started = false;
  ae_np_lan_sync_legacy_names(&s);
  if (!ae_np_write_lan_state(s)) return -1;
  ae_np_lan_send_update_to_peers(s);
  return 0;
}

// The host moves itself only to an empty seat; for an occupied one there is
// ae_np_lan_swap_request. For a guest 0 means that the request was sent, and the next update shows
// whether it worked.
int ae_np_lan_seat_move_self(int seat) {
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s) || seat < 0 || seat >= s.seat_count || seat == s.host_slot ||
        !s.seat_names[seat].empty())
      return -1;
    return ae_np_lan_swap_seats(s.host_slot, seat) ? 0 : -1;
  }
  return ae_np_lan_send_to_host("QARN5 SEATMOVE\n" + std::string(ae_np_lan_local_player_id()) + "\n" +
                                std::to_string(seat) + "\n")
             ? 0
             : -1;
}

int ae_np_lan_swap_request(int seat) {
  // One request at a time, as the answer carries nothing to tell two of them apart.
  if (g_lnch_lan_swap.result == 1) return -1;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s) || seat < 0 || seat >= s.seat_count || seat == s.host_slot ||
        s.seat_names[seat].empty() || seat >= kAeLanMaxSeats || !g_lnch_lan_peer_ok[seat])
      return -1;
    // Sent to the player in the wanted seat, with the host as the one who asks. The SWAPANS comes
    // back to ae_np_lan_host_seat_answer.
    ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], "QARN5 SWAPASK\n" + std::string(ae_np_lan_local_player_id()) +
                                                     "\n" + s.seat_names[s.host_slot] + "\n" +
                                                     std::to_string(s.host_slot) + "\n");
    g_lnch_lan_swap.result = 1;
    return 0;
  }
  // The same message as for a plain move: the host sees that the seat is occupied and turns it
  // into a question.
  if (!ae_np_lan_send_to_host("QARN5 SEATMOVE\n" + std::string(ae_np_lan_local_player_id()) + "\n" +
                              std::to_string(seat) + "\n"))
    return -1;
  g_lnch_lan_swap.result = 1;
  return 0;
}

void ae_np_lan_host_seat_answer(const std::string& answering_id, const std::string& requester_id, int accept) {
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return;
  // Both seats are looked up by id at the moment of the answer, because players may have moved or
  // left since the question. A missing one makes it a refusal.
  const int a = ae_np_lan_find_slot_by_id(s, answering_id), r = ae_np_lan_find_slot_by_id(s, requester_id);
  const bool swapped = a >= 0 && r >= 0 && accept && ae_np_lan_swap_seats(a, r);
  if (requester_id != ae_np_lan_local_player_id()) {
    // Read again because the swap moved the requester: with seats 1 and 2 exchanged, its address
    // is now at index 2.
    if (!ae_np_read_lan_state(&s)) return;
    const int now = ae_np_lan_find_slot_by_id(s, requester_id);
    if (now >= 0 && now < kAeLanMaxSeats && g_lnch_lan_peer_ok[now])
      ae_np_lan_udp_sendto(g_lnch_lan_peers[now], std::string("QARN5 SWAPRES\n") + (swapped ? "1" : "0") + "\n");
  } else {
    // The host asked for itself, so its own prompt gets the result without a message.
    g_lnch_lan_swap.result = swapped ? 2 : -1;
  }
}

int ae_np_lan_swap_respond(int accept) {
  if (!g_lnch_lan_swap.pending) return -1;
  // Cleared first, so one question is answered once.
  g_lnch_lan_swap.pending = 0;
  if (g_lnch_hosting_lan) {
    ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), g_lnch_lan_swap.requester_id, accept);
    return 0;
  }
  return ae_np_lan_send_to_host("QARN5 SWAPANS\n" + std::string(ae_np_lan_local_player_id()) + "\n" +
                                g_lnch_lan_swap.requester_id + "\n" + (accept ? "1" : "0") + "\n")
             ? 0
             : -1;
}

// ---- Chat

std::string ae_np_lan_chat_clean(const char* text, bool line_breaks_as_spaces) {
  // At most 255 bytes. A carriage return becomes a space, a line feed does so only on request, and
  // other control bytes are dropped: "a\r\nb" gives "a b", or two spaces with the option set.
  // Dropping line feeds matters, because they separate the fields of a message. Bytes from 0x80 up
  // pass, so UTF-8 text is kept.
  std::string out;
  for (const char* p = text ? text : ""; *p && out.size() < 255; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\r' || (line_breaks_as_spaces && c == '\n'))
      out.push_back(' ');
    else if (c >= 0x20)
      out.push_back(static_cast<char>(c));
  }
  return out;
}

size_t ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system) {
  int slot;
  // The ring is full: the new line takes the oldest one's place, the head moves on, and the base
  // counts the line that was lost.
  if (g_lnch_lan_chat_count == 64) {
    slot = g_lnch_lan_chat_head;
    g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % 64;
    ++g_lnch_lan_chat_seq_base;
  } else {
    // The count grows as the slot is chosen: with the head at 0 and five lines held, the new line
    // goes to 5.
    slot = (g_lnch_lan_chat_head + g_lnch_lan_chat_count++) % 64;
  }
  AeLanChatLine& l = g_lnch_lan_chat[slot];
  l = AeLanChatLine{};
  std::snprintf(l.player_id, sizeof l.player_id, "%s", id ? id : "");
  std::snprintf(l.name, sizeof l.name, "%s", name ? name : "");
  std::snprintf(l.text, sizeof l.text, "%s", text ? text : "");
  l.system = system ? 1 : 0;
  // Chat is filtered in each process's own log, after the text was cut to the line's size. Notices
  // of the room are left as they are.
  if (!system) znet_chat_filter_apply(l.text, sizeof l.text);
  ++g_lnch_lan_chat_seq;
  // The length as stored, after cutting and filtering, which may be less than what was passed in.
  return std::strlen(l.text);
}

void ae_np_lan_chat_announce(const std::string& name, const char* text) {
  std::string line = name + " " + (text ? text : "");
  if (line.size() > 223) line.resize(223);
  if (line.empty()) return;
  ae_np_lan_chat_push("", "", line.c_str(), 1);
  // The two empty lines stand for the id and the name; guest_handle reads the empty name as the
  // mark of a system line.
  const std::string chat = "QARN5 CHAT\n\n\n" + line + "\n";
  for (int i = 0; i < kAeLanMaxSeats; ++i)
    if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], chat);
}

int ae_np_lan_chat_send(const std::string& text) {
  if (text.empty()) return -1;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return -1;
    const std::string name = s.host_slot <= 7 && !s.seat_names[s.host_slot].empty() ? s.seat_names[s.host_slot]
                                                                                    : std::string(display_name());
    ae_np_lan_chat_push(ae_np_lan_local_player_id(), name.c_str(), text.c_str(), 0);
    std::string chat = "QARN5 CHAT\n" + std::string(ae_np_lan_local_player_id()) + "\n" + name + "\n" + text + "\n";
    // A cut can remove the final line feed. The receiver accepts this, since the text is the last
    // line and need not be terminated.
    if (chat.size() > 447) chat.resize(447);
    for (int i = 0; i < kAeLanMaxSeats; ++i)
      if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], chat);
    return 0;
  }
  // Nothing is logged here: the guest sees its own line when the host sends it round. A request
  // that is lost therefore does not show up as said.
  std::string req = "QARN5 CHATREQ\n" + std::string(ae_np_lan_local_player_id()) + "\n" + text + "\n";
  if (req.size() > 399) req.resize(399);
  return ae_np_lan_send_to_host(req) ? 0 : -1;
}
