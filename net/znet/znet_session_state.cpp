// State transfer (one blob of up to 8 MiB, chunked, acknowledged and flow
// controlled) and state probes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/znet/znet_session_internal.h"

namespace {

constexpr uint32_t kChunk = ZNET_STATE_CHUNK;
// 8 MiB in pieces of 1120 bytes is 7489.8, rounded up to 7490; the inbound bitmap has a bit for
// each of them.
constexpr uint32_t kMaxChunks = 7490;

bool filter_ok(const ZNetSession* s, int sender) { return s->peer_filter < 0 || sender == s->peer_filter; }

// Op 5 is the one upload, from a seat other than 0 to the host; the other valid ops go from the
// host outwards.
bool dir_ok_send(const ZNetSession* s, uint8_t op) {
  if (op == 5) return s->cfg.local_slot != 0;
  if (op <= 4 || op == 6) return s->host;
  return false;
}

// Op 5 goes to seat 0. Otherwise a peer filter narrows the mask to that seat, or to 0 if it is not
// a valid target. Without a filter, local seat 0 with seats 0 to 2 occupied gives 6.
uint32_t default_receivers(const ZNetSession* s, uint8_t op) {
  if (op == 5) return 1u;
  if (s->peer_filter >= 0) {
    const int f = s->peer_filter;
    if (f < 8 && f != s->cfg.local_slot && f < s->cfg.seat_count && znet_s_occupied(s, f)) return 1u << f;
    return 0;
  }
  uint32_t m = 0;
  for (int i = 0; i < s->cfg.seat_count && i < 8; ++i)
    if (znet_s_occupied(s, i) && !(i == s->cfg.local_slot && !s->observer)) m |= 1u << i;
  return m;
}

// Starts from the full size, so with no receivers left the result equals size and the transfer
// counts as finished; dropping a peer relies on this.
uint32_t slowest_ack(const ZNetSession* s) {
  uint32_t a = s->out.size;
  for (int i = 0; i < 8; ++i)
    if ((s->out.receivers >> i & 1u) && s->out.acked[i] < a) a = s->out.acked[i];
  return a;
}

// The acknowledgement names no destination; the sender recognises it by the transfer id.
void send_ack(ZNetSession* s, int to_unused, uint32_t id, uint32_t bytes) {
  (void)to_unused;
  uint8_t buf[32];
  const int n = znet_proto_encode_state_ack(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, id, bytes);
  if (n > 0) znet_s_send(s, buf, n);
}

void send_begin(ZNetSession* s) {
  uint8_t buf[40];
  const int n = znet_proto_encode_state_begin(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                              s->out.op, s->out.arg, s->out.id, s->out.size, s->out.hash);
  if (n > 0) znet_s_send(s, buf, n);
  // Recorded whether or not the send worked, because it paces the repeats in the sender loop.
  s->out.begin_sent_ms = znet_s_now(s);
}

// Over ICE a transfer starts from what earlier ones learned, held within 32768 to 262144 bytes and
// 16 to 64 chunks; learned values of 0 therefore start at the lower ends. Other transports use
// fixed values.
void flow_start(ZNetSession* s) {
  if (znet_s_ice_transport(s)) {
    uint32_t w = s->learned_window, b = s->learned_burst;
    s->out.window = w < 32768 ? 32768 : (w > 262144 ? 262144 : w);
    s->out.burst = b < 16 ? 16 : (b > 64 ? 64 : b);
    s->out.timeout_ms = 80;
  } else {
    s->out.window = 262144;
    s->out.burst = 128;
    s->out.timeout_ms = 40;
  }
}

// Only raises the remembered values, when a transfer finishes; lowering them happens on loss in
// the sender loop.
void learn_raise(ZNetSession* s) {
  if (!znet_s_ice_transport(s)) return;
  if (s->out.window > s->learned_window) s->learned_window = s->out.window;
  if (s->out.burst > s->learned_burst) s->learned_burst = s->out.burst;
}

// The blob stays allocated, since the caller can still take it until the transfer is ended. A
// second call for the same transfer does no harm.
void mark_finished(ZNetSession* s) {
  s->out.finished = true;
  learn_raise(s);
}

// Zeroing the record after the free leaves a null pointer, so calling this again or on an idle
// session is fine. taken is reset so that it does not name a record that is gone.
void free_outbound(ZNetSession* s) {
  std::free(s->out.blob);
  std::memset(&s->out, 0, sizeof(s->out));
  if (s->taken == 8) s->taken = -1;
}

// Pointers handed out for this slot's buffer become invalid here. The remembered record is left
// alone on purpose: it still identifies late messages.
void free_inbound(ZNetSession* s, int slot) {
  std::free(s->in[slot].buffer);
  std::memset(&s->in[slot], 0, sizeof(s->in[slot]));
  if (s->taken == slot) s->taken = -1;
}

void set_busy_from_activity(ZNetSession* s) { s->busy = znet_s_any_transfer_active(s) || s->probe.active; }

// Wipes the probe but carries the fin_ fields over, because a peer that missed our DONE may still
// ask for it after the probe has ended.
void clear_probe(ZNetSession* s) {
  const bool fin = s->probe.finished_valid;
  const uint8_t fo = s->probe.fin_op, fa = s->probe.fin_arg;
  const uint32_t fs = s->probe.fin_size, fh = s->probe.fin_hash;
  std::memset(&s->probe, 0, sizeof(s->probe));
  s->probe.finished_valid = fin;
  s->probe.fin_op = fo;
  s->probe.fin_arg = fa;
  s->probe.fin_size = fs;
  s->probe.fin_hash = fh;
}

// b13 depends on the type: the mask of seats that have replied for a PROBE, the match result for a
// REPLY. Sending restarts the timer that the probe loop uses for repeats.
void send_probe_msg(ZNetSession* s, uint16_t type, uint8_t b13) {
  uint8_t buf[32];
  int n = -1;
  const ZNetProbe& p = s->probe;
  switch (type) {
    case ZNET_MSG_STATE_PROBE:
      n = znet_proto_encode_state_probe_ex(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot, p.op,
                                           p.arg, p.size, p.hash, b13);
      break;
    case ZNET_MSG_STATE_PROBE_REPLY:
      n = znet_proto_encode_state_probe_reply(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                              p.op, p.arg, b13, p.size, p.hash);
      break;
    default:
      break;
  }
  if (n > 0) znet_s_send(s, buf, n);
  s->probe.sent_ms = znet_s_now(s);
}

void send_done(ZNetSession* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t hash) {
  uint8_t buf[32];
  const int n = znet_proto_encode_state_probe_done(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id,
                                                   s->wire_slot, op, arg, size, hash);
  if (n > 0) znet_s_send(s, buf, n);
}

void log_progress(ZNetSession* s, uint32_t A, uint64_t now) {
  ZNetOutbound& o = s->out;
  // Logs when the slowest acknowledgement moved, and otherwise at most every 500 ms.
  if (A == o.logged_acked && now - o.log_ms < 500) return;
  // At least 1 ms, so the rate never divides by zero. For example, 1048576 bytes after 2000 ms
  // gives 512 KiB/s.
  const uint64_t elapsed = now > o.start_ms ? now - o.start_ms : 1;
  const unsigned rate = static_cast<unsigned>(static_cast<uint64_t>(A) * 1000u / elapsed / 1024u);
  int receivers = 0, done = 0;
  for (int i = 0; i < 8; ++i)
    if (o.receivers >> i & 1u) {
      ++receivers;
      if (o.acked[i] >= o.size) ++done;
    }
  char extra[64] = "";
  if (receivers > 1) std::snprintf(extra, sizeof(extra), " rcv_done=%d/%d mask=0x%02x", done, receivers, o.receivers);
  std::fprintf(stderr, "znet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", o.id,
               o.op, A, o.size, rate, o.window, o.burst, o.timeout_ms, znet_s_ice_transport(s) ? " (ice)" : "",
               extra);
  o.logged_acked = A;
  o.log_ms = now;
}

// Updates one receiver's progress and adapts the pace. An acknowledgement with another id, such as
// one left from an earlier transfer, is ignored.
void on_ack(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  ZNetOutbound& o = s->out;
  if (!filter_ok(s, from) || !o.active || m.xfer_id != o.id || from >= 8 || !(o.receivers >> from & 1u)) return;
  const uint32_t before = slowest_ack(s);
  // Cut to the blob size, so acked never exceeds it.
  uint32_t v = m.acked_bytes > o.size ? o.size : m.acked_bytes;
  // Progress only moves forward; a smaller nonzero value is an acknowledgement that arrived late.
  if (v > o.acked[from]) {
    o.acked[from] = v;
  } else if (v == 0 && o.acked[from] > 0 && !(o.reset_honoured >> from & 1u)) {
    // The receiver's copy failed verification and it starts over: send the
    // blob to it again (once per transfer, so a confused peer cannot loop).
    o.reset_honoured |= 1u << from;
    o.acked[from] = 0;
    o.send_offset = 0;
    // The sender loop skips finished transfers, so the flag must be cleared for the resend to
    // happen.
    o.finished = false;
  }
  // Even an acknowledgement without progress restarts the timeout, as it shows that the peer still
  // answers.
  o.ack_ms[from] = znet_s_now(s);
  const uint32_t after = slowest_ack(s);
  // Growth depends on the slowest receiver, as it limits the window. One step takes 32768 bytes,
  // 16 chunks and 80 ms to 40960, 18 and 75.
  if (after > before && znet_s_ice_transport(s)) {
    o.window = o.window + 8192 > 262144 ? 262144 : o.window + 8192;
    o.burst = o.burst + 2 > 64 ? 64 : o.burst + 2;
    if (o.timeout_ms > 40) o.timeout_ms = o.timeout_ms - 5 < 40 ? 40 : o.timeout_ms - 5;
  }
  if (after >= o.size) mark_finished(s);
}

// Decides whether an announced transfer is new, a repeat or outdated, and only a new one replaces
// the sender's slot. BEGIN is repeated until the first progress, so repeats are routine.
void on_begin(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (!filter_ok(s, from) || from == s->wire_slot || from >= 8) return;
  // Mirrors the sending rule: the host accepts only op 5 and only from other seats, and everybody
  // else accepts the remaining ops.
  if (m.op == 5) {
    if (!s->host || from == 0) return;
  } else if (s->host) {
    return;
  }
  if (m.size < 1 || m.size > ZNET_STATE_MAX_SIZE || m.xfer_id == 0) return;
  ZNetRemembered& r = s->remembered[from];
  bool fresh = !r.valid;
  if (r.valid) {
    // Ids with bit 30 hold a seat number above a 24-bit counter, so when both ids have that bit
    // only the counter is compared; otherwise 30 bits are.
    const uint32_t mask = ((m.xfer_id & r.id) >> 30 & 1u) ? 0x00FFFFFFu : 0x3FFFFFFFu;
    const uint32_t d = (m.xfer_id - r.id) & mask;
    if (d == 0) {
      // A repeat is answered with the present position, or the full size if it has ended. The same
      // id with different content gets no answer.
      if (m.size == r.size && m.hash == r.hash && m.op == r.op && m.arg == r.arg) {
        if (r.finished)
          send_ack(s, from, m.xfer_id, r.size);
        else if (s->in[from].active && s->in[from].buffer)
          send_ack(s, from, m.xfer_id, s->in[from].contiguous);
      }
      return;
    }
    // More than half the range ahead means behind: with id 10 remembered, id 9 gives d =
    // 0x3FFFFFFF and is ignored as outdated.
    if (d > mask / 2) return;
    fresh = true;
  }
  if (!fresh) return;
  // The transfer replaces a probe the peer sent us, or one of ours that asked this seat alone.
  if (s->probe.active && (!s->probe.ours || s->probe.expected == (1u << from))) clear_probe(s);
  // An outgoing transfer meant for this sender alone also gives way.
  if (s->out.active && s->out.receivers == (1u << from)) free_outbound(s);
  free_inbound(s, from);
  ZNetInbound& in = s->in[from];
  in.buffer = static_cast<uint8_t*>(std::calloc(1, m.size));
  // Nothing has been remembered or acknowledged yet, so the sender's next BEGIN counts as new and
  // tries the allocation again.
  if (!in.buffer) {
    s->busy = true;
    return;
  }
  in.active = true;
  s->busy = true;
  in.op = m.op;
  in.arg = m.arg;
  in.id = m.xfer_id;
  in.size = m.size;
  in.hash = m.hash;
  in.contiguous = 0;
  in.start_ms = znet_s_now(s);
  r = {true, m.xfer_id, m.size, m.hash, m.op, m.arg, false, 0};
  // Acknowledging 0 restarts the sender's timeout but is not progress, so BEGIN keeps coming until
  // the first chunk is confirmed.
  send_ack(s, from, m.xfer_id, 0);
  in.ack_ms = znet_s_now(s);
}

// Places a chunk, advances the gap-free position and acknowledges it. Chunks may arrive in any
// order and more than once.
void on_chunk(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (!filter_ok(s, from) || from >= 8 || from == s->wire_slot) return;
  ZNetInbound& in = s->in[from];
  const uint64_t now = znet_s_now(s);
  if (!in.active || !in.buffer || in.id != m.xfer_id) {
    ZNetRemembered& r = s->remembered[from];
    // The blob was already consumed here, but the sender may have missed the last acknowledgement.
    // Repeating the full size lets it finish; the 20 ms limit avoids one answer per late chunk.
    if (r.valid && r.id == m.xfer_id && r.finished && now - r.reack_ms >= 20) {
      send_ack(s, from, r.id, r.size);
      r.reack_ms = now;
    }
    return;
  }
  if (in.complete) {
    // A late copy of a chunk of a verified blob: its bytes are there
    // already; the whole size is acknowledged again.
    send_ack(s, from, in.id, in.size);
    in.ack_ms = now;
    return;
  }
  // Widened to 64 bits so the range check cannot wrap. An offset past the end makes the
  // subtraction below wrap to a huge value, so expect becomes kChunk and the range check then
  // refuses the chunk.
  const uint64_t off = m.chunk_offset;
  // A chunk covers exactly one aligned 1120-byte piece of the blob (the last
  // one shorter); anything else is not ours to place.
  const uint64_t expect = in.size - off < kChunk ? in.size - off : kChunk;
  if (off + m.chunk_len <= in.size && off % kChunk == 0 && m.chunk_len == expect && off / kChunk < kMaxChunks) {
    std::memcpy(in.buffer + off, m.chunk, m.chunk_len);
    // Offset 11200 is chunk 10, stored as bit 2 of byte 1.
    const uint32_t idx = static_cast<uint32_t>(off / kChunk);
    in.bitmap[idx >> 3] |= static_cast<uint8_t>(1u << (idx & 7));
    // Steps over each chunk already present. For 3000 bytes with chunks 0 and 2 here, the position
    // is 1120; when chunk 1 arrives it jumps to 3000, not 3360, because the last step is cut to
    // the size.
    while (in.contiguous < in.size) {
      const uint32_t c = in.contiguous / kChunk;
      if (!(in.bitmap[c >> 3] >> (c & 7) & 1u)) break;
      in.contiguous = in.contiguous + kChunk > in.size ? in.size : in.contiguous + kChunk;
    }
  }
  const bool whole = in.contiguous >= in.size;
  if (whole) {
    // Verify before acknowledging the whole blob: a full acknowledgement
    // finishes the sender's transfer for good.
    if (znet_proto_checksum(in.buffer, in.size) == in.hash) {
      in.complete = true;
      send_ack(s, from, in.id, in.size);
    } else {
      // The bitmap is cleared together with the position; old bits would otherwise let the
      // position skip over bytes that were not sent again.
      in.contiguous = 0;
      std::memset(in.bitmap, 0, sizeof(in.bitmap));
      in.reset_sent = true;
      send_ack(s, from, in.id, 0);
    }
    in.ack_ms = now;
    return;
  }
  // ICE transports get an answer to each chunk, which drives the sender's window growth; others
  // get one only when more than 3 ms have passed since the last.
  if (znet_s_ice_transport(s) || now - in.ack_ms > 3) {
    send_ack(s, from, in.id, in.contiguous);
    in.ack_ms = now;
  }
}

void on_probe(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (!filter_ok(s, from) || from == s->wire_slot) return;
  // Our bit in the mask says that the asking side already has our reply, so this repeat is meant
  // for other seats.
  if (s->wire_slot <= 7 && (m.probe_replied_mask >> s->wire_slot & 1u)) return;
  if (znet_s_any_transfer_active(s)) return;
  ZNetProbe& p = s->probe;
  const bool differs = p.op != m.op || p.arg != m.arg || p.size != m.size || p.hash != m.hash;
  // A new question, or one the game side has not answered yet, is stored as pending. A repeat of
  // an answered one falls through and gets the same reply again, in case that was lost.
  if (!p.active || p.ours || p.reply_pending || differs) {
    clear_probe(s);
    p.active = true;
    p.ours = false;
    p.op = m.op;
    p.arg = m.arg;
    p.size = m.size;
    p.hash = m.hash;
    p.reply_pending = true;
    p.local_match = false;
    s->busy = m.size != 0;
    return;
  }
  send_probe_msg(s, ZNET_MSG_STATE_PROBE_REPLY, p.local_match ? 1 : 0);
}

void on_probe_reply(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (!filter_ok(s, from) || from == s->wire_slot || from >= 8) return;
  ZNetProbe& p = s->probe;
  if (p.active && p.ours) {
    // The four values identify the question, so a late reply to an earlier probe cannot count for
    // this one.
    if (!(p.expected >> from & 1u) || m.op != p.op || m.arg != p.arg || m.size != p.size || m.hash != p.hash) return;
    // A later reply from the same seat may change its match bit, but the seat stays counted as
    // replied.
    p.replied |= 1u << from;
    if (m.probe_match)
      p.matched |= 1u << from;
    else
      p.matched &= ~(1u << from);
    return;
  }
  // A peer still waiting for our DONE repeats its matching reply. If that fits the last finished
  // probe, DONE is sent again.
  if (m.probe_match && p.finished_valid && m.op == p.fin_op && m.arg == p.fin_arg && m.size == p.fin_size &&
      m.hash == p.fin_hash)
    send_done(s, m.op, m.arg, m.size, m.hash);
}

void on_probe_done(ZNetSession* s, const ZNetMessage& m) {
  const int from = m.sender_slot;
  if (!filter_ok(s, from) || from == s->wire_slot) return;
  ZNetProbe& p = s->probe;
  // Ends the wait only if we reported a match and the values are the same; a stray DONE changes
  // nothing.
  if (p.active && !p.ours && p.awaiting_done && m.op == p.op && m.arg == p.arg && m.size == p.size &&
      m.hash == p.hash) {
    clear_probe(s);
    set_busy_from_activity(s);
  }
}

}  // namespace

