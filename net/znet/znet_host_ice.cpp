/*
 * Keeps up to eight ICE agents, one for each remote player, and feeds them the signals that arrive
 * between updates. The update call copies its settings into the hub, drops peers that are no
 * longer listed, builds agents for new ones, then polls, probes and, for a guest, reports and
 * retries. A pushed signal goes to the agent of the peer with the same player id and seat;
 * otherwise it waits in the hold table until an update creates or re-seats that peer. Generation
 * numbers tie signals to one build of an agent: the guest (mode 2) chooses them and the host (mode
 * 1) adopts them.
 */
#include "net/znet/znet_host_ice.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/znet/znet_os.h"

namespace {

// A null source gives an empty string; longer text is cut to cap - 1 characters and stays
// terminated.
void cut(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// An empty sender marks a free slot, so the first test keeps free slots from matching.
ZNetSigHoldSlot* hold_find(ZNetSigHold* t, const char* sender) {
  for (auto& s : t->slots)
    if (s.sender[0] && std::strcmp(s.sender, sender) == 0) return &s;
  return nullptr;
}

// Zeroing the slot is what marks it free, since the sender's first byte becomes 0. It also nulls
// the entries pointer, so calling this on a free slot changes nothing.
void hold_free_slot(ZNetSigHoldSlot* s) {
  std::free(s->entries);
  std::memset(s, 0, sizeof(*s));
}

// Callback handed to each agent, with the peer as its user pointer. Kinds 1, 3 and 5 leave as 131,
// 133 and 135 with the peer's generation as the flag; the receiving hub turns them into kinds 2, 4
// and 5 in znet_host_ice_push_signal.
void emit_bridge(const ZNetIceSignal* sig, void* user) {
  ZNetHostIcePeer* p = static_cast<ZNetHostIcePeer*>(user);
  if (!p || !sig || !p->hub || !p->hub->send_signal) return;
  if (sig->kind != 1 && sig->kind != 3 && sig->kind != 5) return;
  // A host peer stays at generation 0 until it accepts a kind 2 signal. A guest numbers from 1, so
  // a signal stamped 0 would match nothing there.
  if (p->generation <= 0) return;
  p->hub->send_signal(p->player_id, static_cast<int>(130 + sig->kind), p->generation, sig->text, p->hub->user);
}

// The agent goes first because it holds a pointer to this record. The zeroed record then counts as
// a free slot.
void destroy_peer(ZNetHostIcePeer* p) {
  if (p->agent) znet_ice_agent_destroy(p->agent);
  std::memset(p, 0, sizeof(*p));
}

// Replaces the peer's agent with a new one that is already gathering, and resets the times, path
// and round trip that described the old one. Seat, player id and generation are left to the
// caller. On false the peer has a null agent.
bool build_agent(ZNetHostIce* h, ZNetHostIcePeer* p, bool controlling) {
  if (p->agent) znet_ice_agent_destroy(p->agent);
  p->agent = nullptr;
  ZNetIceConfig c{};
  // An explicit but empty host is passed as null instead of the default server; the
  // ZNET_HOST_ICE_NO_STUN setting in the update relies on this.
  if (h->stun_explicit) {
    c.stun_host = h->stun_host[0] ? h->stun_host : nullptr;
    c.stun_port = h->stun_port ? h->stun_port : 3478;
  } else {
    c.stun_host = ZNET_DEFAULT_STUN_HOST;
    c.stun_port = 19302;
  }
  c.bind_address = h->bind_address[0] ? h->bind_address : nullptr;
  if (h->turn_host[0]) {
    c.turn_host = h->turn_host;
    c.turn_port = h->turn_port ? h->turn_port : 3478;
    c.turn_user = h->turn_user;
    c.turn_password = h->turn_password;
    c.force_relay = h->force_relay ? 1 : 0;
  }
  c.controlling = controlling ? 1 : 0;
  p->agent = znet_ice_agent_create(&c, emit_bridge, p);
  p->created_ms = znet_os_monotonic_ms();
  p->path[0] = '\0';
  // Zero means due at once for reports and probes, and no retry scheduled yet for retry_ms.
  p->next_report_ms = p->retry_ms = p->next_probe_ms = 0;
  // -1 means that no sample has come in; on_hub_sample then takes the first one unsmoothed.
  p->rtt_ms = -1;
  if (!p->agent) return false;
  if (znet_ice_agent_start_gathering(p->agent) != 0) {
    znet_ice_agent_destroy(p->agent);
    p->agent = nullptr;
    return false;
  }
  return true;
}

// Passes on signals of the peer's current generation and drops the others. On the host a kind 2
// signal with a new number starts that generation: the first goes to the agent already built, a
// later one needs a fresh agent. With generation 1 in place, kind 2 with flag 2 rebuilds and is
// pushed, and a late kind 4 with flag 1 is ignored afterwards.
void apply_signal(ZNetHostIce* h, ZNetHostIcePeer* p, const ZNetIceSignal* sig) {
  if (!p->agent) return;
  if (h->mode == 1 && sig->kind == 2) {
    // 0 stands for no generation and can't start one; a repeat of the current number is a
    // duplicate and must not rebuild the agent.
    if (sig->flag == 0 || sig->flag == p->generation) return;
    if (p->generation != 0 && !build_agent(h, p, false)) return;
    p->generation = sig->flag;
  } else if (sig->flag != p->generation) {
    return;
  }
  if (znet_ice_agent_is_frozen(p->agent)) return;
  znet_ice_agent_push_signal(p->agent, sig);
}

// Replays, in order, the held signals sent from the peer's current seat.
// Signals sent from another seat stay held (until the seat matches or they
// expire): dropping them here would leave an offer that arrived while the
// room's seat list lagged unanswered until the guest rebuilds its agent.
void apply_held(ZNetHostIce* h, ZNetHostIcePeer* p) {
  ZNetSigHoldSlot* s = hold_find(&h->held, p->player_id);
  if (!s) return;
  int kept = 0;
  for (int i = 0; i < s->count; ++i) {
    if (s->entries[i].seat == p->seat) {
      apply_signal(h, p, &s->entries[i].signal);
    } else {
      // Closes the gaps in place and keeps the order. With seats 2, 5, 2 held and the peer on seat
      // 5, the middle entry is applied, the third moves to index 1 and two remain.
      if (kept != i) s->entries[kept] = s->entries[i];
      ++kept;
    }
  }
  s->count = kept;
  if (kept == 0) hold_free_slot(s);
}

// Drops peers and held signals but keeps the settings, the mode and the counters.
void reset_all(ZNetHostIce* h) {
  for (auto& p : h->peers)
    if (p.in_use) destroy_peer(&p);
  znet_sig_hold_clear(&h->held);
}

// The path is recorded only after send_json returned 0. A direct report that could not be sent
// therefore leaves p->path as it was, and the next update tries again.
bool report(ZNetHostIce* h, ZNetHostIcePeer* p, const char* path, const char* ice) {
  if (!h->send_json) return false;
  char json[96];
  if (ice)
    std::snprintf(json, sizeof(json), "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
  else
    std::snprintf(json, sizeof(json), "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  if (h->send_json(json, h->user) != 0) return false;
  ++h->path_reports;
  cut(h->path, sizeof(h->path), path);
  cut(p->path, sizeof(p->path), path);
  return true;
}

// The new sample weighs one quarter, and the 2 rounds to the nearest value. From 40 ms, a sample
// of 80 gives (80 + 120 + 2) / 4 = 50.
void on_hub_sample(void* user, uint64_t sample) {
  ZNetHostIcePeer* p = static_cast<ZNetHostIcePeer*>(user);
  p->rtt_ms = p->rtt_ms < 0 ? static_cast<int>(sample) : static_cast<int>((sample + 3u * p->rtt_ms + 2) / 4);
}

void handle_probes(ZNetHostIcePeer* p, uint64_t now) {
  znet_probe_serve(p->agent, "ZNETHP1", now, on_hub_sample, p);
  if (now >= p->next_probe_ms) {
    znet_probe_ping(p->agent, "ZNETHP1", now);
    p->next_probe_ms = now + 1000;
  }
}

}  // namespace

// No outstanding ping is stored: a ping carries its sender's clock, the reply echoes it, and the
// receive time less that number is the span. The peer's hold time comes off because a ping waits
// there until the peer's next call. A ping stamped 1000, held 15 ms and answered at 1060 gives 60
// - 15 = 45.
void znet_probe_serve(ZNetIceAgent* agent, const char* tag, uint64_t now, void (*on_sample)(void*, uint64_t),
                      void* user) {
  char buf[64];
  size_t len = 0;
  uint64_t at = 0;
  while (znet_ice_agent_recv_at(agent, buf, 63, &len, &at) == 0) {
    char letter = 0;
    uint64_t a = 0, b = 0;
    bool has_b = false;
    if (!znet_probe_text_parse(buf, len, tag, &letter, &a, &b, &has_b)) continue;
    if (letter == 'P') {
      char reply[48];
      // The caller read `now` before this loop, so a datagram can have a later receive time; the
      // hold is then 0 instead of a wrapped huge number.
      const uint64_t hold = now > at ? now - at : 0;
      const int n = std::snprintf(reply, sizeof(reply), "%sQ%llu %llu", tag, static_cast<unsigned long long>(a),
                                  static_cast<unsigned long long>(hold));
      if (n > 0 && n < 48) znet_ice_agent_send(agent, reply, static_cast<size_t>(n));
    } else if (letter == 'Q') {
      // Testing at < a first keeps the unsigned subtraction from wrapping.
      if (at < a || at - a > 59999) continue;
      const uint64_t span = at - a;
      const uint64_t hold = has_b ? b : 0;
      if (on_sample) on_sample(user, hold < span ? span - hold : 0);
    }
  }
}

void znet_probe_ping(ZNetIceAgent* agent, const char* tag, uint64_t now) {
  char ping[48];
  const int n = std::snprintf(ping, sizeof(ping), "%sP%llu 0", tag, static_cast<unsigned long long>(now));
  if (n > 0 && n < 48) znet_ice_agent_send(agent, ping, static_cast<size_t>(n));
}

// Copies the datagram so that strtoull finds a terminator. With tag ZNETHP1, the text
// "ZNETHP1Q1000 15" gives letter Q, first 1000 and second 15. Text behind the numbers is not
// checked, and on false the letter may already have been written.
bool znet_probe_text_parse(const char* data, size_t len, const char* tag, char* letter, uint64_t* first,
                           uint64_t* second, bool* has_second) {
  const size_t tl = std::strlen(tag);
  if (!data || len <= tl || len > 63 || std::memcmp(data, tag, tl) != 0) return false;
  char text[64];
  std::memcpy(text, data, len);
  text[len] = '\0';
  *letter = text[tl];
  const char* p = text + tl + 1;
  // strtoull would also take leading blanks or a sign, so a digit is required first.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  *first = std::strtoull(p, &end, 10);
  *has_second = false;
  *second = 0;
  if (end && *end == ' ' && std::isdigit(static_cast<unsigned char>(end[1]))) {
    *second = std::strtoull(end + 1, &end, 10);
    *has_second = true;
  }
  return true;
}

// Queues a copy, at most 24 for each of 8 senders. A full queue, a full table or failed memory
// counts as a drop, while bad arguments return -1 uncounted. New signals are the ones turned away,
// so a replay still begins with the sender's first.
int znet_sig_hold_push(ZNetSigHold* t, const char* sender, int seat, const ZNetIceSignal* sig, uint64_t now) {
  if (!t || !sender || !*sender || !sig) return -1;
  ZNetSigHoldSlot* s = hold_find(t, sender);
  if (!s) {
    for (auto& c : t->slots)
      if (!c.sender[0]) {
        s = &c;
        break;
      }
    if (s) {
      s->entries = static_cast<ZNetHeldSignal*>(std::calloc(24, sizeof(ZNetHeldSignal)));
      if (!s->entries) {
        s = nullptr;
      } else {
        // The name is written only after the allocation worked; a failure thus leaves the slot
        // free.
        cut(s->sender, sizeof(s->sender), sender);
        s->count = 0;
        // This is the age of the whole queue: later pushes don't renew it, and expiry drops all
        // its entries together.
        s->first_ms = now;
      }
    }
  }
  if (!s || s->count >= 24) {
    ++t->drops;
    return -1;
  }
  s->entries[s->count].signal = *sig;
  s->entries[s->count].seat = seat;
  ++s->count;
  return 0;
}

int znet_sig_hold_count(const ZNetSigHold* t, const char* sender) {
  if (!t || !sender) return 0;
  ZNetSigHoldSlot* s = hold_find(const_cast<ZNetSigHold*>(t), sender);
  return s ? s->count : 0;
}

// The pointer leads into the slot's array and holds until the slot is freed or apply_held moves
// its entries.
const ZNetHeldSignal* znet_sig_hold_get(const ZNetSigHold* t, const char* sender, int index) {
  if (!t || !sender) return nullptr;
  ZNetSigHoldSlot* s = hold_find(const_cast<ZNetSigHold*>(t), sender);
  if (!s || index < 0 || index >= s->count) return nullptr;
  return &s->entries[index];
}

void znet_sig_hold_drop(ZNetSigHold* t, const char* sender) {
  if (!t || !sender) return;
  if (ZNetSigHoldSlot* s = hold_find(t, sender)) hold_free_slot(s);
}

void znet_sig_hold_clear(ZNetSigHold* t) {
  if (!t) return;
  for (auto& s : t->slots) hold_free_slot(&s);
}

// The first comparison with first_ms keeps the subtraction from wrapping. With max_age 30000, a
// queue begun at 1000 goes from 31001 on.
void znet_sig_hold_expire(ZNetSigHold* t, uint64_t now, uint64_t max_age) {
  if (!t) return;
  for (auto& s : t->slots)
    if (s.sender[0] && now > s.first_ms && now - s.first_ms > max_age) hold_free_slot(&s);
}

int znet_host_ice_available() { return znet_ice_available() ? 1 : 0; }

ZNetHostIce* znet_host_ice_create() { return new (std::nothrow) ZNetHostIce(); }

void znet_host_ice_destroy(ZNetHostIce** hh) {
  if (!hh || !*hh) return;
  reset_all(*hh);
  delete *hh;
  *hh = nullptr;
}

// Agents are polled, probed and retried from here, so this must be called regularly. Settings are
// stored before any agent is built because build_agent and emit_bridge read them from the hub.
// Inactive input or a null peer list drops everything and sets mode 0, in which pushed signals are
// refused.
void znet_host_ice_update(ZNetHostIce* h, const ZNetHostIceInput* in) {
  if (!h) return;
  if (!in || !in->active || !in->peers) {
    reset_all(h);
    h->mode = 0;
    return;
  }
  const int mode = in->is_host ? 1 : 2;
  if (mode != h->mode) {
    reset_all(h);
    h->path[0] = '\0';
    h->mode = mode;
  }
  h->send_signal = in->send_signal;
  h->send_json = in->send_json;
  h->user = in->user;
  h->stun_explicit = in->stun_host != nullptr;
  cut(h->stun_host, sizeof(h->stun_host), in->stun_host);
  h->stun_port = in->stun_port;
  cut(h->bind_address, sizeof(h->bind_address), in->bind_address);
  const char* env_bind = std::getenv("ZNET_HOST_ICE_BIND");
  if (!h->bind_address[0] && env_bind && *env_bind) cut(h->bind_address, sizeof(h->bind_address), env_bind);
  // TURN: a relay-only agent never offers a direct candidate, so a change of
  // that choice rebuilds the agents (the held signals belong to the old ones).
  const bool turn = in->turn_host && in->turn_host[0] && in->turn_user && in->turn_password;
  const int force = turn && in->force_relay ? 1 : 0;
  if (force != h->force_relay) {
    reset_all(h);
    h->force_relay = force;
  }
  cut(h->turn_host, sizeof(h->turn_host), turn ? in->turn_host : "");
  h->turn_port = turn ? in->turn_port : 0;
  cut(h->turn_user, sizeof(h->turn_user), turn ? in->turn_user : "");
  cut(h->turn_password, sizeof(h->turn_password), turn ? in->turn_password : "");
  const char* no_stun = std::getenv("ZNET_HOST_ICE_NO_STUN");
  if (no_stun && no_stun[0] == '1') {
    h->stun_explicit = 1;
    h->stun_host[0] = '\0';
  }
  const int count = in->peer_count < 0 ? 0 : (in->peer_count > 8 ? 8 : in->peer_count);
  h->expected_sender[0] = '\0';
  // A guest accepts signals from the first listed peer alone; the push call compares senders with
  // this name.
  if (mode == 2 && count > 0) cut(h->expected_sender, sizeof(h->expected_sender), in->peers[0].player_id);
  // existing peers
  for (auto& p : h->peers) {
    if (!p.in_use) continue;
    const ZNetHostIcePeerRef* ref = nullptr;
    for (int i = 0; i < count; ++i)
      if (in->peers[i].player_id && in->peers[i].seat >= 0 && std::strcmp(in->peers[i].player_id, p.player_id) == 0)
        ref = &in->peers[i];
    if (!ref) {
      destroy_peer(&p);
      continue;
    }
    // Held signals are matched by seat, so those sent from the new seat can go through now. The
    // agent is kept, and a guest's direct report becomes due again.
    if (ref->seat != p.seat || in->local_seat != p.local_seat) {
      p.seat = ref->seat;
      p.local_seat = in->local_seat;
      apply_held(h, &p);
      p.next_report_ms = 0;
    }
  }
  // new peers
  for (int i = 0; i < count; ++i) {
    const ZNetHostIcePeerRef& ref = in->peers[i];
    if (!ref.player_id || !ref.player_id[0] || ref.seat < 0) continue;
    bool known = false;
    for (auto& p : h->peers)
      if (p.in_use && std::strcmp(p.player_id, ref.player_id) == 0) known = true;
    if (known) continue;
    ZNetHostIcePeer* slot = nullptr;
    for (auto& p : h->peers)
      if (!p.in_use) {
        slot = &p;
        break;
      }
    if (!slot) break;
    std::memset(slot, 0, sizeof(*slot));
    slot->in_use = 1;
    slot->hub = h;
    cut(slot->player_id, sizeof(slot->player_id), ref.player_id);
    slot->seat = ref.seat;
    slot->local_seat = in->local_seat;
    // The guest is the controlling side and starts at 1; the host waits at 0 for the number in the
    // guest's kind 2 signal.
    slot->generation = mode == 2 ? 1 : 0;
    if (!build_agent(h, slot, mode == 2)) {
      // Freeing the slot makes the player unknown again, so the next update makes another attempt.
      std::memset(slot, 0, sizeof(*slot));
      continue;
    }
    apply_held(h, slot);
  }
  const uint64_t now = znet_os_monotonic_ms();
  for (auto& p : h->peers) {
    if (!p.in_use || !p.agent) continue;
    znet_ice_agent_poll(p.agent);
    const uint32_t st = znet_ice_agent_state(p.agent);
    if (st == ZNET_ICE_COMPLETED) {
      znet_ice_agent_freeze(p.agent);
      handle_probes(&p, now);
    }
    if (mode != 2) continue;
    // A guest reports as soon as the path becomes direct, then every 45 s while the agent stays
    // completed.
    if (st == ZNET_ICE_COMPLETED && (std::strcmp(p.path, "direct") != 0 || now >= p.next_report_ms)) {
      char type[16];
      znet_ice_agent_selected_info(p.agent, type, sizeof(type), nullptr, 0, nullptr, 0);
      const bool named = !std::strcmp(type, "host") || !std::strcmp(type, "srflx") || !std::strcmp(type, "prflx");
      if (report(h, &p, "direct", named ? type : nullptr)) p.next_report_ms = now + 45000;
    }
    // No completion within 25 s counts as failure too. The first pass reports it and sets a time
    // 20 s ahead; a pass after that rebuilds the agent, which clears retry_ms for the next round.
    if (st == ZNET_ICE_FAILED || (st != ZNET_ICE_COMPLETED && now - p.created_ms > 25000)) {
      if (p.retry_ms == 0) {
        if (std::strcmp(p.path, "fail") != 0) report(h, &p, "fail", nullptr);
        p.retry_ms = now + 20000;
      } else if (now >= p.retry_ms) {
        // The number travels in an 8-bit flag and 0 means none, so 255 is followed by 1. It is set
        // before the build because emit_bridge stamps it on what the new agent emits.
        const int next = p.generation >= 255 ? 1 : p.generation + 1;
        p.generation = next;
        if (!build_agent(h, &p, true)) destroy_peer(&p);
      }
    }
  }
  znet_sig_hold_expire(&h->held, now, 30000);
}

// Returns 0 when the signal reached a matching peer or was held. That doesn't mean the agent took
// it, since apply_signal may still drop it for its generation. Refused input is counted and gives
// -1.
int znet_host_ice_push_signal(ZNetHostIce* h, const char* sender, int seat, int kind, int flag, const char* text) {
  if (!h) return -1;
  if (h->mode == 0 || !sender || !*sender || seat < 0 || (kind != 131 && kind != 133 && kind != 135) || flag < 0 ||
      flag >= 256 || (h->mode == 2 && std::strcmp(sender, h->expected_sender) != 0)) {
    ++h->refused;
    return -1;
  }
  ZNetIceSignal sig{};
  sig.kind = kind == 131 ? 2u : (kind == 133 ? 4u : 5u);
  sig.flag = static_cast<uint8_t>(flag);
  sig.slot = -1;
  cut(sig.text, sizeof(sig.text), text);
  for (auto& p : h->peers) {
    // The seat must match as well: if the sender has moved and the update has not seen it yet, the
    // signal is held for the new seat.
    if (p.in_use && std::strcmp(p.player_id, sender) == 0 && p.agent && p.seat == seat) {
      apply_signal(h, &p, &sig);
      return 0;
    }
  }
  return znet_sig_hold_push(&h->held, sender, seat, &sig, znet_os_monotonic_ms());
}

bool znet_host_ice_sig_is_ours(int kind) { return kind >= 131 && kind <= 136; }

// Hands a completed agent to the caller, who then owns it, and frees the peer slot. The callback
// is removed because its user pointer is that slot, which may soon describe another player. If the
// agent is absent or not completed, the result is null and nothing changes.
ZNetIceAgent* znet_host_ice_take_completed(ZNetHostIce* h, const char* player_id) {
  if (!h || !player_id) return nullptr;
  for (auto& p : h->peers) {
    if (!p.in_use || std::strcmp(p.player_id, player_id) != 0) continue;
    if (!p.agent || znet_ice_agent_state(p.agent) != ZNET_ICE_COMPLETED) return nullptr;
    ZNetIceAgent* a = p.agent;
    p.agent = nullptr;
    std::memset(&p, 0, sizeof(p));
    znet_ice_agent_set_emit(a, nullptr, nullptr);
    znet_ice_agent_freeze(a);
    return a;
  }
  return nullptr;
}

void znet_host_ice_destroy_agent(ZNetIceAgent* agent) { znet_ice_agent_destroy(agent); }

int znet_host_ice_peer_completed(const ZNetHostIce* h, const char* player_id) {
  if (!h || !player_id) return 0;
  for (const auto& p : h->peers)
    if (p.in_use && std::strcmp(p.player_id, player_id) == 0 && p.agent)
      return znet_ice_agent_state(p.agent) == ZNET_ICE_COMPLETED ? 1 : 0;
  return 0;
}

// -1 covers both an unknown seat and a peer that has no sample yet.
int znet_host_ice_peer_rtt_ms(const ZNetHostIce* h, int seat) {
  if (!h) return -1;
  for (const auto& p : h->peers)
    if (p.in_use && p.agent && p.seat == seat) return p.rtt_ms;
  return -1;
}

int znet_host_ice_held_count(const ZNetHostIce* h, const char* sender) {
  return h ? znet_sig_hold_count(&h->held, sender) : 0;
}

void znet_host_ice_status(const ZNetHostIce* h, ZNetHostIceStatus* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!h) return;
  out->mode = h->mode;
  int k = 0;
  for (const auto& p : h->peers) {
    if (!p.in_use) continue;
    ++out->peers_listed;
    // Entries are packed from index 0, so peers_listed is also the number of filled ones; the
    // index is not the hub's slot number.
    ZNetHostIcePeerStatus& o = out->peers[k++];
    cut(o.player_id, sizeof(o.player_id), p.player_id);
    o.seat = p.seat;
    o.ice_state = znet_ice_agent_state(p.agent);
    o.generation = p.generation;
    if (o.ice_state == ZNET_ICE_COMPLETED) {
      ++out->peers_completed;
      znet_ice_agent_selected_info(p.agent, o.path, sizeof(o.path), nullptr, 0, nullptr, 0);
    }
  }
  out->held_drops = h->held.drops;
  out->refused = h->refused;
  out->path_reports = h->path_reports;
  cut(out->path, sizeof(out->path), h->path);
}
