// The drive's disc interface: null and short arguments, and what the mod
// runtime's disc changes (extents, appended audio tracks, patches) do to
// every answer.
#include <gtest/gtest.h>

#include <string>

#include <cstdlib>

#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_test_util.h"
#include "fake_mod_disc.h"

using namespace disc_test;

namespace {

constexpr uint32_t kImageSectors = 60;  // data track 0..39, audio track 40..59

// Prints the 12 Q bytes as hex pairs with blanks between. The first n bytes take 3n - 1
// characters, so a substr of 26 compares nine bytes and one of 29 compares ten.
std::string q_hex(const uint8_t* q) {
  std::string s;
  char b[4];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", q[i]);
    s += b;
  }
  return s;
}

// Opens a 60-sector disc through its cue sheet, with the fake mod link installed and its tables
// empty. Tests then edit the tables while h_ stays open, since the mod answers are fetched on each
// call.
class DriveInterface : public ::testing::Test {
 protected:
  DriveInterface() : dir_("iface") {
    fake_mod_disc::reset();
    // Raw Mode 2 Form 1 sectors (subheader submode 0x08) then audio sectors.
    image_ = cooked_to_raw(Bytes(40 * 2048, 0x5A));
    // The audio sectors are numbered from 40, matching the cue's INDEX 01 at 00:00:40, which is 40
    // frames into the file.
    const Bytes audio = raw_sectors(40, 20, 0, 9);
    image_.insert(image_.end(), audio.begin(), audio.end());
    write_bytes(dir_ / "a.bin", image_);
    write_text(dir_ / "a.cue",
               "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:40\n");
    write_bytes(dir_ / "cooked.iso", Bytes(10 * 2048, 1));
    h_ = iso_open((dir_ / "a.cue").c_str());
  }
  ~DriveInterface() override {
    iso_close(h_);
    fake_mod_disc::reset();
    // The environment outlives a test, so the variable is cleared here even when an ASSERT left
    // the test early.
    unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
  }
  Bytes image_sector(uint32_t lba) const {
    // Cuts one 2,352-byte sector out of the image in memory; lba must be below kImageSectors.
    return Bytes(image_.begin() + lba * 2352, image_.begin() + (lba + 1) * 2352);
  }
  TempDir dir_;
  Bytes image_;
  void* h_ = nullptr;
};

TEST_F(DriveInterface, NullAndShortArguments) {
  // Later cases use h_ to show that a bad argument alone causes the refusal, so they need an open
  // disc.
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  EXPECT_STREQ(iso_open_error(), "");
  EXPECT_EQ(iso_open((dir_ / "missing.cue").c_str()), nullptr);
  // The reader's refusal stays for the start refusal, until the next open.
  EXPECT_STREQ(iso_open_error(), "the image does not exist");
  void* again = iso_open((dir_ / "a.cue").c_str());
  EXPECT_NE(again, nullptr);
  EXPECT_STREQ(iso_open_error(), "");
  iso_close(again);
  iso_close(nullptr);

  uint8_t buf[2352];
  // An arbitrary preset: the Q read without a disc must leave it unchanged, as checked after the
  // table.
  int valid = 7;
  const struct {
    const char* label;
    int result;
    int expected;
  } cases[] = {
      {"track count of nothing", iso_track_count(nullptr), 1},
      {"sector count of nothing", static_cast<int>(iso_sector_count(nullptr)), 0},
      {"track start of nothing", static_cast<int>(iso_track_start_lba(nullptr, 1)), 0},
      {"track pregap of nothing", static_cast<int>(iso_track_pregap_lba(nullptr, 1)), 0},
      {"audio flag of nothing", iso_track_is_audio(nullptr, 2), 0},
      {"CD-audio track count of nothing", iso_cdda_track_count(nullptr), 1},
      {"CD-audio sector count of nothing", static_cast<int>(iso_cdda_sector_count(nullptr)), 0},
      {"CD-audio start of nothing", static_cast<int>(iso_cdda_track_start_lba(nullptr, 1)), 0},
      {"read from nothing", iso_read_sector(nullptr, 0, buf, 2048), 0},
      {"raw read from nothing", iso_read_raw_sector(nullptr, 0, buf, 2352), 0},
      {"audio read from nothing", iso_read_cdda_sector(nullptr, 0, buf, 2352), 0},
      {"Q of nothing", iso_read_subq(nullptr, 0, buf, 12, &valid), 0},
      {"path of nothing", iso_source_bin_path(nullptr, reinterpret_cast<char*>(buf), 100), 0},
      {"null buffer", iso_read_sector(h_, 0, nullptr, 2048), 0},
      {"Q without a valid flag", iso_read_subq(h_, 0, buf, 12, nullptr), 0},
      {"CD-audio Q without a valid flag", iso_read_cdda_subq(h_, 0, buf, 12, nullptr), 0},
      {"path into no buffer", iso_source_bin_path(h_, nullptr, 100), 0},
      {"path into zero bytes", iso_source_bin_path(h_, reinterpret_cast<char*>(buf), 0), 0},
  };
  // The calls already ran while the table was being initialised; this loop only compares. Without
  // a disc the track counts answer 1, while sector counts, positions and reads answer 0.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.label;
  EXPECT_EQ(valid, 7);

  // Short buffers are refused and left untouched.
  const struct {
    const char* label;
    // Lambdas without captures convert to this pointer type, which lets calls with different
    // signatures share one table. Each length is one byte below what the call needs.
    int (*call)(void*, uint8_t*, int);
    int length;
  } shorts[] = {
      {"user data", [](void* h, uint8_t* b, int n) { return iso_read_sector(h, 0, b, n); }, 2047},
      {"raw", [](void* h, uint8_t* b, int n) { return iso_read_raw_sector(h, 0, b, n); }, 2351},
      {"audio", [](void* h, uint8_t* b, int n) { return iso_read_cdda_sector(h, 45, b, n); }, 2351},
      {"Q", [](void* h, uint8_t* b, int n) { int v = 0; return iso_read_subq(h, 0, b, n, &v); }, 11},
      {"CD-audio Q", [](void* h, uint8_t* b, int n) { int v = 0; return iso_read_cdda_subq(h, 0, b, n, &v); }, 11},
  };
  for (const auto& c : shorts) {
    // Refilled for each case, so even a partial write shows up in the comparison.
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(c.call(h_, buf, c.length), 0) << c.label;
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0xCC)) << c.label;
  }
}

