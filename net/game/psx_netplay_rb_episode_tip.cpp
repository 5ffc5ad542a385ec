// A rollback episode's tip: the commit, the tip hold and the ownership
// chain that hands the live machine back, and the tip extension and
// rereplay that carry an episode over inputs that arrive during it.
#include "net/game/psx_netplay_rb_episode_state.h"

namespace rb_episode {

// ---- Commit, tip hold and the ownership chain

TipState s_tip;

void clear_hold_state() {
  g_rbs.tip_hold_until = 0;
  s_tip.hold_enter_ms = s_tip.quiet_t0_ms = 0;
  s_tip.block_quiet = false;
  s_tip.coalesce_n = 0;
  s_tip.rereplay_pending = false;
  s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
  s_tip.extend_from = 0;
  s_tip.extend_rereplay = false;
  s_tip.extend_prime_tick = 0;
  s_tip.rereplay_running_first = 0;
  s_tip.rereplay_done_first = 0;
  s_tip.rereplay_copy_skip_logged = false;
  s_tip.rereplay_sent_first = 0;
  s_tip.rereplay_sent_slot = -1;
  s_tip.extended = false;
  s_tip.audit_valid = false;
  s_tip.audit_snap_valid = false;
  s_tip.log_through = 0xFFFFFFFFu;
  s_tip.log_mask = 0;
  s_tip.follow_wait.valid = false;
}

void clear_chain() {
  s_tip.chain_hops = s_tip.chain_origin = 0;
  s_tip.catchup_cap = 0;
  s_tip.skip_snap = false;
  s_tip.hop_wait_tip = s_tip.hop_wait_frontier = 0;
  s_tip.hop_wait_ms = 0;
}

// The pin takes the verified tip's snapshot (a copy of the ring's, taken at
// the first safe point after the tip's frame end like every snapshot: a
// save of its own at another instant would move this seat's later timing
// away from its peers'). True when the pin holds the tip.
bool pin_verified_tip(uint32_t t) {
  if (t == 0) return false;
  if (netplay_rb_pin_holds(&g_rbs.pin, t)) return true;
  uint64_t size = 0;
  const uint8_t* bytes = g_rbs.snaps ? rbe_snap_ring_peek(g_rbs.snaps, t, &size) : nullptr;
  if (!bytes || size == 0 || !netplay_rb_pin_set(&g_rbs.pin, t, bytes, static_cast<std::size_t>(size))) return false;
  std::fprintf(stderr, "kestralon: rb baseline pinned tick=%u bytes=%zu\n", t, g_rbs.pin.size);
  return true;
}

// The pin takes a fresh snapshot of the live machine at tick t (its CPU
// block at the resume PC a snapshot stores), and the ring's entry for t is
// taken again from the same CPU copy, so pin and ring hold the same machine;
// every ring entry after t goes (the ticks after it run from here). The
// authoritative snapshot watermark reaches t. False (the old pin kept) when
// no resume PC qualifies or the snapshot cannot be written.
bool pin_baseline_from_cpu(uint32_t t) {
  if (!g_rbs.bound || !g_rbs.b.cpu) return false;
  CPUState copy = *g_rbs.b.cpu;
  const uint32_t pc = pick_snap_resume_pc(&copy, copy.pc);
  if (pc == 0) return false;
  copy.pc = pc;
  uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (!netplay_state().save_buffer_raw(&copy, g_rbs.b.bios_checksum, g_rbs.b.entry_pc, &bytes, &size) || !bytes ||
      size == 0) {
    std::free(bytes);
    return false;
  }
  CPUState view;
  psx_netplay_rb_cpu_for_present_digest(&view, &copy);
  const uint32_t pin_core = netplay_core_digest(&view);
  if (s_tip.audit_valid && s_tip.audit_tick == t && s_tip.audit_core != pin_core && s_tip.pin_skew_logged != t) {
    s_tip.pin_skew_logged = t;
    std::fprintf(stderr,
                 "kestralon: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
                 "substitution shifts digest at save\n",
                 t, pin_core, s_tip.audit_core, g_rbs.b.cpu->pc, pc);
  }
  netplay_rb_pin_free(&g_rbs.pin);
  g_rbs.pin.data = bytes;
  g_rbs.pin.size = size;
  g_rbs.pin.tick = t;
  g_rbs.pin.valid = true;
  uint32_t dropped = 0;
  if (g_rbs.snaps) {
    netplay_snap_ring_save(g_rbs.snaps, t, &copy, g_rbs.b.bios_checksum, g_rbs.b.entry_pc);
    dropped = rbe_snap_ring_drop_after(g_rbs.snaps, t);
  }
  if (t > g_rbs.auth_snap_through) g_rbs.auth_snap_through = t;
  std::fprintf(stderr,
               "kestralon: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)\n",
               t, size, pin_core, dropped);
  return true;
}

// Pins a verified tip whose snapshot has been taken since (not while a
// media keyframe episode's pin is the keyframe; nothing once the tip's
// snapshot request is gone untaken).
void pin_want_step() {
  const uint32_t t = s_tip.pin_want;
  if (t == 0 || (active() && g_rbs.media_kf_episode)) return;
  if (pin_verified_tip(t) || !rb_snap_pending(t)) s_tip.pin_want = 0;
}

// The commit's bookkeeping at the tip every seat verified; the engine back
// to live play.
void commit_episode(uint32_t tip, const char* how) {
  const uint32_t e = epoch();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  if (znet_rb_get_phase(g_rbs.rb) == ZNET_RB_VERIFY) znet_rb_on_post_match(g_rbs.rb);
  ++g_rbs.episode_count;
  g_rbs.peer_nack_floor = 0;
  g_rbs.bl_fork_cap = 0;
  s_ep.last_commit_epoch = e;
  s_ep.last_commit_tip = tip;
  s_ep.mismatch_streak = 0;
  s_ep.fork_streak = s_ep.fork_streak_tick = 0;
  s_ep.resim_diverge_tick = s_ep.resim_diverge_streak = 0;
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == e) s_ep.stash_begin.valid = false;
  // Every seat verified the tip: the agreed watermark reaches it, and so
  // does the hash confirmation (primed at the load, it would otherwise stay
  // below a replayed tick whose peer frame commit was lost or arrived
  // before the prime, and the next load would fall back to this tip).
  if (g_rbs.b.hc) znet_hc_raise_verified(g_rbs.b.hc, tip);
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = tip;
  g_rbs.agreed_span_lo = tip;
  if (ZNetSession* s = session()) {
    if (tip != 0)
      for (int i = 0; i < 3; ++i) znet_session_send_rb_sync(s, e, 0, tip, 0, 0, 3, 0);
  }
  advertise_agreed_resolved(tip, now_ms());
  std::fprintf(stderr, "kestralon: rb commit epoch=%u load=%u tip=%u (episodes=%u replayed=%llu%s)\n", e, load, tip,
               g_rbs.episode_count, static_cast<unsigned long long>(g_rbs.replay_ticks_total), how);
  std::fflush(stderr);
  znet_rb_session_reset(g_rbs.rb);
  g_rbs.pending_load_valid = false;
  clear_hold_state();
  s_tip.catchup_cap = 0;
  clear_episode_wire_state();
  psx_netplay_timesync_on_episode_boundary();
}

