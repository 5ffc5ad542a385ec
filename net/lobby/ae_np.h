#pragma once
// The launcher's netplay callbacks: one function per slot of the launcher's
// netplay table, each taking the table's user pointer first (never read).
// LAN-aware slots work on the LAN room while this process hosts or joined
// one, and on the lobby client otherwise. Slots whose feature this program
// does not offer yet answer neutrally (0, false, no row, refused).
#include <cstddef>
#include <cstdint>
#include <string>

struct ZelvarLauncherCNetplayLobby;
struct ZelvarLauncherCNetplayLaunch;
struct ZelvarLauncherCNetplayLocalAddress;
struct ZelvarLauncherCNetplayMember;
struct ZelvarLauncherCNetplayChatMessage;
struct ZelvarLauncherCNetplayOnlinePlayer;
struct ZelvarLauncherCNetplayRuleset;
struct ZelvarLauncherCNetplayFound;
struct ZelvarLauncherCSettings;
struct PsxLobbyMemcardOffer;

const char* ae_np_default_url(void*);
int ae_np_set_lobby_url(void*, const char* url);
int ae_np_connect(void*);
int ae_np_connected(void*);
int ae_np_pump(void*);
int ae_np_set_player_name(void*, const char* name);
const char* ae_np_player_name(void*);
void ae_np_request_list(void*);
int ae_np_list_count(void*);
int ae_np_list_get(void*, int index, ZelvarLauncherCNetplayLobby* row);
int ae_np_local_ip(void*, char* out, size_t size);
int ae_np_external_ip(void*, char* out, size_t size);
int ae_np_create(void*, const char* room_name, char* endpoint, const char* password,
                 const ZelvarLauncherCSettings* settings, int lan, int seats);
int ae_np_join(void*, const char* room_id, const char* password, char* guest_bind);
int ae_np_leave(void*);
int ae_np_in_lobby(void*);
int ae_np_is_host(void*);
int ae_np_member_count(void*);
int ae_np_member_get(void*, int index, ZelvarLauncherCNetplayMember* row);
int ae_np_move_member(void*, int from_seat, int to_seat);
int ae_np_local_ready(void*);
int ae_np_all_ready(void*);
int ae_np_set_ready(void*, int ready);
int ae_np_request_start(void*, const ZelvarLauncherCSettings* settings);
int ae_np_launch_pending(void*);
void ae_np_clear_launch_pending(void*);
int ae_np_fill_launch(void*, ZelvarLauncherCNetplayLaunch* out);
// An endpoint text "host:port" as an IPv4 socket address: the port all
// digits, at most 65535; an empty host or "0.0.0.0" is the any-address, a
// dotted address is taken as it is, a name is resolved (the first IPv4
// answer). 0 on success, -1 otherwise.
int netplay_hostport_addr(const char* text, struct sockaddr_in* out);
int ae_np_local_address_get(void*, int index, ZelvarLauncherCNetplayLocalAddress* row);
int ae_np_kick_member(void*, int seat);
const char* ae_np_last_error(void*);
void ae_np_clear_last_error(void*);
int ae_np_input_delay_get(void*);
int ae_np_input_delay_set(void*, int value);
int ae_np_force_input_relay_get(void*);
int ae_np_force_input_relay_set(void*, int value);
int ae_np_lobby_max_slots(void*);
int ae_np_force_turn_get(void*);
int ae_np_force_turn_set(void*, int value);
int ae_np_rollback_get(void*);
int ae_np_rollback_set(void*, int value);
int ae_np_input_prediction_get(void*);
int ae_np_input_prediction_set(void*, int value);
int ae_np_multitap_analog_get(void*);
int ae_np_multitap_analog_set(void*, int value);
int ae_np_connecting(void*);
int ae_np_chat_send(void*, const char* text);
int ae_np_chat_count(void*);
int ae_np_chat_get(void*, int index, ZelvarLauncherCNetplayChatMessage* row);
int ae_np_seat_move_self(void*, int seat);
int ae_np_lobby_allow_spectators(void*);
int ae_np_lobby_max_spectators(void*);
int ae_np_lobby_spectator_count(void*);
int ae_np_local_is_spectator(void*);
int ae_np_spectator_slot(void*, int index);
int ae_np_host_can_spectate(void*);
int ae_np_online_count(void*);
int ae_np_online_get(void*, int index, ZelvarLauncherCNetplayOnlinePlayer* row);
int ae_np_server_chat_send(void*, const char* text);
int ae_np_server_chat_count(void*);
int ae_np_server_chat_get(void*, int index, ZelvarLauncherCNetplayChatMessage* row);
int ae_np_chat_report(void*, const char* const* mids, int count, const char* reason, const char* note);
int ae_np_seat_swap_request(void*, int seat);
int ae_np_seat_swap_incoming(void*, char* name, size_t size, int* from_seat);
int ae_np_seat_swap_respond(void*, int accept);
int ae_np_seat_swap_outgoing(void*);
void ae_np_seat_swap_clear(void*);
int ae_np_account_available(void*);
int ae_np_account_login_begin(void*);
int ae_np_account_state(void*);
const char* ae_np_account_handle(void*);
const char* ae_np_account_username(void*);
const char* ae_np_account_error(void*);
int ae_np_account_sign_out(void*);
int ae_np_account_set_handle(void*, const char* handle);
void ae_np_list_scope_set(void*, int scope);
// The card offer this player brings (share < 0 keeps the stored share); it is
// announced to the room when it changed. The guest memory-card option: read
// from the room, set only by a host or outside a room (then published).
int ae_np_memcard_offer_set(void*, int has_card, int share);
// The launcher's own copy of the card offer it last announced.
extern PsxLobbyMemcardOffer g_lnch_memcard_offer;
int ae_np_guest_memcard_get(void*);
int ae_np_guest_memcard_set(void*, int allow);
// The spectator preference for rooms this player creates (online only).
int ae_np_allow_spectators_get(void*);
int ae_np_allow_spectators_set(void*, int allow);
// Blocked accounts (ids separated by ";"): -1 in a LAN room or offline.
int ae_np_set_blocks(void*, const char* accounts);
int ae_np_automatch_queued_secs(void*);
int ae_np_automatch_pool(void*);
int ae_np_automatch_available(void*);
int ae_np_automatch_ruleset_count(void*);
int ae_np_automatch_queue(void*, const char* ruleset_id);
void ae_np_automatch_cancel(void*);
int ae_np_automatch_state(void*);
int ae_np_automatch_accept(void*, int accept);
const char* ae_np_automatch_error(void*);
int ae_np_ingest_launch(void*, const char* text, char* error, size_t error_size);
int ae_np_relay_host_get(void*);
int ae_np_relay_host_set(void*, int value);
int ae_np_relay_status(void*, char* out, size_t size);
int ae_np_relay_via_ice_get(void*);
int ae_np_relay_via_ice_set(void*, int value);

