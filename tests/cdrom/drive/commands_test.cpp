// The drive's own command model: first responses, second responses and their
// delays, and the error answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs a command to its first response (acknowledged) and returns it.
DriveRig::Interrupt first(DriveRig& rig, uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  rig.command(cmd, params);
  return rig.next_interrupt();
}

}  // namespace

// One rig serves all ten bytes, so each refusal must leave the drive ready to take the next
// command.
TEST(CdromCommands, InvalidCommandAnswersErrorWithInt5) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  for (uint8_t cmd : {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D, 0x1F, 0x50}) {
    SCOPED_TRACE(cmd);
    const auto irq = first(rig, cmd);
    EXPECT_EQ(irq.type, 5);
    // 0x03 is the motor bit 0x02 plus the error bit 0x01. No reason byte follows here, unlike the
    // refused Setloc below, which adds 0x10.
    EXPECT_EQ(irq.bytes, Bytes({0x03}));
  }
  // Bits 3 and 4 say the parameter queue is empty and can take more. Bit 5 is clear, so no
  // response byte is left over from the refusals.
  EXPECT_EQ(rig.status(), 0x18);
}

TEST(CdromCommands, SetlocKeepsTheOldTargetWhenRefused) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(first(rig, 0x02, {0x00, 0x02, 0x00}).bytes, Bytes({0x02}));
  // 00:02:00 is 2 * 75 = 150 frames, and the 150 frames ahead of sector 0 are taken off, which
  // gives 0.
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);
  struct Case {
    uint8_t mm, ss, ff;
  };
  // Each case breaks one rule: frame 75, second 60, a low digit above 9, a high digit above 9. The
  // target must stay at 0 after each of them.
  for (const Case& c : {Case{0x00, 0x02, 0x75}, Case{0x00, 0x60, 0x00}, Case{0x0A, 0x00, 0x00}, Case{0xA0, 0, 0}}) {
    const auto irq = first(rig, 0x02, {c.mm, c.ss, c.ff});
    EXPECT_EQ(irq.type, 5);
    EXPECT_EQ(irq.bytes, Bytes({0x03, 0x10}));
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
  }
  // Two parameters: stat with INT3, nothing changes.
  const auto two = first(rig, 0x02, {0x00, 0x03});
  EXPECT_EQ(two.type, 3);
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);
  EXPECT_EQ(first(rig, 0x02, {0x99, 0x59, 0x74}).type, 3);
  // The highest address that is accepted: 5,999 seconds * 75 + 74 - 150 = 449,849.
  EXPECT_EQ(cdrom_get_setloc_lba(), (99 * 60 + 59) * 75 + 74 - 150);
}

TEST(CdromCommands, SetlocFarFlagDecidesTheSeekTime) {
  // SeekL after Setlocs 10 and 17 sectors apart: 2,048 versus 1,806,336
  // cycles to its second response.
  for (const auto& c : {std::pair<uint8_t, uint32_t>{0x10, 2048}, {0x17, 1806336}}) {
    // A new rig for each case, so that the distance is measured from the same first Setloc and
    // finished seek.
    DriveRig rig(cd_rig::fixture("disc.cue"));
    first(rig, 0x02, {0x00, 0x02, 0x00});
    first(rig, 0x15);
    rig.next_interrupt();  // completes
    first(rig, 0x02, {0x00, 0x02, c.first});
    rig.command(0x15);
    // The issue cycle has to be taken between the command and its first interrupt, which is why
    // first() is not used here.
    const uint64_t at = rig.now();
    rig.next_interrupt();
    const auto done = rig.next_interrupt();
    EXPECT_EQ(done.type, 2);
    // A response due before the first one was acknowledged (at + 5,000)
    // waits for that acknowledge.
    EXPECT_EQ(done.cycle, at + std::max<uint32_t>(c.second, 5000) + 5000);
  }
}

TEST(CdromCommands, GetIdWithoutADiscAnswersInt5AfterTheFirstResponse) {
  DriveRig rig(nullptr);
  EXPECT_EQ(rig.status(), 0x18);
  rig.command(0x1A);
  const auto int3 = rig.next_interrupt();
  EXPECT_EQ(int3.type, 3);
  EXPECT_EQ(int3.bytes, Bytes({0x10}));
  const auto int5 = rig.next_interrupt();
  EXPECT_EQ(int5.type, 5);
  // The second answer adds bit 3 to the 0x10 of the first one and carries a reason byte.
  EXPECT_EQ(int5.bytes, Bytes({0x18, 0x80}));
  // An absolute cycle, not one relative to the command: it holds because GetID is the first thing
  // this new rig is asked to do.
  EXPECT_EQ(int5.cycle, 33868u + 5000u);
}

