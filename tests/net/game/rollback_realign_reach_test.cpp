// A realign plays the ticks after its tick again on the inputs the rings
// hold (the session's local and remote rings and the input history keep 128
// ticks each): a realign tick whose following inputs have left the rings
// would leave every seat waiting for them until the match ended.
#include <cstdlib>
#include <string>

#include "net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// Whether both rings still hold the inputs of sim tick t.
bool rings_hold(uint32_t t) {
  ZNetInputEntry e{};
  const uint32_t w = np_sched_wire_for_sim(t);
  return znet_session_peek_input(g_np.session, g_np.local_slot, w, &e) &&
         znet_session_peek_remote_input(g_np.session, 1, w, &e);
}

// The lockstep variant of a rollback match (PSX_RB_PREDICT=0): every tick
// admitted once both inputs are in, the peer confirming them as a lockstep
// player does.
::testing::AssertionResult start_lockstep_rollback(Peer& peer) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  if (!peer.start(b, a)) return ::testing::AssertionFailure() << "the peer did not start";
  PsxNetplayConfig c = NetplayDriver::config(a, b);
  c.mode = 1;
  setenv("PSX_RB_PREDICT", "0", 1);
  const int started = psx_netplay_start(&c);
  unsetenv("PSX_RB_PREDICT");
  if (started != 0) return ::testing::AssertionFailure() << "psx_netplay_start gave " << started;
  psx_netplay_rb_boot_dig0_note_local(0x5A5A5A5Au);
  psx_netplay_rb_boot_dig0_note_peer(1, 0x5A5A5A5Au);
  return ::testing::AssertionSuccess();
}

// An episode whose replays ended apart (the POSTs differ) realigns to a
// tick every seat verified, the pin first. An older episode's tip pinned
// 130 ticks behind the live tick (the rings no longer hold the inputs after
// it) gives way to the episode's load, pinned when it was applied: the
// match plays on from there past where it was.
TEST_F(NetplayDriver, RollbackRealignAfterADivergedPostStaysWithinTheInputRings) {
  Peer peer;
  ASSERT_TRUE(start_lockstep_rollback(peer));
  run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 200; });
  const uint32_t sim = psx_netplay_sim_tick();
  ASSERT_GE(sim, 200u);
  Machine machine;
  const uint32_t pin = sim - 130, load = sim - 8;
  uint8_t bytes[16];
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_TRUE(netplay_rb_pin_set(&g_rbs.pin, pin, bytes, sizeof bytes));
  ASSERT_FALSE(rings_hold(pin + 1)) << "the rings still reach the pin";
  ASSERT_TRUE(store_snapshot(load));
  g_rbs.peer_ahead_force_load = load;
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(load + 1, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  Mirror m;
  m.post_xor = 1;
  err = machine.run_episode(peer, m);
  ASSERT_EQ(psx_netplay_rb_active(), 0) << err.substr(0, 6000);
  ASSERT_NE(err.find("kestralon: rb episode ABORT \xE2\x80\x94 post core diverge"), std::string::npos)
      << err.substr(0, 6000);
  // The verify pin of the diverged tip (this seat's own machine there) is
  // no realign point: it is let go, and the load's snapshot is realigned to.
  EXPECT_FALSE(g_rbs.pin.valid && g_rbs.pin.tick > load) << err.substr(0, 6000);
  EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, load) || rbe_snap_ring_has(g_rbs.snaps, load)) << err.substr(0, 6000);
  EXPECT_NE(err.find("kestralon: rb realign queued tick=" + std::to_string(load) + " \xE2\x86\x92"), std::string::npos)
      << err.substr(0, 6000);

  // The load applied, the machine resumes (at once: there is no scheduler
  // to jump back into here); then the ticks after the realign tick run
  // again and play goes on.
  const uint32_t realigned = psx_netplay_sim_tick() - 1;
  testing::internal::CaptureStderr();
  run_until(peer, 20000, [&] {
    if (!g_rbs.pending_load_valid) g_rbs.pending_resume_valid = false;
    return psx_netplay_sim_tick() >= sim + 4;
  });
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(realigned, load);
  EXPECT_GE(psx_netplay_sim_tick(), sim + 4) << "realigned to " << realigned << ", stood at sim "
                                              << psx_netplay_sim_tick() << " (inputs of the tick held: "
                                              << rings_hold(psx_netplay_sim_tick()) << ")\n"
                                              << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
}

