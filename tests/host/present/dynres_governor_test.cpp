// The dynamic-resolution governors fed tables of samples on a clock of the
// test's own (nothing here reads the wall clock), the set-up's levels and
// message, and the driver's trace as Python's csv reads it.
#include "host/present/dynres_governor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/present/dynres.h"

namespace {

constexpr double kBudget = 1.0 / 60.0;

// The resolution governor at 60 Hz on a clock the test moves.
struct Res {
  DynresState s{};
  double now = 0.0;
  explicit Res(int floor, int ceiling, int start) { dynres_init(&s, nullptr, floor, ceiling, start); }
  // One frame of the given load; `late` makes its interval 1.2 budgets.
  int frame(double load, bool late = false) {
    now += late ? 1.2 * kBudget : kBudget;
    const DynresSample x{kBudget, late ? 1.2 * kBudget : kBudget, load * kBudget, 0};
    return dynres_sample(&s, &x, now);
  }
  // A whole judging window (30 frames), `late` of them late.
  int window(double load, int late = 0) {
    int level = s.level;
    for (int i = 0; i < 30; ++i) level = frame(load, i < late);
    return level;
  }
};

// The render-thread governor at 60 Hz.
struct Rt {
  DynrtState s{};
  double now = 0.0;
  Rt(int floor, int ceiling, int start, bool armed) {
    DynrtParams p;
    dynrt_default_params(&p);
    if (!armed) p.descent_arm_s = 0.0;
    dynrt_init(&s, &p, floor, ceiling, start);
  }
  // One window (15 frames) of render cost `load` per budget; intervals of
  // `interval` budgets; `records` measured frames each; `bp` blocked share.
  int window(double load, double interval = 1.0, int records = 1, double bp = 0.0) {
    int level = s.level;
    for (int i = 0; i < 15; ++i) {
      now += interval * kBudget;
      const DynrtSample x{kBudget, interval * kBudget, records, load * kBudget * records,
                          bp * interval * kBudget, 0, 0.0};
      level = dynrt_sample(&s, &x, now);
    }
    return level;
  }
};

}  // namespace

TEST(DynresPlan, FloorsCeilingsAndTheLine) {
  struct Case {
    int ceiling, display_lines, match_max, internal, floor_request;
    int floor, enabled;
    const char* line;
  } cases[] = {
      // A 3x floor setting with a 3x ceiling: inert.
      {3, 1080, 0, 0, -103, 3, 0, "kestralon: dynamic resolution inert (floor = ceiling): 3x..3x (720..720 lines)\n"},
      // A 4x floor with a ceiling of 3 is the ceiling.
      {3, 1080, 0, 0, -104, 3, 0, nullptr},
      // Matching a 2160-line display: 9 of 240 lines.
      {16, 2160, 0, 0, -1, 9, 1, "kestralon: dynamic resolution on: 9x..16x (2160..3840 lines)\n"},
      // ... capped by the ceiling and by the match cap.
      {8, 2160, 0, 0, -1, 8, 0, nullptr},
      {16, 2160, 1080, 0, -1, 5, 1, nullptr},
      // An automatic floor with an internal resolution in force takes it.
      {8, 1080, 0, -102, -1, 2, 1, nullptr},
      // A line count: ceil(600 / 240).
      {8, 1080, 0, 0, 600, 3, 1, nullptr},
      // Native.
      {4, 1080, 0, 0, 1, 1, 1, "kestralon: dynamic resolution on: 1x..4x (240..960 lines)\n"},
  };
  for (const Case& c : cases) {
    DynresPlanInputs in{1, c.ceiling, 1, c.display_lines, c.match_max, 240, c.internal, c.floor_request};
    DynresPlan plan{};
    dynres_plan(in, &plan);
    EXPECT_EQ(plan.run, 1);
    EXPECT_EQ(plan.floor, c.floor) << c.floor_request << " " << c.ceiling;
    EXPECT_EQ(plan.enabled, c.enabled) << c.floor_request << " " << c.ceiling;
    if (c.line) {
      EXPECT_STREQ(plan.line, c.line);
    }
  }
  // Without OpenGL or a ceiling above 1 a request says the scale is fixed.
  DynresPlanInputs off{0, 4, 1, 1080, 0, 240, 0, -1};
  DynresPlan plan{};
  dynres_plan(off, &plan);
  EXPECT_EQ(plan.run, 0);
  EXPECT_STREQ(plan.line, "kestralon: dynamic resolution off: the internal scale is fixed here (1x, the "
                          "high-resolution window, or dual raster)\n");
  off.gl_active = 1;
  off.ceiling = 1;
  off.requested = 0;
  dynres_plan(off, &plan);
  EXPECT_STREQ(plan.line, "");
}

