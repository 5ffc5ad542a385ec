// The words DMA channel 3 pulls from the data FIFO, and resident-pack reads
// that complete or feed a running ReadN from a mod's copy of the data.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// The cooked image holds 2,048-byte sectors back to back, so sector 16 starts at byte 32,768. The
// buffer starts zeroed and the stream is not checked, so a missing or short file gives zeros, not
// a failure here.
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

// Setloc, then ReadN (or ReadS) with both first responses acknowledged.
void start_read(DriveRig& rig, uint8_t mode, uint8_t ff, uint8_t cmd = 0x06) {
  // Setmode goes first so that speed and sector size are settled before the read begins. The frame
  // is BCD and the address counts from 00:02:00, so ff = 0x16 is LBA 16. Each next_interrupt also
  // acknowledges, which leaves the way clear for the next response.
  rig.command(0x0E, {mode});
  rig.next_interrupt();
  rig.command(0x02, {0x00, 0x02, ff});
  rig.next_interrupt();
  rig.command(cmd);
  rig.next_interrupt();
}

}  // namespace

TEST(CdromDmaWords, WordsAreTheSectorBytesLittleEndian) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x80, 0x16);
  // This takes and acknowledges INT1 but leaves the data alone, so sector 16 waits untouched until
  // the request bit is set.
  rig.next_interrupt();
  EXPECT_EQ(cdrom_dma_ready(), 0);  // request bit clear
  EXPECT_EQ(cdrom_dma_read(), 0u);
  rig.request(0x80);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
  const Bytes want = iso_sector(16);
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(cdrom_dma_ready(), 1);
    uint32_t expect;
    // The copy uses host byte order, so it matches the guest's word on a little-endian host. The
    // sector begins 01 43 44 30, so the first word is 0x30444301.
    std::memcpy(&expect, want.data() + 4 * i, 4);
    ASSERT_EQ(cdrom_dma_read(), expect) << i;
  }
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);  // the 513th
}

TEST(CdromDmaWords, APartialLastWordOnlyComesPadded) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x80, 0x16);
  rig.next_interrupt();
  rig.request(0x80);
  rig.read(2);
  rig.read(2);  // two bytes through the data port: 2,046 left
  // 511 words take 2,044 of the 2,046 bytes, which leaves two. The plain read that follows gives 0
  // and must not consume them, since the padded read still finds both.
  for (int i = 0; i < 511; ++i) cdrom_dma_read();
  EXPECT_EQ(cdrom_dma_read(), 0u);
  const Bytes want = iso_sector(16);
  EXPECT_EQ(cdrom_dma_read_padded(), static_cast<uint32_t>(want[2046] | want[2047] << 8));
  EXPECT_EQ(cdrom_dma_read_padded(), 0u);
}

TEST(CdromDmaWords, WordCountOfAnEmptyFifoFollowsTheWholeSectorBit) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
  rig.command(0x0E, {0x20});
  rig.next_interrupt();
  // Mode bit 0x20 makes a sector 2,340 bytes, or 585 words, against 2,048 bytes and 512 words
  // without it. No sector has been read yet, so the count comes from the mode alone.
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
}

namespace {

// Records how often the commit callback ran and holds the answer it gives; an answer of 0 makes
// the drive refuse the run.
struct Commit {
  int calls = 0;
  int answer = 1;
};
// The user pointer is the Commit given as the last argument of cdrom_resident_complete_read, so
// that object must live through the call.
int commit(void* user) {
  Commit* c = static_cast<Commit*>(user);
  ++c->calls;
  return c->answer;
}

}  // namespace

TEST(CdromResident, ARunOfOneSectorEndsStoppedAfterItWithTheSectorRead) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x80, 0x16);
  const Bytes last = iso_sector(16);
  Commit c;
  // The data argument is the last sector of the run, not the whole run: LBA 16 with a count of 1
  // ends at sector 16.
  ASSERT_EQ(cdrom_resident_complete_read(16, 1, last.data(), commit, &c), 1);
  EXPECT_EQ(c.calls, 1);
  const CdromDebugSnapshot s = snap();
  EXPECT_EQ(s.reading, 0);
  EXPECT_EQ(s.read_msf[2], 17 + 0);  // 00:02:17, the sector after the run
  EXPECT_EQ(s.last_sector_lba, 16);
  EXPECT_EQ(s.sector_size, 2048);
  // The read position equals the sector size, so the last sector counts as already taken and
  // nothing is left for the game to pull.
  EXPECT_EQ(s.sector_read_pos, 2048);
  // The test never wrote the request register, so completing the run is what set this bit.
  EXPECT_EQ(s.request & 0x80, 0x80);
  EXPECT_EQ(s.stat, 0x02);
  EXPECT_EQ(rig.run_until_raise(2000000), 0u);  // no interrupt
  // The stream has ended: feeding the next sector is refused.
  const Bytes next = iso_sector(17);
  EXPECT_EQ(cdrom_resident_feed_sector(17, next.data()), 0);
}

