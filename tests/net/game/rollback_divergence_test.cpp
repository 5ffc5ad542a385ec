// A rollback match's divergence evidence: a peer's digest of a run of a tick
// that no longer stands (one run on a guess, or one the peer ran again) must
// neither take the match's one first-divergence report nor hold the hash
// confirmation back for good.
#include <string>

#include "net/game/netplay_driver_fixture.h"

namespace netplay_driver_test {
namespace {

// Digests noted by hand (no machine runs here): this player's own, and the
// peer's sent as its frame commits.
struct Digests {
  Peer& peer;
  void both(uint32_t t, uint32_t d) const { apart(t, d, d); }
  void apart(uint32_t t, uint32_t local, uint32_t remote) const {
    znet_hc_note_local(&g_np.hc, t, local);
    znet_session_send_rb_frame_commit(peer.session, t, remote);
  }
};

// Runs the match (the peer a rollback player) until the simulation reaches
// `until`, the driver draining the peer's digests on the way.
void run_to(Peer& peer, uint32_t until) {
  const PsxNetPad local{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  for (int i = 0; i < 20000 && psx_netplay_sim_tick() < until; ++i) {
    peer.step();
    if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&local);
    if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
    psx_netplay_wait_recv(1);
  }
}

void settle(Peer& peer) {
  for (int i = 0; i < 50; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
}

// The first divergence is reported once per match. The peer's digest of
// tick 5 is of a run it then repeated (its digest of the re-run follows, a
// few ticks late): reported at once, it would be the match's one report,
// and the lasting divergence from tick 30 on would never be told.
TEST_F(NetplayDriver, RollbackAStaleDigestDoesNotTakeTheFirstDivergenceReport) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 4));
  const Digests d{peer};
  testing::internal::CaptureStderr();
  for (uint32_t t = 0; t < 5; ++t) d.both(t, 0x1000 + t);
  d.apart(5, 0x1005, 0xDEAD0005u);  // the peer's run of tick 5 it set aside
  run_to(peer, psx_netplay_sim_tick() + 6);
  settle(peer);
  uint32_t t = 0, l = 0, p = 0;
  ASSERT_TRUE(znet_hc_peek_mismatch(&g_np.hc, &t, &l, &p)) << "the stale digest was not seen";
  EXPECT_EQ(t, 5u);
  // Its re-run's digest replaces it, and the ticks after it agree.
  znet_session_send_rb_frame_commit(peer.session, 5, 0x1005);
  for (uint32_t k = 6; k < 30; ++k) d.both(k, 0x1000 + k);
  settle(peer);
  ASSERT_EQ(psx_netplay_resolved_through(), 29u);
  // From tick 30 on the machines are apart for good.
  for (uint32_t k = 30; k < 34; ++k) d.apart(k, 0x1000 + k, 0xBAD00000u + k);
  run_to(peer, psx_netplay_sim_tick() + 60);
  settle(peer);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::size_t report = err.find("kestralon: rb FIRST CORE DIVERGE sim=");
  ASSERT_NE(report, std::string::npos) << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
  const std::string lasting = "kestralon: rb FIRST CORE DIVERGE sim=30 local=0000101e peer=bad0001e";
  EXPECT_EQ(err.compare(report, lasting.size(), lasting), 0) << err.substr(report, 200);
  EXPECT_EQ(err.find("FIRST CORE DIVERGE", report + 40), std::string::npos) << "reported once";
}

// A peer's digest of a run it set aside whose re-run's digest never comes
// (lost, or overtaken by the older one on the link) stands as a mismatch
// no episode repairs: with 16 later ticks digested alike it is set aside,
// and the confirmation goes on. Kept, it would hold the confirmation below
// it for the rest of the match (every later load unconfirmed, no silent
// promotion, no deferred correction dropped as covered) and report a
// divergence the machines do not have.
TEST_F(NetplayDriver, RollbackASupersededPeerDigestIsSetAside) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 4));
  const Digests d{peer};
  testing::internal::CaptureStderr();
  for (uint32_t t = 0; t < 5; ++t) d.both(t, 0x1000 + t);
  d.apart(5, 0x1005, 0xDEAD0005u);
  for (uint32_t k = 6; k < 30; ++k) d.both(k, 0x1000 + k);
  run_to(peer, psx_netplay_sim_tick() + 4);
  settle(peer);
  EXPECT_EQ(psx_netplay_resolved_through(), 29u) << "the confirmation stayed below the superseded digest";
  EXPECT_EQ(psx_netplay_hash_confirm_through(20), 1);
  // Later ticks are confirmed as they come.
  for (uint32_t k = 30; k < 40; ++k) d.both(k, 0x1000 + k);
  run_to(peer, psx_netplay_sim_tick() + 60);
  settle(peer);
  EXPECT_EQ(psx_netplay_resolved_through(), 39u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb hash_confirm set aside tick=5 (later ticks alike) \xE2\x86\x92 resolved=29"),
            std::string::npos)
      << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
  const std::size_t report = err.find("FIRST CORE DIVERGE");
  EXPECT_EQ(report, std::string::npos) << err.substr(report == std::string::npos ? 0 : report, 300);
}

}  // namespace
}  // namespace netplay_driver_test
