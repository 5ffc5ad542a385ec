// The reference pad, card and acknowledge models that input routes recorded
// against other emulator cores name in PSX_INPUT_ROUTE_* variables: chosen
// by sio_init from the environment, as the program does, and seen through
// the port's registers as a guest sees them.
#include <array>
#include <cstdlib>

#include "base/env_switch.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

// Checks the port under each reference model, by timing single bytes and by running whole
// exchanges. start_with names a model in the environment and starts the port again, after which
// the tests connect pads and talk to them. timed_byte finds when one acknowledge appears and
// whether it ends, while slow_transfer waits long enough for the slowest one and looks only at
// answers and interrupts. The environment belongs to the whole process, so TearDown unsets the
// names listed here; a switch that a test sets but this list lacks would stay set for later tests.
constexpr const char* kSwitches[] = {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "PSX_INPUT_ROUTE_CARD_MODEL",
                                     "PSX_INPUT_ROUTE_PAD_ACK_MODEL", "PSX_INPUT_ROUTE_MODE_MODEL",
                                     "PSX_SIO_PAD_SYNC_RX"};

class SioModels : public SioTest {
 protected:
  void TearDown() override {
    for (const char* name : kSwitches) ::unsetenv(name);
    // The cache is dropped after the names are unset and before sio_init, so that the port starts
    // from the cleaned environment.
    psx::env_cache_reset_for_tests();
    sio_init();
    SioTest::TearDown();
  }
  // Names a model and starts the port again, as a new run would.
  void start_with(const char* name, const char* value) {
    ::setenv(name, value, 1);
    // Without this, sio_init could still see the value cached before setenv.
    psx::env_cache_reset_for_tests();
    sio_init();
  }

  // One byte through the shift, then the cycles until its acknowledge
  // would be seen: `delay` cycles after the shift, whether the ACK bit and
  // interrupt 7 are there; `after` more cycles (with no status read), the
  // ACK bit again.
  struct Timed {
    uint8_t rx;
    bool ack_early;  // ACK bit one cycle before `delay`
    bool ack;        // ACK bit at `delay`
    bool irq;
    bool ack_after;  // ACK bit `after` cycles later
  };
  // Needs a selected slot and a delay of at least 1, since delay - 1 is converted to unsigned.
  // With a delay of 64 the ACK bit is looked at 63 and 64 cycles after the shift, so an
  // acknowledge one cycle early or late fails the test.
  Timed timed_byte(uint8_t tx, int delay, int after) {
    // Cleared first, so that an interrupt found later belongs to this byte.
    i_stat = 0;
    sio_write(kData, tx, 1);
    sio_advance(1088);
    const uint8_t rx = static_cast<uint8_t>(sio_read(kData));
    sio_advance(static_cast<uint32_t>(delay - 1));
    // A peek leaves an untimed ACK in place; a status read here could clear it and spoil
    // ack_after.
    const bool early = (sio_peek_stat() & 0x80) != 0;
    sio_advance(1);
    const bool ack = (sio_peek_stat() & 0x80) != 0;
    const bool irq = (i_stat & 0x80) != 0;
    sio_advance(static_cast<uint32_t>(after));
    const bool late = (sio_peek_stat() & 0x80) != 0;
    // Acknowledges the interrupt and keeps the slot selected, so the caller can send the next byte
    // of the same exchange.
    ctrl(static_cast<uint16_t>(select_ctrl(slot_) | 0x10));
    return {rx, early, ack, irq, late};
  }

  // A byte given time for the slowest acknowledge (256 + 32 cycles): what
  // came back and whether interrupt 7 followed.
  Byte slow_byte(uint8_t tx) { return exchange(tx, 300); }
  // Opens and closes one selection around all the bytes, so every call begins a new exchange.
  std::vector<Byte> slow_transfer(const std::vector<uint8_t>& tx, int slot = 0) {
    select_slot(slot);
    std::vector<Byte> out;
    for (uint8_t b : tx) out.push_back(slow_byte(b));
    deselect();
    return out;
  }
  static std::string answers(const std::vector<Byte>& bytes) {
    std::vector<uint8_t> rx;
    for (const Byte& b : bytes) rx.push_back(b.rx);
    return hex(rx);
  }
  static int interrupts(const std::vector<Byte>& bytes) {
    int n = 0;
    // A true flag adds 1.
    for (const Byte& b : bytes) n += b.irq;
    return n;
  }
};

