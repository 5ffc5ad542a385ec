/*
 * Drives a rollback episode over a window of input rows and keeps the confirmations that decide
 * how far the session is settled. An episode starts with begin_episode, then seals a span of rows
 * from the host's input source, merges the rows peers send, and moves through replay, verify and
 * commit by phase changes, while resolved_through records the highest settled tick. The hash
 * confirmation half is a separate object: a 128-tick ring pairs local and peer state digests and
 * moves its own watermark over ticks that agree. The quorum at the end gathers four digest words
 * per seat for one epoch and reports who is missing, not ready or different.
 */
#include "net/znet/znet_rb.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Only moves the watermark up to the episode's target, so settling a short episode cannot undo a
// later tick already resolved.
void raise_watermark(ZNetRb* rb) {
  if (rb->resolved_through < rb->target_tick) rb->resolved_through = rb->target_tick;
}

// Builds one bit per sealed row, so a span of 3 gives 0b111. A span of 64 needs its own branch
// because shifting a 64-bit value by 64 is undefined in C++.
uint64_t span_mask(uint32_t span) { return span >= 64 ? ~0ull : ((1ull << span) - 1); }

// The stride is 8 seats whatever seat_count is, so index 2, seat 3 is element 19. The index is
// relative to seal_base and is not checked here; callers must keep it inside the window.
ZNetInputFrame& row(ZNetRb* rb, uint32_t index, int seat) { return rb->rows[index * 8 + seat]; }
const ZNetInputFrame& row(const ZNetRb* rb, uint32_t index, int seat) { return rb->rows[index * 8 + seat]; }

// An observer's local_slot equals seat_count, so none of the seats in play counts as local for it.
bool is_local(const ZNetRb* rb, int seat) { return static_cast<uint32_t>(seat) == rb->cfg.local_slot; }

// Seals rows [from, to] of the span from the input source.
void seal_rows(ZNetRb* rb, uint32_t from, uint32_t to) {
  // Both ends are inclusive and are offsets from seal_base, which must be set before the call.
  // Rows outside the range keep their contents and authority bits, which is what lets an extension
  // add rows without disturbing those merged from peers.
  for (uint32_t i = from; i <= to; ++i) {
    const uint32_t tick = rb->seal_base + i;
    for (uint32_t s = 0; s < rb->cfg.seat_count; ++s) {
      ZNetInputFrame& r = row(rb, i, static_cast<int>(s));
      // The slot may hold a row from an earlier span; clearing it makes a tick the source cannot
      // supply read as not valid.
      std::memset(&r, 0, sizeof(r));
      r.tick = tick;
      ZNetInputFrame f{};
      const bool got = rb->cb.get_input_row(rb->cb.user, static_cast<int>(s), tick, &f);
      if (is_local(rb, static_cast<int>(s))) {
        // The local seat takes whatever the source returns, placeholders included, and gets no
        // authority bit here; znet_rb_seat_row_authoritative judges a local row by its own flags
        // instead.
        if (got) {
          r = f;
          r.tick = tick;
        }
      } else if (got && f.valid && !f.invented) {
        // For a remote seat only a real row is taken. A guess is dropped and the row stays empty
        // until the peer's sealed rows fill it.
        r = f;
        r.tick = tick;
        // Bit i stands for tick seal_base + i, which is why a span can never exceed 64 rows.
        rb->authority[s] |= 1ull << i;
      }
    }
  }
}

}  // namespace

// Works on a copy of the configuration and clamps it before use, so the getters report the
// effective values and not those passed in. Returns null for missing mandatory callbacks, a local
// slot out of range or a failed allocation. The callback struct is copied too, but its user
// pointer must stay valid as long as the object calls back.
ZNetRb* znet_rb_create(const ZNetRbConfig* c, const ZNetRbHostCallbacks* cb) {
  if (!c || !cb || !cb->load_state || !cb->advance_sim || !cb->get_input_row) return nullptr;
  ZNetRbConfig k = *c;
  // The cap of 64 matches the 64-bit authority mask kept for each seat; a larger window would need
  // bits that do not exist.
  if (k.history_window == 0 || k.history_window > 64) k.history_window = 64;
  if (k.seat_count == 0) k.seat_count = 2;
  if (k.seat_count > 8) k.seat_count = 8;
  if (k.tip_runway > 32) k.tip_runway = 32;
  // Zero means "use the default", so all ones is the way to ask for no slack at all. With a runway
  // of 4, a slack of 0 becomes 2, 20 becomes 8 and 0xFFFFFFFF becomes 0; with no runway, 0 stays
  // 0.
  if (k.tip_seal_slack == 0xFFFFFFFFu)
    k.tip_seal_slack = 0;
  else if (k.tip_seal_slack > 8)
    k.tip_seal_slack = 8;
  else if (k.tip_seal_slack == 0 && k.tip_runway != 0)
    k.tip_seal_slack = 2;
  if (k.light_tip_max_depth == 0) k.light_tip_max_depth = 16;
  if (k.light_tip_max_depth > 32) k.light_tip_max_depth = 32;
  // Runs after seat_count is clamped. Equality is allowed and marks an observer: with two seats,
  // slots 0 and 1 play, 2 observes and 3 is refused.
  if (k.local_slot > k.seat_count) return nullptr;
  ZNetRb* rb = new (std::nothrow) ZNetRb();
  if (!rb) return nullptr;
  // Room for all 8 seats per tick, matching the stride in row(), even when fewer seats play.
  rb->rows = static_cast<ZNetInputFrame*>(std::calloc(static_cast<size_t>(k.history_window) * 8, sizeof(ZNetInputFrame)));
  if (!rb->rows) {
    delete rb;
    return nullptr;
  }
  rb->cfg = k;
  rb->cb = *cb;
  // Seat 0 is a real seat, so -1 stands for no corrected slot.
  rb->corrected_slot = -1;
  return rb;
}

