// Rollback episodes that end on a refusal or a disagreement, against a bare
// peer: a follower's NACK of a load behind its frontier at the leader (the
// demote tick, keep-live, realign, the wire-hole guard) and a replay whose
// frame digest differs from the peer's (the early abort, the resimulation
// storm at the second time at one tick).
#include <algorithm>
#include <thread>

#include "net/znet/znet_rb.h"
#include "net/znet/znet_session_internal.h"
#include "tests/net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

bool has(const std::string& log, const std::string& needle) { return log.find(needle) != std::string::npos; }

// The last ABORT (RB_SYNC kind 2) the peer received: class and realign tick.
bool peer_took_abort(Peer& peer, uint32_t* cls, uint32_t* realign) {
  bool got = false;
  uint32_t w0, w1, w2, w3;
  uint8_t slot, kind, flags;
  while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
    if (kind == 2) {
      *cls = w1;
      *realign = w2;
      got = true;
    }
  return got;
}

// The driver's record of the peer's input at sim tick t dropped, as if the
// wire had not brought it (yet).
void drop_remote_input(uint32_t t) {
  ZNetInputEntry& e = g_np.session->remote_ring[1][np_sched_wire_for_sim(t) & (ZNET_RING_SIZE - 1)];
  e.valid = 0;
}

