// Rollback driver tests: the episode's control messages on a lossy link. A
// message is sent again until its answer comes, and a late copy of one is
// answered, so that no lost datagram leaves a seat waiting out a timeout.
#include "tests/net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// Pumps both sides for `rounds` rounds; gives the sealed-row messages of
// `epoch` and the ABORTs of `aborted` the peer received meanwhile.
struct Heard {
  uint32_t seal_rows = 0, aborts = 0, abort_class = 0xFFFFFFFFu;
};

Heard pump_hearing(Peer& peer, int rounds, uint32_t epoch, uint32_t aborted,
                   const std::function<void()>& each = [] {}) {
  Heard h;
  for (int i = 0; i < rounds; ++i) {
    each();
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    znet_session_pump(peer.session);
    uint32_t e, base, target, first, w0, w1, w2, w3;
    uint8_t slot, kind, flags;
    ZNetInputFrame rows[64];
    int n = 0;
    while (znet_session_take_rb_seal_rows(peer.session, &e, &base, &target, &slot, &first, rows, &n))
      if (e == epoch) ++h.seal_rows;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
      if (kind == 2 && w0 == aborted) {
        ++h.aborts;
        h.abort_class = w1;
      }
    psx_netplay_wait_recv(2);
  }
  return h;
}

}  // namespace

// A follower replaying (or verifying) an episode keeps sending its sealed
// rows until the POSTs agree: after the leader extends the episode it cannot
// run the new ticks without this seat's rows, and a single lost export left
// both waiting, the leader at its arm gate and the follower for the POST,
// until the follower's verify timeout aborted the episode. The leader's rows
// go on the same way (a follower that began late needs them).
TEST_F(NetplayDriver, RollbackFollowerSendsItsSealedRowsUntilThePostsAgree) {
  struct Case {
    bool leader;
    uint32_t phase;
    bool repeats;
  };
  for (const Case& k : {Case{false, ZNET_RB_REPLAY, true}, Case{false, ZNET_RB_VERIFY, true},
                        Case{true, ZNET_RB_REPLAY, true}}) {
    SCOPED_TRACE(testing::Message() << "leader=" << k.leader << " phase=" << k.phase);
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t tip = psx_netplay_sim_tick() - 10, load = tip - 6;
    const ZNetRbEpisode d = begin_test_episode(k.leader, load + 1, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, k.phase);
    testing::internal::CaptureStderr();
    const Heard h = pump_hearing(peer, 60, d.epoch_id, 0);  // 120 ms and more
    const std::string err = testing::internal::GetCapturedStderr();
    if (k.repeats) {
      EXPECT_GE(h.seal_rows, 2u) << err;
      EXPECT_NE(err.find("kestralon: rb seal rexmit base="), std::string::npos) << err;
    } else {
      EXPECT_EQ(h.seal_rows, 0u) << err;
    }
    psx_netplay_shutdown();
  }
}

// A BEGIN refused again and again (its leader sends it until it hears)
// logs its refusal once, then a summary every 32 refusals; its NACK goes on
// being answered but is logged once. The NACK's frontier is the agreed
// tick only while the snapshot ring still reaches it, else the confirmed
// digests' watermark, else 0.
TEST_F(NetplayDriver, RollbackRepeatedRefusalsAreSummarisedAndTheNackNamesAReachableFrontier) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 180));
  peer.hold = true;
  ASSERT_TRUE(store_snapshot(150));
  ASSERT_TRUE(store_snapshot(160));
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = 120;  // older than the oldest snapshot
  const uint32_t gone = 1u << 3 | 1u;
  testing::internal::CaptureStderr();
  uint32_t nacks = 0, frontier = 0xFFFFFFFFu;
  for (int copy = 0; copy < 33; ++copy) {
    znet_session_send_rb_sync(peer.session, gone, 12, 10, 30, 1, 1, 0);
    for (int i = 0; i < 20; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 0 && w0 == gone) {
          ++nacks;
          frontier = w3;
        }
      psx_netplay_wait_recv(1);
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("kestralon: rb follow REFUSED epoch=9 load=10 \xE2\x80\x94 "), 1u) << err.substr(0, 3000);
  EXPECT_EQ(count("kestralon: rb follow REFUSED (+32 similar epoch=9 load=10) \xE2\x80\x94 "), 1u)
      << err.substr(0, 3000);
  EXPECT_EQ(count("kestralon: rb follow NACK epoch=9 load=10 frontier=0\n"), 1u) << err.substr(0, 3000);
  EXPECT_GE(nacks, 1u);
  EXPECT_EQ(frontier, 0u) << "an agreed tick the ring no longer reaches";
}