// Commits a held tip (nothing unless the engine holds one). A deferred
// rereplay from below the target commits where it would have started: the
// ticks after it ran on inputs that changed since.
void finalize_tip_hold() {
  if (!g_rbs.rb || phase() != ZNET_RB_TIP_HOLD) return;
  const uint32_t m = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t at = rb_tip_hold_commit_tick(m, s_tip.rereplay_pending, s_tip.rereplay_from);
  if (at != m)
    std::fprintf(stderr, "kestralon: rb tip-hold commit clamp %u\u2192%u (deferred extension dropped)\n", m, at);
  std::fprintf(stderr, "kestralon: rb episode commit through=%u (tip-hold)\n", at);
  s_ep.last_commit_post[0] = s_tip.hold_post[0];
  s_ep.last_commit_post[1] = s_tip.hold_post[1];
  commit_episode(at, "; tip-hold");
  // The held tip is committed: its pin has served (a chain hop, which
  // commits without the hold, keeps it for its load).
  netplay_rb_pin_free(&g_rbs.pin);
  s_tip.pin_want = 0;
  const uint64_t now = now_ms();
  g_rbs.post_tip_hold_holdoff_t0_ms = now ? now : 1;
}

// Holds a verified tip for late inputs: the machine plays on live while
// the episode stays open. False when the engine refuses (nothing changed).
bool enter_tip_hold(uint32_t tip) {
  if (!znet_rb_enter_tip_hold(g_rbs.rb)) return false;
  psx_netplay_timesync_on_episode_boundary();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = tip;
  g_rbs.agreed_span_lo = load < tip ? load : tip;
  if (g_rbs.b.hc) znet_hc_raise_verified(g_rbs.b.hc, tip);
  const uint32_t runway = znet_rb_get_tip_runway(g_rbs.rb);
  const uint64_t now = now_ms();
  s_tip.hold_post[0] = s_ep.post[0];
  s_tip.hold_post[1] = s_ep.post[1];
  ZNetSession* s = session();
  if (s) {
    for (int i = 0; i < 8; ++i) {
      znet_session_send_rb_resolved(s, tip);
      if (s_ep.local_post_sent)
        znet_session_send_rb_post(s, epoch(), s_ep.post_target ? s_ep.post_target : tip, s_ep.post[0], s_ep.post[1],
                                  1);
    }
    if (tip > g_rbs.local_advertised_through) g_rbs.local_advertised_through = tip;
    g_rbs.peer_resolved_hb_last_ms = now;
  }
  // The rereplays this episode already ran stay known through the hold: its
  // leader repeats the last one until it sees the POSTs agree, and a copy
  // arriving in the hold would run the span again for nothing (and leave
  // the hold it just entered).
  const uint32_t rereplay_done = s_tip.rereplay_done_first;
  clear_hold_state();
  s_tip.rereplay_done_first = rereplay_done;
  s_tip.catchup_cap = 0;
  g_rbs.tip_hold_until = rb_tip_hold_until(tip, s ? rb_sim_tick() : tip, runway);
  s_tip.hold_enter_ms = now ? now : 1;
  s_ep.needs_advance = false;
  // The held tip's pin: the verify pin when it is there, else a fresh one
  // of the live machine.
  if (netplay_rb_pin_holds(&g_rbs.pin, tip)) {
    if (tip > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tip;
    std::fprintf(stderr, "kestralon: rb tip-hold keep verify pin tip=%u bytes=%zu\n", tip, g_rbs.pin.size);
  } else if (!pin_baseline_from_cpu(tip)) {
    std::fprintf(stderr, "kestralon: rb tip-hold pin FAILED tip=%u \u2014 flush may SNAP-STALE\n", tip);
  }
  if (s_ep.local_post_sent && s_ep.verify_wait_ms != 0 && s_ep.rtt_ema_ms < 4 && now >= s_ep.verify_wait_ms) {
    const uint64_t d = now - s_ep.verify_wait_ms;
    if (d >= 4 && d <= 2000) s_ep.rtt_ema_ms = static_cast<uint32_t>(d);
  }
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_target = 0;
  s_ep.verify_wait_ms = 0;
  s_ep.verify_wait_logged = false;
  std::fprintf(stderr, "kestralon: rb tip-hold through=%u until=%u invent_slack=%u\n", tip, g_rbs.tip_hold_until,
               znet_rb_get_tip_seal_slack(g_rbs.rb));
  std::fflush(stderr);
  return true;
}

// Ends a verified episode in live play at once (through a held tip's
// commit when one is held). `suppress` holds new chains off for a while.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* why, bool suppress) {
  std::fprintf(stderr, "kestralon: rb ownership Live tip=%u frontier=%u (%s) \u2014 no TipHold\n", tip, frontier, why);
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == epoch()) s_ep.stash_begin.valid = false;
  // A heal ends at the tip every seat verified (its fork kept live or
  // accepted there).
  rb_media_heal_on_live(tip, s_ep.last_begin_mismatch);
  clear_chain();
  if (phase() == ZNET_RB_TIP_HOLD) {
    finalize_tip_hold();
  } else if (active()) {
    // Through the tip hold (its RESOLVED burst tells the peers), committed
    // at once.
    if (enter_tip_hold(tip)) {
      finalize_tip_hold();
    } else {
      s_ep.last_commit_post[0] = s_ep.post[0];
      s_ep.last_commit_post[1] = s_ep.post[1];
      commit_episode(tip, "");
    }
  } else {
    // No episode left to commit: the tip still counts as one every seat
    // verified.
    ++g_rbs.episode_count;
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = tip;
    g_rbs.agreed_span_lo = tip;
    if (g_rbs.b.hc) znet_hc_raise_verified(g_rbs.b.hc, tip);
    advertise_agreed_resolved(tip, now_ms());
    psx_netplay_timesync_on_episode_boundary();
  }
  if (!suppress) return;
  const uint32_t ticks = rb_chain_suppress_ticks();
  const uint32_t ms = rb_chain_suppress_ms();
  s_tip.suppress_until_tip = ticks != 0 ? tip + ticks : 0;
  s_tip.suppress_until_ms = ms != 0 ? now_ms() + ms : 0;
  std::fprintf(stderr, "kestralon: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n",
               s_tip.suppress_until_tip, ms, tip);
}

// Seat 0 begins the chain's next hop: loaded at the verified tip (from the
// pin when the ring lost it), its target raised to the confirmed frontier.
// A refused hop ends the chain; the tip is already committed, so play goes
// on live from it.
void begin_chain_hop(uint32_t tip, uint32_t f) {
  s_tip.hop_wait_tip = s_tip.hop_wait_frontier = 0;
  s_tip.hop_wait_ms = 0;
  s_tip.chain = true;
  s_tip.chain_frontier = f;
  const uint32_t m = f < tip + 1 ? f : tip + 1;
  std::fprintf(stderr,
               "kestralon: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \u2014 no TipHold; "
               "skip-snap pin=%d hop=%u)\n",
               tip, f, m, s_tip.skip_snap ? 1 : 0, s_tip.chain_hops);
  const int begun = psx_netplay_rb_begin_rewind(m, seats() < 2 ? 0 : 1);
  s_tip.chain = false;
  s_tip.chain_frontier = 0;
  if (begun) return;
  std::fprintf(stderr, "kestralon: rb ownership chain FAILED tip=%u frontier=%u \u2014 tip-hold\n", tip, f);
  clear_chain();
  // (The tip was committed with the hop: the engine is live, so it refuses
  // the hold and play goes on live from the tip.)
  if (active()) enter_tip_hold(tip);
}

