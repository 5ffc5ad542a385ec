// Rollback rereplays against a bare peer: a copy of a rereplay the follower
// already runs, the peers' frame commits of ticks not run again yet, a
// rereplay reload whose snapshot is not the state the replay left there,
// and the held tip folding real inputs already here for the ticks after it.
#include "tests/net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// Lines of `log` that contain `needle`.
int count_of(const std::string& log, const std::string& needle) {
  int n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// The driver and the peer pumped `rounds` times, only the messages moving
// (the host frame's rollback pump included, as during an episode).
void pump_rounds(Peer& peer, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_rb_pump();
    psx_netplay_wait_recv(1);
  }
}

// The peer's BEGIN of its running episode `e` over `load`, target `target`,
// corrected seat 1, followed until `done` holds (at most 200 rounds).
template <class Done>
void follow_begin(Peer& peer, uint32_t e, uint32_t m, uint32_t load, uint32_t target, uint8_t flags, Done done) {
  znet_session_send_rb_sync(peer.session, e, m, load, target, 1, 1, flags);
  for (int i = 0; i < 200 && !done(); ++i) pump_rounds(peer, 1);
}

// A follower that already runs its leader's rereplay from m takes a copy
// of that BEGIN (a duplicate on the wire) as nothing new: it does not
// reload the span again. A BEGIN asking for earlier ticks still reloads.
// The copy meets a replay either way: one begun in the replay, or the
// flush of a rereplay deferred while the tip was held (which leaves the
// hold).
TEST_F(NetplayDriver, RollbackFollowerDoesNotRunARereplayAgainForACopyOfItsBegin) {
  struct Case {
    bool from_hold;
    int32_t copy_dm;  // the copy's first tick, relative to the first BEGIN's
    bool skipped;
  };
  for (const Case& c : {Case{false, 0, true}, Case{false, +2, true}, Case{false, -2, false}, Case{true, 0, true}}) {
    SCOPED_TRACE(testing::Message() << "hold=" << c.from_hold << " dm=" << c.copy_dm);
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 12, tip = sim - 7, target = c.from_hold ? tip : tip + 6;
    const ZNetRbEpisode d = follow_test_episode(load + 2, load, tip, c.from_hold ? ZNET_RB_TIP_HOLD : ZNET_RB_VERIFY);
    testing::internal::CaptureStderr();
    if (!c.from_hold) {
      // The leader's raise: replay goes on from tip + 1 without a reload.
      follow_begin(peer, d.epoch_id, tip + 1, load, target, 0,
                   [] { return znet_rb_get_phase(g_rbs.rb) == ZNET_RB_REPLAY; });
    }
    // Its rereplay of the same target from m (no machine here: the reload
    // stays queued).
    const uint32_t m = load + 3;
    follow_begin(peer, d.epoch_id, m, load, target, 2, [] { return psx_netplay_rb_has_pending_load() != 0; });
    const bool queued = psx_netplay_rb_has_pending_load() != 0;
    // The copy.
    const uint32_t m2 = m + c.copy_dm;
    znet_session_send_rb_sync(peer.session, d.epoch_id, m2, load, target, 1, 1, 2);
    pump_rounds(peer, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(queued) << err;
    const std::string first = c.from_hold ? "FOLLOW flush-rereplay epoch=9 prefer_plus=" + std::to_string(m)
                                          : "FOLLOW rereplay epoch=9 " + std::to_string(target) + "\u2192" +
                                                std::to_string(target) + " prefer_plus=" + std::to_string(m);
    EXPECT_EQ(count_of(err, first), 1) << err;
    EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_REPLAY)) << err;
    EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), target) << err;
    EXPECT_EQ(psx_netplay_rb_has_pending_load(), 1) << err;
    const std::string skip = "kestralon: rb tip-extend FOLLOW rereplay SKIP epoch=9 prefer_plus=" + std::to_string(m2) +
                             " tip=" + std::to_string(target) + " (already repairing)";
    if (c.skipped) {
      EXPECT_NE(err.find(skip), std::string::npos) << err;
      EXPECT_EQ(count_of(err, "rb tip-extend rereplay load="), 1) << err;
    } else {
      EXPECT_EQ(err.find("SKIP"), std::string::npos) << err;
      EXPECT_EQ(count_of(err, "rb tip-extend rereplay load="), 2) << err;
    }
    psx_netplay_shutdown();
  }
}

