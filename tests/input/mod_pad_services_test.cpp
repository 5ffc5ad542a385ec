// The mod pad services' refusals and the host rumble a mod asks for, in and
// out of a netplay match.
#include <gtest/gtest.h>

#include "input/fake_netplay.h"
#include "input/input_links.h"
#include "input/pad_external_input.h"

namespace {

class ModPadServices : public ::testing::Test {
 protected:
  void SetUp() override { mod_input_reset(); }
  void TearDown() override {
    mod_input_reset();
    fake_netplay::set_active(false);
    input_link_install_netplay(nullptr);
  }
};

int s_local_port = -1;
int s_input_player = 0;

// A match in which this player drives console port s_local_port from seat
// s_input_player.
void join_match(int local_port, int input_player) {
  s_local_port = local_port;
  s_input_player = input_player;
  static const InputNetplayLink link = [] {
    InputNetplayLink l = kInputAbsentNetplayLink;
    l.psx_netplay_local_port = [] { return s_local_port; };
    l.psx_netplay_input_player = [] { return s_input_player; };
    return l;
  }();
  input_link_install_netplay(&link);
  fake_netplay::set_active(true);
}

TEST_F(ModPadServices, HostRumbleIsStoredClampedForTheSeat) {
  EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 300), 1);
  EXPECT_EQ(g_mod_rumble[1].small_on, 1);
  EXPECT_EQ(g_mod_rumble[1].large_level, 255);
  EXPECT_EQ(g_mod_rumble[1].requested, 1);
  EXPECT_EQ(g_mod_rumble[1].request_vblank, g_rumble_vblank);
  EXPECT_EQ(g_mod_rumble[0].requested, 0);
}

// In a match the local player's pad shakes for the local port only, and on
// the seat that player plays from; the other player's port is felt on the
// other player's machine.
TEST_F(ModPadServices, InAMatchOnlyTheLocalPortShakesTheLocalPlayersSeat) {
  join_match(1, 0);
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 40), 1) << "accepted";
  EXPECT_EQ(g_mod_rumble[0].requested, 0) << "and ignored: port 1 is the other player's";
  EXPECT_EQ(g_mod_rumble[1].requested, 0);
  EXPECT_EQ(psx_mod_set_host_rumble(1, 0, 90), 1);
  EXPECT_EQ(g_mod_rumble[0].requested, 1) << "the local player plays from seat 1";
  EXPECT_EQ(g_mod_rumble[0].large_level, 90);
  EXPECT_EQ(g_mod_rumble[1].requested, 0);

  mod_input_reset();
  join_match(0, 7);
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 5), 1);
  EXPECT_EQ(g_mod_rumble[0].requested, 1) << "an input player out of range uses seat 1";
}

TEST_F(ModPadServices, RefusedRequestsNameWhatWasWrong) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0), 0);
  const RODIdePadTransform wrong_initial{24, 0x2, 0, 0, [](const RODIdePadFrame*, RODIdePadOutput*) { return 0; }};
  EXPECT_EQ(psx_mod_set_pad_transform(0, &wrong_initial), 0);
  const RODIdePadTransform short_record{20, 0x1, 0, 0, nullptr};
  EXPECT_EQ(psx_mod_set_pad_transform(1, &short_record), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: mod rejected controller-mode override (player 0, mode 3)\n"
            "kestralon: mod rejected controller-presentation policy (player 1, initial mode 1)\n"
            "kestralon: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
            "allowed_types 0x2, initial_type 0\n"
            "kestralon: mod pad transform (player 1) rejected: struct_size 20 (expected 24), callback NULL, "
            "allowed_types 0x1, initial_type 0\n");
  EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
}

}  // namespace
