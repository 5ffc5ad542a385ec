// Input exchange, confirmation checksums, tick admission, delay changes and
// the hard resync.
#include <cstdio>
#include <cstring>

#include "net/znet/znet_session_internal.h"

namespace {

// Runs one member's side of lockstep input. A local sample taken at tick T is stored under T +
// delay, sent in overlapping bundles and joined with the other seats' inputs into a row, whose
// checksum the members compare. znet_session_try_admit publishes a tick once its row is whole and
// the occupied remote seats have confirmed the same checksum; the owner then calls
// znet_session_advance, which moves sim_tick and applies a due delay change. A checksum mismatch
// sets desync, which blocks admission until znet_session_hard_resync starts a new epoch.
bool is_local(const ZNetSession* s, int seat) { return !s->observer && seat == s->cfg.local_slot; }

ZNetInputEntry neutral(uint32_t tick) {
  ZNetInputEntry e{};
  e.tick = tick;
  e.valid = 1;
  return e;
}

// Asks the owner for the input of at_tick but files it under store_tick; the distance between the
// two is the input delay. Tick and valid flag are set after the callback, so whatever it wrote
// there does not count.
void sample(ZNetSession* s, uint32_t at_tick, uint32_t store_tick) {
  ZNetInputEntry e{};
  s->cb.sample_local(at_tick, &e, s->cb.user);
  e.tick = store_tick;
  e.valid = 1;
  if (e.length > ZNET_MAX_PAYLOAD) e.length = ZNET_MAX_PAYLOAD;
  znet_ring_store(s->local_ring, &e);
}

uint32_t seat_high(const ZNetSession* s, int seat) { return znet_ring_highest_valid(s->remote_ring[seat]); }

// Collects the row of tick t; false when an occupied seat's entry is missing.
bool collect_row(const ZNetSession* s, uint32_t t, ZNetInputEntry* row) {
  // Seats outside the occupied mask get an empty input, so they never hold a row back. On false,
  // the seats before the missing one have already been written to row.
  for (int i = 0; i < s->cfg.seat_count; ++i) {
    if (!znet_s_occupied(s, i)) {
      row[i] = neutral(t);
      continue;
    }
    const ZNetInputEntry* ring = is_local(s, i) ? s->local_ring : s->remote_ring[i];
    if (!znet_ring_get(ring, t, &row[i])) return false;
    row[i].tick = t;
  }
  return true;
}

void record_desync(ZNetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
  s->desync = true;
  s->desync_tick = tick;
  s->desync_local = local;
  s->desync_remote = remote;
}

void send_confirm(ZNetSession* s, uint32_t t, uint32_t checksum) {
  uint8_t buf[32];
  const int n = znet_proto_encode_input_confirm(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                s->epoch, t, checksum);
  if (n > 0) znet_s_send(s, buf, n);
  // Stamping the send here is what spaces repeats: callers send again once more than 3 ms have
  // passed, and 0 means not sent yet.
  s->local_conf[t & 127].sent_ms = znet_s_now(s);
}

// Computes the checksum of tick t from the rings, records it and sends it if due. False means
// either that an input is missing or that a peer's earlier confirmation disagrees; callers tell
// the two apart by s->desync.
bool prepare_confirm(ZNetSession* s, uint32_t t) {
  ZNetInputEntry row[8];
  if (!collect_row(s, t, row)) return false;
  const uint32_t sum = znet_row_checksum(t, row, s->cfg.seat_count);
  auto& lc = s->local_conf[t & 127];
  // A new tick in this slot, or a changed checksum, must go out at once, so the resend timer of
  // the old value is dropped.
  if (!(lc.present && lc.tick == t && lc.checksum == sum)) lc.sent_ms = 0;
  lc.tick = t;
  lc.checksum = sum;
  lc.present = true;
  for (int i = 0; i < s->cfg.seat_count; ++i) {
    if (is_local(s, i) || !znet_s_occupied(s, i)) continue;
    // A peer may confirm t before this member's row is whole. Such a confirmation waits in
    // peer_conf and is compared here; one that arrives later is compared in
    // znet_s_on_input_confirm.
    const auto& pc = s->peer_conf[t & 127][i];
    if (pc.present && pc.tick == t && pc.checksum != sum) {
      record_desync(s, t, sum, pc.checksum);
      return false;
    }
  }
  const uint64_t now = znet_s_now(s);
  if (lc.sent_ms == 0 || now - lc.sent_ms > 3) send_confirm(s, t, sum);
  return true;
}

// Returns 0 so that admission can return it directly. A run of failed polls counts as one episode,
// timed from its first poll: polls at 1000, 1016 and 1033 ms give one episode and a current stall
// of 33 ms. A successful admission ends the run.
uint32_t stall(ZNetSession* s, uint32_t code) {
  const uint64_t now = znet_s_now(s);
  s->stall_code = code;
  if (s->consecutive_stalls == 0) ++s->stall_episodes;
  ++s->consecutive_stalls;
  if (!s->stall_start_ms) s->stall_start_ms = now;
  s->current_stall_ms = static_cast<uint32_t>(now - s->stall_start_ms);
  if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
  return 0;
}

// A larger delay leaves the local ticks sim + old .. sim + new - 1 without a
// sample (the next sample goes to sim + new): they hold the latest sample,
// as every member does for its own seat, so lockstep admission does not
// wait for them forever.
void fill_delay_gap(ZNetSession* s, uint8_t old_delay, uint8_t new_delay) {
  if (s->observer || s->state != 3 || new_delay <= old_delay) return;
  ZNetInputEntry held{};
  // Example: at sim 100 a change from 3 to 6 leaves ticks 103, 104 and 105 empty, and they take a
  // copy of tick 102, the last one sampled under the old delay. Without such a sample they become
  // neutral.
  const bool have = old_delay > 0 && znet_ring_get(s->local_ring, s->sim_tick - 1 + old_delay, &held);
  for (uint32_t t = s->sim_tick + old_delay; t < s->sim_tick + new_delay; ++t) {
    if (znet_ring_get(s->local_ring, t, nullptr)) continue;
    ZNetInputEntry e = have ? held : neutral(t);
    e.tick = t;
    e.valid = 1;
    znet_ring_store(s->local_ring, &e);
  }
}

void apply_pending(ZNetSession* s) {
  // The signed difference keeps the comparison right when tick numbers wrap. With pending_first
  // 114 it is 1 at tick 113 and 0 at 114, where the change takes effect. The gap is filled while
  // s->delay still holds the old value.
  if (s->delay_pending && static_cast<int32_t>(s->pending_first - s->sim_tick) <= 0) {
    fill_delay_gap(s, s->delay, s->pending_delay);
    s->delay = s->pending_delay;
    s->cfg.input_delay = s->pending_delay;
    s->delay_pending = false;
  }
}

void send_delay_sync(ZNetSession* s, uint8_t delay, uint32_t first) {
  uint8_t buf[32];
  const int n = znet_proto_encode_delay_sync(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, delay, first);
  if (n > 0) znet_s_send(s, buf, n);
  s->delay_sync_ms = znet_s_now(s);
}

}  // namespace

