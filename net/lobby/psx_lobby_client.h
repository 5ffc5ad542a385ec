#pragma once
// The lobby client's connection: one WebSocket to the lobby server, opened
// on a worker thread, upgraded with a checked Sec-WebSocket-Accept, driven
// by the non-blocking pump. Server messages are read with a JSON parser,
// each key at the level the protocol places it.
#include <cstddef>
#include <cstdint>

#include "net/lobby/psx_lobby.h"

// One row of the room list.
struct PsxLobbyRoomRow {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[64];
  int32_t player_count;
  int32_t max_slots;
  int32_t has_password;
  char host_country[4];
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  char host_endpoint[64];
  char lan_endpoints[4][64];
  int32_t lan_count;
  int32_t rtt_ms;
};

// Starts connecting (null URL: PSX_NET_LOBBY_URL, else the built-in
// default). A "wss://" lobby is reached over TLS with its certificate
// verified (never downgraded: a failed handshake leaves the client
// offline). 0 started or already connected/connecting; -1 a URL the client
// cannot use; -3 no worker.
int psx_lobby_connect(const char* url);
void psx_lobby_disconnect();
bool psx_lobby_connecting();
// The WebSocket is open (upgrade accepted).
bool psx_lobby_ws_open();

// Splits a lobby URL: host (at most 127), port (8765 without one, 443 for
// "wss://"), path ("/" without one), and whether it asks for TLS. 0, or -1
// for null, or for "wss://" when the caller gives no `tls` to say so.
int psx_lobby_parse_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size,
                        int* tls = nullptr);

void psx_lobby_set_display_name(const char* name);
void psx_lobby_set_game_identity(const char* name, const char* version);
// The game version alone (the name kept); empty or null: "0.1.1". The
// launcher's scripted automation uses it to stand in for another release.
void psx_lobby_set_game_version(const char* version);
const char* psx_lobby_player_id();
// The display name sent with hello and rooms, and this build's game version.
const char* psx_lobby_display_name();
const char* psx_lobby_game_version();
int psx_lobby_request_list();
int psx_lobby_list_count();
// A copy of one listed room: 1, or 0 for a bad index or no out row.
int psx_lobby_list_get(int index, PsxLobbyRoomRow* out);
const PsxLobbyRoomRow* psx_lobby_room(int index);

// Rooms: create (room name, game name and version, password, the bind
// endpoint, the caps when valid), join a listed room, leave. A game name
// given becomes this client's, with the version sent (a title profile's
// when one is active, else the one given, else this client's). The bind
// endpoint is the one the match binds (null or empty: "0.0.0.0:7777" for a
// host, "0.0.0.0:7778" for a guest). 0 sent, -1 not connected or the
// message could not be built.
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind = nullptr);
int psx_lobby_leave();

// One line of the room chat (received texts pass the chat filter, except
// the server's system lines).
struct PsxLobbyChatLine {
  char from_player_id[40];
  char from[64];
  char text[256];
  char mid[40];
  char from_account[40];
  int32_t is_self;
  int32_t system;
  int32_t seq;
};
int psx_lobby_send_chat(const char* text);
int psx_lobby_chat_count();
// A copy of the chat line at `index` (0 the oldest held): 1, or 0 for a bad
// index or no out line.
int psx_lobby_chat_get(int index, PsxLobbyChatLine* out);
// Reports chat messages by their ids ("chat_report"); 0 sent, -1 not.
int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);

// Automatch: rule sets, queueing, the offer, and the failure texts.
struct PsxLobbyAutomatchRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[64];
  int32_t max_slots;
};
struct PsxLobbyAutomatchFound {
  char match_id[40];
  char handle[64];
  char discord_username[64];
  char country[4];
  char ruleset_id[48];
  char ruleset_label[64];
  int32_t est_rtt_ms;
  int32_t accept_secs;
};
int psx_lobby_automatch_request_rulesets();
bool psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyAutomatchRuleset* out);
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept(int accept);
// 0 idle, 1 queued, 2 found, 3 accepted, 4 failed.
int psx_lobby_automatch_state();
// The queue's seconds waited and pool size as the server last told them, and
// whether the current room came from automatch.
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
int psx_lobby_automatch_room();
const char* psx_lobby_automatch_error();
int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out);
// The probe's round trip in ms, -1 until measured.
int psx_lobby_automatch_rtt();
void psx_lobby_automatch_refuse_local(const char* reason);

// Readiness and the host's start (the room's caps, when valid, go with it).
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
// Sets whether this process was handed a room (tests).
void psx_lobby_handoff_set_for_tests(bool active);
// Forgets a pending launch; the waiting-room probes close, and signals stop
// being queued unless a launch was taken.
void psx_lobby_clear_launch_pending();
// After a match: the launch is no longer taken, so the waiting room's
// latency probes start again (signals stop being queued unless a launch is
// pending).
void psx_lobby_resume_waiting_room_rtt();
// The room's spectator settings and whether the local player watches.
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
// Empties the room chat.
void psx_lobby_chat_clear();
// The host's waiting-room ICE hub: guests whose agent has completed.
int psx_lobby_ice_hub_completed();
// Whether this program can run ICE at all (libnice can be opened).
int psx_lobby_ice_available();
// The host ICE hub's status (all zero without a hub): false for no out
// record, else whether the hub is in use (its mode).
struct ZNetHostIceStatus;
struct ZNetHostRelayStatus;
int psx_lobby_host_ice_status(ZNetHostIceStatus* out);
// Destroys every agent a launch handed over and forgets the hand-over (its
// error text stays).
void psx_lobby_ice_discard();
// The host relay lets go of its UDP port, for the game session to bind.
void psx_lobby_host_relay_release_port();