// A follower refuses the driver's episode with a NACK whose load is beyond
// its frontier (or with no frontier). Ticks are relative to the demote tick
// D the leader finds, and to live (the driver's sim tick, where D + 6 is
// live unless the case says otherwise).
TEST_F(NetplayDriver, RollbackLeaderAnswersAFollowersNackByTheDemoteTick) {
  struct Case {
    const char* what;
    int32_t live_minus_d;             // live - D
    std::vector<int32_t> snaps;       // ring snapshots, relative to D (the load is D + load_plus)
    int32_t load_plus;                // load - D
    int32_t frontier_minus_d;         // frontier - D (0 with frontier_zero)
    bool frontier_zero;
    std::vector<int32_t> hole;        // ticks (relative to D) whose peer input is dropped
    std::vector<std::string> lines;   // lines expected (D, load, live, frontier substituted)
    uint32_t wire_class;
    int32_t realign_plus;             // realign tick - D; -1: none
  };
  const Case cases[] = {
      {"deep: never loaded, far past D: keep live, sticky peer gate", 18, {0, 6}, 6, 2, false, {},
       {"kestralon: rb NACK keep-live deep frontier={F} soft_agreed=",
        " live={L} load={N} (no demote Live; sticky peer gate)",
        "kestralon: rb rewind cooldown cleared (peer follow NACK load={N})"},
       1, -1},
      {"no snapshot at D: keep live, 24-tick cooldown", 5, {1}, 1, 0, true, {},
       {"kestralon: rb NACK keep-live demote={D} realign_wire=0 live={L} (snap never applied \xE2\x80\x94 no local "
        "rewind)"},
       1, -1},
      {"ran past the refused load: realign to D", 6, {0, 2}, 2, 0, true, {},
       {"kestralon: rb NACK realign (live past refused load) demote={D} realign={D} live_was={L} load={N}",
        "kestralon: rb realign queued tick={D} \xE2\x86\x92"},
       0, 0},
      {"a wire hole after D, a snapshot past it: realign there", 6, {0, 2, 4}, 2, 0, true, {2, 3},
       {"kestralon: rb wire hole {D+2}..{D+3} after demote={D} \xE2\x80\x94 realign there would stall",
        "kestralon: rb NACK hole-guard realign_to={D+4} (demote={D} hole_end={D+3})",
        "kestralon: rb NACK realign (live past refused load) demote={D} realign={D+4} live_was={L} load={N}"},
       0, 4},
      {"a wire hole after the newest snapshot: realign to the newest", 6, {0, 2}, 2, 0, true, {3, 4},
       {"kestralon: rb wire hole {D+3}..{D+4} after demote={D} \xE2\x80\x94 realign there would stall",
        "kestralon: rb NACK hole-guard realign_to={D+2} (demote={D} hole_end={D+4})",
        "kestralon: rb NACK realign (live past refused load) demote={D} realign={D+2} live_was={L} load={N}"},
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 80));
    peer.hold = true;
    const uint32_t live = psx_netplay_sim_tick();
    const uint32_t d = live - static_cast<uint32_t>(c.live_minus_d);
    const uint32_t load = d + static_cast<uint32_t>(c.load_plus);
    const uint32_t frontier = c.frontier_zero ? 0 : d + static_cast<uint32_t>(c.frontier_minus_d);
    for (int32_t s : c.snaps) ASSERT_TRUE(store_snapshot(d + static_cast<uint32_t>(s)));
    for (int32_t h : c.hole) drop_remote_input(d + static_cast<uint32_t>(h));
    g_rbs.peer_ahead_force_load = load;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 1, 1), 1) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(znet_rb_get_load_tick(g_rbs.rb), load);
    const uint32_t e = znet_rb_get_epoch_id(g_rbs.rb);
    if (!c.frontier_zero) {
      // The follower had been credited further than the frontier it sends.
      g_rbs.peer_resolved_through = live;
      for (uint32_t& f : g_rbs.peer_frontier) f = live;
    }
    uint32_t cls = 99, realign = 99;
    for (int i = 0; i < 2000 && psx_netplay_rb_active(); ++i) {
      if (i % 20 == 0) znet_session_send_rb_sync(peer.session, e, load + 1, load, frontier, 1, 0, 0);
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
    pump_until(peer, 200, [&] { return peer_took_abort(peer, &cls, &realign); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(psx_netplay_rb_active()) << err;
    auto fill = [&](std::string s) {
      const std::pair<std::string, uint32_t> keys[] = {{"{D+2}", d + 2}, {"{D+3}", d + 3}, {"{D+4}", d + 4},
                                                        {"{D}", d},      {"{N}", load},   {"{L}", live},
                                                        {"{F}", frontier}};
      for (const auto& [k, v] : keys)
        for (std::size_t at = s.find(k); at != std::string::npos; at = s.find(k))
          s.replace(at, k.size(), std::to_string(v));
      return s;
    };
    for (const std::string& line : c.lines) EXPECT_TRUE(has(err, fill(line))) << fill(line) << "\n" << err;
    EXPECT_TRUE(has(err, "kestralon: rb episode ABORT \xE2\x80\x94 peer follow NACK load=" + std::to_string(load)))
        << err;
    EXPECT_EQ(cls, c.wire_class);
    EXPECT_EQ(realign, c.realign_plus < 0 ? 0u : d + static_cast<uint32_t>(c.realign_plus));
    if (c.realign_plus < 0) {
      EXPECT_FALSE(g_rbs.pending_load_valid);
      EXPECT_EQ(psx_netplay_sim_tick(), live) << "keep-live rewinds nothing";
    } else {
      EXPECT_TRUE(g_rbs.pending_load_valid);
      EXPECT_EQ(g_rbs.pending_load_tick, realign);
      EXPECT_EQ(psx_netplay_sim_tick(), realign + 1);
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u);
    }
    if (c.frontier_zero && c.realign_plus < 0) {
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, live + 24);
    }
    if (!c.frontier_zero) {
      // The deep case: the peers' frontier taken back to the follower's,
      // and held there until it confirms past it again.
      EXPECT_TRUE(g_rbs.past_frontier_sticky);
      EXPECT_LE(g_rbs.peer_resolved_through, frontier);
      for (uint32_t f : g_rbs.peer_frontier) EXPECT_LE(f, frontier);
      EXPECT_TRUE(peer_resolved_gate_blocks(frontier + 1, 1));
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u);
    }
    psx_netplay_shutdown();
  }
}

