// Launch timing scopes and the process-wide ring they write into.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mods/runtime/launch_timing.h"

using namespace KestralonV4;

namespace {

// The newest `n` entries of the process ring, oldest first.
std::vector<HostLaunchTimingEntry> newest(uint32_t n) {
  // The vector starts at full size so the snapshot has room to write, then shrinks to the count it
  // returns. A ring holding fewer than n entries therefore shows up as a smaller size, which
  // callers can assert before indexing.
  std::vector<HostLaunchTimingEntry> out(n);
  out.resize(host_launch_timing_snapshot(out.data(), n, nullptr, nullptr));
  return out;
}

TEST(LaunchTiming, NestedScopesNameTheirParentOnTheSameThreadOnly) {
  // other_parent starts at 1 so that the 0 expected below has to come from the recorded entry.
  uint64_t outer_id = 0, inner_parent = 0, other_parent = 1;
  {
    HostLaunchTimingScope outer(kHostLaunchRuntimeCommit);
    outer.ok = 1;
    {
      HostLaunchTimingScope inner(kHostLaunchPluginActivation, "pkg", "feat");
      // Started while two scopes are open on the main thread, so a parent of 0 shows that nesting
      // is tracked per thread. Joining inside the inner scope fixes the order of the three
      // entries.
      std::thread t([&] {
        HostLaunchTimingScope elsewhere(kHostLaunchOverlayWorker);
      });
      t.join();
    }
  }
  const std::vector<HostLaunchTimingEntry> e = newest(3);
  ASSERT_EQ(e.size(), 3u);
  // Written in end order: the thread's scope, the inner one, the outer one.
  other_parent = e[0].parent_id;
  inner_parent = e[1].parent_id;
  outer_id = e[2].id;
  EXPECT_EQ(e[0].stage, kHostLaunchOverlayWorker);
  EXPECT_EQ(other_parent, 0u);
  EXPECT_EQ(inner_parent, outer_id);
  EXPECT_STREQ(e[1].label, "pkg");
  EXPECT_STREQ(e[1].detail, "feat");
  EXPECT_EQ(e[1].ok, 0u);
  EXPECT_EQ(e[2].ok, 1u);
  EXPECT_EQ(e[2].parent_id, 0u);
  EXPECT_EQ(e[1].seq + 1, e[2].seq);
  EXPECT_LE(e[1].start_us + e[1].duration_us, e[2].start_us + e[2].duration_us);
}

TEST(LaunchTiming, LabelsKeepAtMost63Characters) {
  // One string at the limit and one just past it: 63 characters survive whole, while 64 lose the
  // last one and set the truncated flag. A null label or detail is accepted.
  const std::string l63(63, 'a'), l64(64, 'b');
  { HostLaunchTimingScope s(kHostLaunchMediaProvider, l63.c_str(), nullptr); }
  { HostLaunchTimingScope s(kHostLaunchMediaProvider, nullptr, l64.c_str()); }
  const std::vector<HostLaunchTimingEntry> e = newest(2);
  EXPECT_EQ(std::string(e[0].label), l63);
  EXPECT_EQ(e[0].truncated, 0u);
  EXPECT_EQ(std::string(e[1].detail), std::string(63, 'b'));
  EXPECT_EQ(e[1].truncated, 1u);
  EXPECT_STREQ(e[1].label, "");
}

TEST(LaunchTiming, TheRingKeepsTheNewest256) {
  uint64_t before = 0;
  // The ring is shared by the whole process, so earlier tests may have written to it. Counting
  // from this baseline keeps the test independent of run order.
  host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
  // The scope is the whole loop body, so it closes on each pass and writes one entry per
  // iteration.
  for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(kHostLaunchResolve);
  uint64_t total = 0, dropped = 0;
  auto records = std::make_unique<HostLaunchTimingEntry[]>(300);
  EXPECT_EQ(host_launch_timing_snapshot(records.get(), 0, &total, &dropped), 0u);
  EXPECT_EQ(total, before + 300);
  EXPECT_EQ(dropped, total - 256);
  ASSERT_EQ(host_launch_timing_snapshot(records.get(), 300, &total, &dropped), 256u);
  // Sequence numbers start at 1, so the last one equals the total. With 10 earlier entries the
  // total is 310, 54 are dropped and the kept ones run from 55 to 310.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(records[i].seq, total - 255 + i);
}

TEST(LaunchTiming, StageNames) {
  EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(11), "overlay_worker");
  EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
  EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
  EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}

TEST(LaunchTiming, AScopeOnItsOwnRing) {
  static HostLaunchTimingRing ring;  // a ring of its own, like the process one
  { HostLaunchTimingScope outer(kHostLaunchCommit); HostLaunchTimingScope s(kHostLaunchCommit, nullptr, nullptr, ring); }
  EXPECT_EQ(ring.write_count, 1u);
  EXPECT_EQ(ring.slots[0].id, 1u);
  EXPECT_EQ(ring.slots[0].parent_id, 0u);  // the open scope belongs to another ring
}

}  // namespace
