// The admit scheduler with a test clock: round-trip floors, consumption
// modes, the delay floor, the boot tip wait, the prediction cap with its
// adaptive bump, pacing debt, cushion rebuilds, auto delay, time sync
// switching itself off, and burst-limited invent lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/znet/znet_sched.h"
#include "net/znet/znet_session_internal.h"
#include "tests/net/znet/znet_test_util.h"

using namespace znet_test;

namespace {

struct Rig {
  uint32_t clock = 100000;
  uint32_t delay = 3;
  int32_t cap = 4;
  int32_t slot = 0;
  int floor_flag = 0;
  uint32_t rtt = 0;
  bool episode = false;
  ZNetSession* session = nullptr;
  ToyGame game;
  ZNetSchedBinding b{};

  Rig() {
    znet_sched_reset_process_for_tests();
    b.session = &session;
    b.delay = &delay;
    b.pred_cap = &cap;
    b.local_slot = &slot;
    b.user = this;
    b.now_ms = [](void* u) { return static_cast<Rig*>(u)->clock; };
    b.rtt_ms = [](void* u) { return static_cast<Rig*>(u)->rtt; };
    b.episode_active = [](void* u) { return static_cast<Rig*>(u)->episode; };
    znet_sched_bind(&b);
  }
  ~Rig() {
    znet_sched_bind(nullptr);
    znet_session_destroy(session);
  }
  // A running host session, for the delay changes the scheduler asks for.
  void with_session(uint8_t committed) {
    ZNetSessionConfig c = config(2, 0, committed);
    const ZNetSessionCallbacks cb = game.callbacks(false);
    session = znet_session_create(&c, &cb);
    session->state = 3;
  }
  ZNetSessionStats stats(uint32_t sim, uint32_t tip) {
    ZNetSessionStats st{};
    st.sim_tick = sim;
    st.highest_remote_tick = tip;
    st.remote_lead = static_cast<int32_t>(tip - sim);
    return st;
  }
};

std::string capture_end() { return testing::internal::GetCapturedStderr(); }

TEST(ZnetSched, RoundTripFloorsAndConsumption) {
  struct Case {
    uint32_t delay, rtt, want;
  } cases[] = {{3, 0, 12}, {6, 0, 24}, {1, 5, 8}, {2, 40, 40}};
  for (const Case& c : cases) {
    Rig r;
    r.delay = c.delay;
    r.rtt = c.rtt;
    testing::internal::CaptureStderr();
    ZNetSessionStats st = r.stats(10, 12);
    znet_sched_pre_admit(10, 10, &st);
    const std::string err = capture_end();
    EXPECT_NE(err.find(" rtt=" + std::to_string(c.want) + " rtt_raw=" + std::to_string(c.rtt)), std::string::npos)
        << err;
  }
  {
    Rig r;
    r.delay = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(znet_sched_wire_for_sim(100), 100u);
    EXPECT_NE(capture_end().find("rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at "
                                 "T+D — D is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)"),
              std::string::npos);
  }
  setenv("RBE_RB_ZERO_DELAY", "1", 1);
  {
    Rig r;
    r.delay = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(znet_sched_wire_for_sim(100), 104u);
    capture_end();
  }
  unsetenv("RBE_RB_ZERO_DELAY");
}

TEST(ZnetSched, DelaySyncAndTheRollbackFloor) {
  Rig r;
  r.with_session(1);
  r.delay = 5;
  testing::internal::CaptureStderr();
  znet_sched_sync_delay_from_session();
  EXPECT_EQ(r.delay, 5u);  // a committed delay of 1 changes nothing
  znet_session_destroy(r.session);
  r.session = nullptr;
  r.with_session(2);
  r.floor_flag = 1;
  r.b.rb_delay_floor = &r.floor_flag;
  znet_sched_bind(&r.b);
  znet_sched_sync_delay_from_session();
  const std::string err = capture_end();
  EXPECT_EQ(r.delay, 3u);
  EXPECT_NE(err.find("rbe: delay floor 2 → 3 (rollback min D; lobby seed was undersized)"), std::string::npos);
  EXPECT_NE(err.find("rbe: delay committed 5 → 3 (session)"), std::string::npos);
}

TEST(ZnetSched, BootTipWaitAndPredictionCapFreezeWithAdaptiveBump) {
  Rig r;
  r.with_session(3);
  testing::internal::CaptureStderr();
  const char* name = nullptr;
  ZNetSessionStats boot = r.stats(4, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(znet_sched_on_remote_miss(1, 4, 4, &boot, 4, &name));
    EXPECT_STREQ(name, "boot_tip_wait");
  }
  std::string err = capture_end();
  const size_t first = err.find("rbe: boot tip wait sim=4 wire=4 remote_tip=1 D=3");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("rbe: boot tip wait", first + 1), std::string::npos);