void znet_rb_destroy(ZNetRb* rb) {
  if (!rb) return;
  std::free(rb->rows);
  delete rb;
}

// Returns to the live phase and drops the episode and pending events while keeping configuration,
// callbacks and the row buffer. Old rows stay in memory, but with sealed at 0 the accessors refuse
// to read them.
void znet_rb_session_reset(ZNetRb* rb) {
  if (!rb) return;
  rb->phase = ZNET_RB_LIVE;
  rb->epoch_id = rb->mismatch_tick = rb->load_tick = rb->target_tick = 0;
  rb->corrected_slot = -1;
  rb->locally_begun = rb->from_peer_notify = rb->correction_flags = 0;
  rb->sealed = 0;
  rb->seal_span = rb->seal_base = 0;
  std::memset(rb->authority, 0, sizeof(rb->authority));
  rb->ev_read = rb->ev_write = 0;
}

// These getters accept null and answer with a neutral value, so callers can query without checking
// that a rollback object exists.
uint32_t znet_rb_get_phase(const ZNetRb* rb) { return rb ? rb->phase : 0; }
bool znet_rb_is_active(const ZNetRb* rb) { return rb && rb->phase != 0; }
bool znet_rb_is_resimulating(const ZNetRb* rb) { return rb && rb->phase >= 2 && rb->phase <= 4; }
bool znet_rb_is_tip_holding(const ZNetRb* rb) { return rb && rb->phase == 5; }
uint32_t znet_rb_get_tip_runway(const ZNetRb* rb) { return rb ? rb->cfg.tip_runway : 0; }
uint32_t znet_rb_get_tip_seal_slack(const ZNetRb* rb) { return rb ? rb->cfg.tip_seal_slack : 0; }
uint32_t znet_rb_get_light_tip_max_depth(const ZNetRb* rb) { return rb ? rb->cfg.light_tip_max_depth : 16; }
uint32_t znet_rb_get_epoch_id(const ZNetRb* rb) { return rb ? rb->epoch_id : 0; }
uint32_t znet_rb_get_mismatch_tick(const ZNetRb* rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t znet_rb_get_load_tick(const ZNetRb* rb) { return rb ? rb->load_tick : 0; }
uint32_t znet_rb_get_target_tick(const ZNetRb* rb) { return rb ? rb->target_tick : 0; }
int32_t znet_rb_get_corrected_slot(const ZNetRb* rb) { return rb ? rb->corrected_slot : -1; }
bool znet_rb_is_from_peer_notify(const ZNetRb* rb) { return rb && rb->from_peer_notify; }
uint8_t znet_rb_get_corr_flags(const ZNetRb* rb) { return rb ? rb->correction_flags : 0; }
// Bit 0 of the correction flags is the light-tip mark; it is set by begin_episode or arrives
// already set in the episode's flags.
bool znet_rb_recommend_light_tip(const ZNetRb* rb) { return rb && (rb->correction_flags & 1u); }
bool znet_rb_inputs_sealed(const ZNetRb* rb) { return rb && rb->sealed; }
uint32_t znet_rb_get_seal_span(const ZNetRb* rb) { return rb ? rb->seal_span : 0; }
uint32_t znet_rb_get_seal_base_tick(const ZNetRb* rb) { return rb ? rb->seal_base : 0; }
uint32_t znet_rb_resolved_through(const ZNetRb* rb) { return rb ? rb->resolved_through : 0; }
bool znet_rb_is_observer(const ZNetRb* rb) { return rb && rb->cfg.local_slot >= rb->cfg.seat_count; }

// Gives the seats whose rows must arrive before the span is complete. With 4 seats, occupied mask
// 0b1011 and local slot 1, the result is 0b1001. An occupied mask of 0 means no restriction, and
// an observer removes no seat because it holds none.
uint32_t znet_rb_expected_peer_mask(const ZNetRb* rb) {
  if (!rb) return 0;
  uint32_t seats = rb->cfg.seat_count;
  uint32_t mask = (seats < 1 || seats > 8) ? 0xFFu : ((1u << seats) - 1u);
  if (rb->cfg.occupied_mask) mask &= rb->cfg.occupied_mask;
  if (rb->cfg.local_slot < rb->cfg.seat_count) mask &= ~(1u << rb->cfg.local_slot);
  return mask;
}

uint32_t znet_rb_suggest_target(const ZNetRb* rb, uint32_t mismatch, uint32_t sim) {
  const uint32_t m = mismatch > sim ? mismatch : sim;
  if (!rb) return m;
  // Summed in 64 bits so that a tick near the top of the range falls back to the plain maximum
  // instead of wrapping to a small target. Mismatch 100, sim 103 and slack 2 give 105.
  const uint64_t t = static_cast<uint64_t>(m) + rb->cfg.tip_seal_slack;
  return t > 0xFFFFFFFFull ? m : static_cast<uint32_t>(t);
}

bool znet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
  // The order test comes first because the subtraction is unsigned and would wrap for a target
  // below the load tick.
  if (target < load || target - load > max_depth) return false;
  // With a known watermark, the load must not reach below it. With none (0), only depths under 3
  // qualify: load 100 and target 110 pass at watermark 98 but fail at 0.
  if (resolved != 0) return load >= resolved;
  return target - load < 3;
}