// A hop waiting for its tip's snapshot begins once the snapshot is there;
// when it is not taken (the request went stale) or not within 250 ms, the
// chain ends live.
void chain_hop_wait_step() {
  const uint32_t t = s_tip.hop_wait_tip;
  if (t == 0 || active() || g_rbs.pending_resume_valid || g_rbs.pending_load_valid) return;
  if (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t)) {
    s_tip.skip_snap = pin_verified_tip(t);
    if (s_tip.pin_want == t) s_tip.pin_want = 0;
    return begin_chain_hop(t, s_tip.hop_wait_frontier);
  }
  if (rb_snap_pending(t) && !rb_wait_expired(s_tip.hop_wait_ms, now_ms(), 250)) return;
  std::fprintf(stderr, "kestralon: rb ownership chain FAILED tip=%u frontier=%u \u2014 Live (no snapshot of the tip)\n",
               t, s_tip.hop_wait_frontier);
  clear_chain();
}

// A matched POST: the confirmed inputs past the tip decide whether the
// chain goes on, the tip is held for late inputs, or play goes live.
void ownership_on_post_match(uint32_t tip) {
  const uint32_t f = psx_netplay_rb_confirmed_frontier(tip + 1);
  RbOwnershipIn in{};
  in.tip = tip;
  in.frontier = f;
  in.lim = rb_chain_limits(g_rbs.bound && g_rbs.b.delay ? *g_rbs.b.delay : 0, rb_media_playing());
  in.origin_tip = s_tip.chain_origin;
  in.hops = s_tip.chain_hops;
  in.suppress_until_tip = s_tip.suppress_until_tip;
  in.suppress_until_ms = s_tip.suppress_until_ms;
  in.now_ms = now_ms();
  in.peer_ahead_light = g_rbs.peer_ahead_light_episode;
  in.heal_keyframe = g_rbs.fmv.heal_kf;
  const RbOwnership o = rb_ownership_decide(&in);
  s_tip.suppress_until_tip = in.suppress_until_tip;
  s_tip.suppress_until_ms = in.suppress_until_ms;
  switch (o) {
    case RbOwnership::Suppressed:
      std::fprintf(stderr,
                   "kestralon: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \u2192 Live\n",
                   tip, f, in.lim.min_ahead, s_tip.suppress_until_tip);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
    case RbOwnership::Budget:
      std::fprintf(stderr,
                   "kestralon: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u "
                   "max_ticks=%u) \u2192 Live\n",
                   tip, f, s_tip.chain_hops, s_tip.chain_origin && tip > s_tip.chain_origin ? tip - s_tip.chain_origin : 0,
                   in.lim.max_hops, in.lim.max_ticks);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), true);
    case RbOwnership::Hop: {
      // The confirmed inputs past the tip are replayed in a follow-up
      // episode from the tip (verified by its own POST) instead of running
      // live unchecked.
      const uint32_t hops = s_tip.chain_hops + 1;
      const uint32_t origin = s_tip.chain_origin ? s_tip.chain_origin : tip;
      if (netplay_rb_pin_holds(&g_rbs.pin, tip)) {
        if (tip > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tip;
        std::fprintf(stderr, "kestralon: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, g_rbs.pin.size);
      } else if (!pin_baseline_from_cpu(tip)) {
        std::fprintf(stderr, "kestralon: rb ownership chain tip=%u \u2014 CPU pin FAILED (skip-snap disabled)\n", tip);
      }
      const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
      s_ep.last_commit_post[0] = s_ep.post[0];
      s_ep.last_commit_post[1] = s_ep.post[1];
      commit_episode(tip, "; chain hop");
      g_rbs.agreed_span_lo = load < tip ? load : tip;
      s_tip.chain_hops = hops;
      s_tip.chain_origin = origin;
      s_tip.skip_snap = netplay_rb_pin_holds(&g_rbs.pin, tip);
      if (s_tip.skip_snap && s_tip.pin_want == tip) s_tip.pin_want = 0;
      if (local_slot() != 0) {
        // Seat 0 begins every hop; the others follow its BEGIN (a stashed
        // one is applied by the pump now that nothing is active).
        std::fprintf(stderr,
                     "kestralon: rb ownership chain tip=%u frontier=%u \u2014 wait FOLLOW (slot %d; skip-snap pin=%d "
                     "hop=%u)\n",
                     tip, f, local_slot(), s_tip.skip_snap ? 1 : 0, hops);
        return;
      }
      if (!s_tip.skip_snap && !(g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, tip))) {
        // The tip's snapshot is still to be taken: the hop begins once it is.
        s_tip.hop_wait_tip = tip;
        s_tip.hop_wait_frontier = f;
        const uint64_t now = now_ms();
        s_tip.hop_wait_ms = now ? now : 1;
        std::fprintf(stderr, "kestralon: rb ownership chain tip=%u frontier=%u \u2014 hop waits for the tip's snapshot\n",
                     tip, f);
        return;
      }
      begin_chain_hop(tip, f);
      return;
    }
    case RbOwnership::Hold:
      std::fprintf(stderr, "kestralon: rb ownership final tip=%u frontier=%u min_ahead=%u \u2192 tip-hold\n", tip, f,
                   in.lim.min_ahead);
      clear_chain();
      rb_media_heal_end(tip, s_ep.last_begin_mismatch, true);
      if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == epoch()) s_ep.stash_begin.valid = false;
      if (!rb_tip_hold_enabled()) return ownership_exit_to_live(tip, f, "tip hold off", false);
      if (!enter_tip_hold(tip)) ownership_exit_to_live(tip, f, "tip-hold refused", false);
      return;
    case RbOwnership::Live:
      std::fprintf(stderr,
                   "kestralon: rb ownership final tip=%u frontier=%u min_ahead=%u \u2192 Live (confirmed ahead)\n",
                   tip, f, in.lim.min_ahead);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), true);
    case RbOwnership::PeerAheadLight:
      std::fprintf(stderr, "kestralon: rb peer-ahead light tip=%u frontier=%u \u2192 Live (no ownership chain)\n", tip,
                   f);
      g_rbs.peer_ahead_light_episode = false;
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
    case RbOwnership::HealKeyframe:
      std::fprintf(stderr, "kestralon: rb post-FMV heal KF tip=%u frontier=%u \u2192 Live (no ownership chain)\n", tip,
                   f);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
  }
}

// The first buttons of a seat's session entry for a tick; -1 when there is
// none.
int tip_hold_peek_buttons(int slot, uint32_t tick) {
  ZNetSession* s = session();
  if (!s || slot < 0) return -1;
  ZNetInputEntry e{};
  const uint32_t wire = np_sched_wire_for_sim(tick);
  const int have = slot == local_slot() ? znet_session_peek_input(s, slot, wire, &e)
                                        : np_peek_remote_input(s, slot, wire, &e);
  if (!have || !e.valid || e.length < 2) return -1;
  return e.payload[0] | e.payload[1] << 8;
}

