// A rollback episode's failures: the peers' aborts and NACKs, the cooldowns,
// the realign of a machine that diverged, and the diagnostics written when
// it does (the divergence record and the replay's per-tick audit).
#include "net/game/psx_netplay_rb_episode_state.h"

namespace rb_episode {

// The replay's audit of a tick: the machine's core digest with the sealed
// rows the tick runs on. At a frame end ("fin") the digest becomes the last
// replayed frame's record; at an arm ("arm") it is the state the tick starts
// from (the record of the tick before when there is one).
void log_resim_tick_audit(uint32_t tick, const char* name) {
  uint32_t dig;
  if (name[0] == 'a') {
    dig = s_tip.audit_valid && s_tip.audit_tick + 1 == tick ? s_tip.audit_core : core_digest();
  } else {
    dig = core_digest();
    s_tip.audit_valid = true;
    s_tip.audit_tick = tick;
    s_tip.audit_core = dig;
    s_tip.audit_snap_valid = false;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line,
                        "kestralon: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", name,
                        tick, dig, dig, static_cast<unsigned long long>(psx_cycle_count));
  const int seats_n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < seats_n && n > 0 && static_cast<std::size_t>(n) < sizeof line; ++seat) {
    ZNetInputFrame f{};
    const std::size_t room = sizeof line - static_cast<std::size_t>(n);
    const int w = g_rbs.rb && znet_rb_get_sealed_frame(g_rbs.rb, seat, tick, &f)
                      ? std::snprintf(line + n, room, " s%d=%04x%s:t%u:%02x%02x%02x%02x", seat, f.buttons,
                                      f.pad_type ? "A" : "", f.pad_type, static_cast<uint8_t>(f.stick_x),
                                      static_cast<uint8_t>(f.stick_y), f.stick2_x, f.stick2_y)
                      : std::snprintf(line + n, room, " s%d=----", seat);
    if (w < 0) break;
    n += w;
  }
  std::fprintf(stderr, "%s\n", line);
}

// ---- Peers' notices

void cooldown_clear(const char* why) {
  g_rbs.fmv.rewind_cooldown_until = 0;
  g_rbs.fmv.promote_sweep = false;
  std::fprintf(stderr, "kestralon: rb rewind cooldown cleared (%s)\n", why);
}

void cooldown_raise(uint32_t until, const char* why) {
  if (until > g_rbs.fmv.rewind_cooldown_until) g_rbs.fmv.rewind_cooldown_until = until;
  g_rbs.fmv.promote_sweep = true;
  std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", g_rbs.fmv.rewind_cooldown_until, why);
}

void arm_cooldown(uint32_t cls, const char* why) {
  const uint32_t ticks = rb_abort_cooldown_ticks(cls);
  if (ticks == 0) return cooldown_clear(why);
  cooldown_raise(rb_sim_tick() + ticks, why);
}

// ---- Realign

