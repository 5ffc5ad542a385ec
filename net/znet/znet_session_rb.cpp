// The rollback control channel (bounded per-type queues for the game
// side), side messages (mod set texts, serial-port transfers) and the title
// profile negotiation.
#include <cstdio>
#include <cstring>

#include "net/znet/znet_session_internal.h"

namespace {

constexpr uint32_t kProfileMul = 0x9E3779B1u;  // odd; identical in every member

// Both comparisons work across the wrap of a 32-bit counter: later(2, 0xFFFFFFFF) computes 3 and
// is true. They hold while the two values are less than 2^31 apart.
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
bool older(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Reports the first drop and then each 64th, so a game side that stopped draining does not flood
// stderr; rb_dropped still counts the ones between.
void count_drop(ZNetSession* s, const char* name) {
  ++s->rb_dropped;
  if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0)
    std::fprintf(stderr,
                 "zelvar_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host "
                 "is not draining rb_* messages between pumps\n",
                 name, 32, s->rb_dropped);
}

// The full rule shared by SEAL_ROWS, BASELINE and POST: evict entries older
// than the new epoch id from the front until 31 remain; false when the
// oldest is not older (the message is dropped).
template <typename Q>
bool make_room_by_epoch(Q& q, uint32_t epoch_id) {
  // Stops at 31 so that one of the 32 slots is free for the caller's push. With a full queue whose
  // oldest epoch is 5, a message of epoch 7 evicts that entry, while one of epoch 5 returns false.
  while (q.count > 31) {
    if (!older(q.at(0).epoch_id, epoch_id)) return false;
    q.pop();
  }
  return true;
}

// Takes the encoder's result directly, so a negative n (encoding failed) ends here. The tag step
// gets the buffer's full size and returns the new length, which is what must be sent. A return of
// 0 means the message was passed on, not that it arrived.
int send_rb(ZNetSession* s, uint8_t* buf, int n) {
  if (n < 0) return -1;
  n = znet_proto_tag_rb_epoch(buf, n, ZNET_MAX_DATAGRAM, s->epoch);
  if (n < 0 || n > ZNET_MAX_DATAGRAM) return -1;
  znet_s_send(s, buf, n);
  return 0;
}

// Mixes in the four bytes from lowest to highest by shifting, not by reading memory, so members
// with different byte orders get the same hash.
void fold(uint32_t* h, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    *h ^= (word >> (8 * i)) & 0xFFu;
    *h *= 16777619u;
  }
}

// Makes the choice from data that the members share, with no vote: each one that holds the same
// offers computes the same level and digest. Called after each accepted offer and does nothing
// until the last one is in.
void try_choice(ZNetSession* s) {
  auto& p = s->prof;
  // A nonzero committed means the choice was already made, so repeated offers cannot compute it
  // again and wipe the commitments collected since.
  if (!p.active || p.failed || p.committed != 0 || (p.offers & p.expected) != p.expected) return;
  uint32_t h = 0x811C9DC5u;
  fold(&h, p.round_id);
  h = (h ^ s->cfg.seat_count) * kProfileMul;
  fold(&h, p.expected);
  uint32_t caps = 0xFFFFFFFFu;
  // Seats are visited in ascending order, not in order of arrival; the hash depends on order, so
  // members would otherwise disagree.
  for (int i = 0; i < 8; ++i) {
    if (!(p.expected >> i & 1u)) continue;
    h = (h ^ static_cast<uint32_t>(i)) * kProfileMul;
    for (int w = 0; w < 4; ++w) fold(&h, p.offer[i].words[w]);
    // Keeps just the capability bits that each expected seat offered.
    caps &= p.offer[i].words[2];
  }
  // Bit 0 must be shared by all; without it there is no common ground and the round fails.
  if (!(caps & 1u)) {
    p.failed = true;
    return;
  }
  // The level is the highest shared bit above bit 0. Offers 0x0F and 0x07 leave caps = 0x07 and
  // give level 2; caps = 0x01 gives level 0, which is still a success.
  uint32_t level = 0;
  for (int b = 31; b >= 1; --b)
    if (caps >> b & 1u) {
      level = static_cast<uint32_t>(b);
      break;
    }
  p.level = level;
  p.digest = (h ^ level) * kProfileMul;
  // Our own seat is counted as committed and acknowledged here, because on_profile ignores
  // messages from the local seat.
  p.committed = p.acked = 1u << s->cfg.local_slot;
  p.changed = true;
}