// The realign tick is never one whose following inputs the rings no longer
// hold: an agreed tick 140 ticks behind is passed over (with nothing else
// to go back to, none).
TEST_F(NetplayDriver, RollbackRealignTickPassesOverOneOutOfInputReach) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 200));
  peer.hold = true;
  const uint32_t gone = psx_netplay_sim_tick() - 140;
  ASSERT_FALSE(rings_hold(gone + 1));
  ASSERT_TRUE(store_snapshot(gone));
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = gone;
  testing::internal::CaptureStderr();
  const uint32_t k = rb_pick_realign_tip();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(k, 0u) << err;
  EXPECT_NE(err.find("kestralon: rb realign tip " + std::to_string(gone) + " out of input reach (floor="),
            std::string::npos)
      << err;
}

// A realign is never scheduled to a tick whose following inputs the rings
// no longer hold, whoever asked for it (here a peer's ABORT naming one).
TEST_F(NetplayDriver, RollbackRealignPastTheInputRingsIsSkipped) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 200));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t gone = sim - 140;
  ASSERT_FALSE(rings_hold(gone + 1));
  ASSERT_TRUE(store_snapshot(gone));
  testing::internal::CaptureStderr();
  znet_session_send_rb_sync(peer.session, 5u << 3 | 1u, 0, gone, 0, 1, 2, 0);  // ABORT, class 0
  int rounds = 0;
  pump_until(peer, 400, [&] { return ++rounds > 100; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb realign SKIPPED tick=" + std::to_string(gone) +
                     " \xE2\x80\x94 inputs out of reach (floor="),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("realign queued"), std::string::npos) << err;
  EXPECT_FALSE(g_rbs.live_realign_pending);
  EXPECT_EQ(psx_netplay_sim_tick(), sim);
}

// The peer's episode over load..load + 8 (inputs both seats gave), its
// BEGIN followed here: sealed, loaded, baselines swapped (the peer mirrors
// ours), and replayed to load + 4. False when the replay never got there.
bool follow_into_replay(Peer& peer, uint32_t epoch, uint32_t load) {
  if (!NetplayDriver::store_snapshot(load)) return false;
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = load;
  znet_session_send_rb_sync(peer.session, epoch, load + 1, load, load + 8, 1, 1, 0);  // BEGIN
  Mirror m;
  for (int i = 0; i < 4000; ++i) {
    mirror_step(peer, m);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
    if (psx_netplay_rb_active()) g_rbs.pending_resume_valid = false;
    if (psx_netplay_rb_active() && znet_rb_get_phase(g_rbs.rb) == ZNET_RB_REPLAY && psx_netplay_sim_tick() >= load + 4)
      return true;
    psx_netplay_wait_recv(1);
  }
  return false;
}

