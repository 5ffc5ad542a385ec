// The drive's power-on state and its behaviour-model switches: accepted
// values, and the one line and exit status 2 for every value or combination
// it cannot follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// Sets an environment variable for one scope. Declare it before the rig, because the switches are
// read during the rig's construction. The destructor removes the variable and does not bring back
// an earlier value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

}  // namespace

TEST(CdromInit, PowerOnStateWithADisc) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.stat, 0x02);
  EXPECT_EQ(s.irq_enable, 0x1F);
  EXPECT_EQ(s.speed_divisor, 1);
  // -1 stands for no sector read yet, since 0 is a valid LBA.
  EXPECT_EQ(s.last_sector_lba, -1);
  EXPECT_EQ(s.has_disc, 1);
  // 0x18 is an empty parameter FIFO with room for more, index 0, and no response or data waiting.
  EXPECT_EQ(rig.status(), 0x18);
}

TEST(CdromInit, ANullPathLeavesTheDriveEmptyEvenAfterADisc) {
  { DriveRig with(cd_rig::fixture("disc.cue")); }
  // The first rig has no destructor that unmounts, so its disc is still in the drive when this one
  // starts. Initialising with null has to drop it.
  DriveRig rig(nullptr);
  EXPECT_EQ(cdrom_has_disc(), 0);
  rig.command(0x01);
  // Only the shell bit, 0x10, is set: no disc and no motor.
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x10}));
}

TEST(CdromInit, ReinitialisingKeepsTheVolumeMatrixAndTheGameSpeed) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.volume(0x40, 0x01, 0x02, 0x50);
  // The game speed and the current speed are separate values. Initialising puts the current one
  // back to 1 but keeps the game speed, which takes over once the game start is notified.
  cdrom_set_game_speed(4);
  cdrom_set_speed(4);
  DriveRig again(cd_rig::fixture("disc.iso"));
  EXPECT_EQ(cdrom_get_speed(), 1);  // the BIOS boot runs at real time
  EXPECT_EQ(cdrom_get_game_speed(), 4);
  cdrom_notify_game_started();
  EXPECT_EQ(cdrom_get_speed(), 4);
  again.write(0, 2);
  // The matrix reads back through other ports than it was written to: index 2 gives ll and rl,
  // index 3 gives lr and rr.
  EXPECT_EQ(again.read(1), 0x40);
  EXPECT_EQ(again.read(2), 0x02);
  again.write(0, 3);
  EXPECT_EQ(again.read(1), 0x01);
  EXPECT_EQ(again.read(2), 0x50);
  // The matrix and the speeds outlive the rig, so later tests would inherit them unless they were
  // put back here.
  again.volume(0x80, 0, 0, 0x80);
  cdrom_set_game_speed(1);
  cdrom_set_speed(1);
}

TEST(CdromInit, AcceptedSwitchValues) {
  {
    ScopedEnv env("PSX_CD_FIRMWARE_MODEL", "refcore-2.2.2");
    DriveRig rig(cd_rig::fixture("disc.cue"));
    // The chosen firmware model shows in the four version bytes that Test 0x20 answers.
    rig.command(0x19, {0x20});
    EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x97, 0x01, 0x10, 0xC2}));
  }
  {
    ScopedEnv env("PSX_CD_FIRMWARE_MODEL", "default");
    DriveRig rig(cd_rig::fixture("disc.cue"));
    rig.command(0x19, {0x20});
    EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x94, 0x09, 0x19, 0xC0}));
  }
  {
    // Unknown read-start texts are simply not the reference pipeline.
    ScopedEnv env("PSX_CD_READ_START_MODEL", "anything");
    ScopedEnv tray("PSX_CD_TRAY_MODEL", "refcore-2.10");  // only with the 2.7 drive model
    DriveRig rig(cd_rig::fixture("disc.cue"));
    EXPECT_EQ(cdrom_has_disc(), 1);
  }
  {
    ScopedEnv env("PSX_CD_COLD_STATUS_MODEL", "refcore-2.2.2");
    DriveRig rig(cd_rig::fixture("disc.cue"));
    CdromDebugSnapshot s;
    cdrom_debug_snapshot(&s);
    // This model adds the shell bit to the usual power-on status: 0x02 becomes 0x12.
    EXPECT_EQ(s.stat, 0x12);
  }
}

TEST(CdromInitDeathTest, SwitchesThisBuildCannotFollowEndTheRun) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* name;
    const char* value;
    const char* line;
  };
  // Values are matched by their exact text: "default" is accepted above, while "Default" ends the
  // run. A drive model that is known still stops when the clock tape is absent, but with a line of
  // its own.
  const Case cases[] = {
      {"PSX_CD_FIRMWARE_MODEL", "Default", "\\[CDROM\\] Unsupported PSX_CD_FIRMWARE_MODEL=Default"},
      {"PSX_CD_XA_EOF_MODEL", "refcore", "\\[CDROM\\] Unsupported PSX_CD_XA_EOF_MODEL=refcore"},
      {"PSX_CD_TOC_SEEK_MODEL", "x", "\\[CDROM\\] Unsupported PSX_CD_TOC_SEEK_MODEL=x"},
      {"PSX_CD_DRIVE_MODEL", "refcore-2.7", "\\[CDROM\\] PSX_CD_DRIVE_MODEL needs the source clock tape"},
      {"PSX_CD_DRIVE_MODEL", "refnext-1.32.1", "\\[CDROM\\] PSX_CD_DRIVE_MODEL needs the source clock tape"},
      {"PSX_CD_DRIVE_MODEL", "refcore-9", "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=refcore-9"},
      // Names of no model here are unknown, with no alias.
      {"PSX_CD_DRIVE_MODEL", "oldcore-2.7", "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=oldcore-2.7"},
      {"PSX_CD_DRIVE_MODEL", "olddrive-1.29.0", "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=olddrive-1.29.0"},
      {"PSX_CD_SOURCE_CLOCK_TAPE", "/tmp/tape.bin",
       "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline"},
      {"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "/tmp/tape.bin",
       "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix"},
      {"PSX_CD_INIT_DRAW_ORDER", "jitter-first", "\\[CDROM\\] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL"},
      {"PSX_CD_CDDA_MODEL", "refcore-2.3", "\\[CDROM\\] Invalid source CDDA model or missing clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, so its setenv does not reach the next case. The third
    // argument is a regular expression searched for in the child's error output, which is why the
    // brackets are escaped.
    EXPECT_EXIT(
        {
          ::setenv(c.name, c.value, 1);
          DriveRig rig(cd_rig::fixture("disc.cue"));
        },
        ::testing::ExitedWithCode(2), c.line);
  }
}