// The leader repeats a rereplay until it sees the POSTs agree, so copies
// can still come after the follower ran it, verified and now holds its
// tip: such a copy (same target, same rows) is nothing new there either.
TEST_F(NetplayDriver, RollbackFollowerHoldingItsTipTakesACopyOfARereplayItRanAsDone) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 12, tip = sim - 7, m = load + 3;
  const ZNetRbEpisode d = follow_test_episode(load + 2, load, tip, ZNET_RB_VERIFY);
  testing::internal::CaptureStderr();
  follow_begin(peer, d.epoch_id, m, load, tip, 2, [] { return psx_netplay_rb_has_pending_load() != 0; });
  const bool queued = psx_netplay_rb_has_pending_load() != 0;
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);  // as if it replayed, verified and held the tip
  for (int k = 0; k < 3; ++k) {
    znet_session_send_rb_sync(peer.session, d.epoch_id, m, load, tip, 1, 1, 2);
    pump_rounds(peer, 30);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(queued) << err;
  EXPECT_NE(err.find("FOLLOW rereplay SKIP epoch=" + std::to_string(d.epoch_id) + " prefer_plus=" + std::to_string(m) +
                     " tip=" + std::to_string(tip) + " (already repaired)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("flush-rereplay"), std::string::npos) << err;
  EXPECT_EQ(count_of(err, "rb tip-extend rereplay load="), 1) << err;
  EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_TIP_HOLD)) << err;
  psx_netplay_shutdown();
}

// A machine for the tests below: a CPU block the episode digests (its
// registers stand for the machine), and snapshots that are copies of it.
// Bound once the match runs (the boot digests are the fixture's).
struct CpuMachine {
  CPUState cpu{};
  const NetplayStateLink* saved_link = &netplay_state();
  NetplayStateLink link = netplay_state();  // installed while this lives
  void bind() { psx_netplay_bind_cpu(&cpu); }
  CpuMachine() {
    cpu.pc = 0xBFC00400u;  // a safe resume point
    link.load_buffer = [](const uint8_t* bytes, std::size_t size, uint32_t, uint32_t, CPUState* out) {
      if (size != sizeof(CPUState) || !out) return 0;
      std::memcpy(out, bytes, size);
      return 1;
    };
    netplay_state_link_install(&link);
  }
  ~CpuMachine() {
    netplay_state_link_install(saved_link);
    psx_netplay_bind_cpu(nullptr);
  }
  // The ring's snapshot of `tick`: this CPU block with register 8 = r8.
  bool store(uint32_t tick, uint32_t r8) const {
    CPUState copy = cpu;
    copy.gpr[8] = r8;
    auto* blob = static_cast<uint8_t*>(std::malloc(sizeof copy));
    std::memcpy(blob, &copy, sizeof copy);
    return rbe_snap_ring_store(g_rbs.snaps, tick, blob, sizeof copy);
  }
};

// Runs `frames` ticks of the match (replayed ones during an episode) with
// the peer stepping; gives how many were admitted.
int run_frames(Peer& peer, int frames) {
  return NetplayDriver::run_until(peer, 4000, [frames](int admitted) { return admitted >= frames; });
}

// A follower's episode over load..tip, verified, then raised by its leader
// to tip + 6: it replays from tip + 1 without a reload.
struct RaisedEpisode {
  uint32_t epoch = 0, load = 0, tip = 0, target = 0;
  bool replaying = false;
};
RaisedEpisode follow_a_raise(Peer& peer) {
  RaisedEpisode r;
  const uint32_t sim = psx_netplay_sim_tick();
  r.load = sim - 12;
  r.tip = sim - 7;
  r.target = r.tip + 6;
  r.epoch = follow_test_episode(r.load + 2, r.load, r.tip, ZNET_RB_VERIFY).epoch_id;
  follow_begin(peer, r.epoch, r.tip + 1, r.load, r.target, 0,
               [] { return znet_rb_get_phase(g_rbs.rb) == ZNET_RB_REPLAY; });
  r.replaying = znet_rb_get_phase(g_rbs.rb) == ZNET_RB_REPLAY && psx_netplay_sim_tick() == r.tip + 1;
  return r;
}

