// Session lifecycle, transports, the handshake, the receive dispatcher,
// liveness and statistics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/znet/znet_session_internal.h"

namespace {

// A session climbs these in order. LAN starts enter at ST_WAIT_HELLO because a socket needs no
// negotiation, while ICE starts wait in ST_WAIT_TRANSPORT until the agents complete. A compatible
// HELLO leads to ST_WAIT_START. The host enters ST_RUNNING by itself once the seats are ready; the
// others enter it on START.
enum { ST_WAIT_TRANSPORT = 0, ST_WAIT_HELLO = 1, ST_WAIT_START = 2, ST_RUNNING = 3 };

// ---- bridges between the transport and the ICE agents

void emit_bridge(const ZNetIceSignal* sig, void* user) {
  ZNetSession* s = static_cast<ZNetSession*>(user);
  if (s && sig && s->cb.on_signal) s->cb.on_signal(sig, s->cb.user);
}

// Each hub agent is created with its own bridge context, so the signal can be stamped with the
// guest slot it belongs to. The stamp goes on a copy because the agent's signal is const.
void hub_emit_bridge(const ZNetIceSignal* sig, void* user) {
  ZNetHubBridge* ctx = static_cast<ZNetHubBridge*>(user);
  if (!ctx || !ctx->session || !sig || !ctx->session->cb.on_signal) return;
  ZNetIceSignal copy = *sig;
  copy.slot = static_cast<int8_t>(ctx->slot);
  ctx->session->cb.on_signal(&copy, ctx->session->cb.user);
}

// Refuses to send until the agent has a working path, so early traffic is reported as failed
// instead of reaching an agent that is still checking.
int send_bridge(void* target, const void* data, size_t length) {
  ZNetIceAgent* a = static_cast<ZNetIceAgent*>(target);
  const uint32_t st = znet_ice_agent_state(a);
  if (st != ZNET_ICE_CONNECTED && st != ZNET_ICE_COMPLETED) return -1;
  return znet_ice_agent_send(a, data, length);
}

// The length passes through a local size_t, so out_length is written only when a datagram was
// really read.
int recv_bridge(void* target, void* buffer, size_t capacity, uint64_t* out_length) {
  if (!target || !buffer || !out_length) return -1;
  size_t len = 0;
  if (znet_ice_agent_recv(static_cast<ZNetIceAgent*>(target), buffer, capacity, &len) != 0) return -1;
  *out_length = len;
  return 0;
}

// The magic and session id are written again after each init, as at creation, so a restarted
// transport keeps the identity of this session.
void reinit_transport(ZNetSession* s) {
  znet_transport_shutdown(&s->transport);
  znet_transport_init(&s->transport);
  s->transport.hub_magic = s->cfg.magic;
  s->transport.hub_session_id = s->cfg.session_id;
}

// The session owns its agents, and this is where they die. The pointers are nulled so that a
// second call does nothing, which the start and adopt paths rely on when they call it without
// checking.
void destroy_agents(ZNetSession* s) {
  if (s->agent) znet_ice_agent_destroy(s->agent);
  s->agent = nullptr;
  for (int i = 0; i < 8; ++i) {
    if (s->hub_agents[i]) znet_ice_agent_destroy(s->hub_agents[i]);
    s->hub_agents[i] = nullptr;
  }
}

// Captures the current agent pointer as the transport's target, so s->agent must be assigned
// before this runs.
void set_single_agent_transport(ZNetSession* s) {
  s->transport.kind = ZNET_TRANSPORT_ICE;
  s->transport.user = s->agent;
  s->transport.send = send_bridge;
  s->transport.recv = recv_bridge;
}

// A value outside the range falls back to the default and is not clamped: with 2000..60000 and
// default 5000, "1500" gives 5000. Trailing text is ignored, so "3000ms" gives 3000.
int env_ms(const char* name, int lo, int hi, int def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || n < lo || n > hi) return def;
  return static_cast<int>(n);
}

