// What pads, mice and wheels answer, and the pad-state interface the host
// sets them through.
#include "input/psx_net_pad.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

// Runs command exchanges against pads, mice and other controllers, and checks the replies, mostly
// as text. The host-side setters choose what a device reports and transfer plays the guest. A
// reply starts with FF, an id and 5A, and the id's low four bits count the 16-bit words that
// follow: 41 brings two bytes, 12 four and 73 six. Buttons are sent low byte first, with 0 for
// pressed. Configuration mode, locks and requested types last from one transfer to the next, so
// the order of the calls in a test matters.
class SioPad : public SioTest {
 protected:
  // Enters configuration mode on port 0.
  void enter_config() { transfer({0x01, 0x43, 0x00, 0x01, 0x00}); }
  // The fourth byte chooses: 01 enters the mode and 00 leaves it. Nine bytes are sent because a
  // pad in configuration mode gives the long reply.
  void leave_config() { transfer({0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0}); }
};

TEST_F(SioPad, ConfigurationModeChangesTheIdAndLengthensPolls) {
  connect_pad(0, SioPadType::digital);
  const Transfer enter = transfer({0x01, 0x43, 0x00, 0x01, 0x00});
  EXPECT_EQ(enter.text(), "FF 41 5A FF FF") << "entering answers the digital poll";
  EXPECT_EQ(sio_get_pad_config_mode(0), 1);
  // The digital pad now answers with id F3, so six bytes follow, the last four being centred
  // sticks.
  const Transfer poll = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(poll.text(), "FF F3 5A FF FF 80 80 80 80");
  // Nine bytes bring eight acknowledges; the last byte of a reply has none.
  EXPECT_EQ(poll.acks(), 8);
  leave_config();
  EXPECT_EQ(sio_get_pad_config_mode(0), 0);
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}).text(), "FF 41 5A FF FF");
}

TEST_F(SioPad, StatusQueriesInConfigurationModeFollowTheirFirstParameter) {
  struct Case {
    uint8_t cmd, param;
    const char* reply;
  };
  const Case cases[] = {
      {0x46, 0x01, "FF F3 5A 00 00 01 01 01 14"},
      {0x46, 0x00, "FF F3 5A 00 00 01 02 00 0A"},
      {0x46, 0x02, "FF F3 5A 00 00 00 00 00 00"},
      {0x4C, 0x01, "FF F3 5A 00 00 00 07 00 00"},
      {0x4C, 0x00, "FF F3 5A 00 00 00 04 00 00"},
      {0x47, 0x00, "FF F3 5A 00 00 02 00 01 00"},
      {0x45, 0x00, "FF F3 5A 01 02 00 02 01 00"},  // a digital pad
  };
  connect_pad(0, SioPadType::digital);
  // Entered once for all cases, as the mode holds across selections until it is left.
  enter_config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(transfer({0x01, c.cmd, 0x00, c.param, 0, 0, 0, 0, 0}).text(), c.reply);
  }
}

TEST_F(SioPad, TheGameLocksTheAnalogModeAndPendingTypesWait) {
  connect_pad(0, SioPadType::digital);
  enter_config();
  // The fourth byte, 01, selects analog and the fifth, 03, locks it.
  transfer({0x01, 0x44, 0x00, 0x01, 0x03});
  EXPECT_EQ(sio_get_pad_analog(0), 1) << "analog selected";
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  EXPECT_EQ(sio_toggle_pad_mode(0), 0) << "the player cannot switch a locked pad";

  sio_request_pad_type(0, 0);
  leave_config();
  // Three bytes are enough, because a waiting type is looked at when a selection begins and not
  // when a poll ends.
  transfer({0x01, 0x42, 0x00});
  EXPECT_EQ(sio_get_pad_analog(0), 1) << "a digital request waits while locked";

  enter_config();
  // This request takes the place of the digital one still waiting; the pad ends up as type 3.
  sio_request_pad_type(0, 3);
  transfer({0x01, 0x42, 0x00});
  EXPECT_EQ(sio_get_pad_analog(0), 1) << "no type change in configuration mode";
  leave_config();
  EXPECT_EQ(sio_get_pad_analog(0), 1) << "leaving began in configuration mode";
  transfer({0x01, 0x42, 0x00});
  EXPECT_EQ(sio_get_pad_analog(0), 3) << "NeGcon goes through the lock once configuration ends";
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0) << "entering the NeGcon type ends the lock";
}