// A local episode's failure as every seat learns it from its ABORT: the
// class, the realign tick and the rewind cooldown follow from what failed.
// A POST divergence realigns to the agreed tick with class 0 and no
// cooldown; another failure is class 1 with 24 ticks (the disagreement
// streak cleared); a baseline mismatch sets the fork cap at the load and
// realigns below it, class 1 the first time and class 2 with 48 ticks from
// the second on, and the fifth at one fork is the fork storm: class 2, no
// realign, no rewinds for 600 ticks.
TEST_F(NetplayDriver, RollbackLocalAbortsClassTheirRealignAndCooldownByWhatFailed) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 20, fork = sim - 8;
  ASSERT_TRUE(store_snapshot(load));
  struct Told {
    uint32_t cls = 99, realign = 99, live = 0;
    std::string err;
  };
  auto abort_with = [&](const char* why, uint32_t episode_load, uint32_t phase) {
    g_rbs.pending_load_valid = g_rbs.live_realign_pending = false;
    begin_test_episode(true, episode_load + 1, episode_load, episode_load + 5, 1);
    znet_rb_seal_inputs(g_rbs.rb, episode_load, episode_load + 5);
    znet_rb_set_phase(g_rbs.rb, phase);
    Told t;
    t.live = psx_netplay_sim_tick();
    testing::internal::CaptureStderr();
    rb_episode_abort_realign(why);
    pump_until(peer, 200, [&] { return peer_took_abort(peer, &t.cls, &t.realign); });
    t.err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(psx_netplay_rb_active()) << t.err;
    return t;
  };
  const auto text = [](const std::string& why, const Told& t, int streak, int cls) {
    return why + " (live=" + std::to_string(t.live) + " streak=" + std::to_string(streak) +
           " class=" + std::to_string(cls) + ")";
  };

  // The replays ended apart: back to the agreed tick, no cooldown.
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = load;
  g_rbs.fmv.rewind_cooldown_until = sim + 500;
  const std::string post = "post core diverge local=00000001 peer=00000002";
  Told t = abort_with(post.c_str(), load, ZNET_RB_VERIFY);
  EXPECT_EQ(t.cls, 0u) << t.err;
  EXPECT_EQ(t.realign, load) << t.err;
  EXPECT_TRUE(has(t.err, "kestralon: rb POST-DIVERGE diag epoch=")) << t.err;
  EXPECT_TRUE(has(t.err, "kestralon: rb rewind cooldown cleared (" + text(post, t, 0, 0) + ")")) << t.err;
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u);
  EXPECT_EQ(g_rbs.pending_load_tick, load);

  // A verify that timed out: class 1, 24 ticks.
  const std::string verify = "verify timeout (peer POST missing)";
  t = abort_with(verify.c_str(), load, ZNET_RB_VERIFY);
  EXPECT_EQ(t.cls, 1u) << t.err;
  EXPECT_EQ(t.realign, load) << t.err;
  EXPECT_TRUE(has(t.err, "kestralon: rb rewind cooldown until sim=" + std::to_string(t.live + 24) + " (" +
                             text(verify, t, 0, 1) + ")"))
      << t.err;

  // Baselines apart at one fork, again and again (the realign to the load
  // let every later snapshot go).
  ASSERT_TRUE(store_snapshot(fork - 4));
  g_rbs.agreed_valid = false;
  const std::string baseline = "baseline core mismatch local=00000001 peer=00000002";
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const uint32_t before = g_rbs.fmv.rewind_cooldown_until;
    t = abort_with(baseline.c_str(), fork, ZNET_RB_BASELINE);
    EXPECT_EQ(g_rbs.bl_fork_cap, fork) << t.err;
    EXPECT_EQ(t.cls, n == 1 ? 1u : 2u) << t.err;
    if (n < 5) {
      const uint32_t until = std::max(before, t.live + (n == 1 ? 24u : 48u));
      EXPECT_EQ(t.realign, fork - 4) << t.err;
      EXPECT_EQ(g_rbs.pending_load_tick, fork - 4) << t.err;
      EXPECT_TRUE(has(t.err, "kestralon: rb rewind cooldown until sim=" + std::to_string(until) + " (" +
                                 text(baseline, t, n, n == 1 ? 1 : 2) + ")"))
          << t.err;
      EXPECT_FALSE(has(t.err, "unrecoverable fork")) << t.err;
    } else {
      EXPECT_TRUE(has(t.err, "kestralon: rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=" + std::to_string(fork) +
                                 " (5 consecutive baseline mismatches: " + baseline +
                                 ") \xE2\x80\x94 keep-live, cooldown 600 ticks"))
          << t.err;
      EXPECT_EQ(t.realign, 0u) << t.err;
      EXPECT_FALSE(g_rbs.pending_load_valid);
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, t.live + 600) << t.err;
      EXPECT_TRUE(has(t.err, "(DESYNC fork storm)")) << t.err;
    }
  }
}