TEST_F(SioModels, EachAcceptedNameSetsItsSwitches) {
  struct Case {
    const char* variable;
    const char* value;
    // The expected values of the four switches the models set.
    int pin_f, pad_ack, plain, card;
  };
  const Case cases[] = {
      {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f", 1, 0, 0, 0},
      {"PSX_INPUT_ROUTE_CARD_MODEL", "refnext-1.29.0", 0, 0, 0, 1},
      {"PSX_INPUT_ROUTE_CARD_MODEL", "refnext-1.32.1", 0, 0, 0, 1},
      {"PSX_INPUT_ROUTE_CARD_MODEL", "refnext-2.8", 0, 0, 0, 1},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refcore-2.2.2-digital", 0, 1, 0, 0},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-1.29.0-dualshock", 0, 2, 0, 0},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-1.32.1-dualshock", 0, 2, 0, 0},
      {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-2.8-gamepad", 0, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    start_with(c.variable, c.value);
    // All four switches are checked for each name, so one left over from the name before, or set
    // by the wrong name, also fails.
    EXPECT_EQ(sio_pin_f_commands, c.pin_f);
    EXPECT_EQ(sio_source_pad_ack, c.pad_ack);
    EXPECT_EQ(sio_source_pad_plain, c.plain);
    EXPECT_EQ(sio_source_card, c.card);
    ::unsetenv(c.variable);
  }
  start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "");
  EXPECT_EQ(sio_source_pad_ack, 0) << "an empty name leaves the default";
}

TEST_F(SioModels, PinFPadsWithoutConfigurationAnswerFf) {
  for (const bool pin_f : {false, true}) {
    SCOPED_TRACE(pin_f ? "pin-f" : "default");
    if (pin_f) start_with("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f");
    connect_pad(0, SioPadType::digital);
    sio_set_pad_config_capable(0, 0);
    const Transfer t = transfer({0x01, 0x43, 0x00});
    // Neither answer is acknowledged; the model changes only the byte that comes back, FF in place
    // of the pad's id.
    EXPECT_EQ(t.rx[1], pin_f ? 0xFF : 0x41);
    EXPECT_FALSE(t.ack[1]);
    EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}).text(), "FF 41 5A FF FF") << "polls are answered as ever";
  }
}

TEST_F(SioModels, PadAckModel1AnswersPowerOnWithZeroAndTimesDigitalPadsAt64Cycles) {
  start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refcore-2.2.2-digital");
  connect_pad(0, SioPadType::digital);
  connect_pad(1, SioPadType::analog);
  select_slot(0);
  // A digital pad: the ACK comes 64 cycles after the byte, as a 32-cycle
  // pulse that goes by itself.
  const Timed first = timed_byte(0x01, 64, 32);
  EXPECT_EQ(first.rx, 0x00) << "the first address byte after power-on";
  EXPECT_FALSE(first.ack_early);
  EXPECT_TRUE(first.ack);
  EXPECT_TRUE(first.irq);
  EXPECT_FALSE(first.ack_after) << "the pulse ends without a status read";
  // The second byte is timed as well, to show that the 64 cycles are not special to the address
  // byte.
  const Timed id = timed_byte(0x42, 64, 32);
  EXPECT_EQ(id.rx, 0x41);
  EXPECT_TRUE(id.ack && id.irq);
  deselect();
  EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}).text(), "FF 41 5A FF FF") << "only the first answers 00";

  // An analog pad keeps the default 170 untimed cycles, after its own
  // power-on reply.
  select_slot(1);
  // Looks again 200 cycles after the ACK appears, far beyond the 32 a timed pulse would last.
  const Timed analog = timed_byte(0x01, 170, 200);
  EXPECT_EQ(analog.rx, 0x00);
  EXPECT_FALSE(analog.ack_early);
  EXPECT_TRUE(analog.ack && analog.irq);
  EXPECT_TRUE(analog.ack_after) << "an untimed ACK stays until status reads clear it";
  deselect();

  // A non-configurable pad answers configuration commands with FF.
  sio_set_pad_config_capable(0, 0);
  EXPECT_EQ(transfer({0x01, 0x43, 0x00}).rx[1], 0xFF);
}