TEST_F(SioPad, TheRumbleMapRoutesPollBytesToTheMotors) {
  connect_pad(0, SioPadType::analog);
  enter_config();
  // Maps the first poll parameter to the small motor (00) and the second to the large one (01).
  // The reply is the map before this command, in which no byte was assigned.
  EXPECT_EQ(transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}).text(),
            "FF F3 5A FF FF FF FF FF FF");
  EXPECT_EQ(transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}).text(),
            "FF F3 5A 00 01 FF FF FF FF")
      << "the same command returns the previous map";
  leave_config();
  // Only the first two parameters are mapped, so 01 and C0 reach the motors while 55 to 88 go
  // nowhere.
  transfer({0x01, 0x42, 0x00, 0x01, 0xC0, 0x55, 0x66, 0x77, 0x88});
  uint8_t small = 0, large = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xC0);
  EXPECT_EQ(small, 0x01);
  EXPECT_EQ(large, 0xC0);
  sio_set_pad_connected(0, 0);
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0) << "disconnecting stops the motors";
}

TEST_F(SioPad, AJogconReportsItsDialDirection) {
  connect_pad(0, SioPadType::jogcon);
  sio_set_pad_sticks(0, 0x85, 0x80, 0x80, 0x80);
  // The dial is sent as a signed 16-bit offset from the centre, low byte first: 85 - 80 = 5, sent
  // as 05 00. The next byte is the direction since the last poll, so a second poll with the dial
  // unmoved gives 00.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF E3 5A FF FF 05 00 01 00");
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF E3 5A FF FF 05 00 00 00");
  sio_set_pad_sticks(0, 0x7E, 0x80, 0x80, 0x80);
  // 7E is two below the centre, sent as FE FF, and falling from 5 to -2 gives direction 02.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF E3 5A FF FF FE FF 02 00");
}

TEST_F(SioPad, AMouseReportsAccumulatedMotionInClampedSteps) {
  sio_set_port_device(0, static_cast<int>(SioPortDevice::mouse));
  sio_set_pad_connected(0, 1);
  sio_mouse_add_motion(0, 300, -5);
  sio_set_mouse_buttons(0, 1, 0);
  // A poll carries at most 127 of each motion and keeps the rest: 300 goes out as 127, 127 and 46
  // (7F, 7F, 2E), while -5 fits into the first (FB). The button byte F4 stays the same for as long
  // as the button is held.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0}).text(), "FF 12 5A FF F4 7F FB");
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0}).text(), "FF 12 5A FF F4 7F 00");
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0}).text(), "FF 12 5A FF F4 2E 00");
  sio_mouse_add_motion(0, 5000, -5000);
  // The polls above used up the earlier motion, so these values come from the 5000 steps alone,
  // limited to 1024 each way.
  EXPECT_EQ(mouse_motion[0][0], 1024);
  EXPECT_EQ(mouse_motion[0][1], -1024);
  // 1024 plus this value does not fit in a 32-bit int, so the limit must hold without the sum
  // wrapping.
  sio_mouse_add_motion(0, 0x7FFFFFFF, 0);
  EXPECT_EQ(mouse_motion[0][0], 1024) << "no wrap-around";
  EXPECT_EQ(transfer({0x01, 0x43, 0}).ack[1], false) << "a mouse only answers polls";
}

