/*
 * Carries datagrams over a LAN socket or through caller-supplied send and receive callbacks,
 * either to one peer or as a hub that relays between up to eight slots. A receive goes through the
 * raw read for the transport's kind, which filters senders and does the hub's relaying, and then,
 * except on an ICE hub, through an optional link simulator that delays or drops datagrams. The
 * ring functions at the top are separate and store input entries by tick. A transport must be
 * initialised before its first start, because starting first releases what the struct already
 * holds. Nothing here locks, so one transport must not be used by two threads at once.
 */
#include "net/znet/znet_transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/znet/znet_proto.h"

// ---- input ring --------------------------------------------------------------

void znet_ring_clear(ZNetInputEntry* ring) {
  if (ring) std::memset(ring, 0, sizeof(ZNetInputEntry) * ZNET_RING_SIZE);
}

// The mask picks the slot, which relies on ZNET_RING_SIZE being a power of two. An entry replaces
// whatever shared its slot, even one with a newer tick.
void znet_ring_store(ZNetInputEntry* ring, const ZNetInputEntry* entry) {
  if (!ring || !entry || !entry->valid) return;
  ring[entry->tick & (ZNET_RING_SIZE - 1)] = *entry;
}

bool znet_ring_get(const ZNetInputEntry* ring, uint32_t tick, ZNetInputEntry* out) {
  if (!ring) return false;
  const ZNetInputEntry& e = ring[tick & (ZNET_RING_SIZE - 1)];
  // Ticks that are ZNET_RING_SIZE apart share a slot, so the stored tick must match or an entry of
  // another lap would be returned.
  if (!e.valid || e.tick != tick) return false;
  if (out) *out = e;
  return true;
}

// Returns 0 both for an empty ring and for one whose highest tick is 0; znet_ring_get with tick 0
// tells them apart.
uint32_t znet_ring_highest_valid(const ZNetInputEntry* ring) {
  if (!ring) return 0;
  uint32_t best = 0;
  for (int i = 0; i < ZNET_RING_SIZE; ++i)
    if (ring[i].valid && ring[i].tick > best) best = ring[i].tick;
  return best;
}

// ---- link simulator ------------------------------------------------------------