bool znet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
  return znet_rb_is_light_tip_candidate_ex(load, target, resolved, 16);
}

// Records the episode and enters the seal phase from whatever phase was current. Authority and the
// sealed mark are wiped, so rows of the previous episode cannot count for this one;
// znet_rb_seal_inputs must follow before any row can be read, merged or extended.
void znet_rb_begin_episode(ZNetRb* rb, const ZNetRbEpisode* e) {
  if (!rb || !e) return;
  rb->epoch_id = e->epoch_id;
  rb->mismatch_tick = e->mismatch_tick;
  rb->load_tick = e->load_tick;
  rb->target_tick = e->target_tick;
  rb->corrected_slot = e->corrected_slot;
  rb->locally_begun = e->locally_begun;
  rb->from_peer_notify = e->from_peer_notify;
  rb->correction_flags = e->correction_flags;
  // A peer-notified episode keeps the flags it came with; the light-tip test is applied only to
  // one raised on this side.
  if (!e->from_peer_notify &&
      znet_rb_is_light_tip_candidate_ex(e->load_tick, e->target_tick, rb->resolved_through,
                                        rb->cfg.light_tip_max_depth))
    rb->correction_flags |= 1u;
  rb->sealed = 0;
  rb->seal_span = 0;
  std::memset(rb->authority, 0, sizeof(rb->authority));
  rb->phase = ZNET_RB_SEAL;
}

// Clears the old seal before checking the range, so a refused span leaves nothing sealed and
// target_tick unchanged. The phase is not touched. Callers learn of a refusal through
// znet_rb_inputs_sealed.
void znet_rb_seal_inputs(ZNetRb* rb, uint32_t base, uint32_t target) {
  if (!rb) return;
  rb->sealed = 0;
  rb->seal_span = 0;
  std::memset(rb->authority, 0, sizeof(rb->authority));
  // The span holds target - base + 1 rows, hence >=. With a window of 64 and base 100, target 163
  // fits and 164 does not.
  if (target < base || target - base >= rb->cfg.history_window) return;
  rb->seal_base = base;
  seal_rows(rb, 0, target - base);
  rb->sealed = 1;
  rb->seal_span = target - base + 1;
  rb->target_tick = target;
}

// Answers whether znet_rb_extend_target would succeed, without sealing anything. The two must
// apply the same conditions, so change them together.
bool znet_rb_can_extend_target(const ZNetRb* rb, uint32_t n) {
  if (!rb || !rb->sealed || rb->phase == 0 || rb->phase == 6 || rb->phase == 7) return false;
  return n <= rb->target_tick || (rb->seal_base <= n && n - rb->seal_base < rb->cfg.history_window);
}

// Grows the sealed span to reach n; an n at or below the current target succeeds without adding
// rows. Refused in phases 0, 6 and 7 or when the window cannot hold the new span.
bool znet_rb_extend_target(ZNetRb* rb, uint32_t n) {
  if (!rb || !rb->sealed || rb->phase == 0 || rb->phase == 6 || rb->phase == 7) return false;
  if (n > rb->target_tick) {
    if (n < rb->seal_base || n - rb->seal_base >= rb->cfg.history_window) return false;
    // Starts at the first unsealed index. From base 100 and span 5, a new target of 107 seals
    // indexes 5 to 7 and the span becomes 8.
    seal_rows(rb, rb->seal_span, n - rb->seal_base);
    rb->seal_span = n - rb->seal_base + 1;
    rb->target_tick = n;
  }
  // Verification of the shorter span no longer covers the target, so it goes back to replay. This
  // also happens when n added no rows.
  if (rb->phase == ZNET_RB_VERIFY) rb->phase = ZNET_RB_REPLAY;
  return true;
}

// Allowed only from verify with a sealed span. The watermark rises on entry, so the target counts
// as resolved while the tip is held.
bool znet_rb_enter_tip_hold(ZNetRb* rb) {
  if (!rb || rb->phase != ZNET_RB_VERIFY || !rb->sealed) return false;
  raise_watermark(rb);
  rb->phase = ZNET_RB_TIP_HOLD;
  return true;
}

