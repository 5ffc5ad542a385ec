// Rollback's pieces that decide without a machine: which PCs a restored
// snapshot may resume at, which ticks get a snapshot, the FMV windows, the
// tip hold's end and the load tick an episode restores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "net/game/netplay_snap_ring.h"
#include "net/game/psx_netplay_rb_fmv.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_rb.h"

namespace {

constexpr uint32_t kRam = 0x200000;

TEST(RollbackResumePc, TheRuleRefusesVectorsOddAndLowAddresses) {
  struct Case {
    uint32_t pc;
    bool ok;
  };
  const Case cases[] = {
      {0x80000080u, false}, {0xBFC00180u, false}, {0x80000000u, false}, {0x80000048u, false},
      {0x00000000u, false}, {0x80010001u, false}, {0x80010002u, false}, {0x80000FFCu, false},
      {0x80000100u, false}, {0x00000FF0u, false}, {0x80200000u, false}, {0xBFC00000u, true},
      {0xBFC00184u, true},  {0x80001000u, true},  {0x801FFFFCu, true},  {0x00010000u, true},
      {0xA0010000u, true},
  };
  for (const Case& c : cases) EXPECT_EQ(netplay_rb_resume_pc_ok_in(c.pc, kRam), c.ok) << std::hex << c.pc;
  // With 8 MiB of RAM the first address past 2 MiB is fine.
  EXPECT_TRUE(netplay_rb_resume_pc_ok_in(0x80200000u, 0x800000));
}

TEST(RollbackResumePc, TheGamesPairedPointsFoldToOne) {
  EXPECT_EQ(netplay_rb_fold_pc(0x8006CD54u), 0x8006CDA0u);
  EXPECT_EQ(netplay_rb_fold_pc(0x8006CDA0u), 0x8006CDA0u);
  EXPECT_EQ(netplay_rb_fold_pc(0x800768C8u), 0x80076880u);
  EXPECT_EQ(netplay_rb_fold_pc(0x80076880u), 0x80076880u);
  EXPECT_EQ(netplay_rb_fold_pc(0x80010000u), 0x80010000u);
}

TEST(RollbackResumePc, PickTakesTheFirstQualifyingCandidateInOrder) {
  NetplayRbResumeCandidates c{};
  c.irq_check_pc = 0x80000080u;  // a vector: skipped
  c.sticky = 0;
  c.irq_resume_pc = 0x8006CD54u;
  c.ra = 0x80020000u;
  c.hint = 0xBFC00100u;
  c.cpu_pc = 0x80030000u;
  EXPECT_EQ(netplay_rb_pick_resume_pc_from(c, true, kRam), 0x8006CDA0u);  // folded
  // Before the session runs only the BIOS window qualifies, unfolded.
  EXPECT_EQ(netplay_rb_pick_resume_pc_from(c, false, kRam), 0xBFC00100u);
  c.hint = 0;
  EXPECT_EQ(netplay_rb_pick_resume_pc_from(c, false, kRam), 0u);  // a guest in RAM gets no tick-0 snapshot
  NetplayRbResumeCandidates none{};
  none.cpu_pc = 0x80000081u;
  EXPECT_EQ(netplay_rb_pick_resume_pc_from(none, true, kRam), 0u);
}

// ---- The snapshot schedule, driven as live play drives it: every pending
// tick is saved (a small buffer) into the ring.

struct Schedule {
  NetplayRbSnapSchedule s{};
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  NetplayRbSnapView v{};
  uint32_t fmv_dense = 0;
  Schedule(uint32_t interval, uint32_t dense) {
    s.interval = interval;
    s.dense = dense;
    v.engine = true;
    v.ordinary_cadence = true;
    v.fmv_interval = 2;
  }
  ~Schedule() { rbe_snap_ring_destroy(ring); }
  bool tick(uint32_t t) {
    if (!netplay_rb_snap_schedule_request(&s, ring, t, v, &fmv_dense)) return false;
    auto* b = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(b, &t, 4);
    rbe_snap_ring_store(ring, t, b, 4);
    return true;
  }
  std::set<uint32_t> held(uint32_t upto) const {
    std::set<uint32_t> out;
    for (uint32_t t = 0; t <= upto; ++t)
      if (rbe_snap_ring_has(ring, t)) out.insert(t);
    return out;
  }
};

TEST(RollbackSnapSchedule, LivePlayKeepsEverySixteenthTickAndTheLastEight) {
  Schedule sc(16, 8);
  for (uint32_t t = 0; t < 200; ++t) sc.tick(t);
  std::set<uint32_t> want;
  for (uint32_t t = 0; t < 200; t += 16) want.insert(t);
  for (uint32_t t = 199; want.size() < 13 + 8; --t)
    if (t % 16) want.insert(t);
  EXPECT_EQ(sc.held(300), want);
  // A multiple of the interval never enters the dense FIFO.
  for (uint32_t i = 0; i < sc.s.fifo_n; ++i) EXPECT_NE(sc.s.fifo[i] % 16, 0u);
}

TEST(RollbackSnapSchedule, IntervalOneKeepsEveryTickAndDenseZeroOnlyTheGrid) {
  Schedule every(1, 8);
  for (uint32_t t = 0; t < 30; ++t) EXPECT_TRUE(every.tick(t));
  EXPECT_EQ(every.s.fifo_n, 0u);
  Schedule grid(16, 0);
  for (uint32_t t = 0; t < 100; ++t) EXPECT_EQ(grid.tick(t), t % 16 == 0) << t;
}

TEST(RollbackSnapSchedule, ReplaysSnapshotEveryTickAndPinsAndWatermarksHold) {
  Schedule sc(16, 8);
  sc.v.auth_through = 150;
  EXPECT_FALSE(sc.tick(144));  // authoritative already
  sc.v.resimulating = true;
  EXPECT_TRUE(sc.tick(141));  // replay: below the watermark too
  sc.v.pin_valid = true;
  sc.v.pin_tick = 142;
  EXPECT_FALSE(sc.tick(142));  // the pinned tick is not taken again
  sc.v = NetplayRbSnapView{};
  sc.v.engine = true;
  sc.v.episode_active = true;
  sc.v.load_tick = 160;
  sc.v.ordinary_cadence = true;
  EXPECT_FALSE(sc.tick(160));  // the episode's load tick
}

TEST(RollbackSnapSchedule, TipHoldWithAgreedFloorGrowsTheFifoToTwentyFour) {
  Schedule sc(16, 8);
  sc.v.tip_holding = true;
  sc.v.agreed_valid = true;
  sc.v.agreed_lo = sc.v.agreed_hi = 100;
  sc.v.dense_floor = 100;
  for (uint32_t t = 101; t < 140; ++t) EXPECT_TRUE(sc.tick(t));
  EXPECT_EQ(sc.s.fifo_n, 24u);
  // Nothing above the agreed tick was evicted: 101..125 are all kept (112
  // as an interval snapshot, outside the FIFO).
  for (uint32_t t = 101; t <= 125; ++t) EXPECT_TRUE(rbe_snap_ring_has(sc.ring, t)) << t;
}

// A tick of the interval grid run while the tip is held stays in the ring
// once live play moves the dense window on after the hold, as it does on a
// peer that played it live: the peer's next load there finds it here too.
TEST(RollbackSnapSchedule, AGridTickRunInATipHoldOutlivesTheDenseWindow) {
  Schedule held(16, 8), live(16, 8);
  for (uint32_t t = 0; t < 140; ++t) {
    held.v.tip_holding = t > 90 && t < 110;  // the hold covers 96
    held.v.agreed_valid = held.v.tip_holding;
    held.v.agreed_lo = held.v.agreed_hi = 90;
    held.v.dense_floor = held.v.tip_holding ? 90 : 0;
    held.tick(t);
    live.tick(t);
  }
  EXPECT_TRUE(rbe_snap_ring_has(held.ring, 96));
  EXPECT_EQ(held.held(200), live.held(200));
}

TEST(RollbackSnapSchedule, MediaKeepsItsIntervalAndTheWindowAfterKeepsEveryTick) {
  Schedule sc(16, 8);
  sc.v.fmv_media = true;
  EXPECT_TRUE(sc.tick(500));
  EXPECT_FALSE(sc.tick(501));
  EXPECT_EQ(sc.fmv_dense, 500u);
  sc.v.fmv_media = false;
  sc.v.ordinary_cadence = false;
  EXPECT_TRUE(sc.tick(503));
  EXPECT_EQ(sc.fmv_dense, 503u);
}

// ---- FMV windows

struct Fmv {
  RbFmvState f{};
  ZNetHashConfirm hc{};
  Fmv() { znet_hc_reset(&hc); }
  void run(uint32_t from, uint32_t to, bool media) {
    for (uint32_t s = from; s <= to; ++s) rb_fmv_step(&f, RbFmvInput{s, media, &hc});
  }
};

TEST(RollbackFmv, MediaEndingAtThousandSettlesAt1024AndLocksStepTo1180) {
  Fmv m;
  m.run(900, 999, true);
  testing::internal::CaptureStderr();
  m.run(1000, 1000, false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kestralon: rb FMV settle until sim=1024 invent_hold=1180"), std::string::npos) << log;
  EXPECT_EQ(m.f.settle_until, 1024u);
  EXPECT_EQ(m.f.lockstep_until, 1180u);
  EXPECT_TRUE(rb_fmv_no_invent(&m.f, RbFmvInput{1179, false, &m.hc}));
  EXPECT_TRUE(rb_fmv_defer_rewind(&m.f, RbFmvInput{1023, false, &m.hc}, true));
  EXPECT_FALSE(rb_fmv_defer_rewind(&m.f, RbFmvInput{1024, false, &m.hc}, true));
  EXPECT_TRUE(rb_fmv_tick_unsafe(&m.f, 1024, false));
  EXPECT_FALSE(rb_fmv_tick_unsafe(&m.f, 1025, false));
  EXPECT_FALSE(rb_fmv_tick_unsafe(&m.f, 899, false));
  // While media plays a rewind waits only without media keyframes.
  EXPECT_FALSE(rb_fmv_defer_rewind(&m.f, RbFmvInput{950, true, &m.hc}, true));
  EXPECT_TRUE(rb_fmv_defer_rewind(&m.f, RbFmvInput{950, true, &m.hc}, false));
}

TEST(RollbackFmv, UnconfirmedCoresExtendTo1300ThenHoldAndCoolDown) {
  Fmv m;
  m.run(900, 999, true);
  testing::internal::CaptureStderr();
  m.run(1000, 1300, false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.f.lockstep_released);
  EXPECT_TRUE(m.f.desync_hold);
  EXPECT_GE(m.f.rewind_cooldown_until, 1900u);
  EXPECT_GE(m.f.lockstep_until, 1300u + 128);
  EXPECT_NE(log.find("; MAX unmatched"), std::string::npos);
  EXPECT_NE(log.find("kestralon: rb FMV lockstep EXTEND until=1181 sim=1180"), std::string::npos);
  // Armed at 1300, the hold expires 600 ticks later.
  m.run(1301, 1899, false);
  EXPECT_TRUE(m.f.desync_hold);
  m.run(1900, 1900, false);
  EXPECT_FALSE(m.f.desync_hold);
}

TEST(RollbackFmv, SixteenConfirmedTicksReleaseWithCoresMatched) {
  Fmv m;
  m.run(900, 999, true);
  m.run(1000, 1179, false);
  znet_hc_prime_after(&m.hc, 1196);  // confirmation reached 1196: 196 ticks past the end
  testing::internal::CaptureStderr();
  m.run(1180, 1180, false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.f.lockstep_released);
  EXPECT_FALSE(m.f.desync_hold);
  EXPECT_NE(log.find("; cores matched"), std::string::npos) << log;
  EXPECT_EQ(m.f.lockstep_until, 1180u + 64);
}

// Heals after media: when a keyframe heal may be asked for, and the refusal
// of a fork healed over and over.
TEST(RollbackFmv, HealIsEligibleFromTheMediaEndUntilTheLockstepRelease) {
  Fmv m;
  m.run(900, 999, true);
  m.run(1000, 1000, false);  // ended at 1000: lockstep to 1180, not released
  struct Case {
    uint32_t sim;
    bool media, media_kf, session, want;
  } cases[] = {
      {1100, false, true, true, true},   {1364, false, true, true, true},  // end + 364
      {1365, false, true, true, false},  {5000, false, true, false, true},  // no session: always
      {1100, true, true, true, false},   {1100, false, false, true, false},  // media now / keyframes off
  };
  for (const Case& c : cases)
    EXPECT_EQ(rb_fmv_heal_eligible(&m.f, c.sim, c.media, c.media_kf, c.session), c.want) << "sim " << c.sim;
  m.f.lockstep_until = 1400;  // extended past end + 364: 64 ticks beyond it
  EXPECT_TRUE(rb_fmv_heal_eligible(&m.f, 1464, false, true, true));
  EXPECT_FALSE(rb_fmv_heal_eligible(&m.f, 1465, false, true, true));
  m.f.lockstep_released = true;
  EXPECT_FALSE(rb_fmv_heal_eligible(&m.f, 1200, false, true, true));
  m.f.heal_sticky_until = 2000;  // a sticky heal, until its end
  EXPECT_TRUE(rb_fmv_heal_eligible(&m.f, 1999, false, true, true));
  EXPECT_FALSE(rb_fmv_heal_eligible(&m.f, 2000, false, true, true));
  // A sticky heal keeps invention off while a peer runs ahead.
  EXPECT_TRUE(rb_fmv_no_invent(&m.f, RbFmvInput{1999, false, &m.hc, true}));
  EXPECT_FALSE(rb_fmv_no_invent(&m.f, RbFmvInput{1999, false, &m.hc, false}));
  EXPECT_FALSE(rb_fmv_no_invent(&m.f, RbFmvInput{2000, false, &m.hc, true}));
  m.f.desync_hold = true;
  EXPECT_TRUE(rb_fmv_heal_eligible(&m.f, 9000, false, true, true));

  // A request: only when eligible; not after four heals of one fork unless
  // the platform is known to run media apart.
  RbFmvState f{};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rb_fmv_request_heal(&f, 100, false, true, true));
  f.desync_hold = true;
  EXPECT_TRUE(rb_fmv_request_heal(&f, 100, false, true, true));
  f.request_heal = false;
  f.heal_loop_fork = 90;
  f.heal_loop_count = 4;
  EXPECT_FALSE(rb_fmv_request_heal(&f, 100, false, true, true));
  EXPECT_FALSE(f.request_heal);
  f.platform_nondet = true;
  EXPECT_TRUE(rb_fmv_request_heal(&f, 100, false, true, true));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kestralon: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=0 loop=4 "
                     "platform=1)"),
            std::string::npos)
      << log;
  // A span wants a keyframe in the window after media or with a heal due.
  EXPECT_TRUE(rb_want_heal_kf(&f, 5000, 5001, false, true));
  EXPECT_FALSE(rb_want_heal_kf(&f, 5000, 5001, false, false));
  RbFmvState quiet{};
  EXPECT_FALSE(rb_want_heal_kf(&quiet, 5000, 5001, false, true));
  EXPECT_TRUE(rb_want_heal_kf(&quiet, 5000, 5001, true, true));
}