// What a POST divergence leaves to look at: the sealed rows of the span
// beside the input history's (P: predicted, !: they differ), then the
// frame-commit digests of both sides over it and the first tick they part.
void post_diverge_diag(const char* why) {
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb), tip = znet_rb_get_target_tick(g_rbs.rb);
  const bool sealed = znet_rb_inputs_sealed(g_rbs.rb);
  std::fprintf(stderr, "kestralon: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s\n",
               epoch(), load, tip, znet_rb_get_seal_base_tick(g_rbs.rb), znet_rb_get_seal_span(g_rbs.rb),
               sealed ? 1 : 0, why);
  if (!sealed || load > tip) {
    std::fprintf(stderr, "kestralon: rb POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)\n");
  } else {
    const int n = seats() < 8 ? seats() : 8;
    for (uint32_t t = load; t <= tip; ++t) {
      char line[512];
      int at = std::snprintf(line, sizeof line, "  t=%u", t);
      for (int seat = 0; seat < n && at > 0 && at < static_cast<int>(sizeof line) - 40; ++seat) {
        ZNetInputFrame f{}, h{};
        const bool has_f = znet_rb_get_sealed_frame(g_rbs.rb, seat, t, &f) && f.valid;
        const bool has_h = g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, t, &h) && h.valid;
        at += has_f ? std::snprintf(line + at, sizeof line - at, " s%d=%04x%s", seat, f.buttons, f.invented ? "P" : "")
                    : std::snprintf(line + at, sizeof line - at, " s%d=----", seat);
        at += has_h ? std::snprintf(line + at, sizeof line - at, "/h=%04x%s", h.buttons, h.invented ? "P" : "")
                    : std::snprintf(line + at, sizeof line - at, "/h=----");
        if (has_f && has_h && !rb_same_input(f, h)) at += std::snprintf(line + at, sizeof line - at, "!");
      }
      std::fprintf(stderr, "%s\n", line);
    }
  }
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  if (!hc || load > tip) return;
  uint32_t locals = 0, peers = 0, both = 0, ok = 0;
  uint32_t first_bad = 0, first_l = 0, first_p = 0;
  bool bad = false;
  for (uint32_t t = load; t <= tip; ++t) {
    uint32_t l = 0, p = 0;
    const bool hl = znet_hc_local_digest(hc, t, &l), hp = znet_hc_peer_digest(hc, t, &p);
    locals += hl;
    peers += hp;
    const char* verdict = "";
    if (hl && hp) {
      ++both;
      if (l == p) {
        ++ok;
        verdict = " ok";
      } else {
        verdict = " MISMATCH";
        if (!bad) {
          bad = true;
          first_bad = t;
          first_l = l;
          first_p = p;
        }
      }
    }
    // A side without a digest of the tick shows 0 marked "?"; with both,
    // the verdict follows.
    std::fprintf(stderr, "  t=%u L=%08x%s P=%08x%s\n", t, l, hl ? "" : "?", p, hp ? verdict : "?");
  }
  const uint32_t span = tip - load + 1;
  std::fprintf(stderr, "kestralon: rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u\n", locals, peers,
               both, ok, span);
  if (bad)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork "
                 "was %u ticks earlier)\n",
                 first_bad, first_l, first_p, tip, tip - first_bad);
  else if (both > 0)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip "
                 "cores matched; wire dig_m is core-only)\n",
                 ok);
  else if (peers > 0)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks "
                 "in ring\n");
  else
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in "
                 "load..tip; relay loss?)\n");
}

bool snap_usable(uint32_t k) {
  return netplay_rb_pin_holds(&g_rbs.pin, k) || (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, k));
}

// The machine is put back to the snapshot of tick k in live play: the load
// waits for the next admission, the session runs again from k + 1 with the
// inputs the history holds, and what was learnt past k (agreed watermark,
// hash confirmations, snapshots) is forgotten. False when the snapshot is
// gone.
bool schedule_live_realign(uint32_t k, const char* why) {
  ZNetSession* s = session();
  if (!s || k == 0 || !snap_usable(k)) {
    std::fprintf(stderr, "kestralon: rb realign SKIPPED tick=%u \xE2\x80\x94 snap missing (%s)\n", k, why);
    return false;
  }
  // The ticks after k run again on the inputs the rings hold: a tick whose
  // inputs are gone would be waited for until the match ends.
  if (const uint32_t floor = rb_realign_reach_floor(0); k < floor) {
    std::fprintf(stderr, "kestralon: rb realign SKIPPED tick=%u \xE2\x80\x94 inputs out of reach (floor=%u; %s)\n", k,
                 floor, why);
    return false;
  }
  const bool pin = netplay_rb_pin_holds(&g_rbs.pin, k);
  g_rbs.live_realign_pending = true;
  g_rbs.pending_load_tick = k;
  g_rbs.pending_load_valid = true;
  g_rbs.pending_resume_valid = false;
  realign_invalidate_evidence(k, g_rbs.b.hc);
  znet_session_set_sim_tick(s, k + 1);
  std::fprintf(stderr, "kestralon: rb realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)\n", k, k + 1, pin ? 1 : 0,
               why);
  return true;
}