TEST(CdromCommands, GetIdWithADiscAnswersInt2) {
  DriveRig rig(cd_rig::fixture("disc.chd"));
  rig.command(0x1A);
  rig.next_interrupt();
  const auto int2 = rig.next_interrupt();
  EXPECT_EQ(int2.type, 2);
  EXPECT_EQ(int2.bytes, Bytes({0x02, 0x00, 0x20, 0x00}));
}

TEST(CdromCommands, ANewCommandCancelsTheSecondResponse) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Only GetID's first response is taken here. Its second is still due when Stop is written.
  first(rig, 0x1A);
  first(rig, 0x08);  // Stop before GetID's second response
  const auto stop_done = rig.next_interrupt();
  EXPECT_EQ(stop_done.type, 2);
  EXPECT_EQ(stop_done.bytes, Bytes({0x00}));  // motor off
  // Zero means that nothing was raised. The wait is longer than the slowest second response in
  // these tests, the 30,000,000 cycles of command 0x1E, so a GetID answer that was merely late
  // would show up.
  EXPECT_EQ(rig.run_until_raise(40000000), 0u);
}

TEST(CdromCommands, MotorOnWhileOnIsRefusedAndFromOffSpinsUp) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  const auto refused = first(rig, 0x07);
  EXPECT_EQ(refused.type, 5);
  EXPECT_EQ(refused.bytes, Bytes({0x03, 0x20}));
  first(rig, 0x08);
  rig.next_interrupt();  // stopped: stat 0x00
  const auto int3 = first(rig, 0x07);
  // The first response still reports the motor as off. The motor bit appears only in the INT2 that
  // ends the spin-up.
  EXPECT_EQ(int3.bytes, Bytes({0x00}));
  const auto int2 = rig.next_interrupt();
  EXPECT_EQ(int2.type, 2);
  EXPECT_EQ(int2.bytes, Bytes({0x02}));
}

TEST(CdromCommands, SecondResponseDelaysFollowTheDiscSpeed) {
  struct Case {
    int divisor;
    int instant;
    uint32_t motor_delay;
  };
  // Divisor 4 gives 30,000 / 4 = 7,500. With divisor 0 the instant rate decides: 17,640 at rate
  // 32. Dividing that by 128 for rate 4096 would give about 138, but 500 is expected.
  for (const Case& c : {Case{1, 32, 30000}, Case{4, 32, 7500}, Case{0, 32, 17640}, Case{0, 4096, 500}}) {
    SCOPED_TRACE(c.divisor);
    DriveRig rig(cd_rig::fixture("disc.cue"));
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.instant);
    first(rig, 0x08);
    rig.next_interrupt();
    rig.command(0x07);
    const uint64_t at = rig.now();
    rig.next_interrupt();
    // The 500 case is lifted to 5,000 by the wait for the first acknowledge and lands at + 10,000.
    // The 7,500 case lands at + 12,500.
    EXPECT_EQ(rig.next_interrupt().cycle, at + std::max<uint32_t>(c.motor_delay, 5000) + 5000);
  }
  // The last case leaves 4096 set, so the rate of the other cases is put back before another test
  // runs.
  cdrom_set_instant_rate(32);
}

TEST(CdromCommands, TrackQueriesOfTheOneTrackAndThreeTrackDiscs) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(first(rig, 0x13).bytes, Bytes({0x02, 0x01, 0x01}));
  const uint32_t sectors = cdrom_mounted_sector_count();
  // The disc's end as an absolute time, which counts the 150 frames ahead of sector 0.
  const uint32_t p = sectors + 150;
  // 4,500 frames make a minute, and each decimal digit gets its own nibble. For p = 56,550 that is
  // 12 minutes and 2,550 / 75 = 34 seconds, so 0x12 and 0x34; leftover frames are dropped.
  const uint8_t mm = static_cast<uint8_t>((p / 4500 / 10) << 4 | (p / 4500 % 10));
  const uint8_t ss = static_cast<uint8_t>((p % 4500 / 75 / 10) << 4 | (p % 4500 / 75 % 10));
  EXPECT_EQ(first(rig, 0x14, {0xAA}).bytes, Bytes({0x02, mm, ss}));
  // Without a parameter the answer is the same as for 0xAA, the end of the disc.
  EXPECT_EQ(first(rig, 0x14).bytes, Bytes({0x02, mm, ss}));
  EXPECT_EQ(first(rig, 0x14, {0x01}).bytes, Bytes({0x02, 0x00, 0x02}));

  DriveRig tracks(cd_rig::fixture("tracks.cue"));
  EXPECT_EQ(first(tracks, 0x13).bytes, Bytes({0x02, 0x01, 0x03}));
  DriveRig none(nullptr);
  EXPECT_EQ(first(none, 0x14).bytes, Bytes({0x11, 0x80}));
}