// Sets any phase without checking the transition; entering 6 or 7 also settles the target, as
// znet_rb_on_post_match does.
void znet_rb_set_phase(ZNetRb* rb, uint32_t phase) {
  if (!rb) return;
  rb->phase = phase;
  if (phase == 6 || phase == 7) raise_watermark(rb);
}

void znet_rb_on_post_match(ZNetRb* rb) {
  if (!rb) return;
  raise_watermark(rb);
  rb->phase = ZNET_RB_COMMIT;
}

// Goes back to verify and leaves the watermark alone, since the target has not been agreed.
void znet_rb_on_post_diverge(ZNetRb* rb) {
  if (rb) rb->phase = ZNET_RB_VERIFY;
}

void znet_rb_commit_promote_sealed(ZNetRb* rb) {
  if (rb) raise_watermark(rb);
}

bool znet_rb_tick_in_sealed_span(const ZNetRb* rb, uint32_t tick) {
  // The lower bound is tested before the subtraction, which would otherwise wrap for ticks below
  // the base.
  return rb && rb->sealed && tick >= rb->seal_base && tick - rb->seal_base < rb->seal_span;
}

// A true result means the row is valid, not that it is confirmed; a placeholder passes too. For a
// tick inside the span, out is filled even when the result is false.
bool znet_rb_get_sealed_frame(const ZNetRb* rb, int seat, uint32_t tick, ZNetInputFrame* out) {
  if (!znet_rb_tick_in_sealed_span(rb, tick) || seat < 0 || seat > 7) return false;
  const ZNetInputFrame& r = row(rb, tick - rb->seal_base, seat);
  if (out) *out = r;
  return r.valid != 0;
}

// Reads one seat again from the input source for the sealed ticks within [first, last], for use
// when better rows have appeared since sealing. Ticks the source cannot supply keep their old row.
// True means the request was acceptable, not that a row changed.
bool znet_rb_resign_slot_range(ZNetRb* rb, int seat, uint32_t first, uint32_t last) {
  if (!rb || !rb->sealed || last < first || seat < 0 || seat > 7) return false;
  if (rb->seal_span == 0) return true;
  for (uint32_t i = 0; i < rb->seal_span; ++i) {
    const uint32_t tick = rb->seal_base + i;
    if (tick < first || tick > last) continue;
    ZNetInputFrame f{};
    if (!rb->cb.get_input_row(rb->cb.user, seat, tick, &f)) continue;
    // The local row is replaced by anything the source returns, and its authority bit is set only
    // for a real row. A remote row is replaced only by a real one, so a guess cannot overwrite
    // what a peer confirmed.
    if (is_local(rb, seat)) {
      row(rb, i, seat) = f;
      row(rb, i, seat).tick = tick;
      if (f.valid && !f.invented) rb->authority[seat] |= 1ull << i;
    } else if (f.valid && !f.invented) {
      row(rb, i, seat) = f;
      row(rb, i, seat).tick = tick;
      rb->authority[seat] |= 1ull << i;
    }
  }
  return true;
}

bool znet_rb_seat_row_authoritative(const ZNetRb* rb, int seat, uint32_t tick) {
  if (!znet_rb_tick_in_sealed_span(rb, tick) || seat < 0 || seat > 7) return false;
  const uint32_t i = tick - rb->seal_base;
  const ZNetInputFrame& r = row(rb, i, seat);
  // Our own row counts once it is the pad's: a placeholder stood in for a
  // tick whose pad row did not exist yet when the span was sealed.
  if (is_local(rb, seat)) return r.valid && !r.invented;
  // The shift binds tighter than the mask, so this tests bit i. Failing that, a valid row that is
  // not invented still counts.
  if (rb->authority[seat] >> i & 1ull) return true;
  return r.valid && !r.invented;
}

// Copies sealed rows out in pieces so a long span can be sent as several messages. The caller's
// array must hold the smaller of max_rows and the rows left: span 10, start 8 and max_rows 24 give
// 2. A start past the end succeeds with a count of 0, which can end a sending loop.
bool znet_rb_export_seal_rows_chunk(const ZNetRb* rb, int seat, uint32_t start, uint32_t max_rows,
                                    ZNetInputFrame* out, uint32_t* out_count) {
  if (!out || !out_count || !rb || !rb->sealed || seat < 0 || seat > 7) return false;
  if (start < rb->seal_span) {
    const uint32_t n = max_rows < rb->seal_span - start ? max_rows : rb->seal_span - start;
    for (uint32_t k = 0; k < n; ++k) out[k] = row(rb, start + k, seat);
    *out_count = n;
  } else {
    *out_count = 0;
  }
  return true;
}

