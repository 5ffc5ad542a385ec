#include "base/cpu_affinity.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace {

// Runs the body with this thread pinned to `cpus`, then gives the thread its
// mask back (the mask is the thread's own, so nothing else sees the change).
template <class F>
void pinned_to(const std::vector<int>& cpus, F body) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  body();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(CpuAffinity, FollowsTheMaskNotTheOnlineProcessors) {
  const std::vector<int> all = psx::usable_cpus();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(psx::usable_cpu_count(), all.size());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]);
  // The last processor alone, then the first and last: the answer is the mask
  // in order, whichever numbers it holds.
  pinned_to({all.back()}, [&] {
    EXPECT_EQ(psx::usable_cpus(), std::vector<int>{all.back()});
    EXPECT_EQ(psx::usable_cpu_count(), 1u);
  });
  if (all.size() >= 2) {
    pinned_to({all.back(), all.front()}, [&] {
      EXPECT_EQ(psx::usable_cpus(), (std::vector<int>{all.front(), all.back()}));
      EXPECT_EQ(psx::usable_cpu_count(), 2u);
    });
  }
  EXPECT_EQ(psx::usable_cpus(), all);
}

}  // namespace
