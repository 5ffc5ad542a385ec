#pragma once
// The lobby client as the launcher's glue and program entry reach it: the
// launcher glue's settings, the disc fingerprint sent with a
// room, the room size, the hand-off messages of a `--netplay-query`, and the
// JSON text helper those use.

#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/runtime/mod_netplay.h"

struct ZelvarLauncherCSettings;
struct ZNetIceAgent;
struct ZNetIceHubSeat;

// The launcher's netplay callbacks themselves (ae_np_*) are declared in
// net/lobby/ae_np.h.

// The disc fingerprint (64 hexadecimal digits, lower-cased) sent with room
// creation and joining; an invalid text counts as none.
void psx_lobby_set_disc_fp(const char* fingerprint);
const char* psx_lobby_disc_fp();
// The room size used when creating rooms, clamped to 2..8.
void psx_lobby_set_max_slots(int slots);
int psx_lobby_max_slots();

// The string member `key` of the JSON object `text` into `out` (at most
// size - 1 bytes, always terminated); 1 when the member is a string, else 0
// with `out` empty. Objects nested deeper than 64 levels are refused.
int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size);

// A room's mod plan (PsxLobbyModPkg) and what a room agrees on before a match
// (PsxLobbyMatchCaps) are the mod runtime's records (mods/runtime/mod_netplay.h).

// One member of the room: its seat first, and its memory-card offer.
struct PsxLobbyMember {
  int32_t slot;
  char player_id[40];
  char display_name[64];
  int32_t ready;
  int32_t is_spectator;
  int32_t bios_present, bios_can_openbios, bios_can_scph1001, bios_prefer_openbios;
  uint32_t bios_retail_crc;
  int32_t memcard_present, memcard_has_card, memcard_share;
  char country[4];
  char account[40];
  char path[8];
  int32_t path_fresh;
};

// The room's match settings as stored (never null): outside a room, the
// default record, whose valid is 0.
const PsxLobbyMatchCaps* psx_lobby_match_caps();
// The room's members in the lobby's order: 1 with the member at `index`
// copied into `out`, 0 when the index is outside the room.
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbyMember* out);

// Match settings built from the launcher's settings (null: none given) and
// the launcher's match options below (input delay clamped to 2..20,
// prediction to 2..16; rollback only where the title's profile allows it).
PsxLobbyMatchCaps ae_netplay_caps_from_settings(const ZelvarLauncherCSettings* settings);
// Aligns the caps' aspect with the title's netplay profile (when it fixes a
// set of aspects).
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps);
extern int g_lnch_lobby_input_delay;
extern int g_lnch_lobby_input_prediction;
extern int g_lnch_force_input_relay;
extern int g_lnch_relay_host;
extern int g_lnch_force_turn;
extern int g_lnch_rollback;
// The session BIOS a match settled: only "openbios" or "scph1001" are taken
// (the CRC-32 only with "scph1001"); anything else leaves it empty.
void ae_np_set_session_bios_token(const char* token, uint32_t crc);
// Logs the settled session BIOS on standard output, after `label` ("lobby",
// "LAN").
void ae_np_log_settled_bios(const char* label);
extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;
// The guest memory-card option: the seat-1 player's card is slot 2 for
// everyone.
extern int g_lnch_guest_memcard;
// Rebuilds the BIOS this machine offers a room (path: the BIOS in use, or
// null) from the path, the BIOS remembered in bios.cfg and a retail BIOS near
// the program, as the host's lookup gives them.
void ae_np_refresh_bios_offer(const char* bios_path);
// What the host knows about BIOS images for the offer: the player's path
// resolved as a BIOS path, the bios.cfg path, a retail BIOS near the program,
// and what the program can run.
struct AeNpBiosHostFacts {
  std::string resolved_path;
  std::string remembered;
  std::string near_program;
  std::string shared_store;  // a retail image in the shared BIOS store
  int openbios_allowed = 1;
  int has_builtin = 1;
  int has_selectable = 1;
};
// Installed by the host program (the lookups live there). Without it the path
// is taken as given, nothing is remembered or near, and every back end exists.
extern void (*g_ae_np_bios_facts_hook)(const char* bios_path, AeNpBiosHostFacts* out);
// The launch came through an ICE hub of an online room.
bool ae_np_launch_is_ice_hub();
// This machine hosts or joined a LAN room.
extern int g_lnch_hosting_lan;
extern int g_lnch_joined_lan;
// The game name used for rooms and joins.
extern std::string g_lnch_netplay_game_name;
// Commits the match's mods for the disc at `path`: the title profile's commit
// (its aspect from the room, else the program's video aspect), the own-view
// commit without content negotiation, else the room's plan or the direct
// match's own selections. False with the reason.
bool netplay_commit_mods(const std::string& path, std::string* error);
// The program's current video aspect (numerator, denominator), set by
// program entry.
extern int g_lnch_video_aspect_num;
extern int g_lnch_video_aspect_den;