// Whether held credentials with `ttl_secs` received at `received_at`
// (seconds) need asking again at `now`: within 60 s of their end.
bool psx_lobby_turn_refresh_due(int64_t received_at, uint32_t ttl_secs, int64_t now);

// The server-message handler, open for tests and fuzzing (the pump calls it
// for every text frame).
void psx_lobby_handle_server_json(const char* text);
// Takes `fd`, a connected stream whose WebSocket upgrade is done, as the
// lobby connection (open for tests and fuzzing: what the other end sends then
// reaches the pump's own receive path). The socket is made non-blocking and
// is closed by the next disconnect. 0, or -1 for a socket it cannot use.
int psx_lobby_adopt_open_socket(int fd);

// ---- Seats, offers, mods, server chat and online players

// What this machine brings to a room: the BIOS images it can run, its
// memory card, and its installed mod packages (sent with join).
struct PsxLobbyBiosOffer {
  int32_t present, can_openbios, can_scph1001, prefer_openbios;
  uint32_t retail_crc;
};
struct PsxLobbyMemcardOffer {
  int32_t present, has_card, share;
};
struct PsxLobbyModOffer {
  int32_t present, count;
  PsxLobbyModPkg pkgs[12];
};
// One player the lobby lists as online.
struct PsxLobbyOnlinePlayer {
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int32_t hosting;
  char tag[12];
  char account[40];
  char game_name[64];
};

// A present BIOS offer that can run nothing is stored as able to run Open
// BIOS. Null clears an offer; mod offers keep at most 12 packages.
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyModOffer* psx_lobby_mod_offer();

// Seat numbers: players 0..7, spectators base..base + 3 (base 64 unless
// the room names another).
bool psx_lobby_seat_valid(int slot);
// A local spectator's relay slot: the room's spectator relay base plus its
// place (-1 for a player, without a relay base, or outside the places).
int psx_lobby_local_wire_slot();
// The room's host (empty outside a room or while unknown), and whether a
// member is that host (both ids known and equal).
const char* psx_lobby_host_player_id();
bool psx_lobby_member_is_host(const PsxLobbyMember* member);
// Whether the first member on seat 1 (the second player) offers its memory
// card: present, holding a card and shared.
bool psx_lobby_seat1_shares_memcard();
int psx_lobby_spectator_slot_base();
int psx_lobby_spectator_slot(int place);
int psx_lobby_kick(int slot);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_seat_move_self(int to_slot);
int psx_lobby_seat_swap_request(int target_slot);
// 1 with the asker's name and seat while another player asks to swap.
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_slot);
int psx_lobby_seat_swap_respond(int accept);
// 0 none, 1 pending, 2 accepted, -1 declined.
int psx_lobby_seat_swap_outgoing();
void psx_lobby_seat_swap_clear();
int psx_lobby_local_ready();
bool psx_lobby_all_ready();

// The packages the room says this machine lacks (from a "need_mods" error).
// The accounts this player blocks, as ids separated by ";" (ids of 1 to 39
// characters; others skipped; null: none); -1 when not connected.
int psx_lobby_set_blocks(const char* accounts);
// Whether rooms this player creates accept spectators (sent by create).
void psx_lobby_set_allow_spectators(int allow);
int psx_lobby_allow_spectators_pref();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
// Mod transfer is not offered by this program: always refused.
bool psx_lobby_need_mods_can_transfer();
int psx_lobby_mod_xfer_start();
int psx_lobby_mod_xfer_progress();
void psx_lobby_mod_xfer_cancel();
int psx_lobby_mod_xfer_failed(char* out, size_t size);

// Host: publishes the room's caps (stored as the room's too); storing a
// copy without sending (null: the defaults).
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
// The local match capabilities whether or not an online room is open (a LAN
// room's, taken from its host).
const PsxLobbyMatchCaps* psx_lobby_local_match_caps();

// The chat of everyone connected to the lobby (no room needed).
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get(int index, PsxLobbyChatLine* out);
int psx_lobby_online_count();
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);

// Signals for the game session are queued only while accepted (on by an
// accepted launch); clearing keeps the acceptance.
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_clear_signals();
// A seat's measured round trip in ms: -1 unknown, for an invalid seat, and
// for this player's own seat.
int psx_lobby_member_latency_ms(int slot);
// The waiting room's ICE probe: its last round trip in ms (-1 none yet or no
// probe) and the last path it reported ("direct", "relay", "fail"; "" none).
int psx_lobby_ice_rtt_ms();
const char* psx_lobby_ice_rtt_path();
// The public STUN server the waiting-room ICE probe and the host's ICE hub
// use when the lobby names none (its port is 19302): a host name setting,
// the library's public default unless set (null or empty sets it back).
void psx_lobby_set_public_stun_host(const char* host);
const char* psx_lobby_public_stun_host();
// The host relay's status (all zero before the first pump): false for no
// out record, else whether the relay is active (its mode).
int psx_lobby_host_relay_status(ZNetHostRelayStatus* out);

// A launch record's room replayed, then its launch: 0, or -1 with the
// reason.
int psx_lobby_ingest_record(const char* record, char* error, size_t error_size);
