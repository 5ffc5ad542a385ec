#include "base/process_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void say_teardown() { std::fprintf(stderr, "teardown ran\n"); }
void say_late_handler() { std::fprintf(stderr, "late handler ran\n"); }

// The run's teardown comes before an exit handler registered after it was
// set (as a graphics driver registers its own during play).
TEST(ProcessExitDeathTest, TeardownRunsBeforeLaterExitHandlers) {
  EXPECT_EXIT(
      {
        psx_exit_set_teardown(say_teardown);
        std::atexit(say_late_handler);
        psx_exit(3);
      },
      testing::ExitedWithCode(3), "^teardown ran\nlate handler ran\n$");
  // Without a teardown psx_exit is exit().
  EXPECT_EXIT(
      {
        psx_exit_set_teardown(nullptr);
        psx_exit(4);
      },
      testing::ExitedWithCode(4), "^$");
}

}  // namespace