// Counts transfers that are finished but not yet ended by the caller, so a new transfer or probe
// has to wait for the finish call. The settled test below ignores those.
bool znet_s_any_transfer_active(const ZNetSession* s) {
  if (s->out.active) return true;
  for (int i = 0; i < 8; ++i)
    if (s->in[i].active) return true;
  return false;
}

bool znet_s_transfers_settled(const ZNetSession* s) {
  if (s->out.active && !s->out.finished) return false;
  for (int i = 0; i < 8; ++i)
    if (s->in[i].active && !s->in[i].complete) return false;
  return true;
}

void znet_s_free_transfers(ZNetSession* s) {
  free_outbound(s);
  for (int i = 0; i < 8; ++i) free_inbound(s, i);
}

// Sends the next part of the blob, to be called repeatedly while the transfer runs. One offset
// serves all receivers, so after a loss the blob is sent again from the position of the seat that
// is behind.
void znet_s_drive_sender(ZNetSession* s) {
  ZNetOutbound& o = s->out;
  if (!o.active || o.finished || !o.blob) return;
  const bool ice = znet_s_ice_transport(s);
  if (o.window == 0 || o.burst == 0) flow_start(s);
  const uint64_t now = znet_s_now(s);
  bool none_acked = false;
  for (int i = 0; i < 8; ++i)
    if ((o.receivers >> i & 1u) && o.acked[i] == 0) none_acked = true;
  // A receiver ignores chunks until it knows the transfer, so BEGIN is repeated while any receiver
  // has confirmed nothing.
  if (none_acked && now - o.begin_sent_ms >= (ice ? 80u : 40u)) send_begin(s);
  const uint32_t A = slowest_ack(s);
  if (A >= o.size) {
    mark_finished(s);
    return;
  }
  bool loss = false;
  for (int i = 0; i < 8; ++i) {
    if (!(o.receivers >> i & 1u) || o.acked[i] >= o.size) continue;
    // Before the first acknowledgement, the silence is measured from the start of the transfer.
    const uint64_t since = o.ack_ms[i] ? o.ack_ms[i] : o.start_ms;
    if (now - since < o.timeout_ms) continue;
    if (o.acked[i] == A || o.acked[i] < o.send_offset) {
      loss = true;
      // Goes back to the first unconfirmed byte: acked 22400 with send_offset 56000 resumes at
      // 22400.
      if (o.acked[i] < o.send_offset) o.send_offset = o.acked[i];
    }
    // Restarting the timer makes one silence count as one loss instead of shrinking the window on
    // each call.
    o.ack_ms[i] = now;
  }
  // Halves window and burst down to 8192 and 4, and waits 20 ms longer, up to 180: 65536, 32 and
  // 80 become 32768, 16 and 100. The learned values drop too, so the next transfer starts more
  // slowly.
  if (loss && ice) {
    o.window = o.window / 2 < 8192 ? 8192 : o.window / 2;
    o.burst = o.burst / 2 < 4 ? 4 : o.burst / 2;
    o.timeout_ms = o.timeout_ms + 20 > 180 ? 180 : o.timeout_ms + 20;
    if (s->learned_window > o.window) s->learned_window = o.window;
    if (s->learned_burst > o.burst) s->learned_burst = o.burst;
  }
  // After a rewind an acknowledgement can pass the offset; bytes that each receiver has confirmed
  // are not sent again.
  if (o.send_offset < A) o.send_offset = A;
  // The window is counted from the slowest receiver, so faster ones wait for it. A = 11200 with a
  // window of 32768 allows chunks that start below 43968.
  const uint64_t limit64 = static_cast<uint64_t>(A) + o.window;
  const uint32_t limit = limit64 < o.size ? static_cast<uint32_t>(limit64) : o.size;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  uint32_t sent = 0;
  while (o.send_offset < limit && sent < o.burst) {
    const uint32_t n = o.size - o.send_offset < kChunk ? o.size - o.send_offset : kChunk;
    const int len = znet_proto_encode_state_chunk(buf, sizeof(buf), s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                  o.id, o.send_offset, o.blob + o.send_offset, static_cast<int>(n));
    if (len > 0) znet_s_send(s, buf, len);
    // Advances even if the chunk could not be sent; the timeout brings the offset back for it.
    o.send_offset += n;
    ++sent;
  }
  o.drive_ms = now;
  log_progress(s, A, now);
}

