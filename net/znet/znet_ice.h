#pragma once
// One ICE connection (one component, one UDP flow) to one peer, on libnice.
// libnice's callbacks run on the library's one GLib main-context thread and
// only fill this agent's queues (received datagrams, gathered candidates,
// the gathering-done mark) and its state, under the agent's mutex; the
// owner reads them on its own thread and carries the signalling records to
// the peer itself. Relay-only mode keeps every non-relay candidate out of
// the signalling, and an agent can be restarted into it once when the
// direct path fails or stalls.
//
// The STUN and TURN servers' names are looked up on a thread of their own,
// never on the owner's: a gathering asked for before the answers came waits
// for them, and the owner's next poll after they came starts it (so its
// local description is then emitted from that poll).

#include <cstddef>
#include <cstdint>

struct ZNetIceConfig {
  const char* stun_host;
  uint16_t stun_port;  // 0: 3478
  const char* turn_host;
  uint16_t turn_port;  // 0: 3478
  const char* turn_user;
  const char* turn_password;
  const char* bind_address;
  uint16_t local_port;  // 0: any
  uint8_t controlling;
  uint8_t force_relay;
};

enum ZNetIceSignalKind : uint32_t {
  ZNET_ICE_SIG_LOCAL_DESCRIPTION = 1,
  ZNET_ICE_SIG_REMOTE_DESCRIPTION = 2,
  ZNET_ICE_SIG_LOCAL_CANDIDATE = 3,
  ZNET_ICE_SIG_REMOTE_CANDIDATE = 4,
  ZNET_ICE_SIG_GATHERING_DONE = 5,
  ZNET_ICE_SIG_CONTROLLING = 6,
};

struct ZNetIceSignal {
  uint32_t kind;
  uint8_t flag;
  int8_t slot;
  char text[2048];
};

using ZNetIceEmitFn = void (*)(const ZNetIceSignal* signal, void* user);

enum ZNetIceState : uint32_t {
  ZNET_ICE_IDLE = 0,
  ZNET_ICE_GATHERING = 1,
  ZNET_ICE_CONNECTING = 2,
  ZNET_ICE_CONNECTED = 3,
  ZNET_ICE_COMPLETED = 4,
  ZNET_ICE_FAILED = 5,
};

struct ZNetIceAgent;

ZNetIceAgent* znet_ice_agent_create(const ZNetIceConfig* config, ZNetIceEmitFn emit, void* user);
void znet_ice_agent_destroy(ZNetIceAgent* agent);
void znet_ice_agent_set_emit(ZNetIceAgent* agent, ZNetIceEmitFn emit, void* user);
int znet_ice_agent_start_gathering(ZNetIceAgent* agent);
void znet_ice_agent_poll(ZNetIceAgent* agent);
void znet_ice_agent_push_signal(ZNetIceAgent* agent, const ZNetIceSignal* signal);
int znet_ice_agent_send(ZNetIceAgent* agent, const void* data, size_t length);
int znet_ice_agent_recv(ZNetIceAgent* agent, void* buffer, size_t capacity, size_t* out_length);
int znet_ice_agent_recv_at(ZNetIceAgent* agent, void* buffer, size_t capacity, size_t* out_length,
                           uint64_t* out_arrival_ms);
uint32_t znet_ice_agent_state(const ZNetIceAgent* agent);
void znet_ice_agent_selected_info(ZNetIceAgent* agent, char* path, size_t path_capacity, char* local,
                                  size_t local_capacity, char* remote, size_t remote_capacity);
void znet_ice_agent_freeze(ZNetIceAgent* agent);
bool znet_ice_agent_is_frozen(const ZNetIceAgent* agent);
uint32_t znet_ice_agent_recv_drops(ZNetIceAgent* agent);
bool znet_ice_agent_has_turn(const ZNetIceAgent* agent);
// True once the peer's description has been taken (the peer answered).
bool znet_ice_agent_has_remote(const ZNetIceAgent* agent);
bool znet_ice_agent_is_force_relay(const ZNetIceAgent* agent);
bool znet_ice_agent_relay_fallback_done(const ZNetIceAgent* agent);
void znet_ice_agent_mark_relay_fallback_done(ZNetIceAgent* agent);
bool znet_ice_agent_remote_only_private(const ZNetIceAgent* agent);
int znet_ice_agent_restart_force_relay(ZNetIceAgent* agent);
const char* znet_ice_state_name(uint32_t state);
// Whether ICE can run here: libnice (opened on first use) and every
// function this unit calls are present. The answer is kept: a library that
// failed once is not tried again.
bool znet_ice_available();

// The relay filter used on descriptions in relay-only mode: keeps every
// line except candidate lines without " typ relay". -1 when the output
// would pass capacity - 1 bytes.
int ice_sdp_strip_non_relay(const char* in, char* out, size_t capacity);

// The address class of a remote candidate line ("a=candidate:" or
// "candidate:" form; its fifth field): 0 private (10/8, 127/8, 169.254/16,
// 172.16/12, 192.168/16), 1 any other IPv4 address, -1 no IPv4 address.
int znet_ice_candidate_address_class(const char* line);

// Built-in public STUN server used when a caller gives none (a setting).
extern const char* const ZNET_DEFAULT_STUN_HOST;
