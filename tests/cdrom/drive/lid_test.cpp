// The lid, disc changes, input-route tray events, the restore mount and the
// disc roster.
#include <gtest/gtest.h>

#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// Two seconds of guest time: 2 x 33,868,800 cycles.
constexpr uint64_t kLidOpen = 67737600;

// The selected number is one-based: 1 is the first path, and 0 means that none is selected.
void set_roster(const std::vector<std::string>& paths, int selected) {
  std::vector<const char*> p;
  for (const std::string& s : paths) p.push_back(s.c_str());
  cdrom_disc_roster_set(p.data(), static_cast<int>(p.size()), selected);
}

// Asking has a side effect once the lid has closed: the first answer still carries the shell bit
// and clears it, so two calls in a row can differ.
Bytes getstat(DriveRig& rig) {
  rig.command(0x01);
  return rig.next_interrupt().bytes;
}

}  // namespace

TEST(CdromLid, DiscSelectionOpensTheLidForTwoSecondsAndTheShellBitShowsOnce) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  set_roster({cd_rig::fixture("disc.cue"), cd_rig::fixture("disc.iso")}, 1);
  ASSERT_EQ(cdrom_disc_select(2), 1);
  // Taken before any waiting, because the interrupt and Getstat below move the clock while the lid
  // time keeps counting from the selection.
  const uint64_t opened = rig.now();
  EXPECT_EQ(cdrom_disc_selected(), 2);
  const auto lid = rig.next_interrupt();
  EXPECT_EQ(lid.type, 5);
  // 0x11 is the error bit 0x01 plus the shell bit 0x10, with the motor bit 0x02 gone.
  EXPECT_EQ(lid.bytes, Bytes({0x11, 0x08}));
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(getstat(rig), Bytes({0x11}));
  rig.run_to(opened + kLidOpen);
  EXPECT_EQ(cdrom_has_disc(), 1);
  // The lid is closed and the motor runs again, so 0x12 is motor plus the remembered shell bit;
  // the next Getstat shows 0x02.
  EXPECT_EQ(getstat(rig), Bytes({0x12}));
  EXPECT_EQ(getstat(rig), Bytes({0x02}));
  // The new image is read.
  rig.command(0x02, {0x00, 0x02, 0x16});
  rig.next_interrupt();
  rig.command(0x06);
  rig.next_interrupt();
  EXPECT_EQ(rig.next_interrupt().type, 1);
}

TEST(CdromLid, TheLidInterruptWaitsForTheGuestsAcknowledge) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  set_roster({cd_rig::fixture("disc.cue"), cd_rig::fixture("disc.chd")}, 1);
  rig.command(0x01);
  rig.run_until_raise(10000);  // INT3 raised, not acknowledged
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(rig.flag(), 3);
  // However long the guest takes, INT5 must not overwrite the INT3 and its response byte.
  rig.run(100000);
  EXPECT_EQ(rig.flag(), 3);
  EXPECT_EQ(rig.response(), Bytes({0x02}));
  rig.ack();
  // The acknowledge alone brings INT5 up: no cycle passes between the two.
  EXPECT_EQ(rig.flag(), 5);
  EXPECT_EQ(rig.response(), Bytes({0x11, 0x08}));
}

TEST(CdromLid, AnImageThatCannotBeOpenedLeavesTheDriveEmpty) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  set_roster({cd_rig::fixture("disc.cue"), cd_rig::fixture("no-such-disc.cue")}, 1);
  // The selection fails, but the old disc has already been taken out, so the drive ends up empty
  // rather than back on disc.cue.
  EXPECT_EQ(cdrom_disc_select(2), 0);
  EXPECT_EQ(cdrom_disc_selected(), 0);
  rig.next_interrupt();  // the lid still opened
  rig.run(kLidOpen);
  EXPECT_EQ(getstat(rig), Bytes({0x10}));
  rig.command(0x06);
  const auto refused = rig.next_interrupt();
  EXPECT_EQ(refused.type, 5);
  ASSERT_EQ(refused.bytes.size(), 1u);
  // Only the error bit is checked, so the other status bits are free to vary.
  EXPECT_EQ(refused.bytes[0] & 0x01, 0x01);
  // The roster has two entries, so 3 is past its end and 0 is before its first.
  EXPECT_EQ(cdrom_disc_select(3), 0);
  EXPECT_EQ(cdrom_disc_select(0), 0);
}

TEST(CdromLid, RosterKeepsValidPathsInOrder) {
  const std::string a = cd_rig::fixture("disc.cue"), b = cd_rig::fixture("disc.iso");
  const std::string long_path(1024, 'x');
  // The null and the 1,024-character path are dropped and the rest close up, so a becomes entry 1
  // and b entry 2.
  const char* paths[] = {nullptr, a.c_str(), long_path.c_str(), b.c_str()};
  cdrom_disc_roster_set(paths, 4, 2);
  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(std::string(cdrom_disc_roster_path(1)), a);
  EXPECT_EQ(std::string(cdrom_disc_roster_path(2)), b);
  EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  cdrom_disc_roster_set(paths, 4, 3);  // outside the two kept
  EXPECT_EQ(cdrom_disc_selected(), 0);
  // Only the first eight entries are looked at.
  std::vector<const char*> nine(9, a.c_str());
  // Repeated paths are kept as separate entries. Selecting 9 falls outside the eight that remain,
  // so nothing is selected.
  cdrom_disc_roster_set(nine.data(), 9, 9);
  EXPECT_EQ(cdrom_disc_roster_count(), 8);
  EXPECT_EQ(cdrom_disc_selected(), 0);
  // The roster outlives the test, so it is emptied for those that follow.
  cdrom_disc_roster_set(nullptr, 0, 0);
}