// Merges a peer's rows for one seat into the sealed span. Epoch and base must match because the
// row indexes mean nothing against another span. Rows are placed by position, not by their own
// tick: base 100, start 3, rows[2] lands at index 5 and is stamped 105.
bool znet_rb_apply_peer_seal_rows(ZNetRb* rb, uint32_t epoch_id, uint32_t base, uint32_t peer_target, int seat,
                                  uint32_t start, const ZNetInputFrame* rows, uint32_t count) {
  if (!rb || !rb->sealed || !rows || seat < 0 || seat > 7 || epoch_id != rb->epoch_id || base != rb->seal_base)
    return false;
  // A peer sealed to a shorter target is refused. A longer one first extends our span, so its
  // extra rows have a place; that can move verify back to replay even when count is 0.
  if (peer_target < rb->target_tick) return false;
  if (peer_target > rb->target_tick && !znet_rb_extend_target(rb, peer_target)) return false;
  if (count == 0) return true;
  for (uint32_t k = 0; start + k < rb->seal_span && k < count; ++k) {
    const ZNetInputFrame& r = rows[k];
    if (!r.valid) continue;
    const uint32_t i = start + k;
    // The owner's placeholder (its pad row did not exist when it sealed) is
    // no confirmation: the owner re-sends the real row once it has it.
    if (!r.invented) rb->authority[seat] |= 1ull << i;
    ZNetInputFrame& o = row(rb, i, seat);
    // A placeholder may fill an empty or guessed row but does not replace a real one.
    if (r.invented && o.valid && !o.invented) continue;
    o = r;
    o.tick = rb->seal_base + i;
  }
  return true;
}

// Tests the authority bits alone over the current span, so extending the span can turn a complete
// seat incomplete. With a span of 3, authority 0b101 is still missing index 1.
bool znet_rb_peer_seal_rows_complete(const ZNetRb* rb, int seat) {
  if (!rb || seat < 0 || seat > 7 || !rb->sealed) return false;
  const uint64_t m = span_mask(rb->seal_span);
  return (rb->authority[seat] & m) == m;
}

// With no peers expected, this is true as soon as the span is sealed.
bool znet_rb_all_peer_seal_rows_complete(const ZNetRb* rb) {
  if (!rb || !rb->sealed) return false;
  const uint32_t mask = znet_rb_expected_peer_mask(rb);
  for (int s = 0; s < 8; ++s)
    if ((mask >> s & 1u) && !znet_rb_peer_seal_rows_complete(rb, s)) return false;
  return true;
}

// Raises only; znet_rb_demote_resolved_through is the counterpart that lowers only, so neither can
// move the watermark the wrong way by mistake.
void znet_rb_set_peer_convergence(ZNetRb* rb, uint32_t tick) {
  if (rb && tick > rb->resolved_through) rb->resolved_through = tick;
}

void znet_rb_demote_resolved_through(ZNetRb* rb, uint32_t tick) {
  if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}

void znet_rb_enqueue_event(ZNetRb* rb, const ZNetRbEvent* ev) {
  if (!rb || !ev) return;
  // One of the 8 slots stays free so that equal indexes can mean empty. With read at 3 and write
  // at 2, (2 - 3) & 7 is 7: the queue is full and the new event is dropped without notice.
  if (((rb->ev_write - rb->ev_read) & 7u) == 7u) return;
  rb->events[rb->ev_write] = *ev;
  rb->ev_write = (rb->ev_write + 1) & 7u;
}

bool znet_rb_drain_next_event(ZNetRb* rb, ZNetRbEvent* out) {
  if (!rb || rb->ev_read == rb->ev_write) return false;
  if (out) *out = rb->events[rb->ev_read];
  rb->ev_read = (rb->ev_read + 1) & 7u;
  return true;
}

bool znet_rb_has_pending_events(const ZNetRb* rb) { return rb && rb->ev_read != rb->ev_write; }

int znet_rb_decide_stick_replace(const ZNetRb* rb, const ZNetInputContractFrame* predicted,
                                 const ZNetInputContractFrame* corrected, bool already_simulated) {
  if (!rb) return 0;
  ZNetInputContractParams p;
  znet_input_contract_params_init_defaults(&p);
  const ZNetInputContractHooks h = rb->cb.hooks;
  return znet_input_contract_stick_replace_decide(predicted, corrected, already_simulated, &p, &h);
}

// ---- hash confirmation ----------------------------------------------------------

namespace {

// Moves the watermark forward one tick at a time while both sides hold equal digests, and stops at
// the first gap or difference. From 9, with 10, 11 and 13 agreed but 12 missing, it ends at 11.
// Before priming it starts at tick 0, so a later start needs znet_hc_prime_after or
// znet_hc_raise_verified.
void hc_advance(ZNetHashConfirm* hc) {
  uint32_t t;
  if (!hc->primed) {
    t = 0;
  } else {
    if (hc->resolved_through == 0xFFFFFFFFu) return;
    t = hc->resolved_through + 1;
  }
  for (;;) {
    const uint32_t i = t & 127;
    // Ticks 128 apart share a slot (5 and 133 both use 5), so the stored tick must match as well
    // as the present mark.
    if (!(hc->local_present[i] && hc->local_tick[i] == t && hc->peer_present[i] && hc->peer_tick[i] == t &&
          hc->local_digest[i] == hc->peer_digest[i] && !hc->disagree[i]))
      return;
    hc->resolved_through = t;
    hc->primed = 1;
    // Stops at the last tick, since incrementing would wrap to 0.
    if (t == 0xFFFFFFFFu) return;
    ++t;
  }
}

int lowest_seat(uint32_t mask) {
  for (int s = 0; s < 8; ++s)
    if (mask >> s & 1u) return s;
  return -1;
}

}  // namespace