uint32_t znet_row_checksum(uint32_t tick, const ZNetInputEntry* row, int seat_count) {
  // Room for the worst case: 4 tick bytes plus 8 seats of 2 length bytes and 32 payload bytes, 276
  // in total.
  uint8_t buf[4 + 8 * (2 + 32)];
  size_t n = 0;
  // The tick goes in low byte first whatever the host's byte order, since members compare the
  // result across machines.
  for (int i = 0; i < 4; ++i) buf[n++] = static_cast<uint8_t>(tick >> (8 * i));
  for (int i = 0; i < seat_count && i < 8; ++i) {
    const uint16_t len = row[i].length > 32 ? 32 : row[i].length;
    // The length is part of the sum, so the same bytes split differently between two seats give a
    // different checksum. It is at most 32, hence the zero high byte.
    buf[n++] = static_cast<uint8_t>(len);
    buf[n++] = 0;
    std::memcpy(buf + n, row[i].payload, len);
    n += len;
  }
  return znet_proto_checksum(buf, n);
}

void znet_s_input_reset(ZNetSession* s) {
  znet_ring_clear(s->local_ring);
  for (int i = 0; i < 8; ++i) znet_ring_clear(s->remote_ring[i]);
  for (int i = 0; i < 8; ++i) {
    s->contig_tip[i] = ZNET_NO_TICK;
    s->seat_ack_valid[i] = false;
    s->seat_ack[i] = 0;
  }
  for (auto& c : s->local_conf) c = {};
  for (auto& row : s->peer_conf)
    for (auto& c : row) c = {};
  s->bundle_sent = false;
}

