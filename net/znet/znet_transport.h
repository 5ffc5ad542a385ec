#pragma once
// The datagram transport a session owns by value: a LAN UDP socket (with or
// without a known peer, or as a hub relaying between guests), one ICE agent,
// or an ICE hub; the 128-entry input ring; and the receive-side link
// simulator engaged by ZNET_SIM_* for development runs. Everything here runs
// on the session's thread.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/znet/znet_os.h"

struct ZNetInputEntry {
  uint32_t tick;
  uint16_t length;  // at most 32
  uint8_t payload[32];
  uint8_t valid;
};

constexpr int ZNET_RING_SIZE = 128;

void znet_ring_clear(ZNetInputEntry* ring);
void znet_ring_store(ZNetInputEntry* ring, const ZNetInputEntry* entry);
bool znet_ring_get(const ZNetInputEntry* ring, uint32_t tick, ZNetInputEntry* out);
uint32_t znet_ring_highest_valid(const ZNetInputEntry* ring);

struct ZNetLinkSimSlot {
  uint8_t data[1200];
  uint64_t length;
  uint64_t due_ms;
  sockaddr_in source;
  uint32_t used;
};

struct ZNetLinkSim {
  ZNetLinkSimSlot slots[256];
  uint32_t latency_ms, jitter_ms, loss_pct, rng;
  uint64_t next_banner_ms;
  uint64_t held_total, overflow_total, dropped_total;
  uint32_t held, peak_held;
};

ZNetLinkSim* znet_netsim_create();
void znet_netsim_destroy(ZNetLinkSim* sim);
bool znet_netsim_hold(ZNetLinkSim* sim, const void* datagram, size_t length, const sockaddr_in* source);
size_t znet_netsim_due(ZNetLinkSim* sim, void* buffer, size_t capacity, sockaddr_in* source);
void znet_netsim_heartbeat(ZNetLinkSim* sim);

using ZNetTransportSendFn = int (*)(void* target, const void* data, size_t length);
using ZNetTransportRecvFn = int (*)(void* target, void* buffer, size_t capacity, uint64_t* out_length);

enum ZNetTransportKind : int32_t {
  ZNET_TRANSPORT_NONE = 0,
  ZNET_TRANSPORT_LAN = 1,
  ZNET_TRANSPORT_ICE = 2,
  ZNET_TRANSPORT_ICE_HUB = 3,
};

struct ZNetTransport {
  int32_t kind;
  int32_t socket;
  sockaddr_in peer;
  sockaddr_in pending_peer;
  int32_t peer_known;
  int32_t pending_valid;
  int32_t learn;
  int32_t hub;
  int32_t slot_known[8];
  sockaddr_in slot_addr[8];
  ZNetTransportSendFn send;
  ZNetTransportRecvFn recv;
  void* user;
  void* agents[8];
  int32_t poll_start;
  ZNetLinkSim* sim;
  int32_t sim_consulted;
  // Hub slot binding: a LAN hub slot keeps the first source it learned and
  // drops (and counts) claims for it from anywhere else, and relays at most
  // a bounded number of datagrams per slot per second.
  uint32_t hub_claims_dropped;
  uint32_t hub_relay_dropped;
  uint64_t hub_relay_window_ms[8];
  uint32_t hub_relay_count[8];
  // A hub learns and relays only datagrams of its own session; set by the
  // session (0 magic: no check).
  uint32_t hub_magic;
  uint32_t hub_session_id;
};

void znet_transport_init(ZNetTransport* t);
void znet_transport_shutdown(ZNetTransport* t);
int znet_transport_start_lan(ZNetTransport* t, const char* bind, const char* peer);
int znet_transport_start_lan_hub(ZNetTransport* t, const char* bind);
int znet_transport_start_ice_hub(ZNetTransport* t, ZNetTransportSendFn send, ZNetTransportRecvFn recv,
                                 void* const agents[8]);
int znet_transport_send(ZNetTransport* t, const void* data, size_t length);
long znet_transport_recv(ZNetTransport* t, void* buffer, size_t capacity);
void znet_transport_accept_pending_peer(ZNetTransport* t);

// Datagrams a LAN hub relays per slot per second at most.
constexpr uint32_t ZNET_HUB_RELAY_PER_SECOND = 2000;