// A late copy of the BEGIN of an episode this seat aborted (its leader
// still runs it: every copy of our ABORT was lost) is answered with that
// ABORT, class and all, instead of being joined again, which only waited
// out the same timeouts a second time. A copy of the BEGIN of an episode
// its leader aborted (the ABORT overtook it) is not joined either: the
// leader's repeated ABORTs of it are no longer heard, and the joined
// episode waited for baselines that never came. The BEGIN of another
// episode is followed.
TEST_F(NetplayDriver, RollbackAbortedEpisodesLateBeginIsAnsweredWithItsAbort) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t load = psx_netplay_sim_tick() - 8;
  ASSERT_TRUE(store_snapshot(load));
  const uint32_t aborted = 5u << 3 | 1u, other = 6u << 3 | 1u;
  g_rbs.sent_abort_epoch = aborted;  // as our abort of it left it
  g_rbs.sent_abort_class = 1;
  g_rbs.sent_abort_realign_tick = 0;
  g_rbs.sent_abort_answer_ms = 0;
  auto begin_of = [&](uint32_t e) {
    return [&peer, e, load] { znet_session_send_rb_sync(peer.session, e, load + 1, load, load + 4, 1, 1, 0); };
  };
  // An episode its leader aborted: the ABORT overtook a copy of the BEGIN.
  const uint32_t dead = 7u << 3 | 1u;
  testing::internal::CaptureStderr();
  const Heard late = pump_hearing(peer, 20, aborted, aborted, begin_of(aborted));
  const int joined_late = psx_netplay_rb_active();
  znet_session_send_rb_sync(peer.session, dead, 1, 0, 0, 0, 2, 0);
  pump_hearing(peer, 5, dead, aborted);
  pump_hearing(peer, 20, dead, aborted, begin_of(dead));
  const int joined_dead = psx_netplay_rb_active();
  const Heard fresh = pump_hearing(peer, 20, other, aborted, begin_of(other));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(joined_dead, 0) << err;
  EXPECT_EQ(err.find("kestralon: rb follow epoch=" + std::to_string(dead)), std::string::npos) << err;
  EXPECT_GE(late.aborts, 1u) << err;
  EXPECT_EQ(late.abort_class, 1u) << err;
  EXPECT_EQ(joined_late, 0) << err;
  EXPECT_EQ(err.find("kestralon: rb follow epoch=" + std::to_string(aborted)), std::string::npos) << err;
  EXPECT_EQ(fresh.aborts, 0u) << err;
  EXPECT_NE(err.find("kestralon: rb follow epoch=" + std::to_string(other)), std::string::npos) << err;
}

}  // namespace netplay_driver_test

namespace netplay_driver_test {

// A seat verifying its tip while its peer still replays the span (slower, on
// a loaded machine): the peer's remote tip does not move while it replays,
// but its frame commits of the span's ticks do, and the verify wait runs
// from the last of them. Once they stop, the wait runs out as before.
TEST_F(NetplayDriver, RollbackVerifyWaitsForAPeerStillReplayingTheSpan) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t tip = psx_netplay_sim_tick() - 2, load = tip - 24;
  follow_test_episode(load + 1, load, tip, ZNET_RB_REPLAY);
  znet_session_set_sim_tick(g_np.session, tip);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_rb_try_admit(), 1);
  psx_netplay_rb_finish_frame();  // the tip's frame end: our POST is sent
  ASSERT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_VERIFY));
  auto pump_for = [&](int ms, uint32_t* next_commit) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end && psx_netplay_rb_active()) {
      if (next_commit && std::chrono::steady_clock::now() >= next && *next_commit <= tip) {
        znet_session_send_rb_frame_commit(peer.session, (*next_commit)++, 0x1234u);
        next += std::chrono::milliseconds(300);
      }
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(2);
    }
  };
  uint32_t replayed = load + 1;
  pump_for(5500, &replayed);  // past the 4 s wait, the peer's replay moving on
  const int waited = psx_netplay_rb_active();
  pump_for(5000, nullptr);  // the peer silent
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(waited, 1) << err;
  EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
  EXPECT_NE(err.find("kestralon: rb episode ABORT \u2014 verify timeout (peer POST missing)"), std::string::npos) << err;
}

}  // namespace netplay_driver_test