// Event 2 opens the tray, 4 picks a disc and 3 closes it, and they work only in that order. Each
// refusal returns 0 and leaves its reason in the caller's buffer.
TEST(CdromLid, RouteTrayEventsAndTheirRefusals) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  char error[64] = "";
  EXPECT_EQ(cdrom_route_apply_event(4, cd_rig::fixture("disc.iso").c_str(), error, sizeof error), 0);
  EXPECT_STREQ(error, "disc select failed");  // the lid is closed
  EXPECT_EQ(cdrom_route_apply_event(7, nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "unsupported route event");
  // An empty path is reported as an unsupported event, not as a failed selection.
  EXPECT_EQ(cdrom_route_apply_event(4, "", error, sizeof error), 0);
  EXPECT_STREQ(error, "unsupported route event");
  EXPECT_EQ(cdrom_route_apply_event(3, nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "tray close failed");

  EXPECT_EQ(cdrom_route_apply_event(2, nullptr, error, sizeof error), 1);
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x11, 0x08}));
  EXPECT_EQ(cdrom_route_apply_event(2, nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "tray open failed");
  CdromRouteObservation seen{};
  cdrom_route_observe(&seen);
  EXPECT_EQ(seen.lid_open, 1);
  EXPECT_EQ(seen.disc_present, 0);
  // A lid opened by disc selection closes after two seconds. Twice that time passes here to show
  // that a route tray has no such timer.
  rig.run(kLidOpen * 2);  // stays open until the close event
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(cdrom_route_apply_event(4, cd_rig::fixture("disc.iso").c_str(), error, sizeof error), 1);
  // Five bytes hold four characters and the terminator.
  char tiny[5] = "";
  EXPECT_EQ(cdrom_route_apply_event(9, nullptr, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "unsu");  // truncated to the buffer
  EXPECT_EQ(cdrom_route_apply_event(3, nullptr, error, sizeof error), 1);
  // Closing the tray leaves the shell bit to be seen once, just as after a disc selection.
  EXPECT_EQ(getstat(rig), Bytes({0x12}));
  EXPECT_EQ(getstat(rig), Bytes({0x02}));
  cdrom_route_observe(&seen);
  EXPECT_EQ(seen.disc_present, 1);
  EXPECT_EQ(seen.sector_count, cdrom_mounted_sector_count());
  EXPECT_EQ(seen.track_count, 1);
}

TEST(CdromLid, RestoreMountComesBackToThePreviousImage) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Comparing handles later proves that the very same image came back, not a second opening of the
  // same file.
  void* original = cdrom_route_media_handle();
  ASSERT_EQ(cdrom_restore_mount_begin(cd_rig::fixture("tracks.cue").c_str()), 1);
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  EXPECT_EQ(cdrom_restore_mount_begin(cd_rig::fixture("disc.iso").c_str()), 0);  // one at a time
  // 0 goes back to the earlier image, while 1, further down, keeps the new one.
  cdrom_restore_mount_end(0);
  EXPECT_EQ(cdrom_route_media_handle(), original);
  EXPECT_EQ(cdrom_mounted_track_count(), 1);
  EXPECT_EQ(cdrom_restore_mount_begin(nullptr), 0);
  EXPECT_EQ(cdrom_restore_mount_begin(cd_rig::fixture("no-such.cue").c_str()), 0);
  // This works only because the two failed attempts above left no mount open.
  ASSERT_EQ(cdrom_restore_mount_begin(cd_rig::fixture("tracks.cue").c_str()), 1);
  cdrom_restore_mount_end(1);
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  cdrom_restore_mount_end(0);  // none open: nothing
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
}

TEST(CdromLid, ReplacingTheDiscOpensTheLidAndRefusesWhatCannotBeMounted) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(cdrom_replace_disc(nullptr), 0);
  EXPECT_EQ(cdrom_replace_disc(""), 0);
  EXPECT_EQ(cdrom_replace_disc(cd_rig::fixture("no-such.cue").c_str()), 0);
  // A refused replacement leaves the mounted disc in place and the lid shut, unlike a failed
  // roster selection, which empties the drive.
  EXPECT_EQ(cdrom_has_disc(), 1);
  ASSERT_EQ(cdrom_replace_disc(cd_rig::fixture("tracks.cue").c_str()), 1);
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x11, 0x08}));
  // The new image is already mounted while the lid is still open.
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  rig.run(kLidOpen);
  EXPECT_EQ(cdrom_has_disc(), 1);
  debug_force_cd_reinsert();
  // A forced reinsertion opens the lid again, so the disc is away until it closes.
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(rig.next_interrupt().type, 5);
}