void znet_s_drive_probe(ZNetSession* s) {
  ZNetProbe& p = s->probe;
  if (!p.active) return;
  const uint64_t now = znet_s_now(s);
  if (p.ours) {
    // The asking side repeats every 8 ms and includes the mask of replies, so seats that have
    // answered stay silent.
    if ((p.replied & p.expected) != p.expected && now - p.sent_ms >= 8)
      send_probe_msg(s, ZNET_MSG_STATE_PROBE, static_cast<uint8_t>(p.replied));
  } else if (p.awaiting_done && now - p.sent_ms >= 50) {
    // The answering side repeats its match every 50 ms until DONE arrives.
    send_probe_msg(s, ZNET_MSG_STATE_PROBE_REPLY, 1);
  }
}

void znet_s_on_state_msg(ZNetSession* s, const ZNetMessage& m) {
  switch (m.type) {
    case ZNET_MSG_STATE_BEGIN: on_begin(s, m); break;
    case ZNET_MSG_STATE_CHUNK: on_chunk(s, m); break;
    case ZNET_MSG_STATE_ACK: on_ack(s, m); break;
    case ZNET_MSG_STATE_PROBE: on_probe(s, m); break;
    case ZNET_MSG_STATE_PROBE_REPLY: on_probe_reply(s, m); break;
    case ZNET_MSG_STATE_PROBE_DONE: on_probe_done(s, m); break;
    default: break;
  }
}

