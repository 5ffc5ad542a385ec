// A verified tip held for late inputs: the ticks run live meanwhile send
// their frame commits like any other live tick.
#include <algorithm>
#include <set>

#include "net/game/netplay_driver_fixture.h"
#include "net/game/psx_netplay_rb_episode_state.h"

namespace netplay_driver_test {
namespace {

// Each player holds its tip for a few hundred milliseconds, over its own
// ticks: without their digests neither the hash confirmation nor the
// players' digest lines cover what ran in the hold.
TEST_F(NetplayDriver, RollbackHeldTipTicksSendTheirDigests) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  const uint32_t sim = psx_netplay_sim_tick();
  // An episode of ours held at its verified tip; the peer stays a tick
  // ahead, so the quiet release never comes and the hold lasts.
  begin_test_episode(true, sim - 8, sim - 10, sim - 5, 1);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
  uint32_t t = 0, d = 0;
  while (znet_session_take_rb_frame_commit(peer.session, &t, &d)) {
  }
  std::set<uint32_t> held;
  testing::internal::CaptureStderr();
  run_until(peer, 4000, [&](int admitted) {
    if (psx_netplay_rb_tip_holding() && admitted > 0) held.insert(psx_netplay_sim_tick() - 1);
    return held.size() >= 4 || !psx_netplay_rb_tip_holding();
  });
  std::set<uint32_t> sent;
  pump_until(peer, 200, [&] {
    while (znet_session_take_rb_frame_commit(peer.session, &t, &d)) sent.insert(t);
    for (uint32_t h : held)
      if (!sent.count(h)) return false;
    return true;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  psx_netplay_bind_cpu(nullptr);
  ASSERT_GE(held.size(), 4u) << "the hold ended or no tick ran in it\n" << err;
  for (uint32_t h : held) EXPECT_TRUE(sent.count(h)) << "no frame commit of held tick " << h << "\n" << err;
}

// A hold lasts up to 2 s, longer than the 64 ticks of inputs an episode can
// replay from its load. The peer confirms the ticks this player runs in it
// only by their digests: without them its hash confirmation would stand at
// the tip the whole hold, and any correction it needs meanwhile would have
// to load a snapshot from before the hold, out of every replay's reach.
TEST_F(NetplayDriver, RollbackHeldTipKeepsThePeersConfirmationWithinReplayReach) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t tip = sim - 5;
  begin_test_episode(true, sim - 8, sim - 10, tip, 1);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
  // The peer's confirmation: its own machine's digests (the same machine:
  // this player's digest of each tick) and this player's frame commits.
  // (No machine ran the ticks before this one here: it confirms from it.)
  ZNetHashConfirm theirs{};
  znet_hc_prime_after(&theirs, sim - 1);
  uint32_t t = 0, d = 0, last = 0;
  while (znet_session_take_rb_frame_commit(peer.session, &t, &d)) {
  }
  uint32_t noted_through = sim - 1;
  auto take = [&] {
    while (znet_session_take_rb_frame_commit(peer.session, &t, &d)) {
      last = d;
      if (t >= sim) znet_hc_note_peer(&theirs, t, d);
    }
    // Its own digest of every tick it ran (this player's, or the last one
    // seen for a tick this player sent none of).
    for (; noted_through + 1 < psx_netplay_sim_tick(); ++noted_through) {
      uint32_t own = last;
      znet_hc_local_digest(&g_np.hc, noted_through + 1, &own);
      znet_hc_note_local(&theirs, noted_through + 1, own);
    }
    znet_hc_heal_stale_gap(&theirs);
  };
  testing::internal::CaptureStderr();
  run_until(peer, 20000, [&] {
    take();
    return psx_netplay_sim_tick() >= tip + 80 || !psx_netplay_rb_tip_holding();
  });
  pump_until(peer, 100, [&] {
    take();
    return false;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  const bool holding = psx_netplay_rb_tip_holding() != 0;
  const uint32_t now = psx_netplay_sim_tick();
  psx_netplay_bind_cpu(nullptr);
  ASSERT_TRUE(holding) << "the hold ended at sim " << now << "\n" << err.substr(0, 3000);
  ASSERT_GE(now, tip + 80u);
  EXPECT_GE(znet_hc_resolved_through(&theirs) + 64, now)
      << "the peer's confirmation stood at " << znet_hc_resolved_through(&theirs) << " (tip " << tip << ")";
}

// The engine is made with its promote gate in callback slot 12: it answers
// whether the hash confirmation covers the tick its user word points at
// (none: no), as the driver's own gate does for the wire decision.
TEST_F(NetplayDriver, RollbackEngineCarriesThePromoteGate) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  ASSERT_NE(g_rbs.rb, nullptr);
  const ZNetInputContractHooks& h = g_rbs.rb->cb.hooks;
  ASSERT_NE(h.invented_promote_gate, nullptr);
  EXPECT_EQ(h.user, nullptr) << "slot 7 stays empty";
  // No machine runs here: the peers' digests of ticks 0..20 are noted
  // equal by hand.
  znet_hc_reset(&g_np.hc);
  for (uint32_t t = 0; t <= 20; ++t) {
    znet_hc_note_local(&g_np.hc, t, 0x2000 + t);
    znet_hc_note_peer_from(&g_np.hc, 1, t, 0x2000 + t);
  }
  ASSERT_EQ(znet_hc_resolved_through(&g_np.hc), 20u);
  uint32_t tick = 20, later = 21;
  EXPECT_TRUE(h.invented_promote_gate(&tick));
  EXPECT_FALSE(h.invented_promote_gate(&later));
  EXPECT_FALSE(h.invented_promote_gate(nullptr));
  EXPECT_EQ(h.invented_promote_gate(&tick), np_hash_confirm_promote_gate(&tick));
  EXPECT_EQ(h.invented_promote_gate(&later), np_hash_confirm_promote_gate(&later));
  psx_netplay_shutdown();
}

// While a verified tip is held with the agreed watermark valid, every tick
// the hold runs enters the dense window, which grows to 24 ticks instead of
// its usual 8 and lets nothing above the agreed tick go; live play without
// a hold keeps the usual 8.
TEST_F(NetplayDriver, RollbackHeldTipKeepsTwentyFourDenseSnapshots) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "the tip held" : "live play");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    const uint32_t sim = psx_netplay_sim_tick();
    if (hold) {
      begin_test_episode(true, sim - 8, sim - 10, sim - 5, 1);
      znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
      ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
      g_rbs.agreed_valid = true;
      g_rbs.agreed_through = g_rbs.agreed_span_lo = sim - 5;
    }
    uint32_t most = 0;
    testing::internal::CaptureStderr();
    run_until(peer, 8000, [&](int) {
      most = std::max(most, g_rbs.sched.fifo_n);
      return psx_netplay_sim_tick() >= sim + 40 || (hold && !psx_netplay_rb_tip_holding());
    });
    const std::string err = testing::internal::GetCapturedStderr();
    if (hold) {
      ASSERT_EQ(psx_netplay_rb_tip_holding(), 1) << "the hold ended early\n" << err.substr(0, 3000);
      EXPECT_EQ(most, 24u);
      // It holds the last 24 ticks the hold ran, oldest first, every one but
      // the multiples of 16 (kept as interval snapshots instead).
      const NetplayRbSnapSchedule& d = g_rbs.sched;
      for (uint32_t i = 1; i < d.fifo_n; ++i) {
        const uint32_t a = d.fifo[(d.fifo_head + 24 - d.fifo_n + i - 1) % 24];
        const uint32_t b = d.fifo[(d.fifo_head + 24 - d.fifo_n + i) % 24];
        EXPECT_EQ(b, (a + 1) % 16 == 0 ? a + 2 : a + 1) << i;
        EXPECT_NE(b % 16, 0u) << i;
      }
    } else {
      EXPECT_EQ(most, 8u);
    }
    psx_netplay_shutdown();
  }
}