TEST_F(DriveInterface, WithoutModChanges) {
  EXPECT_EQ(iso_sector_count(h_), kImageSectors);
  EXPECT_EQ(iso_track_count(h_), 2);
  EXPECT_EQ(iso_track_start_lba(h_, 2), 40u);
  EXPECT_EQ(iso_track_is_audio(h_, 2), 1);
  EXPECT_EQ(iso_cdda_track_count(h_), 2);
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 2), 40u);
  // The cue gives track 2 no INDEX 00, so its pregap position equals its start.
  EXPECT_EQ(iso_cdda_track_pregap_lba(h_, 2), 40u);
  EXPECT_EQ(iso_cdda_track_is_audio(h_, 2), 1);
  EXPECT_EQ(iso_cdda_sector_count(h_), kImageSectors);
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_cdda_sector(h_, 45, buf, 2352), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), image_sector(45));
  ASSERT_EQ(iso_read_sector(h_, 3, buf, 2048), 1);
  EXPECT_EQ(Bytes(buf, buf + 2048), Bytes(2048, 0x5A));
  // Valid LBAs run from 0 to 59, so 60 is the first one refused.
  EXPECT_EQ(iso_read_sector(h_, kImageSectors, buf, 2048), 0);

  // The image file's path, with room for its terminating zero only.
  const std::string path = (dir_ / "a.bin").string();
  // The first buffer lacks the byte for the terminating zero and must be refused. The second is
  // filled with 'x', so the string ends correctly only if the zero is really written.
  std::vector<char> exact(path.size()), room(path.size() + 1, 'x');
  EXPECT_EQ(iso_source_bin_path(h_, exact.data(), static_cast<uint32_t>(exact.size())), 0);
  EXPECT_EQ(iso_source_bin_path(h_, room.data(), static_cast<uint32_t>(room.size())), 1);
  EXPECT_EQ(std::string(room.data()), path);

  void* cooked = iso_open((dir_ / "cooked.iso").c_str());
  ASSERT_NE(cooked, nullptr);
  // A cooked image stores only the 2,048 user bytes of a sector, so there is no raw sector to
  // return.
  EXPECT_EQ(iso_read_raw_sector(cooked, 0, buf, 2352), 0);
  EXPECT_EQ(iso_read_sector(cooked, 0, buf, 2048), 1);
  iso_close(cooked);
}

