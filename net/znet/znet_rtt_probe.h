#pragma once
// Round-trip probes: over plain UDP with ZNETDJ1 PING/PONG texts, and over
// one ICE agent with ZNETIR2 pings (falling back to relay-only ICE when the
// connection does not come up within 3.5 s).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/znet/znet_ice.h"

struct ZNetRttProbe {
  int sock;
  sockaddr_in peer;
  int peer_known;
};

struct ZNetIceRtt {
  ZNetIceAgent* agent;
  ZNetIceEmitFn emit;
  void* user;
  int pinger;
  int rtt_ms;
  int samples;
  uint64_t next_ping_ms;
  uint64_t start_ms;
  uint64_t remote_ms;  // when the peer's answer was first seen (0: not yet)
  int fallback_used;
  char path[16];
};

// Reads a ZNETDJ1 text (at most its first 256 bytes, up to a NUL; lines
// end at "\n" and lose trailing "\r"): 1 for a PING, 2 for a PONG, 0 for
// anything else. `stamp` receives the third line ("0" when a PING has
// none, "" when a PONG has none), cut to the capacity; `stamp_length` its
// full length.
int znet_dj1_parse(const void* data, size_t length, char* stamp, size_t capacity, size_t* stamp_length);

int znet_rtt_probe_open(ZNetRttProbe** out, const char* local_endpoint);
void znet_rtt_probe_close(ZNetRttProbe** probe);
int znet_rtt_probe_set_peer(ZNetRttProbe* probe, const char* peer);
int znet_rtt_probe_peer_known(const ZNetRttProbe* probe);
int znet_rtt_probe_ping_ts(ZNetRttProbe* probe, uint64_t* send_ms);
int znet_rtt_probe_ping(ZNetRttProbe* probe);
int znet_rtt_probe_pump_ex(ZNetRttProbe* probe, uint32_t* rtt_ms, uint64_t* echoed);
// As pump_ex, also giving the address the answer came from (one socket
// pinging several peers in the same millisecond sees equal stamps).
int znet_rtt_probe_pump_from(ZNetRttProbe* probe, uint32_t* rtt_ms, uint64_t* echoed, sockaddr_in* source);
int znet_rtt_probe_pump(ZNetRttProbe* probe, uint32_t* rtt_ms);
int znet_rtt_probe_once(const char* peer, int timeout_ms, uint32_t* rtt_ms);

int znet_ice_rtt_open(ZNetIceRtt** out, const ZNetIceConfig* config, ZNetIceEmitFn emit, void* user);
void znet_ice_rtt_close(ZNetIceRtt** probe);
void znet_ice_rtt_push_signal(ZNetIceRtt* probe, const ZNetIceSignal* signal);
void znet_ice_rtt_pump(ZNetIceRtt* probe);
uint32_t znet_ice_rtt_state(const ZNetIceRtt* probe);
int znet_ice_rtt_ms(const ZNetIceRtt* probe);
int znet_ice_rtt_samples(const ZNetIceRtt* probe);
void znet_ice_rtt_selected_path(ZNetIceRtt* probe, char* out, size_t capacity);