TEST(DynresGovernor, GapsAndTheStepCheck) {
  Res r(1, 4, 4);
  // An interval of more than four budgets pauses judgement for a second.
  r.now += 5 * kBudget;
  const DynresSample gap{kBudget, 5 * kBudget, 0.0, 0};
  dynres_sample(&r.s, &gap, r.now);
  EXPECT_STREQ(r.s.reason, "gap");
  EXPECT_NEAR(r.s.hold_until - r.now, 1.0, 1e-9);
  for (int i = 0; i < 10; ++i) r.frame(0.5);  // within the hold: nothing counted
  EXPECT_EQ(r.s.win_frames, 0);
  r.now = r.s.hold_until;
  // Busy with late frames: one step down, picked from the model.
  EXPECT_EQ(r.window(0.95, 6), 3);
  EXPECT_STREQ(r.s.reason, "busy with late frames");
  EXPECT_EQ(r.s.pending, 1);
  // The next closed window never decides, however busy; the second checks.
  EXPECT_EQ(r.window(0.99, 10), 3);
  EXPECT_EQ(r.s.pending, 1);
  EXPECT_EQ(r.window(0.99, 10), 3);
  EXPECT_EQ(r.s.pending, 0);
  EXPECT_EQ(r.s.downs, 1u);
}

TEST(DynresGovernor, NotResolutionBoundVerdictsBackOffAndUndo) {
  Res r(1, 4, 4);
  r.now = 100.0;
  double blocked[2];
  for (int v = 0; v < 2; ++v) {
    const int from = r.s.level;
    r.window(0.95, 6);           // down
    EXPECT_EQ(r.s.level, from - 1);
    r.window(0.95);              // skipped
    r.window(0.95);              // checked: the load did not move
    EXPECT_STREQ(r.s.reason, "down step did not lower the load (not resolution-bound)");
    blocked[v] = r.s.not_bound_until - r.now;
    EXPECT_EQ(r.s.undo_level, from);
    // A second later the step is undone.
    r.now += 1.0;
    r.window(0.5);
    EXPECT_EQ(r.s.level, from);
    EXPECT_STREQ(r.s.reason, "undo");
    // Down steps stay blocked meanwhile.
    r.window(0.95, 6);
    EXPECT_EQ(r.s.level, from);
    r.now = r.s.not_bound_until;
  }
  EXPECT_NEAR(blocked[0], 30.0, 1e-6);
  EXPECT_NEAR(blocked[1], 60.0, 1e-6);
  EXPECT_EQ(r.s.undos, 2u);
}

// While an undo waits for its time, the windows that close decide nothing:
// no headroom is gathered and no further down step is taken.
TEST(DynresGovernor, AWaitingUndoTakesNoOtherDecision) {
  Res r(1, 4, 4);
  r.now = 100.0;
  r.window(0.95, 6);  // down to 3
  r.window(0.95);     // skipped
  r.window(0.95);     // checked: not resolution-bound, undo in 1 s
  ASSERT_EQ(r.s.undo_level, 4);
  const double undo_at = r.s.undo_at;
  r.window(0.3);  // light, inside the wait
  ASSERT_LT(r.now, undo_at);
  EXPECT_EQ(r.s.headroom_s, 0.0);
  EXPECT_EQ(r.s.level, 3);
  EXPECT_EQ(r.s.undo_level, 4);
  r.now = undo_at;
  r.window(0.5);
  EXPECT_EQ(r.s.level, 4);
  EXPECT_STREQ(r.s.reason, "undo");
}