int znet_session_state_begin(ZNetSession* s, uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size) {
  // A transfer that is finished but not yet ended still counts as active, so the caller has to end
  // it first.
  if (!s || !data || size < 1 || size > ZNET_STATE_MAX_SIZE || s->state != 3 || znet_s_any_transfer_active(s) ||
      s->observer || !dir_ok_send(s, op))
    return -1;
  const uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  clear_probe(s);
  s->busy = false;
  free_outbound(s);
  ZNetOutbound& o = s->out;
  o.blob = static_cast<uint8_t*>(std::malloc(size));
  if (!o.blob) {
    set_busy_from_activity(s);
    return -1;
  }
  // The session keeps its own copy, so the caller may release data as soon as this returns.
  std::memcpy(o.blob, data, size);
  o.op = op;
  o.arg = arg;
  o.active = true;
  s->busy = true;
  o.receivers = receivers;
  ++s->xfer_counter;
  // Id 0 is skipped at the wrap, because receivers refuse it.
  if (s->xfer_counter == 0) ++s->xfer_counter;
  // Uploads mark the id with bit 30 and the seat number, so ids from different seats differ: seat
  // 2 with counter 5 gives 0x41000005.
  o.id = op == 5 ? ((s->xfer_counter & 0x00FFFFFFu) | ((static_cast<uint32_t>(s->cfg.local_slot - 1) & 0x3Fu) << 24) |
                    0x40000000u)
                 : s->xfer_counter;
  o.size = size;
  o.hash = znet_proto_checksum(data, size);
  o.start_ms = znet_s_now(s);
  flow_start(s);
  send_begin(s);
  // The first chunks follow BEGIN without waiting for an answer; any that arrive before it are
  // ignored and sent again after the timeout.
  znet_s_drive_sender(s);
  return 0;
}