// The sample of tick 0 is stored at tick delay, so the ticks before it would stay empty and
// admission would wait for them. With delay 3, ticks 0, 1 and 2 become neutral unless already
// held.
void znet_s_prime_neutral(ZNetSession* s) {
  for (uint32_t t = 0; t < s->delay; ++t)
    if (!znet_ring_get(s->local_ring, t, nullptr)) {
      const ZNetInputEntry e = neutral(t);
      znet_ring_store(s->local_ring, &e);
    }
}

void znet_s_send_bundle(ZNetSession* s) {
  if (s->observer || s->state != 3 || s->busy || s->send_suppress) return;
  const uint32_t D = s->delay;
  const uint32_t L = s->sim_tick + D;
  const uint64_t now = znet_s_now(s);
  // A new lead tick is sent at once; the same lead is repeated after 8 ms at the earliest. Callers
  // can therefore call this on each poll and get a paced retransmission.
  if (s->bundle_sent && s->bundle_lead == L && now - s->bundle_ms <= 7) return;
  // The bundle spans at least delay + 1 ticks, from sim_tick to the lead L. With sim 100, delay 4
  // and redundancy 3, R becomes 5 and start is 100.
  uint32_t R = s->cfg.redundancy ? s->cfg.redundancy : 1;
  if (R <= D) R = D + 1;
  int64_t start = static_cast<int64_t>(L) + 1 - R;
  if (start < 0) start = 0;
  const int n = s->cfg.seat_count;
  if (n == 2) {
    // With two seats the start moves back to the first unacknowledged tick, at most 64 ticks in
    // total. For L = 104, an ack of 90 starts at 91, while an ack of 30 is cut to 41.
    if (s->peer_ack < L) {
      int64_t a1 = static_cast<int64_t>(s->peer_ack) + 1;
      if (static_cast<int64_t>(L) + 1 > 64 && static_cast<int64_t>(s->peer_ack) + 65 <= L) a1 = L - 63;
      if (a1 < start) start = a1;
    }
  } else {
    // With more seats the slowest occupied peer sets the start. One without a usable ack pulls it
    // to 0, and the same limit of 64 ticks then applies.
    int64_t m = static_cast<int64_t>(L) + 1;
    for (int i = 0; i < n && i < 8; ++i) {
      if (is_local(s, i) || !znet_s_occupied(s, i)) continue;
      if (!s->seat_ack_valid[i] || s->seat_ack[i] == ZNET_NO_TICK)
        m = 0;
      else if (static_cast<int64_t>(s->seat_ack[i]) + 1 < m)
        m = static_cast<int64_t>(s->seat_ack[i]) + 1;
    }
    if (static_cast<int64_t>(L) + 1 > 64 && m + 64 <= L) m = L - 63;
    if (m < start) start = m;
  }
  const uint32_t ack = seat_high(s, (s->cfg.local_slot + 1) % n);
  uint32_t acks[8];
  // These acks carry the end of each seat's gapless run rather than its newest tick, so a hole
  // keeps the sender repeating from there.
  for (int i = 0; i < 8; ++i) acks[i] = ZNET_NO_TICK;
  for (int i = 0; i < n && i < 8; ++i)
    if (!is_local(s, i)) acks[i] = s->contig_tip[i];
  ZNetInputEntry batch[ZNET_MAX_INPUT_ENTRIES];
  int count = 0;
  bool sent = false;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  auto flush = [&]() {
    if (!count) return;
    const int len = n >= 3 ? znet_proto_encode_input_acks(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                          s->wire_slot, s->epoch, ack, batch, count, acks, n)
                           : znet_proto_encode_input(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                     s->wire_slot, s->epoch, ack, batch, count);
    if (len > 0) {
      znet_s_send(s, buf, len);
      ++s->bundles_sent;
      sent = true;
    }
    count = 0;
  };
  for (int64_t t = start; t <= static_cast<int64_t>(L); ++t) {
    // Ticks the ring does not hold are skipped. Flushing as soon as the batch is full keeps
    // batch[count] within the array for the next entry.
    if (!znet_ring_get(s->local_ring, static_cast<uint32_t>(t), &batch[count])) continue;
    if (++count == ZNET_MAX_INPUT_ENTRIES) flush();
  }
  flush();
  if (sent) {
    s->bundle_lead = L;
    s->bundle_sent = true;
    s->bundle_ms = now;
  }
}