// A fork that heals do not cure: kept live with the desync hold (which
// does not expire meanwhile) and a keyframe stream, or accepted for good.
TEST(RollbackFmv, PlatformNondeterminismKeepsTheForkLiveOrAcceptsIt) {
  Fmv m;
  testing::internal::CaptureStderr();
  rb_fmv_platform_enter(&m.f, 0xFFFFFF00u, 0, 0xFFFFFF00u, "test");
  EXPECT_EQ(m.f.heal_sticky_until, 0xFFFFFFFFu);  // saturates
  EXPECT_EQ(m.f.lockstep_until, 0xFFFFFFFFu);
  EXPECT_EQ(m.f.heal_fork_tick, 0xFFFFFF00u);  // the tip when no fork is named

  RbFmvState& f = m.f;
  rb_fmv_reset(&f);
  f.rewind_cooldown_until = 2500;
  f.request_heal = true;
  rb_fmv_platform_enter(&f, 1990, 1991, 2000, "heal loop storm");
  EXPECT_TRUE(f.platform_nondet);
  EXPECT_TRUE(f.desync_hold);
  EXPECT_EQ(f.desync_arm_sim, 2000u);
  EXPECT_EQ(f.platform_keep_tick, 1990u);
  EXPECT_EQ(f.heal_sticky_until, 2290u);
  EXPECT_EQ(f.heal_fork_tick, 1991u);
  EXPECT_EQ(f.platform_kf_next_sim, 2016u);
  EXPECT_EQ(f.rewind_cooldown_until, 0u);
  EXPECT_FALSE(f.request_heal);
  // The hold armed at 2000 does not expire at 2600 while the platform is
  // marked; without the mark it would.
  m.run(2600, 2600, false);
  EXPECT_TRUE(f.desync_hold);

  rb_fmv_platform_accept(&f, &m.hc, 2610, 1991, "KF stream limit at stale tip+1");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.platform_accepted_fork, 1991u);
  EXPECT_FALSE(f.platform_nondet);
  EXPECT_FALSE(f.desync_hold);
  EXPECT_EQ(f.heal_sticky_until, 0u);
  EXPECT_EQ(f.platform_keep_tick, 0u);
  EXPECT_EQ(znet_hc_resolved_through(&m.hc), 2610u);  // confirmation primed past the fork
  EXPECT_NE(log.find("kestralon: rb §114 platform nondet keep-live pin=1990 fork=1991 live=2000 — invent off until "
                     "rematch; KF stream iv=16 (heal loop storm)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kestralon: rb §115 platform fork accepted through=2610 fork=1991 (KF stream limit at stale tip+1)"),
            std::string::npos)
      << log;
}

