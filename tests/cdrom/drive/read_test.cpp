// Read streams: the seek and first-sector delays, the sector rate at each
// speed, the data each image form delivers, held-back data-ready interrupts
// and the stalls of a fast drive.
#include <gtest/gtest.h>

#include <fstream>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"
#include "core/psx_cycles.h"
#include "disc/disc_links.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// Setloc to mm:ss:ff (BCD) and ReadN, both first responses acknowledged;
// returns the cycle of the ReadN.
uint64_t start_read(DriveRig& rig, uint8_t mm, uint8_t ss, uint8_t ff, uint8_t cmd = 0x06) {
  // The address is BCD and LBA 0 lies at 00:02:00, so LBA = (mm x 60 + ss) x 75 + ff - 150. For
  // example, 00:02:16 is LBA 16.
  rig.command(0x02, {mm, ss, ff});
  rig.next_interrupt();
  rig.command(cmd);
  // Writing the command takes no guest time, so this is the exact cycle from which the delays are
  // measured.
  const uint64_t at = rig.now();
  const auto int3 = rig.next_interrupt();
  EXPECT_EQ(int3.type, 3);
  return at;
}

// Every unread data byte (request bit set first).
Bytes sector_bytes(DriveRig& rig) {
  rig.request(0x80);
  // Status bit 0x40 stays set while data is left, so the size of the result is also the size of
  // the sector delivered.
  Bytes out;
  while (rig.status() & 0x40) out.push_back(rig.read(2));
  return out;
}

// The cooked image serves as the reference for the user data of the other image forms as well.
Bytes iso_sector(uint32_t lba) {
  std::ifstream f(cd_rig::fixture("disc.iso"), std::ios::binary);
  Bytes out(2048);
  f.seekg(static_cast<std::streamoff>(lba) * 2048);
  f.read(reinterpret_cast<char*>(out.data()), 2048);
  return out;
}

CdromDebugSnapshot snap() {
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  return s;
}

}  // namespace

TEST(CdromRead, FirstSectorAfterInitPaysTheSeekFromPauseAndThenComesEverySectorTime) {
  for (const char* image : {"disc.cue", "disc.iso", "disc.chd", "mode1.cue", "tracks.cue"}) {
    SCOPED_TRACE(image);
    DriveRig rig(cd_rig::fixture(image));
    const uint64_t at = start_read(rig, 0x00, 0x02, 0x16);
    // The interrupt stays unacknowledged while the data is pulled, and rig.ack() below releases it
    // before the next sector is due.
    const auto int1 = rig.next_interrupt(200000000, false);
    EXPECT_EQ(int1.type, 1);
    EXPECT_EQ(int1.bytes, Bytes({0x22}));
    // 20,000 cycles for the short seek, 2,475,904 for leaving the paused state that follows
    // initialisation, and 903,168, which is two single-speed sector times.
    EXPECT_EQ(int1.cycle, at + 20000 + 2475904 + 903168);
    const Bytes data = sector_bytes(rig);
    ASSERT_EQ(data.size(), 2048u);
    // Sector 16 is the ISO 9660 volume descriptor: a type byte of 1, then "CD001".
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), Bytes({0x01, 0x43, 0x44, 0x30, 0x30, 0x31}));
    EXPECT_EQ(data, iso_sector(16));
    rig.ack();
    uint64_t last = int1.cycle;
    for (int i = 0; i < 3; ++i) {
      const auto next = rig.next_interrupt();
      // 451,584 cycles is 1/75 of a second at 33,868,800 cycles per second.
      EXPECT_EQ(next.cycle - last, 451584u);
      last = next.cycle;
    }
  }
}