void znet_s_on_input(ZNetSession* s, const ZNetMessage& m) {
  // Inputs from before a hard resync carry another epoch and would land on restarted tick numbers.
  if (m.epoch != s->epoch) return;
  const int from = m.sender_slot;
  const int n = s->cfg.seat_count;
  if (from < n && !is_local(s, from)) {
    const uint32_t W = s->cfg.redundancy + 8u;
    const uint32_t sim = s->sim_tick;
    // Computed in 64 bits so that the upper limit cannot wrap. With sim 100, delay 4 and
    // redundancy 3, W is 11 and the normal window is 89 to 115.
    const uint64_t high = static_cast<uint64_t>(sim) + s->delay + W;
    for (uint32_t i = 0; i < m.entry_count; ++i) {
      ZNetInputEntry e = m.entries[i];
      const uint32_t t = e.tick;
      bool accept = true;
      if (s->state == 3) {
        accept = t <= high && (sim <= W || t >= sim - W);
        if (!accept) {
          // Older ticks, down to 64 behind sim_tick, still pass if they are newer than what this
          // seat's ring holds, so a seat that fell far behind can be filled up again.
          const bool held_any = znet_ring_get(s->remote_ring[from], seat_high(s, from), nullptr);
          accept = (!held_any || t > seat_high(s, from)) && t <= high && (sim <= 64 || t >= sim - 64);
        }
      }
      // The first input stored for a tick stands; repeats from overlapping bundles are dropped.
      // This also keeps the arrival time below that of the first copy.
      if (!accept || znet_ring_get(s->remote_ring[from], t, nullptr)) continue;
      e.valid = 1;
      znet_ring_store(s->remote_ring[from], &e);
      if (n >= 3)
        while (znet_ring_get(s->remote_ring[from], s->contig_tip[from] + 1, nullptr)) ++s->contig_tip[from];
      s->arrival[from][t & 127] = {t, znet_s_now(s), true};
    }
  }
  if (n == 2) {
    // Acks move forward only, because a datagram that arrives out of order may carry an older one.
    if (m.ack_tick > s->peer_ack) s->peer_ack = m.ack_tick;
  } else if (from < n && from < 8 && znet_s_occupied(s, from) && m.ack_count == n && !s->observer) {
    const uint32_t v = m.acks[s->cfg.local_slot];
    if (!s->seat_ack_valid[from]) {
      s->seat_ack[from] = v;
      s->seat_ack_valid[from] = true;
    } else if (v != ZNET_NO_TICK && (s->seat_ack[from] == ZNET_NO_TICK || s->seat_ack[from] < v)) {
      s->seat_ack[from] = v;
    }
  }
}

void znet_s_on_input_confirm(ZNetSession* s, const ZNetMessage& m) {
  if (m.epoch != s->epoch || m.sender_slot >= s->cfg.seat_count) return;
  const uint32_t t = m.confirm_tick;
  // Stored even when the local row is not whole yet; prepare_confirm makes the comparison later.
  auto& pc = s->peer_conf[t & 127][m.sender_slot];
  pc = {t, m.confirm_checksum, true};
  const auto& lc = s->local_conf[t & 127];
  if (lc.present && lc.tick == t && lc.checksum != m.confirm_checksum)
    record_desync(s, t, lc.checksum, m.confirm_checksum);
}

void znet_s_on_delay_sync(ZNetSession* s, const ZNetMessage& m) {
  // A delay outside 2..20 is never sent by this library: ignore it.
  if (m.new_delay < 2 || m.new_delay > 20) return;
  // A change still ahead is scheduled, and being pending it is also repeated by this member's own
  // pump. One already due is applied now; a late repeat of an applied change sets the same delay
  // again and has no effect.
  if (s->state == 3 && static_cast<int32_t>(m.from_tick - s->sim_tick) > 0) {
    s->delay_pending = true;
    s->pending_delay = m.new_delay;
    s->pending_first = m.from_tick;
  } else {
    fill_delay_gap(s, s->delay, m.new_delay);
    s->delay = m.new_delay;
    s->cfg.input_delay = m.new_delay;
    s->delay_pending = false;
  }
}