// A peer's ABORT is acted on once per epoch. For an episode not running
// here, one without a realign tick holds rewinds off only for a repeated
// disagreement (class 2 or 3); one for the running episode ends it, goes
// where the peer realigned and arms the class's cooldown (class 0 clears
// it).
TEST_F(NetplayDriver, RollbackPeerAbortIsActedOnOncePerEpochByItsClass) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  auto told = [&](uint32_t e, uint32_t cls, uint32_t realign) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) znet_session_send_rb_sync(peer.session, e, cls, realign, 0, 1, 2, 0);
    for (int i = 0; i < 60; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
    return testing::internal::GetCapturedStderr();
  };
  const uint32_t sim = psx_netplay_sim_tick();
  g_rbs.fmv.rewind_cooldown_until = 0;
  std::string err = told(5u << 3 | 1u, 1, 0);
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u) << err;
  EXPECT_FALSE(g_rbs.pending_load_valid) << err;
  EXPECT_FALSE(has(err, "rewind cooldown")) << err;

  err = told(6u << 3 | 1u, 2, 0);
  const std::string idle = "peer abort (idle) epoch=" + std::to_string(6u << 3 | 1u) + " class=2";
  EXPECT_GE(g_rbs.fmv.rewind_cooldown_until, sim + 48) << err;
  EXPECT_TRUE(has(err, "(" + idle + ")")) << err;
  g_rbs.fmv.rewind_cooldown_until = 0;
  err = told(6u << 3 | 1u, 2, 0);  // the same epoch again
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u) << err;

  // The running episode (the peer's, followed here) ends at the peer's
  // word, and this machine goes back where the peer realigned.
  const uint32_t live = psx_netplay_sim_tick();
  const uint32_t load = live - 12, realign = live - 14;
  ASSERT_TRUE(store_snapshot(realign));
  const ZNetRbEpisode d = follow_test_episode(load + 1, load, load + 6, ZNET_RB_BASELINE);
  g_rbs.fmv.rewind_cooldown_until = live + 300;
  err = told(d.epoch_id, 0, realign);
  EXPECT_FALSE(psx_netplay_rb_active()) << err;
  const std::string why = "peer abort epoch=" + std::to_string(d.epoch_id) + " class=0";
  EXPECT_TRUE(has(err, "kestralon: rb episode ABORT \xE2\x80\x94 " + why)) << err;
  EXPECT_TRUE(has(err, "kestralon: rb peer abort realign live-ahead " + std::to_string(realign))) << err;
  EXPECT_TRUE(has(err, "kestralon: rb rewind cooldown cleared (" + why + ")")) << err;
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u);
  EXPECT_EQ(g_rbs.pending_load_tick, realign);
  uint32_t cls = 99, tick = 99;
  EXPECT_FALSE(peer_took_abort(peer, &cls, &tick)) << "no ABORT goes back to the peer";
}

// A follower's NACK whose frontier is at or past the episode's load (it
// confirmed past it and let its snapshot go): the leader keeps live (its
// machine never loaded), takes the frontier as agreed and reopens a light
// episode at the frontier with the target at most 4 ticks later.
TEST_F(NetplayDriver, RollbackPeerAheadNackReopensALightEpisodeAtTheFrontier) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t live = psx_netplay_sim_tick();
  const uint32_t load = live - 14, frontier = live - 10;
  ASSERT_TRUE(store_snapshot(load));
  ASSERT_TRUE(store_snapshot(frontier));
  g_rbs.peer_ahead_force_load = load;
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 1, 1), 1) << testing::internal::GetCapturedStderr();
  const uint32_t e = znet_rb_get_epoch_id(g_rbs.rb);
  for (int i = 0; i < 2000 && psx_netplay_rb_active() && znet_rb_get_epoch_id(g_rbs.rb) == e; ++i) {
    if (i % 20 == 0) znet_session_send_rb_sync(peer.session, e, load + 1, load, frontier, 1, 0, 0);
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    psx_netplay_wait_recv(1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string n = std::to_string(load), f = std::to_string(frontier), l = std::to_string(live);
  EXPECT_TRUE(has(err, "kestralon: rb peer NACK floor=" + n + " (peer frontier=" + f)) << err;
  EXPECT_TRUE(has(err, "kestralon: rb episode ABORT \xE2\x80\x94 peer follow NACK load=" + n + " (peer tip=" + f +
                           " ahead)"))
      << err;
  EXPECT_TRUE(has(err, "kestralon: rb NACK keep-live peer-ahead load=" + n + " frontier=" + f + " live=" + l +
                           " (no rewind)"))
      << err;
  EXPECT_TRUE(has(err, "kestralon: rb rewind cooldown cleared (peer follow NACK load=" + n)) << err;
  EXPECT_TRUE(has(err, "kestralon: rb peer-ahead light reopen mismatch=" + l + " load=" + f +
                           " depth\xE2\x89\xA4" "4"))
      << err;
  EXPECT_EQ(g_rbs.peer_nack_floor, load);
  EXPECT_TRUE(g_rbs.agreed_valid);
  EXPECT_GE(g_rbs.agreed_through, frontier);
  ASSERT_TRUE(psx_netplay_rb_active()) << err;
  EXPECT_NE(znet_rb_get_epoch_id(g_rbs.rb), e);
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), frontier);
  EXPECT_LE(znet_rb_get_target_tick(g_rbs.rb), frontier + 4);
  EXPECT_TRUE(g_rbs.peer_ahead_light_episode);
}