TEST_F(DriveInterface, DataExtents) {
  auto& t = fake_mod_disc::tables();
  // Extents from the image's end (an extra data track), and extents that
  // begin inside the image, whose sectors they replace.
  const struct {
    uint32_t start, count;
    uint32_t sectors;
  } layouts[] = {{kImageSectors, 100, kImageSectors + 100}, {10, 5, kImageSectors}};
  // 100 sectors from 60 extend the disc to 160, while 5 sectors from 10 end at 15, inside the
  // image, and leave the count at 60. Both layouts still report an extra data track 3 at the
  // extent's start.
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.start);
    t.extents = {{l.start, l.count}};
    EXPECT_EQ(iso_sector_count(h_), l.sectors);
    EXPECT_EQ(iso_track_count(h_), 3);
    EXPECT_EQ(iso_track_start_lba(h_, 3), l.start);
    EXPECT_EQ(iso_track_pregap_lba(h_, 3), l.start);
    EXPECT_EQ(iso_track_is_audio(h_, 3), 0);
    EXPECT_EQ(iso_track_start_lba(h_, 2), 40u);
    uint8_t buf[2352];
    const uint32_t lba = l.start + 2;
    // The stored bytes begin with 8 subheader bytes, so a user-data read returns bytes 8 to 2055,
    // and a raw read returns all 2,336 after the 16-byte header.
    const Bytes stored = fake_mod_disc::extent_stored(lba);
    ASSERT_EQ(iso_read_sector(h_, lba, buf, 2048), 1);
    EXPECT_EQ(Bytes(buf, buf + 2048), Bytes(stored.begin() + 8, stored.begin() + 2056));
    ASSERT_EQ(iso_read_raw_sector(h_, lba, buf, 2352), 1);
    // The sync, time and mode bytes are compared with a sector built by the test helpers, which
    // does not depend on the fake's own header code.
    const Bytes header = raw_sector(lba, 2);
    EXPECT_EQ(Bytes(buf, buf + 16), Bytes(header.begin(), header.begin() + 16));
    EXPECT_EQ(Bytes(buf + 16, buf + 2352), stored);
  }

  // Q of an extent sector: one more data track after the image's two.
  t.extents = {{kImageSectors, 100}};
  uint8_t q[12];
  int valid = 0;
  // The Q bytes must not depend on what the variable holds.
  for (const char* tape : {"", "tape.bin"}) {
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape, 1);
    ASSERT_EQ(iso_read_subq(h_, kImageSectors + 75, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // 41 marks a data track, then come track 03 and index 01. LBA 135 is 75 sectors into the
    // track, so relative time is 00:01:00; absolute time is 135 + 150 = 285, or 00:03:60, and the
    // comparison stops before its frame byte.
    EXPECT_EQ(q_hex(q).substr(0, 26), "41 03 01 00 01 00 00 00 03") << tape;
    ASSERT_EQ(iso_read_cdda_subq(h_, kImageSectors + 75, q, 12, &valid), 1);
    EXPECT_EQ(q_hex(q).substr(0, 26), "41 03 01 00 01 00 00 00 03") << tape;
  }

  // A cooked image gives raw sectors only from the extents.
  void* cooked = iso_open((dir_ / "cooked.iso").c_str());
  uint8_t buf[2352];
  EXPECT_EQ(iso_read_raw_sector(cooked, 5, buf, 2352), 0);
  // LBA 61 lies beyond the ten-sector image but inside the extent, where a full raw sector can be
  // supplied.
  EXPECT_EQ(iso_read_raw_sector(cooked, kImageSectors + 1, buf, 2352), 1);
  iso_close(cooked);

  // Switched off, the runtime changes nothing.
  t.enabled = false;
  EXPECT_EQ(iso_track_count(h_), 2);
  EXPECT_EQ(iso_sector_count(h_), kImageSectors);
}

// Both Q entries give the same bytes for every LBA, in and out of extents.
TEST_F(DriveInterface, QBranchesAgree) {
  fake_mod_disc::tables().extents = {{kImageSectors, 20}};
  // The range covers the data track, the audio track, the 20 extent sectors and 10 LBAs past the
  // end of everything, where Q is still delivered.
  for (uint32_t lba = 0; lba < kImageSectors + 30; ++lba) {
    uint8_t a[12], b[12];
    int valid = 0;
    // The variable is changed between two reads of the same LBA on one open handle, so it has to
    // be looked up at each call.
    unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
    ASSERT_EQ(iso_read_subq(h_, lba, a, 12, &valid), 1);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", "1", 1);
    ASSERT_EQ(iso_read_subq(h_, lba, b, 12, &valid), 1);
    ASSERT_EQ(Bytes(a, a + 12), Bytes(b, b + 12)) << lba;
  }
}