// Worked out from the records, not from the busy field. A complete blob waiting to be taken does
// not count as busy.
bool znet_session_state_busy(const ZNetSession* s) {
  if (!s) return false;
  const ZNetProbe& p = s->probe;
  if (p.active && p.ours && (p.replied & p.expected) != p.expected) return true;
  if (p.active && (p.reply_pending || p.awaiting_done)) return true;
  if (s->out.active && !s->out.finished) return true;
  for (int i = 0; i < 8; ++i)
    if (s->in[i].active && !s->in[i].complete) return true;
  return false;
}

int znet_session_state_progress(const ZNetSession* s, int slot, uint32_t* acked, uint32_t* size) {
  if (!s || !s->out.active || slot < 0 || slot > 7 || !(s->out.receivers >> slot & 1u)) return 0;
  if (acked) *acked = s->out.acked[slot];
  if (size) *size = s->out.size;
  return 1;
}

uint32_t znet_session_state_pending_receivers(const ZNetSession* s) {
  if (!s || !s->out.active) return 0;
  uint32_t m = 0;
  for (int i = 0; i < 8; ++i)
    if ((s->out.receivers >> i & 1u) && s->out.acked[i] < s->out.size) m |= 1u << i;
  return m;
}

int znet_session_state_drop_peer(ZNetSession* s, int slot) {
  if (!s || slot < 0 || slot > 7) return 0;
  int dropped = 0;
  if (s->out.active && (s->out.receivers >> slot & 1u)) {
    s->out.receivers &= ~(1u << slot);
    // Without this seat the rest may already be done, and with no receivers left the transfer
    // finishes at once. A blob arriving from the seat is not touched.
    if (slowest_ack(s) >= s->out.size) mark_finished(s);
    dropped = 1;
  }
  if (s->probe.active && s->probe.ours && (s->probe.expected >> slot & 1u)) {
    s->probe.expected &= ~(1u << slot);
    dropped = 1;
  }
  return dropped;
}