namespace {

// On false *out keeps its value, so callers set their default beforehand or on failure.
bool read_u32_env(const char* name, uint32_t* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // A number too big for strtoull comes back as its maximum, which this range check also rejects.
  if (end == v || n > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// Advances the simulator's generator. A state of 0 would stay 0 for good, so the seed must not be
// zero.
uint32_t xorshift(ZNetLinkSim* s) {
  uint32_t x = s->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s->rng = x;
  return x;
}

// The queue figure is the peak number of held datagrams, not the current one.
void banner(const ZNetLinkSim* s) {
  std::fprintf(stderr,
               "znet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
               "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
               s->latency_ms, s->jitter_ms, s->loss_pct, static_cast<unsigned long long>(s->held_total),
               static_cast<unsigned long long>(s->dropped_total),
               static_cast<unsigned long long>(s->overflow_total), s->peak_held, 256u);
  std::fflush(stderr);
}

}  // namespace

// Returns null when simulation is off, refused or out of memory, and callers then run without it.
// Jitter alone does not engage it: latency or loss must be nonzero. The caller owns the result and
// frees it with znet_netsim_destroy.
ZNetLinkSim* znet_netsim_create() {
  uint32_t latency = 0, loss = 0, jitter = 0, seed = 0;
  const bool has_latency = read_u32_env("ZNET_SIM_LATENCY_MS", &latency) && latency != 0;
  const bool has_loss = read_u32_env("ZNET_SIM_LOSS_PCT", &loss) && loss != 0;
  if (!has_latency && !has_loss) return nullptr;
  if (!has_latency) latency = 0;
  if (!has_loss) loss = 0;
  if (loss > 90) {
    std::fprintf(stderr,
                 "znet: ZNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
                 "measures nothing\n",
                 loss);
    std::fflush(stderr);
    loss = 90;
  }
  // Excess loss is clamped, but excess latency turns the whole simulator off, including any loss
  // that was asked for.
  if (latency > 2000) {
    std::fprintf(stderr,
                 "znet: ZNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
                 "indistinguishable from a hung link)\n",
                 latency, 2000u);
    std::fflush(stderr);
    return nullptr;
  }
  if (!read_u32_env("ZNET_SIM_JITTER_MS", &jitter)) jitter = 0;
  // Keeps latency - jitter from wrapping below zero in znet_netsim_hold. With loss only, latency
  // is 0 and so jitter becomes 0 too.
  if (jitter > latency) {
    std::fprintf(stderr,
                 "znet: ZNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                 "delay)\n",
                 jitter, latency);
    std::fflush(stderr);
    jitter = latency;
  }
  // With the same seed and the same sequence of arrivals, the loss and jitter draws repeat.
  if (!read_u32_env("ZNET_SIM_SEED", &seed) || seed == 0) seed = 0x5EED1234u;
  // Zeroed memory means every slot starts unused and the counters start at 0.
  ZNetLinkSim* s = static_cast<ZNetLinkSim*>(std::calloc(1, sizeof(ZNetLinkSim)));
  if (!s) return nullptr;
  s->latency_ms = latency;
  s->jitter_ms = jitter;
  s->loss_pct = loss;
  s->rng = seed;
  banner(s);
  s->next_banner_ms = znet_os_monotonic_ms() + 10000;
  return s;
}

void znet_netsim_destroy(ZNetLinkSim* s) {
  if (!s) return;
  std::fprintf(stderr, "znet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
               static_cast<unsigned long long>(s->held_total), static_cast<unsigned long long>(s->dropped_total),
               static_cast<unsigned long long>(s->overflow_total), s->peak_held);
  std::fflush(stderr);
  std::free(s);
}

// True means the simulator has taken the datagram, either queued or deliberately lost, and the
// caller must not deliver it. False means it was not taken, because of its size or a full queue,
// and the caller still has it.
bool znet_netsim_hold(ZNetLinkSim* s, const void* datagram, size_t length, const sockaddr_in* source) {
  if (!s || !datagram || length < 1 || length > 1200) return false;
  if (s->loss_pct) {
    const uint32_t r = xorshift(s);
    // With 5 percent loss, remainders 0 to 4 are dropped. The loss draw comes before the slot
    // search, so lost datagrams take no queue space.
    if (r % 100 < s->loss_pct) {
      ++s->dropped_total;
      return true;
    }
  }
  for (int i = 0; i < 256; ++i) {
    ZNetLinkSimSlot& slot = s->slots[i];
    if (slot.used) continue;
    uint64_t delay = s->latency_ms;
    if (s->jitter_ms) {
      const uint32_t r = xorshift(s);
      // Latency 100 and jitter 20 give 80 + r % 41, so 80 to 120 ms. Later datagrams can come due
      // before earlier ones, which reorders them.
      delay = s->latency_ms - s->jitter_ms + (r % (2 * s->jitter_ms + 1));
    }
    std::memcpy(slot.data, datagram, length);
    slot.length = length;
    slot.due_ms = znet_os_monotonic_ms() + delay;
    if (source)
      slot.source = *source;
    else
      std::memset(&slot.source, 0, sizeof(slot.source));
    slot.used = 1;
    ++s->held_total;
    ++s->held;
    if (s->held > s->peak_held) s->peak_held = s->held;
    return true;
  }
  ++s->overflow_total;
  std::fprintf(stderr,
               "znet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). Timings in "
               "this run are NOT the configured ones.\n",
               256u, static_cast<unsigned long long>(s->overflow_total));
  std::fflush(stderr);
  return false;
}

// Hands out the datagram with the earliest due time that has passed, one per call; on a tie the
// lower slot index goes first. Returns 0 when none is due.
size_t znet_netsim_due(ZNetLinkSim* s, void* buffer, size_t capacity, sockaddr_in* source) {
  if (!s) return 0;
  const uint64_t now = znet_os_monotonic_ms();
  int best = -1;
  for (int i = 0; i < 256; ++i) {
    const ZNetLinkSimSlot& slot = s->slots[i];
    if (!slot.used || slot.due_ms > now) continue;
    if (best < 0 || slot.due_ms < s->slots[best].due_ms) best = i;
  }
  if (best < 0) return 0;
  ZNetLinkSimSlot& slot = s->slots[best];
  // The slot is released before the size check, so a datagram too big for the buffer is lost
  // rather than blocking the queue. Its bytes stay intact for the copy below, since nothing
  // refills the slot in between.
  slot.used = 0;
  --s->held;
  if (!buffer || capacity < slot.length) {
    std::fprintf(stderr,
                 "znet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, not "
                 "simulated loss\n",
                 static_cast<unsigned>(slot.length), static_cast<unsigned>(capacity));
    std::fflush(stderr);
    return 0;
  }
  std::memcpy(buffer, slot.data, slot.length);
  if (source) *source = slot.source;
  return slot.length;
}

void znet_netsim_heartbeat(ZNetLinkSim* s) {
  if (!s) return;
  const uint64_t now = znet_os_monotonic_ms();
  if (now >= s->next_banner_ms) {
    banner(s);
    // Counted from now, so a long pause yields one banner instead of a burst of overdue ones.
    s->next_banner_ms = now + 10000;
  }
}

// ---- transport -----------------------------------------------------------------

namespace {

// Releases the socket and simulator and zeroes the rest. The session's hub_magic and
// hub_session_id survive, so they may be set before a start call. ICE agents belong to the caller
// and are only forgotten.
void reset(ZNetTransport* t) {
  if (t->kind == ZNET_TRANSPORT_LAN) znet_os_socket_destroy(&t->socket);
  znet_netsim_destroy(t->sim);
  const uint32_t magic = t->hub_magic, sid = t->hub_session_id;
  std::memset(t, 0, sizeof(*t));
  // 0 is a valid descriptor, so a transport without a socket is marked by -1.
  t->socket = -1;
  t->hub_magic = magic;
  t->hub_session_id = sid;
}

// Stores the socket and kind in the transport only once the whole setup has worked; until then
// failure paths close the local descriptor.
int lan_bind_socket(ZNetTransport* t, const char* bind) {
  reset(t);
  znet_os_startup();
  char host[128];
  uint16_t port = 0;
  sockaddr_in addr{};
  if (!bind || znet_os_parse_hostport(bind, host, sizeof(host), &port) != 0) return -1;
  if (znet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  int s = znet_os_socket_create_dgram();
  if (s < 0) return -1;
  znet_os_setsockopt_reuseaddr(s, 1);
  znet_os_setsockopt_recvbuf(s, 262144);
  // lan_read loops until the socket would block, so a blocking socket would hang the receive call.
  if (znet_os_bind(s, &addr) != 0 || znet_os_set_nonblocking(s) != 0) {
    znet_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->kind = ZNET_TRANSPORT_LAN;
  return 0;
}

// The type is little-endian at bytes 4 and 5; the caller must have checked the length.
uint16_t type_of(const uint8_t* d) { return static_cast<uint16_t>(d[4] | (d[5] << 8)); }

// A hub relays and learns only what decodes as a datagram of its session.
bool hub_accepts(const ZNetTransport* t, const uint8_t* d, size_t n) {
  // Without a session magic only the length is checked, enough for the type and the slot byte at
  // offset 10 to be read.
  if (t->hub_magic == 0) return n >= 14;
  // Static, so the decode target is not placed on the stack for each datagram, and per thread, so
  // transports on different threads do not share it.
  static thread_local ZNetMessage msg;
  if (znet_proto_decode(d, n, t->hub_magic, &msg) != 0) return false;
  return msg.session_id == t->hub_session_id;
}

// Counts relayed datagrams per slot in windows of at least one second. A slot outside 0 to 7 is
// not limited.
bool hub_relay_allowed(ZNetTransport* t, int slot) {
  if (slot < 0 || slot > 7) return true;
  const uint64_t now = znet_os_monotonic_ms();
  if (now - t->hub_relay_window_ms[slot] >= 1000) {
    t->hub_relay_window_ms[slot] = now;
    t->hub_relay_count[slot] = 0;
  }
  if (t->hub_relay_count[slot] >= ZNET_HUB_RELAY_PER_SECOND) {
    ++t->hub_relay_dropped;
    return false;
  }
  ++t->hub_relay_count[slot];
  return true;
}

// LAN hub: learn the sender's slot address (first source wins) and relay
// to every other known slot. Returns false when the datagram is to be
// dropped (not of this session, or a claim on a slot from another address).
bool lan_hub_learn_and_relay(ZNetTransport* t, const uint8_t* d, size_t n, const sockaddr_in& from) {
  if (!hub_accepts(t, d, n)) return false;
  const uint16_t type = type_of(d);
  int slot = -1;
  // START and DELAY_SYNC name no sender slot, so their byte 10 must not be used to bind an
  // address.
  if (type != ZNET_MSG_START && type != ZNET_MSG_DELAY_SYNC && d[10] < 8) {
    slot = d[10];
    // Once bound, a slot keeps its address until the transport is reset; a sender whose address
    // changes is refused under its old slot.
    if (t->slot_known[slot] && !znet_os_sockaddr_equal(t->slot_addr[slot], from)) {
      ++t->hub_claims_dropped;
      return false;
    }
    if (!t->slot_known[slot]) {
      t->slot_addr[slot] = from;
      t->slot_known[slot] = 1;
    }
    t->peer_known = 1;
  } else {
    // No sender slot in the datagram: it must come from a slot already bound.
    bool known = false;
    for (int i = 0; i < 8; ++i)
      if (t->slot_known[i] && znet_os_sockaddr_equal(t->slot_addr[i], from)) {
        known = true;
        slot = i;
      }
    if (!known) return false;
  }
  // The limit stops only the relaying; true still delivers the datagram to the hub's own receiver.
  if (!hub_relay_allowed(t, slot)) return true;
  for (int i = 0; i < 8; ++i) {
    // Compares addresses rather than slot numbers, so nothing is echoed to the sender even if it
    // holds several slots.
    if (!t->slot_known[i] || znet_os_sockaddr_equal(t->slot_addr[i], from)) continue;
    (void)znet_os_sendto(t->socket, d, n, &t->slot_addr[i]);
  }
  return true;
}

// Reads one datagram from the LAN socket applying the peer filter and hub
// learning. 0 when nothing is ready, -1 on an error.
long lan_read(ZNetTransport* t, uint8_t* buffer, size_t capacity, sockaddr_in* from) {
  for (;;) {
    int would_block = 0;
    const long n = znet_os_recvfrom(t->socket, buffer, capacity, from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    if (t->hub) {
      // A refused datagram must not end the read, or the caller would take it for an empty socket
      // while good ones wait behind it.
      if (!lan_hub_learn_and_relay(t, buffer, static_cast<size_t>(n), *from)) continue;
      return n;
    }
    // Until a peer is known, datagrams from any source pass, which is how a learning transport
    // gets its candidate.
    if (t->peer_known && !znet_os_sockaddr_equal(*from, t->peer)) continue;
    return n;
  }
}

long ice_hub_read(ZNetTransport* t, void* buffer, size_t capacity) {
  if (!t->recv) return -1;
  for (int i = 0; i < 8; ++i) {
    // Polling starts after the slot served last, so a busy agent cannot starve the others. With
    // poll_start 3 the order is 3 to 7, then 1 and 2; slot 0 has no agent.
    const int slot = (t->poll_start + i) % 8;
    if (slot == 0 || !t->agents[slot]) continue;
    for (;;) {
      uint64_t len = 0;
      if (t->recv(t->agents[slot], buffer, capacity, &len) != 0) break;
      const uint8_t* d = static_cast<const uint8_t*>(buffer);
      if (len < 14 || !hub_accepts(t, d, len)) continue;
      const uint16_t type = type_of(d);
      // The agent of slot k speaks for seat k only.
      if (type != ZNET_MSG_START && type != ZNET_MSG_DELAY_SYNC && d[10] != slot) {
        ++t->hub_claims_dropped;
        continue;
      }
      t->slot_known[slot] = 1;
      t->peer_known = 1;
      // Relaying happens here, before the caller sees the datagram, so a hub forwards only while
      // its receive function is being called.
      if (t->send && hub_relay_allowed(t, slot))
        for (int k = 1; k < 8; ++k)
          if (k != slot && t->agents[k]) (void)t->send(t->agents[k], buffer, len);
      t->poll_start = (slot + 1) % 8;
      return static_cast<long>(len);
    }
  }
  return 0;
}

// The raw receive path. *from_lan is set when the datagram came from the
// LAN socket (and *from holds its source).
long transport_recv_raw(ZNetTransport* t, void* buffer, size_t capacity, sockaddr_in* from, bool* from_lan) {
  *from_lan = false;
  switch (t->kind) {
    case ZNET_TRANSPORT_LAN: {
      const long n = lan_read(t, static_cast<uint8_t*>(buffer), capacity, from);
      if (n > 0) *from_lan = true;
      return n;
    }
    case ZNET_TRANSPORT_ICE: {
      if (!t->recv) return -1;
      uint64_t len = 0;
      // A nonzero callback result counts as nothing ready, not as an error.
      if (t->recv(t->user, buffer, capacity, &len) != 0) return 0;
      return static_cast<long>(len);
    }
    case ZNET_TRANSPORT_ICE_HUB:
      return ice_hub_read(t, buffer, capacity);
    default:
      return 0;
  }
}

// Each new source replaces the candidate until one is accepted, so it is the sender of the last
// datagram delivered.
void learn_pending(ZNetTransport* t, const sockaddr_in& from) {
  if (!t->hub && t->learn && !t->peer_known) {
    t->pending_peer = from;
    t->pending_valid = 1;
  }
}

}  // namespace

// Overwrites without releasing anything, so it is for fresh memory; on a running transport it
// would leak the socket and the simulator. Unlike shutdown, it also clears the hub session fields.
void znet_transport_init(ZNetTransport* t) {
  if (!t) return;
  std::memset(t, 0, sizeof(*t));
  t->socket = -1;
}

void znet_transport_shutdown(ZNetTransport* t) {
  if (!t) return;
  reset(t);
}

// With a peer the transport talks to that address only. Without one it learns: sends fail until
// znet_transport_accept_pending_peer has fixed the peer. A failure leaves the transport reset.
int znet_transport_start_lan(ZNetTransport* t, const char* bind, const char* peer) {
  if (!t) return -1;
  if (lan_bind_socket(t, bind) != 0) {
    reset(t);
    return -1;
  }
  if (peer && *peer) {
    char host[128];
    uint16_t port = 0;
    if (znet_os_parse_hostport(peer, host, sizeof(host), &port) != 0 || port == 0 ||
        znet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
      reset(t);
      return -1;
    }
    t->peer_known = 1;
  } else {
    t->learn = 1;
  }
  return 0;
}

int znet_transport_start_lan_hub(ZNetTransport* t, const char* bind) {
  if (!t) return -1;
  if (lan_bind_socket(t, bind) != 0) {
    reset(t);
    return -1;
  }
  t->hub = 1;
  return 0;
}

// Agents are indexed by slot, entry 0 is ignored and null entries are allowed, but at least one
// must be set. They must outlive their use here, since only the pointers are kept.
int znet_transport_start_ice_hub(ZNetTransport* t, ZNetTransportSendFn send, ZNetTransportRecvFn recv,
                                 void* const agents[8]) {
  if (!t || !send || !recv || !agents) return -1;
  // Must come before the agents are copied, because it zeroes the struct. Null arguments are
  // refused earlier and leave a running transport untouched.
  reset(t);
  bool any = false;
  for (int i = 1; i < 8; ++i) {
    t->agents[i] = agents[i];
    if (agents[i]) any = true;
  }
  if (!any) {
    reset(t);
    return -1;
  }
  t->kind = ZNET_TRANSPORT_ICE_HUB;
  t->hub = 1;
  t->send = send;
  t->recv = recv;
  return 0;
}

// Sends bypass the link simulator, which acts on received datagrams only.
int znet_transport_send(ZNetTransport* t, const void* data, size_t length) {
  if (!t || !data || length == 0) return -1;
  switch (t->kind) {
    case ZNET_TRANSPORT_LAN: {
      if (t->socket < 0) return -1;
      if (!t->hub) {
        if (!t->peer_known) return -1;
        return static_cast<int>(znet_os_sendto(t->socket, data, length, &t->peer));
      }
      int result = 0;
      for (int i = 1; i < 8; ++i) {
        if (!t->slot_known[i]) continue;
        const long n = znet_os_sendto(t->socket, data, length, &t->slot_addr[i]);
        // A hub send reports the last success: if slot 2 succeeds and slot 5 fails, slot 2's byte
        // count is returned. 0 means no slot took it, which is not reported as an error.
        if (n >= 0) result = static_cast<int>(n);
      }
      return result;
    }
    case ZNET_TRANSPORT_ICE:
      if (!t->send) return -1;
      return t->send(t->user, data, length);
    case ZNET_TRANSPORT_ICE_HUB: {
      if (!t->send) return -1;
      int result = 0;
      for (int i = 1; i < 8; ++i) {
        if (!t->agents[i]) continue;
        const int n = t->send(t->agents[i], data, length);
        if (n >= 0) result = n;
      }
      return result;
    }
    default:
      return -1;
  }
}

// Returns the datagram's length, 0 when nothing is ready and -1 on an error. Call it regularly, as
// hub relaying and the simulator's deliveries advance only here.
long znet_transport_recv(ZNetTransport* t, void* buffer, size_t capacity) {
  if (!t || !buffer || capacity == 0) return -1;
  sockaddr_in from{};
  bool from_lan = false;
  // An ICE hub never uses the simulator. A LAN hub does, but its relays have already left in the
  // raw read, so only its own deliveries are delayed.
  if (t->kind == ZNET_TRANSPORT_ICE_HUB) return transport_recv_raw(t, buffer, capacity, &from, &from_lan);
  if (!t->sim_consulted) {
    // Set even if no simulator results, so the environment is read and its warnings printed once
    // per start rather than at each receive.
    t->sim_consulted = 1;
    t->sim = znet_netsim_create();
  }
  if (!t->sim) {
    const long n = transport_recv_raw(t, buffer, capacity, &from, &from_lan);
    if (n > 0 && from_lan) learn_pending(t, from);
    return n;
  }
  znet_netsim_heartbeat(t->sim);
  uint8_t scratch[1200];
  bool error = false;
  // Moves everything waiting into the simulator first, since a datagram's delay starts when it is
  // held, not when it reached the socket.
  for (;;) {
    const long n = transport_recv_raw(t, scratch, sizeof(scratch), &from, &from_lan);
    if (n < 0) {
      error = true;
      break;
    }
    if (n == 0) break;
    // Without a LAN source the stored address is zeroed, and the AF_INET test below then keeps it
    // from becoming a peer candidate.
    if (znet_netsim_hold(t->sim, scratch, static_cast<size_t>(n), from_lan ? &from : nullptr)) continue;
    if (static_cast<size_t>(n) > capacity) break;
    std::memcpy(buffer, scratch, static_cast<size_t>(n));
    if (from_lan) learn_pending(t, from);
    return n;
  }
  sockaddr_in src{};
  const size_t due = znet_netsim_due(t->sim, buffer, capacity, &src);
  if (due > 0) {
    // The candidate is noted on delivery, not on arrival, so it matches the datagram the caller is
    // about to judge.
    if (t->kind == ZNET_TRANSPORT_LAN && src.sin_family == AF_INET) learn_pending(t, src);
    return static_cast<long>(due);
  }
  // Held datagrams that are due go out before an error is reported.
  return error ? -1 : 0;
}

// Call it right after judging the received datagram, before another receive can replace the
// candidate. From then on lan_read discards other sources; on a hub or with a fixed peer it does
// nothing.
void znet_transport_accept_pending_peer(ZNetTransport* t) {
  if (!t || t->hub || !t->learn || t->peer_known || !t->pending_valid) return;
  t->peer = t->pending_peer;
  t->peer_known = 1;
}