void znet_s_pump_delay_sync(ZNetSession* s) {
  if (s->state != 3 || !s->delay_pending) return;
  const uint64_t now = znet_s_now(s);
  // Repeats the announcement about every 50 ms until the switch tick is reached, since a datagram
  // may be lost.
  if (s->delay_sync_ms == 0 || now - s->delay_sync_ms > 49) send_delay_sync(s, s->pending_delay, s->pending_first);
}

namespace {

// Confirmation upkeep around tick T: every confirmation of the window is
// sent again when it is due, or prepared.
void confirm_upkeep(ZNetSession* s, uint32_t T) {
  uint32_t W2 = s->delay + 8u + s->cfg.redundancy;
  // The window reaches 16 to 64 ticks back, because a peer that lags may still need old
  // confirmations. With delay 4 and redundancy 3 the sum 15 is raised to 16, so at tick 100 it
  // covers 84 to 104.
  W2 = W2 < 16 ? 16 : (W2 > 64 ? 64 : W2);
  const uint64_t now = znet_s_now(s);
  for (uint32_t t = T <= W2 ? 0 : T - W2; t <= T + s->delay; ++t) {
    auto& lc = s->local_conf[t & 127];
    if (lc.present && lc.tick == t) {
      if (lc.sent_ms == 0 || now - lc.sent_ms > 3) send_confirm(s, t, lc.checksum);
    } else {
      prepare_confirm(s, t);
    }
  }
}

}  // namespace

void znet_session_confirm_upkeep(ZNetSession* s) {
  if (!s || s->state != 3 || s->desync) return;
  confirm_upkeep(s, s->sim_tick);
}

void znet_session_confirm_fresh(ZNetSession* s) {
  if (!s || s->state != 3 || s->desync) return;
  // Same condition as in admission: no new confirmations while a transfer or probe holds the
  // session.
  if (s->busy && (znet_s_any_transfer_active(s) || s->probe.active)) return;
  for (uint32_t t = s->sim_tick; t <= s->sim_tick + s->delay; ++t) {
    const auto& lc = s->local_conf[t & 127];
    if (!(lc.present && lc.tick == t)) prepare_confirm(s, t);
  }
}

int znet_session_try_admit(ZNetSession* s, uint32_t T) {
  if (!s) return 0;
  if (s->state != 3 || znet_s_profile_blocks_admission(s)) return stall(s, ZNET_ADMIT_NOT_RUNNING);
  if (s->busy && (znet_s_any_transfer_active(s) || s->probe.active)) return stall(s, ZNET_ADMIT_STATE_XFER);
  if (T != s->sim_tick) return stall(s, ZNET_ADMIT_SIM_MISMATCH);
  if (s->desync) return stall(s, ZNET_ADMIT_DESYNC);
  const uint32_t D = s->delay;
  // After a delay decrease T + D is already held, so sampling pauses until the lead passes the old
  // one. Going from 6 to 3 at tick 100, ticks 103 to 105 exist and the next sample is taken at 103
  // for 106.
  if (!s->observer && !znet_ring_get(s->local_ring, T + D, nullptr)) {
    sample(s, T, T + D);
    znet_s_send_bundle(s);
  }
  // Runs before the wait checks, so a member that is itself stalled still repeats confirmations
  // its peers may be waiting for.
  confirm_upkeep(s, T);
  const uint64_t now = znet_s_now(s);
  if (!s->observer && !znet_ring_get(s->local_ring, T, nullptr)) {
    znet_s_send_bundle(s);
    return stall(s, ZNET_ADMIT_WAIT_LOCAL);
  }
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i) {
    if (is_local(s, i) || !znet_s_occupied(s, i)) continue;
    if (!znet_ring_get(s->remote_ring[i], T, nullptr)) {
      // The stalled paths send the bundle again because the peers may be stuck on a lost input of
      // ours.
      znet_s_send_bundle(s);
      return stall(s, ZNET_ADMIT_WAIT_REMOTE);
    }
  }
  ZNetInputEntry row[8];
  collect_row(s, T, row);
  if (!prepare_confirm(s, T)) return stall(s, s->desync ? ZNET_ADMIT_DESYNC : ZNET_ADMIT_WAIT_CONFIRM);
  // The row of T may be fine while the upkeep above found a mismatch at another tick of its
  // window.
  if (s->desync) return stall(s, ZNET_ADMIT_DESYNC);
  const uint32_t sum = s->local_conf[T & 127].checksum;
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i) {
    if (is_local(s, i) || !znet_s_occupied(s, i)) continue;
    const auto& pc = s->peer_conf[T & 127][i];
    if (!pc.present || pc.tick != T || pc.checksum != sum) {
      prepare_confirm(s, T);
      znet_s_send_bundle(s);
      return stall(s, ZNET_ADMIT_WAIT_CONFIRM);
    }
  }
  // Reached with a whole row and matching confirmations from the occupied remote seats. sim_tick
  // stays as it is; the owner must call znet_session_advance before asking for the next tick.
  s->cb.publish(T, row, s->cfg.seat_count, s->cb.user);
  if (s->stall_start_ms) {
    s->current_stall_ms = static_cast<uint32_t>(now - s->stall_start_ms);
    if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
    s->stall_start_ms = 0;
  }
  ++s->admitted;
  s->stall_code = 0;
  s->consecutive_stalls = 0;
  return 1;
}

