// The disc image reader over single files and cue sheets: sector counts, the
// LBA map with its gaps, what each read returns, and the images it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// Each test gets a temporary folder of its own, and the helpers return plain path strings that go
// straight into Open. FILE names in a sheet are looked up beside the sheet, so a test writes its
// images first and then names them without a folder.
class ImageReader : public ::testing::Test {
 protected:
  ImageReader() : dir_("image") {}
  std::string file(const std::string& name, const Bytes& bytes) {
    write_bytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // The sheet is written as disc.cue each time, so a second call replaces the first sheet. A path
  // kept from an earlier call then leads to the new text.
  std::string sheet(const std::string& text) {
    write_text(dir_ / "disc.cue", text);
    return (dir_ / "disc.cue").string();
  }
  // Spans run from LBA 0 to the sector count without holes or overlaps.
  static void expect_contiguous(const ISOReader& r) {
    uint32_t lba = 0;
    while (lba < r.GetSectorCount()) {
      const PS1::BinSpan* s = r.SpanForLBA(lba);
      // A failed ASSERT leaves only this helper, not the test that called it. It also keeps the
      // next line from following a null span.
      ASSERT_NE(s, nullptr) << "no span at " << lba;
      ASSERT_EQ(s->start_lba, lba);
      // A span of zero sectors would leave lba where it is and the loop would never end, so an
      // empty span stops the walk here.
      ASSERT_GT(s->count, 0u);
      lba += s->count;
    }
    // The loop also ends when the last span runs past the disc. Only an exact match shows that the
    // spans add up to the sector count.
    EXPECT_EQ(lba, r.GetSectorCount());
    EXPECT_EQ(r.SpanForLBA(lba), nullptr);
  }
  TempDir dir_;
};

TEST_F(ImageReader, RawSingleFile) {
  const Bytes raw = raw_sectors(0, 20);
  ISOReader r;
  // Without a cue sheet the whole file counts as one data track that starts at LBA 0.
  ASSERT_TRUE(r.Open(file("game.img", raw)));
  EXPECT_EQ(r.GetSectorCount(), 20u);
  EXPECT_EQ(r.TrackCount(), 1);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  EXPECT_FALSE(r.TrackIsAudio(1));
  EXPECT_EQ(r.GetBinPath(), (dir_ / "game.img").string());
  uint8_t user[2048], whole[2352];
  // The first sector, one in the middle and the last one, so that an offset error that grows with
  // the LBA shows up.
  for (uint32_t lba : {0u, 7u, 19u}) {
    ASSERT_TRUE(r.ReadSector(lba, user));
    // User data of a Mode 2 Form 1 sector begins after 12 sync bytes, 4 header bytes and 8
    // subheader bytes, at offset 24. For LBA 7 that is byte 7 * 2352 + 24 = 16488 of the file.
    EXPECT_EQ(0, std::memcmp(user, raw.data() + lba * 2352 + 24, 2048)) << lba;
    ASSERT_TRUE(r.ReadRawSector(lba, whole));
    EXPECT_EQ(0, std::memcmp(whole, raw.data() + lba * 2352, 2352)) << lba;
  }
  // With 20 sectors the last LBA is 19, so 20 is the first that must fail. A null buffer must fail
  // as well, even for a sector that exists.
  EXPECT_FALSE(r.ReadSector(20, user));
  EXPECT_FALSE(r.ReadRawSector(20, whole));
  EXPECT_FALSE(r.ReadSector(0, nullptr));
  expect_contiguous(r);

  // Mode 1 sectors have no subheader: their user data follows the header.
  const Bytes mode1 = raw_sectors(0, 3, 1);
  // The same reader is opened again without Close. The new image must replace the old one
  // completely, including where its user data starts.
  ASSERT_TRUE(r.Open(file("mode1.img", mode1)));
  ASSERT_TRUE(r.ReadSector(2, user));
  // Here only sync and header come first, 12 + 4 = 16 bytes, so the user data of LBA 2 starts at
  // byte 2 * 2352 + 16 = 4720.
  EXPECT_EQ(0, std::memcmp(user, mode1.data() + 2 * 2352 + 16, 2048));
}

TEST_F(ImageReader, HowSingleFilesAreRecognised) {
  Bytes not_sync = raw_sectors(0, 3);
  // A sync pattern is 00, ten bytes of FF and 00 again, so clearing its second byte is enough to
  // break it. The file keeps its 7056 bytes.
  not_sync[1] = 0x00;  // size a multiple of 2,352 but no sync pattern
  Bytes cooked(2048 * 5);
  // Each 2048-byte sector is filled with its own LBA plus one: sector 0 holds ones, sector 4 holds
  // fives. One byte then tells which sector a read returned.
  for (size_t i = 0; i < cooked.size(); ++i) cooked[i] = static_cast<uint8_t>(i / 2048 + 1);
  const struct {
    const char* label;
    Bytes bytes;
    uint32_t sectors;
    bool raw;
  } cases[] = {
      {"sync pattern: raw", raw_sectors(0, 3), 3, true},
      {"cooked image", cooked, 5, false},
      {"no sync though a multiple of 2352: cooked", not_sync, static_cast<uint32_t>(not_sync.size() / 2048), false},
      {"raw with a partial last sector", [] { Bytes b = raw_sectors(0, 2); b.resize(b.size() + 100); return b; }(), 2,
       true},
  };
  for (const auto& c : cases) {
    // The name is the same for raw and cooked contents, so the result can only come from the bytes
    // and not from the extension.
    const std::string path = file("single.iso", c.bytes);
    ISOReader r;
    ASSERT_TRUE(r.Open(path)) << c.label;
    // A rest smaller than a sector is not counted. The 7056 bytes without sync give 7056 / 2048 =
    // 3 sectors with 912 bytes over, and the raw file of 2 * 2352 + 100 = 4804 bytes gives 2.
    EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.label;
    // Starting from the opposite of the expected answer makes the check below fail if the call
    // returns true without setting the flag.
    bool raw = !c.raw;
    EXPECT_TRUE(ISOReader::FirstFileIsRaw(path, &raw)) << c.label;
    EXPECT_EQ(raw, c.raw) << c.label;
    uint8_t sector[2352];
    // The subtraction below is unsigned and would wrap to a huge LBA for a case with zero sectors.
    if (c.sectors > 0) {
      // A cooked image holds no sync, header or error correction bytes, so a raw read of it is
      // refused while the user data can still be read.
      EXPECT_EQ(r.ReadRawSector(0, sector), c.raw) << c.label;
      EXPECT_TRUE(r.ReadSector(c.sectors - 1, sector)) << c.label;
    }
  }
  ISOReader r;
  ASSERT_TRUE(r.Open(file("cooked.iso", cooked)));
  uint8_t sector[2352];
  for (uint32_t lba = 0; lba < 5; ++lba) {
    EXPECT_FALSE(r.ReadRawSector(lba, sector)) << lba;
    ASSERT_TRUE(r.ReadSector(lba, sector));
    EXPECT_EQ(sector[0], lba + 1);
  }
}

TEST_F(ImageReader, RefusedImages) {
  // Ten sectors, numbered 0 to 9. The cut-off cases below place track 2 at sector 10, just past
  // the end, and at sector 30, well past it.
  file("a.bin", raw_sectors(0, 10));
  file("m2336.bin", Bytes(2336 * 4, 1));
  write_text(dir_ / "a.wav", "RIFF");
  // The path exists but is no regular file, so a test for existence alone would let it through.
  fs::create_directories(dir_.path() / "folder.img");
  const struct {
    const char* label;
    std::string sheet;  // empty: open the path in `image`
    std::string image;
  } cases[] = {
      {"no FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", ""},
      {"a FILE that is not BINARY", "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", ""},
      {"a missing file", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", ""},
      {"2336-byte Mode 2 sectors", "FILE \"m2336.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", ""},
      {"MODE1/2048 and AUDIO in one file",
       "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n", ""},
      {"a track at the end of a cut-off file",
       "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n", ""},
      {"a track past the end of a cut-off file",
       "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:05\n"
       "INDEX 01 00:00:30\n",
       ""},
      {"an empty image file", "", "empty.bin"},
      {"a path that does not exist", "", "nothing.bin"},
      {"a folder", "", "folder.img"},
  };
  // The table holds only names, so this file may be written after it, as long as it is there
  // before the loop opens it.
  file("empty.bin", {});
  for (const auto& c : cases) {
    ISOReader r;
    const std::string path = c.sheet.empty() ? (dir_ / c.image).string() : sheet(c.sheet);
    EXPECT_FALSE(r.Open(path)) << c.label;
    // A refused image must leave the reader as if nothing had been opened: closed, with no sectors
    // and no tracks, but with a reason to show.
    EXPECT_FALSE(r.IsOpen()) << c.label;
    EXPECT_FALSE(r.OpenError().empty()) << c.label;
    EXPECT_EQ(r.GetSectorCount(), 0u) << c.label;
    EXPECT_EQ(r.TrackCount(), 0) << c.label;
  }
  // The reason names the file and where the sheet wanted the track; a track
  // on the file's last sector still mounts.
  ISOReader cut;
  // 00:00:30 is 30 frames, and one frame is one sector, so the sheet asks for sector 30 of a file
  // that ends at sector 9.
  EXPECT_FALSE(cut.Open(sheet("FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                              "INDEX 01 00:00:30\n")));
  EXPECT_EQ(cut.OpenError(), "the image file " + (dir_ / "a.bin").string() +
                                 " is shorter than its cue sheet says: track 2 starts at sector 30 of it, but it "
                                 "holds 10 sectors");
  // The reader that has just refused a sheet is used again. 00:00:09 is sector 9, the last of the
  // ten, so track 2 is one sector long.
  EXPECT_TRUE(cut.Open(sheet("FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                             "INDEX 01 00:00:09\n")))
      << cut.OpenError();
  EXPECT_EQ(cut.GetSectorCount(), 10u);
  bool raw = true;
  // The return value says whether the question could be answered at all, the flag holds the
  // answer. A layout that Open refuses gives no answer here either.
  EXPECT_FALSE(ISOReader::FirstFileIsRaw(sheet("FILE \"m2336.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"),
                                         &raw));
}

// An image the user may not read is refused for that cause, never as a
// missing image. The reader runs in a child process without the rights (root
// reads everything, so a root run drops to the unprivileged user first).
TEST_F(ImageReader, AnUnreadableImageNamesPermissionDenied) {
  // All files are written before any rights are taken away, since a run without root could not
  // write into the locked folder afterwards. The test's own folder is opened to 0755 so that the
  // child can still pass through it after changing user.
  const fs::path locked = dir_.path() / "locked";
  fs::create_directories(locked);
  file("locked/inside.bin", raw_sectors(0, 4));
  file("secret.bin", raw_sectors(0, 4));
  // This sheet names an image that can be read, so the sheet itself is the only obstacle.
  // hidden.cue is the reverse: a readable sheet that names a locked image.
  write_text(dir_ / "secret.cue", "FILE \"open.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  file("open.bin", raw_sectors(0, 4));
  write_text(dir_ / "hidden.cue", "FILE \"secret.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0);
  ::chmod((dir_ / "secret.bin").c_str(), 0);
  ::chmod((dir_ / "secret.cue").c_str(), 0);
  // locked/disc.cue is never written. Without search rights on the folder nobody can tell whether
  // it exists, so the answer must be the missing permission and not a missing file.
  const struct {
    const char* label;
    std::string path;
    std::string error;
  } cases[] = {
      {"an image in a folder without rights", (locked / "inside.bin").string(),
       "the image cannot be read (Permission denied)"},
      {"a cue sheet in a folder without rights", (locked / "disc.cue").string(),
       "the image cannot be read (Permission denied)"},
      {"an image without read rights", (dir_ / "secret.bin").string(),
       "the image file cannot be opened: " + (dir_ / "secret.bin").string() + " (Permission denied)"},
      {"a cue sheet without read rights", (dir_ / "secret.cue").string(),
       "the cue sheet cannot be read (Permission denied)"},
      {"a cue sheet naming an image without read rights", (dir_ / "hidden.cue").string(),
       "the image file cannot be opened: " + (dir_ / "secret.bin").string() + " (Permission denied)"},
      // Still missing is missing, behind a folder that may be searched.
      {"a missing image", (dir_ / "gone.bin").string(), "the image does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Giving up the user id cannot be undone, so each case runs in a child of its own and the
    // parent keeps its rights for the next case and for the cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The group has to change first: once the user id is dropped, the process may no longer
      // change its group. Exit status 2 tells the parent that the case was not run with the rights
      // it needs.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
      ISOReader r;
      const bool opened = r.Open(c.path);
      // The child cannot report through the test macros, because their results would stay in its
      // own copy of memory. It sends the text through the pipe, and the parent compares it.
      const std::string said = opened ? std::string("opened") : r.OpenError();
      (void)!::write(pipe_fds[1], said.data(), said.size());
      // _exit skips destructors and exit handlers. With a normal exit the child could flush output
      // buffers copied from the parent a second time.
      _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[512];
    // read returns 0 only when every write end is closed. The parent has closed its own copy
    // above, so the loop ends when the child exits instead of blocking.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child still busy writing is never waited for.
    // It also reaps the child before the next case forks.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop its rights";
    EXPECT_EQ(said, c.error);
  }
  ::chmod(locked.c_str(), 0755);
}

TEST_F(ImageReader, ForeignSheetMayNotLeaveItsFolder) {
  // The image is valid and lies one folder above the sheet, so the same sheet can fail or mount
  // depending on the trust passed to Open and on nothing else.
  file("a.bin", raw_sectors(0, 4));
  fs::create_directories(dir_.path() / "mod");
  write_text(dir_ / "mod/disc.cue", "FILE \"../a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  ISOReader r;
  EXPECT_FALSE(r.Open((dir_ / "mod/disc.cue").string(), KestralonV4::CueSheetTrust::foreign));
  // Without the second argument the parent folder is allowed, which keeps sheets of the user's own
  // working.
  EXPECT_TRUE(r.Open((dir_ / "mod/disc.cue").string()));
}

// Index 00 areas stay in the file; PREGAP and POSTGAP insert zero sectors.
TEST_F(ImageReader, CueLayout) {
  // 300 sectors are four seconds at 75 sectors a second. The bytes are kept so that the reads at
  // the end can be compared with the file.
  const Bytes data = raw_sectors(0, 300, 2, 1);
  file("a.bin", data);
  file("b.bin", raw_sectors(0, 40, 2, 2));
  const struct {
    const char* label;
    std::string sheet;
    uint32_t sectors;
    // Number, audio flag, LBA of INDEX 01, LBA where the pregap begins. INDEX 00 at 00:01:00 and
    // INDEX 01 at 00:03:00 give 75 and 225, so track 2 is {2, true, 225, 75}.
    std::vector<PS1::CDTrack> tracks;
    // Start LBA, sector count, index of the image file, first sector within that file. A gap has
    // file index -1. In the PREGAP case 75 sectors of data are followed by 2 * 75 = 150 gap
    // sectors, so file sector 75 lands on LBA 225 and the disc grows to 450. POSTGAP gives the
    // same spans, but its gap belongs to track 1, so the pregap of track 2 begins at 225 and not
    // at 75.
    std::vector<PS1::BinSpan> spans;
  } cases[] = {
      {"INDEX 00 two seconds early",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\n"
       "INDEX 01 00:03:00\n",
       300,
       {{1, false, 0, 0}, {2, true, 225, 75}},
       {{0, 75, 0, 0}, {75, 225, 0, 75}}},
      {"PREGAP inserts zero sectors",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
       "INDEX 01 00:01:00\n",
       450,
       {{1, false, 0, 0}, {2, true, 225, 75}},
       {{0, 75, 0, 0}, {75, 150, -1, 0}, {225, 225, 0, 75}}},
      {"POSTGAP follows the track's data",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nTRACK 02 AUDIO\n"
       "INDEX 01 00:01:00\n",
       450,
       {{1, false, 0, 0}, {2, true, 225, 225}},
       {{0, 75, 0, 0}, {75, 150, -1, 0}, {225, 225, 0, 75}}},
      {"two files follow each other",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\n"
       "INDEX 01 00:00:00\n",
       340,
       {{1, false, 0, 0}, {2, true, 300, 300}},
       {{0, 300, 0, 0}, {300, 40, 1, 0}}},
  };
  for (const auto& c : cases) {
    ISOReader r;
    ASSERT_TRUE(r.Open(sheet(c.sheet))) << c.label << ": " << r.OpenError();
    EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.label;
    ASSERT_EQ(r.TrackCount(), static_cast<int>(c.tracks.size())) << c.label;
    for (const PS1::CDTrack& t : c.tracks) {
      EXPECT_EQ(r.TrackStartLBA(t.number), t.start_lba) << c.label << " track " << t.number;
      EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap_lba) << c.label << " track " << t.number;
      EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << c.label << " track " << t.number;
    }
    for (const PS1::BinSpan& s : c.spans) {
      // Looking up the start of each expected span and comparing it whole also catches two
      // neighbours merged into one, since the span found would then start earlier.
      const PS1::BinSpan* got = r.SpanForLBA(s.start_lba);
      ASSERT_NE(got, nullptr) << c.label;
      EXPECT_EQ(got->start_lba, s.start_lba) << c.label;
      EXPECT_EQ(got->count, s.count) << c.label;
      EXPECT_EQ(got->segment, s.segment) << c.label;
      EXPECT_EQ(got->file_sector, s.file_sector) << c.label;
    }
    expect_contiguous(r);
  }

  // Gap sectors read as zeros; the data after a gap moves by the gap.
  ISOReader r;
  ASSERT_TRUE(r.Open(sheet("FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                           "PREGAP 00:02:00\nINDEX 01 00:01:00\n")));
  uint8_t sector[2352];
  // The gap covers LBA 75 to 224. A raw read inside it gives zeros for all 2352 bytes, sync and
  // header included.
  ASSERT_TRUE(r.ReadRawSector(100, sector));
  EXPECT_EQ(Bytes(sector, sector + 2352), Bytes(2352, 0));
  // The last gap sector, read as user data, must be zeros as well.
  ASSERT_TRUE(r.ReadSector(224, sector));
  EXPECT_EQ(Bytes(sector, sector + 2048), Bytes(2048, 0));
  // Past the gap the file sector is the LBA minus 150: LBA 225 is file sector 75, and LBA 449 is
  // file sector 299, the last one.
  ASSERT_TRUE(r.ReadRawSector(225, sector));
  EXPECT_EQ(0, std::memcmp(sector, data.data() + 75 * 2352, 2352));
  ASSERT_TRUE(r.ReadRawSector(449, sector));
  EXPECT_EQ(0, std::memcmp(sector, data.data() + 299 * 2352, 2352));
  EXPECT_FALSE(r.ReadRawSector(450, sector));
}

// A sheet that cannot describe a CD is refused with its line and the reason,
// as is a file without a whole sector, alone or under a sheet.
TEST_F(ImageReader, SheetsThatCannotDescribeACdAreRefusedByTheirLine) {
  file("a.bin", raw_sectors(0, 300));
  file("b.bin", raw_sectors(0, 40));
  // 1000 bytes are less than one sector of either size, so the file is too short with and without
  // a sheet.
  file("short.bin", Bytes(1000, 0x11));
  std::string many = "FILE a.bin BINARY\n";
  for (int t = 1; t <= 119; ++t) {
    char lines[64];
    std::snprintf(lines, sizeof lines, "TRACK %02d AUDIO\nINDEX 01 00:%02d:%02d\n", t, (t - 1) / 75, (t - 1) % 75);
    many += lines;
  }
  const std::string head = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
  const struct {
    const char* label;
    std::string sheet;
    std::string reason;
  } cases[] = {
      {"119 tracks", many, "line 200: TRACK 100 is outside 1 to 99 (a CD holds at most 99 tracks)"},
      {"two TRACK 01", head + "TRACK 01 AUDIO\nINDEX 01 00:01:00\n", "line 4: TRACK 01 comes twice"},
      {"tracks out of order", head + "TRACK 03 AUDIO\nINDEX 01 00:01:00\n",
       "line 4: TRACK 03 follows TRACK 01 (tracks are numbered 1, 2, 3, ... in order)"},
      {"a first track other than 1", "FILE a.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n",
       "line 2: the first track is TRACK 02, not TRACK 01"},
      {"TRACK 0", "FILE a.bin BINARY\nTRACK 00 MODE2/2352\nINDEX 01 00:00:00\n",
       "line 2: TRACK 00 is outside 1 to 99 (a CD holds at most 99 tracks)"},
      {"an INDEX that does not fit a number", head + "TRACK 02 AUDIO\nINDEX 01 99999999999:00:00\n",
       "line 5: INDEX line cannot be read (INDEX nn mm:ss:ff)"},
      {"an INDEX that is not a time", head + "TRACK 02 AUDIO\nINDEX 01 00:60:00\n",
       "line 5: INDEX 01 of TRACK 02 is not a time mm:ss:ff (seconds below 60, frames below 75)"},
      {"a PREGAP that does not fit", head + "TRACK 02 AUDIO\nPREGAP 00:-1:00\nINDEX 01 00:01:00\n",
       "line 5: PREGAP line cannot be read (PREGAP mm:ss:ff)"},
      {"a PREGAP frame count of 75", head + "TRACK 02 AUDIO\nPREGAP 00:00:75\nINDEX 01 00:01:00\n",
       "line 5: PREGAP is not a time mm:ss:ff (seconds below 60, frames below 75)"},
      {"INDEX 00 after INDEX 01", head + "TRACK 02 AUDIO\nINDEX 01 00:02:00\nINDEX 00 00:01:00\n",
       "line 6: INDEX 00 of TRACK 02 comes after its INDEX 01"},
      {"an index back in its file", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:01:00\nTRACK 02 AUDIO\n"
       "INDEX 01 00:00:00\n",
       "line 5: INDEX 01 of TRACK 02 is at sector 0 of its file, before the previous index (sector 75)"},
      {"a TRACK without INDEX 01", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       "line 2: TRACK 01 has no INDEX 01"},
      {"a FILE between INDEX 00 and INDEX 01",
       head + "TRACK 02 AUDIO\nINDEX 00 00:01:00\nFILE b.bin BINARY\nINDEX 01 00:00:00\n",
       "line 4: TRACK 02 has no INDEX 01"},
      {"a TRACK before any FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\n",
       "line 1: TRACK 01 comes before any FILE"},
      {"a FILE with no TRACK", head + "FILE b.bin BINARY\n", "line 4: FILE \"b.bin\" holds no TRACK"},
      {"FILE lines alone", "FILE a.bin BINARY\nFILE b.bin BINARY\n", "line 1: FILE \"a.bin\" holds no TRACK"},
      {"a TRACK line without a type", "FILE a.bin BINARY\nTRACK 01\nINDEX 01 00:00:00\n",
       "line 2: TRACK line cannot be read (TRACK nn type)"},
  };
  for (const auto& c : cases) {
    ISOReader r;
    EXPECT_FALSE(r.Open(sheet(c.sheet))) << c.label;
    // The whole text is compared, so wording and line number are both fixed by these cases. Launch
    // messages built from it change with it.
    EXPECT_EQ(r.OpenError(), "the cue sheet does not describe a CD (" + c.reason + ")") << c.label;
    EXPECT_EQ(r.TrackCount(), 0) << c.label;
  }
  ISOReader bare;
  // No sheet says how large a sector is, and a file this short cannot be raw, so the reason speaks
  // of 2048 bytes. Below, MODE2/2352 sets the size and the reason speaks of 2352.
  EXPECT_FALSE(bare.Open((dir_ / "short.bin").string()));
  EXPECT_EQ(bare.OpenError(),
            "the image file " + (dir_ / "short.bin").string() + " is 1000 bytes, less than one 2048-byte sector");
  ISOReader sheeted;
  EXPECT_FALSE(sheeted.Open(sheet("FILE short.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")));
  EXPECT_EQ(sheeted.OpenError(),
            "the image file " + (dir_ / "short.bin").string() + " is 1000 bytes, less than one 2352-byte sector");
}

// Lines the layout does not take are skipped as the sheet reader skips
// them, and the disc mounts as if they were not there.
TEST_F(ImageReader, LinesTheLayoutDoesNotTakeAreSkipped) {
  file("a.bin", raw_sectors(0, 300));
  const std::string head = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
  // 00:02:00 is sector 150, where track 2 starts in every case below.
  const std::string two = "TRACK 02 AUDIO\nINDEX 01 00:02:00\n";
  // Each sheet is the same two-track disc with extra lines in it, so one set of expected values
  // serves them all.
  const struct {
    const char* label;
    std::string sheet;
  } cases[] = {
      {"a PREGAP before any TRACK", "PREGAP 00:02:00\n" + head + two},
      {"a PREGAP after INDEX 01", head + "PREGAP 00:02:00\n" + two},
      {"a POSTGAP before INDEX 01", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPOSTGAP 00:02:00\nINDEX 01 00:00:00\n" + two},
      {"a second INDEX 01", head + "INDEX 01 00:01:00\n" + two},
      {"indexes 02 and up", head + "INDEX 02 00:01:00\nINDEX 100 00:01:10\n" + two},
      {"an INDEX outside a TRACK", "FILE a.bin BINARY\nINDEX 01 00:00:00\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n" + two},
  };
  for (const auto& c : cases) {
    ISOReader r;
    ASSERT_TRUE(r.Open(sheet(c.sheet))) << c.label << ": " << r.OpenError();
    EXPECT_EQ(r.TrackCount(), 2) << c.label;
    // A PREGAP or POSTGAP of two seconds that was taken would add 150 sectors and give 450.
    // Likewise, a second INDEX 01 that was taken would move track 1 to LBA 75.
    EXPECT_EQ(r.GetSectorCount(), 300u) << c.label;
    EXPECT_EQ(r.TrackStartLBA(1), 0u) << c.label;
    // Without INDEX 00 or a gap, the pregap begins where the track itself begins.
    EXPECT_EQ(r.TrackPregapLBA(2), 150u) << c.label;
    EXPECT_EQ(r.TrackStartLBA(2), 150u) << c.label;
  }
}

// What real sheets carry besides the layout still mounts; an unknown command
// is skipped and named.
TEST_F(ImageReader, RealWorldSheetsStillMount) {
  // The names hold spaces and brackets, so they only work if the quotes in the FILE lines are
  // honoured.
  file("Game (Track 1).bin", raw_sectors(0, 300));
  file("Game (Track 2).bin", raw_sectors(0, 200, 2, 1));
  const struct {
    const char* label;
    std::string sheet;
    int tracks;
    // Left empty where the sheet has only commands the reader knows, even those without effect on
    // the layout, so a note for one of them fails the case.
    std::vector<std::string> notes;
  } cases[] = {
      {"one data track", "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", 1, {}},
      {"a track per file with its gap in INDEX 00",
       "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
       2, {}},
      {"every annotation real sheets carry",
       "\xEF\xBB\xBFREM GENRE Game\r\nREM DATE 1998\r\nREM DISCID 0A0B0C0D\r\nREM COMMENT \"ExactAudioCopy\"\r\n"
       "CATALOG 0000000000000\r\nCDTEXTFILE \"Game.cdt\"\r\nPERFORMER \"Studio\"\r\nTITLE \"Game\"\r\n"
       "SONGWRITER \"Composer\"\r\nFILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
       "    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n    POSTGAP 00:02:00\r\n  TRACK 02 AUDIO\r\n"
       "    TITLE \"Song\"\r\n    ISRC ABCDE1234567\r\n    FLAGS DCP PRE\r\n    PREGAP 00:02:00\r\n"
       "    INDEX 01 00:02:00\r\n    INDEX 02 00:03:00\r\n",
       2, {}},
      {"an unknown command is skipped and named",
       "FILE \"Game (Track 1).bin\" BINARY\nARRANGER \"Someone\"\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       1, {"line 2: unknown command \"ARRANGER\" skipped"}},
  };
  for (const auto& c : cases) {
    ISOReader r;
    ASSERT_TRUE(r.Open(sheet(c.sheet))) << c.label << ": " << r.OpenError();
    EXPECT_EQ(r.TrackCount(), c.tracks) << c.label;
    EXPECT_EQ(r.OpenNotes(), c.notes) << c.label;
    expect_contiguous(r);
  }
}

TEST_F(ImageReader, ReopenAndClose) {
  ISOReader r;
  // Close must be allowed on a reader that has never opened anything.
  r.Close();
  ASSERT_TRUE(r.Open(file("a.bin", raw_sectors(0, 4))));
  // A failed Open does not fall back to the image opened before: a.bin is closed, and the read
  // below must not return its data.
  EXPECT_FALSE(r.Open((dir_ / "missing.bin").string()));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.GetSectorCount(), 0u);
  uint8_t sector[2352];
  EXPECT_FALSE(r.ReadSector(0, sector));
  ASSERT_TRUE(r.Open((dir_ / "a.bin").string()));
  // A successful Open clears the reason left by the failed one.
  EXPECT_TRUE(r.OpenError().empty());
  r.Close();
  EXPECT_FALSE(r.IsOpen());
  EXPECT_TRUE(r.GetBinPath().empty());
}

}  // namespace
