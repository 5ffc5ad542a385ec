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
  g_rbs.peer_ahead_force_load = load;
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(load + 1, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  const uint32_t tip = znet_rb_get_target_tick(g_rbs.rb);
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), load);
  EXPECT_EQ(tip, load + 4);
  EXPECT_NE(err.find("kestralon: rb begin peer-ahead light CAP target "), std::string::npos) << err;
  // (The begin line's light is the BEGIN's light-tip bit.)
  EXPECT_NE(err.find(std::string(" light=") + (znet_rb_recommend_light_tip(g_rbs.rb) ? "1 " : "0 ")), std::string::npos)
      << err;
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
  EXPECT_NE(err.find(std::string(" light=") + (znet_rb_recommend_light_tip(g_rbs.rb) ? "1 " : "0 ")), std::string::npos)
      << err;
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
  psx_netplay_rb_request_post_fmv_heal_kf();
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

// While media plays (here the display in 24-bit mode) the rollback side
// tells what the media devices do every 32 ticks, once per tick.
TEST_F(NetplayDriver, RollbackMediaLinesComeEveryThirtyTwoTicks) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 40));
  gpu_write_gp1(0x08000010u);  // 24-bit display
  testing::internal::CaptureStderr();
  run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 140; });
  const std::string err = testing::internal::GetCapturedStderr();
  gpu_write_gp1(0x08000000u);
  ASSERT_GE(psx_netplay_sim_tick(), 140u) << err.substr(0, 3000);
  for (uint32_t t : {64u, 96u, 128u}) {
    const std::string line = "kestralon: rb FMV media sim=" + std::to_string(t) + " depth24=1 mdec=";
    const std::size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << err.substr(0, 3000);
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "once per tick: " << line;
  }
  EXPECT_EQ(err.find("kestralon: rb FMV media sim=100 "), std::string::npos);
  EXPECT_NE(err.find("kestralon: rb FMV rewind-defer ON (depth24/mdec; no invent)"), std::string::npos);
}

}  // namespace