namespace netplay_driver_test {

// The leader repeats the BEGIN of an extended episode until the POSTs agree;
// after a rereplay extension the repeats also carry that rereplay (flag 2,
// its first tick and seat), so a follower that lost the extension's own
// message still runs the corrected tick again instead of verifying ticks it
// ran on the old row (its POST then differed). A follower that already ran
// the rereplay again takes a further copy as nothing new: its POST stands.
TEST_F(NetplayDriver, RollbackLeadersRepeatCarriesItsRereplayExtension) {
  {
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10, tip = sim - 5, m = tip - 2;
    begin_test_episode(true, sim - 8, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(m, 1), 1);
    const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
    uint32_t copies = 0, plain = 0;
    for (int i = 0; i < 150; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      znet_session_pump(peer.session);
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
        if (kind != 1) continue;
        if ((flags & 2u) != 0 && w1 == m && w3 == target && slot == 1) ++copies;
        if ((flags & 2u) == 0) ++plain;
      }
      psx_netplay_wait_recv(2);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(copies, 3u) << err;  // the extension and its repeats (every 50 ms)
    EXPECT_GE(plain, 2u) << err;   // the episode's own BEGIN goes on too
    psx_netplay_shutdown();
  }
  {
    // The follower: it lost the extension, so the leader's plain repeat
    // raised its target (the replay goes on past its tip), then a repeat of
    // the rereplay comes; later copies come while it verifies again.
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 12, tip = sim - 7, target = tip + 2, m = tip - 2;
    const ZNetRbEpisode d = follow_test_episode(load + 2, load, tip, ZNET_RB_VERIFY);
    testing::internal::CaptureStderr();
    auto send = [&](uint32_t mm, uint8_t flags, int rounds) {
      znet_session_send_rb_sync(peer.session, d.epoch_id, mm, load, target, 1, 1, flags);
      for (int i = 0; i < rounds; ++i) {
        znet_session_pump(peer.session);
        psx_netplay_pump();
        psx_netplay_rb_pump();
        psx_netplay_wait_recv(1);
      }
    };
    send(load + 2, 0, 50);  // the plain repeat: Verify -> Replay from tip + 1
    const bool raised = znet_rb_get_target_tick(g_rbs.rb) == target;
    send(m, 2, 50);  // the rereplay's repeat
    const bool reloading = psx_netplay_rb_has_pending_load() != 0;
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);  // as if the rereplay reached the tip
    for (int k = 0; k < 3; ++k) send(m, 2, 20);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(raised) << err;
    EXPECT_TRUE(reloading) << err;
    EXPECT_NE(err.find("FOLLOW rereplay epoch=" + std::to_string(d.epoch_id) + " " + std::to_string(target) + "\u2192" +
                       std::to_string(target) + " prefer_plus=" + std::to_string(m)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("FOLLOW rereplay SKIP epoch=" + std::to_string(d.epoch_id) + " prefer_plus=" + std::to_string(m) +
                       " tip=" + std::to_string(target) + " (already repaired)"),
              std::string::npos)
        << err;
    EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_VERIFY)) << err;
    psx_netplay_shutdown();
  }
}

}  // namespace netplay_driver_test

