#pragma once
// LAN rooms: a room without a server. The host keeps the room in a text file
// beside the program (shared with other copies of the same installation); a
// guest on another machine keeps a copy in memory, refreshed from the host's
// updates. The room record, its file, the room password's digest, and the
// QARN datagram texts (built and read here; the socket and the pump live in
// ae_np_lan_net.cpp).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kAeLanMaxSeats = 8;
// The longest START (or MODS) the room sends, in characters.
constexpr size_t kAeLanMaxStart = 8447;

struct AeLanLobbyState {
  std::string room_name;
  std::string game_name;
  std::string host_endpoint;  // "host:port"; empty means no room
  std::string host_name;      // mirror of the host seat's name
  std::string guest_name;     // mirror of the first other occupied seat's name
  // The password as kept at rest: empty for an open room, else the 64
  // lower-case hexadecimal digits of the SHA-256 of its text. A remote
  // guest's in-memory copy holds the text it joined with (its JOINs repeat
  // it).
  std::string password;
  bool started = false;
  int32_t host_slot = 0;
  int32_t seat_count = 2;
  uint32_t session_id = 1;
  std::string seat_names[kAeLanMaxSeats];
  std::string seat_ids[kAeLanMaxSeats];
  std::string match_caps_json;
};

struct AeLanSlotBios {
  int32_t present = 0, prefer_openbios = 1, can_openbios = 1, can_scph1001 = 0;
  uint32_t retail_crc = 0;
};
struct AeLanSlotMemcard {
  int32_t present = 0, has_card = 0, share = 0;
};

// Room modes of this process and the room-wide tables (seat 0..7).
extern int g_lnch_remote_lan;
extern AeLanLobbyState g_lnch_remote_lan_state;
extern std::string g_lnch_lan_endpoint;
extern int g_lnch_lan_my_slot;
extern AeLanSlotBios g_lnch_lan_slot_bios[kAeLanMaxSeats];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[kAeLanMaxSeats];
extern sockaddr_in g_lnch_lan_peers[kAeLanMaxSeats];
extern uint8_t g_lnch_lan_peer_ok[kAeLanMaxSeats];
extern int64_t g_lnch_lan_peer_heard_ms[kAeLanMaxSeats];
extern uint32_t g_lnch_lan_session_id;
extern int g_lnch_lan_guest_memcard_active;
// A remote guest's view of the room's guest memory-card option (the host's
// latest QARN5 UPDATE; 0 outside a room).
extern int g_lnch_lan_guest_memcard_allow;

// The room file's directory: the executable's folder, set by program entry
// (empty: the folder of g_lnch_argv0, else the working directory), so that
// copies of one installation share it whatever their data folders. Tests
// point it elsewhere.
extern std::string g_lnch_lan_dir;
std::string ae_np_lan_file();

// Restores the record's invariants: 2..8 seats, a valid host seat, the
// host seat's name and host_name agreeing, guest_name the first other name.
void ae_np_lan_sync_legacy_names(AeLanLobbyState* s);

// The file's text of a record, and a record from a file's text (true when
// it holds a room). The text is bounded by the reader.
std::string ae_np_lan_state_text(const AeLanLobbyState& s);
bool ae_np_lan_parse_state(const std::string& text, AeLanLobbyState* out);

// The room as this process sees it: the file, or the in-memory copy of a
// remote guest. Writing goes through a temporary file renamed over the room
// file, under a lock shared by the processes of this installation.
bool ae_np_read_lan_state(AeLanLobbyState* out);
bool ae_np_write_lan_state(const AeLanLobbyState& s);
// The file even in a remote guest; true only for a room of this game.
bool ae_np_read_lan_file_state(AeLanLobbyState* out);
void ae_np_lan_remove_file();
// Exit handler of a hosting process: removes its room file.
void ae_np_lan_atexit_cleanup();

// Room passwords: the digest kept for a typed text (empty for an empty
// text), and whether a typed text matches a kept digest (an open room takes
// only the empty text).
std::string ae_np_lan_password_digest(const std::string& text);
bool ae_np_lan_password_matches(const std::string& digest, const std::string& text);