int seat_buttons_at(int seat, uint32_t tick) {
  ZNetInputFrame f{};
  if (g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, tick, &f) && f.valid) return f.buttons;
  return tip_hold_peek_buttons(seat, tick);
}

// A remote seat's wire entries past the tip change its buttons: a release
// (or press) is on its way.
bool tip_hold_wire_pending_release(uint32_t tick) {
  ZNetSession* s = session();
  const uint32_t runway = znet_rb_get_tip_runway(g_rbs.rb);
  if (!g_rbs.rb || !s || tick == 0 || runway == 0) return false;
  const int n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < n; ++seat) {
    if (seat == local_slot()) continue;
    const int ref = seat_buttons_at(seat, tick);
    if (ref < 0) continue;
    for (uint32_t t = tick + 1; t <= tick + runway; ++t) {
      ZNetInputEntry e{};
      if (!np_peek_remote_input(s, seat, np_sched_wire_for_sim(t), &e)) break;
      if (e.valid && e.length >= 2 && (e.payload[0] | e.payload[1] << 8) != ref) return true;
    }
  }
  return false;
}

// The last tick of from..to through which this seat's own inputs exist
// (from - 1 when the first is missing). With the legacy input timing a
// tick's input is sampled only when the tick is played, so a seat has none
// past the tick it reached.
uint32_t own_inputs_through(uint32_t from, uint32_t to) {
  uint32_t k = from;
  for (; k <= to; ++k) {
    if (tip_hold_peek_buttons(local_slot(), k) >= 0) continue;
    // (The session keeps a window of entries; the history keeps older rows.)
    ZNetInputFrame f{};
    if (!g_rbs.b.hist || !znet_ih_get(g_rbs.b.hist, local_slot(), k, &f) || !f.valid || f.invented) break;
  }
  return k - 1;
}

// The end of a span whose ticks from + 1..target are to be played, kept
// within this seat's own inputs: the last of them before the first whose
// own input is missing (never below floor). The whole span when this
// machine has no seat.
uint32_t own_span_end(uint32_t from, uint32_t target, uint32_t floor) {
  if (local_slot() < 0 || target <= from) return target;
  uint32_t end = own_inputs_through(from + 1, target);
  if (end < floor) end = floor < target ? floor : target;
  return end;
}

// The end of a span whose ticks from + 1..target are to be played, kept
// within the inputs this seat holds of every other seat (received, or real
// rows of the history): the last of them before the first tick some seat's
// input is missing (never below floor). A follower's own rows past those
// are not known to exist yet (with the legacy input timing it has not
// played those ticks).
uint32_t peer_rows_span_end(uint32_t from, uint32_t target, uint32_t floor) {
  ZNetSession* s = session();
  if (!s || target <= from) return target;
  uint32_t k = from + 1;
  const int n = seats() < 8 ? seats() : 8;
  for (; k <= target; ++k) {
    bool all = true;
    for (int seat = 0; seat < n && all; ++seat) {
      if (seat == local_slot()) continue;
      ZNetInputEntry e{};
      if (np_peek_remote_input(s, seat, np_sched_wire_for_sim(k), &e) && e.valid) continue;
      ZNetInputFrame f{};
      all = g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, k, &f) && f.valid && !f.invented;
    }
    if (!all) break;
  }
  uint32_t end = k - 1;
  if (end < floor) end = floor < target ? floor : target;
  return end;
}

// Whether this seat's own inputs exist through a BEGIN's target, so that
// its sealed rows of the span are the pad's and not placeholders.
bool own_inputs_cover(const BeginMsg& b) {
  return local_slot() < 0 || b.target <= b.load || own_inputs_through(b.load + 1, b.target) >= b.target;
}

// A waiting extension is followed once this seat's own inputs reach its
// target (a later copy from the leader replaces it).
void follow_waiting_extension() {
  if (!s_tip.follow_wait.valid) return;
  const BeginMsg b = s_tip.follow_wait;
  if (b.epoch != epoch()) {
    s_tip.follow_wait.valid = false;
    return;
  }
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  if (b.target > tc && own_inputs_through(tc + 1, b.target) < b.target) return;
  s_tip.follow_wait.valid = false;
  if (b.target > tc) follow_tip_extend(b);
}

// The pump's release of a held tip.
void tip_hold_step() {
  if (phase() != ZNET_RB_TIP_HOLD || maybe_abandon_tip_extend()) return;
  follow_waiting_extension();
  if (phase() != ZNET_RB_TIP_HOLD) return;
  ZNetSession* s = session();
  const uint32_t through = znet_rb_get_target_tick(g_rbs.rb);
  RbTipHoldIn in{};
  in.through = through;
  in.sim = rb_sim_tick();
  in.until = g_rbs.tip_hold_until;
  in.runway = znet_rb_get_tip_runway(g_rbs.rb);
  in.seal_slack = znet_rb_get_tip_seal_slack(g_rbs.rb);
  in.now_ms = now_ms();
  in.enter_ms = s_tip.hold_enter_ms;
  uint16_t local = 0xFFFF;
  in.held_local = psx_netplay_live_pad_buttons(&local) && local != 0xFFFF;
  const int n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < n && !in.held_remote; ++seat)
    if (seat != local_slot()) {
      const int b = seat_buttons_at(seat, through);
      in.held_remote = b >= 0 && b != 0xFFFF;
    }
  in.wire_pending = tip_hold_wire_pending_release(through);
  in.block_quiet = s_tip.block_quiet;
  in.rereplay_pending = s_tip.rereplay_pending;
  if (s) {
    ZNetSessionStats st{};
    znet_session_get_stats(s, &st);
    in.remote_tip = st.highest_remote_tick;
  }
  in.coalesce_n = s_tip.coalesce_n;
  in.quiet_t0_ms = s_tip.quiet_t0_ms;
  const RbTipHoldVerdict v = rb_tip_hold_decide(&in);
  s_tip.quiet_t0_ms = in.quiet_t0_ms;
  if (v.clear_block) s_tip.block_quiet = false;
  if (s_tip.log_through != through) {
    s_tip.log_through = through;
    s_tip.log_mask = 0;
  }
  const uint64_t elapsed = in.enter_ms && in.now_ms >= in.enter_ms ? in.now_ms - in.enter_ms : 0;
  const uint32_t due = v.log & ~s_tip.log_mask;
  s_tip.log_mask |= v.log;
  if (due & kRbTipHoldLogRaceWait)
    std::fprintf(stderr,
                 "kestralon: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \u2014 "
                 "wait coalesce (cap %u ms)\n",
                 through, static_cast<unsigned>(elapsed), in.remote_tip, 400u);
  if (due & kRbTipHoldLogSafetyDeferred)
    std::fprintf(stderr,
                 "kestralon: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d "
                 "held_remote=%d remote_tip=%u\n",
                 through, static_cast<unsigned>(elapsed), in.held_local ? 1 : 0, in.held_remote ? 1 : 0,
                 in.remote_tip);
  if (due & kRbTipHoldLogDeferPeerWait)
    std::fprintf(stderr,
                 s_tip.rereplay_pending
                     ? "kestralon: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \u2014 flush "
                       "after %u ms coalesce\n"
                     : "kestralon: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \u2014 flush "
                       "after %u ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                 through, static_cast<unsigned>(elapsed), in.remote_tip, 400u);
  if (v.act == RbTipHoldAct::Wait) return;
  if (v.act == RbTipHoldAct::Release) {
    if (std::strcmp(v.label, "THRASH") == 0)
      std::fprintf(stderr, "kestralon: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) \u2014 commit through=%u\n",
                   v.value, s_tip.coalesce_n, through);
    else
      std::fprintf(stderr,
                   "kestralon: rb tip-hold %s CAP %u \u2014 commit through=%u held=%d pending=%d held_local=%d "
                   "held_remote=%d remote_tip=%u sim=%u\n",
                   v.label, v.value, through, in.held_local || in.held_remote ? 1 : 0,
                   in.wire_pending || s_tip.block_quiet ? 1 : 0, in.held_local ? 1 : 0, in.held_remote ? 1 : 0,
                   in.remote_tip, in.sim);
  }
  if (!flush_tip_hold_deferred_rereplay() && phase() == ZNET_RB_TIP_HOLD) finalize_tip_hold();
}