TEST_F(DriveInterface, AppendedAudioTracks) {
  auto& t = fake_mod_disc::tables();
  // Track 2 covers 200 to 209 with samples of its own; track 3 covers 210 to 219 and takes its
  // samples from the image starting at LBA 40.
  t.tracks = {{200, 10, false, 0}, {210, 10, true, 40}};
  const struct {
    const char* label;
    uint32_t got;
    uint32_t want;
  } cases[] = {
      {"count", static_cast<uint32_t>(iso_cdda_track_count(h_)), 3},
      {"count without a disc", static_cast<uint32_t>(iso_cdda_track_count(nullptr)), 3},
      {"track 1 starts at 0", iso_cdda_track_start_lba(h_, 1), 0},
      {"track 2 start", iso_cdda_track_start_lba(h_, 2), 200},
      {"track 3 pregap", iso_cdda_track_pregap_lba(h_, 3), 210},
      {"start without a disc", iso_cdda_track_start_lba(nullptr, 3), 210},
      {"track 1 is data", static_cast<uint32_t>(iso_cdda_track_is_audio(h_, 1)), 0},
      {"track 2 is audio", static_cast<uint32_t>(iso_cdda_track_is_audio(h_, 2)), 1},
      {"track 4 does not exist", static_cast<uint32_t>(iso_cdda_track_is_audio(h_, 4)), 0},
      {"sectors end after the last track", iso_cdda_sector_count(h_), 220},
      {"the data side is unchanged", static_cast<uint32_t>(iso_track_count(h_)), 2},
  };
  // Two appended tracks plus data track 1 make 3, even with a null handle, because these answers
  // come from the mod link. The end is 210 + 10 = 220.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.label;

  uint8_t buf[2352];
  EXPECT_EQ(iso_read_cdda_sector(h_, 5, buf, 2352), 0) << "the data track is not audio";
  EXPECT_EQ(iso_read_cdda_sector(h_, 45, buf, 2352), 0) << "nor is the image's own audio now";
  ASSERT_EQ(iso_read_cdda_sector(h_, 203, buf, 2352), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), fake_mod_disc::track_samples(203));
  // The link answers with a source position instead of samples: 40 + (212 - 210) = 42, which is
  // then read from the image.
  ASSERT_EQ(iso_read_cdda_sector(h_, 212, buf, 2352), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), image_sector(42)) << "a region of the image";

  const struct {
    uint32_t lba;
    const char* q;
  } qs[] = {
      {100, "41 01 01 00 01 25 00 00 03 25"},  // before the first appended track: track 1, relative = LBA
      {205, "01 02 01 00 00 05 00 00 04 55"},
      {219, "01 03 01 00 00 09 00 00 04 69"},
  };
  // Each row gives control, track, index, relative time, a zero and absolute time. LBA 205 is 5
  // sectors into track 2, so relative time is 00:00:05, and 205 + 150 = 355 gives 00:04:55. LBA
  // 100 counts from 0: 00:01:25 relative, 00:03:25 absolute.
  for (const auto& c : qs) {
    uint8_t q[12];
    int valid = 0;
    ASSERT_EQ(iso_read_cdda_subq(h_, c.lba, q, 12, &valid), 1);
    EXPECT_EQ(q_hex(q).substr(0, 29), c.q) << c.lba;
    // The last two bytes hold the CRC of the first ten, high byte first.
    EXPECT_EQ((q[10] << 8) | q[11], PS1::subq_crc16(q, 10));
  }
}

TEST_F(DriveInterface, PatchesApplyOnTheDrivePathOnly) {
  auto& t = fake_mod_disc::tables();
  // The first patch sets user-data byte 0, which is byte 24 of the raw sector. The second sets raw
  // byte 12, the first one after the sync pattern, which a user-data read does not return.
  t.patches = {{3, 0, 0, 0xAB}, {3, 1, 12, 0x99}};
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_sector(h_, 3, buf, 2048), 1);
  EXPECT_EQ(buf[0], 0xAB);
  ASSERT_EQ(iso_read_raw_sector(h_, 3, buf, 2352), 1);
  EXPECT_EQ(buf[12], 0x99);
  EXPECT_EQ(buf[24], 0xAB) << "a Form 1 sector gets the user-data patch too";

  // This reader opens the same image without going through the drive interface, where patches are
  // applied.
  PS1::ISOReader own;
  ASSERT_TRUE(own.Open((dir_ / "a.cue").string()));
  ASSERT_TRUE(own.ReadSector(3, buf));
  EXPECT_EQ(buf[0], 0x5A) << "the reader itself sees the image as it is";

  // The fake counts every patch call made while enabled, even when no patch matches the LBA, so an
  // unchanged count shows that the failed read never asked for patching.
  const int calls = t.patch_calls;
  EXPECT_EQ(iso_read_sector(h_, kImageSectors + 5, buf, 2048), 0);
  EXPECT_EQ(t.patch_calls, calls) << "a failed read is not patched";
}

}  // namespace
