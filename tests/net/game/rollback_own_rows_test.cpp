// An episode's span stays within the ticks each seat's own pad has given:
// live play stops while an episode seals, replays and verifies, so with the
// legacy input timing (a tick's own input is sampled when the tick is
// played) a seat's own rows past the tick it reached never come. A span
// past them left the seats waiting on each other's placeholder rows until
// the seal timeout.
#include <string>

#include "net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// The first tick of load+1..target whose own sealed row is not the pad's
// (0: every one is).
uint32_t first_placeholder_own_row(uint32_t load, uint32_t target) {
  for (uint32_t t = load + 1; t <= target; ++t)
    if (!znet_rb_seat_row_authoritative(g_rbs.rb, g_np.local_slot, t)) return t;
  return 0;
}

// A leader whose pad has given its inputs only through the tick it reached
// ends its span there, instead of at the tick past it the seal slack asks
// for: those rows would be placeholders its followers never see confirmed
// and its own replay waits on.
TEST_F(NetplayDriver, RollbackLeaderEndsItsSpanAtItsOwnInputs) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t given = first_unplayed_tick(sim) - 1;
  const uint32_t load = sim - 12;
  ASSERT_TRUE(store_snapshot(load));
  // As with the legacy timing: the machine reached the tick after the last
  // one its pad gave.
  znet_session_set_sim_tick(g_np.session, given + 1);
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(load + 2, 1);
  const uint32_t target = begun ? znet_rb_get_target_tick(g_rbs.rb) : 0;
  const uint32_t placeholder = begun ? first_placeholder_own_row(load, target) : 0;
  if (begun) rb_abort_episode("test: done");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  EXPECT_EQ(target, given) << err;
  EXPECT_EQ(placeholder, 0u) << "own row of tick " << placeholder << " sealed as a placeholder\n" << err;
  EXPECT_NE(err.find("kestralon: rb begin OWN-ROWS CAP mismatch=" + std::to_string(load + 2) +
                     " load=" + std::to_string(load)),
            std::string::npos)
      << err;
}

// A follower whose pad has not given the BEGIN's last ticks yet defers the
// join and plays on (its leader's rows of those ticks are on the wire);
// it joins once its own inputs reach the target, with the pad's rows sealed.
TEST_F(NetplayDriver, RollbackFollowerJoinsOnlyOnceItsOwnInputsReachTheTarget) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 6;
  const uint32_t target = first_unplayed_tick(sim) - 1 + 3;
  ASSERT_LT(target - load, 24u);
  ASSERT_TRUE(store_snapshot(load));
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = load;
  const uint32_t e = 1u << 3 | 1u;
  testing::internal::CaptureStderr();
  znet_session_send_rb_sync(peer.session, e, load + 1, load, target, 1, 1, 0);
  for (int i = 0; i < 200; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  const bool joined_early = psx_netplay_rb_active() != 0;
  const uint32_t early_placeholder = joined_early ? first_placeholder_own_row(load, target) : 0;
  // Played on (the leader repeats its BEGIN while it waits for the seals).
  peer.hold = false;
  int round = 0;
  const int ran = run_until(peer, 4000, [&] {
    if (psx_netplay_rb_active()) return true;
    if (round++ % 50 == 0) znet_session_send_rb_sync(peer.session, e, load + 1, load, target, 1, 1, 0);
    return false;
  });
  const bool joined = psx_netplay_rb_active() != 0;
  const uint32_t placeholder = joined ? first_placeholder_own_row(load, target) : 0;
  const uint32_t joined_target = joined ? znet_rb_get_target_tick(g_rbs.rb) : 0;
  if (joined) rb_abort_episode("test: done");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(joined_early) << "joined with the own row of tick " << early_placeholder << " a placeholder\n"
                             << err;
  EXPECT_NE(err.find("kestralon: rb follow DEFER epoch=" + std::to_string(e) + " load=" + std::to_string(load) +
                     " target=" + std::to_string(target) + " \xE2\x80\x94 own inputs through"),
            std::string::npos)
      << err;
  ASSERT_TRUE(joined) << "ran " << ran << "\n" << err;
  EXPECT_EQ(joined_target, target);
  EXPECT_EQ(placeholder, 0u) << "own row of tick " << placeholder << " sealed as a placeholder\n" << err;
}

