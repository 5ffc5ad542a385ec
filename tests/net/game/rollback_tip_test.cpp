// The end of a verified episode: the ownership decision after a matched
// POST, the tip hold's release and a late input folded into an open episode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/game/netplay_snap_ring.h"
#include "net/game/psx_netplay_rb_tip.h"
#include "net/znet/rbe_snap_ring.h"

namespace {

struct EnvGuard {
  const char* name;
  explicit EnvGuard(const char* n, const char* v) : name(n) {
    if (v)
      setenv(n, v, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() { unsetenv(name); }
};

RbOwnershipIn base_in(uint32_t tip, uint32_t frontier, int32_t delay = 2) {
  RbOwnershipIn in{};
  in.tip = tip;
  in.frontier = frontier;
  in.lim = rb_chain_limits(delay, false);
  in.now_ms = 10000;
  return in;
}

TEST(RollbackOwnership, TheFrontierPastTheTipChoosesHopLiveOrHold) {
  struct Case {
    uint32_t frontier;
    int32_t delay;
    RbOwnership want;
  };
  const Case cases[] = {
      {107, 2, RbOwnership::Hop},   // 7 past the tip, min_ahead 6
      {106, 2, RbOwnership::Live},  // 6 past: committed to live
      {101, 2, RbOwnership::Live},
      {100, 2, RbOwnership::Hold},  // nothing confirmed beyond the tip
      {99, 2, RbOwnership::Hold},
      {108, 9, RbOwnership::Live},  // delay 9: min_ahead 8
      {109, 9, RbOwnership::Hop},
  };
  for (const Case& c : cases) {
    RbOwnershipIn in = base_in(100, c.frontier, c.delay);
    EXPECT_EQ(rb_ownership_decide(&in), c.want) << "frontier " << c.frontier << " delay " << c.delay;
  }
  // A peer-ahead light episode and a heal keyframe go live whatever the frontier.
  RbOwnershipIn in = base_in(100, 100);
  in.peer_ahead_light = true;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::PeerAheadLight);
  in = base_in(100, 140);
  in.heal_keyframe = true;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::HealKeyframe);
}

TEST(RollbackOwnership, TheChainBudgetAndItsSuppression) {
  // Two hops made: the third commits to live (default budget 2 hops).
  RbOwnershipIn in = base_in(130, 150);
  in.origin_tip = 110;
  in.hops = 2;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Budget);
  in.hops = 1;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Hop);
  in.tip = 158;  // 48 ticks from the origin
  in.frontier = 170;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Budget);
  // While media plays: one hop, 8 ticks.
  in = base_in(118, 140);
  in.lim = rb_chain_limits(2, true);
  EXPECT_EQ(in.lim.max_hops, 1u);
  EXPECT_EQ(in.lim.max_ticks, 8u);
  in.origin_tip = 110;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Budget);  // span 8
  in.origin_tip = 0;
  in.hops = 0;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Hop);
  in.hops = 1;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Budget);

  // A suppression holds until both its tip and its time have passed; a
  // passed bound is cleared.
  in = base_in(120, 140);
  in.suppress_until_tip = 148;
  in.suppress_until_ms = 10800;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Suppressed);
  in.tip = 148;
  in.frontier = 170;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Suppressed);  // time not yet
  EXPECT_EQ(in.suppress_until_tip, 0u);
  in.now_ms = 10800;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Hop);
  EXPECT_EQ(in.suppress_until_ms, 0u);
  // Suppression only concerns chains: a tip with nothing beyond is held.
  in = base_in(120, 120);
  in.suppress_until_tip = 500;
  EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Hold);
  EXPECT_EQ(in.suppress_until_tip, 500u);
}