const char* znet_admit_stall_name(uint32_t code) {
  // Indexed by code, so the order must follow ZNetAdmitStall.
  static const char* const names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                      "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
  return code < 8 ? names[code] : "unknown";
}

void znet_session_advance(ZNetSession* s) {
  if (!s) return;
  ++s->sim_tick;
  apply_pending(s);
}

void znet_session_set_sim_tick(ZNetSession* s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  apply_pending(s);
}

uint8_t znet_session_committed_delay(const ZNetSession* s) { return s ? s->delay : 0; }

int znet_session_request_delay_change(ZNetSession* s, int delay) {
  if (!s || s->state != 3) return 0;
  if (delay < 2) delay = 2;
  if (delay > 20) delay = 20;
  // The switch lies far enough ahead for the announcement to reach the peers first: at sim 100
  // with delay 3 it is tick 114.
  const uint32_t F = s->sim_tick + 8u + 2u * s->delay;
  if (!s->delay_pending) {
    if (delay == s->delay) return 0;
    s->delay_pending = true;
    s->pending_delay = static_cast<uint8_t>(delay);
    s->pending_first = F;
    send_delay_sync(s, s->pending_delay, F);
    return 1;
  }
  // Asking again for the delay already pending repeats the announcement with its original tick, so
  // repeated requests do not postpone the switch. A different value replaces it and gets a new
  // tick.
  if (static_cast<int32_t>(s->pending_first - s->sim_tick) > 0 && s->pending_delay == delay) {
    send_delay_sync(s, s->pending_delay, s->pending_first);
    return 1;
  }
  s->pending_delay = static_cast<uint8_t>(delay);
  s->pending_first = F;
  send_delay_sync(s, s->pending_delay, F);
  return 1;
}

int znet_session_prepare_local_tip(ZNetSession* s, uint32_t T) {
  if (!s || s->state != 3 || T != s->sim_tick || s->observer) return 0;
  bool sampled = false;
  ZNetInputEntry e{};
  for (uint32_t t = T; t <= T + s->delay; ++t) {
    if (znet_ring_get(s->local_ring, t, nullptr)) continue;
    // One sample serves all the holes from T to T + delay, and the callback is not called when
    // there are none.
    if (!sampled) {
      s->cb.sample_local(T, &e, s->cb.user);
      if (e.length > ZNET_MAX_PAYLOAD) e.length = ZNET_MAX_PAYLOAD;
      e.valid = 1;
      sampled = true;
    }
    e.tick = t;
    znet_ring_store(s->local_ring, &e);
  }
  znet_s_send_bundle(s);
  return 1;
}