TEST(CdromRead, SectorPeriodsAtEachSpeed) {
  struct Case {
    uint8_t mode;
    int divisor;
    int instant;
    uint64_t period;
  };
  // Mode bit 0x80 halves the single-speed period to 225,792, and a divisor of 4 gives 56,448. A
  // divisor of 1,000 would give about 226, so the floor of 500 applies. Divisor 0 uses the instant
  // rate instead, as sectors per sixtieth of a second: 564,480 / 32 = 17,640 and 564,480 / 64 =
  // 8,820.
  const Case cases[] = {{0x00, 1, 32, 451584}, {0x80, 1, 32, 225792}, {0x80, 4, 32, 56448},
                        {0x80, 1000, 32, 500},  {0x00, 0, 32, 17640},  {0x80, 0, 64, 8820}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    DriveRig rig(cd_rig::fixture("disc.cue"));
    rig.command(0x0E, {c.mode});
    rig.next_interrupt();
    // The speed is set after the rig is built, because initialising the drive puts it back to 1.
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.instant);
    start_read(rig, 0x00, 0x02, 0x16);
    uint64_t last = rig.next_interrupt().cycle;
    for (int i = 0; i < 3; ++i) {
      const uint64_t t = rig.next_interrupt().cycle;
      EXPECT_EQ(t - last, c.period);
      last = t;
    }
  }
  // Puts back the rate that later tests count on, such as the 17,640-cycle period of the fast
  // drive test.
  cdrom_set_instant_rate(32);
}

TEST(CdromRead, WholeSectorModeGivesTheHeaderOnRawImagesAndAMadeOneOnCookedImages) {
  struct Case {
    const char* image;
    size_t size;
  };
  // A raw sector gives 2,352 bytes less its 12 sync bytes, or 2,340. A cooked one has only its
  // 2,048 data bytes behind 12 made-up header bytes, or 2,060.
  for (const Case& c : {Case{"disc.cue", 2340}, Case{"disc.chd", 2340}, Case{"disc.iso", 2060}}) {
    SCOPED_TRACE(c.image);
    DriveRig rig(cd_rig::fixture(c.image));
    rig.command(0x0E, {0x20});
    rig.next_interrupt();
    start_read(rig, 0x00, 0x02, 0x16);
    rig.next_interrupt(200000000, false);
    const Bytes data = sector_bytes(rig);
    ASSERT_EQ(data.size(), c.size);
    // The header holds the address 00:02:16 in BCD and then the sector mode, 2.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Bytes({0x00, 0x02, 0x16, 0x02}));
    // User data begins after four header and eight subheader bytes.
    EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 12 + 2048), iso_sector(16));
    // All bytes have been pulled by now, yet the count still follows the last sector's size: 585
    // words for 2,340 bytes and 515 for 2,060.
    EXPECT_EQ(cdrom_dma_sector_word_count(), (c.size + 3) / 4);
  }
}

TEST(CdromRead, PauseWhileReadingLbaZero) {
  // The wait at double speed is half the one at single speed: 1,124,584 against 2,249,168 cycles.
  for (const auto& c : {std::pair<uint8_t, uint64_t>{0x80, 1124584}, {0x00, 2249168}}) {
    DriveRig rig(cd_rig::fixture("disc.cue"));
    rig.command(0x0E, {c.first});
    rig.next_interrupt();
    start_read(rig, 0x00, 0x02, 0x00);
    // Pause is sent right after ReadN's INT3, before the first sector has arrived.
    rig.command(0x09);
    const uint64_t at = rig.now();
    const auto int3 = rig.next_interrupt();
    EXPECT_EQ(int3.bytes, Bytes({0x02}));  // seeking and reading bits cleared
    const auto int2 = rig.next_interrupt();
    EXPECT_EQ(int2.type, 2);
    EXPECT_EQ(int2.cycle, at + c.second + 5000);
  }
}

