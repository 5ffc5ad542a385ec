// A rollback episode's follower: a peer's BEGIN answered, refused or
// followed, with its load checked against what this seat has confirmed.
#include "net/game/psx_netplay_rb_episode_state.h"

namespace rb_episode {

// A BEGIN of the episode this seat last committed: a late copy from a
// leader that has not seen our COMMIT yet (all three copies lost or still
// on their way) and still verifies, or extends, that episode. Its epoch is
// never begun again, so our COMMIT of its tip is the answer (the leader
// takes it as our POST, or ends its extension there); a NACK would make it
// abort an episode both seats verified. At most every 50 ms.
void answer_committed_begin(const BeginMsg& b) {
  ZNetSession* s = session();
  if (!s || s_ep.last_commit_tip == 0) return;
  const uint64_t now = now_ms();
  if (s_ep.commit_answer_ms != 0 && now - s_ep.commit_answer_ms < 50) return;
  s_ep.commit_answer_ms = now;
  if (s_ep.commit_answer_logged_epoch != b.epoch)
    std::fprintf(stderr, "kestralon: rb follow epoch=%u already committed here \u2014 COMMIT tip=%u sent again\n",
                 b.epoch, s_ep.last_commit_tip);
  s_ep.commit_answer_logged_epoch = b.epoch;
  znet_session_send_rb_sync(s, b.epoch, 0, s_ep.last_commit_tip, 0, 0, 3, 0);
}

void follow_refuse_nack(uint32_t e, uint32_t m, uint32_t load, int32_t slot, const char* why) {
  // A BEGIN sent again and again is refused again and again: the same
  // (epoch, load) only counts, with a summary every 32 refusals.
  const bool same = s_ep.refuse_log_valid && s_ep.refuse_log_epoch == e && s_ep.refuse_log_load == load;
  if (same) {
    if (++s_ep.refuse_log_repeats % 32 == 0)
      std::fprintf(stderr, "kestralon: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s\n",
                   s_ep.refuse_log_repeats, e, load, why ? " — " : "", why ? why : "");
  } else {
    if (s_ep.refuse_log_valid && s_ep.refuse_log_repeats != 0)
      std::fprintf(stderr, "kestralon: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", s_ep.refuse_log_repeats,
                   s_ep.refuse_log_epoch, s_ep.refuse_log_load);
    s_ep.refuse_log_valid = true;
    s_ep.refuse_log_epoch = e;
    s_ep.refuse_log_load = load;
    s_ep.refuse_log_repeats = 0;
    if (why) std::fprintf(stderr, "kestralon: rb follow REFUSED epoch=%u load=%u — %s\n", e, load, why);
  }
  if (s_ep.nack_pending && s_ep.nack_epoch == e && s_ep.nack_load == load) return;
  s_ep.nack_pending = true;
  s_ep.nack_epoch = e;
  s_ep.nack_mismatch = m;
  s_ep.nack_load = load;
  s_ep.nack_slot = wire_slot(slot);
  s_ep.nack_sends = 0;
  send_follow_nack(!same);
  s_ep.nack_sends = 1;
}

// The tick this seat knows the match agrees through: the agreed tick, else
// the confirmed digests' watermark, raised to what the engine has resolved
// with the peers while that is still in the ring's reach. False when this
// seat knows of no agreed tick at all.
bool follow_frontier(uint32_t* out) {
  rb_refresh_agreed_watermark(now_ms());
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  uint32_t f = 0;
  if (g_rbs.agreed_valid) {
    f = g_rbs.agreed_through;
  } else {
    f = hc ? znet_hc_resolved_through(hc) : 0;
    if (f == 0 || !znet_hc_confirm_through(hc, f)) return false;
  }
  if (!g_rbs.snaps || f >= rbe_snap_ring_oldest_tick(g_rbs.snaps)) {
    const uint32_t e = znet_rb_resolved_through(g_rbs.rb);
    if (e > f) f = e;
  }
  *out = f;
  return true;
}

// A load past the frontier is a state this seat never confirmed with
// anyone: its snapshot there may hold guessed inputs, and replaying from it
// could fork the seats. Only a keyframe episode, which installs the
// leader's bytes instead of this seat's snapshot, may load there. False
// when refused (and NACKed) or still waiting for the leader's digest.
bool follow_load_within_frontier(const BeginMsg& b, bool media_kf_on, bool media_bit, bool media_now) {
  uint32_t f = 0;
  if (!follow_frontier(&f) || b.load <= f) return true;
  // The leader's own digest of the load tick equal to this seat's: the
  // load is confirmed there, whatever gap below it the lost digests of
  // other ticks left.
  uint32_t mine = 0, leader = 0;
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  if (hc && znet_hc_local_digest(hc, b.load, &mine) && znet_hc_peer_digest(hc, b.load, &leader) && mine == leader) {
    std::fprintf(stderr, "kestralon: rb follow load=%u past frontier=%u \u2014 confirmed by the leader's digest of it\n",
                 b.load, f);
    return true;
  }
  if (media_kf_on && (media_bit || rb_fmv_tick_unsafe(&g_rbs.fmv, b.load, media_now) ||
                      rb_fmv_tick_unsafe(&g_rbs.fmv, b.mismatch, media_now))) {
    std::fprintf(stderr, "kestralon: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n",
                 b.load, f);
    return true;
  }
  // The leader begins at a tick it has both seats' digests of; this seat's
  // copy of the leader's digest there may still be on its way. The join
  // waits for it a little (a refusal ends the leader's episode and
  // realigns both), joining at a later pump or BEGIN copy once the frontier
  // has come up; only then is the load refused.
  const uint64_t now = now_ms();
  if (s_ep.frontier_wait_epoch != b.epoch) {
    s_ep.frontier_wait_epoch = b.epoch;
    s_ep.frontier_wait_ms = now;
    std::fprintf(stderr,
                 "kestralon: rb follow WAIT epoch=%u load=%u \u2014 past frontier=%u; waiting for the leader's digest\n",
                 b.epoch, b.load, f);
  }
  const uint64_t budget = 250 + 2ull * s_ep.rtt_ema_ms;
  if (now >= s_ep.frontier_wait_ms && now - s_ep.frontier_wait_ms < (budget < 1000 ? budget : 1000)) {
    s_ep.join = b;
    s_ep.join.valid = true;
    return false;
  }
  char why[64];
  std::snprintf(why, sizeof why, "past frontier=%u (unconfirmed tip)", f);
  follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, why);
  return false;
}