// The follower committed the very tip this seat posted before the
// extension raised it (it commits only on equal POSTs, so both machines
// were the same there), and since then this seat replayed on from that tip
// without running any tick up to it again: its snapshot of the tip is of
// the verified run. The episode is committed at that tip here too, and this
// machine alone goes back to it (its ticks past it ran on the extension's
// rows, while the follower plays on from the tip as any committed seat
// does): no abort, and the follower keeps its run. False when any of that
// does not hold; the caller then ends the episode with the abort that
// realigns both.
bool commit_below_extension(uint32_t pc, uint32_t x, uint32_t snap) {
  if (phase() == ZNET_RB_TIP_HOLD || from_peer() || pc != x || snap != pc || g_rbs.media_kf_episode) return false;
  if (s_tip.rereplay_done_first != 0 && s_tip.rereplay_done_first <= pc) return false;
  // Nor when this seat could not go back there (the realign below would be
  // refused after the commit, leaving this machine on the extension's rows).
  if (!snap_usable(pc) || pc < rb_realign_reach_floor(0)) return false;
  const uint32_t tip = znet_rb_get_target_tick(g_rbs.rb);
  commit_episode(pc, "; peer committed below the extension");
  psx_scheduler_top_level_resume_clear();
  arm_cooldown(0, "tip-extend commit");
  psx_netplay_hc_fork_recovery_restart();
  if (!schedule_live_realign(pc, "tip-extend commit")) return true;
  std::fprintf(stderr,
               "kestralon: rb tip-extend COMMIT at the peer's tip=%u (extension to %u dropped; this machine "
               "realigns there alone)\n",
               pc, tip);
  return true;
}

// A peer's COMMIT made the running extension pointless: it left the
// episode at a tick this seat verified too (or the held tip). The episode
// ends there on this seat as well, so the seats stay together.
bool maybe_abandon_tip_extend() {
  if (!active()) return false;
  const uint32_t p = phase();
  if (p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY && p != ZNET_RB_TIP_HOLD) return false;
  uint32_t x = s_tip.extend_from;
  if (p == ZNET_RB_TIP_HOLD && x == 0 && s_tip.rereplay_pending) x = s_tip.rereplay_from;
  if (x == 0 && p != ZNET_RB_TIP_HOLD) return false;
  if (p == ZNET_RB_VERIFY && (!s_ep.local_post_sent || s_ep.post_target == 0)) return false;
  const uint32_t pc = s_ep.peer_commit_tick;
  if (s_ep.peer_commit_epoch != epoch() || pc == 0) return false;
  if (p == ZNET_RB_VERIFY && pc >= s_ep.post_target) return false;
  const uint32_t g = znet_rb_get_target_tick(g_rbs.rb);
  if (p == ZNET_RB_TIP_HOLD && x == 0) {
    if (pc < g) return false;
    std::fprintf(stderr, "kestralon: rb tip-hold peer COMMIT epoch=%u tick=%u \u2014 finalize (peer left episode)\n",
                 epoch(), pc);
    finalize_tip_hold();
    return true;
  }
  if (pc > g) return false;
  if (p != ZNET_RB_TIP_HOLD && !(pc == x || (pc < g && x < pc))) return false;
  uint32_t snap = 0;
  if (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, pc)) {
    snap = pc;
  } else {
    if (g_rbs.pin.valid && g_rbs.pin.tick != 0 && g_rbs.pin.tick <= pc) snap = g_rbs.pin.tick;
    // A pin left from an older episode may lie far below this one (even
    // below its load): a newer ring snapshot at or below the peer's commit
    // is the closer place to commit or realign to.
    if (g_rbs.snaps) {
      const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
      for (uint32_t k = pc; k > snap && k >= oldest && k > 0; --k)
        if (rbe_snap_ring_has(g_rbs.snaps, k)) {
          snap = k;
          break;
        }
    }
  }
  if (snap != pc && snap != 0)
    std::fprintf(stderr, "kestralon: rb tip-extend abandon snap fallback commit=%u \u2192 snap=%u\n", pc, snap);
  if (snap == 0) return false;
  if (p == ZNET_RB_TIP_HOLD) {
    std::fprintf(stderr,
                 "kestralon: rb tip-extend ABANDON (TipHold) \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) "
                 "\u2014 finalize\n",
                 epoch(), pc, x, g);
    s_tip.rereplay_pending = true;
    s_tip.rereplay_from = snap;
    s_tip.block_quiet = false;
    finalize_tip_hold();
    return true;
  }
  std::fprintf(stderr,
               "kestralon: rb tip-extend ABANDON \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) "
               "\u2014 commit there\n",
               epoch(), pc, x, s_ep.post_target);
  const uint32_t e = epoch();
  if (commit_below_extension(pc, x, snap)) return true;
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = snap;
  g_rbs.agreed_span_lo = snap;
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, snap);
  advertise_agreed_resolved(snap, now_ms());
  s_ep.mismatch_streak = 0;
  g_rbs.abort_wire_class = 0;
  g_rbs.abort_wire_realign_tick = snap;
  rb_abort_episode("tip-extend abandon (peer committed below extension)");
  if (schedule_live_realign(snap, "tip-extend abandon")) s_ep.realign_epoch = e;
  arm_cooldown(0, "tip-extend abandon");
  psx_netplay_hc_fork_recovery_restart();
  return true;
}