// PSX_RB_POST_FAULT=N: the POST of the Nth episode this seat begins is off
// by one bit, as if its replay had ended elsewhere (a check of the realign
// that follows replays ending apart). 0 when unset.
uint32_t post_fault_episode() {
  static int64_t s_n = -1;
  if (s_n < 0) {
    const char* v = std::getenv("PSX_RB_POST_FAULT");
    s_n = v ? std::strtoul(v, nullptr, 10) : 0;
    if (s_n) std::fprintf(stderr, "kestralon: rb POST fault armed for episode #%lld\n", static_cast<long long>(s_n));
  }
  return static_cast<uint32_t>(s_n);
}

void verify_at(uint32_t tip) {
  // The verify pin: the machine as it stands at the tip.
  if (!pin_baseline_from_cpu(tip)) std::fprintf(stderr, "kestralon: rb verify tip pin FAILED tip=%u\n", tip);
  s_ep.post[1] = netplay_av_digest();
  s_ep.post[0] = core_digest();
  if (g_rbs.bound && g_rbs.b.cpu) {
    log_cpu_digest_split(g_rbs.b.cpu, "post");
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
    NetplayDigestParts parts;
    netplay_core_digest_parts(&copy, &parts);
    uint32_t sio[5];
    netplay_sio_digest_parts(sio);
    std::fprintf(stderr,
                 "kestralon: rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x "
                 "ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
                 parts.core, netplay_aux_digest(), s_ep.post[0], netplay_master_digest(&copy), parts.cpu, parts.clk,
                 parts.timers, parts.ram, parts.dirty, netplay_spad_digest(), netplay_dma_digest(),
                 netplay_sio_digest(), sio[0], sio[1], sio[2], sio[3], sio[4]);
  }
  if (!from_peer() && post_fault_episode() != 0 && s_ep.epoch_counter == post_fault_episode()) {
    s_ep.post[0] ^= 1u;
    std::fprintf(stderr, "kestralon: rb POST fault epoch=%u tip=%u\n", epoch(), tip);
  }
  s_ep.post_target = tip;
  s_tip.rereplay_running_first = 0;
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
  s_ep.verify_wait_ms = now_ms();
  std::memset(s_ep.peer_progress_tip, 0, sizeof s_ep.peer_progress_tip);
  std::memset(s_ep.peer_replay_tick, 0, sizeof s_ep.peer_replay_tick);
  if (ZNetSession* s = session()) znet_session_send_rb_post(s, epoch(), tip, s_ep.post[0], s_ep.post[1], 1);
  s_ep.local_post_sent = true;
  s_ep.verify_wait_logged = false;
  uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
  s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q) && s_ep.post_q.epoch == epoch();
  if (s_ep.peer_post_ok) znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
  std::fprintf(stderr, "kestralon: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)\n", tip, s_ep.post[0],
               s_ep.post[1], netplay_cdrom_digest(), s_ep.peer_post_ok ? 1 : 0);
  if (s_ep.peer_post_ok) rb_episode_post_decide();
}

// ---- Tip extension and rereplay

// The POST exchange starts over: the tip it verified moves or is run again.
void reset_post_state() {
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_target = 0;
  s_ep.post_ignore_logged_target = 0xFFFFFFFFu;
  s_ep.verify_wait_ms = 0;
  s_ep.verify_wait_logged = false;
}

bool fmv_lockstep_now() {
  const RbFmvInput fin{rb_sim_tick(), rb_media_playing(), g_rbs.b.hc};
  return rb_fmv_no_invent(&g_rbs.fmv, fin);
}

// Sets the session's tick to `first` and arms it when its rows are all
// authoritative (else the admission arms it once they are).
void replay_from(uint32_t first) {
  if (ZNetSession* s = session()) znet_session_set_sim_tick(s, first);
  arm_if_ready(first);
}

// The replay continues after a rereplay reload of tick k.
void arm_rereplay_after_load(uint32_t k) {
  if (!g_rbs.bound || !session() || !g_rbs.rb) return;
  s_tip.audit_valid = false;
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, k);
  s_tip.extend_prime_tick = k;
  s_ep.snap_applied = true;
  g_rbs.pending_load_valid = false;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (target < k + 1) {
    znet_session_set_sim_tick(session(), k);
    s_ep.needs_advance = false;
    if (!g_rbs.pending_resume_valid) {
      verify_at(k);
    } else {
      s_ep.empty_span_verify_pending = true;
      std::fprintf(stderr, "kestralon: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n", k);
    }
    return;
  }
  replay_from(k + 1);
}

// The live machine already is the replayed state of tick k (the last
// replayed frame's audit says so): the replay goes on from it, nothing is
// reloaded.
bool tip_extend_keep_live(uint32_t k) {
  if (!g_rbs.bound || !g_rbs.b.cpu || !g_rbs.rb || !session()) return false;
  if (!s_tip.audit_valid || s_tip.audit_tick != k) return false;
  const uint32_t sim = rb_sim_tick();
  if (!(sim == k + 1 || (sim == k && !s_ep.needs_advance))) return false;
  const uint32_t core = core_digest();
  if (core != s_tip.audit_core) return false;
  // Its snapshot was asked for when the replayed tick ended (taken at the
  // next safe point): a second save here, at another instant on each seat,
  // would move the guest's later timing apart.
  g_rbs.pending_load_valid = false;
  s_tip.extend_rereplay = false;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = true;
  reset_post_state();
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  std::fprintf(stderr, "kestralon: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", k,
               core, znet_rb_get_target_tick(g_rbs.rb));
  arm_rereplay_after_load(k);
  return true;
}

// Runs the episode's span again from `first` (0: from the load): from the
// live machine when it is the state there, else from the newest snapshot
// at or below first - 1 (applied at the next admission).
void note_rereplay_done(uint32_t first) {
  if (s_tip.rereplay_done_first == 0 || first < s_tip.rereplay_done_first) s_tip.rereplay_done_first = first;
}