TEST_F(SioModels, UnderAPadModelASelectionNotOpenedByThePadAddressStaysMute) {
  start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-1.29.0-dualshock");
  connect_pad(0, SioPadType::analog);
  // The selection opens with 00, so the pad address in second place comes too late and the poll
  // after it goes unanswered.
  const std::vector<Byte> mute = slow_transfer({0x00, 0x01, 0x42, 0x00});
  EXPECT_EQ(answers(mute), "FF FF FF FF");
  EXPECT_EQ(interrupts(mute), 0);
  const std::vector<Byte> next = slow_transfer({0x01, 0x42, 0x00});
  EXPECT_EQ(answers(next), "FF 73 5A") << "the next selection answers";
  // All three bytes bring an interrupt because the analog poll is nine bytes long and none of
  // these is its last.
  EXPECT_EQ(interrupts(next), 3);
}

TEST_F(SioModels, PadAckModel2TimesConfigurablePadsAndThePlainGamepadEveryPad) {
  struct Case {
    const char* value;
    bool config_capable;
    // Whether the ACK is expected as a pulse at 64 cycles or untimed at 170.
    bool fast;
  };
  const Case cases[] = {
      {"refnext-1.32.1-dualshock", true, true},
      {"refnext-1.32.1-dualshock", false, false},
      {"refnext-2.8-gamepad", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.config_capable ? " configurable" : " fixed"));
    start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", c.value);
    connect_pad(0, SioPadType::analog);
    sio_set_pad_config_capable(0, c.config_capable ? 1 : 0);
    select_slot(0);
    // A fast ACK is seen at 64 cycles and gone at 96; a slow one is seen at 170 and still there at
    // 202.
    const Timed t = timed_byte(0x01, c.fast ? 64 : 170, 32);
    EXPECT_EQ(t.rx, 0xFF) << "model 2 has no power-on reply";
    EXPECT_FALSE(t.ack_early);
    EXPECT_TRUE(t.ack && t.irq);
    EXPECT_EQ(t.ack_after, !c.fast) << "only the timed ACK ends by itself";
    deselect();
  }
}

TEST_F(SioModels, TheEndOfASelectionClearsAnAckStillVisible) {
  for (const char* value : {"", "refnext-1.29.0-dualshock"}) {
    SCOPED_TRACE(*value ? value : "default");
    start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", value);
    connect_pad(0, SioPadType::analog);
    sio_set_pad_config_capable(0, 0);  // 170 untimed under both
    select_slot(0);
    timed_byte(0x01, 170, 0);
    sio_write(kData, 0x42, 1);
    // Runs just far enough for the second ACK to appear and then leaves it unacknowledged, so it
    // is still up when the selection ends.
    sio_advance(1088 + 170);
    // Without an ACK to begin with, finding none after the deselect would prove nothing.
    ASSERT_NE(sio_peek_stat() & 0x80, 0);
    deselect();
    // Only the named model drops the ACK with the selection; under the default it is still visible
    // afterwards.
    EXPECT_EQ((sio_peek_stat() & 0x80) != 0, !*value);
  }
}

