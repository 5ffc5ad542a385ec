// The netplay start configuration: defaults and the environment's overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/game/psx_netplay_config.h"

namespace {

// Checks a configuration built in two steps, defaults first and the environment laid over them.
// The environment belongs to the whole process, so the fixture unsets these variables before and
// after each test. A variable that a test sets but this list lacks would leak into later tests.
const char* const kVars[] = {"PSX_NETPLAY", "PSX_NET_SLOT", "PSX_NET_SLOTS", "PSX_NET_INPUT_PLAYER",
                             "PSX_NET_DELAY", "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID",
                             "PSX_NET_BIND", "PSX_NET_PEER", "PSX_NET_TRANSPORT",
                             "PSX_NET_FORCE_TURN", "PSX_NET_MODE", "PSX_NET_GUEST_MEMCARD",
                             "PSX_NET_HOST_SPECTATES"};

class NetplayConfig : public ::testing::Test {
 protected:
  NetplayConfig() { clear(); }
  ~NetplayConfig() override { clear(); }
  static void clear() {
    for (const char* v : kVars) unsetenv(v);
  }
  // The struct starts uninitialised, so the defaults must come before the overrides, which leave
  // fields without a variable as they are.
  static PsxNetplayConfig fresh() {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
  }
};

TEST_F(NetplayConfig, Defaults) {
  const PsxNetplayConfig c = fresh();
  EXPECT_EQ(c.enabled, 0u);
  EXPECT_EQ(c.seats, 2);
  EXPECT_EQ(c.mode, 0u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "");
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_EQ(c.input_player, -1);
  // Both calls must accept null without crashing.
  psx_netplay_config_defaults(nullptr);
  psx_netplay_apply_env(nullptr);
}

TEST_F(NetplayConfig, EnvironmentOverrides) {
  // The value counts, not the variable's presence.
  setenv("PSX_NETPLAY", "0", 1);
  EXPECT_EQ(fresh().enabled, 0u);
  setenv("PSX_NETPLAY", "1", 1);
  setenv("PSX_NET_SLOT", "1", 1);
  // Above 2147483647, so a signed 32-bit parse would not keep it.
  setenv("PSX_NET_SESSION_ID", "4000000000", 1);
  // Too long for the field: 70 characters are cut to 63.
  setenv("PSX_NET_BIND", std::string(70, 'x').c_str(), 1);
  setenv("PSX_NET_TRANSPORT", "LAN", 1);
  setenv("PSX_NET_MODE", "rb", 1);
  PsxNetplayConfig c = fresh();
  EXPECT_EQ(c.enabled, 1u);
  EXPECT_EQ(c.slot, 1);
  EXPECT_EQ(c.session_id, 4000000000u);
  EXPECT_EQ(std::string(c.bind), std::string(63, 'x'));
  EXPECT_EQ(c.transport, 2u);
  EXPECT_EQ(c.mode, 1u);  // no title profile forbids rollback

  setenv("PSX_NET_TRANSPORT", "Ice", 1);
  setenv("PSX_NET_MODE", "Rollback", 1);
  c = fresh();
  EXPECT_EQ(c.transport, 0u);
  EXPECT_EQ(c.mode, 0u);

  setenv("PSX_NET_HOST_SPECTATES", "0", 1);
  psx_netplay_config_defaults(&c);
  // Set to 1 by hand, so the 0 below can only come from the environment.
  c.host_spectates = 1;
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.host_spectates, 0u);
}

}  // namespace
