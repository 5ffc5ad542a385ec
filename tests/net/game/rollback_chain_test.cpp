// Rollback driver tests: the ownership chain's hop (a follow-up episode from
// the verified tip through the inputs every seat already confirmed) and the
// verify pin it loads when the ring no longer holds the tip.
#include <optional>

#include "tests/net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

struct Sent {
  uint32_t commits = 0;  // COMMITs of the tip
  uint32_t begins = 0;   // BEGINs of another episode
  uint32_t begin_epoch = 0, begin_mismatch = 0, begin_load = 0, begin_target = 0;
};

// Moves the messages (the host frame's rollback pump too) until `done`,
// noting what the driver told the peer about `tip`.
template <class Done>
void pump_noting(Peer& peer, int limit, uint32_t epoch, uint32_t tip, Sent* sent, Done done) {
  for (int i = 0; i < limit && !done(); ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    uint32_t w0, w1, w2, w3;
    uint8_t slot, kind, flags;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
      if (kind == 3 && w0 == epoch && w2 == tip) ++sent->commits;
      if (kind == 1 && w0 != epoch) {
        if (sent->begins++ == 0) {
          sent->begin_epoch = w0;
          sent->begin_mismatch = w1;
          sent->begin_load = w2;
          sent->begin_target = w3;
        }
      }
    }
    psx_netplay_wait_recv(1);
  }
}

}  // namespace

// A verified tip with every seat's inputs confirmed well past it: seat 0
// commits it and begins the chain's hop, loaded at the tip and reaching the
// confirmed frontier (within the 24-tick span), instead of letting those
// ticks run live unverified. The verify pin is taken of the machine at the
// tip's frame end (the ring's entry of the tip with it), and the hop loads
// it when the ring has let the tip go. When that pin cannot be taken (here:
// no machine bound), the hop waits for the tip's snapshot at the first safe
// point after the frame end, which may come after the POSTs matched; a tip
// whose snapshot is never taken ends the chain live.
TEST_F(NetplayDriver, RollbackChainHopReplaysFromTheVerifiedTip) {
  enum class Snap { Ring, PinOnly, Late, Never };
  for (Snap how : {Snap::Ring, Snap::PinOnly, Snap::Late, Snap::Never}) {
    SCOPED_TRACE(static_cast<int>(how));
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const bool cpu_pin = how == Snap::Ring || how == Snap::PinOnly;
    std::optional<Machine> machine;
    if (cpu_pin) machine.emplace();
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t tip = sim - 30, load = tip - 2;
    ASSERT_GT(psx_netplay_rb_confirmed_frontier(tip + 1), tip + 20);
    // The peer's episode (counter 1, seat 1), followed here and replaying its
    // tip: seat 0 begins every hop, whoever led the episode before.
    const ZNetRbEpisode d = follow_test_episode(load + 1, load, tip, ZNET_RB_REPLAY);
    znet_session_set_sim_tick(g_np.session, tip);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_try_admit(), 1);
    psx_netplay_rb_finish_frame();  // the tip's frame end: POST sent, its snapshot asked for
    ASSERT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_VERIFY));
    ASSERT_TRUE(g_rbs.pending_save_valid);
    ASSERT_EQ(g_rbs.pending_save_tick, tip);
    // The safe point after the frame end (no machine runs here: by hand).
    auto take_snapshot = [&] {
      g_rbs.pending_save_valid = false;
      ASSERT_TRUE(store_snapshot(tip));
    };
    if (cpu_pin) {
      // The verify pin of the machine at the frame end, the ring's entry
      // of the tip taken again with it.
      EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, tip));
      EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, tip));
      take_snapshot();
      if (how == Snap::PinOnly) rbe_snap_ring_drop_tick(g_rbs.snaps, tip);
    }
    // The peer committed the tip (its POST matched ours).
    znet_session_send_rb_sync(peer.session, d.epoch_id, 0, tip, 0, 0, 3, 0);
    Sent sent;
    pump_noting(peer, 300, d.epoch_id, tip, &sent, [&] { return psx_netplay_rb_episode_count() != 0; });
    if (how == Snap::Late) {
      // Committed; the hop waits for the snapshot.
      pump_noting(peer, 20, d.epoch_id, tip, &sent, [] { return false; });
      EXPECT_EQ(sent.begins, 0u);
      take_snapshot();
    } else if (how == Snap::Never) {
      g_rbs.pending_save_valid = false;  // the request went stale
    }
    pump_noting(peer, 300, d.epoch_id, tip, &sent, [&] { return sent.begins != 0 && sent.commits != 0; });
    if (how == Snap::Never) pump_noting(peer, 30, d.epoch_id, tip, &sent, [] { return false; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_episode_count(), 1u) << err;
    EXPECT_GE(sent.commits, 1u) << err;
    EXPECT_EQ(g_rbs.agreed_through, tip) << err;
    if (how == Snap::Never) {
      EXPECT_EQ(sent.begins, 0u) << err;
      EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
      EXPECT_NE(err.find("rb ownership chain FAILED tip=" + std::to_string(tip)), std::string::npos) << err;
      psx_netplay_shutdown();
      continue;
    }
    if (cpu_pin)
      EXPECT_NE(err.find("kestralon: rb baseline pinned from CPU tick=" + std::to_string(tip) + " bytes=16 "),
                std::string::npos)
          << err;
    ASSERT_EQ(sent.begins, 1u) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
    EXPECT_EQ(sent.begin_epoch, 1u << 3) << err;  // our own first
    EXPECT_EQ(sent.begin_mismatch, tip + 1) << err;
    EXPECT_EQ(sent.begin_load, tip) << err;
    EXPECT_EQ(sent.begin_target, tip + 24) << err;  // the frontier, within the span cap
    EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), tip) << err;
    EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, tip)) << err;
    EXPECT_NE(err.find("rb ownership chain tip=" + std::to_string(tip)), std::string::npos) << err;
    EXPECT_NE(err.find("(Replay owns catch-up"), std::string::npos) << err;
    // Every hop here has the tip pinned (the ring kept it, or not).
    const std::string force = "rb ownership force load " + std::to_string(tip + 1) + "\u2192" +
                              std::to_string(tip) + " (chain tip; skip-snap=1)";
    EXPECT_NE(err.find(force), std::string::npos) << err;
    EXPECT_NE(err.find("SPAN CAP"), std::string::npos) << err;
    EXPECT_NE(err.find(" ownership-chain"), std::string::npos) << err;
    psx_netplay_shutdown();
  }
}

