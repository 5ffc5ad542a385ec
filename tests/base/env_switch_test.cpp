/*
 * Checks that environment switches are read once and then served from a cache, and how their text
 * becomes a flag, a first character or a number. Because the cache outlives a change of the
 * variable, a test resets it before relying on a new value and again at its end, so that nothing
 * cached leaks into the next test.
 */
#include "base/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EnvSwitch, ReadOnceAndCached) {
  psx::env_cache_reset_for_tests();
  ::setenv("PSX_TEST_SWITCH", "1", 1);
  EXPECT_TRUE(psx::env_set("PSX_TEST_SWITCH"));
  ::setenv("PSX_TEST_SWITCH", "0", 1);
  EXPECT_TRUE(psx::env_set("PSX_TEST_SWITCH")) << "a switch is read once, on first use";
  psx::env_cache_reset_for_tests();
  EXPECT_FALSE(psx::env_set("PSX_TEST_SWITCH"));
  ::unsetenv("PSX_TEST_SWITCH");
  psx::env_cache_reset_for_tests();
}

// Only the first character decides, so "0x1" counts as off. Unset and empty look alike: both give
// NUL as first character.
TEST(EnvSwitch, SetMeansFirstCharacterNeitherNulNorZero) {
  struct Case {
    const char* value;  // null: unset
    bool set;
    char first;
  } cases[] = {{nullptr, false, '\0'}, {"", false, '\0'}, {"0", false, '0'},
               {"0x1", false, '0'},    {"1", true, '1'},  {"yes", true, 'y'}};
  for (const Case& c : cases) {
    psx::env_cache_reset_for_tests();
    if (c.value)
      ::setenv("PSX_TEST_SWITCH2", c.value, 1);
    else
      ::unsetenv("PSX_TEST_SWITCH2");
    EXPECT_EQ(psx::env_set("PSX_TEST_SWITCH2"), c.set) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(psx::env_first("PSX_TEST_SWITCH2"), c.first);
  }
  ::unsetenv("PSX_TEST_SWITCH2");
  psx::env_cache_reset_for_tests();
}

// The whole text must be a number: "12abc" gives the fallback 5, not 12, and so does an empty
// value.
TEST(EnvSwitch, IntegerValues) {
  struct Case {
    const char* value;
    long long expected;
  } cases[] = {{"42", 42}, {"-7", -7}, {"", 5}, {"12abc", 5}, {"abc", 5}};
  for (const Case& c : cases) {
    psx::env_cache_reset_for_tests();
    ::setenv("PSX_TEST_INT", c.value, 1);
    EXPECT_EQ(psx::env_int("PSX_TEST_INT", 5), c.expected) << c.value;
  }
  ::unsetenv("PSX_TEST_INT");
  psx::env_cache_reset_for_tests();
}

}  // namespace