TEST(CdromRead, UnacknowledgedSectorsAreHeldBackAndTheNewestIsPresentedAfterTheAcknowledge) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x00, 0x02, 0x16);
  // The counters are not reset with the rig, so only their growth is compared.
  const uint64_t pended = snap().int1_pended, lost = snap().int1_lost;
  const auto int1 = rig.next_interrupt(200000000, false);  // sector 16, left unacknowledged
  rig.run_to(int1.cycle + 3 * 451584);                     // sectors 17, 18, 19 arrive
  EXPECT_EQ(snap().int1_pended, pended + 3);
  // Sector 17 takes the one waiting place, then 18 and 19 each push out the one before. That makes
  // three held back and two lost.
  EXPECT_EQ(snap().int1_lost, lost + 2);
  EXPECT_EQ(rig.raises().size(), 3u);  // Setloc's and ReadN's INT3, sector 16's INT1
  rig.ack();
  const uint64_t ack_at = rig.now();
  const auto held = rig.next_interrupt(10000, false);
  EXPECT_EQ(held.type, 1);
  // The held interrupt follows 2,000 cycles after the acknowledge, not at the next sector time.
  EXPECT_EQ(held.cycle, ack_at + 2000);
  EXPECT_EQ(held.bytes, Bytes({0x22}));
  EXPECT_EQ(sector_bytes(rig), iso_sector(19));
}

TEST(CdromRead, LateStepsCarryTheirLatenessIntoTheNextSector) {
  struct Case {
    uint64_t late;
    uint32_t next;
  };
  // Lateness below one period is taken off the next wait: 451,584 - 48,416 = 403,168. From a whole
  // period upwards it is dropped and a full period starts afresh.
  for (const Case& c : {Case{48416, 403168}, Case{451584, 451584}, Case{1000000, 451584}}) {
    SCOPED_TRACE(c.late);
    DriveRig rig(cd_rig::fixture("disc.cue"));
    start_read(rig, 0x00, 0x02, 0x16);
    const uint64_t first = rig.next_interrupt().cycle;
    const uint64_t due = first + 451584;
    // One device-service step that comes late.
    psx_cycle_count = due + c.late;
    // Calls the drive directly with one large step, because the rig's own stepping would stop
    // exactly at the due cycle.
    cdrom_advance(static_cast<uint32_t>(psx_cycle_count - first));
    // Even a step more than two periods late delivers one sector, not a burst to catch up.
    EXPECT_EQ(snap().last_sector_lba, 17);
    rig.ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.next);
  }
}

TEST(CdromRead, ReadAtTheCurrentPositionContinuesAndElsewhereRestarts) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x00, 0x02, 0x16);
  const uint64_t t16 = rig.next_interrupt().cycle;
  // Sector 17 is next: a Setloc there and ReadN keep the stream.
  rig.command(0x02, {0x00, 0x02, 0x17});
  rig.next_interrupt();
  rig.command(0x06);
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x22}));
  const auto next = rig.next_interrupt();
  // The sector keeps the time it already had; the Setloc and ReadN in between do not push it back.
  EXPECT_EQ(next.cycle, t16 + 451584);
  EXPECT_EQ(snap().last_sector_lba, 17);
  // Elsewhere: the stream restarts with a seek (motor on, not paused).
  const uint64_t at = start_read(rig, 0x00, 0x02, 0x30);
  const auto restarted = rig.next_interrupt();
  // The 2,475,904 cycles for leaving pause are absent here, because the drive was already reading.
  EXPECT_EQ(restarted.cycle, at + 20000 + 903168);
  EXPECT_EQ(snap().last_sector_lba, 30);
}

TEST(CdromRead, SeekTimesWithTheMotorOffAndOverLongDistances) {
  // SeekL first: the drive is no longer paused.
  {
    DriveRig rig(cd_rig::fixture("disc.cue"));
    // Each of these commands answers twice, first with the acknowledge and then on completion, so
    // each needs two waits before the next.
    rig.command(0x15);
    rig.next_interrupt();
    rig.next_interrupt();
    rig.command(0x08);  // Stop: the motor turns off
    rig.next_interrupt();
    rig.next_interrupt();
    const uint64_t at = start_read(rig, 0x00, 0x15, 0x25);  // LBA 1,000
    // The 1,000 sectors of travel cost 104,533 cycles, and starting the motor adds one whole
    // second, 33,868,800.
    EXPECT_EQ(rig.next_interrupt().cycle, at + 104533 + 33868800 + 903168);
  }
  {
    DriveRig rig(cd_rig::fixture("disc.cue"));
    rig.command(0x15);
    rig.next_interrupt();
    rig.next_interrupt();
    const uint64_t at = start_read(rig, 0x00, 0x42, 0x00);  // LBA 3,000 (past the image: zeros)
    const auto int1 = rig.next_interrupt(200000000, false);
    // Travel grows with distance, 313,600 cycles for 3,000 sectors, and this long seek adds
    // 10,160,640, or 0.3 seconds.
    EXPECT_EQ(int1.cycle, at + 313600 + 10160640 + 903168);
    EXPECT_EQ(sector_bytes(rig), Bytes(2048, 0));
  }
}