// A room's mods (content negotiation): the room's plan with each package's
// install state here, the missing mods, and the transfer slots, which answer
// that nothing can be fetched (this program does not transfer mods).
struct ZelvarLauncherCNetplayLobbyMod;
struct ZelvarLauncherCNetplayNeedMod;
int ae_np_need_mods_count(void*);
int ae_np_need_mods_get(void*, int index, ZelvarLauncherCNetplayNeedMod* out);
int ae_np_need_mods_can_transfer(void*);
int ae_np_mod_xfer_start(void*);
void ae_np_mod_xfer_cancel(void*);
int ae_np_mod_xfer_progress(void*);
int ae_np_mod_xfer_failed(void*, char* out, size_t size);
int ae_np_push_match_caps_cb(void*);
int ae_np_lobby_mods_count(void*);
int ae_np_lobby_mods_get(void*, int index, ZelvarLauncherCNetplayLobbyMod* out);
int ae_np_lobby_mods_missing(void*);
int ae_np_lobby_mods_download(void*);
int ae_np_lobby_mods_can_download(void*);

// The launcher's mod provider as the launcher presents it (the player-settings
// view of the mod runtime's table); null: the mod runtime's own table.
struct ZelvarLauncherCModProvider;
extern const ZelvarLauncherCModProvider* g_lnch_mod_provider;
// The reason the last mod plan failed (empty when it was made).
extern std::string g_lnch_mod_plan_error;
struct PsxLobbyMatchCaps;
// Rebuilds the local mod offer from the launcher's provider (nothing while
// content negotiation is off).
void ae_np_refresh_mod_offer();
// Fills the caps' mod plan from the launcher's provider; false with the
// reason in g_lnch_mod_plan_error (the plan fields are then cleared).
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
// The online host publishes its caps with the mod plan (nothing sent when the
// plan cannot be made); nothing in a LAN room or outside a hosted room.
void ae_np_push_match_caps(const ZelvarLauncherCSettings* settings);
// The launcher's caps from its settings with the mod plan while content
// negotiation is on (a failed plan dropped, its reason kept).
PsxLobbyMatchCaps ae_np_caps_with_mod_plan(const ZelvarLauncherCSettings* settings);

// Slots whose feature is not offered by this program yet: they answer
// neutrally (0, no row, refused) whatever they are asked. (None now.)
#define AE_NP_NEUTRAL_SLOTS(X)