// ---- Tip hold and load tick

TEST(RollbackTipHold, HoldsUntilTheLaterOfTipAndLivePlusRunway) {
  EXPECT_EQ(rb_tip_hold_until(100, 110, 24), 134u);
  EXPECT_EQ(rb_tip_hold_until(120, 110, 24), 144u);
  EXPECT_EQ(rb_tip_hold_until(100, 100, 0), 100u);
}

struct Ring {
  RbeSnapRing* r = rbe_snap_ring_create(40);
  explicit Ring(std::initializer_list<uint32_t> ticks) {
    for (const uint32_t t : ticks) {
      auto* b = static_cast<uint8_t*>(std::malloc(1));
      b[0] = 1;
      rbe_snap_ring_store(r, t, b, 1);
    }
  }
  ~Ring() { rbe_snap_ring_destroy(r); }
};

TEST(RollbackLoadTick, TheAgreedIntervalSnapshotIsChosen) {
  Ring ring{64, 80, 96, 112, 128, 133, 134, 135, 136, 137, 138, 139};
  RbLoadChoice c{};
  c.ring = ring.r;
  c.iv = 16;
  c.agreed_valid = true;
  c.agreed = c.agreed_lo = 96;
  uint32_t out = 0;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 96u);
  // An agreed tick older than the ring vouches for nothing in it: the
  // interval fallback decides (one interval below the newest snapshot).
  Ring gone{112, 128, 139};
  c.ring = gone.r;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 112u);
  // Inside the ring, a walk that finds nothing the agreed tick vouches for
  // gives no load at all.
  Ring off{100, 101, 139};
  c.agreed = c.agreed_lo = 100;
  c.ring = off.r;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 100u);
  c.agreed = c.agreed_lo = 102;
  EXPECT_FALSE(choose_load_tick_inner(c, 140, &out));
}