// A follower whose ring let the chain's tip go joins the hop from the pin
// of that tip when it is the tick both seats verified, instead of refusing
// it for a missing snapshot.
TEST_F(NetplayDriver, RollbackFollowerJoinsAHopFromThePinnedTip) {
  for (bool agreed : {true, false}) {
    SCOPED_TRACE(agreed ? "pinned tip agreed" : "pinned tick not the agreed one");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t tip = sim - 10;
    rbe_snap_ring_drop_tick(g_rbs.snaps, tip);
    const uint8_t bytes[16] = {1, 2, 3};
    ASSERT_TRUE(netplay_rb_pin_set(&g_rbs.pin, tip, bytes, sizeof bytes));
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = agreed ? tip : tip - 1;
    testing::internal::CaptureStderr();
    // The peer's hop (counter 2, seat 1): loaded at the tip.
    znet_session_send_rb_sync(peer.session, 2u << 3 | 1u, tip + 1, tip, tip + 6, 1, 1, 0);
    pump_until(peer, 300, [] { return psx_netplay_rb_active() != 0; });
    pump_until(peer, 20, [] { return false; });
    const std::string err = testing::internal::GetCapturedStderr();
    if (agreed) {
      EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
      EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), tip) << err;
      EXPECT_NE(err.find("rb follow skip-snap load=" + std::to_string(tip) + " (ownership chain tip)"),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
      EXPECT_NE(err.find("follow REFUSED"), std::string::npos) << err;
    }
    psx_netplay_shutdown();
  }
}

// A tick first run live (its snapshot in the dense window) and then
// replayed keeps its replayed snapshot when the window moves on, as it does
// on a seat that replayed it without running it live first: the seats'
// rings hold the same replayed ticks, so a load the leader picks among them
// is one its follower has too.
TEST(RollbackSnapSchedule, AReplayedTickLeavesTheDenseWindow) {
  NetplayRbSnapSchedule s{};
  s.interval = 16;
  s.dense = 8;
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  NetplayRbSnapView v{};
  v.engine = true;
  v.ordinary_cadence = true;
  auto run = [&](uint32_t t) {
    if (!netplay_rb_snap_schedule_request(&s, ring, t, v, nullptr)) return;
    auto* b = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(b, &t, 4);
    ASSERT_TRUE(rbe_snap_ring_store(ring, t, b, 4));
  };
  for (uint32_t t = 100; t <= 110; ++t) run(t);  // live
  v.resimulating = true;                          // a replay of 104..108
  for (uint32_t t = 104; t <= 108; ++t) run(t);
  v.resimulating = false;
  for (uint32_t t = 111; t <= 140; ++t) run(t);  // live again, far past the window
  for (uint32_t t = 104; t <= 108; ++t) EXPECT_TRUE(rbe_snap_ring_has(ring, t)) << t;
  for (uint32_t t : {101u, 103u, 109u, 110u}) EXPECT_FALSE(rbe_snap_ring_has(ring, t)) << t;
  EXPECT_TRUE(rbe_snap_ring_has(ring, 140));
  EXPECT_EQ(s.fifo_n, 8u);
  rbe_snap_ring_destroy(ring);
}