TEST(CdromCommands, GetlocLAfterASeekHasNoHeaderToReport) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  first(rig, 0x02, {0x00, 0x02, 0x16});
  first(rig, 0x15);
  rig.next_interrupt();
  // The seek delivered no sector, so there is no header to answer from, and the reason byte is
  // 0x80.
  const auto irq = first(rig, 0x10);
  EXPECT_EQ(irq.type, 5);
  EXPECT_EQ(irq.bytes, Bytes({0x03, 0x80}));
  // GetlocP reports the seek position.
  EXPECT_EQ(first(rig, 0x11).bytes, Bytes({0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}));
}

TEST(CdromCommands, GetlocPAnswersTrackIndexAndBothTimesWithoutTheStatus) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Stopped after a seek: the seek position.
  first(rig, 0x02, {0x00, 0x04, 0x02});
  first(rig, 0x15);
  rig.next_interrupt();
  auto locp = first(rig, 0x11);
  EXPECT_EQ(locp.type, 3);
  // Track, index, time within the track, then absolute time, all in BCD. 00:04:02 is frame 302,
  // sector 152, and 152 = 2 * 75 + 2 gives 00:02:02 within the track.
  EXPECT_EQ(locp.bytes, Bytes({0x01, 0x01, 0x00, 0x02, 0x02, 0x00, 0x04, 0x02}));
  // Reading: the next sector to read (two delivered from 152).
  first(rig, 0x06);
  ASSERT_EQ(rig.next_interrupt().type, 1);
  ASSERT_EQ(rig.next_interrupt().type, 1);
  locp = first(rig, 0x11);
  EXPECT_EQ(locp.type, 3);
  EXPECT_EQ(locp.bytes, Bytes({0x01, 0x01, 0x00, 0x02, 0x04, 0x00, 0x04, 0x04}));
}

TEST(CdromCommands, GetparamSetmodeSetfilterAndMute) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  first(rig, 0x0E, {0xC8});
  first(rig, 0x0D, {0x01, 0x05});
  first(rig, 0x0D, {0x07});  // one parameter: unchanged
  // The answer is stat, mode, a zero, then the two filter bytes. The lone 0x07 must not have
  // replaced 0x01.
  EXPECT_EQ(first(rig, 0x0F).bytes, Bytes({0x02, 0xC8, 0x00, 0x01, 0x05}));
  EXPECT_EQ(first(rig, 0x0B).type, 3);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.muted, 1);
  first(rig, 0x0C);
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.muted, 0);
}

TEST(CdromCommands, InitAnswersAfter131072CyclesAndKeepsTheMode) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  first(rig, 0x0E, {0x80});
  rig.command(0x0A);
  const uint64_t at = rig.now();
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x02}));
  const auto done = rig.next_interrupt();
  EXPECT_EQ(done.type, 2);
  EXPECT_EQ(done.cycle, at + 131072 + 5000);
  // Byte 1 of this answer is the mode set before Init.
  EXPECT_EQ(first(rig, 0x0F).bytes[1], 0x80);
}

TEST(CdromCommands, ReadTocAnswersAfterThirtyMillionCycles) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x1E);
  rig.next_interrupt();
  const auto done = rig.next_interrupt();
  EXPECT_EQ(done.type, 2);
  EXPECT_EQ(done.cycle, 30000000u + 5000u);
}

TEST(CdromCommands, SeekWithoutADiscAnswersStatusWithBitsZeroAndTwo) {
  DriveRig rig(nullptr);
  const auto irq = first(rig, 0x15);
  EXPECT_EQ(irq.type, 5);
  // This 0x15 is a status, 0x10 + 0x04 + 0x01. That it equals the command byte is a coincidence.
  EXPECT_EQ(irq.bytes, Bytes({0x15}));
}