ZNetHashConfirm confirmed_through(uint32_t h);

// The choice asks the peers' RESOLVED gate about the bound it reached: a
// load above what the peers resolved waits (clamped to their watermark)
// until the gate opens by itself after 500 ms; within 300 ms of a tip-hold
// commit the bound is the engine's commit frontier instead.
TEST(RollbackLoadTick, ThePeersGateAndTheTipHoldHoldOffLowerTheBound) {
  Ring ring{64, 80, 96, 112, 128, 139};
  auto hc = confirmed_through(128);
  g_rbs = PsxNetplayRbState{};
  apply_peer_resolved(0b10, 1, 96);
  RbLoadChoice c{};
  c.ring = ring.r;
  c.iv = 16;
  c.hc = &hc;
  c.peer_resolved = g_rbs.peer_resolved_through;
  c.peer_gate = peer_resolved_gate_blocks;
  rb_choose_load_log_reset();
  testing::internal::CaptureStderr();
  uint32_t out = 0;
  c.now_ms = 1000;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 128u) << "hc_iv is the gate's floor";
  c.hc = nullptr;
  c.agreed_valid = true;
  c.agreed = c.agreed_lo = 128;
  c.now_ms = 1100;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 96u) << "held at the peers' watermark while the gate waits";
  c.now_ms = 1600;
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 128u) << "the gate opened after 500 ms";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb choose_load clamp 128\xE2\x86\x92" "96 (peer RESOLVED; hc_iv=0)\n"),
            std::string::npos)
      << err;
  // The hold-off: the engine's resolved-through tick bounds the choice.
  RbLoadChoice h{};
  h.ring = ring.r;
  h.iv = 16;
  h.agreed_valid = true;
  h.agreed = h.agreed_lo = 128;
  h.holdoff = true;
  h.engine_resolved = 112;
  h.peer_resolved = 112;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(choose_load_tick_inner(h, 140, &out));
  EXPECT_EQ(out, 112u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "kestralon: rb choose_load clamp 128\xE2\x86\x92" "112 (commit frontier; tip-hold agreed holdoff)\n"),
            std::string::npos);
  g_rbs = PsxNetplayRbState{};
}