// Automatch rows: one rule set, and the offered opponent (with the seconds
// left to answer); 0 for a null row or no such rule set or offer.
int ae_np_automatch_ruleset_get(void*, int index, ZelvarLauncherCNetplayRuleset* row);
int ae_np_automatch_found_get(void*, ZelvarLauncherCNetplayFound* row);

// The slots the table always holds (1-45) and those stored when the game
// information is filled (64-124); the content slots (46-52, 56-61) only with
// content negotiation. X(slot, function).
#define AE_NP_STATIC_SLOTS(X)                                                                                    \
  X(1, ae_np_default_url) X(2, ae_np_set_lobby_url) X(3, ae_np_connect) X(4, ae_np_connected) X(5, ae_np_pump)     \
  X(6, ae_np_set_player_name) X(7, ae_np_player_name) X(8, ae_np_request_list) X(9, ae_np_list_count)             \
  X(10, ae_np_list_get) X(11, ae_np_local_ip) X(12, ae_np_external_ip) X(13, ae_np_create) X(14, ae_np_join)       \
  X(15, ae_np_leave) X(16, ae_np_in_lobby) X(17, ae_np_is_host) X(18, ae_np_member_count)                         \
  X(19, ae_np_member_get) X(20, ae_np_move_member) X(21, ae_np_local_ready) X(22, ae_np_all_ready)                \
  X(23, ae_np_set_ready) X(24, ae_np_request_start) X(25, ae_np_launch_pending)                                   \
  X(26, ae_np_clear_launch_pending) X(27, ae_np_fill_launch) X(28, ae_np_local_address_get)                        \
  X(29, ae_np_kick_member) X(30, ae_np_last_error) X(31, ae_np_clear_last_error) X(32, ae_np_input_delay_get)      \
  X(33, ae_np_input_delay_set) X(34, ae_np_force_input_relay_get) X(35, ae_np_force_input_relay_set)             \
  X(36, ae_np_lobby_max_slots) X(37, ae_np_force_turn_get) X(38, ae_np_force_turn_set) X(39, ae_np_rollback_get) \
  X(40, ae_np_rollback_set) X(41, ae_np_input_prediction_get) X(42, ae_np_input_prediction_set)                  \
  X(43, ae_np_multitap_analog_get) X(44, ae_np_multitap_analog_set) X(45, ae_np_connecting)
#define AE_NP_CONTENT_SLOTS(X)                                                                                   \
  X(46, ae_np_need_mods_count) X(47, ae_np_need_mods_get) X(48, ae_np_need_mods_can_transfer)                       \
  X(49, ae_np_mod_xfer_start) X(50, ae_np_mod_xfer_cancel) X(51, ae_np_mod_xfer_progress)                        \
  X(52, ae_np_mod_xfer_failed) X(56, ae_np_push_match_caps_cb) X(57, ae_np_lobby_mods_count)                     \
  X(58, ae_np_lobby_mods_get) X(59, ae_np_lobby_mods_missing) X(60, ae_np_lobby_mods_download)                   \
  X(61, ae_np_lobby_mods_can_download)
#define AE_NP_FILL_SLOTS(X)                                                                                      \
  X(64, ae_np_seat_move_self) X(65, ae_np_seat_swap_request) X(66, ae_np_seat_swap_incoming)                       \
  X(67, ae_np_seat_swap_respond) X(68, ae_np_seat_swap_outgoing) X(69, ae_np_seat_swap_clear)                    \
  X(70, ae_np_allow_spectators_get) X(71, ae_np_allow_spectators_set) X(72, ae_np_lobby_allow_spectators)        \
  X(73, ae_np_lobby_max_spectators) X(74, ae_np_lobby_spectator_count) X(75, ae_np_local_is_spectator)           \
  X(76, ae_np_spectator_slot) X(77, ae_np_memcard_offer_set) X(78, ae_np_guest_memcard_get)                      \
  X(79, ae_np_guest_memcard_set) X(80, ae_np_chat_send) X(81, ae_np_chat_count) X(82, ae_np_chat_get)            \
  X(83, ae_np_host_can_spectate) X(84, ae_np_online_count) X(85, ae_np_online_get)                               \
  X(86, ae_np_server_chat_send) X(87, ae_np_server_chat_count) X(88, ae_np_server_chat_get)                      \
  X(90, ae_np_account_available) X(91, ae_np_account_login_begin) X(92, ae_np_account_state)                     \
  X(93, ae_np_account_handle) X(94, ae_np_account_username) X(95, ae_np_account_error)                           \
  X(96, ae_np_account_sign_out) X(97, ae_np_account_set_handle) X(98, ae_np_chat_report) X(99, ae_np_set_blocks) \
  X(100, ae_np_list_scope_set) X(101, ae_np_automatch_available) X(102, ae_np_automatch_ruleset_count)           \
  X(103, ae_np_automatch_ruleset_get) X(104, ae_np_automatch_queue) X(105, ae_np_automatch_cancel)               \
  X(106, ae_np_automatch_state) X(107, ae_np_automatch_queued_secs) X(108, ae_np_automatch_pool)                 \
  X(109, ae_np_automatch_found_get) X(110, ae_np_automatch_accept) X(111, ae_np_automatch_error)                 \
  X(118, ae_np_ingest_launch) X(119, ae_np_relay_host_get) X(120, ae_np_relay_host_set)                          \
  X(121, ae_np_relay_status) X(123, ae_np_relay_via_ice_get) X(124, ae_np_relay_via_ice_set)