// A follower that loaded its leader's snapshot and was part way through the
// replay when the leader's ABORT came (the leader gave up waiting for this
// seat's POST and kept its own replayed tip, so the ABORT names no realign
// tick): its machine is the partial replay, no peer's. It goes back to the
// episode's load (every seat verified its baseline) and plays the ticks
// after it again, instead of playing on live from where the replay stopped.
TEST_F(NetplayDriver, RollbackFollowerAbortedMidReplayRealignsToTheLoad) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  Machine machine;
  const uint32_t load = psx_netplay_sim_tick() - 12;
  const uint32_t target = load + 8;
  const uint32_t e = 1u << 3 | 1u;
  testing::internal::CaptureStderr();
  const bool replaying = follow_into_replay(peer, e, load);
  const uint32_t stopped = psx_netplay_sim_tick();
  znet_session_send_rb_sync(peer.session, e, 1, 0, 0, 1, 2, 0);  // ABORT, class 1, no realign tick
  // It lands while a replay frame runs (the frame's end pumps the wire).
  for (int i = 0; i < 400 && psx_netplay_rb_active(); ++i) {
    znet_session_pump(peer.session);
    if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
    psx_netplay_wait_recv(1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaying) << err;
  ASSERT_LT(stopped, target) << err;
  ASSERT_EQ(psx_netplay_rb_active(), 0) << err;
  EXPECT_NE(err.find("kestralon: rb episode ABORT \xE2\x80\x94 peer abort epoch=" + std::to_string(e) + " class=1"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb realign queued tick=" + std::to_string(load) + " \xE2\x86\x92"), std::string::npos)
      << err;
  // Loaded again (by the next admission), the machine stands at the load
  // and plays the ticks after it next.
  EXPECT_NE(err.find("kestralon: rb realign applied tick=" + std::to_string(load) + " pc=0x80010000 core="),
            std::string::npos)
      << err;
  EXPECT_EQ(psx_netplay_sim_tick(), load + 1) << err;
}

// A replayed tick's frame that runs long (a loaded machine) ends after the
// replay's stall limit: the frame end's pump gives the episode up before
// the end counts the tick, and nothing is loaded again (that abort keeps
// the machine). The machine ran the tick, so live play goes on from the
// next one; counted one behind, the tick would run a second time and this
// machine would stand a frame ahead of every peer's.
TEST_F(NetplayDriver, RollbackAReplayFrameEndedByItsEpisodesAbortStillCountsItsTick) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  Machine machine;
  const uint32_t load = psx_netplay_sim_tick() - 12;
  const uint32_t target = load + 8;
  testing::internal::CaptureStderr();
  const bool replaying = follow_into_replay(peer, 1u << 3 | 1u, load);
  bool admitted = false;
  for (int i = 0; i < 400 && replaying && !admitted; ++i) admitted = psx_netplay_poll_admit() != 0;
  const uint32_t ran = psx_netplay_sim_tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  psx_netplay_finish_frame();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaying) << err;
  ASSERT_TRUE(admitted) << err;
  ASSERT_LT(ran, target) << err;
  ASSERT_EQ(psx_netplay_rb_active(), 0) << err;
  EXPECT_NE(err.find("kestralon: rb episode ABORT \xE2\x80\x94 replay stall"), std::string::npos) << err;
  EXPECT_EQ(err.find("realign queued"), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: rb replay frame sim=" + std::to_string(ran) + " ran before the episode ended"),
            std::string::npos)
      << err;
  EXPECT_EQ(psx_netplay_sim_tick(), ran + 1) << err;
}

// A realign queued while the episode waits for its own load snapshot (phase
// 2, the same tick) is that load too: the machine is loaded once, the
// realign's line and the episode's both told, the baseline sent.
TEST_F(NetplayDriver, RollbackARealignToTheEpisodesLoadAlsoServesAsItsLoad) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  Machine machine;
  const uint32_t load = psx_netplay_sim_tick() - 10;
  ASSERT_TRUE(store_snapshot(load));
  follow_test_episode(load + 1, load, load + 6, ZNET_RB_BASELINE);
  g_rbs.pending_load_tick = load;
  g_rbs.pending_load_valid = g_rbs.live_realign_pending = true;
  testing::internal::CaptureStderr();
  psx_netplay_rb_try_admit();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb realign applied tick=" + std::to_string(load) + " pc=0x80010000 core="),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb realign also episode snap load=" + std::to_string(load) + " (handshake)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb baseline sent load=" + std::to_string(load)), std::string::npos) << err;
  EXPECT_FALSE(g_rbs.pending_load_valid);
  EXPECT_TRUE(g_rbs.pending_resume_valid);
  EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, load));
  EXPECT_EQ(psx_netplay_rb_active(), 1);
}

// An episode's load that lands in media (the display in 24-bit mode) is
// refused unless the episode loads a keyframe: every seat realigns below
// it, and the next load must lie below it.
TEST_F(NetplayDriver, RollbackAnEpisodeLoadIntoMediaIsRefused) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  Machine machine;
  const uint32_t load = psx_netplay_sim_tick() - 10;
  ASSERT_TRUE(store_snapshot(load - 4));
  ASSERT_TRUE(store_snapshot(load));
  follow_test_episode(load + 1, load, load + 6, ZNET_RB_BASELINE);
  g_rbs.pending_load_tick = load;
  g_rbs.pending_load_valid = true;
  g_rbs.live_realign_pending = false;
  gpu_write_gp1(0x08000010u);  // 24-bit display
  testing::internal::CaptureStderr();
  psx_netplay_rb_try_admit();
  const std::string err = testing::internal::GetCapturedStderr();
  gpu_write_gp1(0x08000000u);
  const std::string why = "episode load into FMV media (load=" + std::to_string(load) + ")";
  EXPECT_NE(err.find("kestralon: rb fork cap \xE2\x80\x94 next load must be < " + std::to_string(load) +
                     " (FMV media load)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb episode ABORT \xE2\x80\x94 " + why), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: rb realign queued tick=" + std::to_string(load - 4)), std::string::npos) << err;
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(g_rbs.bl_fork_cap, load);
}

}  // namespace
}  // namespace netplay_driver_test