TEST(RollbackLoadTick, PeersResolvedRaiseTheChoice) {
  Ring ring{64, 80, 96, 112, 128, 139};
  RbLoadChoice c{};
  c.ring = ring.r;
  c.iv = 16;
  c.agreed_valid = true;
  c.agreed = c.agreed_lo = 96;
  c.peer_resolved = 128;
  uint32_t out = 0;
  rb_choose_load_log_reset();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 128u);
  c.peer_gate = [](uint32_t, uint64_t) { return true; };  // the gate holds it at the peers' watermark: still 128
  ASSERT_TRUE(choose_load_tick_inner(c, 140, &out));
  EXPECT_EQ(out, 128u);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string raise = "kestralon: rb choose_load raise 96\xE2\x86\x92" "128 (agreed=96 hc_iv=0 hc_dense=0 peer_resolved=128)\n";
  ASSERT_NE(log.find(raise), std::string::npos) << log;
  EXPECT_EQ(log.find(raise, log.find(raise) + 1), std::string::npos) << "logged once per value\n" << log;
}

TEST(RollbackLoadTick, WithoutAnyWatermarkTheIntervalFallbackDecides) {
  Ring ring{16, 32};
  RbLoadChoice c{};
  c.ring = ring.r;
  c.iv = 16;
  uint32_t out = 0;
  ASSERT_TRUE(choose_load_tick_inner(c, 40, &out));
  // The fallback starts one interval below the newest snapshot.
  EXPECT_EQ(out, 16u);
  Ring only_zero{0};
  c.ring = only_zero.r;
  ASSERT_TRUE(choose_load_tick_inner(c, 40, &out));
  EXPECT_EQ(out, 0u);
  RbLoadChoice empty{};
  Ring none{};
  empty.ring = none.r;
  empty.iv = 16;
  EXPECT_FALSE(choose_load_tick_inner(empty, 40, &out));
}

TEST(RollbackLoadTick, DuringMediaTheWalkStartsJustBelowTheMismatch) {
  Ring ring{480, 490, 496, 498, 500};
  RbFmvState f{};
  f.was_in_fmv = true;
  f.media_lo = 400;
  f.media_hi = 501;
  RbMediaCrc crc[kRbMediaCrcEntries]{};
  crc[0] = RbMediaCrc{496, 10, 0x1234};
  RbLoadChoice c{};
  c.ring = ring.r;
  c.iv = 16;
  c.agreed_valid = true;
  c.agreed = c.agreed_lo = 480;
  c.media_kf = true;
  c.media_now = true;
  c.fmv = &f;
  c.fmv_iv = 2;
  c.media_crc = crc;
  c.media_crc_n = 1;
  uint32_t out = 0;
  rb_choose_load_log_reset();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(choose_load_tick_inner(c, 501, &out));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, 500u);  // the walk takes the newest on the media grid
  EXPECT_NE(log.find("kestralon: rb choose_load MEDIA-KF raise walk 480\xE2\x86\x92" "500 (mismatch=501 agreed=480 hc_iv=0)\n"),
            std::string::npos)
      << log;
}

}  // namespace