// Launcher-glue values the slots keep.
extern int g_lnch_list_scope;
extern int g_lnch_host_max_slots;
extern std::string g_lnch_lobby_url;
extern int g_lnch_relay_via_ice;
extern int g_lnch_lan_players_limit;
// The launch record of a LAN match waiting to be taken.
extern ZelvarLauncherCNetplayLaunch g_lnch_pending_direct_launch;
// Where the identity is saved (settings.toml; empty: nowhere) and the
// program's argv[0] (the LAN room file and the account secret sit beside it).
extern std::string g_lnch_settings_path;
extern std::string g_lnch_argv0;
// The launcher's multitap-analog choice and the game's player count.
extern int g_lnch_multitap_analog;
extern int32_t g_lnch_game_players;
// The fingerprint of the disc chosen in the launcher when it is fit for a
// match (empty: none known); told to the lobby on connect, create and join.
extern std::string g_lnch_disc_fingerprint;
// The disc image a match would be played from (the launcher's checked
// disc; empty: none): the mod plan's resources are prepared for it.
extern std::string g_lnch_match_disc;

// The status lines of how a match reaches the players. The ICE line from the
// host's ICE hub (empty without a hub; a host's seat lines stop before
// `room` characters); the host relay line for a guest probing the host's
// port (mode 2) or the host carrying the match (mode 1) with its count of
// guests and of those that reach it directly (empty for any other mode).
struct ZNetHostIceStatus;
struct ZNetHostRelayStatus;
std::string ae_np_ice_status_line(const ZNetHostIceStatus& status, size_t room);
std::string ae_np_host_relay_line(const ZNetHostRelayStatus& status, int guests, int reachable);

// Before the launcher shows again after a match: a room that automatch made
// has no host to rematch with, so it is left (with a line on standard error)
// unless this process is in a LAN room. True when it was left.
bool ae_np_rematch_leave_automatch();

// In LAN mode: this process hosts or joined a LAN room.
bool ae_np_lan_mode();
// The executable's folder (from the program's first argument) joined with
// `name`, copied with its terminator only when it fits `size`.
bool ae_np_exe_dir_path(void* user, const char* name, char* out, size_t size);
// Points the account module at a lobby URL: nothing for an empty URL or the
// one last synced; the first sync also sets the account secret's path
// (netplay_secret beside the executable).
void zelvar_netplay_account_sync(const char* url);
// Saves the display name and/or the lobby URL (null or empty: unchanged)
// into the user settings; a settings file that does not parse is never
// rewritten. False when nothing could be saved.
bool ae_np_save_identity(const char* name, const char* url);
// The local IPv4 addresses (up, not loopback), in the system's order.
struct AeNpLocalAddress {
  char address[64];
  char interface_name[64];
};
int ae_np_collect_local_addresses(AeNpLocalAddress* out, int capacity);
// The IP-echo service asked for this machine's public address ("host" or
// "host:port"; empty: none). It starts as the build's choice,
// AE_NP_DEFAULT_IP_ECHO_HOST (the KESTRALON_IP_ECHO_HOST build setting).
extern const char* const AE_NP_DEFAULT_IP_ECHO_HOST;
extern std::string g_lnch_ip_echo_host;
// The public address text out of an IP-echo answer (body after the headers;
// the first run of digits and dots, at most 63): empty when none.
std::string ae_np_parse_ip_echo(const char* answer, size_t length);
// Takes the lobby's ICE agents over for the coming session (installed by
// program entry; the lobby drops agents nobody took when the launch clears).
extern int (*g_ae_np_ice_stash_hook)();
// Back in the room after a match ended: the room forgets its launch.
void ae_np_match_ended();