// A peer's ABORT that names the tick it realigned to: this machine goes
// there too (the newest snapshot at or below it, and below a fork cap) when
// it ran the episode, when it committed past that tick alone, or when it
// has run past that tick. A machine far ahead of the snapshot catches up on
// invented inputs; so does one realigned after a baseline mismatch.
bool honor_peer_abort_realign(uint32_t e, uint32_t t, bool follow, const char* reason) {
  if (!g_rbs.rb || !g_rbs.snaps || t == 0) return false;
  uint32_t k = t;
  if (g_rbs.bl_fork_cap != 0 && t >= g_rbs.bl_fork_cap) {
    if (g_rbs.bl_fork_cap == 1) return false;
    k = g_rbs.bl_fork_cap - 1;
  }
  while (k > 0 && !snap_usable(k)) --k;
  if (k == 0) return false;
  char why[96];
  std::snprintf(why, sizeof why, "peer abort epoch=%u realign=%u", e, t);
  bool answered = false;
  if (g_rbs.agreed_valid && t < g_rbs.agreed_through) {
    std::fprintf(stderr,
                 "kestralon: rb peer abort realign honor %u (snap=%u, agreed was %u \u2014 unilateral tip rolled "
                 "back)\n",
                 t, k, g_rbs.agreed_through);
    g_rbs.agreed_through = t;
    g_rbs.agreed_span_lo = k < t ? k : t;
    znet_rb_demote_resolved_through(g_rbs.rb, t);
    if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, t);
    if (g_rbs.pin.valid && g_rbs.pin.tick > t) netplay_rb_pin_free(&g_rbs.pin);
    s_ep.bl_matched = false;
    if (!schedule_live_realign(k, why)) return false;
  } else if (follow) {
    std::fprintf(stderr, "kestralon: rb peer abort realign follow %u (snap=%u)\n", t, k);
    if (!schedule_live_realign(k, why)) return false;
  } else {
    const uint32_t live = rb_sim_tick();
    if (live <= k + 1) return false;
    std::fprintf(stderr, "kestralon: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", t, k, live);
    if (!schedule_live_realign(k, why)) return false;
    if (k + 8 < live) {
      np_sched_arm_absurd_invent_catchup();
      answered = true;
    }
  }
  if (!answered && reason && std::strstr(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
  s_ep.realign_epoch = e;
  return true;
}

// A replay came out apart from a peer's frame digest. The first time at a
// tick it realigns like any failure (or, after media, asks for a keyframe
// heal); the same tick again means the machines run this stretch apart
// whatever the inputs (the platform's own non-determinism): no more
// rewinds into it, the host's keyframe stream repairs it. True when handled
// here.
bool resim_diverge_abort(const char* why, uint32_t live, uint32_t load) {
  const uint32_t sim = number_after(why, "sim=");
  if (sim != 0 && sim != s_ep.resim_diverge_tick) {
    s_ep.resim_diverge_tick = sim;
    s_ep.resim_diverge_streak = 1;
  } else {
    ++s_ep.resim_diverge_streak;
  }
  const uint32_t streak = s_ep.resim_diverge_streak;
  const uint32_t e = epoch();
  RbFmvState& f = g_rbs.fmv;
  if (f.heal_kf || f.platform_nondet) {
    std::fprintf(stderr,
                 "kestralon: rb §114 resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no load-1 "
                 "realign)\n",
                 sim, load);
    if (g_rbs.bl_fork_cap == load) g_rbs.bl_fork_cap = 0;
    g_rbs.abort_wire_class = 1;
    rb_abort_episode(why);
    rb_fmv_platform_enter(&f, load, sim, live, why);
    if (ring_has(load) && schedule_live_realign(load, "§114 platform nondet keep pin")) s_ep.realign_epoch = e;
    return true;
  }
  lower_fork_cap(load, "resim diverge there");
  if (streak == 1 && psx_netplay_rb_post_fmv_heal_eligible() && sim != f.heal_fork_tick && f.heal_loop_count == 0) {
    std::fprintf(stderr,
                 "kestralon: rb post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only "
                 "KF)\n",
                 sim, load);
    if (load != 0 && g_rbs.bl_fork_cap == load) g_rbs.bl_fork_cap = 0;
    psx_netplay_rb_request_post_fmv_heal_kf();
    g_rbs.abort_wire_class = 1;
    rb_abort_episode(why);
    cooldown_clear("post-FMV heal escalate");
    if (local_slot() <= 0 && sim != 0) psx_netplay_rb_begin_rewind(sim, seats() > 1 ? 1 : 0);
    return true;
  }
  if (streak < 2) return false;
  std::fprintf(stderr,
               "kestralon: rb DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline "
               "nondeterminism) \xE2\x80\x94 §114 keep-live KF stream, cooldown %u ticks\n",
               sim, streak, kRbStormCooldownTicks);
  g_rbs.abort_wire_class = 2;
  rb_abort_episode(why);
  if (g_rbs.bl_fork_cap == load) g_rbs.bl_fork_cap = 0;
  rb_fmv_platform_enter(&f, load, sim, live, "resim diverge storm");
  if (ring_has(load) && schedule_live_realign(load, "§114 resim storm keep pin")) s_ep.realign_epoch = e;
  rb_episode_storm_cooldown(live, "DESYNC resim diverge storm");
  return true;
}

// An episode that cannot complete ends on every seat: the ABORT names the
// snapshot they all go back to (the realign tick) and its class, which both
// sides turn into the same rewind cooldown; failures repeated at one place
// escalate (the fork cap below a mismatching load, the fork and
// resimulation storms). The reason's words decide: "post " a POST
// divergence, "baseline" a baseline mismatch (or a ready handshake that
// never completed), "resim core" a replay apart from a peer's frame
// digest, "FMV media" a load into media; "desync" also counts as a state
// disagreement.
void abort_episode_realign(const char* why) {
  const uint32_t live = rb_sim_tick();
  const uint32_t load = g_rbs.rb ? znet_rb_get_load_tick(g_rbs.rb) : 0;
  const bool post = std::strstr(why, "post ") != nullptr;
  const bool baseline = std::strstr(why, "baseline") != nullptr;
  const bool resim = std::strstr(why, "resim core") != nullptr;
  const bool media = std::strstr(why, "FMV media") != nullptr;
  if (media) {
    lower_fork_cap(load != 0 ? load : number_after(why, "load="), "FMV media load");
  } else if (baseline) {
    lower_fork_cap(load, "baseline mismatch there");
  }
  if (resim) {
    if (resim_diverge_abort(why, live, load)) return;
  } else if (!baseline) {
    s_ep.resim_diverge_tick = s_ep.resim_diverge_streak = 0;
  }
  // A diverged POST: the verify pin holds this seat's own machine at the
  // tip, which is not its peers'; a realign there would keep the seats
  // apart, so it goes to the load the baselines matched at.
  if (post && active() && g_rbs.pin.valid && g_rbs.pin.tick > load && g_rbs.pin.tick == s_ep.post_target)
    netplay_rb_pin_free(&g_rbs.pin);
  const uint32_t e = epoch();
  const uint32_t k = rb_pick_realign_tip();
  if (post && active()) post_diverge_diag(why);
  if (baseline) {
    const uint32_t fork = g_rbs.bl_fork_cap != 0 ? g_rbs.bl_fork_cap : k;
    const uint32_t count = rb_fork_streak_note(fork);
    if (count >= kRbForkStormCount) {
      // The same fork again and again: no snapshot both players share
      // below it can be reached. Play on live, rewinds held off.
      std::fprintf(stderr,
                   "kestralon: rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline "
                   "mismatches: %s) \xE2\x80\x94 keep-live, cooldown %u ticks\n",
                   fork, count, why, kRbStormCooldownTicks);
      g_rbs.abort_wire_class = 2;
      rb_abort_episode(why);
      rb_episode_storm_cooldown(live, "DESYNC fork storm");
      return;
    }
  } else if (g_rbs.bl_fork_cap == 0) {
    s_ep.fork_streak = s_ep.fork_streak_tick = 0;
  }
  char text[160];
  const auto cooldown_text = [&](uint32_t cls) {
    std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, s_ep.mismatch_streak, cls);
  };
  if (k == 0) {
    // Nothing every seat can load: each keeps its machine.
    ++s_ep.mismatch_streak;
    g_rbs.abort_wire_class = 3;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    if (baseline)
      std::fprintf(stderr, "kestralon: rb realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live\n",
                   g_rbs.bl_fork_cap, why);
    cooldown_text(3);
    cooldown_raise(live + rb_abort_cooldown_ticks(3), text);
    return;
  }
  uint32_t cls = 1;
  if (post) {
    // Replays from equal baselines ended apart: every seat goes back to the
    // tick they agreed on and plays on from there at once.
    s_ep.mismatch_streak = 0;
    s_ep.fork_streak = s_ep.fork_streak_tick = 0;
    cls = 0;
  } else if (baseline || resim || media || std::strstr(why, "desync")) {
    ++s_ep.mismatch_streak;
    cls = s_ep.mismatch_streak < 2 ? 1 : 2;
  } else {
    s_ep.mismatch_streak = 0;
  }
  g_rbs.abort_wire_class = cls;
  g_rbs.abort_wire_realign_tick = k;
  rb_abort_episode(why);
  if (schedule_live_realign(k, why)) s_ep.realign_epoch = e;
  cooldown_text(cls);
  if (cls == 0)
    cooldown_clear(text);
  else
    cooldown_raise(live + rb_abort_cooldown_ticks(cls), text);
  if (baseline) np_sched_arm_absurd_invent_catchup();
}