  testing::internal::CaptureStderr();
  ZNetSessionStats st = r.stats(105, 100);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(znet_sched_on_remote_miss(1, 105, 105, &st, 4, &name));
    EXPECT_STREQ(name, "pcap_freeze");
    EXPECT_STREQ(znet_sched_admit_stall_tag(), "pcap_freeze");
    znet_sched_post_admit(false);  // the freeze ends; the next miss enters again
    r.clock += 100;
  }
  err = capture_end();
  EXPECT_NE(err.find("rbe: pcap FREEZE enter wire=105 remote=100 P=4 gap=5 D=3"), std::string::npos) << err;
  EXPECT_NE(err.find("rbe: adaptive delay bump 3 → 4 (pcap freezes in window; P stays 4)"), std::string::npos) << err;
  EXPECT_TRUE(r.session->delay_pending);
  EXPECT_EQ(r.session->pending_delay, 4);
}

TEST(ZnetSched, PacingDebtIsShavedSixMillisecondsPerWireTick) {
  Rig r;
  r.delay = 1;
  ZNetSessionStats st = r.stats(10, 12);
  testing::internal::CaptureStderr();
  znet_sched_pre_admit(10, 10, &st);
  znet_sched_note_mispredict(1);  // no tick estimate yet: a debt of 20 ms
  uint32_t shaved = 0;
  for (uint32_t wire = 11; wire <= 14; ++wire) {
    r.clock += 300;  // far apart: no tick estimate is taken
    st = r.stats(wire, wire + 2);
    ASSERT_TRUE(znet_sched_pre_admit(wire, wire, &st));
    EXPECT_STREQ(znet_sched_admit_stall_tag(), "timesync_pace");
    uint32_t waited = 0;
    while (znet_sched_pre_admit(wire, wire, &st)) {
      ++r.clock;
      ++waited;
    }
    EXPECT_EQ(waited, wire < 14 ? 6u : 2u);
    shaved += waited;
  }
  EXPECT_EQ(shaved, 20u);
  EXPECT_NE(capture_end().find("rbe: timesync pacing (debt=20 ms tick=0 ms — shaving <=6 ms/tick)"), std::string::npos);
}

TEST(ZnetSched, CushionRebuildsAfterAnEpisode) {
  Rig r;
  testing::internal::CaptureStderr();
  znet_sched_note_episode_boundary();
  const char* name = nullptr;
  ZNetSessionStats thin = r.stats(200, 201);  // lead 1, below D 3
  EXPECT_TRUE(znet_sched_on_remote_miss(1, 202, 202, &thin, 4, &name));
  EXPECT_STREQ(name, "cushion_rebuild");
  znet_sched_pre_admit(200, 200, &thin);  // lead 1 < D 3: still rebuilding
  EXPECT_TRUE(znet_sched_on_remote_miss(1, 202, 202, &thin, 4, &name));
  EXPECT_STREQ(name, "cushion_rebuild");
  ZNetSessionStats full = r.stats(200, 203);
  znet_sched_pre_admit(200, 200, &full);
  const std::string err = capture_end();
  EXPECT_NE(err.find("rbe: cushion rebuilt FULL remote_lead=3 D=3"), std::string::npos) << err;
  ZNetSessionStats gap = r.stats(201, 203);
  znet_sched_on_remote_miss(1, 204, 204, &gap, 4, &name);
  EXPECT_TRUE(name == nullptr || std::string(name) != "cushion_rebuild");
}

TEST(ZnetSched, AutoDelayProposesFromMissesAndLateness) {
  Rig r;
  r.with_session(3);
  r.delay = 3;
  testing::internal::CaptureStderr();
  const char* name = nullptr;
  // 300 ticks 17 ms apart with the peer exactly level (lead 0); nine of
  // them miss their input, which then arrives 40 ms late.
  for (uint32_t sim = 10; sim < 310; ++sim) {
    ZNetSessionStats st = r.stats(sim, sim);
    znet_sched_pre_admit(sim, sim, &st);
    if (sim % 33 == 0) {
      znet_sched_on_remote_miss(1, sim, sim, &st, 4, &name);
      r.clock += 40;
      znet_sched_note_remote_hit();
    }
    r.clock += 17;
  }
  const std::string err = capture_end();
  EXPECT_NE(err.find("rbe: auto delay 3 → 5 (arrival: miss="), std::string::npos) << err;
  EXPECT_EQ(r.session->pending_delay, 5);
}

TEST(ZnetSched, TimeSyncSwitchesOffWhenMispredictsPegTheCap) {
  Rig r;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3 + 18; ++i) znet_sched_note_mispredict(10);
  const std::string err = capture_end();
  EXPECT_NE(err.find("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not "
                     "phase skew)"),
            std::string::npos)
      << err;
}