namespace {

TEST(RollbackWatermarks, ThePeersWatermarkIsTheLowestFrontierAndOnlyClampsLowerIt) {
  g_rbs = PsxNetplayRbState{};
  const uint32_t two = 0b110;  // seats 1 and 2
  apply_peer_resolved(two, 1, 120);
  EXPECT_EQ(apply_peer_resolved(two, 2, 90), 90u);
  EXPECT_EQ(apply_peer_resolved(two, 5, 200), 90u);  // a seat outside the mask is ignored
  ZNetHashConfirm hc{};
  testing::internal::CaptureStderr();
  realign_invalidate_evidence(50, &hc);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kestralon: rb realign evidence clamp tick=50"),
            std::string::npos);
  EXPECT_EQ(g_rbs.peer_resolved_through, 50u);
  EXPECT_EQ(apply_peer_resolved(two, 1, 40), 50u);  // never lowered by a report
  EXPECT_EQ(apply_peer_resolved(two, 1, 60), 50u);  // seat 2 is still at 50
  EXPECT_EQ(apply_peer_resolved(two, 2, 60), 60u);
  // With one peer seat a report from any seat is that peer's.
  g_rbs = PsxNetplayRbState{};
  EXPECT_EQ(apply_peer_resolved(0b10, 7, 33), 33u);
  g_rbs = PsxNetplayRbState{};
}

// A hash confirmation resolved through `h` (0: nothing confirmed yet).
ZNetHashConfirm confirmed_through(uint32_t h) {
  ZNetHashConfirm hc{};
  hc.primed = h != 0;
  hc.resolved_through = h;
  return hc;
}

TEST(RollbackWatermarks, LiveConfirmationRaisesTheAgreedTickToTheNewestConfirmedIntervalSnapshot) {
  constexpr uint64_t kNow = 10000;
  struct Case {
    const char* what;
    void (*setup)();
    uint32_t h;
    bool advances;
  };
  const Case cases[] = {
      {"plain live play", [] {}, 130, true},
      {"299 ms after a tip-hold commit", [] { g_rbs.post_tip_hold_holdoff_t0_ms = kNow - 299; }, 130, false},
      {"300 ms after a tip-hold commit", [] { g_rbs.post_tip_hold_holdoff_t0_ms = kNow - 300; }, 130, true},
      {"a tip hold", [] { g_rbs.tip_hold_until = 150; }, 130, false},
      {"a pending load", [] { g_rbs.pending_load_valid = true; }, 130, false},
      {"a pending resume", [] { g_rbs.pending_resume_valid = true; }, 130, false},
      {"a live realign", [] { g_rbs.live_realign_pending = true; }, 130, false},
      {"no agreed tick yet", [] { g_rbs.agreed_valid = false; }, 130, false},
      {"confirmation not past the agreed tick", [] {}, 96, false},
      {"confirmation short of the next interval snapshot", [] {}, 111, false},
      {"nothing confirmed", [] {}, 0, false},
  };
  for (const Case& c : cases) {
    Ring ring{96, 112, 128, 129};
    ZNetHashConfirm hc = confirmed_through(c.h);
    g_rbs = PsxNetplayRbState{};
    g_rbs.snaps = ring.r;
    g_rbs.b.hc = &hc;
    g_rbs.sched.interval = 16;
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = 96;
    c.setup();
    testing::internal::CaptureStderr();
    EXPECT_EQ(advance_agreed_watermark_from_hc(kNow), c.advances) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.advances) {
      // 129 is newer but off the interval grid; 128 is the one.
      EXPECT_EQ(g_rbs.agreed_through, 128u) << c.what;
      EXPECT_EQ(g_rbs.agreed_span_lo, 128u) << c.what;
      EXPECT_NE(err.find("kestralon: rb agreed ADVANCE 96\xE2\x86\x92" "128 (hc=130 live confirm)"), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(g_rbs.agreed_through, 96u) << c.what;
      EXPECT_EQ(err, "") << c.what;
    }
  }
  // A fork cap the agreed tick reaches is retired; one above it stays.
  for (const uint32_t cap : {120u, 200u}) {
    Ring ring{96, 112, 128, 129};
    ZNetHashConfirm hc = confirmed_through(130);
    g_rbs = PsxNetplayRbState{};
    g_rbs.snaps = ring.r;
    g_rbs.b.hc = &hc;
    g_rbs.sched.interval = 16;
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = 96;
    g_rbs.bl_fork_cap = cap;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(advance_agreed_watermark_from_hc(kNow));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rbs.bl_fork_cap, cap == 120u ? 0u : 200u);
    EXPECT_EQ(err.find("kestralon: rb fork cap 120 retired (agreed 128 live confirm)") != std::string::npos,
              cap == 120u);
  }
  g_rbs = PsxNetplayRbState{};
}