TEST_F(SioModels, TheCardModelAcknowledgesAfter256CyclesAndStoresAtTheSecondAckByte) {
  start_with("PSX_INPUT_ROUTE_CARD_MODEL", "refnext-1.32.1");
  select_slot(0);
  // This sends the card address and leaves the selection open, which is why the frame below starts
  // at the command byte.
  const Timed probe = timed_byte(0x81, 256, 32);
  EXPECT_EQ(probe.rx, 0xFF);
  EXPECT_FALSE(probe.ack_early) << "not at the default 170 either";
  EXPECT_TRUE(probe.ack && probe.irq);
  EXPECT_FALSE(probe.ack_after);

  std::array<uint8_t, 128> data{};
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint8_t msb = 0x00, lsb = 0x40;
  // The checksum starts from the sector bytes, 00 ^ 40 = 40, and takes in each data byte.
  uint8_t chk = msb ^ lsb;
  std::vector<uint8_t> tx = {0x57, 0, 0, msb, lsb};
  for (uint8_t b : data) {
    tx.push_back(b);
    chk ^= b;
  }
  tx.push_back(chk);
  std::vector<Byte> got;
  for (uint8_t b : tx) got.push_back(slow_byte(b));
  uint8_t stored[128];
  // Read in the middle of the command to pin down when the store happens: the checksum has been
  // accepted, but the two bytes after it have not been sent.
  memcard_read_sector(0, 64, stored);
  EXPECT_EQ(stored[0], 0xFF) << "nothing stored at the checksum byte";
  // Indexes count from the command byte: got[4] answers the low sector byte, got[5] the first data
  // byte and got[6] the second.
  EXPECT_EQ(got[4].rx, msb) << "the low sector byte is answered with the high one";
  EXPECT_EQ(got[6].rx, data[0]) << "data bytes are echoed one byte late";
  EXPECT_EQ(got.back().rx, data[127]) << "the checksum byte is answered with the last data byte";
  got.push_back(slow_byte(0));  // 5C
  got.push_back(slow_byte(0));  // 5D: stored and published here
  memcard_read_sector(0, 64, stored);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 128), std::vector<uint8_t>(data.begin(), data.end()));
  // The file already holds the data before the end byte is sent.
  EXPECT_EQ(test_files::read_file(cards_ / "card1.mcd").substr(64 * 128, 128), std::string(data.begin(), data.end()));
  const Byte end = slow_byte(0);
  EXPECT_EQ(end.rx, 0x47);
  EXPECT_FALSE(end.irq);
  EXPECT_EQ(mc_state, MC_STATE_DRAIN);
  // The selection is still open, so even the card's own address gets no answer.
  EXPECT_EQ(answers({slow_byte(0x81)}), "FF") << "a drained card answers nothing more in this selection";
  deselect();
  EXPECT_EQ(slow_transfer({0x81, 0x52})[1].rx, 0x00) << "the FLAG byte was cleared by the good write";
}

TEST_F(SioModels, TheModeModelsAnalogButtonSwitchesOnlyDigitalAndAnalogPads) {
  start_with("PSX_INPUT_ROUTE_MODE_MODEL", "refnext-1.29.0");
  struct Case {
    SioPadType type;
    bool locked;
    // The type number expected afterwards: 0 digital, 1 analog, 2 JogCon, 3 NeGcon.
    int after;
  };
  // Flipping the type's low bit would make a JogCon a NeGcon and a NeGcon
  // a JogCon: those have no Analog button and keep their type.
  const Case cases[] = {
      {SioPadType::digital, false, 1}, {SioPadType::analog, false, 0}, {SioPadType::analog, true, 1},
      {SioPadType::jogcon, false, 2},  {SioPadType::negcon, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    connect_pad(0, c.type);
    analog_mode_locked[0] = c.locked ? 1 : 0;
    // Released first, so the next call is a new press whatever the case before left behind.
    sio_set_pad_mode_button(0, 0);
    sio_set_pad_mode_button(0, 1);
    // Read with no selection in between: this button acts at once, whereas sio_toggle_pad_mode
    // waits for the next selection.
    EXPECT_EQ(sio_get_pad_analog(0), c.after);
    // Unlocked again, so the next case does not inherit the lock.
    analog_mode_locked[0] = 0;
  }
}

TEST_F(SioModels, ALiveReferenceExchangeHoldsTheRouteBoundary) {
  // Neither result can be -1, so the values expected below must have been written by a call.
  int pad = -1, card = -1;
  connect_pad(0, SioPadType::digital);
  select_slot(0);
  // The byte is written but no cycles pass, so the exchange is still under way when it is queried.
  sio_write(kData, 0x01, 1);
  EXPECT_EQ(sio_source_fsm_live(&pad, &card), 0) << "no model, nothing to hold";
  deselect();

  start_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refcore-2.2.2-digital");
  connect_pad(0, SioPadType::digital);
  // Naming a model is not enough: with no selection open there is still nothing to hold.
  EXPECT_EQ(sio_source_fsm_live(&pad, &card), 0);
  select_slot(0);
  sio_write(kData, 0x01, 1);
  EXPECT_EQ(sio_source_fsm_live(&pad, &card), 1);
  EXPECT_EQ(pad, 1);
  EXPECT_EQ(card, 0);
  deselect();
  EXPECT_EQ(sio_source_fsm_live(nullptr, nullptr), 0);
  uint32_t sizes[5];
  sio_source_survey_sizes(sizes);
  EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 4), (std::vector<uint32_t>{28, 437, 58, 0}));
  // The model adds its own 8 bytes to the snapshot, 595 in all.
  EXPECT_EQ(sio_snapshot_bytes(), 587u + 8u) << "pad ACK model 1's section";
}

}  // namespace