// Handles offers (kind 7) and commitments (kind 8). Messages from seats outside the round are
// ignored, but a contradiction from an expected seat sets failed, after which this handler and the
// pump do nothing more.
void on_profile(ZNetSession* s, const ZNetMessage& m) {
  auto& p = s->prof;
  const int from = m.sender_slot;
  if (!p.active || p.failed || from >= s->cfg.seat_count || from >= 8 || from == s->cfg.local_slot ||
      !(p.expected >> from & 1u))
    return;
  if (m.rb_words[0] != p.round_id || m.rb_byte_b != 0) {
    p.failed = true;
    return;
  }
  if (m.rb_kind == 7) {
    // The fourth offer word travels in a single byte, which is why beginning a round refuses
    // values of 256 and more.
    ZNetProfileOffer o{{m.rb_words[1], m.rb_words[2], m.rb_words[3], m.rb_byte_a}};
    // Offers are resent by timer, so an identical copy is normal; a changed offer in the same
    // round would alter the digest and fails it.
    if (!(o.words[2] & 1u) || ((p.offers >> from & 1u) && std::memcmp(&o, &p.offer[from], sizeof(o)) != 0)) {
      p.failed = true;
      return;
    }
    p.offer[from] = o;
    p.offers |= 1u << from;
    try_choice(s);
    return;
  }
  // A commitment that overtakes an offer cannot be checked yet, so it is skipped; the sender
  // repeats its messages while its round is unsettled.
  if ((p.offers & p.expected) != p.expected) return;
  const uint32_t listed = m.rb_words[3];
  // Level and digest must equal our own result, which shows that both sides saw the same offers.
  // The listed mask has to include the sender itself and no seat outside the round.
  if (m.rb_words[1] != p.level || m.rb_words[2] != p.digest || m.rb_byte_a != 0 || !(listed >> from & 1u) ||
      (listed & ~p.expected)) {
    p.failed = true;
    return;
  }
  // The first commitment from a seat changes the mask we announce, so the next pump sends it
  // without waiting for the timer.
  if (!(p.committed >> from & 1u)) p.changed = true;
  p.committed |= 1u << from;
  // The sender listing our seat proves that our commitment reached it.
  if (listed >> s->cfg.local_slot & 1u) p.acked |= 1u << from;
}

}  // namespace

// Empties the queues only; the drop counter, side messages and profile round keep their state.
void znet_s_clear_rb_queues(ZNetSession* s) {
  s->q_sync.clear();
  s->q_seal.clear();
  s->q_baseline.clear();
  s->q_post.clear();
  s->q_commit.clear();
  s->q_resolved.clear();
}

// A session that never began a round is not held back; a failed round blocks for as long as it
// stays active.
bool znet_s_profile_blocks_admission(const ZNetSession* s) {
  return s->prof.active && (s->prof.failed || (s->prof.committed & s->prof.expected) != s->prof.expected);
}

