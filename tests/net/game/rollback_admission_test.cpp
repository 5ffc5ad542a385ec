// What a follower checks before it loads a leader's span, and which ticks
// run while a verified tip is held.
#include <string>
#include <utility>

#include "net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// Sends a BEGIN of the peer's and answers whether this seat followed it
// (true) or NACKed it (false); the NACK's load word must be the BEGIN's.
bool follow_or_nack(Peer& peer, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t flags,
                    uint32_t* nack_load) {
  znet_session_send_rb_sync(peer.session, epoch, mismatch, load, target, 1, 1, flags);
  bool nack = false;
  for (int i = 0; i < 500 && !nack && !psx_netplay_rb_active(); ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    uint32_t w0, w1, w2, w3;
    uint8_t slot, kind, f;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f))
      if (kind == 0 && w0 == epoch) {
        nack = true;
        *nack_load = w2;
      }
    psx_netplay_wait_recv(1);
  }
  return psx_netplay_rb_active() != 0;
}

// A follower loads only what it knows the match agrees on: a load past its
// frontier (the agreed tick, raised to what the engine resolved with the
// peers) is a snapshot that may hold its own guesses and is NACKed, unless
// the episode brings the leader's keyframe (the media bit, or a load or
// mismatch in the media range), which replaces this seat's snapshot. A load
// behind the agreed tick whose snapshot is still here is joined: both seats
// can replay from there, and the leader's next begin for the same
// correction picks the same snapshot, so a refusal would leave the
// correction unrepaired for good.
TEST_F(NetplayDriver, RollbackFollowerRefusesALoadPastItsFrontierUnlessAKeyframeBringsIt) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t behind = sim - 30, agreed = sim - 20, ahead = sim - 10;
  for (const uint32_t t : {behind, agreed, ahead}) ASSERT_TRUE(store_snapshot(t));
  struct Case {
    const char* name;
    uint32_t load;
    uint8_t flags;
    bool media_range, peers_resolved_ahead;
    bool followed;
    const char* line;
  } cases[] = {
      {"a load at the agreed tick", agreed, 0, false, false, true, nullptr},
      {"a load behind the agreed tick", behind, 0, false, false, true, nullptr},
      {"a load past the frontier", ahead, 0, false, false, false, "follow REFUSED epoch=%E load=%L — past frontier=%A (unconfirmed tip)"},
      {"the leader's keyframe episode", ahead, 4, false, false, true, "follow MEDIA-KF allow load=%L past frontier=%A (keyframe reconciles)"},
      {"a load in the media range", ahead, 0, true, false, true, "follow MEDIA-KF allow load=%L past frontier=%A (keyframe reconciles)"},
      {"the peers resolved past the load", ahead, 0, false, true, true, nullptr},
  };
  uint32_t counter = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t e = counter++ << 3 | 1u;
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = agreed;
    znet_rb_demote_resolved_through(g_rbs.rb, 0);
    if (c.peers_resolved_ahead) znet_rb_set_peer_convergence(g_rbs.rb, ahead);
    g_rbs.fmv.media_lo = c.media_range ? ahead - 5 : 0;
    g_rbs.fmv.media_hi = c.media_range ? ahead + 5 : 0;
    testing::internal::CaptureStderr();
    uint32_t nack_load = 0;
    const bool followed = follow_or_nack(peer, e, c.load + 1, c.load, c.load + 4, c.flags, &nack_load);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(followed, c.followed) << err;
    if (!c.followed) {
      EXPECT_EQ(nack_load, c.load) << err;
    }
    if (c.line) {
      std::string want = c.line;
      const std::pair<std::string, uint32_t> subs[] = {{"%E", e}, {"%L", c.load}, {"%A", agreed}};
      for (const auto& [key, value] : subs)
        if (const std::size_t at = want.find(key); at != std::string::npos)
          want.replace(at, key.size(), std::to_string(value));
      EXPECT_NE(err.find("kestralon: rb " + want), std::string::npos) << want << "\n" << err;
    } else {
      EXPECT_EQ(err.find("past frontier"), std::string::npos) << err;
    }
    g_rbs.fmv.media_lo = g_rbs.fmv.media_hi = 0;
    testing::internal::CaptureStderr();
    if (psx_netplay_rb_active()) rb_abort_episode("test: next");
    testing::internal::GetCapturedStderr();
  }
}

