// The drive's register file: status bits, the FIFOs, interrupt presentation
// (5,000 cycles after the flag is set, INT1 at once), the enable register,
// the exception hold-back and the one-slot command queue.
#include <gtest/gtest.h>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"
#include "core/interrupts.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

TEST(CdromRegisters, AfterInitWithADiscTheStatusReads0x18AndGetStatAnswersMotorOn) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(rig.status(), 0x18);
  rig.command(0x01);
  const auto irq = rig.next_interrupt();
  EXPECT_EQ(irq.cycle, 5000u);
  EXPECT_EQ(irq.type, 3);
  EXPECT_EQ(irq.bytes, Bytes({0x02}));
  EXPECT_EQ(rig.status(), 0x18);
}

TEST(CdromRegisters, ParameterFifoHoldsSixteenBytes) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.write(0, 0);
  for (int i = 0; i < 16; ++i) rig.write(2, static_cast<uint8_t>(0x20 + i));
  EXPECT_EQ(rig.status() & 0x18, 0);  // neither empty nor "not full"
  rig.write(2, 0x99);                 // dropped
  rig.write(1, 0x19);                 // Test, sub-function 0x20 (the first parameter)
  const auto irq = rig.next_interrupt();
  EXPECT_EQ(irq.type, 3);
  EXPECT_EQ(irq.bytes, Bytes({0x94, 0x09, 0x19, 0xC0}));
  EXPECT_EQ(rig.status() & 0x18, 0x18);
}

TEST(CdromRegisters, ResponseFifoReadsZeroWhenEmptyAndIndexTwoReadsTheVolume) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.write(0, 2);
  EXPECT_EQ(rig.read(1), 0x80);  // cd_pending_vol[0], not a response byte
  rig.write(0, 0);
  EXPECT_EQ(rig.read(1), 0x00);
  EXPECT_EQ(rig.read(3), 0x1F);  // index 0: the enable register
}

TEST(CdromRegisters, CommandDuringAnUnacknowledgedInterruptWaitsForTheAcknowledge) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x01);
  ASSERT_EQ(rig.run_until_raise(10000), 5000u);
  rig.command(0x19, {0x20});
  EXPECT_EQ(rig.status() & 0x80, 0x80);
  EXPECT_EQ(rig.response(), Bytes({0x02}));  // still the GetStat answer
  rig.run(100);
  const uint64_t ack_at = rig.now();
  rig.ack(0x07);
  EXPECT_EQ(rig.status() & 0x80, 0);  // ran during the acknowledge
  const auto irq = rig.next_interrupt();
  EXPECT_EQ(irq.cycle, ack_at + 5000);
  EXPECT_EQ(irq.bytes, Bytes({0x94, 0x09, 0x19, 0xC0}));
}