TEST(CdromRead, AFastDriveWaitsUpToOneSectorTimeForTheGameToTakeASector) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  cdrom_set_speed(0);
  start_read(rig, 0x00, 0x02, 0x16);
  const uint64_t first = rig.next_interrupt(200000000, false).cycle;  // left unacknowledged
  // (The ReadN's own unacknowledged INT3 held the first sector back once.)
  // The counters are diagnostics that live for the whole run.
  const uint64_t waits = snap().accel_consumer_waits, pended = snap().int1_pended;
  // Sector 17 first falls due at step 1. At step 26 it has waited 25 x 17,640 = 441,000 cycles,
  // still under one single-speed sector time of 451,584. At step 27 the wait is 458,640, so the
  // drive stops waiting and holds the interrupt back.
  rig.run_to(first + 26 * 17640);
  EXPECT_EQ(snap().int1_pended, pended);
  EXPECT_EQ(snap().accel_consumer_waits, waits + 26);
  rig.run_to(first + 27 * 17640);
  EXPECT_EQ(snap().int1_pended, pended + 1);
}

TEST(CdromRead, AudioOnlyDiscRefusesDataReads) {
  const std::string dir = ::testing::TempDir();
  const std::string cue = dir + "/audio_only.cue";
  {
    std::ofstream f(cue);
    f << "FILE \"" << cd_rig::fixture("tone.pcm") << "\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  }
  DriveRig rig(cue);
  ASSERT_EQ(cdrom_has_disc(), 1);
  rig.command(0x06);
  const auto irq = rig.next_interrupt();
  EXPECT_EQ(irq.type, 5);
  // 0x03 is the motor bit plus the error bit, followed by the error code 0x40.
  EXPECT_EQ(irq.bytes, Bytes({0x03, 0x40}));
  {
    // With CD audio tracks appended by a mod plan, track 1 stands for the
    // disc's data track: the drive asks the same track functions as Play.
    DiscModLink link = kDiscAbsentModLink;
    // The two hooks go into a copy of the absent link, so the other entries keep their absent
    // behaviour.
    link.mod_runtime_cdda_track_count = [] { return 2; };
    link.mod_runtime_cdda_track_start = [](int track) { return track == 2 ? uint32_t{16} : uint32_t{0}; };
    disc_link_install_mod(&link);
    DriveRig modded(cue);
    modded.command(0x06);
    const auto int3 = modded.next_interrupt();
    // The link is a local object, so it is uninstalled before its scope ends and before the drive
    // is used again.
    disc_link_install_mod(nullptr);
    EXPECT_EQ(int3.type, 3);
  }
  // With no disc, ReadS fails with the shell bit, 0x11, rather than the motor bit seen above.
  DriveRig none(nullptr);
  none.command(0x1B);
  EXPECT_EQ(none.next_interrupt().bytes, Bytes({0x11}));
}

TEST(CdromRead, SavestateBoostShortensTheWaits) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x1A);
  rig.next_interrupt();  // GetID's answer is due 33,868 cycles after the command
  const uint64_t at = rig.now();
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  // The answer still pending is pulled in to 4,096 + 5,000 = 9,096 cycles from the boost, well
  // short of its usual 33,868.
  EXPECT_EQ(rig.next_interrupt().cycle, at + 4096 + 5000);
}