// Baselines that differ set the fork cap at the load; with no snapshot left
// below it that every seat could realign to, the abort is class 3: each
// seat keeps its machine, its peers are told so (no realign tick) and new
// episodes wait 90 ticks. With a snapshot below the cap the abort is class
// 1 and names it: every seat realigns there, new episodes wait 24 ticks
// and the invented-input catch-up is armed.
TEST_F(NetplayDriver, RollbackBaselineAbortRealignsBelowTheForkCapOrKeepsLive) {
  for (bool below : {false, true}) {
    SCOPED_TRACE(below ? "a snapshot below the cap" : "none below the cap");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10;
    if (below) ASSERT_TRUE(store_snapshot(load - 4));
    const ZNetRbEpisode d = begin_test_episode(true, load + 1, load, load + 5, 1);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_BASELINE);
    testing::internal::CaptureStderr();
    rb_episode_abort_realign("baseline core mismatch local=00000001 peer=00000002");
    uint32_t aborts = 0, cls = 0xFFu, realign = 0xFFFFFFFFu;
    pump_until(peer, 60, [&] {
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 2 && w0 == d.epoch_id) {
          ++aborts;
          cls = w1;
          realign = w2;
        }
      return aborts != 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), static_cast<int>(load)) << err;
    ASSERT_NE(aborts, 0u) << err;
    const bool skipped =
        err.find("kestralon: rb realign SKIPPED \u2014 no snap below fork cap " + std::to_string(load) +
                 " (baseline core mismatch local=00000001 peer=00000002); keep-live") != std::string::npos;
    const std::string cooldown = "kestralon: rb rewind cooldown until sim=" + std::to_string(sim + (below ? 24 : 90)) +
                                 " (baseline core mismatch local=00000001 peer=00000002 (live=" +
                                 std::to_string(sim) + " streak=1 class=" + (below ? "1" : "3") + "))";
    EXPECT_NE(err.find(cooldown), std::string::npos) << cooldown << "\n" << err;
    if (below) {
      EXPECT_EQ(cls, 1u) << err;
      EXPECT_EQ(realign, load - 4) << err;
      EXPECT_FALSE(skipped) << err;
      EXPECT_TRUE(g_rbs.live_realign_pending);
      EXPECT_EQ(g_rbs.pending_load_tick, load - 4);
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, sim + 24) << err;
    } else {
      EXPECT_EQ(cls, 3u) << err;
      EXPECT_EQ(realign, 0u) << err;
      EXPECT_TRUE(skipped) << err;
      EXPECT_FALSE(g_rbs.pending_load_valid);
      EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, sim + 90) << err;
    }
    psx_netplay_shutdown();
  }
}

// A leader's episode from the agreed tick (or later) over a short span is
// a light tip: its BEGIN says so (flag bit 0), and the engine skips the
// ready wait with a single peer. Without an agreed watermark it is not.
TEST_F(NetplayDriver, RollbackLeaderMarksAShortEpisodeFromTheAgreedTickLight) {
  for (bool agreed : {true, false}) {
    SCOPED_TRACE(agreed ? "agreed watermark valid" : "none");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t load = psx_netplay_sim_tick() - 6;
    ASSERT_TRUE(store_snapshot(load));
    g_rbs.agreed_valid = agreed;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = agreed ? load : 0;
    g_rbs.peer_ahead_force_load = load;
    testing::internal::CaptureStderr();
    const int begun = psx_netplay_rb_begin_rewind(load + 1, 1);
    uint8_t flags = 0xFF;
    pump_until(peer, 60, [&] {
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, f;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f))
        if (kind == 1) flags = f;
      return flags != 0xFF;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(begun, 1) << err;
    EXPECT_EQ(znet_rb_recommend_light_tip(g_rbs.rb), agreed) << err;
    EXPECT_EQ(flags & 1u, agreed ? 1u : 0u) << err;
    EXPECT_NE(err.find(std::string(" light=") + (agreed ? "1" : "0") + " media_kf="), std::string::npos) << err;
    psx_netplay_shutdown();
  }
}

}  // namespace netplay_driver_test
