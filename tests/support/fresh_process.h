#pragma once
// For a test of something a process does once (a switch read and kept, a
// library opened by the first user): EXPECT_EXIT under this scope runs its
// statement in a fresh run of the test binary that runs only this test, so
// whatever other tests of the binary did before cannot show.

#include <gtest/gtest.h>

#include <string>

namespace test_files {

class FreshProcessDeathTests {
 public:
  FreshProcessDeathTests() : style_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshProcessDeathTests() { GTEST_FLAG_SET(death_test_style, style_); }
  FreshProcessDeathTests(const FreshProcessDeathTests&) = delete;
  FreshProcessDeathTests& operator=(const FreshProcessDeathTests&) = delete;

 private:
  std::string style_;
};

}  // namespace test_files