// After a rereplay went on from tick K (here from the live machine, which
// its audit shows is K's replayed state), this seat's digests of the ticks
// after K predate the rereplay: a peer's frame commit of such a tick is
// dropped until this seat has run it again and agrees, while one of K or
// earlier is taken. Every replayed frame prints its audit line.
TEST_F(NetplayDriver, RollbackDropsPeerFrameCommitsOfTicksNotRunAgainYet) {
  CpuMachine machine;
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  machine.bind();
  testing::internal::CaptureStderr();
  const RaisedEpisode r = follow_a_raise(peer);
  const int ran = r.replaying ? run_frames(peer, 2) : 0;
  const uint32_t k = r.tip + 2;  // the last replayed frame
  // The leader's rereplay of the same target from k + 1.
  follow_begin(peer, r.epoch, k + 1, r.load, r.target, 2, [] { return false; });
  auto peer_commit = [&](uint32_t tick, uint32_t digest) {
    znet_session_send_rb_frame_commit(peer.session, tick, digest);
    pump_rounds(peer, 30);
    uint32_t got = 0;
    return znet_hc_peer_digest(&g_np.hc, tick, &got) && got == digest;
  };
  const bool at_k = peer_commit(k, 0x1111u);
  const bool stale = peer_commit(k + 1, 0x2222u);
  // Run k + 1 again: a commit equal to this seat's digest of it is taken.
  const int reran = run_frames(peer, 1);
  uint32_t mine = 0;
  const bool have_mine = znet_hc_local_digest(&g_np.hc, k + 1, &mine);
  const bool differing = peer_commit(k + 1, mine ^ 1u);
  const bool equal = peer_commit(k + 1, mine);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.replaying) << err;
  ASSERT_EQ(ran, 2) << err;
  ASSERT_NE(err.find("rb tip-extend KEEP-LIVE tick=" + std::to_string(k)), std::string::npos) << err;
  EXPECT_TRUE(at_k) << err;
  EXPECT_FALSE(stale) << err;
  ASSERT_EQ(reran, 1) << err;
  ASSERT_TRUE(have_mine) << err;
  EXPECT_FALSE(differing) << err;
  EXPECT_TRUE(equal) << err;
  for (uint32_t t : {r.tip + 1, r.tip + 2, k + 1})
    EXPECT_NE(err.find("kestralon: rb audit fin sim=" + std::to_string(t) + " dig="), std::string::npos)
        << t << "\n"
        << err;
  EXPECT_NE(err.find("kestralon: rb audit arm sim=" + std::to_string(r.tip + 1) + " dig="), std::string::npos) << err;
  // With the rows it ran on, every seat's.
  const std::size_t at = err.find("kestralon: rb audit fin sim=" + std::to_string(r.tip + 1) + " ");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(line.find(" s0=ffff"), std::string::npos) << line;
  EXPECT_NE(line.find(" s1=ffff"), std::string::npos) << line;
}

// A rereplay that reloads tick K checks the loaded machine against the
// state its replay saved of K: a different one (an older run's snapshot)
// leaves the ring and the span runs again from the episode's load, or,
// with that snapshot gone too, the episode ends (the machine, already
// replaced, is resumed outside it). The snapshot the replay saved loads as
// it is.
TEST_F(NetplayDriver, RollbackRereplayReloadChecksTheSnapshotAgainstTheReplay) {
  enum class Ring { kSaved, kStale, kStaleNoLoad };
  for (Ring kind : {Ring::kSaved, Ring::kStale, Ring::kStaleNoLoad}) {
    SCOPED_TRACE(static_cast<int>(kind));
    CpuMachine machine;
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    machine.bind();
    testing::internal::CaptureStderr();
    const RaisedEpisode r = follow_a_raise(peer);
    const int ran = r.replaying ? run_frames(peer, 2) : 0;
    const uint32_t k = r.tip + 2;
    // What the replay saved of k, and what the ring holds of it.
    rb_episode_note_replay_snap(k, &machine.cpu);
    const bool stored = machine.store(k, kind == Ring::kSaved ? machine.cpu.gpr[8] : 0x5EEDu);
    // The live machine moved on (part of the next frame ran): no keep-live.
    machine.cpu.gpr[9] ^= 0x77u;
    follow_begin(peer, r.epoch, k + 1, r.load, r.target, 2, [] { return psx_netplay_rb_has_pending_load() != 0; });
    const uint32_t queued = g_rbs.pending_load_tick;
    if (kind == Ring::kStale) machine.store(r.load, 0x10ADu);
    psx_netplay_rb_try_admit();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ran, 2) << err;
    ASSERT_TRUE(stored) << err;
    ASSERT_EQ(queued, k) << err;
    const std::string stale = "kestralon: rb SNAP-STALE tick=" + std::to_string(k);
    switch (kind) {
      case Ring::kSaved:
        EXPECT_EQ(err.find("SNAP-STALE"), std::string::npos) << err;
        EXPECT_NE(err.find("rb tip-extend snap applied tick=" + std::to_string(k)), std::string::npos) << err;
        EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, k)) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
        EXPECT_EQ(machine.cpu.gpr[9] & 0x77u, 0u) << err;  // the snapshot's
        break;
      case Ring::kStale:
        EXPECT_NE(err.find(stale), std::string::npos) << err;
        EXPECT_NE(err.find("loaded snap differs from just-simulated state \u2014 drop poison; fallback load=" +
                           std::to_string(r.load) + "\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("rb tip-extend snap applied tick=" + std::to_string(r.load)), std::string::npos) << err;
        EXPECT_FALSE(rbe_snap_ring_has(g_rbs.snaps, k)) << err;
        EXPECT_EQ(machine.cpu.gpr[8], 0x10ADu) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
        EXPECT_EQ(psx_netplay_sim_tick(), r.load + 1) << err;
        break;
      case Ring::kStaleNoLoad:
        EXPECT_NE(err.find(stale), std::string::npos) << err;
        EXPECT_NE(err.find("drop poison; no fallback (abort)\n"), std::string::npos) << err;
        EXPECT_NE(err.find("tip-extend SNAP-STALE: no safe fallback"), std::string::npos) << err;
        EXPECT_FALSE(rbe_snap_ring_has(g_rbs.snaps, k)) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
        break;
    }
    // Loaded every time: the machine waits for its resume (outside the
    // episode once it ended).
    EXPECT_TRUE(g_rbs.pending_resume_valid) << err;
    psx_netplay_shutdown();
  }
}