// A peer's ABORT, acted on once per epoch: the episode ends here too when
// it runs, this machine goes where the peer realigned (or, when it loaded
// the episode's snapshot, to a tick every seat holds), and the class arms
// the same cooldown the peer armed.
void on_peer_abort(uint32_t e, uint32_t cls, uint32_t realign) {
  if (e == s_ep.peer_abort_last_epoch) return;
  s_ep.peer_abort_last_epoch = e;
  char why[96];
  const uint32_t ticks = cls > 3 ? rb_abort_cooldown_ticks(1) : rb_abort_cooldown_ticks(cls);
  if (!active() || e != epoch()) {
    // An abort of an episode not running here (committed, or never
    // followed): only the repeated-disagreement classes hold us back,
    // unless the peer realigned to a tick this machine has run past. A
    // seat that realigned for that episode itself does not load again.
    std::snprintf(why, sizeof why, "peer abort (idle) epoch=%u class=%u", e, cls);
    if (realign != 0 && s_ep.realign_epoch != e && honor_peer_abort_realign(e, realign, false, why)) {
      if (cls == 0) {
        s_ep.mismatch_streak = 0;
        cooldown_clear(why);
      } else {
        cooldown_raise(rb_sim_tick() + ticks, why);
      }
      return;
    }
    if (cls == 2 || cls == 3) cooldown_raise(rb_sim_tick() + ticks, why);
    return;
  }
  std::snprintf(why, sizeof why, "peer abort epoch=%u class=%u", e, cls);
  // A machine that loaded the episode's snapshot is no longer the one that
  // played live: it goes back to a tick every seat holds, as the leader's
  // own abort would, when the ABORT names none it can follow.
  const bool applied = s_ep.snap_applied;
  const uint32_t fallback = rb_pick_realign_tip();
  g_rbs.abort_from_peer = true;
  g_rbs.abort_wire_class = cls;
  rb_abort_episode(why);
  const bool honoured = realign != 0 && honor_peer_abort_realign(e, realign, applied, why);
  if (!honoured && applied && fallback != 0 && schedule_live_realign(fallback, why)) s_ep.realign_epoch = e;
  if (cls == 0) {
    s_ep.mismatch_streak = 0;
    cooldown_clear(why);
    return;
  }
  ++s_ep.mismatch_streak;
  if (cls == 2 && s_ep.mismatch_streak < 2) s_ep.mismatch_streak = 2;
  cooldown_raise(rb_sim_tick() + ticks, why);
}