// A peer's ABORT naming a tick this machine has run past, taken by the
// pump while a frame runs: the session's tick goes back to the one after
// the realign tick at once. The next safe point loads the snapshot (the
// guest then resumes there); should the frame end first, it is not counted
// (the loaded machine would stand a tick behind its label).
TEST_F(NetplayDriver, RollbackARealignQueuedWhileAFrameRunsKeepsTheLoadedMachineAtItsTick) {
  for (bool safe_point : {false, true}) {
    SCOPED_TRACE(safe_point ? "a safe point before the frame end" : "the frame end first");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 80));
    Machine machine;
    bool admitted = false;
    for (int i = 0; i < 400 && !admitted; ++i) {
      peer.step();
      if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&kNeutralPad);
      admitted = psx_netplay_poll_admit() != 0;
      if (!admitted) psx_netplay_wait_recv(1);
    }
    ASSERT_TRUE(admitted);
    const uint32_t r = psx_netplay_sim_tick() - 6;
    ASSERT_TRUE(store_snapshot(r));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) znet_session_send_rb_sync(peer.session, 77u << 3 | 1u, 1, r, 0, 1, 2, 0);
    for (int i = 0; i < 100 && !g_rbs.pending_load_valid; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();  // the guest scheduler's pump, inside the frame
      psx_netplay_wait_recv(1);
    }
    const bool queued = psx_netplay_rb_realign_queued() != 0;
    if (safe_point) {
      psx_netplay_rb_poll(&machine.cpu, kResumePc);
      EXPECT_FALSE(g_rbs.pending_load_valid);
      EXPECT_TRUE(g_rbs.pending_resume_valid);
      g_rbs.pending_resume_valid = false;  // resumed (no scheduler to jump into here)
    }
    // The frame end: of the loaded machine's first tick after a safe point,
    // else of the frame given up.
    psx_netplay_finish_frame();
    for (int i = 0; i < 100 && g_rbs.pending_load_valid; ++i) {
      peer.step();
      psx_netplay_poll_admit();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(queued) << err;
    EXPECT_TRUE(has(err, "kestralon: rb realign queued tick=" + std::to_string(r))) << err;
    EXPECT_FALSE(g_rbs.pending_load_valid) << err;
    EXPECT_EQ(psx_netplay_sim_tick(), safe_point ? r + 2 : r + 1) << err;
    psx_netplay_shutdown();
  }
}