// While a verified tip is held, a seat's real input of the tip itself may
// still be missing (lost on the way) while its inputs of the ticks after
// it are here: the first of them that differs from the tip's guess is
// folded into the held episode at once, its inputs up to it promoted.
TEST_F(NetplayDriver, RollbackHeldTipFoldsTheFirstChangedInputAheadOfIt) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  const uint32_t g = hold_until_predicted(peer);  // the peer held: g and on guessed here
  ASSERT_NE(g, 0u);
  const uint32_t sim = psx_netplay_sim_tick();  // the driver stays here
  // The tip held over g, this seat the episode's leader.
  begin_test_episode(true, g - 2, g - 6, g, 1);
  znet_rb_seal_inputs(g_rbs.rb, g - 6, g);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  // The peer's next three inputs reach this seat and are lost (the ring
  // cleared once they were acknowledged); later bundles repeat only the
  // last two of them, so the tip's input stays missing.
  peer.lead = 64;
  peer.hold = false;
  auto step_peer = [&] {
    const uint32_t t = znet_session_sim_tick(peer.session);
    for (int i = 0; i < 200 && znet_session_sim_tick(peer.session) == t; ++i) {
      peer.step();
      psx_netplay_wait_recv(1);
    }
  };
  auto take_inputs = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    znet_session_pump(g_np.session);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    znet_session_pump(peer.session);
  };
  for (int i = 0; i < 3; ++i) step_peer();
  take_inputs();
  znet_session_clear_remote_inputs(g_np.session);
  // Then the same pad up to the tick after this seat's, then a press.
  ZNetInputEntry e{};
  for (int i = 0; i < 40 && !znet_session_peek_remote_input(g_np.session, 1, np_sched_wire_for_sim(sim + 1), &e);
       ++i) {
    step_peer();
    take_inputs();
  }
  peer.buttons = 0xBFFF;
  for (int i = 0; i < 3; ++i) {
    step_peer();
    take_inputs();
  }
  peer.hold = true;
  const bool tip_missing = !znet_session_peek_remote_input(g_np.session, 1, np_sched_wire_for_sim(g), &e);
  uint32_t edge = 0;
  for (uint32_t t = g + 1; t < g + 40 && !edge; ++t)
    if (znet_session_peek_remote_input(g_np.session, 1, np_sched_wire_for_sim(t), &e) &&
        np_entry_pad(&e).buttons != 0xFFFF)
      edge = t;
  ZNetInputFrame guess{};
  const bool guessed = znet_ih_get(&g_np.hist, 1, g, &guess) && guess.invented;
  testing::internal::CaptureStderr();
  np_rollback_reconcile_wire();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tip_missing) << err;
  ASSERT_TRUE(guessed) << err;
  ASSERT_GT(edge, sim) << err;
  EXPECT_NE(err.find("kestralon: rb tip-hold coalesce-ahead tip=" + std::to_string(g) + " edge=" +
                     std::to_string(edge) + " slot=1 tip_btn=ffff"),
            std::string::npos)
      << err;
  EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), edge) << err;
  EXPECT_NE(err.find("rb tip-extend rereplay DEFER epoch=8 mismatch=" + std::to_string(edge)), std::string::npos)
      << err;
  for (uint32_t t = g + 1; t <= edge; ++t) {
    ZNetInputFrame f{};
    EXPECT_TRUE(znet_ih_get(&g_np.hist, 1, t, &f) && f.valid && !f.invented) << t;
  }
  ZNetInputFrame f{};
  ASSERT_TRUE(znet_ih_get(&g_np.hist, 1, edge, &f));
  EXPECT_EQ(f.buttons, 0xBFFF);
  EXPECT_EQ(psx_netplay_rb_tip_holding(), 1) << err;
}

}  // namespace
}  // namespace netplay_driver_test