// Sorts each message into the queue of its type, where it waits for the matching take call.
// Repeats are merged while the first copy is still queued; after it has been taken, another copy
// is queued as new.
void znet_s_on_rb_msg(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (from == s->wire_slot) return;
  // Applies to SYNC, BASELINE and POST only. Seal rows, frame commits, resolved ticks and the
  // profile messages are accepted whatever the filter says.
  const bool filter = s->peer_filter < 0 || from == s->peer_filter;
  switch (m.type) {
    case ZNET_MSG_RB_SYNC: {
      // Kinds 7 and 8 are reserved for the profile negotiation and never reach the game side
      // through q_sync.
      if (m.rb_kind == 7 || m.rb_kind == 8) {
        on_profile(s, m);
        return;
      }
      if (!filter) return;
      ZNetRbSyncEntry e{{m.rb_words[0], m.rb_words[1], m.rb_words[2], m.rb_words[3]},
                        m.rb_byte_a, m.rb_kind, m.rb_byte_b, from};
      for (int i = 0; i < s->q_sync.count; ++i) {
        const ZNetRbSyncEntry& q = s->q_sync.at(i);
        if (std::memcmp(q.w, e.w, sizeof(e.w)) == 0 && q.a == e.a && q.kind == e.kind && q.b == e.b &&
            q.sender == e.sender)
          return;
      }
      // SYNC entries carry no epoch to rank them by age, so a full queue refuses the new message
      // instead of evicting an old one.
      if (s->q_sync.full()) return count_drop(s, "RB_SYNC");
      s->q_sync.push(e);
      return;
    }
    case ZNET_MSG_RB_SEAL_ROWS: {
      // Sender, epoch, tick range, seat, first index and count identify a batch; the rows
      // themselves are not compared.
      for (int i = 0; i < s->q_seal.count; ++i) {
        const ZNetRbSealEntry& q = s->q_seal.at(i);
        if (q.sender == from && q.epoch_id == m.seal_epoch_id && q.base == m.seal_base_tick &&
            q.target == m.seal_target_tick && q.seat == m.seal_seat && q.first == m.seal_first_index &&
            q.count == m.seal_count)
          return;
      }
      if (!make_room_by_epoch(s->q_seal, m.seal_epoch_id)) return count_drop(s, "RB_SEAL_ROWS");
      ZNetRbSealEntry e{};
      e.epoch_id = m.seal_epoch_id;
      e.base = m.seal_base_tick;
      e.target = m.seal_target_tick;
      e.first = m.seal_first_index;
      e.seat = m.seal_seat;
      e.count = m.seal_count;
      std::memcpy(e.rows, m.seal_rows, sizeof(ZNetSealRow) * m.seal_count);
      e.sender = from;
      s->q_seal.push(e);
      return;
    }
    case ZNET_MSG_RB_BASELINE: {
      if (!filter) return;
      for (int i = 0; i < s->q_baseline.count; ++i) {
        // A repeat with the same sender, epoch and load tick overwrites the values in place, so
        // the game side takes the newest digest and ready value while the entry keeps its
        // position.
        ZNetRbBaselineEntry& q = s->q_baseline.at(i);
        if (q.sender == from && q.epoch_id == m.rb_epoch_id && q.load_tick == m.rb_tick) {
          q.digest = m.rb_digest;
          q.ready = m.rb_ready;
          q.av = m.rb_av_digest;
          q.aux = m.rb_aux_digest;
          return;
        }
      }
      if (!make_room_by_epoch(s->q_baseline, m.rb_epoch_id)) return count_drop(s, "RB_BASELINE");
      s->q_baseline.push({m.rb_epoch_id, m.rb_tick, m.rb_digest, m.rb_ready, m.rb_av_digest, m.rb_aux_digest, from});
      return;
    }
    case ZNET_MSG_RB_POST: {
      if (!filter) return;
      for (int i = 0; i < s->q_post.count; ++i) {
        // Updated in place like a baseline, but keyed by the posted tick.
        ZNetRbPostEntry& q = s->q_post.at(i);
        if (q.sender == from && q.epoch_id == m.rb_epoch_id && q.tick == m.rb_tick) {
          q.digest = m.rb_digest;
          q.av = m.rb_av_digest;
          q.flag = m.rb_flag;
          return;
        }
      }
      if (!make_room_by_epoch(s->q_post, m.rb_epoch_id)) return count_drop(s, "RB_POST");
      s->q_post.push({m.rb_epoch_id, m.rb_tick, m.rb_digest, m.rb_av_digest, m.rb_flag, from});
      return;
    }
    case ZNET_MSG_RB_FRAME_COMMIT:
      // A full commit queue gives up its oldest entry for the new one, and this is not counted in
      // rb_dropped.
      if (s->q_commit.full()) s->q_commit.pop();
      s->q_commit.push({m.rb_tick, m.rb_digest, from});
      return;
    case ZNET_MSG_RB_RESOLVED:
      for (int i = 0; i < s->q_resolved.count; ++i) {
        ZNetRbResolvedEntry& q = s->q_resolved.at(i);
        // One entry per sender holds the highest tick it reported, so a delayed older message
        // cannot move it back. After tick 120, a late 118 changes nothing.
        if (q.sender == from) {
          if (later(m.rb_tick, q.tick)) q.tick = m.rb_tick;
          return;
        }
      }
      if (s->q_resolved.full()) return count_drop(s, "RB_RESOLVED");
      s->q_resolved.push({m.rb_tick, from});
      return;
    default:
      return;
  }
}