uint32_t znet_session_state_inbound_mask(const ZNetSession* s) {
  if (!s) return 0;
  uint32_t m = 0;
  for (int i = 0; i < 8; ++i)
    if (s->in[i].active) m |= 1u << i;
  return m;
}

int znet_session_state_take_ready_from(ZNetSession* s, int* slot, uint8_t* op, uint8_t* arg, const uint8_t** data,
                                       uint32_t* size) {
  if (!s) return 0;
  // Our own finished blob is reported first, under the local slot, before any received one. The
  // same entry is returned again until a finish call ends it.
  if (s->out.active && s->out.finished) {
    if (slot) *slot = s->cfg.local_slot;
    if (op) *op = s->out.op;
    if (arg) *arg = s->out.arg;
    // The session still owns the memory; the pointer is valid until the transfer is ended or
    // replaced.
    if (data) *data = s->out.blob;
    if (size) *size = s->out.size;
    // Remembers which transfer was handed out, so the finish call without a slot ends that one; 8
    // stands for the outbound blob.
    s->taken = 8;
    return 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (!s->in[i].active || !s->in[i].complete) continue;
    if (slot) *slot = i;
    if (op) *op = s->in[i].op;
    if (arg) *arg = s->in[i].arg;
    if (data) *data = s->in[i].buffer;
    if (size) *size = s->in[i].size;
    s->taken = i;
    return 1;
  }
  return 0;
}