TEST(RollbackOwnership, EnvironmentBoundsFallBackToTheDefault) {
  struct Case {
    const char* value;
    uint32_t want;
  };
  const Case suppress[] = {{nullptr, 48}, {"300", 48}, {"256", 256}, {"0", 0}, {"-1", 48}, {"12x", 48}, {"", 48}};
  for (const Case& c : suppress) {
    EnvGuard g("PSX_RB_CHAIN_SUPPRESS_TICKS", c.value);
    EXPECT_EQ(rb_chain_suppress_ticks(), c.want) << (c.value ? c.value : "(unset)");
  }
  {
    EnvGuard g("PSX_RB_CHAIN_SUPPRESS_MS", "5001");
    EXPECT_EQ(rb_chain_suppress_ms(), 800u);
  }
  {
    EnvGuard g("PSX_RB_CHAIN_MIN_AHEAD", "0");
    EXPECT_EQ(rb_chain_limits(2, false).min_ahead, 6u);
  }
  {
    EnvGuard g("PSX_RB_CHAIN_MIN_AHEAD", "64");
    EXPECT_EQ(rb_chain_limits(2, false).min_ahead, 64u);
  }
  for (const Case& c : {Case{nullptr, 1}, Case{"1", 1}, Case{"0", 0}, Case{"2", 1}, Case{"yes", 1}}) {
    EnvGuard g("PSX_RB_TIP_HOLD", c.value);
    EXPECT_EQ(rb_tip_hold_enabled() ? 1u : 0u, c.want) << (c.value ? c.value : "(unset)");
  }
  {
    EnvGuard g("PSX_RB_CHAIN_MAX_HOPS", "0");  // no limit
    RbOwnershipIn in = base_in(100, 120);
    in.hops = 40;
    EXPECT_EQ(rb_ownership_decide(&in), RbOwnership::Hop);
  }
}

RbTipHoldIn hold_in(uint64_t elapsed) {
  RbTipHoldIn in{};
  in.through = 100;
  in.sim = 101;
  in.runway = 24;
  in.seal_slack = 2;
  in.enter_ms = 5000;
  in.now_ms = 5000 + elapsed;
  in.remote_tip = 100;
  return in;
}

TEST(RollbackTipHold, ReleaseRules) {
  struct Case {
    const char* what;
    uint64_t elapsed;
    bool held_local, held_remote, rereplay;
    uint32_t remote_tip, coalesce_n;
    RbTipHoldAct act;
    const char* label;
    uint32_t value;
  };
  using A = RbTipHoldAct;
  const Case cases[] = {
      {"quiet, early", 50, false, false, false, 100, 0, A::Wait, nullptr, 0},
      {"quiet, at 250 ms", 250, false, false, false, 100, 0, A::Release, "SAFETY", 250},
      {"two extensions at 100 ms", 100, false, false, false, 100, 2, A::Release, "THRASH", 100},
      {"one extension at 100 ms", 100, false, false, false, 100, 1, A::Wait, nullptr, 0},
      {"peer 30 ahead at 250 ms", 250, false, false, false, 130, 0, A::Release, "RACE", 24},
      {"peer 30 ahead, rereplay, 300 ms", 300, false, false, true, 130, 0, A::Wait, nullptr, 0},
      {"peer 30 ahead, rereplay, 400 ms", 400, false, false, true, 130, 0, A::Release, "DEFER-PEER", 400},
      {"peer 5 ahead at 300 ms", 300, false, false, false, 105, 0, A::Wait, nullptr, 0},
      {"peer 5 ahead at 400 ms", 400, false, false, false, 105, 0, A::Release, "DEFER-PEER", 400},
      {"peer 10 ahead, held, 400 ms", 400, true, false, false, 110, 0, A::Release, "DEFER-PEER", 400},
      {"local held at 1000 ms", 1000, true, false, false, 100, 0, A::Wait, nullptr, 0},
      {"local held at 2000 ms", 2000, true, false, false, 100, 0, A::Release, "ABSOLUTE", 2000},
      {"remote held at 400 ms", 400, false, true, false, 100, 0, A::Wait, nullptr, 0},
      {"remote held at 500 ms", 500, false, true, false, 100, 0, A::Release, "REMOTE-HELD", 500},
  };
  for (const Case& c : cases) {
    RbTipHoldIn in = hold_in(c.elapsed);
    in.sim = 100;  // not at the quiet runway yet
    in.held_local = c.held_local;
    in.held_remote = c.held_remote;
    in.rereplay_pending = c.rereplay;
    in.remote_tip = c.remote_tip;
    in.coalesce_n = c.coalesce_n;
    const RbTipHoldVerdict v = rb_tip_hold_decide(&in);
    EXPECT_EQ(v.act, c.act) << c.what;
    if (c.label) {
      EXPECT_STREQ(v.label, c.label) << c.what;
      EXPECT_EQ(v.value, c.value) << c.what;
    }
  }
}