void znet_s_on_side_msg(ZNetSession* s, const ZNetMessage& m) {
  switch (m.type) {
    case ZNET_MSG_SIO_MULTI_XFER: {
      // With 32 entries waiting, the oldest is discarded so that the newest transfer is kept.
      if (s->sio_count == 32) {
        s->sio_head = (s->sio_head + 1) % 32;
        --s->sio_count;
      }
      auto& e = s->sio[(s->sio_head + s->sio_count) % 32];
      e = {m.sio_a, m.sio_b, m.sio_c, m.sio_d};
      ++s->sio_count;
      return;
    }
    case ZNET_MSG_MODSET:
      std::memcpy(s->modset, m.text, m.text_len);
      s->modset[m.text_len] = '\0';
      // There is one text slot: a new mod set replaces one that was not taken yet.
      s->modset_pending = true;
      return;
    case ZNET_MSG_MODSET_ACK:
      if (m.sender_slot >= 8) return;
      s->modset_ack[m.sender_slot].result = m.modset_result;
      std::memcpy(s->modset_ack[m.sender_slot].text, m.text, m.text_len);
      s->modset_ack[m.sender_slot].text[m.text_len] = '\0';
      // One answer is kept per seat, and a second from the same seat before it is taken replaces
      // the first.
      s->modset_ack_mask |= 1u << m.sender_slot;
      return;
    default:
      return;
  }
}

// Sends our offer, and our commitment once there is one, until the peers have listed us. Runs only
// in state 3, although a round must begin in state 0, so the first messages wait until then.
void znet_s_pump_profiles(ZNetSession* s) {
  auto& p = s->prof;
  if (s->state != 3 || !p.active || p.failed) return;
  if (!p.changed && (p.acked & p.expected) == p.expected) return;
  const uint64_t now = znet_s_now(s);
  // Unchanged messages are repeated at most every 100 ms; a change or a first send (sent_ms 0)
  // goes out at once.
  if (!p.changed && p.sent_ms != 0 && now - p.sent_ms < 100) return;
  // The offer is repeated even after the choice, since a peer that missed it cannot check our
  // commitment.
  const ZNetProfileOffer& o = p.offer[s->cfg.local_slot];
  znet_session_send_rb_sync(s, p.round_id, o.words[0], o.words[1], o.words[2], static_cast<uint8_t>(o.words[3]), 7,
                            0);
  // Carries the whole committed mask, not just our seat: with seats 0 and 1 committed it sends 3,
  // and seat 1 learns from bit 1 that its own commitment arrived.
  if (p.committed) znet_session_send_rb_sync(s, p.round_id, p.level, p.digest, p.committed, 0, 8, 0);
  p.changed = false;
  p.sent_ms = now;
}

// ---- sending

int znet_session_send_rb_sync(ZNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t a,
                              uint8_t kind, uint8_t b) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf, znet_proto_encode_rb_sync(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   w0, w1, w2, w3, a, kind, b));
}