TEST(ZnetSched, InventLinesAreBurstLimited) {
  setenv("RBE_RB_GAP1_GRACE_MS", "0", 1);  // a flat gap-1 cap of 0: invent at once
  Rig r;
  r.delay = 3;
  testing::internal::CaptureStderr();
  const char* name = nullptr;
  for (uint32_t wire = 100; wire < 140; ++wire) {
    ZNetSessionStats st = r.stats(wire, wire - 1);  // gap 1
    EXPECT_FALSE(znet_sched_on_remote_miss(1, wire, wire, &st, 8, &name));
    EXPECT_STREQ(name, "GAP1_LEGACY");
  }
  const std::string err = capture_end();
  unsetenv("RBE_RB_GAP1_GRACE_MS");
  std::vector<std::string> lines;
  for (size_t at = err.find("rbe: invent sim="); at != std::string::npos; at = err.find("rbe: invent sim=", at + 1))
    lines.push_back(err.substr(at, err.find('\n', at) - at));
  // Forty inventions at one instant: the first line, then every 16th as a burst.
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(lines[0], "rbe: invent sim=100 wire=100 remote_tip=99 D=3 pred_depth=1 remote_lead=-1 reason=GAP1_LEGACY");
  EXPECT_NE(lines[1].find(" (burst)"), std::string::npos);
}

TEST(ZnetSched, ANewMatchForgetsTheLastMatchsInventGrace) {
  // A seat stalls on wire 100 near the end of one match; ten seconds later
  // the next match in the same process misses the same wire number.
  // Remembered, that old stall has long run out and the seat invents at
  // once; forgotten, the new miss gets its own grace first.
  setenv("RBE_RB_GAP1_GRACE_MS", "20", 1);
  for (const bool new_match : {false, true}) {
    Rig r;
    const char* name = nullptr;
    testing::internal::CaptureStderr();
    ZNetSessionStats st = r.stats(100, 99);
    EXPECT_TRUE(znet_sched_on_remote_miss(1, 100, 100, &st, 8, &name));
    EXPECT_STREQ(name, "gap1_grace");
    znet_sched_bind(nullptr);  // the match ends
    r.clock += 10000;
    if (new_match) znet_sched_reset_match();
    znet_sched_bind(&r.b);
    EXPECT_EQ(znet_sched_on_remote_miss(1, 100, 100, &st, 8, &name), new_match) << "new match " << new_match;
    capture_end();
  }
  unsetenv("RBE_RB_GAP1_GRACE_MS");
}

}  // namespace

namespace {

// A lockstep stall (invention forbidden) for a wire tick that lies below the
// remote tip is a hole in what arrived: it is logged as one and tagged
// "wire_hole", the caller still told why it may not invent.
TEST(ZnetSched, LockstepStallBelowTheTipIsAWireHole) {
  Rig r;
  r.b.lockstep_no_invent = [](void*) { return true; };
  znet_sched_bind(&r.b);
  ZNetSessionStats st = r.stats(100, 110);
  const char* name = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(znet_sched_on_remote_miss(1, 100, 100, &st, 4, &name));
  const std::string err = capture_end();
  EXPECT_STREQ(name, "lockstep_no_invent");
  EXPECT_STREQ(znet_sched_admit_stall_tag(), "wire_hole");
  EXPECT_NE(err.find("rbe: WIRE_HOLE slot=1 sim=100 need=100 tip=110 "), std::string::npos) << err;
  EXPECT_NE(err.find(" stall=lockstep_no_invent (tip-window retransmit may no longer cover need)"), std::string::npos)
      << err;
  // At the tip there is no hole: the tag is the reason itself.
  st = r.stats(110, 110);
  EXPECT_TRUE(znet_sched_on_remote_miss(1, 110, 111, &st, 4, &name));
  EXPECT_STREQ(znet_sched_admit_stall_tag(), "lockstep_no_invent");
}

// The switch lines are the system's own texts, read once per process.
TEST(ZnetSched, SwitchLinesAreTheirOwnTexts) {
  Rig r;
  r.with_session(3);
  ZNetSessionStats st = r.stats(100, 101);
  testing::internal::CaptureStderr();
  znet_sched_pre_admit(100, 100, &st);
  r.clock += 100;
  znet_sched_on_remote_miss(1, 100, 102, &st, 4, nullptr);
  const std::string err = capture_end();
  for (const char* want :
       {"rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 off)\n",
        "rbe: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip invents now; "
        "RBE_RB_GAP1_GRACE_MS forces a flat cap)\n",
        "rbe: invent grace floor=8 ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
        "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a short "
        "cap, see §23)\n"})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
}

}  // namespace