// Entering the tip hold keeps the verify pin of the tip (the authoritative
// snapshot watermark reaches it), or pins the live machine at the tip (the
// ring's entry of the tip taken again with it, later entries dropped).
TEST_F(NetplayDriver, RollbackTipHoldKeepsTheVerifyPin) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t tip = sim - 5;
  Machine machine;
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned" : "from the CPU");
    begin_test_episode(true, sim - 8, sim - 10, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, sim - 10, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
    netplay_rb_pin_free(&g_rbs.pin);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (pinned) ASSERT_TRUE(netplay_rb_pin_set(&g_rbs.pin, tip, bytes, sizeof bytes));
    else ASSERT_TRUE(store_snapshot(tip + 1));  // a later tick's snapshot: dropped by the pin
    g_rbs.auth_snap_through = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rb_episode::enter_tip_hold(tip));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, tip));
    EXPECT_EQ(g_rbs.auth_snap_through, tip);
    if (pinned)
      EXPECT_NE(err.find("kestralon: rb tip-hold keep verify pin tip=" + std::to_string(tip) + " bytes=8\n"),
                std::string::npos)
          << err;
    else {
      EXPECT_NE(err.find("kestralon: rb baseline pinned from CPU tick=" + std::to_string(tip) +
                         " bytes=16 core="),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("(ring refresh; dropped_after="), std::string::npos) << err;
      EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, tip));
      EXPECT_FALSE(rbe_snap_ring_has(g_rbs.snaps, tip + 1));
    }
    rb_episode::finalize_tip_hold();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_FALSE(g_rbs.pin.valid) << "the commit frees the pin";
  }
}

// A seat whose copy of the peer's POST was lost still learns the POSTs
// agreed: the peer's RESOLVED reaches the tip it posted, and it holds there.
TEST_F(NetplayDriver, RollbackVerifyTakesThePeersResolvedForALostPost) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t tip = sim - 5;
  begin_test_episode(true, sim - 8, sim - 10, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, sim - 10, tip);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
  rb_episode::s_ep.local_post_sent = true;
  rb_episode::s_ep.post_target = tip;
  testing::internal::CaptureStderr();
  znet_session_send_rb_resolved(peer.session, tip);
  for (int i = 0; i < 400 && !psx_netplay_rb_tip_holding(); ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    psx_netplay_wait_recv(1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_tip_holding(), 1) << err;
  EXPECT_NE(err.find("kestralon: rb verify accept peer RESOLVED tip=" + std::to_string(tip) +
                     " (local_post=1 \xE2\x80\x94 POST may have been lost)\n"),
            std::string::npos)
      << err;
}

// An ownership exit with no episode left still counts the verified tip as
// an episode every seat agreed on.
TEST_F(NetplayDriver, RollbackOwnershipExitWithoutAnEpisodeAgreesOnTheTip) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  const uint32_t tip = psx_netplay_sim_tick() - 4;
  const uint32_t episodes = psx_netplay_rb_episode_count();
  g_rbs.agreed_valid = false;
  testing::internal::CaptureStderr();
  rb_episode::ownership_exit_to_live(tip, tip, "test", false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_episode_count(), episodes + 1);
  EXPECT_TRUE(g_rbs.agreed_valid);
  EXPECT_EQ(g_rbs.agreed_through, tip);
  EXPECT_NE(err.find("kestralon: rb ownership Live tip=" + std::to_string(tip)), std::string::npos) << err;
}

}  // namespace
}  // namespace netplay_driver_test