TEST(RollbackWatermarks, AnAgedOutAgreedTickIsHealed) {
  struct Case {
    const char* what;
    bool agreed_valid;
    uint32_t agreed, h;
    bool agreed_after_valid;
    uint32_t agreed_after;
    const char* line;  // "" when nothing is logged
  };
  const char* arrow = "\xE2\x86\x92";
  const std::string heal = std::string("kestralon: rb agreed HEAL 16") + arrow + "128 (aged out of ring; hc=130 oldest=96)";
  const std::string force = std::string("kestralon: rb agreed HEAL-FORCE 16") + arrow + "128 (hc=0 oldest=96)";
  const std::string boot = std::string("kestralon: rb agreed BOOTSTRAP 0") + arrow + "128 (hc=0 oldest=96)";
  const std::string boot_low = std::string("kestralon: rb agreed BOOTSTRAP 0") + arrow + "128 (hc=50 oldest=96)";
  const Case cases[] = {
      {"aged out, confirmation past it", true, 16, 130, true, 128, heal.c_str()},
      {"aged out, nothing confirmed", true, 16, 0, true, 128, force.c_str()},
      {"aged out, confirmation past it but older than the ring", true, 16, 50, true, 16, ""},
      {"no agreed tick, nothing confirmed", false, 0, 0, true, 128, boot.c_str()},
      {"no agreed tick, confirmation older than the ring", false, 0, 50, true, 128, boot_low.c_str()},
      {"no agreed tick, confirmation inside the ring", false, 0, 130, false, 0, ""},
      {"agreed snapshot still held", true, 112, 130, true, 112, ""},
      {"an older snapshot of the agreed span still held", true, 100, 130, true, 100, ""},
  };
  for (const Case& c : cases) {
    Ring ring{96, 112, 128, 129};
    ZNetHashConfirm hc = confirmed_through(c.h);
    g_rbs = PsxNetplayRbState{};
    g_rbs.snaps = ring.r;
    g_rbs.b.hc = &hc;
    g_rbs.sched.interval = 16;
    g_rbs.agreed_valid = c.agreed_valid;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = c.agreed;
    testing::internal::CaptureStderr();
    heal_agreed_watermark_if_aged_out(10000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rbs.agreed_valid, c.agreed_after_valid) << c.what;
    if (c.agreed_after_valid) {
      EXPECT_EQ(g_rbs.agreed_through, c.agreed_after) << c.what;
    }
    if (c.line[0])
      EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
    else
      EXPECT_EQ(err, "") << c.what;
  }
  // The newest interval snapshot never lowers an agreed tick above it.
  Ring ring{96, 112};
  g_rbs = PsxNetplayRbState{};
  g_rbs.snaps = ring.r;
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = 120;
  EXPECT_FALSE(raise_agreed_to_newest_interval_snap(96, 112, 16, "HEAL-FORCE", 0));
  EXPECT_EQ(g_rbs.agreed_through, 120u);
  Ring off_grid{97, 98};
  g_rbs.snaps = off_grid.r;
  g_rbs.agreed_valid = false;
  EXPECT_FALSE(raise_agreed_to_newest_interval_snap(97, 98, 16, "BOOTSTRAP", 0));
  EXPECT_TRUE(raise_agreed_to_newest_interval_snap(97, 98, 1, "BOOTSTRAP", 0));
  EXPECT_EQ(g_rbs.agreed_through, 98u);
  g_rbs = PsxNetplayRbState{};
}

TEST(RollbackWatermarks, ALoadAboveThePeersWatermarkWaitsAtMostHalfASecond) {
  g_rbs = PsxNetplayRbState{};
  EXPECT_FALSE(peer_resolved_gate_blocks(120, 1000));  // no peer watermark yet: nothing to wait for
  apply_peer_resolved(0b10, 1, 90);
  EXPECT_FALSE(peer_resolved_gate_blocks(90, 1000));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(peer_resolved_gate_blocks(120, 1000));
  EXPECT_TRUE(peer_resolved_gate_blocks(120, 1499));
  EXPECT_TRUE(peer_resolved_gate_blocks(120, 900));  // a clock that went back has not waited
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(peer_resolved_gate_blocks(120, 1500));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "kestralon: rb peer RESOLVED stall force \xE2\x80\x94 waited 500 ms want=120 peer=90"),
            std::string::npos);
  EXPECT_FALSE(peer_resolved_gate_blocks(130, 1600));  // open until the peers move on
  // A higher peer watermark closes the gate again for loads above it.
  apply_peer_resolved(0b10, 1, 100);
  EXPECT_TRUE(peer_resolved_gate_blocks(120, 2000));
  // Sticky: blocks without a timer until the peers have caught up.
  g_rbs.past_frontier_sticky = true;
  EXPECT_TRUE(peer_resolved_gate_blocks(120, 9000));
  EXPECT_FALSE(peer_resolved_gate_blocks(100, 9000));
  EXPECT_FALSE(g_rbs.past_frontier_sticky);
  g_rbs = PsxNetplayRbState{};
}

}  // namespace