TEST(RollbackTipHold, QuietRunwayAndHorizon) {
  // At the tip plus the seal slack with nothing held: a quiet period, 150 ms
  // at runway 24, 100 ms at runway 5.
  for (const auto& [runway, period] : {std::pair<uint32_t, uint64_t>{24, 150}, {5, 100}}) {
    RbTipHoldIn in = hold_in(10);
    in.sim = 102;
    in.runway = runway;
    EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::Wait);
    EXPECT_EQ(in.quiet_t0_ms, 5010u);
    in.now_ms = 5010 + period - 1;
    EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::Wait) << runway;
    in.now_ms = 5010 + period;
    EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::ReleaseSilent) << runway;
  }
  // Below the slack, or with the quiet release blocked, the timer stops.
  RbTipHoldIn in = hold_in(10);
  in.sim = 101;
  in.quiet_t0_ms = 4000;
  EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::Wait);
  EXPECT_EQ(in.quiet_t0_ms, 0u);
  in.sim = 102;
  in.block_quiet = true;
  in.wire_pending = true;
  EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::Wait);
  EXPECT_EQ(in.quiet_t0_ms, 0u);
  // A block with nothing held and no wire release pending goes.
  in.wire_pending = false;
  EXPECT_TRUE(rb_tip_hold_decide(&in).clear_block);
  // Past the horizon the hold ends by itself unless a button is held.
  in = hold_in(20);
  in.until = 124;
  in.sim = 125;
  in.runway = 0;
  EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::ReleaseSilent);
  in.held_local = true;
  EXPECT_EQ(rb_tip_hold_decide(&in).act, RbTipHoldAct::Wait);
}

TEST(RollbackTipExtend, TargetAndRereplayByPhase) {
  struct Case {
    uint32_t phase, target, mismatch, sim;
    uint32_t want_target;
    bool rereplay;
  };
  const Case cases[] = {
      {3, 120, 110, 112, 120, true},   // replay: a tick already replayed
      {3, 120, 115, 112, 120, false},  // not replayed yet: nothing to redo
      {3, 120, 130, 112, 130, false},  // later: only the target rises
      {4, 120, 120, 121, 121, true},   // verify: at or before the target
      {4, 120, 125, 121, 125, false},  // after it: raise only
      {5, 120, 118, 126, 126, true},   // tip hold, the machine past the tip
      {5, 120, 110, 120, 120, false},
      {1, 120, 110, 130, 130, false},  // seal and baseline never rereplay
      {2, 120, 110, 130, 130, false},
  };
  for (const Case& c : cases) {
    const RbTipExtendPlan p = rb_tip_extend_plan(c.phase, c.target, c.mismatch, c.sim);
    EXPECT_EQ(p.target, c.want_target) << "phase " << c.phase << " mismatch " << c.mismatch;
    EXPECT_EQ(p.rereplay, c.rereplay) << "phase " << c.phase << " mismatch " << c.mismatch;
  }
  // A deferred rereplay from 90 makes a hold at target 100 commit at 90.
  EXPECT_EQ(rb_tip_hold_commit_tick(100, true, 90), 90u);
  EXPECT_EQ(rb_tip_hold_commit_tick(100, false, 90), 100u);
  EXPECT_EQ(rb_tip_hold_commit_tick(100, true, 100), 100u);
}

}  // namespace