TEST(DynresGovernor, RelapsingLevelsAreBlockedForGrowingTimes) {
  Res r(1, 4, 3);
  // The loads follow the share model (0.6 of the load scales with pixels),
  // so every step's check confirms it and the share stays.
  const double at3 = 0.3, at4 = 0.3 * (16.0 / 9.0 * 0.6 + 0.4);
  std::vector<double> blocks;
  for (int cycle = 0; cycle < 6; ++cycle) {
    // Headroom at 3x until the up step to 4x.
    int guard = 0;
    while (r.s.level == 3 && guard++ < 20000) r.frame(at3);
    ASSERT_EQ(r.s.level, 4) << cycle;
    r.window(at4);
    r.window(at4);  // the up step's check
    // Busy within ten seconds of entering 4x: a relapse.
    r.window(0.95, 6);
    ASSERT_EQ(r.s.level, 3) << cycle;
    blocks.push_back(dynres_up_blocked_s(&r.s, 4, r.now));
    r.window(0.95 * (9.0 / 16.0 * 0.6 + 0.4));
    r.window(0.95 * (9.0 / 16.0 * 0.6 + 0.4));
  }
  ASSERT_EQ(blocks.size(), 6u);
  const double want[6] = {10, 20, 40, 80, 160, 160};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocks[i], want[i], 1e-6) << i;
  EXPECT_EQ(r.s.relapses, 6u);
  // Staying a minute at the level after re-entering it resets its block time.
  int guard = 0;
  while (r.s.level == 3 && guard++ < 20000) r.frame(at3);
  ASSERT_EQ(r.s.level, 4);
  for (int i = 0; i < 125; ++i) r.window(at4);
  EXPECT_DOUBLE_EQ(r.s.block_time[4], 10.0);
}

TEST(DynrtGovernor, ThinGuestBoundAndOverBudgetWindows) {
  {
    Rt r(1, 8, 8, false);
    r.window(2.0, 1.0, 0);  // no finished frame on the render thread
    EXPECT_EQ(r.s.thin_windows, 1u);
    EXPECT_EQ(r.s.level, 8);
  }
  {
    // The ring idle, frames 5 % late and the render cost half the interval:
    // the guest is the bottleneck, no step.
    Rt r(1, 8, 4, false);
    r.window(0.5 * 1.05, 1.05);
    EXPECT_EQ(r.s.guest_bound, 1);
    EXPECT_STREQ(r.s.reason, "guest-bound (no step)");
    EXPECT_EQ(r.s.level, 4);
  }
  {
    // 0.9 for one window: no step; for two: one level down.
    Rt r(1, 8, 8, false);
    EXPECT_EQ(r.window(0.9), 8);
    EXPECT_EQ(r.window(0.9), 7);
    EXPECT_STREQ(r.s.reason, "render cost over budget");
  }
  {
    // 1.2 steps at once.
    Rt r(1, 8, 8, false);
    EXPECT_EQ(r.window(1.2), 7);
    EXPECT_STREQ(r.s.reason, "render cost over the interval");
  }
  {
    // A full ring steps at any load.
    Rt r(1, 8, 8, false);
    EXPECT_EQ(r.window(0.3, 1.0, 1, 0.2), 7);
    EXPECT_STREQ(r.s.reason, "queue full (render thread behind)");
  }
}

TEST(DynrtGovernor, FastDescentAfterAStateLoad) {
  Rt r(1, 8, 8, true);
  // Quiet windows, then a state load arms the descent again (the driver).
  r.window(0.3);
  EXPECT_EQ(r.window(0.3), 8);
  dynrt_arm_descent(&r.s);
  // The highest i with i * i * 2.0 / 64 <= 0.78 is 4.
  EXPECT_EQ(dynrt_descent_target(&r.s, 8, 2.0), 4);
  EXPECT_EQ(r.window(2.0), 4);
  EXPECT_EQ(r.s.fast_downs, 1u);
  EXPECT_STREQ(r.s.reason, "fast descent (predicted from area)");
}