TEST_F(SioPad, UnsupportedCommandsGetNoAcknowledge) {
  struct Case {
    const char* name;
    SioPadType type;
    int config_capable;
    bool in_config;
    uint8_t cmd;
    uint8_t reply;  // the answer to the command byte
  };
  const Case cases[] = {
      {"analog pad without configuration support, 0x43", SioPadType::analog, 0, false, 0x43, 0xFF},
      {"digital pad without configuration support, 0x43", SioPadType::digital, 0, false, 0x43, 0x41},
      {"digital pad outside configuration mode, 0x45", SioPadType::digital, 1, false, 0x45, 0x41},
      {"unknown command", SioPadType::analog, 1, false, 0x50, 0xFF},
      {"NeGcon type, 0x43", SioPadType::negcon, 1, false, 0x43, 0x23},
      {"NeGcon type in configuration mode, 0x45", SioPadType::negcon, 1, true, 0x45, 0x23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh port, because the framework itself calls SetUp only once per
    // test.
    SetUp();
    connect_pad(0, SioPadType::digital);
    // The mode is entered while the pad is still digital, since a NeGcon type refuses 0x43.
    if (c.in_config) enter_config();
    sio_set_pad_type(0, static_cast<int>(c.type), 0x80, 0x80, 0x80, 0x80);
    pad_in_config[0] = c.in_config ? 1 : 0;  // NeGcon left configuration mode on entry
    sio_set_pad_config_capable(0, c.config_capable);
    const Transfer t = transfer({0x01, c.cmd, 0x00});
    EXPECT_EQ(t.rx[1], c.reply);
    // The address is acknowledged, and the missing acknowledge on the command byte ends the
    // exchange.
    EXPECT_EQ(t.ack, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(t.rx[2], 0xFF) << "the exchange is over";
  }
}

TEST_F(SioPad, TheNeGconTypeSendsItsAnalogs) {
  connect_pad(0, SioPadType::negcon);
  sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
  sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
  // The first stick value is sent as the steering, followed by the three grips.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF 23 5A FF FF 90 11 22 33");
  sio_set_port_device(0, static_cast<int>(SioPortDevice::negcon));
  sio_set_negcon_state(0, 0x0000, 0x70, 1, 2, 3);
  // A word of 0 holds every button down; the bits still set in 07 C7 are buttons this device does
  // not report.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF 23 5A 07 C7 70 01 02 03");
  sio_set_port_device(0, static_cast<int>(SioPortDevice::guncon));
  sio_set_guncon_state(0, 0x0000, 0x1234, 0x0056);
  // Each coordinate goes low byte first: 0x1234 as 34 12 and 0x0056 as 56 00.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF 63 5A F7 9F 34 12 56 00");
}

TEST_F(SioPad, ANetplayPadTakesItsTypeAtTheNextSelection) {
  connect_pad(0, SioPadType::digital);
  psx_pad_apply_to_sio(0, PsxNetPad{0xFFBF, {0x90, 0x11, 0x22, 0x33}, 3, 1});
  EXPECT_EQ(sio_get_pad_analog(0), 0) << "requested, not applied";
  uint8_t sticks[4], negcon[3];
  sio_get_pad_sticks(0, sticks);
  sio_get_pad_negcon(0, negcon);
  // For a NeGcon only the first axis stays a stick; the other three are centred and their values
  // go to the grips.
  EXPECT_EQ(hex({sticks, sticks + 4}), "90 80 80 80");
  EXPECT_EQ(hex({negcon, negcon + 3}), "22 33 11") << "I, II, L from axes 2, 3, 1";
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}).text(), "FF 23 5A BF FF 90 22 33 11");

  psx_pad_apply_to_sio(0, PsxNetPad{0xFFFF, {0x10, 0x20, 0x30, 0x40}, 7, 1});
  sio_get_pad_sticks(0, sticks);
  sio_get_pad_negcon(0, negcon);
  EXPECT_EQ(hex({sticks, sticks + 4}), "10 20 30 40");
  EXPECT_EQ(hex({negcon, negcon + 3}), "00 00 00") << "only a NeGcon keeps its grips";
  // The request for type 7 is applied as this selection opens, so the reply already has the
  // digital id.
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}).rx[1], 0x41) << "a type above 3 is digital";
}

TEST_F(SioPad, TheAnalogButtonRequestsASwitchAtTheNextSelection) {
  connect_pad(0, SioPadType::digital);
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  // The second toggle works from the waiting request and not from the current type, so it asks for
  // digital again.
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  transfer({0x01, 0x42, 0x00});
  EXPECT_EQ(sio_get_pad_analog(0), 0) << "two toggles before a poll cancel out";
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0) << "not before the next selection";
  // The switch happens before the id is sent, so the first poll after the request already answers
  // 73.
  EXPECT_EQ(transfer({0x01, 0x42, 0x00}).rx[1], 0x73);
  EXPECT_EQ(sio_toggle_pad_mode(1), 0) << "nothing connected on port 2";
}