namespace {

TEST(RollbackRealign, TheTickStaysBelowAForkCap) {
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  for (uint32_t t : {80u, 96u, 112u, 128u}) {
    auto* b = static_cast<uint8_t*>(std::malloc(4));
    std::memset(b, 0, 4);
    ASSERT_TRUE(rbe_snap_ring_store(ring, t, b, 4));
  }
  NetplayRbPin pin{};
  struct Case {
    const char* what;
    bool matched;
    uint32_t load, fork_cap;
    bool agreed_valid;
    uint32_t agreed;
    uint32_t want;
    bool walked;
  };
  const Case cases[] = {
      {"baselines matched: the load", true, 112, 0, true, 96, 112, false},
      {"matched, load at the cap: the agreed below it", true, 112, 112, true, 96, 96, false},
      {"matched, load and agreed at the cap: walk", true, 128, 112, true, 112, 96, true},
      {"matched, load gone: the agreed", true, 100, 0, true, 80, 80, false},
      {"not matched: the agreed", false, 112, 0, true, 96, 96, false},
      {"agreed at the cap: walk", false, 112, 100, true, 112, 96, true},
      {"agreed gone: walk below the cap", false, 112, 129, true, 90, 128, true},
      {"nothing agreed, no cap: none", false, 112, 0, false, 0, 0, false},
      {"cap below the ring: none", false, 112, 80, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    RbRealignIn in{ring, &pin, c.matched, c.load, c.fork_cap, c.agreed_valid, c.agreed, 0};
    bool walked = false;
    EXPECT_EQ(rb_realign_tip_pick(in, &walked), c.want) << c.what;
    EXPECT_EQ(walked, c.walked) << c.what;
  }
  // A pin (a tick every seat verified) goes first when the baselines
  // matched, below a fork cap only.
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(netplay_rb_pin_set(&pin, 90, bytes, sizeof bytes));
  const Case pinned[] = {
      {"matched: the pin", true, 112, 0, true, 96, 90, false},
      {"matched, pin below the cap: the pin", true, 112, 100, true, 96, 90, false},
      {"matched, pin at the cap: the agreed below it", true, 112, 90, true, 80, 80, false},
      {"not matched: the agreed, not the pin", false, 112, 0, true, 96, 96, false},
  };
  for (const Case& c : pinned) {
    RbRealignIn in{ring, &pin, c.matched, c.load, c.fork_cap, c.agreed_valid, c.agreed, 0};
    bool walked = false;
    EXPECT_EQ(rb_realign_tip_pick(in, &walked), c.want) << c.what;
    EXPECT_EQ(walked, c.walked) << c.what;
  }
  // Nothing below the reach floor (the inputs after it have left the
  // rings): the next candidate, or a walk that stops at the floor.
  struct Reach {
    const char* what;
    bool matched;
    uint32_t load, fork_cap, agreed, floor;
    uint32_t want;
  };
  const Reach reach[] = {
      {"matched, pin out of reach: the load", true, 112, 0, 96, 91, 112},
      {"matched, pin and load out of reach: the agreed", true, 96, 0, 112, 97, 112},
      {"not matched, agreed out of reach, no cap: none", false, 112, 0, 96, 97, 0},
      {"agreed at the cap: the walk stops at the floor", false, 112, 100, 112, 97, 0},
      {"agreed at the cap: the walk within reach", false, 112, 113, 120, 97, 112},
      {"a floor at the pin keeps it", true, 112, 0, 96, 90, 90},
  };
  for (const Reach& c : reach) {
    RbRealignIn in{ring, &pin, c.matched, c.load, c.fork_cap, true, c.agreed, c.floor};
    EXPECT_EQ(rb_realign_tip_pick(in, nullptr), c.want) << c.what;
  }
  netplay_rb_pin_free(&pin);
  rbe_snap_ring_destroy(ring);
}

}  // namespace