// The session's relay fallback of its single agent (see the ICE agent).
void relay_fallback(ZNetSession* s) {
  // Decides once per pump, before the session runs, whether the single agent should start over
  // using only its TURN relay. Nothing happens without a TURN server, after an earlier fallback,
  // or when the agent is already forced to relay.
  ZNetIceAgent* a = s->agent;
  if (!a || s->state == ST_RUNNING) return;
  if (!znet_ice_agent_has_turn(a) || znet_ice_agent_relay_fallback_done(a) || znet_ice_agent_is_force_relay(a))
    return;
  // Any non-empty value that does not begin with 0 turns the fallback off; "0" or an empty value
  // leaves it on.
  const char* off = std::getenv("ZNET_ICE_NO_RELAY_FALLBACK");
  if (off && *off && off[0] != '0') return;
  const int stall = env_ms("ZNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
  const int priv = env_ms("ZNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
  const int dead = env_ms("ZNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
  // The private-only wait can never be longer than the general stall wait. With the defaults it is
  // 2500 ms against 5000 ms.
  const int early = priv < stall ? priv : stall;
  const uint64_t now = znet_s_now(s);
  // A start time that is unset or ahead of the clock counts as zero elapsed; the unsigned
  // subtraction would otherwise wrap to a huge value and trigger the fallback at once.
  const uint64_t elapsed = (s->ice_start_ms == 0 || s->ice_start_ms > now) ? 0 : now - s->ice_start_ms;
  const uint32_t st = znet_ice_agent_state(a);
  bool fall = false;
  bool only_private = false;
  if (st == ZNET_ICE_FAILED) {
    fall = true;
  } else if (st == ZNET_ICE_CONNECTED || st == ZNET_ICE_COMPLETED) {
    // ICE reports a path, yet no valid datagram has come through since it went up. After the dead
    // time (6000 ms by default) a path that is not already a relay is given up.
    if (s->last_recv_ms == 0 && s->transport_up_ms != 0 && now >= s->transport_up_ms &&
        now - s->transport_up_ms >= static_cast<uint64_t>(dead)) {
      char path[16];
      znet_ice_agent_selected_info(a, path, sizeof(path), nullptr, 0, nullptr, 0);
      if (path[0] && std::strcmp(path, "relay") != 0) fall = true;
    }
  } else {
    // While checks are still running, a peer that has offered only private addresses gets the
    // shorter wait, since those rarely work across networks. At 3000 ms elapsed with the defaults,
    // such a peer triggers the fallback and any other does not.
    only_private = znet_ice_agent_remote_only_private(a);
    if (only_private && elapsed >= static_cast<uint64_t>(early))
      fall = true;
    else if (elapsed >= static_cast<uint64_t>(stall))
      fall = true;
  }
  if (!fall) return;
  if (only_private)
    std::fprintf(stderr,
                 "znet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
                 "gather typ relay (early=%llums stall=%llums)\n",
                 static_cast<unsigned long long>(early), static_cast<unsigned long long>(stall));
  else
    std::fprintf(stderr, "znet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                 static_cast<unsigned long long>(elapsed));
  // A successful restart begins the attempt anew: both clocks are reset so the old elapsed time is
  // not counted against the relay, and the handshake waits for the transport again.
  if (znet_ice_agent_restart_force_relay(a) == 0) {
    s->ice_start_ms = znet_s_now(s);
    s->transport_up_ms = 0;
    s->state = ST_WAIT_TRANSPORT;
  }
}

// The send time is stamped even when sending fails, so the callers' rate limit holds on a broken
// transport too.
void send_hello(ZNetSession* s) {
  uint8_t buf[32];
  const int n = znet_proto_encode_hello(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                        s->cfg.seat_count, s->delay);
  if (n > 0) znet_s_send(s, buf, n);
  s->last_hello_ms = znet_s_now(s);
}

void send_ready(ZNetSession* s) {
  uint8_t buf[32];
  const int n = znet_proto_encode_ready(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot);
  if (n > 0) znet_s_send(s, buf, n);
  s->last_ready_ms = znet_s_now(s);
}

// The start tick is 0 in every START, so a repeat sent later carries the same tick as the first
// one.
void send_start(ZNetSession* s) {
  uint8_t buf[32];
  const int n = znet_proto_encode_start(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, 0);
  if (n > 0) znet_s_send(s, buf, n);
}

// The tick is set before the neutral inputs are primed, and the first bundle goes out at once
// instead of waiting for the next pump.
void enter_running(ZNetSession* s, uint32_t tick) {
  s->state = ST_RUNNING;
  s->sim_tick = tick;
  znet_s_prime_neutral(s);
  znet_s_send_bundle(s);
}

void handshake(ZNetSession* s) {
  const uint64_t now = znet_s_now(s);
  // HELLO and READY are each repeated about every 100 ms, because a datagram may be lost and
  // neither has a direct acknowledgement.
  if (s->state == ST_WAIT_HELLO && now - s->last_hello_ms > 99) send_hello(s);
  if (s->state != ST_WAIT_HELLO && s->state != ST_WAIT_START) return;
  // Zero can only mean that no READY was sent yet, since znet_s_now never returns 0.
  if (s->last_ready_ms == 0 || now - s->last_ready_ms > 99) send_ready(s);
  // An observer's local slot equals seat_count and so has no ready flag to set; the start does not
  // wait for observers. Empty seats count as ready, or a match with a free seat could never begin.
  if (!s->observer) s->ready[s->cfg.local_slot] = true;
  for (int i = 0; i < s->cfg.seat_count; ++i)
    if (!znet_s_occupied(s, i)) s->ready[i] = true;
  bool all = true;
  for (int i = 0; i < s->cfg.seat_count; ++i) all = all && s->ready[i];
  // Only the host decides the start, and start_sent makes it happen once. Guests stay in the
  // handshake until START arrives; a lost one is sent again when their next READY reaches
  // dispatch.
  if (all && s->host && !s->start_sent) {
    send_start(s);
    s->start_sent = true;
    enter_running(s, 0);
  }
}

// Shared by all sessions of the process, so the notice appears once per run.
bool delay_mismatch_printed = false;

void on_hello(ZNetSession* s, const ZNetMessage& m) {
  if (m.seat_count != s->cfg.seat_count) return;
  // A peer with another wire version never advances the state from here. It is remembered so that
  // the mismatch is printed once and can be queried.
  if (m.wire_version != ZNET_WIRE_VERSION) {
    if (s->peer_version == 0) {
      std::fprintf(stderr,
                   "zelvar-net: peer slot %u speaks wire version %u, this build %u — not linking (update both to "
                   "the same build)\n",
                   m.sender_slot, m.wire_version, ZNET_WIRE_VERSION);
      // Zero already means "no mismatch seen", so a peer that reports version 0 is stored as 255
      // and later reported as -1.
      s->peer_version = m.wire_version == 0 ? 255 : m.wire_version;
    }
    return;
  }
  if (s->state == ST_WAIT_HELLO) s->state = ST_WAIT_START;
  // The host's delay wins: everyone else adopts what slot 0 announces, provided it lies within
  // 2..20. The config copy is changed along with it so that the two agree.
  if (s->cfg.local_slot != 0 && m.sender_slot == 0 && m.input_delay >= 2 && m.input_delay <= 20 &&
      m.input_delay != s->delay) {
    if (s->state != ST_RUNNING) {
      s->delay = m.input_delay;
      s->cfg.input_delay = m.input_delay;
      znet_s_prime_neutral(s);
    } else if (s->sim_tick == 0) {
      // Adopted on the first tick: the new delay's first ticks need their
      // neutral entries too, or the guest would wait for them forever.
      s->delay = m.input_delay;
      s->cfg.input_delay = m.input_delay;
      znet_s_prime_neutral(s);
    } else if (!delay_mismatch_printed) {
      delay_mismatch_printed = true;
      std::fprintf(stderr, "zelvar-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                   s->delay, m.input_delay);
    }
  }
}

void dispatch(ZNetSession* s, const ZNetMessage& m) {
  switch (m.type) {
    case ZNET_MSG_HELLO:
      on_hello(s, m);
      break;
    case ZNET_MSG_READY:
      // The bound keeps a sender outside the seats, such as an observer, from writing a ready
      // flag.
      if (m.sender_slot < s->cfg.seat_count) s->ready[m.sender_slot] = true;
      // A READY that arrives while the host is already running shows that this guest has not acted
      // on START, so START is repeated. The guest stops sending READY once it runs, which ends the
      // exchange.
      if (s->host && s->state == ST_RUNNING && s->start_sent && m.sender_slot < 8 &&
          znet_s_occupied(s, m.sender_slot))
        send_start(s);
      break;
    case ZNET_MSG_START:
      // Repeated STARTs are ignored here; acting on one would set a running game's tick back to 0.
      if (s->state != ST_RUNNING) enter_running(s, m.start_tick);
      break;
    case ZNET_MSG_INPUT:
      znet_s_on_input(s, m);
      break;
    case ZNET_MSG_DELAY_SYNC:
      znet_s_on_delay_sync(s, m);
      break;
    case ZNET_MSG_INPUT_CONFIRM:
      znet_s_on_input_confirm(s, m);
      break;
    case ZNET_MSG_BYE:
      // A BYE carrying this session's own wire slot is not a departure of a peer. Otherwise the
      // general flag is set for any sender, but the mask has room only for slots 0 to 7.
      if (m.sender_slot != s->wire_slot) {
        s->peer_left = true;
        if (m.sender_slot < 8) s->left_mask |= 1u << m.sender_slot;
      }
      break;
    case ZNET_MSG_STATE_BEGIN:
    case ZNET_MSG_STATE_CHUNK:
    case ZNET_MSG_STATE_ACK:
    case ZNET_MSG_STATE_PROBE:
    case ZNET_MSG_STATE_PROBE_REPLY:
    case ZNET_MSG_STATE_PROBE_DONE:
      znet_s_on_state_msg(s, m);
      break;
    case ZNET_MSG_SIO_MULTI_XFER:
    case ZNET_MSG_MODSET:
    case ZNET_MSG_MODSET_ACK:
      znet_s_on_side_msg(s, m);
      break;
    default:
      // Types that are neither listed nor rollback control are dropped silently, although the
      // datagram has already counted for liveness.
      if (znet_proto_is_rb_control(m.type)) znet_s_on_rb_msg(s, m);
      break;
  }
}

// Folds all hub agents into one state. The least advanced one decides, so states 4, 2 and 4 give
// 2, but a single failed agent makes the whole result 5. Without agents the result is 4 and any is
// false.
void hub_ice_state(const ZNetSession* s, uint32_t* state_out, bool* any) {
  bool failed = false;
  uint32_t lowest = 4;
  *any = false;
  for (int i = 1; i < 8; ++i) {
    if (!s->hub_agents[i]) continue;
    *any = true;
    const uint32_t st = znet_ice_agent_state(s->hub_agents[i]);
    if (st == ZNET_ICE_FAILED) failed = true;
    if (st < lowest) lowest = st;
  }
  *state_out = failed ? 5 : lowest;
}

}  // namespace

// ---- helpers shared with the other session files

uint64_t znet_s_now(const ZNetSession* s) {
  // Stored times use 0 for "never", so a clock reading of 0 is moved to 1.
  uint64_t t = (s->cb.now_ms) ? s->cb.now_ms(s->cb.user) : znet_os_monotonic_ms();
  return t == 0 ? 1 : t;
}

bool znet_s_occupied(const ZNetSession* s, int seat) {
  // A zero mask means that every seat is taken. With four seats, mask 5 (binary 0101) marks seats
  // 0 and 2 as occupied and 1 and 3 as empty.
  if (seat < 0 || seat >= s->cfg.seat_count) return false;
  return s->cfg.occupied_mask == 0 || (s->cfg.occupied_mask >> seat) & 1u;
}

int znet_s_send(ZNetSession* s, const uint8_t* data, int length) {
  // Also catches an encoder's failure result, so a caller may pass its length on unchecked.
  if (length <= 0 || length > ZNET_MAX_DATAGRAM) return -1;
  return znet_transport_send(&s->transport, data, static_cast<size_t>(length));
}

bool znet_s_ice_transport(const ZNetSession* s) {
  return s->transport.kind == ZNET_TRANSPORT_ICE || s->transport.kind == ZNET_TRANSPORT_ICE_HUB;
}

int znet_s_accept_datagram(ZNetSession* s, const uint8_t* data, size_t length) {
  // One message per thread is reused by every call. A handler must copy what it wants to keep, and
  // a nested call on the same thread would overwrite the message being handled.
  static thread_local ZNetMessage m;
  // Nothing below runs for a datagram that fails to decode or belongs to another session, so such
  // traffic neither refreshes liveness nor confirms a pending peer.
  if (znet_proto_decode(data, length, s->cfg.magic, &m) != 0) return -1;
  if (m.session_id != s->cfg.session_id) return -1;
  int sender = m.sender_slot;
  // START is encoded without a sender and is credited to the host's slot. DELAY_SYNC is credited
  // to no slot; it refreshes only the session-wide receive time.
  if (m.type == ZNET_MSG_START) sender = 0;
  if (m.type == ZNET_MSG_DELAY_SYNC) sender = -1;
  znet_transport_accept_pending_peer(&s->transport);
  const uint64_t now = znet_s_now(s);
  s->last_recv_ms = now;
  if (sender >= 0 && sender < 8 && sender != s->wire_slot) s->slot_recv_ms[sender] = now;
  ++s->accepted;
  // Rollback control from another epoch is not acted on, but it still proves that the peer is
  // alive, which is why this check comes after the bookkeeping.
  if (znet_proto_is_rb_control(m.type) && m.epoch != s->epoch) return 0;
  dispatch(s, m);
  return 0;
}

void znet_s_receive_pass(ZNetSession* s) {
  ZNetDatagram d;
  // The cap keeps a steady stream of datagrams from holding the pump forever. It is raised during
  // a state transfer, when many chunks may be queued.
  const int limit = znet_s_any_transfer_active(s) ? 512 : 64;
  for (int k = 0; k < limit; ++k) {
    const long n = znet_transport_recv(&s->transport, d.bytes, sizeof(d.bytes));
    if (n <= 0) break;
    d.length = static_cast<size_t>(n);
    znet_s_accept_datagram(s, d.bytes, d.length);
  }
}

// ---- lifecycle

ZNetSession* znet_session_create(const ZNetSessionConfig* config, const ZNetSessionCallbacks* callbacks) {
  if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
  if (config->seat_count < 2 || config->seat_count > 8) return nullptr;
  // A local slot equal to seat_count is the observer's place, one past the last seat; anything
  // higher is rejected.
  if (config->local_slot > config->seat_count) return nullptr;
  const bool observer = config->local_slot == config->seat_count;
  // An observer may not use a player's seat as its relay slot, or its messages would be taken for
  // that player's.
  if (observer && config->relay_slot != 0 && config->relay_slot < config->seat_count) return nullptr;
  ZNetSession* s = new (std::nothrow) ZNetSession();
  if (!s) return nullptr;
  s->cfg = *config;
  s->cb = *callbacks;
  s->observer = observer;
  s->host = !observer && config->local_slot == 0;
  // This slot identifies the session on the wire. With four seats, player 2 sends as 2 and an
  // observer as 4, unless a nonzero relay slot replaces it.
  s->wire_slot = config->relay_slot ? config->relay_slot : (observer ? config->seat_count : config->local_slot);
  s->state = ST_WAIT_TRANSPORT;
  s->delay = config->input_delay;
  s->taken = -1;
  s->peer_filter = -1;
  s->last_sender = -1;
  // Taken from the system clock and not from the now_ms callback; never_heard_expired compares it
  // with the same clock.
  s->created_ms = znet_os_monotonic_ms();
  if (s->created_ms == 0) s->created_ms = 1;
  znet_transport_init(&s->transport);
  s->transport.hub_magic = s->cfg.magic;
  s->transport.hub_session_id = s->cfg.session_id;
  znet_s_input_reset(s);
  // Hub agents keep pointers to these entries as their callback context, so the entries live
  // inside the session and stay valid as long as it does.
  for (int i = 0; i < 8; ++i) s->hub_ctx[i] = {s, i};
  return s;
}

void znet_session_destroy(ZNetSession* s) {
  if (!s) return;
  znet_s_free_transfers(s);
  znet_transport_shutdown(&s->transport);
  destroy_agents(s);
  delete s;
}

int znet_session_start_lan(ZNetSession* s, const char* bind, const char* peer) {
  if (!s) return -1;
  s->transport.hub_magic = s->cfg.magic;
  s->transport.hub_session_id = s->cfg.session_id;
  if (znet_transport_start_lan(&s->transport, bind, peer) != 0) return -1;
  s->state = ST_WAIT_HELLO;
  // Zero makes the first HELLO due at the next handshake instead of after the interval.
  s->last_hello_ms = 0;
  return 0;
}

int znet_session_start_lan_hub(ZNetSession* s, const char* bind) {
  if (!s) return -1;
  s->transport.hub_magic = s->cfg.magic;
  s->transport.hub_session_id = s->cfg.session_id;
  if (znet_transport_start_lan_hub(&s->transport, bind) != 0) return -1;
  s->state = ST_WAIT_HELLO;
  s->last_hello_ms = 0;
  return 0;
}

int znet_session_start_ice(ZNetSession* s, const ZNetIceConfig* config) {
  if (!s || !config) return -1;
  // The new agent is created before the old ones are destroyed, so a failed creation leaves the
  // session as it was.
  ZNetIceAgent* a = znet_ice_agent_create(config, emit_bridge, s);
  if (!a) return -1;
  // The transport becomes one agent's: any hub agents go with the old one.
  destroy_agents(s);
  s->hub_mask = 0;
  s->agent = a;
  reinit_transport(s);
  set_single_agent_transport(s);
  s->ice_start_ms = znet_s_now(s);
  s->transport_up_ms = 0;
  s->state = ST_WAIT_TRANSPORT;
  // When gathering fails, the caller gets -1 but the session keeps the new agent and destroys it
  // later.
  return znet_ice_agent_start_gathering(a) == 0 ? 0 : -1;
}

int znet_session_start_ice_hub(ZNetSession* s, const ZNetIceConfig* config, uint32_t guest_mask) {
  // Guests use bits 1 to 7 and bit 0 is the host itself, so 6 starts agents for slots 1 and 2,
  // while 0, 7 or 256 is refused.
  if (!s || !config || guest_mask == 0 || guest_mask >= 256 || (guest_mask & 1u)) return -1;
  destroy_agents(s);
  reinit_transport(s);
  bool ok = true;
  for (int i = 1; i < 8 && ok; ++i) {
    if (!(guest_mask >> i & 1u)) continue;
    ZNetIceConfig c = *config;
    // The agents all come from one configuration, so its fixed port is cleared instead of being
    // requested by each of them.
    c.local_port = 0;
    c.controlling = 0;
    s->hub_agents[i] = znet_ice_agent_create(&c, hub_emit_bridge, &s->hub_ctx[i]);
    if (!s->hub_agents[i]) ok = false;
  }
  if (ok) ok = znet_transport_start_ice_hub(&s->transport, send_bridge, recv_bridge,
                                            reinterpret_cast<void* const*>(s->hub_agents)) == 0;
  if (ok) {
    s->hub_mask = guest_mask;
    s->ice_start_ms = znet_s_now(s);
    s->transport_up_ms = 0;
    s->state = ST_WAIT_TRANSPORT;
    for (int i = 1; i < 8 && ok; ++i)
      if (s->hub_agents[i] && znet_ice_agent_start_gathering(s->hub_agents[i]) != 0) ok = false;
  }
  // The start is all or nothing: one failing agent takes down those already created, and the
  // session is left with an empty transport.
  if (!ok) {
    destroy_agents(s);
    s->hub_mask = 0;
    reinit_transport(s);
    return -1;
  }
  return 0;
}

int znet_session_start_ice_hub_adopt(ZNetSession* s, const ZNetSlotAgent* pairs, int count) {
  if (!s || !pairs || count < 1 || count > 7) return -1;
  uint32_t mask = 0;
  // Every pair is checked before anything changes. A bad slot, a duplicate slot or an agent that
  // is not completed returns -1 with the session untouched and the agents still the caller's.
  for (int i = 0; i < count; ++i) {
    const uint32_t slot = pairs[i].slot;
    if (!pairs[i].agent || slot < 1 || slot > 7 || (mask >> slot & 1u)) return -1;
    if (znet_ice_agent_state(pairs[i].agent) != ZNET_ICE_COMPLETED) return -1;
    mask |= 1u << slot;
  }
  destroy_agents(s);
  reinit_transport(s);
  for (int i = 0; i < count; ++i) {
    const int slot = static_cast<int>(pairs[i].slot);
    s->hub_agents[slot] = pairs[i].agent;
    // Signals must now reach this session with the right slot, so the callback is redirected
    // before the agent is frozen.
    znet_ice_agent_set_emit(pairs[i].agent, hub_emit_bridge, &s->hub_ctx[slot]);
    znet_ice_agent_freeze(pairs[i].agent);
  }
  if (znet_transport_start_ice_hub(&s->transport, send_bridge, recv_bridge,
                                   reinterpret_cast<void* const*>(s->hub_agents)) != 0) {
    for (int i = 0; i < 8; ++i) s->hub_agents[i] = nullptr;  // still the caller's
    reinit_transport(s);
    return -1;
  }
  s->hub_mask = mask;
  s->ice_start_ms = znet_s_now(s);
  s->transport_up_ms = 0;
  // Traffic from before the adoption does not count: the session is again one that has heard
  // nothing, and the ordinary receive timeout begins with the next valid datagram.
  s->last_recv_ms = 0;
  s->state = ST_WAIT_TRANSPORT;
  return 0;
}

int znet_session_adopt_ice_agent(ZNetSession* s, ZNetIceAgent* agent) {
  // On success the session owns the agent and will destroy it; after -1 the caller still does.
  if (!s || !agent || znet_ice_agent_state(agent) != ZNET_ICE_COMPLETED) return -1;
  destroy_agents(s);
  s->hub_mask = 0;
  reinit_transport(s);
  s->agent = agent;
  znet_ice_agent_set_emit(agent, emit_bridge, s);
  znet_ice_agent_freeze(agent);
  set_single_agent_transport(s);
  s->transport_up_ms = 0;
  s->last_recv_ms = 0;
  s->state = ST_WAIT_TRANSPORT;
  s->ice_start_ms = znet_s_now(s);
  return 0;
}

void znet_session_push_signal(ZNetSession* s, const ZNetIceSignal* signal) {
  if (!s || !s->agent) return;
  znet_ice_agent_push_signal(s->agent, signal);
}

int znet_session_push_signal_from(ZNetSession* s, int slot, const ZNetIceSignal* signal) {
  if (!s || slot < 1 || slot > 7 || !s->hub_agents[slot]) return -1;
  znet_ice_agent_push_signal(s->hub_agents[slot], signal);
  return 0;
}

// ---- running

void znet_session_pump(ZNetSession* s) {
  // One step of the session, meant to be called regularly. Agents are polled first so that a path
  // completed now can carry this pass's handshake; received messages are handled before the
  // handshake so that it sees fresh ready flags; the input bundle goes out after both.
  if (!s) return;
  if (s->hub_mask) {
    bool all = true, any = false;
    for (int i = 1; i < 8; ++i) {
      ZNetIceAgent* a = s->hub_agents[i];
      if (!a) continue;
      any = true;
      znet_ice_agent_poll(a);
      if (znet_ice_agent_state(a) == ZNET_ICE_COMPLETED)
        znet_ice_agent_freeze(a);
      else
        all = false;
    }
    // The hub waits for every guest's agent, so one slow guest holds back the handshake for all.
    if (s->state == ST_WAIT_TRANSPORT && any && all) {
      s->state = ST_WAIT_HELLO;
      if (!s->transport_up_ms) s->transport_up_ms = znet_s_now(s);
    }
  } else if (s->agent) {
    if (s->state != ST_RUNNING) relay_fallback(s);
    znet_ice_agent_poll(s->agent);
    const uint32_t st = znet_ice_agent_state(s->agent);
    // With a TURN server the agent stays unfrozen until a valid datagram has arrived, because
    // relay_fallback may still have to restart a path that completed but carries nothing.
    if (st == ZNET_ICE_COMPLETED && (!znet_ice_agent_has_turn(s->agent) || s->accepted > 0))
      znet_ice_agent_freeze(s->agent);
    if (s->state == ST_WAIT_TRANSPORT && st == ZNET_ICE_COMPLETED) {
      s->state = ST_WAIT_HELLO;
      if (!s->transport_up_ms) s->transport_up_ms = znet_s_now(s);
    }
  }
  znet_s_receive_pass(s);
  handshake(s);
  znet_s_pump_profiles(s);
  if (s->probe.active) znet_s_drive_probe(s);
  if (znet_s_any_transfer_active(s)) {
    // Up to four send and receive rounds per pump let acknowledgements open the way for more
    // chunks without waiting for the next call; the loop ends early once nothing is left to do.
    for (int k = 0; k < 4; ++k) {
      znet_s_drive_sender(s);
      if (znet_s_transfers_settled(s)) break;
      znet_s_receive_pass(s);
    }
  }
  // While bundles are suppressed or the session is busy, a HELLO about every 250 ms keeps
  // refreshing the receive times by which peers judge this side alive.
  if (s->state == ST_RUNNING && (s->send_suppress || s->busy)) {
    if (znet_s_now(s) - s->last_hello_ms > 249) send_hello(s);
  }
  znet_s_send_bundle(s);
  znet_s_pump_delay_sync(s);
}

bool znet_session_wait_recv(ZNetSession* s, int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  // Only a LAN socket can be waited on. Other transports sleep the full time and return false even
  // if data arrived, so false does not mean there is nothing to receive.
  if (s && s->transport.kind == ZNET_TRANSPORT_LAN && s->transport.socket >= 0)
    return znet_os_poll_recv(s->transport.socket, timeout_ms) == 1;
  if (timeout_ms > 0) znet_os_sleep_micros(static_cast<uint64_t>(timeout_ms) * 1000u);
  return false;
}

int znet_session_send_bye(ZNetSession* s) {
  if (!s || s->transport.kind == ZNET_TRANSPORT_NONE) return -1;
  uint8_t buf[32];
  const int n = znet_proto_encode_bye(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot);
  // BYE is not acknowledged, so three copies make it likelier that one arrives; without any, peers
  // notice the departure only by timeout.
  for (int i = 0; i < 3; ++i) znet_s_send(s, buf, n);
  return 0;
}

const char* znet_version_string() { return "0.1.0"; }

// ---- queries

int znet_session_local_slot(const ZNetSession* s) { return s ? s->cfg.local_slot : -1; }
bool znet_session_is_observer(const ZNetSession* s) { return s && s->observer; }
uint32_t znet_session_sim_tick(const ZNetSession* s) { return s ? s->sim_tick : 0; }
bool znet_session_is_running(const ZNetSession* s) { return s && s->state == ST_RUNNING; }

uint32_t znet_session_ice_state(const ZNetSession* s) {
  if (!s) return 0;
  // In hub mode this is the state of the agent with the lowest slot, whereas the statistics
  // combine all agents.
  if (s->hub_mask) {
    for (int i = 1; i < 8; ++i)
      if (s->hub_agents[i]) return znet_ice_agent_state(s->hub_agents[i]);
    return 4;
  }
  return s->agent ? znet_ice_agent_state(s->agent) : 0;
}

int znet_session_peer_wire_version_mismatch(const ZNetSession* s) {
  if (!s || s->peer_version == 0) return 0;
  return s->peer_version == 255 ? -1 : s->peer_version;
}

void znet_session_get_stats(ZNetSession* s, ZNetSessionStats* o) {
  if (!o) return;
  // Cleared before the session check, so a null session yields all-zero statistics and not stale
  // ones.
  std::memset(o, 0, sizeof(*o));
  if (!s) return;
  const uint64_t now = znet_s_now(s);
  o->sim_tick = s->sim_tick;
  o->committed_delay = s->delay;
  o->local_slot = s->cfg.local_slot;
  o->seat_count = s->cfg.seat_count;
  o->running = s->state == ST_RUNNING;
  o->peer_left = s->peer_left;
  // Zero stands both for "just received" and for "nothing received yet".
  o->ms_since_last_recv = s->last_recv_ms && now >= s->last_recv_ms ? now - s->last_recv_ms : 0;
  bool any = false;
  uint32_t high = 0;
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i) {
    // The own seat is no remote, except for an observer, which plays no seat and so counts them
    // all.
    if (!znet_s_occupied(s, i) || (!s->observer && i == s->cfg.local_slot)) continue;
    const uint32_t t = znet_ring_highest_valid(s->remote_ring[i]);
    if (!any || t > high) high = t;
    any = true;
  }
  o->highest_remote_tick = any ? high : 0;
  // The unsigned difference is read as signed, so a peer that is behind gives a negative lead:
  // highest tick 10 at simulation tick 12 gives -2.
  o->remote_lead = any ? static_cast<int32_t>(high - s->sim_tick) : 0;
  o->admit_stall_code = s->stall_code;
  o->consecutive_stalls = s->consecutive_stalls;
  o->admitted_ticks = s->admitted;
  o->stall_episodes = s->stall_episodes;
  o->current_stall_ms = s->current_stall_ms;
  o->longest_stall_ms = s->longest_stall_ms;
  // A stall still in progress is measured up to now, and it can already exceed the longest
  // finished one.
  if (s->stall_start_ms) {
    o->current_stall_ms = static_cast<uint32_t>(now - s->stall_start_ms);
    if (o->current_stall_ms > o->longest_stall_ms) o->longest_stall_ms = o->current_stall_ms;
  }
  o->input_desync = s->desync;
  o->desync_tick = s->desync_tick;
  o->desync_local_checksum = s->desync_local;
  o->desync_remote_checksum = s->desync_remote;
  if (s->hub_mask) {
    bool have = false;
    hub_ice_state(s, &o->ice_state, &have);
    std::snprintf(o->path, sizeof(o->path), "%s",
                  o->ice_state == 5 ? "failed" : (o->ice_state == 4 ? "hub" : "pending"));
    for (int i = 1; i < 8; ++i)
      if (s->hub_agents[i]) o->ice_recv_drops += znet_ice_agent_recv_drops(s->hub_agents[i]);
  } else if (s->agent) {
    o->ice_state = znet_ice_agent_state(s->agent);
    char type[16];
    znet_ice_agent_selected_info(s->agent, type, sizeof(type), o->selected_local, sizeof(o->selected_local),
                                 o->selected_remote, sizeof(o->selected_remote));
    if (o->ice_state == 5)
      std::snprintf(o->path, sizeof(o->path), "failed");
    else if (o->ice_state == 3 || o->ice_state == 4)
      std::snprintf(o->path, sizeof(o->path), "%s", type);
    else
      std::snprintf(o->path, sizeof(o->path), "%s",
                    (type[0] && std::strcmp(type, "unknown") != 0) ? type : "pending");
    o->ice_recv_drops = znet_ice_agent_recv_drops(s->agent);
  } else {
    std::snprintf(o->path, sizeof(o->path), "lan");
  }
  o->xfer_active = znet_s_any_transfer_active(s) || s->probe.active;
  if (s->out.active) {
    o->xfer_op = s->out.op;
    o->xfer_outbound = 1;
    o->xfer_size = s->out.size;
    // Progress is that of the slowest receiver. For a size of 1000 with receivers at 400 and 1000
    // it is 400, since the minimum starts from the full size.
    uint32_t a = s->out.size;
    for (int i = 0; i < 8; ++i)
      if (s->out.receivers >> i & 1u) a = s->out.acked[i] < a ? s->out.acked[i] : a;
    o->xfer_progress = a;
  } else {
    bool inbound = false;
    // Only the first active inbound transfer is detailed; inbound_mask shows all of them.
    for (int i = 0; i < 8 && !inbound; ++i)
      if (s->in[i].active) {
        inbound = true;
        o->xfer_op = s->in[i].op;
        o->xfer_size = s->in[i].size;
        o->xfer_progress = s->in[i].contiguous;
      }
    if (!inbound && s->probe.active) o->xfer_op = s->probe.op;
  }
  o->accepted_datagrams = s->accepted;
  o->bundles_sent = s->bundles_sent;
  o->receivers_mask = s->out.active ? s->out.receivers : 0;
  for (int i = 0; i < 8; ++i) {
    if (s->out.active && (s->out.receivers >> i & 1u) && s->out.acked[i] >= s->out.size)
      o->receivers_done_mask |= 1u << i;
    if (s->in[i].active) o->inbound_mask |= 1u << i;
  }
  if (s->probe.active && s->probe.ours) {
    o->probe_expected_mask = s->probe.expected;
    o->probe_replied_mask = s->probe.replied;
  }
  o->left_mask = s->left_mask;
  for (int i = 0; i < 8; ++i) o->rx_age_ms[i] = znet_session_peer_rx_age_ms(s, i);
}

// ---- liveness

namespace {
bool never_heard_expired(const ZNetSession* s, uint32_t timeout) {
  if (s->state != ST_WAIT_HELLO && s->state != ST_RUNNING) return false;
  // A peer that was never heard gets far longer than the normal timeout: sixty times as long, but
  // at least 90 seconds. A timeout of 1000 ms gives 90 seconds, and 5000 ms gives 300.
  const uint64_t limit = 60ull * timeout > 90000ull ? 60ull * timeout : 90000ull;
  const uint64_t now = znet_os_monotonic_ms();
  return now > s->created_ms && now - s->created_ms > limit;
}
}  // namespace

bool znet_session_peer_disconnected(ZNetSession* s, uint32_t timeout_ms) {
  if (!s) return false;
  // A BYE counts at once, even with timeout 0, which switches off only the time-based checks.
  if (s->peer_left) return true;
  if (timeout_ms == 0) return false;
  if (s->last_recv_ms == 0) return never_heard_expired(s, timeout_ms);
  const uint64_t now = znet_s_now(s);
  return now >= s->last_recv_ms && now - s->last_recv_ms >= timeout_ms;
}

bool znet_session_peer_slot_disconnected(ZNetSession* s, int slot, uint32_t timeout_ms) {
  if (!s || slot < 0 || slot >= 8 || !znet_s_occupied(s, slot) || (!s->observer && slot == s->cfg.local_slot))
    return false;
  if (s->left_mask >> slot & 1u) return true;
  if (timeout_ms == 0) return false;
  if (s->slot_recv_ms[slot] == 0) return never_heard_expired(s, timeout_ms);
  const uint64_t now = znet_s_now(s);
  return now >= s->slot_recv_ms[slot] && now - s->slot_recv_ms[slot] >= timeout_ms;
}

uint32_t znet_session_disconnected_peers(ZNetSession* s, uint32_t timeout_ms) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (int i = 0; i < 8; ++i)
    if (znet_session_peer_slot_disconnected(s, i, timeout_ms)) mask |= 1u << i;
  return mask;
}

// Reports only announced departures; a peer that merely fell silent still gives 0.
int znet_session_peer_gone(const ZNetSession* s, int slot) {
  if (!s || slot < 0 || slot >= s->cfg.seat_count || slot >= 8 || (!s->observer && slot == s->cfg.local_slot))
    return 0;
  return (s->left_mask >> slot & 1u) ? 1 : 0;
}

uint32_t znet_session_peer_gone_mask(const ZNetSession* s) { return s ? s->left_mask : 0; }

int64_t znet_session_peer_rx_age_ms(ZNetSession* s, int slot) {
  if (!s || slot < 0 || slot >= 8 || slot >= s->cfg.seat_count || (!s->observer && slot == s->cfg.local_slot))
    return -1;
  // -1 means there is no age to give: an invalid slot, the own seat, or a peer not yet heard. A
  // clock that stepped back gives 0.
  if (s->slot_recv_ms[slot] == 0) return -1;
  const uint64_t now = znet_s_now(s);
  return now > s->slot_recv_ms[slot] ? static_cast<int64_t>(now - s->slot_recv_ms[slot]) : 0;
}

// Treats every remaining peer as heard just now, so time this machine spent without receiving does
// not count as their silence. Peers that sent BYE stay gone. A seat never heard before loses its
// long first allowance and falls under the normal timeout.
void znet_session_touch_peer_liveness(ZNetSession* s) {
  if (!s) return;
  const uint64_t now = znet_s_now(s);
  for (int i = 0; i < 8; ++i) {
    if (!znet_s_occupied(s, i) || (!s->observer && i == s->cfg.local_slot) || (s->left_mask >> i & 1u)) continue;
    s->slot_recv_ms[i] = now;
  }
  if (!s->peer_left) s->last_recv_ms = now;
}