// A leader's extension past the ticks whose inputs this follower has (its
// live tick behind the leader's) while the episode seals, replays or
// verifies: live play is stopped, so those rows would be sealed as
// placeholders and the replay wait on them. The follower keeps its target
// and follows once its own inputs reach the extension's (here as a replay
// would sample them, each tick's input when the tick before it runs), with
// the pad's rows sealed there.
TEST_F(NetplayDriver, RollbackFollowerExtendsOnlyThroughItsOwnInputsWhileReplaying) {
  for (uint32_t phase : {static_cast<uint32_t>(ZNET_RB_SEAL), static_cast<uint32_t>(ZNET_RB_REPLAY),
                         static_cast<uint32_t>(ZNET_RB_VERIFY)}) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t tip = sim - 1;
    const uint32_t unplayed = first_unplayed_tick(sim);
    const uint32_t target = unplayed + 1;
    testing::internal::CaptureStderr();
    const ZNetRbEpisode d = follow_test_episode(tip - 3, tip - 5, tip, phase);
    // (The driver's pump leaves the rollback pump to the frame end while it
    // replays: no frame runs here.)
    auto pump = [&](Peer& p, int rounds, auto done) {
      for (int i = 0; i < rounds && !done(); ++i) {
        znet_session_pump(p.session);
        psx_netplay_pump();
        psx_netplay_rb_pump();
        psx_netplay_wait_recv(1);
      }
    };
    znet_session_send_rb_sync(peer.session, d.epoch_id, tip - 3, tip - 5, target, 1, 1, 0);
    pump(peer, 200, [] { return false; });
    const uint32_t waiting_target = znet_rb_get_target_tick(g_rbs.rb);
    const uint32_t waiting_phase = znet_rb_get_phase(g_rbs.rb);
    // The ticks' own inputs come as the replay reaches them.
    for (uint32_t t = sim; first_unplayed_tick(sim) <= target; ++t) {
      znet_session_set_sim_tick(g_np.session, t);
      znet_session_prepare_local_tip(g_np.session, t);
    }
    znet_session_set_sim_tick(g_np.session, sim);
    pump(peer, 200, [&] { return znet_rb_get_target_tick(g_rbs.rb) >= target; });
    const uint32_t followed = znet_rb_get_target_tick(g_rbs.rb);
    const uint32_t placeholder = followed >= target ? first_placeholder_own_row(tip, target) : 0;
    rb_abort_episode("test: done");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(waiting_target, tip) << "extended past the first tick without an own input (" << unplayed << ")\n"
                                   << err;
    EXPECT_EQ(waiting_phase, phase) << err;
    EXPECT_NE(err.find("kestralon: rb tip-extend FOLLOW WAIT epoch=" + std::to_string(d.epoch_id) + " " +
                       std::to_string(tip) + "\u2192" + std::to_string(target) + " \u2014 own inputs through " +
                       std::to_string(unplayed - 1) + " only"),
              std::string::npos)
        << err;
    EXPECT_EQ(followed, target) << err;
    EXPECT_EQ(placeholder, 0u) << "own row of tick " << placeholder << " sealed as a placeholder\n" << err;
    psx_netplay_shutdown();
  }
}

// The last tick from `from` on whose input of the peer's seat has come.
uint32_t last_received(uint32_t from) {
  ZNetInputEntry e{};
  uint32_t k = from;
  while (znet_session_peek_remote_input(g_np.session, 1, np_sched_wire_for_sim(k + 1), &e)) ++k;
  return k;
}

// Nor does a leader extend its span (outside the tip hold) past the inputs
// it has of its followers: a follower behind it has not played those ticks
// and has no rows of them. A late input inside the verified span, which
// would raise the target by a tick, runs the span again at the same target.
TEST_F(NetplayDriver, RollbackLeaderExtendsOnlyThroughItsFollowersInputs) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  const uint32_t predicted = hold_until_predicted(peer);
  ASSERT_NE(predicted, 0u);
  const uint32_t tip = last_received(predicted - 8);
  ASSERT_LT(tip + 1, psx_netplay_sim_tick());
  testing::internal::CaptureStderr();
  const ZNetRbEpisode d = begin_test_episode(true, tip - 3, tip - 5, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, tip - 5, tip);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
  znet_session_set_sim_tick(g_np.session, tip + 1);  // the replay ended at the tip
  const int folded = psx_netplay_rb_begin_rewind(tip - 1, 1);
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  rb_abort_episode("test: done");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(folded, 1) << err;
  EXPECT_EQ(target, tip) << err;
  EXPECT_NE(err.find("kestralon: rb tip-extend PEER-ROWS CAP epoch=" + std::to_string(d.epoch_id) + " " +
                     std::to_string(tip) + "\u2192" + std::to_string(tip) + " (not " + std::to_string(tip + 1) +
                     ") mismatch=" + std::to_string(tip - 1)),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb tip-extend same-target rereplay epoch=" + std::to_string(d.epoch_id)),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace netplay_driver_test