int znet_session_state_take_ready(ZNetSession* s, uint8_t* op, uint8_t* arg, const uint8_t** data, uint32_t* size) {
  return znet_session_state_take_ready_from(s, nullptr, op, arg, data, size);
}

namespace {
// Marks a complete blob as finished so that late chunks still get a full acknowledgement; a
// cancelled one is not marked. This has to come before the free, which zeroes the fields being
// compared.
void end_inbound(ZNetSession* s, int i) {
  if (s->in[i].complete && s->remembered[i].valid && s->remembered[i].id == s->in[i].id)
    s->remembered[i].finished = true;
  free_inbound(s, i);
}
void cancel_all(ZNetSession* s) {
  for (int i = 0; i < 8; ++i)
    if (s->in[i].active) end_inbound(s, i);
  free_outbound(s);
}
void finish_tail(ZNetSession* s, int resync) {
  if (resync) znet_session_hard_resync(s);
  set_busy_from_activity(s);
}
}  // namespace

void znet_session_state_finish(ZNetSession* s, int resync) {
  if (!s) return;
  // Ends the transfer last taken; failing that, a finished outbound one, then the lowest complete
  // inbound one. If nothing is complete, everything is cancelled.
  const int t = s->taken;
  if (t == 8 && s->out.active) {
    free_outbound(s);
  } else if (t >= 0 && t < 8 && s->in[t].active) {
    end_inbound(s, t);
  } else if (s->out.active && s->out.finished) {
    free_outbound(s);
  } else {
    int done = -1;
    for (int i = 0; i < 8 && done < 0; ++i)
      if (s->in[i].active && s->in[i].complete) done = i;
    if (done >= 0)
      end_inbound(s, done);
    else
      cancel_all(s);
  }
  s->taken = -1;
  finish_tail(s, resync);
}

void znet_session_state_finish_from(ZNetSession* s, int slot, int resync) {
  if (!s) return;
  // Slot -1 cancels all transfers, the local slot ends the outbound one, and another seat's slot
  // ends what came from it. An observer's slot is treated as an inbound one.
  if (slot == -1) {
    cancel_all(s);
  } else if (!s->observer && slot == s->cfg.local_slot) {
    free_outbound(s);
  } else if (slot >= 0 && slot < 8) {
    if (s->in[slot].active) end_inbound(s, slot);
  }
  finish_tail(s, resync);
}

