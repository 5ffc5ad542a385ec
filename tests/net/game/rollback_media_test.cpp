// Episodes that end in live play at once, run whole against a library peer
// that comes out of every episode as the driver does: a short episode from
// a peer's frontier and a heal keyframe after media, each verified, go live
// without an ownership chain; the heal ends there, its fork kept live.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/game/netplay_driver_fixture.h"

using namespace netplay_driver_test;

namespace {

constexpr uint32_t kResumePc = 0x80010000u;

// What the peer saw of the driver's episode.
struct Mirror {
  uint8_t begin_flags = 0;
  bool begin_seen = false, probe_seen = false;
  int probe_answer = 1;  // a keyframe probe answered as a match (1) or a miss (0)
};

// The peer's side of an episode the driver leads: it seals its own rows of
// the span, answers a keyframe probe, and sends back the driver's baseline
// and POST as its own (its machine came out the same).
void mirror_step(Peer& peer, Mirror& m) {
  ZNetSession* s = peer.session;
  znet_session_pump(s);
  uint32_t e = 0, base = 0, target = 0, first = 0;
  uint8_t seat = 0;
  ZNetInputFrame rows[24];
  int n = 24;
  while (znet_session_take_rb_seal_rows(s, &e, &base, &target, &seat, &first, rows, &n)) {
    for (int i = 0; i < n; ++i) {
      ZNetInputFrame own{};
      if (znet_ih_get(&g_np.hist, 1, base + first + static_cast<uint32_t>(i), &own) && own.valid) rows[i] = own;
    }
    znet_session_send_rb_seal_rows(s, e, base, target, 1, first, rows, n);
    n = 24;
  }
  uint32_t load = 0, dig = 0, ready = 0, av = 0, aux = 0;
  while (znet_session_take_rb_baseline(s, &e, &load, &dig, &ready, &av, &aux))
    znet_session_send_rb_baseline(s, e, load, dig, 1, av, aux);
  uint32_t tip = 0;
  uint8_t flag = 0;
  while (znet_session_take_rb_post(s, &e, &tip, &dig, &av, &flag)) znet_session_send_rb_post(s, e, tip, dig, av, 1);
  uint32_t w0, w1, w2, w3;
  uint8_t slot, kind, flags;
  while (znet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
    if (kind == 1) {
      m.begin_seen = true;
      m.begin_flags = flags;
    }
  uint8_t op, arg;
  uint32_t size, value;
  if (znet_session_state_probe_pending(s, &op, &arg, &size, &value)) {
    m.probe_seen = true;
    znet_session_state_probe_reply(s, m.probe_answer);
  }
  int from = -1;
  const uint8_t* data = nullptr;
  if (znet_session_state_take_ready_from(s, &from, &op, &arg, &data, &size)) znet_session_state_finish_from(s, from, 0);
}

// No machine runs here: a bound CPU block at a resume point, a loader that
// takes the fixture's snapshots (a load leaves the CPU at the resume
// point), and the integrity words a keyframe needs.
struct Machine {
  CPUState cpu{};
  Machine() {
    NetplayStateLink link = netplay_state();
    link.load_buffer = [](const uint8_t* bytes, std::size_t size, uint32_t, uint32_t, CPUState* c) {
      if (size == 0 || bytes[0] != 0xA5) return 0;
      c->pc = kResumePc;
      return 1;
    };
    link.validate_snapshot = accept_fixture_snapshots;
    netplay_state_link_install(&link);
    cpu.pc = kResumePc;
    psx_netplay_bind_cpu(&cpu);
    g_rbs.b.bios_checksum = 0x1234u;
    g_rbs.b.entry_pc = kResumePc;
  }
  ~Machine() {
    psx_netplay_bind_cpu(nullptr);
    netplay_state_link_install(nullptr);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs the driver's episode against the mirroring peer until it ends;
  // gives what was printed.
  std::string run_episode(Peer& peer, Mirror& m) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4000 && psx_netplay_rb_active(); ++i) {
      mirror_step(peer, m);
      psx_netplay_pump();
      if (psx_netplay_is_resimulating()) psx_netplay_rb_pump();
      if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
      // The loaded machine resumes at once (there is no scheduler here to
      // jump back into).
      if (psx_netplay_rb_active()) g_rbs.pending_resume_valid = false;
      psx_netplay_wait_recv(1);
    }
    return testing::internal::GetCapturedStderr();
  }
};

// A short episode reopened at a peer's frontier (the forced load a NACK
// leaves) says so when it begins, and once verified goes live at once:
// whatever the confirmed inputs past its tip, no ownership chain follows.
TEST_F(NetplayDriver, RollbackLightEpisodeFromAPeersFrontierGoesLiveOnceVerified) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  Machine machine;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 12;
  ASSERT_TRUE(store_snapshot(load));
  g_rbs.force_load = load;
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(load + 1, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  const uint32_t tip = znet_rb_get_target_tick(g_rbs.rb);
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), load);
  EXPECT_EQ(tip, load + 4);
  EXPECT_NE(err.find("kestralon: rb begin peer-ahead light CAP target "), std::string::npos) << err;
  EXPECT_NE(err.find(" light=1 "), std::string::npos) << err;
  EXPECT_TRUE(g_rbs.peer_ahead_light_episode);

  Mirror m;
  err = machine.run_episode(peer, m);
  ASSERT_EQ(psx_netplay_rb_active(), 0) << err.substr(0, 6000);
  EXPECT_NE(err.find("kestralon: rb peer-ahead light tip=" + std::to_string(tip) + " frontier="), std::string::npos)
      << err.substr(0, 6000);
  EXPECT_NE(err.find("(peer-ahead light) \u2014 no TipHold"), std::string::npos) << err.substr(0, 6000);
  EXPECT_NE(err.find("kestralon: rb commit epoch="), std::string::npos);
  EXPECT_EQ(err.find("kestralon: rb ownership chain"), std::string::npos) << err.substr(0, 6000);
  EXPECT_FALSE(g_rbs.peer_ahead_light_episode);

  // An ordinary episode after it is no light one.
  ASSERT_TRUE(store_snapshot(load + 2));
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 3, 1), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" light=0 "), std::string::npos) << err;
  EXPECT_FALSE(g_rbs.peer_ahead_light_episode);
  testing::internal::CaptureStderr();
  rb_abort_episode("test: done");
  testing::internal::GetCapturedStderr();
}