// The hand-off messages of a `--netplay-query` answer: JSON objects written
// into `out`; 0 on success. The start message carries the match settings.
int psx_lobby_ready_message(int ready, char* out, size_t size);
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* out, size_t size);
// Restores the room from a hand-off record; 0 on success, else the reason
// in `error`.
int psx_lobby_replay_room(const char* query, char* error, size_t error_size);
// Settles the session BIOS of the room; 1 on failure with the reason.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* error,
                                  size_t error_size);
// Whether the current match came from a hand-off; cleared once program
// entry has read it into the launch (a later launch of this process from
// its own launcher is not a hand-off).
bool psx_lobby_handoff_active();
void psx_lobby_clear_handoff_active();

// ---- What a match takes from the lobby client (program entry and the
// netplay driver). Without a connection: not connected, no room, no pending
// launch, no signals, no credentials and no ICE hand-over.

// The room the client sits in.
struct PsxLobbyJoinInfo {
  int32_t valid;
  char lobby_id[40];
  int32_t session_id;
  int32_t local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char local_bind[64];
  char peer_endpoint[64];
  int32_t player_count;
  int32_t max_slots;
  int32_t local_is_spectator;
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t spectator_slot_base;
  int32_t spectator_relay_base;
  int32_t host_spectates;
  int32_t transport_host;
  int32_t transport_ice;
  int32_t ice_hub;
};

// TURN and STUN credentials the lobby handed out (the password is held in
// memory only and never logged).
struct PsxLobbyTurnCredentials {
  int32_t valid;
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char username[192];
  char password[128];
  uint32_t ttl_secs;
  int64_t received_at;
};

bool psx_lobby_connected();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_launch_pending();
const PsxLobbyJoinInfo* psx_lobby_join_info();
// The lobby server's default address ("ws://host:port").
const char* psx_lobby_default_url();
// One bounded pass of the client's work.
void psx_lobby_pump();
// The oldest ICE signal for the game session: 1 with it copied (text at
// most size - 1 characters), 0 when none waits.
int psx_lobby_poll_signal(int* type, uint8_t* flag, char* text, size_t size);
// Sends one ICE signal into the room; -1 without a room.
int psx_lobby_send_signal(int type, int flag, const char* text);
int psx_lobby_request_turn_credentials();
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();
// The ICE hand-over of a launch: the host's hub seats (count, or -1), the
// guest's agent (or none), why the last one failed, and destroying an agent
// taken earlier.
int psx_lobby_ice_take_hub(ZNetIceHubSeat* out, int capacity);
ZNetIceAgent* psx_lobby_ice_take_guest_agent();
const char* psx_lobby_ice_launch_error();
void psx_lobby_ice_destroy_agent(ZNetIceAgent* agent);
// The room's last error shown to the player (at most 191 characters; null
// empties it), and reading it back.
void psx_lobby_set_last_error(const char* text);
const char* psx_lobby_last_error();