int znet_session_state_probe(ZNetSession* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t hash) {
  if (!s || !s->host || s->state != 3 || znet_s_any_transfer_active(s)) return -1;
  // An unanswered probe cannot be replaced, but one with all replies in can.
  if (s->probe.active && s->probe.ours && (s->probe.replied & s->probe.expected) != s->probe.expected) return -1;
  if (!(op <= 4 || op == 6) || size > ZNET_STATE_MAX_SIZE) return -1;
  const uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  clear_probe(s);
  ZNetProbe& p = s->probe;
  // Forgets the last finished probe too, so late replies to it are no longer answered with DONE.
  p.finished_valid = false;
  p.expected = receivers;
  p.active = true;
  p.ours = true;
  p.op = op;
  p.arg = arg;
  p.size = size;
  p.hash = hash;
  s->busy = size != 0;
  send_probe_msg(s, ZNET_MSG_STATE_PROBE, 0);
  return 0;
}

int znet_session_state_probe_take_reply(ZNetSession* s, int* all_match) {
  if (!s || !s->probe.active || !s->probe.ours) return 0;
  const ZNetProbe& p = s->probe;
  // Ready only when each expected seat has replied. Reading does not use up the result; it stays
  // until the probe is finished or replaced.
  if ((p.replied & p.expected) != p.expected) return 0;
  if (all_match) *all_match = (p.matched & p.expected) == p.expected ? 1 : 0;
  return 1;
}

int znet_session_state_probe_take_reply_from(ZNetSession* s, int slot, int* match) {
  if (!s || !s->probe.active || !s->probe.ours || slot < 0 || slot > 7) return 0;
  const ZNetProbe& p = s->probe;
  if (!(p.expected >> slot & 1u) || !(p.replied >> slot & 1u)) return 0;
  if (match) *match = (p.matched >> slot & 1u) ? 1 : 0;
  return 1;
}

int znet_session_state_probe_replies(const ZNetSession* s, uint32_t* expected, uint32_t* replied,
                                     uint32_t* matched) {
  if (!s || !s->probe.active || !s->probe.ours) return 0;
  if (expected) *expected = s->probe.expected;
  if (replied) *replied = s->probe.replied;
  if (matched) *matched = s->probe.matched;
  return 1;
}

int znet_session_state_probe_pending(const ZNetSession* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* hash) {
  if (!s || !s->probe.active || s->probe.ours || !s->probe.reply_pending) return 0;
  if (op) *op = s->probe.op;
  if (arg) *arg = s->probe.arg;
  if (size) *size = s->probe.size;
  if (hash) *hash = s->probe.hash;
  return 1;
}

int znet_session_state_probe_reply(ZNetSession* s, int match) {
  if (!s || !s->probe.active || s->probe.ours || !s->probe.reply_pending) return -1;
  ZNetProbe& p = s->probe;
  p.local_match = match != 0;
  // Must be sent before any clear_probe below, because the message is built from the probe's
  // fields.
  send_probe_msg(s, ZNET_MSG_STATE_PROBE_REPLY, p.local_match ? 1 : 0);
  p.reply_pending = false;
  // Ops 1 and 4 end with a matching reply, without waiting for DONE. For other ops a match waits
  // for DONE. After a mismatch on a nonzero size the probe and busy stay set, and a BEGIN from the
  // asking side clears the probe.
  const bool short_end = p.op == 1 || p.op == 4;
  if (p.size == 0) {
    s->busy = false;
    if (short_end) clear_probe(s);
  } else if (p.local_match) {
    if (short_end) {
      clear_probe(s);
      if (!znet_s_any_transfer_active(s)) s->busy = false;
    } else {
      p.awaiting_done = true;
    }
  }
  return 0;
}

void znet_session_state_probe_finish(ZNetSession* s) {
  if (!s) return;
  ZNetProbe& p = s->probe;
  // DONE is sent only when each expected seat matched and the size is not 0. The values are kept
  // so that a lost DONE can be repeated, and clear_probe preserves them.
  if (p.active && p.ours && p.size != 0 && (p.replied & p.expected) == p.expected &&
      (p.matched & p.expected) == p.expected) {
    send_done(s, p.op, p.arg, p.size, p.hash);
    p.finished_valid = true;
    p.fin_op = p.op;
    p.fin_arg = p.arg;
    p.fin_size = p.size;
    p.fin_hash = p.hash;
  }
  clear_probe(s);
  set_busy_from_activity(s);
}