void schedule_episode_rereplay(uint32_t first) {
  if (!g_rbs.rb) return;
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t prefer = first != 0 && first - 1 >= load ? first - 1 : load;
  // Whichever way it goes on, the replay runs every tick after prefer with
  // the rows as they are now.
  s_tip.rereplay_running_first = prefer + 1;
  note_rereplay_done(prefer + 1);
  if (tip_extend_keep_live(prefer)) return;
  const uint32_t sim = rb_sim_tick();
  if (phase() == ZNET_RB_REPLAY && s_ep.snap_applied && !g_rbs.pending_load_valid && sim <= prefer) {
    std::fprintf(stderr,
                 "kestralon: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n", sim,
                 prefer, target);
    return;
  }
  // The episode's load (its baselines matched; the pin keeps it), else the
  // nearest before `first`, else the pin when it lies between them (a pin
  // past prefer, the verify pin of the tip, would skip the ticks to redo).
  const RbeSnapRing* ring = g_rbs.snaps;
  const bool has_prefer = ring && rbe_snap_ring_has(ring, prefer);
  const bool pin_fits = g_rbs.pin.valid && g_rbs.pin.tick <= prefer;
  const uint32_t pin_or_load = pin_fits && g_rbs.pin.tick > load ? g_rbs.pin.tick : load;
  uint32_t x = load;
  if (!netplay_rb_pin_holds(&g_rbs.pin, load) && !(ring && rbe_snap_ring_has(ring, load))) {
    x = pin_or_load;
    if (has_prefer) {
      x = prefer;
    } else if (ring) {
      for (uint32_t k = prefer; k > load; --k)
        if (rbe_snap_ring_has(ring, k)) {
          x = k;
          break;
        }
      if (x == load) x = pin_or_load;
    }
  }
  g_rbs.pending_load_tick = x;
  g_rbs.pending_load_valid = true;
  g_rbs.live_realign_pending = false;
  s_tip.extend_rereplay = true;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = false;
  s_ep.needs_advance = false;
  reset_post_state();
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  s_ep.replay_progress_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", x, prefer,
               target, has_prefer ? 1 : 0);
}

void raise_hold_until(uint32_t t) {
  const uint32_t u = t + znet_rb_get_tip_runway(g_rbs.rb);
  if (u > g_rbs.tip_hold_until) g_rbs.tip_hold_until = u;
}

void defer_hold_rereplay(uint32_t tc, uint32_t m) {
  if (!s_tip.rereplay_pending) {
    s_tip.rereplay_pending = true;
    s_tip.rereplay_from = tc;
    s_tip.extend_from = tc;
  } else if (s_tip.rereplay_from != 0) {
    s_tip.extend_from = s_tip.rereplay_from;
  }
  if (m != 0 && (s_tip.rereplay_mismatch == 0 || m < s_tip.rereplay_mismatch)) s_tip.rereplay_mismatch = m;
}

// The leader tells its followers about the changed span (a BEGIN of the
// running epoch; flag 2: ticks already replayed run again; flag 1: the
// engine recommends the light tip).
void send_extend(uint32_t m, uint32_t target, int slot, bool rereplay) {
  if (from_peer()) return;
  s_tip.extended = true;
  s_ep.last_begin_repeat_ms = now_ms();
  if (rereplay && m != 0 && (s_tip.rereplay_sent_first == 0 || m < s_tip.rereplay_sent_first)) {
    s_tip.rereplay_sent_first = m;
    s_tip.rereplay_sent_slot = slot;
  }
  if (ZNetSession* s = session())
    znet_session_send_rb_sync(s, epoch(), m, znet_rb_get_load_tick(g_rbs.rb), target, wire_slot(slot), 1,
                              static_cast<uint8_t>((rereplay ? 2u : 0u) | (znet_rb_recommend_light_tip(g_rbs.rb) ? 1u : 0u)));
}

// The running episode's BEGIN again; after a rereplay extension also that
// extension's copy (flag 2, its first tick and seat) at the current target.
void repeat_extended_begin() {
  send_begin();
  ZNetSession* s = session();
  if (s && s_tip.rereplay_sent_first != 0)
    znet_session_send_rb_sync(s, epoch(), s_tip.rereplay_sent_first, znet_rb_get_load_tick(g_rbs.rb),
                              znet_rb_get_target_tick(g_rbs.rb), wire_slot(s_tip.rereplay_sent_slot), 1, 2u);
}

// An extension raised the target past the verified tip tc and nothing before
// tc needs to run again: the machine is tc's, so the replay goes on from
// tc + 1 without a load (Verify -> Replay).
void replay_on_past_verified_tip(uint32_t tc) {
  g_rbs.pending_load_valid = false;
  s_tip.extend_rereplay = false;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = true;
  s_tip.extend_from = tc;
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  replay_from(tc + 1);
}