// The other seat's remote input over ticks first..last, as the wire
// carries it: the last run of ticks without one that a tick with one
// follows (a hole the wire has not filled yet). False when none.
bool last_wire_hole(uint32_t first, uint32_t last, uint32_t* lo, uint32_t* hi) {
  ZNetSession* s = session();
  if (!s) return false;
  const int remote = local_slot() == 0 ? 1 : 0;
  bool found = false;
  uint32_t run_lo = 0;
  bool in_run = false;
  for (uint32_t t = first; t <= last && t >= first; ++t) {
    ZNetInputEntry in{};
    const bool has = np_peek_remote_input(s, remote, np_sched_wire_for_sim(t), &in) && in.valid;
    if (!has && !in_run) {
      in_run = true;
      run_lo = t;
    } else if (has && in_run) {
      in_run = false;
      found = true;
      *lo = run_lo;
      *hi = t - 1;
    }
  }
  return found;
}

// A follower refused the episode this seat began (its load behind the
// follower's frontier by less than it had let go, or no snapshot there).
// The demote tick D, the newest snapshot at or below the load's tick
// before (and the follower's frontier), is the ground the seats last
// shared: what was agreed past it is taken back; the machine goes back
// there when it already loaded or ran past the refused load, and keeps
// going otherwise.
void on_peer_nack_demote(uint32_t load, uint32_t frontier) {
  const uint32_t live = rb_sim_tick();
  const uint32_t e = epoch();
  char why[64];
  std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
  uint32_t d = 0;
  if (load != 0) {
    uint32_t d0 = load - 1;
    if (frontier != 0 && frontier < d0) d0 = frontier;
    const uint32_t r = ring_at_or_below(d0);
    d = r != 0 ? r : d0;
  }
  const bool applied = s_ep.snap_applied;
  if (!applied && load < live && d != 0 && d < live && live - d > 8) {
    // Deep: the machine is far past the demote tick and never loaded. It
    // keeps its live run; the load gate waits for the follower to confirm
    // past its frontier again before any load above it.
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= load) {
      const uint32_t a = ring_at_or_below(load - 1);
      g_rbs.agreed_through = g_rbs.agreed_span_lo = a != 0 ? a : load - 1;
    }
    if (frontier != 0) {
      if (g_rbs.peer_resolved_through > frontier) g_rbs.peer_resolved_through = frontier;
      for (uint32_t& f : g_rbs.peer_frontier)
        if (f > frontier) f = frontier;
      g_rbs.peer_resolved_gate_expired = false;
      g_rbs.peer_resolved_wait_t0_ms = 0;
      g_rbs.past_frontier_sticky = true;
      znet_rb_demote_resolved_through(g_rbs.rb, frontier);
    }
    if (g_rbs.pin.valid && g_rbs.pin.tick >= load) netplay_rb_pin_free(&g_rbs.pin);
    s_ep.bl_matched = false;
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    std::fprintf(stderr,
                 "kestralon: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky "
                 "peer gate)\n",
                 frontier, g_rbs.agreed_valid ? g_rbs.agreed_through : 0, live, load);
    arm_cooldown(0, why);
    return;
  }
  if (d != 0) {
    // (A NACK without a load names no tick to take the evidence back to.)
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= load) g_rbs.agreed_through = g_rbs.agreed_span_lo = d;
    znet_rb_demote_resolved_through(g_rbs.rb, d);
    if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, d);
  }
  if (g_rbs.pin.valid && g_rbs.pin.tick >= load) netplay_rb_pin_free(&g_rbs.pin);
  s_ep.bl_matched = false;
  const auto keep_live = [&](uint32_t realign) {
    std::fprintf(stderr,
                 "kestralon: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no "
                 "local rewind)\n",
                 d, realign, live);
  };
  if (!ring_has(d)) {
    // Nothing to go back to: the machine keeps its run, rewinds held off a
    // while.
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    keep_live(0);
    cooldown_raise(live + rb_abort_cooldown_ticks(1), why);
    return;
  }
  if (!applied && load >= live) {
    g_rbs.abort_wire_class = 0;
    g_rbs.abort_wire_realign_tick = d;
    rb_abort_episode(why);
    keep_live(d);
    cooldown_clear(why);
    return;
  }
  // The machine loaded the refused snapshot or ran past it: back to D. A
  // hole in the other seat's inputs after D would stall the run from
  // there (its inputs were taken once and are gone from the wire), so the
  // realign goes past the hole instead.
  uint32_t k = d;
  uint32_t hole_lo = 0, hole_hi = 0;
  if (session() && live > d && seats() >= 2 && last_wire_hole(d + 1, live, &hole_lo, &hole_hi)) {
    std::fprintf(stderr, "kestralon: rb wire hole %u..%u after demote=%u \xE2\x80\x94 realign there would stall\n",
                 hole_lo, hole_hi, d);
    const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    k = newest;
    for (uint32_t t = hole_hi; t <= newest && t >= hole_hi; ++t)
      if (ring_has(t)) {
        k = t;
        break;
      }
    std::fprintf(stderr, "kestralon: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", k, d, hole_hi);
  }
  g_rbs.abort_wire_class = 0;
  g_rbs.abort_wire_realign_tick = k;
  rb_abort_episode(why);
  std::fprintf(stderr, "kestralon: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
               applied ? "snap was applied" : "live past refused load", d, k, live, load);
  if (schedule_live_realign(k, why)) s_ep.realign_epoch = e;
  cooldown_clear(why);
}

