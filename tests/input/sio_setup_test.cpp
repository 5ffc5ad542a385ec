// The port's power-on state and its behaviour-model switches.
#include <cstdlib>

#include "base/env_switch.h"
#include "sio_test_util.h"

namespace {

class SioSetup : public sio_test::SioTest {
 protected:
  void TearDown() override {
    for (const char* name : {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "PSX_INPUT_ROUTE_CARD_MODEL",
                             "PSX_INPUT_ROUTE_PAD_ACK_MODEL", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_SIO_PAD_SYNC_RX"})
      ::unsetenv(name);
    psx::env_cache_reset_for_tests();
    sio_init();
    SioTest::TearDown();
  }
  static void with_env(const char* name, const char* value) {
    ::setenv(name, value, 1);
    psx::env_cache_reset_for_tests();
  }
};

using SioSetupDeathTest = SioSetup;

TEST_F(SioSetupDeathTest, UnknownModelNamesEndTheRunWithStatus2) {
  struct Case {
    const char* variable;
    const char* value;
    const char* line;
  };
  const Case cases[] = {
      {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-g", "Unsupported pad command model: pin-g\n"},
      {"PSX_INPUT_ROUTE_CARD_MODEL", "refnext-2.8-gamepad",
       "Unsupported input route card model: refnext-2.8-gamepad\n"},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-2.8", "Unsupported input route pad ACK model: refnext-2.8\n"},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "other", "Unsupported input route pad ACK model: other\n"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    EXPECT_EXIT(
        {
          with_env(c.variable, c.value);
          sio_init();
        },
        ::testing::ExitedWithCode(2), std::string("^") + c.line + "$");
  }
  // The reference pads' ACK timing is paced from each shifted byte.
  EXPECT_EXIT(
      {
        with_env("PSX_SIO_PAD_SYNC_RX", "1");
        with_env("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-2.8-gamepad");
        sio_init();
      },
      ::testing::ExitedWithCode(2), "^Source pad ACK timing requires cycle-paced RX\n$");
}

TEST_F(SioSetup, EmptyOrUnknownModeSwitchesLeaveTheDefaultModel) {
  with_env("PSX_INPUT_ROUTE_CARD_MODEL", "");
  with_env("PSX_INPUT_ROUTE_MODE_MODEL", "some-other-core");
  sio_init();
  EXPECT_EQ(sio_source_card, 0);
  EXPECT_EQ(pad_mode_model, 0);
  with_env("PSX_INPUT_ROUTE_MODE_MODEL", "refcore-2.4.2");
  sio_init();
  EXPECT_EQ(pad_mode_model, 1);
  EXPECT_EQ(pad_mode_on_input, 0);
}

TEST_F(SioSetup, TheModeModelSamplesTheAnalogButtonWhenASelectionEnds) {
  with_env("PSX_INPUT_ROUTE_MODE_MODEL", "refnext-1.29.0");
  sio_init();
  connect_pad(0, SioPadType::digital);
  select_slot(0);
  sio_set_pad_mode_button(0, 1);  // pressed while its slot is selected
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  deselect();
  EXPECT_EQ(sio_get_pad_analog(0), 1) << "sampled at the selection's end";
  sio_set_pad_mode_button(0, 0);
  sio_set_pad_mode_button(0, 1);  // on-input: an edge outside a selection
  EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioSetup, PowerOnLeavesNoPadConnectedAndFreshCardContexts) {
  connect_pad(0, SioPadType::analog);
  sio_set_pad_state_slot(0, 0);
  transfer({0x81, 0x57});
  sio_init();
  EXPECT_EQ(sio_get_pad_connected(0), 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_peek_stat(), 5);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(mc_slots[0].flag, 0x08);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  EXPECT_EQ(g_sio_timing_active, 0);
}

}  // namespace