TEST(DynrtGovernor, TwoWeakDownStepsUndoAndBlock) {
  Rt r(1, 8, 8, false);
  double blocked[2];
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(r.window(1.2), 7);
    r.window(1.2);
    r.window(1.2);  // checked: a first strike, and the next step down
    EXPECT_EQ(r.s.level, 6);
    r.window(1.2);
    r.window(1.2);  // the second weak step
    EXPECT_STREQ(r.s.reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(r.s.level, 8);
    blocked[v] = r.s.not_bound_until - r.now;
    r.window(1.2);
    EXPECT_EQ(r.s.level, 8);  // down steps blocked
    r.now = r.s.not_bound_until;
  }
  EXPECT_NEAR(blocked[0], 20.0, 1e-6);
  EXPECT_NEAR(blocked[1], 40.0, 1e-6);
}

namespace {
int g_level = 4;
int fake_level() { return g_level; }
int fake_ceiling() { return 4; }
int fake_step(int level) {
  g_level = level;
  return 1;
}
void fake_measure(int) {}
}  // namespace

TEST(DynresDriver, TraceHeadersReadByPythonCsv) {
  // Files of this process's own: the binary's single tests and its whole run
  // may run side by side.
  const std::string tag = std::to_string(getpid());
  const std::string path = ::testing::TempDir() + "/dynres_trace_" + tag + ".csv";
  const DynresRenderer renderer{fake_level, fake_ceiling, fake_step, fake_measure};
  dynres_set_renderer(&renderer);
  g_level = 4;
  dynres_setup_levels(1, 4, path.c_str());
  DynresFrame f{};
  f.budget_s = kBudget;
  f.game_started = 1;
  f.window_w = 640;
  f.window_h = 480;
  // A few windows on the main thread's governor, busy enough to step down...
  for (int i = 0; i < 400; ++i) {
    f.now_s += kBudget * (i % 5 == 0 ? 1.2 : 1.0);
    dynres_drive(f);
  }
  // ... then the render thread's, whose windows have a header of their own.
  f.render_thread = 1;
  f.rt_records = 1;
  f.rt_cost_s = 1.2 * kBudget;
  for (int i = 0; i < 400; ++i) {
    f.now_s += kBudget;
    dynres_drive(f);
  }
  dynres_set_renderer(nullptr);
  dynres_setup_levels(1, 1, nullptr);  // closes the trace
  const std::string script =
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1])))\n"
      "assert rows[0] == ['t_s', 'level', 'load', 'late', 'vblank_hz', 'decision'], rows[0]\n"
      "rt = [i for i, r in enumerate(rows) if r and r[0].startswith('# render thread')]\n"
      "assert len(rt) == 1, rt\n"
      "assert rows[rt[0]] == ['# render thread: t_s', 'level', 'load', 'bp_share', 'guest_hz', 'cpu_ms',\n"
      "                       'gpu_ms', 'guest_bound', 'decision'], rows[rt[0]]\n"
      "main = [r for r in rows[1:rt[0]] if len(r) == 6 and r[2]]\n"
      "assert main and all(float(r[0]) >= 0 and 1 <= int(r[1]) <= 4 for r in main)\n"
      "steps = [r for r in rows[1:] if len(r) == 6 and r[5].startswith('step ')]\n"
      "assert steps, 'no step line'\n"
      "after = [r for r in rows[rt[0] + 1:] if len(r) == 9]\n"
      "assert after and all(0 <= float(r[2]) for r in after)\n";
  const std::string py = ::testing::TempDir() + "/dynres_trace_check_" + tag + ".py";
  std::ofstream(py) << script;
  const std::string cmd = std::string(KESTRALON_PYTHON) + " " + py + " " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(path).rdbuf();
  std::remove(py.c_str());
  std::remove(path.c_str());
}