void begin_follower(const BeginMsg& b) {
  if (!g_rbs.rb || !session()) return;
  if (phase() == ZNET_RB_TIP_HOLD && b.epoch != epoch() && b.epoch != s_ep.last_commit_epoch) {
    // A peer began the next episode: it left the held one, so the held tip
    // commits here and its BEGIN is followed.
    std::fprintf(stderr, "kestralon: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) \u2014 tip-hold commit\n",
                 b.epoch, epoch());
    finalize_tip_hold();
  }
  if (active()) {
    if (b.epoch == epoch()) {
      // Its leader folded a late input into the running episode.
      if (from_peer()) follow_tip_extend(b);
      return;
    }
    if (b.epoch == s_ep.last_commit_epoch) return;
    const uint32_t ours = epoch() & 7u, theirs = b.epoch & 7u;
    const uint32_t p = phase();
    if (theirs < ours && (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE) && !from_peer()) {
      std::fprintf(stderr, "kestralon: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n",
                   epoch(), b.epoch, theirs, ours, s_ep.snap_applied ? "; post-snap" : "");
      g_rbs.abort_wire_class = 0;
      rb_abort_episode("tie-break yield (dual initiation)");
      // The peer's episode is followed at once: no cooldown of this
      // player's own abort holds it back.
      cooldown_clear("tie-break yield");
    } else if (ours < theirs && !from_peer()) {
      // The losing peer repeats its BEGIN until it has yielded: one line per
      // pair of epochs, the repeats counted.
      if (s_ep.win_ours == epoch() && s_ep.win_theirs == b.epoch) {
        ++s_ep.win_repeats;
        return;
      }
      if (s_ep.win_repeats)
        std::fprintf(stderr, "kestralon: rb tie-break WIN (suppressed %u repeats)\n", s_ep.win_repeats);
      s_ep.win_ours = epoch();
      s_ep.win_theirs = b.epoch;
      s_ep.win_repeats = 0;
      std::fprintf(stderr, "kestralon: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n",
                   epoch(), b.epoch, ours, theirs);
      return;
    } else {
      if (!s_ep.stash_begin_logged)
        std::fprintf(stderr,
                     "kestralon: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply "
                     "when idle)\n",
                     b.epoch, b.load, b.target);
      s_ep.stash_begin_logged = true;
      s_ep.stash_begin = b;
      s_ep.stash_begin.valid = true;
      return;
    }
  }
  if (b.epoch == s_ep.last_commit_epoch) return answer_committed_begin(b);
  // A late copy of the BEGIN of an episode this side aborted: its leader
  // still runs it (our ABORTs were lost) and is told again; joining it anew
  // would only wait out the same timeouts.
  if (answer_aborted_epoch(b.epoch)) return;
  // A copy of the BEGIN of an episode its leader has already aborted (sent
  // before the ABORT, overtaken by it on the link): nothing to join, and
  // the leader's repeated ABORTs of it would no longer be heard.
  if (b.epoch == s_ep.peer_abort_last_epoch) return;
  // (A load behind this seat's agreed tick is joined when its snapshot is
  // here: refused, the leader's episode aborted and its corrections waited
  // out a rewind cooldown, though both seats could replay from there.)
  if (g_rbs.pending_resume_valid) {
    // The machine waits to be resumed after an abort: follow once it runs.
    s_ep.stash_begin = b;
    s_ep.stash_begin.valid = true;
    return;
  }
  // A leader's span is at most 24 ticks when begun, but an extension may
  // raise it to the engine's seal window before a late follower joins.
  if (b.target < b.load || b.target - b.load >= kSealWindow)
    return follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, "span beyond the seal window");
  if (!rb_span_rows_kept(b.load, b.target, 0))
    return follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, "input rows beyond the history");
  const uint32_t sim = rb_sim_tick();
  // Media: a span over media (or a heal after it) is loaded from the host's
  // keyframe, which needs keyframes on here too; without one such a span is
  // not followed.
  const bool media_kf_on = rb_fmv_media_kf_enabled();
  const bool media_bit = (b.flags & 4u) != 0;
  const bool media_now = rb_media_playing();
  // Only the leader's word makes a keyframe episode: the host offers its
  // keyframe only for an episode it marked, so a follower that took an
  // unmarked one as a keyframe episode (because it wants a heal itself)
  // waited for bytes that never came while the leader waited for its
  // baseline. An unmarked span is followed as an ordinary episode even
  // inside this side's media lockstep: the players' lockstep windows need
  // not agree, and a refused correction leaves the leader's mispredicted
  // tick unrepaired, so the match parts there.
  if (media_bit && !media_kf_on) {
    std::fprintf(stderr, "kestralon: rb follow REFUSED epoch=%u \u2014 MEDIA-KF disabled but peer requested media "
                         "episode\n",
                 b.epoch);
    return follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, nullptr);
  }
  if (!media_bit && !media_kf_on && rb_fmv_tick_unsafe(&g_rbs.fmv, b.load, media_now)) {
    std::fprintf(stderr,
                 "kestralon: rb follow REFUSED epoch=%u load=%u mismatch=%u \u2014 FMV media-range (lo=%u hi=%u "
                 "settle_until=%u)\n",
                 b.epoch, b.load, b.mismatch, g_rbs.fmv.media_lo, g_rbs.fmv.media_hi, g_rbs.fmv.settle_until);
    return follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, nullptr);
  }
  // Live play stops once this seat joins: with the legacy input timing its
  // own inputs past the tick it reached would never be sampled, and its
  // rows there would be placeholders the replay waits on. It plays on to
  // the target first (its leader's rows of those ticks are on the wire).
  if (!own_inputs_cover(b)) {
    if (!s_ep.join.valid || s_ep.join.epoch != b.epoch || s_ep.join.target != b.target)
      std::fprintf(stderr,
                   "kestralon: rb follow DEFER epoch=%u load=%u target=%u \u2014 own inputs through %u only (sim=%u); "
                   "joining when they are\n",
                   b.epoch, b.load, b.target, own_inputs_through(b.load + 1, b.target), sim);
    s_ep.join = b;
    s_ep.join.valid = true;
    return;
  }
  bool skip_snap = media_kf_on && media_bit && !rbe_snap_ring_has(g_rbs.snaps, b.load) &&
                   sim > b.load && !rb_snap_pending(b.load);
  if (skip_snap)
    std::fprintf(stderr, "kestralon: rb follow skip-snap load=%u (the host's keyframe brings it)\n", b.load);
  // A chain hop from the tip both seats verified: the pin holds it when the
  // ring no longer does.
  if (!skip_snap && !rbe_snap_ring_has(g_rbs.snaps, b.load) && netplay_rb_pin_holds(&g_rbs.pin, b.load) &&
      g_rbs.agreed_valid && g_rbs.agreed_through == b.load) {
    skip_snap = true;
    s_tip.skip_snap = true;
    std::fprintf(stderr, "kestralon: rb follow skip-snap load=%u (ownership chain tip)\n", b.load);
  }
  if (!skip_snap && !rbe_snap_ring_has(g_rbs.snaps, b.load)) {
    // Not reached yet, or just ended with its snapshot still waiting for the
    // first safe point: join once the snapshot is there (refusing it would
    // leave the leader's correction unreplayed).
    if (sim <= b.load || rb_snap_pending(b.load)) {
      if (!s_ep.join.valid || s_ep.join.epoch != b.epoch)
        std::fprintf(stderr,
                     "kestralon: rb follow DEFER epoch=%u load=%u — %s (sim=%u); joining when it arrives\n", b.epoch,
                     b.load, sim <= b.load ? "not reached yet" : "its snapshot is still to be taken", sim);
      s_ep.join = b;
      s_ep.join.valid = true;
      return;
    }
    char why[96];
    std::snprintf(why, sizeof why, "snap missing (ring count=%u newest=%u)", rbe_snap_ring_count(g_rbs.snaps),
                  rbe_snap_ring_newest_tick(g_rbs.snaps));
    return follow_refuse_nack(b.epoch, b.mismatch, b.load, b.slot, why);
  }
  if (!follow_load_within_frontier(b, media_kf_on, media_bit, media_now)) return;
  ZNetRbEpisode d{};
  d.epoch_id = b.epoch;
  d.mismatch_tick = b.mismatch;
  d.load_tick = b.load;
  d.target_tick = b.target;
  d.corrected_slot = b.slot;
  d.locally_begun = 0;
  d.from_peer_notify = 1;
  d.correction_flags = static_cast<uint8_t>(b.flags & 1u);
  if ((b.epoch >> 3) > s_ep.epoch_counter) s_ep.epoch_counter = b.epoch >> 3;
  znet_rb_begin_episode(g_rbs.rb, &d);
  psx_netplay_timesync_on_episode_boundary();
  begin_common(b.mismatch, b.load, b.target);
  // The keyframe flags: a media episode by the leader's word; a heal only
  // when the leader marked it, its span is the apply-only one and a heal is
  // due here too.
  if (!media_kf_on) g_rbs.fmv.heal_kf = false;
  g_rbs.media_kf_episode = media_bit;
  g_rbs.media_kf_ready = g_rbs.media_kf_host_armed = g_rbs.media_kf_sending = false;
  g_rbs.episode_load_tick = b.load;
  if (media_bit && b.target <= b.load + 4 && b.load < b.mismatch &&
      rb_fmv_heal_eligible(&g_rbs.fmv, sim, media_now, media_kf_on, true)) {
    g_rbs.fmv.heal_kf = true;
    g_rbs.fmv.heal_fork_tick = b.mismatch;
  }
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == b.epoch) s_ep.stash_begin.valid = false;
  s_ep.stash_begin_logged = false;
  s_ep.join.valid = false;
  export_local_seals();
  std::fprintf(stderr, "kestralon: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
               b.epoch, b.mismatch, b.load, b.target, g_rbs.media_kf_episode ? 1 : 0, rbe_snap_ring_count(g_rbs.snaps),
               local_slot());
  apply_stashed_rows();
  check_seal_complete();
  if (active() && phase() == ZNET_RB_BASELINE) apply_stashed_baselines();
}

}  // namespace rb_episode