// A late input at m for seat `slot` folded into the running episode: its
// target rises to cover it and ticks already replayed on the old input run
// again (deferred while the tip is held). True when folded.
bool tip_extend(uint32_t m, int slot) {
  // Only the episode's leader folds a late input in: it tells the
  // followers (a follower's own extension would leave the leader's span and
  // replay behind; its correction waits for the episode's end instead).
  if (!g_rbs.bound || !session() || !active() || from_peer()) return false;
  const uint32_t p = phase();
  if (p < ZNET_RB_SEAL || p > ZNET_RB_TIP_HOLD) return false;
  const uint32_t e = epoch();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t n = rb_sim_tick();
  if (fmv_lockstep_now()) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (tip-hold commit)\n", m);
      finalize_tip_hold();
      return true;
    }
    if (s_tip.extend_refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (keep target=%u; no raise through "
                   "media)\n",
                   m, tc);
    s_tip.extend_refuse_logged_sim = n;
    return false;
  }
  if (m < load) return false;
  const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
  if (corr >= 0 && slot >= 0 && slot != corr) return false;
  if (s_ep.peer_commit_epoch == e && s_ep.peer_commit_tick != 0 && s_ep.peer_commit_tick <= tc) {
    std::fprintf(stderr, "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 peer COMMIT epoch=%u tick=%u (tip=%u)\n",
                 m, e, s_ep.peer_commit_tick, tc);
    if (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE) return false;
    if (p == ZNET_RB_TIP_HOLD && !s_tip.rereplay_pending && s_tip.extend_from == 0) s_tip.extend_from = tc;
    maybe_abandon_tip_extend();
    return true;
  }
  const RbTipExtendPlan plan = rb_tip_extend_plan(p, tc, m, n);
  // Outside the tip hold live play is stopped: the span is not extended
  // past this seat's own inputs (see the begin).
  uint32_t t2 = p == ZNET_RB_TIP_HOLD ? plan.target : own_span_end(tc, plan.target, m > tc ? m : tc);
  if (t2 != plan.target)
    std::fprintf(stderr, "kestralon: rb tip-extend OWN-ROWS CAP epoch=%u %u\u2192%u (not %u) mismatch=%u\n", e, tc, t2,
                 plan.target, m);
  // Nor past the inputs it has of the other seats: a follower has its own
  // rows of those ticks only once it played them (legacy timing), and
  // until then neither it nor this seat could run them.
  if (p != ZNET_RB_TIP_HOLD) {
    const uint32_t t3 = peer_rows_span_end(tc, t2, m > tc ? m : tc);
    if (t3 != t2)
      std::fprintf(stderr, "kestralon: rb tip-extend PEER-ROWS CAP epoch=%u %u\u2192%u (not %u) mismatch=%u\n", e, tc,
                   t3, t2, m);
    t2 = t3;
  }
  const bool r = plan.rereplay;
  const bool extension = tc < t2;
  if (extension && !znet_rb_can_extend_target(g_rbs.rb, t2)) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr,
                   "kestralon: rb tip-extend SPAN CAP epoch=%u %u\u2192%u (seal span would exceed %u) \u2014 tip-hold "
                   "commit\n",
                   e, tc, t2, 64u);
      if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
    }
    return false;
  }
  if (p == ZNET_RB_VERIFY || p == ZNET_RB_TIP_HOLD) {
    reset_post_state();
    if (extension) s_tip.extend_from = p == ZNET_RB_TIP_HOLD && s_tip.rereplay_pending ? s_tip.rereplay_from : tc;
  }
  // The rows: the session's inputs into the history, then the resign asks
  // the history again.
  if (slot >= 0) host_prefresh_seal_range(slot, m, t2);
  if (local_slot() >= 0 && local_slot() != slot) host_prefresh_seal_range(local_slot(), m, t2);
  if (slot >= 0) znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
  export_local_seals();
  if (extension) {
    if (!znet_rb_extend_target(g_rbs.rb, t2)) return false;
    if (slot >= 0) znet_rb_resign_slot_range(g_rbs.rb, slot, tc + 1, t2);
    if (local_slot() >= 0 && local_slot() != slot) znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, t2);
    send_extend(r ? m : znet_rb_get_mismatch_tick(g_rbs.rb), t2, slot, r);
    export_local_seals();
    std::fprintf(stderr, "kestralon: rb tip-extend epoch=%u %u\u2192%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", e,
                 tc, t2, m, slot, znet_rb_recommend_light_tip(g_rbs.rb) ? 1u : 0u, r ? 1 : 0);
    if (!r) {
      if (p == ZNET_RB_VERIFY) {
        replay_on_past_verified_tip(tc);
        std::fprintf(stderr,
                     "kestralon: rb tip-extend Verify\u2192Replay raise-only epoch=%u %u\u2192%u first=%u (no snap)\n", e,
                     tc, t2, tc + 1);
      } else if (p == ZNET_RB_TIP_HOLD) {
        raise_hold_until(t2);
        ++s_tip.coalesce_n;
      }
      s_tip.block_quiet = false;
      return true;
    }
  } else if (!r) {
    if (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE)
      std::fprintf(stderr, "kestralon: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                   e, m, tc, static_cast<int>(p));
    if (p == ZNET_RB_TIP_HOLD) {
      raise_hold_until(t2);
      ++s_tip.coalesce_n;
    }
    s_tip.block_quiet = false;
    return true;
  } else {
    znet_rb_extend_target(g_rbs.rb, tc);
    send_extend(m, tc, slot, true);
    export_local_seals();
    std::fprintf(stderr, "kestralon: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", e, m,
                 tc, slot);
  }
  if (p == ZNET_RB_TIP_HOLD) {
    defer_hold_rereplay(tc, m);
    raise_hold_until(t2);
    ++s_tip.coalesce_n;
    std::fprintf(stderr,
                 "kestralon: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n", e,
                 m, s_tip.rereplay_from, t2, slot, s_tip.coalesce_n);
  } else {
    schedule_episode_rereplay(m);
    raise_hold_until(t2);
    s_tip.quiet_t0_ms = 0;
    std::fprintf(stderr, "kestralon: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", e, m,
                 tc, slot, g_rbs.tip_hold_until);
  }
  s_tip.block_quiet = false;
  return true;
}

// Runs the rereplay deferred during the tip hold (the hold is then over):
// first the confirmed inputs past the tip are folded in, then the span is
// run again from the first tick whose input changed.
bool flush_tip_hold_deferred_rereplay() {
  if (!s_tip.rereplay_pending || !g_rbs.rb) return false;
  uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t base = znet_rb_get_seal_base_tick(g_rbs.rb);
  const uint32_t f = psx_netplay_rb_confirmed_frontier(tc + 1);
  if (f > tc) {
    uint32_t end = f;
    if (end > tc + kMaxSpan) end = tc + kMaxSpan;
    if (end > base + 63) end = base + 63;
    if (end > tc && znet_rb_can_extend_target(g_rbs.rb, end)) {
      int32_t seat = znet_rb_get_corrected_slot(g_rbs.rb);
      if (seat < 0) seat = local_slot() == 0 ? 1 : 0;
      host_prefresh_seal_range(seat, tc + 1, end);
      if (local_slot() >= 0 && local_slot() != seat) host_prefresh_seal_range(local_slot(), tc + 1, end);
      if (znet_rb_extend_target(g_rbs.rb, end)) {
        znet_rb_resign_slot_range(g_rbs.rb, seat, tc + 1, end);
        if (local_slot() >= 0 && local_slot() != seat)
          znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, end);
        export_local_seals();
        std::fprintf(stderr, "kestralon: rb tip-hold absorb frontier %u\u2192%u before flush (frontier=%u)\n", tc, end,
                     f);
        raise_hold_until(end);
        tc = end;
      }
    }
  }
  const uint32_t from = s_tip.rereplay_from ? s_tip.rereplay_from : tc;
  uint32_t first_bad = s_tip.rereplay_mismatch;
  uint32_t prefer_plus = from + 1;
  if (from >= first_bad || first_bad > tc) {
    first_bad = prefer_plus;
  } else if (prefer_plus < first_bad) {
    // The first tick after `from` at which any other seat's sealed input
    // changes: ticks before it ran on the inputs they still have.
    const int n = seats() < 8 ? seats() : 8;
    const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
    for (int seat = 0; seat < n; ++seat) {
      if (seat == corr) continue;
      ZNetInputFrame ref{};
      if (!znet_rb_get_sealed_frame(g_rbs.rb, seat, from, &ref)) {
        first_bad = prefer_plus;
        break;
      }
      uint32_t t = prefer_plus;
      for (; t < first_bad; ++t) {
        ZNetInputFrame r{};
        if (!znet_rb_get_sealed_frame(g_rbs.rb, seat, t, &r) || r.buttons != ref.buttons ||
            r.pad_type != ref.pad_type)
          break;
      }
      if (t < first_bad) first_bad = t;
    }
  }
  const bool parked = !session() || from >= rb_sim_tick() || (s_tip.audit_valid && s_tip.audit_tick == from);
  if (!parked) prefer_plus = first_bad;
  std::fprintf(stderr,
               "kestralon: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
               "prefer_plus=%u\n",
               from, first_bad, tc, s_tip.coalesce_n, parked ? 1 : 0, prefer_plus);
  s_tip.rereplay_pending = false;
  s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
  s_tip.extend_from = from;
  if (session()) send_extend(prefer_plus, tc, znet_rb_get_corrected_slot(g_rbs.rb), true);
  schedule_episode_rereplay(prefer_plus);
  raise_hold_until(tc);
  s_tip.quiet_t0_ms = 0;
  return true;
}