int znet_session_send_rb_seal_rows(ZNetSession* s, uint32_t epoch_id, uint32_t base, uint32_t target, uint8_t seat,
                                   uint32_t first, const ZNetInputFrame* frames, int count) {
  if (!s || s->state != 3 || !frames || count < 0) return -1;
  // Frames beyond the limit are cut off and the call still returns 0, so the caller has to send
  // the rest in another call with a higher first.
  if (count > ZNET_MAX_SEAL_ROWS) count = ZNET_MAX_SEAL_ROWS;
  ZNetSealRow rows[ZNET_MAX_SEAL_ROWS];
  // Rows carry no tick of their own. The taking side rebuilds it as first plus the index, so the
  // frames must be consecutive and start at first.
  for (int i = 0; i < count; ++i)
    rows[i] = {frames[i].buttons, frames[i].stick_x, frames[i].stick_y,  frames[i].pad_type,
               frames[i].invented, frames[i].valid,  frames[i].stick2_x, frames[i].stick2_y};
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf, znet_proto_encode_rb_seal_rows(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                        s->wire_slot, epoch_id, base, target, seat, first, rows, count));
}

int znet_session_send_rb_baseline(ZNetSession* s, uint32_t epoch_id, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t av, uint32_t aux) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf, znet_proto_encode_rb_baseline(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                       s->wire_slot, epoch_id, load_tick, digest, ready, av, aux));
}

int znet_session_send_rb_post(ZNetSession* s, uint32_t epoch_id, uint32_t tick, uint32_t digest, uint32_t av,
                              uint8_t flag) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf, znet_proto_encode_rb_post(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   epoch_id, tick, digest, av, flag));
}

int znet_session_send_rb_frame_commit(ZNetSession* s, uint32_t tick, uint32_t digest) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf, znet_proto_encode_rb_frame_commit(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                           s->wire_slot, tick, digest));
}