TEST_F(SioPad, SwappedPadsAnswerTheOtherSlot) {
  connect_pad(1, SioPadType::analog);
  EXPECT_EQ(transfer({0x01, 0x42}, 0).rx[1], 0xFF) << "port 1 is empty";
  sio_set_pads_swapped(1);
  // The analog pad was set up as slot 1 and now answers on the first port, leaving the second one
  // empty.
  EXPECT_EQ(transfer({0x01, 0x42}, 0).rx[1], 0x73);
  EXPECT_EQ(transfer({0x01, 0x42}, 1).rx[0], 0xFF);
  EXPECT_FALSE(transfer({0x01, 0x42}, 1).ack[0]);
}

TEST_F(SioPad, PressHistoryCountsNewPressesAndRestartsOnATypeChange) {
  connect_pad(0, SioPadType::digital);
  sio_set_pad_state_slot(0, 0xFFFE);  // Select down
  sio_set_pad_state_slot(0, 0xFFFE);  // still held
  sio_set_pad_state_slot(0, 0xFFFF);
  sio_set_pad_state_slot(0, 0xBFFE);  // Select again, and Cross
  PadInputHistory h{};
  ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
  // A press is counted when a bit goes from 1 to 0. Select goes down, stays down, comes up and
  // goes down again, which makes two.
  EXPECT_EQ(h.presses[0], 2u);
  EXPECT_EQ(h.presses[14], 1u);
  // Held buttons are 1 bits here, the inverse of the pad word: BFFE becomes 4001.
  EXPECT_EQ(h.held, 0x4001u);
  // Kept aside because the next successful call fills h again.
  const uint32_t generation = h.generation;
  sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
  EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0) << "only digital pads resolve";
  sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
  ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
  // Going to analog and going back each count as a type change.
  EXPECT_EQ(h.generation, generation + 2);
  EXPECT_EQ(h.presses[0], 0u);
  EXPECT_EQ(h.held, 0x4001u) << "held from the current word";
}

TEST_F(SioPad, OutOfRangePortsAreIgnoredAndReadNeutral) {
  // One below the range, the first above it and one far outside.
  for (int port : {-1, 2, 1000}) {
    SCOPED_TRACE(port);
    sio_set_pad_connected(port, 1);
    sio_set_pad_state_slot(port, 0);
    sio_set_pad_type(port, 1, 1, 2, 3, 4);
    // The starting values differ from the neutral 80 and 00, so the getters must write their
    // outputs even for a port that does not exist.
    uint8_t sticks[4] = {}, negcon[3] = {9, 9, 9};
    sio_get_pad_sticks(port, sticks);
    sio_get_pad_negcon(port, negcon);
    // All 32 bits are set here, where a real port with nothing pressed reads FFFF.
    EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFFFFFFu);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(negcon[0], 0);
    EXPECT_EQ(sio_get_pad_connected(port), 0);
    EXPECT_EQ(sio_get_pad_analog(port), 0);
    EXPECT_EQ(sio_get_pad_rumble(port, nullptr, nullptr), 0);
  }
  // The setters above must not have spilled into a real port.
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_connected(0), 0);
}

TEST_F(SioPad, NetplayStartsEveryPeerFromTheSameDigitalPads) {
  // The port devices, pad type, buttons and swap are first moved away from their starting values,
  // so that the reset has something to undo.
  sio_set_port_device(1, static_cast<int>(SioPortDevice::mouse));
  connect_pad(0, SioPadType::analog);
  sio_set_pad_state_slot(0, 0x0000);
  sio_set_pads_swapped(1);
  enter_config();
  sio_netplay_canonicalize_session_pads();
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(sio_get_port_device(p), 0);
    EXPECT_EQ(sio_get_pad_connected(p), 1);
    EXPECT_EQ(sio_get_pad_analog(p), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFFu);
    EXPECT_EQ(sio_get_pad_config_mode(p), 0);
    EXPECT_EQ(sio_get_pad_config_capable(p), 1);
  }
  EXPECT_EQ(sio_get_pads_swapped(), 0);
}

TEST_F(SioPad, AFreshDualshockKeepsItsKindAndConnection) {
  connect_pad(0, SioPadType::negcon);
  sio_set_pad_state_slot(0, 0x1234);
  sio_reset_dualshock(0);
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_config_capable(0), 1);
  // An accepted toggle shows that the pad is left unlocked.
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
}

}  // namespace