// The leader begins at a tick it has both seats' digests of, and this
// seat's copy of the leader's digest there may still be on its way: a load
// just past its frontier waits a little for it, and is joined once the
// frontier comes up (no NACK, which would end the leader's episode).
TEST_F(NetplayDriver, RollbackFollowerWaitsForTheLeadersDigestOfALoadJustPastItsFrontier) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t agreed = sim - 20, ahead = sim - 10;
  ASSERT_TRUE(store_snapshot(agreed));
  ASSERT_TRUE(store_snapshot(ahead));
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = agreed;
  znet_rb_demote_resolved_through(g_rbs.rb, 0);
  const uint32_t e = 1u << 3 | 1u;
  testing::internal::CaptureStderr();
  znet_session_send_rb_sync(peer.session, e, ahead + 1, ahead, ahead + 4, 1, 1, 0);
  bool nack = false;
  auto pump = [&](int rounds) {
    for (int i = 0; i < rounds && !psx_netplay_rb_active(); ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      znet_session_pump(peer.session);
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, f;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f))
        if (kind == 0 && w0 == e) nack = true;
      psx_netplay_wait_recv(1);
    }
  };
  pump(40);  // well inside the wait
  const bool waiting = !psx_netplay_rb_active() && !nack;
  g_rbs.agreed_through = ahead;  // the leader's digest of the load came
  pump(200);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(waiting) << err;
  EXPECT_NE(err.find("kestralon: rb follow WAIT epoch=" + std::to_string(e) + " load=" + std::to_string(ahead) +
                     " \u2014 past frontier=" + std::to_string(agreed) + "; waiting for the leader's digest"),
            std::string::npos)
      << err;
  EXPECT_TRUE(psx_netplay_rb_active()) << err;
  EXPECT_FALSE(nack) << err;
  EXPECT_EQ(err.find("REFUSED"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  if (psx_netplay_rb_active()) rb_abort_episode("test: done");
  testing::internal::GetCapturedStderr();
}

// The leader's digest of the tick after this seat's agreed one was lost on
// the way; its later digests came, alike up to the tick whose late input
// begins the leader's episode and apart from there on (the leader ran those
// on a guess of this seat's input). The lost digest's gap heals up to the
// last tick digested alike, so the episode's load between is within this
// seat's frontier and followed: before, any later tick digested apart kept
// the gap open, the load was refused and the leader's episode aborted.
TEST_F(NetplayDriver, RollbackFollowerJoinsALoadPastALostDigestOfItsLeader) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t agreed = sim - 24, load = sim - 12, mismatch = load + 5;
  ASSERT_TRUE(store_snapshot(agreed));
  ASSERT_TRUE(store_snapshot(load));
  g_rbs.agreed_valid = false;
  znet_rb_demote_resolved_through(g_rbs.rb, 0);
  ZNetHashConfirm* hc = g_rbs.b.hc;
  ASSERT_NE(hc, nullptr);
  znet_hc_prime_after(hc, agreed);
  for (uint32_t t = agreed + 1; t < sim; ++t) znet_hc_note_local(hc, t, 0x1000 + t);
  for (uint32_t t = agreed + 2; t < sim; ++t)
    znet_session_send_rb_frame_commit(peer.session, t, t < mismatch ? 0x1000 + t : 0xBAD0000 + t);
  const uint32_t e = 1u << 3 | 1u;
  testing::internal::CaptureStderr();
  bool begun = false, nack = false;
  for (int i = 0; i < 600 && !psx_netplay_rb_active() && !nack; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    if (i == 20 && !begun) {
      znet_session_send_rb_sync(peer.session, e, mismatch, load, mismatch + 2, 1, 1, 0);
      begun = true;
    }
    uint32_t w0, w1, w2, w3;
    uint8_t slot, kind, f;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f))
      if (kind == 0 && w0 == e) nack = true;
    psx_netplay_wait_recv(1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(znet_hc_resolved_through(hc), mismatch - 1) << err;
  EXPECT_TRUE(psx_netplay_rb_active()) << err;
  EXPECT_FALSE(nack) << err;
  EXPECT_EQ(err.find("REFUSED"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  if (psx_netplay_rb_active()) rb_abort_episode("test: done");
  testing::internal::GetCapturedStderr();
}

// The leader's digest of its load tick goes with every copy of its BEGIN (a
// frame commit of that tick, the digest its live run gave), and a follower
// whose frontier stops short of the load (the leader's digest of that very
// tick lost on the way, with nothing after it far enough on to heal the
// gap) takes the load as confirmed once that digest is there and equals its
// own; without it the load is still refused after the wait.
TEST_F(NetplayDriver, RollbackLoadConfirmedByTheLeadersDigestOfIt) {
  // The leader's side: its BEGIN's copies carry the digest, also when the
  // peer's digest of the load never reached it (the leader stands past the
  // tick on a healed gap; the follower compares the digest with its own).
  for (bool peer_digest : {true, false}) {
    SCOPED_TRACE(peer_digest ? "the peer's digest of the load came" : "it was lost");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10, tip = sim - 5;
    znet_hc_note_local(g_rbs.b.hc, load, 0xD16E57u);
    if (peer_digest) znet_hc_note_peer(g_rbs.b.hc, load, 0xD16E57u);
    begin_test_episode(true, load + 1, load, tip, 1);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_SEAL);
    testing::internal::CaptureStderr();
    // (The copies are 50 ms apart.)
    uint32_t copies = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (copies < 2 && std::chrono::steady_clock::now() < until) {
      znet_session_pump(peer.session);
      psx_netplay_rb_pump();
      uint32_t tick = 0, digest = 0;
      while (znet_session_take_rb_frame_commit(peer.session, &tick, &digest))
        if (tick == load && digest == 0xD16E57u) ++copies;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(copies, 2u) << err;
    psx_netplay_shutdown();
  }
  // The follower's side.
  for (bool digest_came : {true, false}) {
    SCOPED_TRACE(digest_came ? "the leader's digest of the load came" : "it did not");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10;
    ASSERT_TRUE(store_snapshot(load));
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = load - 1;
    znet_rb_demote_resolved_through(g_rbs.rb, 0);
    znet_hc_note_local(g_rbs.b.hc, load, 0xD16E57u);
    if (digest_came) znet_session_send_rb_frame_commit(peer.session, load, 0xD16E57u);
    pump_until(peer, 20, [] { return false; });
    const uint32_t e = 1u << 3 | 1u;
    testing::internal::CaptureStderr();
    bool nack = false;
    znet_session_send_rb_sync(peer.session, e, load + 1, load, load + 4, 1, 1, 0);
    for (int i = 0; i < 1500 && !psx_netplay_rb_active() && !nack; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, f;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f))
        if (kind == 0 && w0 == e) nack = true;
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active() != 0, digest_came) << err;
    EXPECT_EQ(nack, !digest_came) << err;
    EXPECT_EQ(err.find("kestralon: rb follow load=" + std::to_string(load) + " past frontier=" +
                       std::to_string(load - 1) + " \u2014 confirmed by the leader's digest of it") != std::string::npos,
              digest_came)
        << err;
    psx_netplay_shutdown();
  }
}