// The peer mask describes who takes part and not what was digested, so it survives the wipe.
void znet_hc_reset(ZNetHashConfirm* hc) {
  if (!hc) return;
  const uint32_t mask = hc->peer_mask;
  std::memset(hc, 0, sizeof(*hc));
  hc->peer_mask = mask;
}

// Discards every noted digest, so call it before noting ticks past the new start.
// znet_hc_raise_verified moves the watermark and keeps them.
void znet_hc_prime_after(ZNetHashConfirm* hc, uint32_t tick) {
  if (!hc) return;
  znet_hc_reset(hc);
  hc->resolved_through = tick;
  hc->primed = 1;
}

void znet_hc_set_peer_mask(ZNetHashConfirm* hc, uint32_t mask) {
  if (hc) hc->peer_mask = mask & 0xFFu;
}
uint32_t znet_hc_peer_mask(const ZNetHashConfirm* hc) { return hc ? hc->peer_mask : 0; }

// Overwrites whatever tick held the slot, then tries to advance, since this digest may be the one
// the next tick was waiting for.
void znet_hc_note_local(ZNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  const uint32_t i = tick & 127;
  hc->local_tick[i] = tick;
  hc->local_digest[i] = digest;
  hc->local_present[i] = 1;
  hc_advance(hc);
}

void znet_hc_note_peer(ZNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  const uint32_t i = tick & 127;
  hc->peer_tick[i] = tick;
  hc->peer_digest[i] = digest;
  hc->peer_present[i] = 1;
  // A single peer digest has nothing to differ from, so a mark left by an earlier multi-peer
  // verdict must go or the tick could not advance.
  hc->disagree[i] = 0;
  hc_advance(hc);
}

// Collects one digest per seat and publishes a combined peer verdict only once every seat in the
// mask has reported the tick. With no mask set it acts as the single-peer path; seats outside the
// mask are ignored.
void znet_hc_note_peer_from(ZNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  if (hc->peer_mask == 0) return znet_hc_note_peer(hc, tick, digest);
  if (seat < 0 || seat > 7 || !(hc->peer_mask >> seat & 1u)) return;
  const uint32_t i = tick & 127;
  // A different tick in this slot starts a fresh collection. The published digest is withdrawn
  // only if it belongs to another tick.
  if (hc->collect_tick[i] != tick || hc->reported[i] == 0) {
    hc->collect_tick[i] = tick;
    hc->reported[i] = 0;
    if (hc->peer_tick[i] != tick) hc->peer_present[i] = 0;
  }
  hc->per_peer_digest[i][seat] = digest;
  hc->reported[i] |= static_cast<uint8_t>(1u << seat);
  if ((hc->reported[i] & hc->peer_mask) != hc->peer_mask) return;
  // The lowest seat's digest stands for all, and disagree records whether another differs. Seats 1
  // and 3 reporting A and B publish A with disagree set, which holds the watermark even if our own
  // digest is A.
  const int low = lowest_seat(hc->peer_mask);
  const uint32_t combined = hc->per_peer_digest[i][low];
  uint8_t dis = 0;
  for (int s = 0; s < 8; ++s)
    if ((hc->peer_mask >> s & 1u) && hc->per_peer_digest[i][s] != combined) dis = 1;
  hc->peer_tick[i] = tick;
  hc->peer_digest[i] = combined;
  hc->disagree[i] = dis;
  hc->peer_present[i] = 1;
  hc_advance(hc);
}

// Zero means either nothing resolved or tick 0 resolved; znet_hc_confirm_through tells them apart.
uint32_t znet_hc_resolved_through(const ZNetHashConfirm* hc) { return hc && hc->primed ? hc->resolved_through : 0; }

bool znet_hc_confirm_through(const ZNetHashConfirm* hc, uint32_t tick) {
  return hc && hc->primed && hc->resolved_through >= tick;
}

// Fails once the slot has been reused by another tick, so only recent digests can be read back.
bool znet_hc_local_digest(const ZNetHashConfirm* hc, uint32_t tick, uint32_t* digest) {
  if (!hc) return false;
  const uint32_t i = tick & 127;
  if (!hc->local_present[i] || hc->local_tick[i] != tick) return false;
  if (digest) *digest = hc->local_digest[i];
  return true;
}

bool znet_hc_peer_digest(const ZNetHashConfirm* hc, uint32_t tick, uint32_t* digest) {
  if (!hc) return false;
  const uint32_t i = tick & 127;
  if (!hc->peer_present[i] || hc->peer_tick[i] != tick) return false;
  if (digest) *digest = hc->peer_digest[i];
  return true;
}