void on_peer_nack(uint32_t e, uint32_t /*mismatch*/, uint32_t load, uint32_t frontier) {
  if (!active() || e != epoch() || from_peer()) return;
  char why[128];
  if (load == 0 || load > frontier) return on_peer_nack_demote(load, frontier);
  // The follower has confirmed past the load and let its snapshot go: no
  // episode loading there again; its frontier is agreed ground, and a short
  // episode from there repairs what this one was begun for.
  const uint32_t live = rb_sim_tick();
  if (load > g_rbs.peer_nack_floor) {
    g_rbs.peer_nack_floor = load;
    std::fprintf(stderr, "kestralon: rb peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)\n",
                 load, frontier);
  }
  if (ZNetSession* s = session()) apply_peer_resolved(peer_mask(), znet_session_rb_last_take_from(s), frontier);
  if (!g_rbs.agreed_valid || g_rbs.agreed_through < frontier) {
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = frontier;
    g_rbs.agreed_span_lo = frontier;
  }
  advertise_agreed_resolved(g_rbs.agreed_through, now_ms());
  const bool applied = s_ep.snap_applied;
  std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
  g_rbs.abort_wire_class = 1;
  rb_abort_episode(why);
  if (!applied) {
    std::fprintf(stderr, "kestralon: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load,
                 frontier, live);
  } else if (const uint32_t k = ring_at_or_below(frontier); k != 0) {
    // The machine was replaced by the refused load: back to the newest
    // snapshot at the follower's frontier.
    std::fprintf(stderr, "kestralon: rb NACK peer-ahead realign load=%u \xE2\x86\x92 %u (frontier=%u)\n", load, k,
                 frontier);
    if (schedule_live_realign(k, why)) s_ep.realign_epoch = e;
  }
  cooldown_clear(why);
  psx_netplay_hc_fork_recovery_clear();
  const uint32_t mismatch = live > frontier + 1 ? live : frontier + 1;
  std::fprintf(stderr, "kestralon: rb peer-ahead light reopen mismatch=%u load=%u depth\xE2\x89\xA4%u\n", mismatch,
               frontier, kLightDepth);
  g_rbs.peer_ahead_force_load = frontier;
  const int slot = local_slot() == 0 ? 1 : 0;
  if (!psx_netplay_rb_begin_rewind(mismatch, seats() >= 2 ? slot : local_slot())) {
    g_rbs.peer_ahead_force_load = 0;
    g_rbs.peer_ahead_light_episode = false;
    std::fprintf(stderr, "kestralon: rb peer-ahead light reopen deferred (begin refused)\n");
  }
}

}  // namespace rb_episode
