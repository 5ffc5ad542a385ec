#pragma once
// The waiting room's ICE hub: while players sit in a lobby room, the host
// keeps one ICE agent per seated guest (a guest one towards the host),
// routes the lobby's ICE signals to them, holds signals that arrive before
// their agent exists, measures round trips with ZNETHP1 probes, reports a
// guest's outcome to the lobby, rebuilds a guest's failed agent, and hands
// completed agents over to the match.

#include <cstdint>

#include "net/znet/znet_ice.h"

// One connected hub agent as the lobby hands it to the match at launch: the
// guest's lobby seat, its player id and the agent (owned by the taker).
struct ZNetIceHubSeat {
  int32_t lobby_seat;
  char player_id[40];
  ZNetIceAgent* agent;
};

struct ZNetHostIcePeerRef {
  const char* player_id;
  int seat;
};

struct ZNetHostIceInput {
  int active;
  int is_host;
  int local_seat;
  const ZNetHostIcePeerRef* peers;
  int peer_count;
  const char* stun_host;
  uint16_t stun_port;
  const char* bind_address;
  void (*send_signal)(const char* to_player_id, int kind, int flag, const char* text, void* user);
  int (*send_json)(const char* json, void* user);
  void* user;
  // The lobby's TURN server for new agents (null or empty host: none) and
  // relay-only mode (the room forces TURN; needs a TURN server). A change of
  // relay-only mode rebuilds every agent.
  const char* turn_host;
  uint16_t turn_port;
  const char* turn_user;
  const char* turn_password;
  int force_relay;
};

struct ZNetHeldSignal {
  ZNetIceSignal signal;
  int seat;
};

struct ZNetSigHoldSlot {
  char sender[64];
  ZNetHeldSignal* entries;  // room for 24, allocated on first use
  int count;
  uint64_t first_ms;
};

struct ZNetSigHold {
  ZNetSigHoldSlot slots[8];
  int drops;
};

struct ZNetHostIce;

struct ZNetHostIcePeer {
  int in_use;
  ZNetHostIce* hub;
  char player_id[64];
  int seat;
  int local_seat;
  ZNetIceAgent* agent;
  int generation;
  uint64_t created_ms;
  char path[8];
  uint64_t next_report_ms;
  uint64_t retry_ms;
  int rtt_ms;
  uint64_t next_probe_ms;
};

struct ZNetHostIce {
  int mode;
  ZNetHostIcePeer peers[8];
  ZNetSigHold held;
  void (*send_signal)(const char*, int, int, const char*, void*);
  int (*send_json)(const char*, void*);
  void* user;
  int stun_explicit;
  char stun_host[128];
  uint16_t stun_port;
  char bind_address[64];
  char turn_host[128];
  uint16_t turn_port;
  char turn_user[192];
  char turn_password[128];
  int force_relay;
  char expected_sender[64];
  int refused;
  int path_reports;
  char path[8];
};

struct ZNetHostIcePeerStatus {
  char player_id[64];
  int seat;
  uint32_t ice_state;
  char path[8];
  int generation;
};

struct ZNetHostIceStatus {
  int mode;
  int peers_listed;
  int peers_completed;
  ZNetHostIcePeerStatus peers[8];
  int held_drops;
  int refused;
  int path_reports;
  char path[8];
};

int znet_host_ice_available();
ZNetHostIce* znet_host_ice_create();
void znet_host_ice_destroy(ZNetHostIce** hub);
void znet_host_ice_update(ZNetHostIce* hub, const ZNetHostIceInput* input);
int znet_host_ice_push_signal(ZNetHostIce* hub, const char* sender, int seat, int kind, int flag, const char* text);
bool znet_host_ice_sig_is_ours(int kind);
ZNetIceAgent* znet_host_ice_take_completed(ZNetHostIce* hub, const char* player_id);
void znet_host_ice_destroy_agent(ZNetIceAgent* agent);
int znet_host_ice_peer_completed(const ZNetHostIce* hub, const char* player_id);
int znet_host_ice_peer_rtt_ms(const ZNetHostIce* hub, int seat);
int znet_host_ice_held_count(const ZNetHostIce* hub, const char* sender);
void znet_host_ice_status(const ZNetHostIce* hub, ZNetHostIceStatus* out);

int znet_sig_hold_push(ZNetSigHold* table, const char* sender, int seat, const ZNetIceSignal* signal, uint64_t now);
int znet_sig_hold_count(const ZNetSigHold* table, const char* sender);
const ZNetHeldSignal* znet_sig_hold_get(const ZNetSigHold* table, const char* sender, int index);
void znet_sig_hold_drop(ZNetSigHold* table, const char* sender);
void znet_sig_hold_clear(ZNetSigHold* table);
void znet_sig_hold_expire(ZNetSigHold* table, uint64_t now, uint64_t max_age);

// Serves round-trip probe texts with `tag` (ZNETHP1, ZNETIR2) on a connected
// agent: reads every waiting datagram (up to 63 bytes), answers pings with a
// reply echoing their number and the time they waited, and hands each
// reply that arrived within 60 s of its ping to `on_sample` as the measured
// round trip less the peer's hold time (0 when the hold is not smaller).
// Other datagrams are discarded.
void znet_probe_serve(ZNetIceAgent* agent, const char* tag, uint64_t now, void (*on_sample)(void* user, uint64_t ms),
                      void* user);
// Sends a ping with `tag`, stamped with `now`.
void znet_probe_ping(ZNetIceAgent* agent, const char* tag, uint64_t now);

// Parses a ZNETHP1 / ZNETIR2 probe text: letter and one or two numbers.
bool znet_probe_text_parse(const char* data, size_t length, const char* tag, char* letter, uint64_t* first,
                           uint64_t* second, bool* has_second);
