#pragma once
// LAN rooms on the network: the room socket, browsing for rooms, seats and
// offers, the per-frame pump of a host and of a remote guest, and the room
// operations the launcher's callbacks use (create, join, leave, start, the
// launch record).
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/ae_np_lan.h"
#include "net/lobby/psx_lobby.h"

struct ZelvarLauncherCSettings;

struct ZelvarLauncherCNetplayLaunch;

extern int g_lnch_lan_udp;
extern AeLanDiscovered g_lnch_lan_discovered[16];
extern int g_lnch_lan_discovered_n;
extern int g_lnch_lan_latency_ms;

int64_t ae_np_lan_now_ms();

bool ae_np_lan_udp_ensure(bool bind_port, int port);
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(const sockaddr_in& to, const std::string& text);
bool ae_np_lan_send_to_host(const std::string& text);

// Browsing.
void ae_np_lan_rescan();
void ae_np_lan_browse_start(int window_ms);
void ae_np_lan_browse_pump();
bool ae_np_lan_browse_open();
bool ae_np_lan_take_promote_pending();
void ae_np_lan_discovered_upsert(const AeLanDiscovered& entry);
void ae_np_lan_discovered_age();
void ae_np_lan_file_promote_without_rtt();
bool ae_np_lan_list_visible();
// The launcher's row of the room this process sees (the file's, or a remote
// guest's copy); false when there is none.
struct ZelvarLauncherCNetplayLobby;
bool ae_np_read_lan_lobby(ZelvarLauncherCNetplayLobby* row);

// Seats.
int ae_np_lan_find_slot_by_id(const AeLanLobbyState& s, const std::string& id);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& s, const std::string& wanted, int ignore_seat);
int ae_np_lan_seat_guest(AeLanLobbyState* s, const std::string& id, const std::string& wanted);
void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc);
void ae_np_lan_clear_slot_bios(int seat);
void ae_np_lan_reset_slot_tables();
void ae_np_lan_sync_local_slot_bios();
// The launcher's card offer into the local seat's card entry (when offered).
void ae_np_lan_sync_local_slot_memcard();
// A remote guest tells its host the launcher's card offer (MEMCARD).
void ae_np_lan_send_memcard_offer_to_host();
bool ae_np_lan_swap_seats(int a, int b);
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& s);
std::string ae_np_lan_format_update(const AeLanLobbyState& s, int form);

// Host operations on seats: kick (0, or -1 for the host's own, an empty or
// an invalid seat) and move (BIOS and card entries stay with the seats).
int ae_np_lan_kick(int seat);
int ae_np_lan_move(int from, int to);
// The local player's seat requests: move into a free seat, ask a seated
// player to swap, and the swap question asked of this player.
int ae_np_lan_seat_move_self(int seat);
int ae_np_lan_swap_request(int seat);
struct AeLanSwapPrompt {
  int pending = 0;
  char requester_id[48] = "";
  char requester_name[64] = "";
  int from_slot = -1;
  int result = 0;  // the own request: 1 pending, 2 accepted, -1 refused, 0 none
};
extern AeLanSwapPrompt g_lnch_lan_swap;
int ae_np_lan_swap_respond(int accept);
void ae_np_lan_host_seat_answer(const std::string& answering_id, const std::string& requester_id, int accept);

// The LAN chat ring (64 lines).
struct AeLanChatLine {
  char player_id[48];
  char name[64];
  char text[256];
  int32_t system;
};
extern AeLanChatLine g_lnch_lan_chat[64];
extern int g_lnch_lan_chat_head, g_lnch_lan_chat_count;
extern uint32_t g_lnch_lan_chat_seq, g_lnch_lan_chat_seq_base;
size_t ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system);
void ae_np_lan_chat_announce(const std::string& name, const char* text);
// A chat text as sent: line breaks as spaces, other control bytes dropped,
// at most 255 bytes.
std::string ae_np_lan_chat_clean(const char* text, bool line_breaks_as_spaces);
int ae_np_lan_chat_send(const std::string& text);

// The pump: one pass of a host or a remote guest.
void ae_np_lan_udp_pump();
// One datagram as the host handles it (from `from`) and as a remote guest
// handles one from its host; open for tests and fuzzing.
void ae_np_lan_host_handle(const std::string& msg, const sockaddr_in& from);
void ae_np_lan_guest_handle(const std::string& msg);

// Room operations (results as the launcher's callbacks give them).
int ae_np_lan_create(const char* room_name, const std::string& endpoint, const char* password);
int ae_np_lan_join(const std::string& endpoint, const char* password);
void ae_np_lan_leave();
bool ae_np_lan_in_room();
// With mod content negotiated through the room, `settings` give the host's
// match capabilities (null: the defaults).
int ae_np_lan_request_start(const ZelvarLauncherCSettings* settings = nullptr);
// The host of a LAN room with content negotiated through it publishes its
// capabilities (built from the settings, with the mod plan) in the room:
// its file and the MODS and UPDATEs to every peer. Nothing when the plan
// cannot be made (its reason kept) or the room does not read.
void ae_np_lan_push_match_caps(const ZelvarLauncherCSettings* settings);
// The same for capabilities already built (with their mod plan's error, if
// any, in g_lnch_mod_plan_error): a room just made publishes the ones it was
// made with.
void ae_np_lan_publish_match_caps(const PsxLobbyMatchCaps& caps);
bool ae_np_lan_launch_pending(ZelvarLauncherCNetplayLaunch* pending);
// Back in the room after a match: the host's room is no longer started
// (written and sent to the guests); a guest waits for the next START.
void ae_np_lan_match_ended();