// Looks only at the tick just past the watermark, the one holding it up. A missing digest on
// either side is a gap and not a mismatch, and gives false.
bool znet_hc_peek_mismatch(const ZNetHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer) {
  if (!hc) return false;
  uint32_t t = 0;
  if (hc->primed) {
    if (hc->resolved_through == 0xFFFFFFFFu) return false;
    t = hc->resolved_through + 1;
  }
  const uint32_t i = t & 127;
  if (!(hc->local_present[i] && hc->local_tick[i] == t && hc->peer_present[i] && hc->peer_tick[i] == t)) return false;
  if (!hc->disagree[i]) {
    if (hc->local_digest[i] == hc->peer_digest[i]) return false;
    if (tick) *tick = t;
    if (local) *local = hc->local_digest[i];
    if (peer) *peer = hc->peer_digest[i];
    return true;
  }
  // The combined digest may equal ours while another peer differs, so the lowest seat that differs
  // from us is reported. With local A, seat 1 at A and seat 3 at B, peer becomes B.
  uint32_t pd = hc->peer_digest[i];
  for (int s = 0; s < 8; ++s)
    if ((hc->peer_mask >> s & 1u) && hc->per_peer_digest[i][s] != hc->local_digest[i]) {
      pd = hc->per_peer_digest[i][s];
      break;
    }
  if (tick) *tick = t;
  if (local) *local = hc->local_digest[i];
  if (peer) *peer = pd;
  return true;
}

// How far past a gap missing on one side only a tick both digested alike
// must lie before the gap is healed.
constexpr uint32_t kOneSidedGapTicks = 8;
// How many later ticks digested alike set a disagreement aside.
constexpr uint32_t kSupersededTicks = 16;

bool znet_hc_heal_stale_gap(ZNetHashConfirm* hc) {
  if (!hc || !hc->primed || hc->resolved_through == 0xFFFFFFFFu) return false;
  const uint32_t r = hc->resolved_through;
  // The next tick is decided by the ordinary advance once both digests of
  // it are there. With one side's missing (a player that wrote no frame
  // commit for it, or one lost on the way) the gap is healed as when both
  // are, by a later tick both digested alike, once that tick lies far
  // enough on that the missing digest is overdue, not merely overtaken.
  const uint32_t n = (r + 1) & 127;
  const bool local_next = hc->local_present[n] && hc->local_tick[n] == r + 1;
  const bool peer_next = hc->peer_present[n] && hc->peer_tick[n] == r + 1;
  if (local_next && peer_next) return false;
  // The comparison below is strict: with the watermark at 20 and only one side missing 21, the
  // healing tick must be at least 29. With both missing, any later agreed tick will do.
  const uint32_t min_best = (local_next || peer_next) ? r + kOneSidedGapTicks : r;
  // Only ticks before the first one digested apart count: that one is a
  // disagreement for the ordinary advance to find (a tick run on a guess
  // that proved wrong, say), and equal digests below it stand for equal
  // machines whatever came after. (Refusing every heal while any later tick
  // differed left a lost digest's gap unhealed until an episode repaired
  // that later tick, and the episode's load past the gap was then refused.)
  uint32_t apart = 0xFFFFFFFFu;
  // Slots are not in tick order, so the first tick apart must be known before the second pass can
  // pick the highest agreed tick below it. With the watermark at 20, ticks 22 to 30 alike and 31
  // apart, the result is 30.
  for (uint32_t i = 0; i < 128; ++i) {
    if (!hc->local_present[i] || !hc->peer_present[i] || hc->local_tick[i] != hc->peer_tick[i]) continue;
    const uint32_t d = hc->local_tick[i];
    if (d > r && d < apart && (hc->local_digest[i] != hc->peer_digest[i] || hc->disagree[i])) apart = d;
  }
  bool found = false;
  uint32_t best = r;
  for (uint32_t i = 0; i < 128; ++i) {
    if (!hc->local_present[i] || !hc->peer_present[i] || hc->local_tick[i] != hc->peer_tick[i]) continue;
    const uint32_t d = hc->local_tick[i];
    if (d <= r || d >= apart) continue;
    if (!found || d > best) best = d;
    found = true;
  }
  if (!found || best <= min_best) return false;
  hc->resolved_through = best;
  return true;
}

// The next tick digested apart, followed (after any other ticks digested
// apart) by at least kSupersededTicks ticks digested alike: the two machines
// are equal again, so the disagreements no longer stand for anything. One is a
// peer's digest of a run of the tick that was set aside (the peer went back
// and ran the tick again, and the digest of its re-run was lost, or came
// first and was overtaken by the old one), or a difference the machines
// left behind. Nothing repairs it otherwise where no episode is under way:
// the watermark would stay below it, and every load past it would count as
// unconfirmed.
uint32_t znet_hc_heal_superseded(ZNetHashConfirm* hc) {
  // A return of 0 means nothing was healed; it cannot be a healed tick, because t is at least 1
  // once primed.
  if (!hc || !hc->primed || hc->resolved_through == 0xFFFFFFFFu) return 0;
  const uint32_t r = hc->resolved_through;
  uint32_t t = 0, local = 0, peer = 0;
  if (!znet_hc_peek_mismatch(hc, &t, &local, &peer) || t != r + 1) return 0;
  // Ticks both sides digested, in order, over the ring's reach past t.
  uint32_t alike = 0, best = 0;
  // Covers the 127 ticks after t, the most the ring can hold beside it, and ends early if d wraps
  // past the top.
  for (uint32_t d = t + 1; d != t + 128 && d > t; ++d) {
    const uint32_t i = d & 127;
    if (!hc->local_present[i] || !hc->peer_present[i] || hc->local_tick[i] != d || hc->peer_tick[i] != d) continue;
    if (hc->local_digest[i] != hc->peer_digest[i] || hc->disagree[i]) {
      // A tick apart restarts the count, while a tick missing a digest neither counts nor resets
      // it. With 50 and 53 apart and 54 to 69 alike, the count is 16, the watermark goes to 69 and
      // 50 is returned.
      alike = 0;
      continue;
    }
    ++alike;
    best = d;
  }
  if (alike < kSupersededTicks) return 0;  // (counted after the last tick apart)
  hc->resolved_through = best;
  hc_advance(hc);
  return t;
}