int znet_session_send_rb_resolved(ZNetSession* s, uint32_t tick) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  return send_rb(s, buf,
                 znet_proto_encode_rb_resolved(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

// ---- taking

int znet_session_take_rb_sync(ZNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3, uint8_t* a,
                              uint8_t* kind, uint8_t* b) {
  // Returns 0 when nothing waits, else 1 with the oldest entry. As in the other rb take calls,
  // null out-pointers skip a field and the entry is consumed either way.
  if (!s || s->q_sync.count == 0) return 0;
  const ZNetRbSyncEntry e = s->q_sync.at(0);
  s->q_sync.pop();
  if (w0) *w0 = e.w[0];
  if (w1) *w1 = e.w[1];
  if (w2) *w2 = e.w[2];
  if (w3) *w3 = e.w[3];
  if (a) *a = e.a;
  if (kind) *kind = e.kind;
  if (b) *b = e.b;
  s->last_sender = e.sender;
  return 1;
}

int znet_session_take_rb_seal_rows(ZNetSession* s, uint32_t* epoch_id, uint32_t* base, uint32_t* target,
                                   uint8_t* seat, uint32_t* first, ZNetInputFrame* frames, int* count) {
  if (!s || s->q_seal.count == 0) return 0;
  const ZNetRbSealEntry e = s->q_seal.at(0);
  s->q_seal.pop();
  if (epoch_id) *epoch_id = e.epoch_id;
  if (base) *base = e.base;
  if (target) *target = e.target;
  if (seat) *seat = e.seat;
  if (first) *first = e.first;
  if (count) *count = e.count;
  // The array needs space for count rows, at most the 24 that an entry holds. With null the rows
  // are gone, as the entry has already been popped.
  if (frames)
    for (int i = 0; i < e.count; ++i) {
      ZNetInputFrame& f = frames[i];
      // With first = 100, the row at index 2 becomes tick 102.
      f.tick = e.first + static_cast<uint32_t>(i);
      f.buttons = e.rows[i].buttons;
      f.stick_x = e.rows[i].stick_x;
      f.stick_y = e.rows[i].stick_y;
      f.pad_type = e.rows[i].pad_type;
      f.invented = e.rows[i].invented;
      f.valid = e.rows[i].valid;
      f.stick2_x = e.rows[i].stick2_x;
      f.stick2_y = e.rows[i].stick2_y;
    }
  s->last_sender = e.sender;
  return 1;
}

int znet_session_take_rb_baseline(ZNetSession* s, uint32_t* epoch_id, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* av, uint32_t* aux) {
  if (!s || s->q_baseline.count == 0) return 0;
  const ZNetRbBaselineEntry e = s->q_baseline.at(0);
  s->q_baseline.pop();
  if (epoch_id) *epoch_id = e.epoch_id;
  if (load_tick) *load_tick = e.load_tick;
  if (digest) *digest = e.digest;
  if (ready) *ready = e.ready;
  if (av) *av = e.av;
  if (aux) *aux = e.aux;
  s->last_sender = e.sender;
  return 1;
}

int znet_session_take_rb_post(ZNetSession* s, uint32_t* epoch_id, uint32_t* tick, uint32_t* digest, uint32_t* av,
                              uint8_t* flag) {
  if (!s || s->q_post.count == 0) return 0;
  const ZNetRbPostEntry e = s->q_post.at(0);
  s->q_post.pop();
  if (epoch_id) *epoch_id = e.epoch_id;
  if (tick) *tick = e.tick;
  if (digest) *digest = e.digest;
  if (av) *av = e.av;
  if (flag) *flag = e.flag;
  s->last_sender = e.sender;
  return 1;
}

int znet_session_take_rb_frame_commit(ZNetSession* s, uint32_t* tick, uint32_t* digest) {
  if (!s || s->q_commit.count == 0) return 0;
  const ZNetRbCommitEntry e = s->q_commit.at(0);
  s->q_commit.pop();
  if (tick) *tick = e.tick;
  if (digest) *digest = e.digest;
  s->last_sender = e.sender;
  return 1;
}

int znet_session_take_rb_resolved(ZNetSession* s, uint32_t* tick) {
  if (!s || s->q_resolved.count == 0) return 0;
  const ZNetRbResolvedEntry e = s->q_resolved.at(0);
  s->q_resolved.pop();
  if (tick) *tick = e.tick;
  s->last_sender = e.sender;
  return 1;
}

// Names the sender of the latest successful take, including a mod set answer, so it has to be read
// before the next take.
int znet_session_rb_last_take_from(const ZNetSession* s) { return s ? s->last_sender : -1; }
uint32_t znet_session_rb_ctrl_dropped(const ZNetSession* s) { return s ? s->rb_dropped : 0; }
// Any negative slot means no filter. Entries already queued stay; the setting affects messages
// that arrive later, and also limits state transfers and probes to that seat.
void znet_session_set_rb_peer_slot(ZNetSession* s, int slot) {
  if (s) s->peer_filter = slot < 0 ? -1 : slot;
}

// ---- side messages

int znet_session_send_modset(ZNetSession* s, const char* text) {
  if (!s || s->state != 3 || !text) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  const int n = znet_proto_encode_modset(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, text);
  if (n < 0) return -1;
  znet_s_send(s, buf, n);
  return 0;
}

int znet_session_take_modset(ZNetSession* s, char* buffer, int capacity) {
  if (!s || !s->modset_pending) return 0;
  // Cleared before the size test, so a text that does not fit is given up and not offered again.
  // The buffer needs one byte more than the text for its terminator.
  s->modset_pending = false;
  const size_t len = std::strlen(s->modset);
  if (!buffer || capacity <= 0 || len >= static_cast<size_t>(capacity)) return 0;
  std::memcpy(buffer, s->modset, len + 1);
  return 1;
}

int znet_session_send_modset_ack(ZNetSession* s, uint8_t result, const char* text) {
  if (!s || s->state != 3) return -1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  const int n =
      znet_proto_encode_modset_ack(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, result, text);
  if (n < 0) return -1;
  znet_s_send(s, buf, n);
  return 0;
}

int znet_session_take_modset_ack(ZNetSession* s, uint8_t* result, char* buffer, int capacity) {
  if (!s || !s->modset_ack_mask) return 0;
  // Hands out one answer per call, lowest seat first, so callers repeat until 0. A text too long
  // for the buffer is shortened.
  for (int i = 0; i < 8; ++i) {
    if (!(s->modset_ack_mask >> i & 1u)) continue;
    s->modset_ack_mask &= ~(1u << i);
    s->last_sender = i;
    if (result) *result = s->modset_ack[i].result;
    if (buffer && capacity > 0) {
      std::snprintf(buffer, static_cast<size_t>(capacity), "%s", s->modset_ack[i].text);
    }
    return 1;
  }
  return 0;
}

int znet_session_send_sio_multi_xfer(ZNetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  // Unlike the rb messages, this is also allowed in state 2, provided a transport exists.
  if (!s || s->transport.kind == ZNET_TRANSPORT_NONE || (s->state != 2 && s->state != 3)) return -1;
  uint8_t buf[32];
  const int n = znet_proto_encode_sio_multi_xfer(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, a,
                                                 b, c, d);
  if (n < 0) return -1;
  // Sent twice so that the loss of one datagram does not lose the transfer. The receiving ring
  // does not merge equal entries, so a poller can see both copies.
  znet_s_send(s, buf, n);
  znet_s_send(s, buf, n);
  return 0;
}

int znet_session_poll_sio_multi_xfer(ZNetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d) {
  if (!s || s->sio_count == 0) return 0;
  const auto& e = s->sio[s->sio_head];
  if (a) *a = e.a;
  if (b) *b = e.b;
  if (c) *c = e.c;
  if (d) *d = e.d;
  s->sio_head = (s->sio_head + 1) % 32;
  --s->sio_count;
  return 1;
}

// ---- profile negotiation

int znet_session_profiles_begin(ZNetSession* s, uint32_t round_id, const ZNetProfileOffer* offer) {
  // Only one round can be active, and the offer must have bit 0 of its third word set, the same
  // bit that the common choice requires.
  if (!s || !offer || round_id == 0 || !(offer->words[2] & 1u) || offer->words[3] >= 256 || s->prof.active)
    return -1;
  const int local = s->cfg.local_slot;
  if (local > 7 || local >= s->cfg.seat_count || !znet_s_occupied(s, local)) return -1;
  // A round has to begin before the session leaves state 0 and before the first tick, so that it
  // can hold back admission from the start.
  if (s->state != 0 || s->sim_tick != 0) return -1;
  auto& p = s->prof;
  p = {};
  // The round waits for each seat occupied at this moment, our own included.
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i)
    if (znet_s_occupied(s, i)) p.expected |= 1u << i;
  p.round_id = round_id;
  p.offer[local] = *offer;
  p.offers = 1u << local;
  p.active = true;
  p.changed = true;
  // When our seat is the only one expected, the choice is complete here and the status call
  // returns 1 straight away.
  try_choice(s);
  return 0;
}

int znet_session_profiles_status(const ZNetSession* s, uint32_t* level, uint32_t* digest) {
  // Returns -1 without a round or after a failure, 0 while commitments are outstanding, and 1 once
  // each expected seat has committed to the same result.
  if (!s || !s->prof.active || s->prof.failed) return -1;
  if ((s->prof.committed & s->prof.expected) != s->prof.expected) return 0;
  if (level) *level = s->prof.level;
  if (digest) *digest = s->prof.digest;
  return 1;
}

int znet_session_profiles_peer(const ZNetSession* s, int slot, ZNetProfileOffer* offer) {
  if (!s || slot < 0 || slot > 7 || !(s->prof.offers >> slot & 1u)) return 0;
  if (offer) *offer = s->prof.offer[slot];
  return 1;
}