namespace netplay_driver_test {

// A follower seals a span that reaches past the ticks its own pad has given
// (its peer ran ahead of it): the rows it had for them were placeholders
// (buttons released, sticks 0) marked valid, and it replayed them as its
// own inputs while the leader ran the real ones, so the POSTs differed. Its
// arm gate waits instead, takes the real row once the pad gives it and
// sends it to the leader, whom a placeholder no longer satisfies.
TEST_F(NetplayDriver, RollbackFollowerWaitsForItsOwnRowPastItsPad) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const int me = g_rbs.b.local_slot, other = 1 - me;
  const uint32_t sim = psx_netplay_sim_tick(), load = sim - 6, tip = sim + 20;
  ZNetInputEntry e{};
  ASSERT_EQ(znet_session_peek_input(g_np.session, me, np_sched_wire_for_sim(tip), &e), 0);  // not given yet
  const ZNetRbEpisode d = begin_test_episode(false, load + 1, load, tip, other);
  znet_rb_seal_inputs(g_rbs.rb, load, tip);
  std::vector<ZNetInputFrame> theirs(tip - load + 1);
  for (uint32_t i = 0; i < theirs.size(); ++i) {
    theirs[i].tick = load + i;
    theirs[i].buttons = 0xFFFF;
    theirs[i].valid = 1;
  }
  ASSERT_TRUE(znet_rb_apply_peer_seal_rows(g_rbs.rb, d.epoch_id, load, tip, other, 0, theirs.data(),
                                           static_cast<uint32_t>(theirs.size())));
  ZNetInputFrame placeholder{};
  znet_rb_get_sealed_frame(g_rbs.rb, me, tip, &placeholder);
  EXPECT_NE(placeholder.invented, 0);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  znet_session_set_sim_tick(g_np.session, tip);
  testing::internal::CaptureStderr();
  const int armed_early = psx_netplay_rb_try_admit();
  // The pad gives the tick.
  ZNetInputFrame pad{};
  pad.tick = tip;
  pad.buttons = 0xDF7F;
  pad.valid = 1;
  ASSERT_TRUE(znet_ih_promote(&g_np.hist, me, &pad));
  const int armed = psx_netplay_rb_try_admit();
  const Heard h = pump_hearing(peer, 3, d.epoch_id, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(armed_early, 0) << err;
  EXPECT_EQ(armed, 1) << err;
  ZNetInputFrame sealed{};
  EXPECT_TRUE(znet_rb_get_sealed_frame(g_rbs.rb, me, tip, &sealed));
  EXPECT_EQ(sealed.buttons, 0xDF7F);
  EXPECT_EQ(sealed.invented, 0);
  EXPECT_GE(h.seal_rows, 1u) << err;
}

// The owner's placeholder row does not confirm a seat's row on the side
// that receives it; the owner's real row does.
TEST_F(NetplayDriver, RollbackPeersPlaceholderSealRowIsNoConfirmation) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const int other = 1 - g_rbs.b.local_slot;
  const uint32_t sim = psx_netplay_sim_tick(), load = sim - 6, tip = sim + 20;
  const ZNetRbEpisode d = begin_test_episode(true, load + 1, load, tip, other);
  znet_rb_seal_inputs(g_rbs.rb, load, tip);
  ZNetInputFrame r{};
  r.tick = tip;
  r.buttons = 0xFFFF;
  r.valid = 1;
  r.invented = 1;
  ASSERT_TRUE(znet_rb_apply_peer_seal_rows(g_rbs.rb, d.epoch_id, load, tip, other, tip - load, &r, 1));
  EXPECT_FALSE(znet_rb_seat_row_authoritative(g_rbs.rb, other, tip));
  r.buttons = 0xDF7F;
  r.invented = 0;
  ASSERT_TRUE(znet_rb_apply_peer_seal_rows(g_rbs.rb, d.epoch_id, load, tip, other, tip - load, &r, 1));
  EXPECT_TRUE(znet_rb_seat_row_authoritative(g_rbs.rb, other, tip));
  ZNetInputFrame got{};
  EXPECT_TRUE(znet_rb_get_sealed_frame(g_rbs.rb, other, tip, &got));
  EXPECT_EQ(got.buttons, 0xDF7F);
}

}  // namespace netplay_driver_test