// Accepts a tick proven equal by other means. Digests already noted are kept, so raising to 40
// with 41 and 42 agreed ends at 42. It never lowers a primed watermark.
void znet_hc_raise_verified(ZNetHashConfirm* hc, uint32_t tick) {
  if (!hc) return;
  if (hc->primed && (hc->resolved_through == 0xFFFFFFFFu || hc->resolved_through >= tick)) return;
  hc->resolved_through = tick;
  hc->primed = 1;
  hc_advance(hc);
}

// ---- quorum ------------------------------------------------------------------------

void znet_rb_quorum_reset(ZNetRbQuorum* q, uint32_t expected, uint32_t epoch) {
  if (!q) return;
  std::memset(q, 0, sizeof(*q));
  // Only 8 seats have digest rows, so higher bits are cut off; otherwise they could never report
  // and the quorum would stay incomplete.
  q->expected = expected & 0xFFu;
  q->epoch = epoch;
}

// Takes one seat's report, refusing those for another epoch or from a seat not expected. A repeat
// replaces the digests, but ready stays set until reset, so a later report with ready false does
// not withdraw it. Null digests are stored as zeros and still count as reported.
bool znet_rb_quorum_note(ZNetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* digests, bool ready) {
  if (!q || epoch != q->epoch || seat < 0 || seat > 7 || !(q->expected >> seat & 1u)) return false;
  for (int k = 0; k < 4; ++k) q->digests[seat][k] = digests ? digests[k] : 0;
  q->reported |= 1u << seat;
  if (ready) q->ready |= 1u << seat;
  return true;
}

// Expected 0b0110 with reported 0b0010 leaves 0b0100 missing. With nobody expected, both complete
// and all-ready are true.
bool znet_rb_quorum_complete(const ZNetRbQuorum* q) { return q && (q->expected & ~q->reported) == 0; }
bool znet_rb_quorum_all_ready(const ZNetRbQuorum* q) { return q && (q->expected & ~q->ready) == 0; }
uint32_t znet_rb_quorum_missing(const ZNetRbQuorum* q) { return q ? q->expected & ~q->reported : 0; }
uint32_t znet_rb_quorum_not_ready(const ZNetRbQuorum* q) { return q ? q->expected & ~q->ready : 0; }

// Condenses the reports so far into four words and returns true when the reporting seats agree on
// all of them. It does not require the quorum to be complete and does not compare the agreed words
// with local, so callers must check both themselves.
bool znet_rb_quorum_view(const ZNetRbQuorum* q, const uint32_t* local, uint32_t* out, int* first) {
  if (first) *first = -1;
  if (!q) return false;
  const uint32_t rep = q->expected & q->reported;
  if (!rep) {
    if (out)
      for (int k = 0; k < 4; ++k) out[k] = 0;
    return false;
  }
  const int ref = lowest_seat(rep);
  int found = -1;
  for (int k = 0; k < 4; ++k) {
    bool same = true;
    for (int s = 0; s < 8; ++s)
      if ((rep >> s & 1u) && q->digests[s][k] != q->digests[ref][k]) {
        same = false;
        // Keeps the lowest seat that differs from the reference in the first word showing a
        // difference; later words do not replace it.
        if (found < 0) found = s;
      }
    uint32_t v = q->digests[ref][k];
    // On a split, a value that differs from ours is shown so the caller's comparison notices it.
    // With seats 1, 2 and 3 at A, B, A and local A, out holds B and first is 2.
    if (!same && local) {
      for (int s = 7; s >= 0; --s)
        if ((rep >> s & 1u) && q->digests[s][k] != local[k]) {
          v = q->digests[s][k];
          break;
        }
    }
    if (out) out[k] = v;
  }
  if (first) *first = found;
  return found < 0;
}

int znet_rb_quorum_sole_seat(uint32_t mask) {
  // mask & (mask - 1) clears the lowest set bit, so anything left means several seats: 0b0100
  // gives seat 2, 0b0110 gives -1. Zero is refused here, which also keeps it from __builtin_ctz,
  // whose result for 0 is undefined.
  if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
  return lowest_seat(mask & 0xFFu) >= 0 ? lowest_seat(mask) : __builtin_ctz(mask);
}
