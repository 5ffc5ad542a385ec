// A rollback episode's leader: the seat that found a misprediction (or a
// resync, or the determinism self-test) checks that an episode may begin,
// picks the load tick and the span, and sends its BEGIN.
#include "net/game/psx_netplay_rb_episode_state.h"

using namespace rb_episode;

// ---- The driver's rollback surface: beginning an episode

int psx_netplay_rb_begin_rewind(uint32_t m, int slot) {
  if (!g_rbs.bound || !session() || !g_rbs.rb) return 0;
  if (active()) {
    if (tip_extend(m, slot)) return 1;
    if (phase() != ZNET_RB_TIP_HOLD) return 0;
    const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
    if (slot == corr || slot < 0 || corr < 0) {
      s_tip.block_quiet = true;
      s_tip.quiet_t0_ms = 0;
      return 0;
    }
    std::fprintf(stderr, "kestralon: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \u2014 tip-hold commit\n",
                 corr, slot, m);
    finalize_tip_hold();
    std::fprintf(stderr, "kestralon: rb tip-hold yielded \u2014 begin fresh episode mismatch=%u slot=%d\n", m, slot);
  }
  if (active() || g_rbs.pending_resume_valid || g_rbs.pending_load_valid) return 0;
  const uint32_t n = rb_sim_tick();
  {
    // What the peers resolved since the last pump counts for this choice.
    ZNetSession* s = session();
    uint32_t tick = 0;
    while (znet_session_take_rb_resolved(s, &tick))
      apply_peer_resolved(psx_netplay_peer_seats(), znet_session_rb_last_take_from(s), tick);
  }
  const RbFmvInput fin{n, rb_media_playing(), g_rbs.b.hc};
  RbFmvState& fmv = g_rbs.fmv;
  const bool media_kf_on = rb_fmv_media_kf_enabled();
  if (fmv.platform_accepted_fork != 0 && m == fmv.platform_accepted_fork) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u — §115 platform fork already accepted\n", m);
    s_ep.refuse_logged_sim = n;
    fmv.request_heal = false;
    return 0;
  }
  // A heal (or the keyframe stream of a platform that runs media apart)
  // may begin inside the windows after media: the keyframe makes the
  // machines equal whatever the media did.
  const bool healing = media_kf_on && (fmv.request_heal || fmv.heal_kf || fmv.platform_nondet || s_resync_begin);
  if (!healing && rb_fmv_no_invent(&g_rbs.fmv, fin)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s\n",
                   m, g_rbs.fmv.desync_hold ? " [DESYNC hold]" : "");
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  if (!rb_fmv_media_kf_enabled() && rb_fmv_tick_unsafe(&g_rbs.fmv, m, rb_media_playing())) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                   "episode into media)\n",
                   m, g_rbs.fmv.media_lo, g_rbs.fmv.media_hi, g_rbs.fmv.settle_until);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  if (n < g_rbs.fmv.rewind_cooldown_until &&
      !(fmv.request_heal || fmv.platform_nondet || s_tip.chain || s_resync_begin || s_cooldown_waived)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", m, n,
                   g_rbs.fmv.rewind_cooldown_until, s_ep.mismatch_streak);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  // The watermarks first: an agreed tick whose snapshot left the ring is
  // healed, and live confirmation since the last episode raises it.
  rb_refresh_agreed_watermark(now_ms());
  RbLoadChoice c{};
  c.ring = g_rbs.snaps;
  c.iv = g_rbs.sched.interval;
  c.agreed_valid = g_rbs.agreed_valid;
  c.agreed = g_rbs.agreed_through;
  c.agreed_lo = g_rbs.agreed_span_lo;
  c.hc = g_rbs.b.hc;
  c.peer_resolved = g_rbs.peer_resolved_through;
  c.engine_resolved = znet_rb_resolved_through(g_rbs.rb);
  c.now_ms = now_ms();
  // Within 300 ms of a tip-hold commit (a clock gone backwards counts as
  // within).
  c.holdoff = g_rbs.post_tip_hold_holdoff_t0_ms != 0 &&
              (c.now_ms < g_rbs.post_tip_hold_holdoff_t0_ms || c.now_ms - g_rbs.post_tip_hold_holdoff_t0_ms < 300);
  c.peer_gate = peer_resolved_gate_blocks;
  c.dense_on = g_rbs.sched.dense != 0;
  c.fmv = &g_rbs.fmv;
  c.media_now = rb_media_playing();
  c.fmv_iv = rb_fmv_snap_interval();
  c.media_crc = g_rbs.media_crc;
  c.media_crc_n = g_rbs.media_crc_n;
  c.peer_match_through = g_rbs.media_crc_peer_match_through;
  c.media_kf = media_kf_on;
  c.heal_wanted = fmv.request_heal || fmv.heal_kf || s_resync_begin;
  uint32_t load = 0;
  const uint32_t forced = g_rbs.peer_ahead_force_load;
  g_rbs.peer_ahead_force_load = 0;
  const uint32_t floor = g_rbs.peer_nack_floor;
  const bool ring = g_rbs.snaps && rbe_snap_ring_count(g_rbs.snaps) > 0;
  // A chain hop loads the tip it continues from (the pin brings it back
  // when the ring lost it).
  const bool chain_tip = s_tip.chain && m != 0 &&
                         (s_tip.skip_snap ? netplay_rb_pin_holds(&g_rbs.pin, m - 1)
                                          : g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, m - 1));
  bool chosen = false;
  if (chain_tip) {
    load = m - 1;
    chosen = true;
    std::fprintf(stderr, "kestralon: rb ownership force load %u\u2192%u (chain tip; skip-snap=%d)\n", m, load,
                 s_tip.skip_snap ? 1 : 0);
  } else if (g_rbs.bl_fork_cap == 0) {
    if (ring && choose_load_tick_inner(c, m, &load)) {
      if (floor != 0 && load <= floor) {
        if (s_ep.choose_refuse_logged != load)
          std::fprintf(stderr, "kestralon: rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u\n", load,
                       floor);
        s_ep.choose_refuse_logged = load;
      } else {
        chosen = true;
      }
    }
  } else {
    // Below the fork cap: a snapshot before the tick whose baselines
    // differed, else nothing both seats can load.
    const uint32_t cap = g_rbs.bl_fork_cap;
    if (ring && choose_load_tick_inner(c, cap < m ? cap : m, &load)) {
      if (floor != 0 && load <= floor) {
        if (s_ep.choose_refuse_logged != load)
          std::fprintf(stderr,
                       "kestralon: rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u (fork cap %u "
                       "\xE2\x80\x94 no mutually-loadable snap)\n",
                       load, floor, cap);
        s_ep.choose_refuse_logged = load;
      } else if (load >= cap) {
        if (s_ep.choose_cap_logged != cap)
          std::fprintf(stderr,
                       "kestralon: rb choose_load refuse load=%u \xE2\x89\xA5 fork cap %u (no provably-safe snap "
                       "below the mismatched baseline)\n",
                       load, cap);
        s_ep.choose_cap_logged = cap;
        // The choice's last resort is the cap's own snapshot; the newest one
        // below it still repairs the machines (both seats took it before the
        // tick whose baselines differed).
        const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
        uint32_t k = cap - 1;
        while (k >= oldest && k > 0 && !snap_usable(k)) --k;
        if (k >= oldest && k > 0 && snap_usable(k) && (floor == 0 || k > floor)) {
          std::fprintf(stderr, "kestralon: rb begin load %u \xE2\x86\x92 %u (below the fork cap %u)\n", load, k, cap);
          load = k;
          chosen = true;
        }
      } else {
        if (s_ep.choose_bisect_logged != load)
          std::fprintf(stderr, "kestralon: rb choose_load bisect load=%u (< fork cap %u)\n", load, cap);
        s_ep.choose_bisect_logged = load;
        chosen = true;
      }
    }
    // A heal loads the host's keyframe everywhere: a load at or past the
    // tick whose baselines differed is as good as any.
    if (!chosen && (fmv.request_heal || fmv.heal_kf)) {
      if (choose_load_fork_cap_heal_bypass(c, m, cap, &load)) chosen = true;
    }
  }
  if (!chosen || load > m) {
    if (m == s_ep.refused_mismatch) {
      ++s_ep.refused_repeats;
      return 0;
    }
    if (s_ep.refused_repeats)
      std::fprintf(stderr, "kestralon: rb begin REFUSED (+%u similar for mismatch=%u)\n", s_ep.refused_repeats,
                   s_ep.refused_mismatch);
    s_ep.refused_repeats = 0;
    std::fprintf(stderr,
                 "kestralon: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u "
                 "newest=%u hc=%u agreed=%u)\n",
                 m, slot, g_rbs.snaps ? rbe_snap_ring_count(g_rbs.snaps) : 0,
                 g_rbs.snaps ? rbe_snap_ring_oldest_tick(g_rbs.snaps) : 0,
                 g_rbs.snaps ? rbe_snap_ring_newest_tick(g_rbs.snaps) : 0,
                 g_rbs.b.hc ? znet_hc_resolved_through(g_rbs.b.hc) : 0, g_rbs.agreed_valid ? g_rbs.agreed_through : 0);
    s_ep.refused_mismatch = m;
    return 0;
  }
  if (s_ep.refused_repeats)
    std::fprintf(stderr, "kestralon: rb begin REFUSED (+%u similar for mismatch=%u)\n", s_ep.refused_repeats,
                 s_ep.refused_mismatch);
  s_ep.refused_repeats = 0;
  s_ep.refused_mismatch = 0xFFFFFFFFu;
  // Outside a chain, a load below what the peers resolved is raised to
  // their newest snapshot: a peer may have let the older one go.
  const uint32_t pr = g_rbs.peer_resolved_through;
  if (!s_tip.chain && g_rbs.snaps && load < pr && pr < m) {
    for (uint32_t k = pr < m - 1 ? pr : m - 1; k > load; --k) {
      if (floor != 0 && k <= floor) break;
      if (rbe_snap_ring_has(g_rbs.snaps, k)) {
        std::fprintf(stderr, "kestralon: rb begin raise load %u\xE2\x86\x92%u (peer_resolved=%u \xE2\x80\x94 avoid "
                             "zombie load)\n",
                     load, k, pr);
        load = k;
        break;
      }
    }
  }
  // A peer ahead of this seat NACKed with its frontier: the short episode
  // loads there.
  bool light = false;
  if (forced != 0 && forced < m && (floor == 0 || forced > floor) &&
      (snap_usable(forced) || (g_rbs.agreed_valid && forced == g_rbs.agreed_through))) {
    std::fprintf(stderr, "kestralon: rb begin peer-ahead force load %u\xE2\x86\x92%u\n", load, forced);
    load = forced;
    light = true;
  }
  // A resync loads seat 0's keyframe of the load tick: one seat 0 still
  // holds, a tick of the interval every seat keeps (a dense tick may have
  // left its ring already).
  if (s_resync_begin && c.iv > 1 && load % c.iv != 0) {
    uint32_t k = load - load % c.iv;
    while (k > 0 && !snap_usable(k)) k -= c.iv;
    if (k > 0) load = k;
  }
  // Just after a tip-hold commit the peers may not have committed it yet: a
  // load past what the engine resolved waits out the hold-off (the refused
  // correction is kept and begun again by the caller).
  {
    const uint64_t t0 = g_rbs.post_tip_hold_holdoff_t0_ms, now = now_ms();
    const uint32_t resolved = znet_rb_resolved_through(g_rbs.rb);
    if (t0 != 0 && now >= t0 && now - t0 < 300 && resolved != 0 && resolved < load) {
      if (s_ep.refuse_logged_sim != n)
        std::fprintf(stderr,
                     "kestralon: rb begin DEFER mismatch=%u load=%u frontier=%u \xE2\x80\x94 tip-hold agreed "
                     "holdoff\n",
                     m, load, resolved);
      s_ep.refuse_logged_sim = n;
      return 0;
    }
  }
  // A load above what the peers announced as resolved, and above what our
  // own confirmation covers, waits for their RB_RESOLVED (half a second at
  // most: a lost one only delays the episode). A resync does not: its load
  // is replaced by seat 0's keyframe wherever it stood.
  if (!s_resync_begin && peer_resolved_gate_blocks(load, now_ms())) {
    const uint32_t h = g_rbs.b.hc ? znet_hc_resolved_through(g_rbs.b.hc) : 0;
    const uint32_t floor = g_rbs.b.hc && znet_hc_confirm_through(g_rbs.b.hc, h) ? h : 0;
    if (floor < load) {
      if (s_ep.refuse_logged_sim != n)
        std::fprintf(stderr,
                     "kestralon: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer "
                     "RESOLVED\n",
                     m, load, g_rbs.peer_resolved_through, floor);
      s_ep.refuse_logged_sim = n;
      return 0;
    }
  }
  const bool media_now = rb_media_playing();
  const bool load_in_media = rb_fmv_tick_unsafe(&fmv, load, media_now) || rb_fmv_tick_unsafe(&fmv, m, media_now);
  if (load_in_media && !media_kf_on) {
    std::fprintf(stderr,
                 "kestralon: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 FMV media-range load (lo=%u hi=%u "
                 "settle_until=%u)\n",
                 m, load, fmv.media_lo, fmv.media_hi, fmv.settle_until);
    return 0;
  }
  if (load_in_media && media_kf_on && !rbe_snap_ring_has(g_rbs.snaps, load)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", m, load);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  uint32_t target = znet_rb_suggest_target(g_rbs.rb, m, n);
  if (target < load) target = load;
  if (s_tip.chain && target < s_tip.chain_frontier) target = s_tip.chain_frontier;
  // A heal after media: the keyframe is the repair, so the episode only
  // applies it (no replay); the same fork healed over and over is a
  // platform that runs media apart, kept live with the keyframe stream.
  const bool heal_kf_was = fmv.heal_kf;
  bool heal_now = false;
  if (fmv.request_heal && rb_fmv_heal_eligible(&fmv, n, media_now, media_kf_on, true)) {
    if (fmv.heal_loop_fork == m) {
      ++fmv.heal_loop_count;
    } else {
      fmv.heal_loop_fork = m;
      fmv.heal_loop_count = 1;
    }
    if (fmv.heal_loop_count > 3) {
      const uint32_t live = n ? n : (m ? m : load);
      std::fprintf(stderr,
                   "kestralon: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; §114 keep-live "
                   "KF stream, cooldown %u ticks\n",
                   m, fmv.heal_loop_count, kRbFmvHoldTicks);
      fmv.request_heal = fmv.heal_kf = false;
      rb_fmv_platform_enter(&fmv, load, m, live, "heal loop storm");
      if (live + kRbFmvHoldTicks > fmv.rewind_cooldown_until) fmv.rewind_cooldown_until = live + kRbFmvHoldTicks;
      fmv.promote_sweep = true;
      std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", fmv.rewind_cooldown_until,
                   "DESYNC post-FMV heal loop storm");
      return 0;
    }
    if (target == load)
      std::fprintf(stderr, "kestralon: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", load, m,
                   fmv.heal_loop_count);
    else
      std::fprintf(stderr,
                   "kestralon: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)\n",
                   target, load, m, load, fmv.heal_loop_count);
    target = load;
    heal_now = true;
  }
  if (light) {
    // A short episode from a peer's frontier: it ends any ownership chain
    // and, verified, goes live at once.
    if (target > load + kLightDepth) {
      std::fprintf(stderr, "kestralon: rb begin peer-ahead light CAP target %u\u2192%u (load=%u depth=%u)\n", target,
                   load + kLightDepth, load, kLightDepth);
      target = load + kLightDepth;
    }
    clear_chain();
  }
  const uint32_t capped = rb_span_capped_target(load, target);
  if (capped != target)
    std::fprintf(stderr, "kestralon: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", m, load,
                 target, capped, kMaxSpan, s_tip.chain ? " ownership-chain" : "");
  target = capped;
  // The span is replayed with the rows sealed now from the input history:
  // a load so far back that the history no longer holds them (or will not
  // by the time a peer a little ahead seals its own) cannot be replayed as
  // the ticks ran.
  if (!rb_span_rows_kept(load, target, kPeerLeadRows)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u load=%u target=%u — input rows beyond the history "
                   "(sim=%u)\n",
                   m, load, target, n);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  {
    // Live play stops while the episode seals, replays and verifies: with
    // the legacy input timing (a tick's own input is sampled when the tick
    // is played) this seat has no input past the tick it reached, and a
    // span past it would wait for rows that never come (or replay a
    // placeholder as this seat's input).
    const uint32_t own = own_span_end(load, target, m);
    if (own != target)
      std::fprintf(stderr, "kestralon: rb begin OWN-ROWS CAP mismatch=%u load=%u target %u\u2192%u (sim=%u)\n", m, load,
                   target, own, n);
    target = own;
  }
  // The light tip (a short span from the agreed tick: the ready handshake
  // may be skipped), never for a heal keyframe or a span in media.
  const bool light_tip = g_rbs.agreed_valid && !heal_kf_was && !heal_now && !rb_fmv_tick_unsafe(&fmv, load, media_now) &&
                         !rb_fmv_tick_unsafe(&fmv, target, media_now) &&
                         znet_rb_is_light_tip_candidate_ex(load, target, g_rbs.agreed_through,
                                                           znet_rb_get_light_tip_max_depth(g_rbs.rb));
  ++s_ep.epoch_counter;
  ZNetRbEpisode d{};
  d.epoch_id = rb_epoch_word(s_ep.epoch_counter, local_slot());
  d.mismatch_tick = m;
  d.load_tick = load;
  d.target_tick = target;
  d.corrected_slot = slot;
  d.locally_begun = 1;
  d.from_peer_notify = 0;
  d.correction_flags = light_tip ? 1u : 0u;
  s_ep.last_begin_mismatch = m;
  znet_rb_begin_episode(g_rbs.rb, &d);
  // (The engine would judge the light tip by its own resolved tick.)
  g_rbs.rb->correction_flags =
      static_cast<uint8_t>((g_rbs.rb->correction_flags & ~1u) | (light_tip ? 1u : 0u));
  psx_netplay_timesync_on_episode_boundary();
  begin_common(m, load, target);
  {
    const bool eligible = rb_fmv_heal_eligible(&fmv, n, media_now, media_kf_on, true);
    // The heal is in force from the begin on (a refusal before it leaves
    // the request standing).
    if (heal_now) {
      fmv.heal_kf = true;
      fmv.heal_fork_tick = m;
      fmv.request_heal = false;
    }
    g_rbs.media_kf_episode = heal_kf_was || fmv.heal_kf || rb_want_heal_kf(&fmv, load, m, media_now, media_kf_on) ||
                             (eligible && !load_in_media) || s_resync_begin;
    g_rbs.media_kf_ready = g_rbs.media_kf_host_armed = g_rbs.media_kf_sending = false;
    g_rbs.episode_load_tick = load;
    g_rbs.peer_ahead_light_episode = light && !heal_now;
  }
  if (!znet_rb_inputs_sealed(g_rbs.rb)) {
    rb_abort_episode("seal failed (span beyond the seal window)");
    return 0;
  }
  send_begin();
  s_ep.last_begin_repeat_ms = now_ms();
  export_local_seals();
  std::fprintf(stderr,
               "kestralon: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d "
               "(snaps=%u %u..%u local_slot=%d)\n",
               epoch(), m, load, target, slot, znet_rb_recommend_light_tip(g_rbs.rb) ? 1u : 0u,
               g_rbs.media_kf_episode ? 1 : 0, fmv.heal_kf ? 1 : 0,
               rbe_snap_ring_count(g_rbs.snaps),
               rbe_snap_ring_oldest_tick(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps), local_slot());
  std::fflush(stderr);
  check_seal_complete();
  return 1;
}

int psx_netplay_rb_begin_rewind_waiving_cooldown(uint32_t tick, int slot) {
  s_cooldown_waived = true;
  const int begun = psx_netplay_rb_begin_rewind(tick, slot);
  s_cooldown_waived = false;
  return begun;
}

int psx_netplay_rb_begin_resync(uint32_t tick, int slot) {
  if (!rb_fmv_media_kf_enabled()) return -1;
  s_resync_begin = true;
  const int begun = psx_netplay_rb_begin_rewind(tick, slot);
  s_resync_begin = false;
  return begun;
}