void znet_session_prime_delay_inputs(ZNetSession* s, const uint8_t* payload, int length) {
  if (!s || !payload || length < 1 || length > 32 || s->state != 3) return;
  // Overwrites ticks already held. Tick sim_tick + delay is left out, as the next admission
  // samples it.
  for (uint32_t t = s->sim_tick; t < s->sim_tick + s->delay; ++t) {
    ZNetInputEntry e{};
    e.tick = t;
    e.length = static_cast<uint16_t>(length);
    std::memcpy(e.payload, payload, static_cast<size_t>(length));
    e.valid = 1;
    znet_ring_store(s->local_ring, &e);
  }
  s->bundle_sent = false;
  s->send_suppress = false;
  const bool busy = s->busy;
  // znet_s_send_bundle refuses to send while busy, so the flag is lifted for this one call and
  // then restored. The send suppression cleared above stays off.
  s->busy = false;
  znet_s_send_bundle(s);
  s->busy = busy;
}

int znet_session_peek_input(const ZNetSession* s, int slot, uint32_t tick, ZNetInputEntry* out) {
  if (!s || slot < 0 || slot >= s->cfg.seat_count) return 0;
  const ZNetInputEntry* ring = is_local(s, slot) ? s->local_ring : s->remote_ring[slot];
  return znet_ring_get(ring, tick, out) ? 1 : 0;
}

int znet_session_peek_remote_input(const ZNetSession* s, int slot, uint32_t tick, ZNetInputEntry* out) {
  if (!s || slot < 0 || slot >= s->cfg.seat_count || is_local(s, slot)) return 0;
  // An empty seat counts as a present neutral input, so a caller does not wait for it.
  if (slot >= 8 || !znet_s_occupied(s, slot)) {
    if (out) *out = neutral(tick);
    return 1;
  }
  return znet_ring_get(s->remote_ring[slot], tick, out) ? 1 : 0;
}

uint32_t znet_session_newest_input_tick(const ZNetSession* s) {
  if (!s) return 0;
  uint32_t newest = s->observer ? 0 : znet_ring_highest_valid(s->local_ring);
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i) {
    if (is_local(s, i) || !znet_s_occupied(s, i)) continue;
    const uint32_t high = seat_high(s, i);
    if (high > newest) newest = high;
  }
  return newest;
}

int znet_session_remote_tip(const ZNetSession* s, int slot, uint32_t* tick) {
  if (!s || slot < 0 || slot >= s->cfg.seat_count || slot >= 8 || is_local(s, slot) || !znet_s_occupied(s, slot))
    return 0;
  if (tick) *tick = seat_high(s, slot);
  return 1;
}

int64_t znet_session_remote_arrival_age_ms(ZNetSession* s, int slot, uint32_t tick) {
  if (!s || slot < 0 || slot >= s->cfg.seat_count || slot >= 8 || is_local(s, slot)) return -1;
  const auto& a = s->arrival[slot][tick & 127];
  // Ticks 128 apart share a slot (5 and 133, for example), so the stored tick must match.
  if (!a.valid || a.tick != tick) return -1;
  const uint64_t now = znet_s_now(s);
  return now > a.ms ? static_cast<int64_t>(now - a.ms) : 0;
}

int znet_session_input_desync(const ZNetSession* s, uint32_t* tick, uint32_t* local, uint32_t* remote) {
  if (!s || !s->desync) return 0;
  if (tick) *tick = s->desync_tick;
  if (local) *local = s->desync_local;
  if (remote) *remote = s->desync_remote;
  return 1;
}

void znet_session_hard_resync(ZNetSession* s) {
  if (!s) return;
  znet_s_input_reset(s);
  // Old inputs and confirmations are rejected by their epoch from here on, so the peers must make
  // the same step for their messages to be accepted.
  ++s->epoch;
  s->desync = false;
  s->delay_pending = false;
  s->sim_tick = 0;
  s->peer_ack = 0;
  znet_s_clear_rb_queues(s);
  s->last_sender = -1;
  // Bundles stay off until znet_session_prime_delay_inputs or znet_session_set_input_send_suppress
  // turns them on again.
  s->send_suppress = true;
}

void znet_session_set_input_send_suppress(ZNetSession* s, int on) {
  if (s) s->send_suppress = on != 0;
}

void znet_session_clear_remote_inputs(ZNetSession* s) {
  if (!s) return;
  for (int i = 0; i < 8; ++i) {
    znet_ring_clear(s->remote_ring[i]);
    s->seat_ack_valid[i] = false;
    s->seat_ack[i] = 0;
    // Cleared together with the ring, because this value is sent as our ack and would otherwise
    // claim ticks no longer held.
    s->contig_tip[i] = ZNET_NO_TICK;
  }
  s->peer_ack = 0;
}