// Past the seal slack after a held tip a tick runs only on every seat's
// real input with no button pressed, and nothing runs past the start of a
// deferred rereplay; the slack's own ticks run as any live tick.
TEST_F(NetplayDriver, RollbackHeldTipAdmitsTicksPastTheSealSlackOnlyOnQuietRealInputs) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  constexpr uint16_t kNone = 0xFFFF, kCross = 0xBFFF;
  struct Case {
    const char* name;
    uint32_t tip_back;  // the held tip lies this far behind the sim tick
    uint16_t peer_buttons, local_buttons;
    bool peer_holds, rereplay;
    int admitted;  // ticks run before the stall (-1: any)
    const char* stall;
  } cases[] = {
      {"a deferred rereplay", 5, kNone, kNone, false, true, 0, "tip_hold_deferred"},
      {"quiet real inputs run", 5, kNone, kNone, false, false, 3, nullptr},
      {"a missing remote input", 5, kNone, kNone, true, false, -1, "tip_hold_remote"},
      {"the peer presses a button", 5, kCross, kNone, false, false, 0, "tip_hold_buttons"},
      {"this player presses a button", 5, kNone, kCross, false, false, 0, "tip_hold_buttons"},
      {"a press inside the seal slack", 1, kNone, kCross, false, false, 2, "tip_hold_buttons"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsxNetPad local = kNeutralPad;
    local.buttons = c.local_buttons;
    peer.buttons = c.peer_buttons;
    peer.hold = false;
    // Both players' inputs on the wire already carry the case's buttons.
    run_until(peer, 4000, [](int n) { return n >= 8; }, local);
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t tip = sim - c.tip_back;
    testing::internal::CaptureStderr();
    begin_test_episode(true, tip - 3, tip - 5, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, tip - 5, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
    if (c.rereplay) {
      peer.hold = true;
      EXPECT_EQ(psx_netplay_rb_begin_rewind(tip + 2, 1), 1);
      EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 1);
    }
    peer.hold = c.peer_holds;
    int admitted = 0;
    const char* stall = nullptr;
    for (int i = 0; i < 400 && psx_netplay_rb_tip_holding(); ++i) {
      peer.step();
      if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&local);
      if (psx_netplay_poll_admit()) {
        ++admitted;
        psx_netplay_finish_frame();
        if (!c.stall && admitted >= c.admitted) break;
      } else if (const char* tag = np_sched_admit_stall_tag(); tag && std::string(tag).rfind("tip_hold", 0) == 0) {
        stall = tag;
        break;
      }
      psx_netplay_wait_recv(1);
    }
    const bool holding = psx_netplay_rb_tip_holding() != 0;
    rb_abort_episode("test: next");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(holding) << err;
    EXPECT_EQ(std::string(stall ? stall : "(none)"), std::string(c.stall ? c.stall : "(none)")) << err;
    if (c.admitted >= 0) {
      EXPECT_EQ(admitted, c.admitted) << err;
    }
    np_sched_clear_admit_stall();
    peer.buttons = kNone;
    peer.hold = false;
  }
  psx_netplay_bind_cpu(nullptr);
}