// Endpoint halves: the host part (before the last ':', 1..63 characters)
// and the port (1..65535, else 7777).
bool ae_np_lan_endpoint_host(const std::string& endpoint, char out[64]);
int ae_np_lan_endpoint_port(const std::string& endpoint);
// A dotted IPv4 endpoint as a socket address (never a name lookup).
bool ae_np_lan_endpoint_addr(const std::string& endpoint, sockaddr_in* out);

// This process's game name for rooms: "PSX" when unset, control bytes
// turned into spaces, at most 63 characters.
std::string ae_np_lan_game_name();
// This process's player id for LAN seats: the lobby client's when it has
// one, else 36 random hexadecimal digits and dashes in the layout of a UUID;
// fixed at its first use (empty before).
extern char g_lnch_lan_player_id[48];
const char* ae_np_lan_local_player_id();

// ---- Messages
// BEACON of a room, and reading one heard on the network.
std::string ae_np_lan_format_beacon(const AeLanLobbyState& s);
struct AeLanDiscovered {
  char key[64];  // the host endpoint
  char room_name[64];
  char game_name[64];
  int32_t players, seat_count, has_password;
  uint32_t session_id;
  int32_t input_delay, input_prediction, rollback;
  int32_t rtt_ms;
  int64_t last_seen_ms;
};
bool ae_np_lan_parse_beacon(const char* text, size_t length, AeLanDiscovered* out);

// UPDATE (third form) of a room and its reading; -1 when the header or a
// seat's id line is short.
std::string ae_np_lan_format_update3(const AeLanLobbyState& s);
int ae_np_lan_parse_qarn3_update(const char* body, AeLanLobbyState* out);
int ae_np_lan_parse_qarn2_update(const char* body, AeLanLobbyState* out);

// START of the host and its reading by a guest.
// With mod content negotiated through the room (`plan`) the START is of the
// second form, "QARN6 START": the same six fields, then the room's match
// capabilities text in place of the BIOS CRC, with no final line feed.
struct AeLanStart {
  uint32_t session_id = 0;
  int32_t input_delay = 6, input_prediction = 10, rollback = 1;
  std::string bios_token;
  int32_t guest_memcard = 0;
  uint32_t bios_crc = 0;
  bool plan = false;
  std::string caps_json;
};
std::string ae_np_lan_format_start(const AeLanStart& st);
bool ae_np_lan_parse_start(const char* body, AeLanStart* out);
// The body of a "QARN6 START" (after its first line): the six fields as
// the first form reads them, then the capabilities text (the rest).
bool ae_np_lan_parse_start_plan(const char* body, AeLanStart* out);
// The capabilities text of a "QARN6 MODS" body (after its first line: the
// session id line is skipped); false when the body has no such line.
bool ae_np_lan_parse_mods(const char* body, std::string* caps_json);
// The session id of the last "QARN6 START" a guest on another machine took
// (0: none since it joined).
extern uint32_t g_lnch_lan_start_plan_session;

// Appends the identity lines of a JOIN at `*pos` of `buf` (`size` bytes,
// NUL kept), each only while it fits whole: the preferred BIOS token,
// can_openbios, can_scph1001 (from the local BIOS offer, rebuilt first),
// has_card and share of the launcher's card offer, the BIOS CRC, the game
// version and the game name. The host reads the version and game lines with
// net/lobby/netplay_lan_version.h.
void ae_np_append_lan_bios_join(char* buf, size_t size, size_t* pos);

// The session-slot plan: room seats to session slots.
struct AeSlotPlan {
  int32_t local_slot;
  int32_t slot_count;
  uint32_t occupied_mask;
  int32_t seat_of_slot[9];
};
int ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                             AeSlotPlan* out);
// The next session id of a room: +1, and 1 where it wraps to 0.
uint32_t ae_np_lan_next_session(uint32_t id);
