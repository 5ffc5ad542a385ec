// Episodes that end in live play at once, run whole against a library peer
// that comes out of every episode as the driver does: a short episode from
// a peer's frontier and a heal keyframe after media, each verified, go live
// without an ownership chain; the heal ends there, its fork kept live.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "net/game/netplay_driver_fixture.h"
#include "net/game/netplay_snap_ring.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rb.h"

using namespace netplay_driver_test;

namespace {

bool no_load(void*, uint32_t) { return true; }
int no_advance(void*) { return 0; }
bool idle_row(void*, int, uint32_t, ZNetInputFrame*) { return false; }

// A guest answers the host's keyframe probe with a match only once it holds
// the keyframe as its own: the host then sends nothing and this machine
// loads what it installed. When the copy it installs cannot be allocated the
// answer is a miss (the host sends the keyframe instead) and nothing is
// installed; with room again the same probe matches and installs. Checked in
// a fresh process whose address space leaves no room for the 64 MiB copy.
TEST(RollbackMediaKeyframe, AProbeWhoseCopyCannotBeMadeIsAMiss) {
  // The child's exit code: 0 when every step held, else the failed step.
  auto child = []() -> int {
    constexpr uint32_t kLoad = 96;
    constexpr std::size_t kBytes = 64u << 20;
    RbeSnapRing* ring = rbe_snap_ring_create(40);
    ZNetRbConfig cfg{};
    cfg.seat_count = 2;
    ZNetRbHostCallbacks cb{};
    cb.load_state = no_load;
    cb.advance_sim = no_advance;
    cb.get_input_row = idle_row;
    g_rbs = PsxNetplayRbState{};
    g_rbs.rb = znet_rb_create(&cfg, &cb);
    g_rbs.snaps = ring;
    g_rbs.bound = true;
    g_rbs.media_kf_episode = true;
    g_rbs.episode_load_tick = kLoad;
    auto* blob = static_cast<uint8_t*>(std::malloc(kBytes));
    if (!ring || !g_rbs.rb || !blob) return 2;
    for (std::size_t i = 0; i < kBytes; ++i) blob[i] = static_cast<uint8_t>(i * 131u >> 3);
    const uint32_t crc = znet_checksum(blob, kBytes);
    if (!rbe_snap_ring_store(ring, kLoad, blob, kBytes)) return 3;
    // The address space as it is plus 8 MiB (soft limit only, so it can be
    // lifted again).
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    while (status >> key && key != "VmSize:") status.ignore(1 << 12, '\n');
    status >> kib;
    if (kib == 0) return 4;
    struct rlimit old {};
    if (getrlimit(RLIMIT_AS, &old) != 0) return 5;
    const struct rlimit tight = {static_cast<rlim_t>(kib + 8 * 1024) * 1024, old.rlim_max};
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 5;
    const int starved = psx_netplay_rb_media_kf_probe_match(static_cast<uint32_t>(kBytes), crc);
    if (starved != 0) return 6;  // a match while nothing was installed
    if (g_rbs.media_kf_ready || g_rbs.pin.valid) return 7;
    if (setrlimit(RLIMIT_AS, &old) != 0) return 8;
    if (psx_netplay_rb_media_kf_probe_match(static_cast<uint32_t>(kBytes), crc) != 1) return 9;
    if (!g_rbs.media_kf_ready || !netplay_rb_pin_holds(&g_rbs.pin, kLoad)) return 10;
    return 0;
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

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