namespace {

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A container: a 36-byte header and sections (id, flag, 64-bit length).
std::vector<uint8_t> container(int sections) {
  std::vector<uint8_t> v(36, 0xEE);
  for (int s = 1; s <= sections; ++s) {
    const uint32_t id = s == sections ? 16 : static_cast<uint32_t>(s);
    put32(v, id);
    put32(v, 0);
    put32(v, 2);
    put32(v, 0);
    v.push_back(static_cast<uint8_t>(0xA0 + s));
    v.push_back(0x0F);
  }
  return v;
}

TEST(RollbackSnapAudit, OneLinePerSnapshotWithEverySectionsChecksum) {
  std::string line;
  const std::vector<uint8_t> six = container(6);
  ASSERT_TRUE(netplay_snap_audit_line(six.data(), six.size(), 48, false, &line));
  EXPECT_EQ(line.rfind("L 48 1:", 0), 0u) << line;
  EXPECT_NE(line.find(" 2:"), std::string::npos);
  EXPECT_NE(line.find("=a20f"), std::string::npos);   // a small payload in hex
  EXPECT_EQ(line.find("=a60f"), std::string::npos);   // section 16 never
  EXPECT_NE(line.find(" 10:"), std::string::npos);    // ids in hex
  EXPECT_EQ(line.back(), '\n');
  ASSERT_TRUE(netplay_snap_audit_line(six.data(), six.size(), 7, true, &line));
  EXPECT_EQ(line[0], 'R');
  const std::vector<uint8_t> five = container(5);  // fewer than six sections
  EXPECT_FALSE(netplay_snap_audit_line(five.data(), five.size(), 1, false, &line));
  std::vector<uint8_t> cut = six;
  cut.pop_back();  // no walk ends exactly at the end
  EXPECT_FALSE(netplay_snap_audit_line(cut.data(), cut.size(), 1, false, &line));
}

}  // namespace

// ---- Episode rules

TEST(RollbackEpisode, EpochWordNamesTheSeatThatBeganIt) {
  // The third episode seat 1 begins, none followed in between.
  EXPECT_EQ(rb_epoch_word(3, 1), 25u);
  EXPECT_EQ(rb_epoch_word(1, 0), 8u);
  EXPECT_EQ(rb_epoch_word(2, -1), 16u);  // no local slot: seat bits 0
  EXPECT_EQ(rb_epoch_word(1, 9) & 7u, 1u);
}

TEST(RollbackEpisode, TargetStaysWithinTwentyFourTicksOfTheLoad) {
  EXPECT_EQ(rb_span_capped_target(96, 140), 120u);
  EXPECT_EQ(rb_span_capped_target(96, 120), 120u);
  EXPECT_EQ(rb_span_capped_target(96, 96), 96u);  // an empty span replays nothing
  EXPECT_EQ(rb_span_capped_target(96, 90), 96u);
}

TEST(RollbackEpisode, PostRoundTripIgnoresLongSamples) {
  EXPECT_EQ(rb_rtt_ema_update(0, 40), 40u);     // the first sample as is
  EXPECT_EQ(rb_rtt_ema_update(40, 80), 50u);    // (80 + 3*40) / 4
  EXPECT_EQ(rb_rtt_ema_update(40, 2001), 40u);  // above 2000 ms: ignored
  EXPECT_EQ(rb_rtt_ema_update(0, 2000), 2000u);
}

TEST(RollbackEpisode, WaitsRunOutAfterTheirLimitOnly) {
  EXPECT_FALSE(rb_wait_expired(0, 10000, 4000));  // never started
  EXPECT_FALSE(rb_wait_expired(1000, 4999, 4000));
  EXPECT_TRUE(rb_wait_expired(1000, 5000, 4000));
  EXPECT_FALSE(rb_wait_expired(6000, 5000, 4000));  // a clock behind the start
}

TEST(RollbackEpisode, AbortClassesAndTheirCooldowns) {
  EXPECT_EQ(rb_abort_cooldown_ticks(0), 0u);
  EXPECT_EQ(rb_abort_cooldown_ticks(1), 24u);
  EXPECT_EQ(rb_abort_cooldown_ticks(2), 48u);
  EXPECT_EQ(rb_abort_cooldown_ticks(3), 90u);
  EXPECT_EQ(rb_abort_cooldown_ticks(7), 24u);  // a peer's unknown class
}

TEST(RollbackEpisode, TheStormCooldownRunsFromTheLiveTick) {
  // A storm's cooldown runs 600 ticks from the live tick and sets the
  // promote sweep.
  g_rbs = PsxNetplayRbState{};
  g_rbs.fmv.rewind_cooldown_until = 1200;
  testing::internal::CaptureStderr();
  rb_episode_storm_cooldown(1000, "DESYNC fork storm");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "kestralon: rb rewind cooldown until sim=1600 (DESYNC fork storm)"),
            std::string::npos);
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 1600u);
  EXPECT_TRUE(g_rbs.fmv.promote_sweep);
  rb_episode_storm_cooldown(500, "DESYNC fork storm");  // never shortened
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 1600u);
  g_rbs = PsxNetplayRbState{};
  rb_episode_reset(true);
}