TEST(CdromRegisters, OnlyTheLastQueuedCommandRuns) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x01);
  rig.run_until_raise(10000);
  rig.command(0x19, {0x20});
  rig.command(0x0F);  // Getparam overwrites the queued Test
  rig.ack();
  const auto irq = rig.next_interrupt();
  EXPECT_EQ(irq.bytes, Bytes({0x02, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(rig.run_until_raise(2000000), 0u);
}

TEST(CdromRegisters, AcknowledgeWithBitSixEmptiesTheParameterFifo) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.write(0, 0);
  rig.write(2, 1);
  rig.write(2, 2);
  EXPECT_EQ(rig.status() & 0x08, 0);
  rig.ack(0x5F);
  EXPECT_EQ(rig.status() & 0x08, 0x08);
}

TEST(CdromRegisters, EnableRegisterGatesTheRaiseOnlyThroughItsLowThreeBits) {
  struct Case {
    uint8_t enable;
    bool int3_raised;
    bool int5_raised;
  };
  // INT3 = 0b011, INT5 = 0b101; bits 3 and 4 of the enable register never
  // enable anything.
  const Case cases[] = {{0x00, false, false}, {0x01, true, true},  {0x02, true, false},
                        {0x04, false, true},  {0x18, false, false}, {0x1F, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    DriveRig rig(cd_rig::fixture("disc.cue"));
    rig.enable(c.enable);
    rig.command(0x01);  // INT3
    EXPECT_EQ(rig.run_until_raise(20000) != 0, c.int3_raised);
    EXPECT_EQ(rig.flag(), 3);  // set, readable whether raised or not
    rig.ack();
    rig.command(0x1C);  // INT5
    EXPECT_EQ(rig.run_until_raise(20000) != 0, c.int5_raised);
    EXPECT_EQ(rig.flag(), 5);
  }
}

TEST(CdromRegisters, MaskedInterruptIsRaisedOnceEnabled) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.enable(0);
  rig.command(0x01);
  EXPECT_EQ(rig.run_until_raise(100000), 0u);
  rig.write(0, 1);
  EXPECT_EQ(rig.read(3), 0xE3);  // flag | 0xE0
  rig.enable(0x01);
  const uint64_t at = rig.now();
  EXPECT_EQ(rig.run_until_raise(1000), at + 1);  // at the next service
}

// A flag already raised to the interrupt controller has nothing left to
// present until the guest acknowledges it. Were it counted as an event due
// at once, the device service would be asked to serve the drive at every
// check for as long as the guest's handler runs (and an idle guest waiting
// in a loop could never be skipped ahead), though nothing happens.
TEST(CdromRegisters, ARaisedFlagIsNoEventUntilItIsAcknowledged) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x01);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
  ASSERT_EQ(rig.run_until_raise(10000), 5000u);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
  rig.run(100000);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
  rig.ack();
  rig.command(0x01);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
}

namespace {
int s_in_handler = 0;
int probe() { return s_in_handler; }
}  // namespace

TEST(CdromRegisters, AnExceptionHandlerHoldsTheRaiseBackForAtMostOneFrame) {
  {
    DriveRig rig(cd_rig::fixture("disc.cue"));
    cdrom_set_exception_probe(probe);
    s_in_handler = 1;
    rig.command(0x01);
    EXPECT_EQ(rig.run_until_raise(1000000), 5000u + 564480u);
  }
  {
    DriveRig rig(cd_rig::fixture("disc.cue"));
    cdrom_set_exception_probe(probe);
    s_in_handler = 1;
    rig.command(0x01);
    rig.run_to(20000);
    EXPECT_TRUE(rig.raises().empty());
    s_in_handler = 0;  // the handler returns
    EXPECT_EQ(rig.run_until_raise(1000000), 20001u);
  }
  s_in_handler = 0;
  cdrom_set_exception_probe(nullptr);
}

TEST(CdromRegisters, RequestBitTwiceRecopiesTheSectorAndClearingItDiscards) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x02, {0x00, 0x02, 0x16});
  rig.next_interrupt();
  rig.command(0x06);
  rig.next_interrupt();            // INT3
  auto irq = rig.next_interrupt();  // INT1 (acknowledged)
  ASSERT_EQ(irq.type, 1);
  rig.request(0x80);
  rig.write(0, 0);
  const uint8_t first[3] = {rig.read(2), rig.read(2), rig.read(2)};
  EXPECT_EQ(first[0], 0x01);
  EXPECT_EQ(first[1], 'C');
  rig.request(0x80);  // still unread bytes: nothing
  EXPECT_EQ(rig.read(2), '0');
  for (int i = 4; i < 2048; ++i) rig.read(2);
  EXPECT_EQ(rig.status() & 0x40, 0);
  rig.request(0x80);  // fully read: the same sector again
  EXPECT_EQ(rig.status() & 0x40, 0x40);
  EXPECT_EQ(rig.read(2), 0x01);
  rig.request(0x00);
  EXPECT_EQ(rig.status() & 0x40, 0);
  EXPECT_EQ(rig.read(2), 0x00);
}
