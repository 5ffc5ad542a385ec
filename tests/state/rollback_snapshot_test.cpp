// Rollback's snapshots on a real machine: a ring snapshot restores the
// machine exactly, and a peer's media keyframe goes through the whole
// loader's check before it becomes the episode's snapshot (a refused one
// aborts the episode and leaves everything as it was). A snapshot counts as
// a replayed tick's only when a replayed tick asked for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/game/netplay_snap_ring.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_rb.h"
#include "state/state_core_link.h"
#include "state_test_util.h"

namespace {

using namespace state_test;

bool no_load(void*, uint32_t) { return true; }
int no_advance(void*) { return 0; }
bool idle_row(void*, int, uint32_t, ZNetInputFrame*) { return false; }

class RollbackSnapshots : public testing::Test {
 protected:
  static void SetUpTestSuite() { boot("colour_bars_forever.rom", 12 * 564480ull); }
  void SetUp() override {
    state_core_link_install();
    ring_ = rbe_snap_ring_create(40);
    ZNetRbConfig cfg{};
    cfg.seat_count = 2;
    ZNetRbHostCallbacks cb{};
    cb.load_state = no_load;
    cb.advance_sim = no_advance;
    cb.get_input_row = idle_row;
    g_rbs = PsxNetplayRbState{};
    g_rbs.rb = znet_rb_create(&cfg, &cb);
    g_rbs.snaps = ring_;
    g_rbs.bound = true;
    g_rbs.b.bios_checksum = bios();
    g_rbs.b.entry_pc = kEntry;
    g_rbs.media_kf_episode = true;
    g_rbs.episode_load_tick = 96;
  }
  void TearDown() override {
    netplay_rb_pin_free(&g_rbs.pin);
    znet_rb_destroy(g_rbs.rb);
    rbe_snap_ring_destroy(ring_);
    g_rbs = PsxNetplayRbState{};
  }
  RbeSnapRing* ring_ = nullptr;
};

TEST_F(RollbackSnapshots, ARingSnapshotRestoresTheMachineExactly) {
  const std::string before = machine_hash();
  ASSERT_TRUE(netplay_snap_ring_save(ring_, 32, ktb_cpu(), bios(), kEntry));
  psx_write_word(0x80100000u, psx_read_word(0x80100000u) ^ 0xA5A5A5A5u);
  ASSERT_NE(machine_hash(), before);
  ASSERT_EQ(netplay_snap_ring_load(ring_, 32, ktb_cpu(), bios(), kEntry), 1);
  EXPECT_EQ(machine_hash(), before);
  EXPECT_EQ(netplay_snap_ring_load(ring_, 33, ktb_cpu(), bios(), kEntry), 0);  // no such tick
}

TEST_F(RollbackSnapshots, AKeyframeOfAnotherBuildIsRejectedAndTheEpisodeAborts) {
  const std::vector<uint8_t> good = snapshot(true);
  std::vector<uint8_t> other = good;
  wr32(&other[16], rd32(&other[16]) ^ 1u);  // the codegen hash of another build
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);  // a whole header, a short last section
  const std::string machine = machine_hash();
  for (const std::vector<uint8_t>* bad : {&other, &cut}) {
    g_rbs.media_kf_ready = false;
    g_rbs.media_kf_episode = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(psx_netplay_rb_media_kf_on_ready(bad->data(), static_cast<uint32_t>(bad->size())));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestralon: rb MEDIA-KF install reject load=96 bytes=" + std::to_string(bad->size()) + " — "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestralon: rb episode ABORT — MEDIA-KF install integrity reject"), std::string::npos) << log;
    EXPECT_FALSE(g_rbs.media_kf_ready);
    EXPECT_FALSE(g_rbs.pin.valid);
    EXPECT_FALSE(rbe_snap_ring_has(ring_, 96));
    EXPECT_EQ(machine_hash(), machine);
  }
  g_rbs.media_kf_episode = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(psx_netplay_rb_media_kf_on_ready(good.data(), static_cast<uint32_t>(good.size())));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kestralon: rb MEDIA-KF installed load=96 bytes=" + std::to_string(good.size())),
            std::string::npos)
      << log;
  EXPECT_TRUE(g_rbs.media_kf_ready);
  EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, 96));
  uint64_t size = 0;
  ASSERT_NE(rbe_snap_ring_peek(ring_, 96, &size), nullptr);
  EXPECT_EQ(size, good.size());
}

// A live tick's snapshot may still wait for its safe point when a peer's
// episode is followed in the middle of the next tick (the engine then
// replays). Saved then, it is still the live tick's: the ticks re-run live
// after the commit take their snapshots as the leader's do. Only a replayed
// tick's snapshot stands for its run.
TEST_F(RollbackSnapshots, OnlyAReplayedTicksSnapshotStandsForItsRun) {
  struct Case {
    uint32_t phase_at_request;  // the engine's phase when the tick ended
    uint32_t phase_at_save;     // and at the safe point
    uint32_t auth_through;      // the run that stands for its ticks
  };
  const Case cases[] = {
      {ZNET_RB_LIVE, ZNET_RB_BASELINE, 0},   // followed before the safe point
      {ZNET_RB_LIVE, ZNET_RB_LIVE, 0},       // an ordinary live snapshot
      {ZNET_RB_REPLAY, ZNET_RB_REPLAY, 48},  // a replayed tick
  };
  for (const Case& k : cases) {
    g_rbs.auth_snap_through = 0;
    g_rbs.media_kf_episode = false;
    znet_rb_set_phase(g_rbs.rb, k.phase_at_request);
    psx_netplay_rb_request_snap(48);
    ASSERT_TRUE(rb_snap_pending(48)) << "phase " << k.phase_at_request;
    znet_rb_set_phase(g_rbs.rb, k.phase_at_save);
    psx_netplay_rb_poll(ktb_cpu(), 0xBFC00000u);  // no match runs here: a resume point in the BIOS
    ASSERT_FALSE(rb_snap_pending(48)) << "saved at the safe point";
    EXPECT_TRUE(rbe_snap_ring_has(ring_, 48));
    EXPECT_EQ(g_rbs.auth_snap_through, k.auth_through) << "phases " << k.phase_at_request << "/" << k.phase_at_save;
    // Live again (the episode committed): the tick runs again and asks for
    // its snapshot unless a replay already stood for it.
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_LIVE);
    psx_netplay_rb_request_snap(48);
    EXPECT_EQ(rb_snap_pending(48), k.auth_through < 48) << "phases " << k.phase_at_request << "/" << k.phase_at_save;
    g_rbs.pending_save_valid = false;
  }
}

}  // namespace