// A same-target rereplay from `first` while this seat's replay already runs
// the span again from that tick or earlier, the BEGIN having changed no row
// it uses: a copy of one already followed, and a reload would only redo the
// same ticks on the same rows.
bool rereplay_already_repairing(uint32_t first, bool row_changed) {
  return !row_changed && phase() == ZNET_RB_REPLAY && s_tip.rereplay_running_first != 0 &&
         s_tip.rereplay_running_first <= first;
}

// A BEGIN of the running epoch from its leader: the leader folded a late
// input into it (a higher target, or ticks to run again with flag 2). True
// when handled as such; false when it changes nothing here.
bool follow_tip_extend(const BeginMsg& b) {
  const uint32_t e = epoch();
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t t = b.target;
  const uint32_t p = phase();
  const bool bit = (b.flags & 2u) != 0;
  if ((tc >= t && !bit) || t < tc) return false;
  if (fmv_lockstep_now()) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (tip-hold commit)\n",
                   e, tc, t);
      finalize_tip_hold();
    } else {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (keep target)\n",
                   e, tc, t);
    }
    return true;
  }
  const bool r = bit || (p == ZNET_RB_TIP_HOLD && tc < rb_sim_tick());
  if (t > tc && !znet_rb_can_extend_target(g_rbs.rb, t)) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW SPAN CAP epoch=%u %u\u2192%u \u2014 tip-hold commit\n", e, tc, t);
      if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
    }
    return true;
  }
  // This seat's own rows past the tick it reached would be sealed as
  // guesses while the leader seals what this seat then plays: the replays
  // would part (or, with the guesses not taken as this seat's input, wait on
  // each other). The extension waits until this seat's own inputs reach its
  // target: in the tip hold as live play goes on, in the other phases as the
  // replay samples the ticks ahead of it (with the legacy input timing, where
  // a tick's input is sampled only when the tick is played, the leader keeps
  // its extensions within the inputs it has of this seat).
  if (t > tc && local_slot() >= 0) {
    const uint32_t own = own_inputs_through(tc + 1, t);
    if (own < t) {
      if (!s_tip.follow_wait.valid || s_tip.follow_wait.target != t)
        std::fprintf(stderr,
                     "kestralon: rb tip-extend FOLLOW WAIT epoch=%u %u\u2192%u \u2014 own inputs through %u only\n", e,
                     tc, t, own);
      s_tip.follow_wait = b;
      s_tip.follow_wait.valid = true;
      return true;
    }
  }
  const int32_t slot = b.slot;
  const uint32_t m = b.mismatch;
  bool row_changed = false;
  if (t == tc && slot >= 0 && m != 0) {
    ZNetInputFrame before{}, after{};
    const bool had = znet_rb_get_sealed_frame(g_rbs.rb, slot, m, &before);
    host_promote_from_session(slot, m, nullptr);
    znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
    const bool has = znet_rb_get_sealed_frame(g_rbs.rb, slot, m, &after);
    row_changed = had != has || (has && !rb_same_input(before, after));
  }
  // The leader repeats its rereplay extension until the POSTs agree; a copy
  // of one this seat already ran again (same rows) changes nothing, and its
  // POST stands (in a held tip the POSTs already agreed on those rows).
  if (bit && t == tc && !row_changed &&
      (p == ZNET_RB_VERIFY || p == ZNET_RB_TIP_HOLD || (p == ZNET_RB_REPLAY && s_tip.rereplay_running_first == 0)) &&
      s_tip.rereplay_done_first != 0 && s_tip.rereplay_done_first <= (m != 0 ? m : tc + 1)) {
    if (!s_tip.rereplay_copy_skip_logged)
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repaired)\n",
                   e, m != 0 ? m : tc + 1, tc);
    s_tip.rereplay_copy_skip_logged = true;
    return true;
  }
  reset_post_state();
  bool bookkeeping = false;
  if (t == tc) {
    export_local_seals();
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d\n", e, tc, t, slot,
                 r ? 1 : 0);
    const uint32_t first = m != 0 ? m : tc + 1;
    if (r && p == ZNET_RB_TIP_HOLD && rereplay_already_repairing(first, row_changed)) {
      // (A scheduled rereplay leaves the hold: a copy of the flush's BEGIN
      // meets the replay below, not this branch.)
      std::fprintf(stderr,
                   "kestralon: rb tip-extend FOLLOW flush-rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                   "repairing)\n",
                   e, first, tc);
      bookkeeping = true;
    } else if (r && p == ZNET_RB_TIP_HOLD) {
      s_tip.rereplay_pending = false;
      s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
      s_tip.extend_from = first - 1;
      schedule_episode_rereplay(first);
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n", e,
                   first, tc, slot);
      bookkeeping = true;
    }
  } else {
    if (slot >= 0) {
      host_prefresh_seal_range(slot, tc + 1, t);
      if (m != 0) host_promote_from_session(slot, m, nullptr);
    }
    if (local_slot() >= 0 && local_slot() != slot) host_prefresh_seal_range(local_slot(), tc + 1, t);
    if (!znet_rb_extend_target(g_rbs.rb, t)) return true;
    if (slot >= 0) {
      znet_rb_resign_slot_range(g_rbs.rb, slot, tc + 1, t);
      if (m != 0) znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
    }
    if (local_slot() >= 0 && local_slot() != slot) znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, t);
    export_local_seals();
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d\n", e, tc, t, slot,
                 r ? 1 : 0);
    if (r && p == ZNET_RB_TIP_HOLD) {
      defer_hold_rereplay(tc, m);
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", e,
                   s_tip.rereplay_from, t, slot);
      bookkeeping = true;
    }
  }
  // A follower still in its handshake replayed nothing yet: the rows alone
  // (its replay runs them all, so copies of this rereplay are done).
  if (r && (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE)) note_rereplay_done(m != 0 ? m : tc + 1);
  if (!bookkeeping && r && (p == ZNET_RB_REPLAY || p == ZNET_RB_VERIFY)) {
    const uint32_t first = m != 0 ? m : tc + 1;
    if (t == tc && rereplay_already_repairing(first, row_changed)) {
      std::fprintf(stderr,
                   "kestralon: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)\n",
                   e, first, tc);
    } else {
      schedule_episode_rereplay(first);
      s_tip.extend_from = first - 1;
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay epoch=%u %u\u2192%u prefer_plus=%u (phase=%d)\n", e,
                   tc, t, first, static_cast<int>(p));
    }
    bookkeeping = true;
  }
  if (!r && p == ZNET_RB_VERIFY && tc < t) {
    replay_on_past_verified_tip(tc);
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW Verify\u2192Replay epoch=%u %u\u2192%u first=%u (no snap)\n", e,
                 tc, t, tc + 1);
  }
  if (p == ZNET_RB_TIP_HOLD || r) {
    raise_hold_until(t);
    if (p != ZNET_RB_TIP_HOLD) s_tip.quiet_t0_ms = 0;
    else ++s_tip.coalesce_n;
    s_tip.block_quiet = false;
  }
  return true;
}

}  // namespace rb_episode