// A heal keyframe after media (asked for while the lockstep after the media
// holds): the host's keyframe offered and matched, loaded, the empty span
// verified; then play goes live at the tip with no ownership chain, and the
// heal ends there: its fork is kept live (the platform runs media apart)
// with the desync hold and the keyframe stream.
TEST_F(NetplayDriver, RollbackHealKeyframeEpisodeGoesLiveAndKeepsItsForkLive) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  Machine machine;
  const uint32_t sim = psx_netplay_sim_tick();
  for (uint32_t t : {sim - 20, sim - 10}) ASSERT_TRUE(store_snapshot(t));
  RbFmvState& f = g_rbs.fmv;
  f.media_end = f.media_hi = sim - 40;
  f.media_lo = sim - 70;
  f.settle_until = sim - 16;
  f.lockstep_until = sim + 140;
  const uint32_t fork = sim - 5;
  testing::internal::CaptureStderr();
  psx_netplay_rb_request_post_fmv_heal();
  const int begun = psx_netplay_rb_begin_rewind(fork, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  ASSERT_EQ(znet_rb_get_target_tick(g_rbs.rb), load);
  ASSERT_TRUE(f.heal_kf);

  Mirror m;
  err = machine.run_episode(peer, m);
  ASSERT_EQ(psx_netplay_rb_active(), 0) << err.substr(0, 6000);
  EXPECT_TRUE(m.begin_seen && (m.begin_flags & 4u) != 0);
  EXPECT_TRUE(m.probe_seen);
  EXPECT_NE(err.find("kestralon: rb MEDIA-KF hash match load=" + std::to_string(load)), std::string::npos)
      << err.substr(0, 6000);
  EXPECT_NE(err.find("kestralon: rb post-FMV heal KF tip=" + std::to_string(load) + " frontier="), std::string::npos)
      << err.substr(0, 6000);
  EXPECT_NE(err.find("(post-FMV heal KF) \u2014 no TipHold"), std::string::npos) << err.substr(0, 6000);
  EXPECT_EQ(err.find("kestralon: rb ownership chain"), std::string::npos) << err.substr(0, 6000);
  // Ended at the verified tip: the fork kept live from there.
  EXPECT_FALSE(f.heal_kf);
  EXPECT_TRUE(f.platform_nondet);
  EXPECT_EQ(f.platform_keep_tick, load);
  EXPECT_EQ(f.heal_fork_tick, fork);
  EXPECT_TRUE(f.desync_hold);
  EXPECT_NE(err.find("(post-FMV heal KF Live)"), std::string::npos) << err.substr(0, 6000);
}

}  // namespace