// A peer that committed the held episode at its tip ends this seat's
// deferred extension there; without a snapshot of that tick the commit
// falls back to the newest snapshot below it, not to a pin an older
// episode left far below (even below this episode's load).
TEST_F(NetplayDriver, RollbackHeldTipAbandonedForAPeerCommitSkipsAStalePin) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 10, tip = sim - 5, stale = sim - 40;
  ASSERT_TRUE(store_snapshot(load));
  const uint8_t bytes[16] = {0xA5};
  ASSERT_TRUE(netplay_rb_pin_set(&g_rbs.pin, stale, bytes, sizeof bytes));
  const ZNetRbEpisode d = begin_test_episode(true, sim - 8, load, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, load, tip);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_rb_begin_rewind(tip + 2, 1), 1);  // a late input: the held tip extended
  znet_session_send_rb_sync(peer.session, d.epoch_id, 0, tip, 0, 0, 3, 0);
  pump_until(peer, 300, [] { return !psx_netplay_rb_tip_holding(); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << err;
  EXPECT_NE(err.find("abandon snap fallback commit=" + std::to_string(tip) + " \u2192 snap=" + std::to_string(load)),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("rb episode commit through=" + std::to_string(load) + " (tip-hold)"), std::string::npos) << err;
  EXPECT_EQ(err.find("through=" + std::to_string(stale)), std::string::npos) << err;
  EXPECT_TRUE(g_rbs.agreed_valid);
  EXPECT_EQ(g_rbs.agreed_through, load);
}

}  // namespace
}  // namespace netplay_driver_test

namespace netplay_driver_test {
namespace {

// A leader that extends the held episode past the tick this seat reached
// would have it seal its own rows there as guesses, while the leader seals
// what this seat then plays: their replays part. The follower keeps its
// target until it has played through the extension's, then follows it.
TEST_F(NetplayDriver, RollbackFollowerExtendsAHeldTipOnlyThroughTicksItPlayed) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  run_until(peer, 4000, [](int n) { return n >= 4; });
  ASSERT_EQ(psx_netplay_rb_active(), 0);
  const uint32_t tip = psx_netplay_sim_tick() - 1;
  const uint32_t unplayed = first_unplayed_tick(tip + 1);
  const uint32_t target = unplayed + 2;
  testing::internal::CaptureStderr();
  const ZNetRbEpisode d = begin_test_episode(false, tip - 3, tip - 5, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, tip - 5, tip);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  // The leader's extension of the held tip (no rereplay: only new ticks).
  znet_session_send_rb_sync(peer.session, d.epoch_id, tip + 1, tip - 5, target, 1, 1, 0);
  for (int i = 0; i < 200; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  const uint32_t held_target = znet_rb_get_target_tick(g_rbs.rb);
  ZNetInputFrame own{};
  const bool own_sealed = znet_rb_get_sealed_frame(g_rbs.rb, g_np.local_slot, unplayed, &own) != 0;
  // Played on, the extension is followed once this seat's inputs reach it.
  uint32_t later_target = held_target;
  const int ran = run_until(peer, 4000, [&] {
    later_target = znet_rb_get_target_tick(g_rbs.rb);
    if (!psx_netplay_rb_tip_holding() || later_target >= target) return true;
    znet_session_send_rb_sync(peer.session, d.epoch_id, tip + 1, tip - 5, target, 1, 1, 0);
    return false;
  });
  const bool played_through = first_unplayed_tick(tip + 1) > target;
  rb_abort_episode("test: done");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(held_target, tip) << "extended past the unplayed tick " << unplayed << "\n" << err;
  EXPECT_FALSE(own_sealed) << "own row of unplayed tick " << unplayed << " sealed";
  EXPECT_NE(err.find("FOLLOW WAIT"), std::string::npos) << err;
  EXPECT_EQ(later_target, target) << "ran " << ran << "\n" << err;
  EXPECT_TRUE(played_through) << err;
}

}  // namespace
}  // namespace netplay_driver_test