TEST(CdromResident, RunsAreRefusedUnlessTheDriveIsQuietAtDoubleSpeedAndTheDataProves) {
  const Bytes good = iso_sector(20);
  Bytes bad = good;
  // One flipped bit in the run's last sector is enough to fail the comparison with the disc.
  bad[100] ^= 1;
  struct Case {
    const char* what;
    uint8_t mode;
    const Bytes* pack;
    int commit_answer;
  };
  // Each case spoils one condition and keeps the others good, so a refusal can only come from the
  // condition it names.
  const Case cases[] = {{"single speed", 0x00, &good, 1},
                        {"one byte differs", 0x80, &bad, 1},
                        {"commit refuses", 0x80, &good, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DriveRig rig(cd_rig::fixture("disc.cue"));
    start_read(rig, k.mode, 0x16);
    Commit c;
    c.answer = k.commit_answer;
    // Sectors 16 to 20 make the run of five, which is why the pack data is sector 20.
    EXPECT_EQ(cdrom_resident_complete_read(16, 5, k.pack->data(), commit, &c), 0);
    EXPECT_EQ(snap().reading, 1);  // the stream keeps running
    EXPECT_EQ(rig.next_interrupt().type, 1);
  }
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x80, 0x16);
  Commit c;
  EXPECT_EQ(cdrom_resident_complete_read(17, 4, good.data(), commit, &c), 0);  // not the read position
  EXPECT_EQ(cdrom_resident_complete_read(16, 0, good.data(), commit, &c), 0);
  EXPECT_EQ(cdrom_resident_complete_read(16, 5, nullptr, commit, &c), 0);
  // 16 + 0x7FFFFFF0 is 0x80000000, one more than a signed 32-bit value holds, so a huge count must
  // be refused too.
  EXPECT_EQ(cdrom_resident_complete_read(16, 0x7FFFFFF0u, good.data(), commit, &c), 0);
  // These refusals come before the callback, so a caller's commit has no effects to undo.
  EXPECT_EQ(c.calls, 0);
  // The same stream still accepts a proper run, which shows that the refusals left its position
  // alone.
  EXPECT_EQ(cdrom_resident_complete_read(16, 5, good.data(), commit, &c), 1);
  EXPECT_EQ(snap().sector_size, 2048);
  // The fields are binary, not BCD: 16 + 5 is 21, or 0x15.
  EXPECT_EQ(snap().read_msf[2], 0x15);  // 00:02:21
}

TEST(CdromResident, FeedingDeliversAtOnceUnlessTheGameOwesAnAcknowledge) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  start_read(rig, 0x80, 0x16);
  const Bytes s16 = iso_sector(16), s17 = iso_sector(17);
  EXPECT_EQ(cdrom_resident_feed_sector(17, s17.data()), 0);  // not the read position
  // The rig's port accesses do not move the clock, so both feeds below happen on this one cycle.
  const uint64_t at = rig.now();
  ASSERT_EQ(cdrom_resident_feed_sector(16, s16.data()), 1);
  EXPECT_EQ(rig.raises().back().cycle, at);  // INT1 at once
  EXPECT_EQ(rig.flag(), 1);
  EXPECT_EQ(cdrom_resident_feed_sector(17, s17.data()), 0);  // INT1 unacknowledged
  rig.response();
  rig.ack();
  EXPECT_EQ(cdrom_resident_feed_sector(17, s17.data()), 1);
  // The next sector is one double-speed sector time later.
  rig.response();
  // The fed sector 17 raised its own INT1, which has to be acknowledged before sector 18 can
  // announce itself.
  rig.ack();
  // 225,792 cycles is 1/150 of a second at 33,868,800 cycles per second. Sector 18 then comes from
  // the disc, following on from the two fed ones.
  EXPECT_EQ(rig.next_interrupt().cycle, at + 225792);
  EXPECT_EQ(snap().last_sector_lba, 18);
}