// A replay whose frame digest differs from the peer's. A digest the peer's
// replay then replaces (its first copy came from its live run on a guess)
// aborts nothing; one that stands aborts the episode and realigns below
// the load (the fork cap); the same tick again in the next episode is the
// resimulation storm: class 2, no rewinds for 600 ticks, the platform's
// keyframe stream, a realign to the load tick.
TEST_F(NetplayDriver, RollbackReplayDigestDisagreementTwiceAtOneTickIsAStorm) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t below = sim - 16, load = sim - 12, tip = sim - 4, s = load + 3;
  // The replay's frame commits from the load (primed there) to s.
  auto replay_digests = [&] {
    znet_hc_prime_after(&g_np.hc, load);
    for (uint32_t t = load + 1; t < s; ++t) {  // the replayed ticks before agree
      znet_hc_note_local(&g_np.hc, t, 0xA000u + t);
      znet_hc_note_peer_from(&g_np.hc, 1, t, 0xA000u + t);
    }
    znet_hc_note_local(&g_np.hc, s, 0x1111u);
  };
  auto replay_episode = [&] {
    for (uint32_t t : {below, load})
      if (!rbe_snap_ring_has(g_rbs.snaps, t)) {
        ASSERT_TRUE(store_snapshot(t));
      }
    g_rbs.pending_load_valid = g_rbs.live_realign_pending = false;
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = load;
    begin_test_episode(true, load + 2, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
    replay_digests();
  };
  // The check runs at every frame commit; a difference must stand 250 ms
  // and two round trips (no episode handshake measured one here).
  auto check_after = [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    np_check_core_diverge();
  };
  const int window = 400;

  replay_episode();
  testing::internal::CaptureStderr();
  znet_hc_note_peer_from(&g_np.hc, 1, s, 0x2222u);  // the peer's live run, late
  np_check_core_diverge();
  znet_hc_note_peer_from(&g_np.hc, 1, s, 0x1111u);  // its replay of the tick
  check_after(window);
  check_after(window);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(psx_netplay_rb_active()) << err;
  EXPECT_FALSE(has(err, "resim core")) << err;

  // A tick before the load is not the replay's.
  EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(load - 1, 0x1111u, 0x2222u), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(window));
  EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(load - 1, 0x1111u, 0x2222u), 0);
  ASSERT_TRUE(psx_netplay_rb_active());

  // It stands (the replay run again): the episode ends, the next load must
  // lie below this one.
  replay_digests();
  testing::internal::CaptureStderr();
  znet_hc_note_peer_from(&g_np.hc, 1, s, 0x3333u);
  np_check_core_diverge();
  EXPECT_TRUE(psx_netplay_rb_active()) << "not at once";
  check_after(window);
  uint32_t cls = 99, realign = 99;
  pump_until(peer, 200, [&] { return peer_took_abort(peer, &cls, &realign); });
  err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(psx_netplay_rb_active()) << err;
  const std::string why =
      "resim core diverge sim=" + std::to_string(s) + " local=00001111 peer=00003333";
  EXPECT_TRUE(has(err, "kestralon: rb ABORT \xE2\x80\x94 " + why + " (no false POST commit)")) << err;
  EXPECT_TRUE(has(err, "kestralon: rb fork cap \xE2\x80\x94 next load must be < " + std::to_string(load) +
                           " (resim diverge there)"))
      << err;
  EXPECT_FALSE(has(err, "storm")) << err;
  EXPECT_EQ(cls, 1u);
  EXPECT_EQ(realign, below);
  EXPECT_EQ(g_rbs.pending_load_tick, below);
  EXPECT_FALSE(g_rbs.fmv.platform_nondet);

  // The same tick again: the storm.
  replay_episode();
  const uint32_t live = psx_netplay_sim_tick();
  testing::internal::CaptureStderr();
  znet_hc_note_peer_from(&g_np.hc, 1, s, 0x2222u);
  np_check_core_diverge();
  check_after(window);
  const bool sweep = g_rbs.fmv.promote_sweep;  // (the driver's pump takes it)
  pump_until(peer, 200, [&] { return peer_took_abort(peer, &cls, &realign); });
  err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(psx_netplay_rb_active()) << err;
  EXPECT_TRUE(has(err, "kestralon: rb DESYNC \xE2\x80\x94 resim diverge storm sim=" + std::to_string(s) +
                           " (2\xC3\x97 same tick; matched baseline nondeterminism) \xE2\x80\x94 §114 keep-live KF stream, "
                           "cooldown 600 ticks"))
      << err;
  EXPECT_TRUE(has(err, "kestralon: rb realign queued tick=" + std::to_string(load))) << err;
  EXPECT_TRUE(has(err, "(§114 resim storm keep pin)")) << err;
  EXPECT_TRUE(has(err, "(DESYNC resim diverge storm)")) << err;
  EXPECT_EQ(cls, 2u);
  EXPECT_EQ(realign, 0u);
  EXPECT_EQ(g_rbs.bl_fork_cap, 0u) << "the cap at the load is lifted: the keyframe stream repairs it";
  EXPECT_TRUE(g_rbs.fmv.platform_nondet);
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, live + 600);
  EXPECT_TRUE(sweep);
  EXPECT_EQ(g_rbs.pending_load_tick, load);
}

}  // namespace
}  // namespace netplay_driver_test
