// The reference drive model: clock tapes (format, identity, extension), the
// replayed random draws, the command latency pipeline, the seek rule, the
// reference CD-DA play, and that a tape and a script always give the same
// session.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"
#include "core/psx_cycles.h"
#include "disc/iso_reader_c.h"
#include "support/sox_stat.h"
#include "support/test_files.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>;
namespace cd = psx_cdrom;

namespace {

// 451,584 is 588 times 768. The CD audio tests expect one push of 588 stereo frames per period, so
// a frame lasts 768 cycles.
constexpr uint64_t kPeriod = 451584;

// Writes the lowest byte first whatever the host's byte order: 42 becomes 2A 00 00 00.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A tape file's bytes: the magic, the count (the number of words unless
// given) and the words.
std::string tape_bytes(const std::vector<uint32_t>& words, int64_t count = -1,
                       const std::string& magic = std::string("PSX-CD-RNG1\0\0\0\0\0", 16)) {
  // A 20-byte header (16 of magic, 4 of count) comes before the words. The default magic is built
  // with an explicit length because its five trailing zeros would otherwise end the string after
  // 11 characters. Giving a count lets a test write a header that disagrees with the words behind
  // it.
  std::string out = magic + le32(static_cast<uint32_t>(count < 0 ? words.size() : count));
  out.reserve(out.size() + 4 * words.size());
  for (uint32_t w : words) out += le32(w);
  return out;
}

// Two samples make one stereo frame. The division drops an odd last byte, and the copy takes only
// whole samples.
Frames load_frames(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Frames out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// Holds for 0 to 99, one decimal digit per half byte: 45 gives 0x45.
uint8_t bcd(int n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); }


// Fixture for drives whose model is chosen through environment variables. A test must set them
// before it constructs its DriveRig, and set_ remembers each name so that no setting reaches the
// next test in the same process.
class SourceDrive : public ::testing::Test {
 protected:
  // A name set several times is listed several times, which does no harm: unsetting a variable
  // that is already gone succeeds.
  ~SourceDrive() override {
    for (const std::string& n : set_) ::unsetenv(n.c_str());
  }
  void env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    // The value replaces an earlier one, so a loop over cases can call this again. A case that
    // needs the variable absent has to unset it itself, because the names listed here are removed
    // only by the destructor.
    set_.push_back(name);
  }
  // Writes the tape into the test's temporary folder. A second tape with the same name overwrites
  // the first, so a test that needs two at once passes its own names.
  std::string tape(const std::vector<uint32_t>& words, const std::string& name = "tape.bin") {
    const std::string path = (dir_ / name).string();
    test_files::write_file(path, tape_bytes(words));
    return path;
  }
  // The reference clock on this tape (with the two seek models and the
  // pipeline it needs).
  void clock(const std::string& path) {
    env("PSX_CD_SOURCE_CLOCK_TAPE", path);
    env("PSX_CD_READ_START_MODEL", "refcore-2.2.2-pipeline");
    env("PSX_CD_TOC_SEEK_MODEL", "refcore-2.2.2");
    env("PSX_CD_EXPLICIT_SEEK_MODEL", "refcore-2.2.2");
  }
  // Words that every bound takes as they are (all below 3,000), each its own.
  static std::vector<uint32_t> plain_words(size_t n) {
    // The values stay below 3,000 up to 413 words past the first (101 + 7 * 413 = 2,992). Because
    // they all differ and none is skipped, a test can add the drawn word itself to an expected
    // cycle.
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<uint32_t>(101 + 7 * i);
    return w;
  }
  // The last word drawn.
  static uint32_t last_draw(const std::vector<uint32_t>& words) { return words[cd::s_source_clock_tape.position - 1]; }

  void setloc(DriveRig& rig, int lba) {
    // Setloc takes absolute time, 150 frames (two seconds) ahead of the sector number, with 75
    // frames a second and 4,500 a minute. Sector 100 becomes frame 250, sent as 00 03 25.
    const int p = lba + 150;
    rig.command(0x02, {bcd(p / 4500), bcd(p / 75 % 60), bcd(p % 75)});
    ASSERT_EQ(rig.next_interrupt().type, 3);
  }
  // Setloc and SeekL to `lba`, both responses taken: the later drive's head
  // is then placed.
  void seekl(DriveRig& rig, int lba) {
    // A failed assertion inside a helper returns from that helper only, so the calling test would
    // still go on.
    setloc(rig, lba);
    rig.command(0x15);
    ASSERT_EQ(rig.next_interrupt().type, 3);
    ASSERT_EQ(rig.next_interrupt().type, 2);
  }

  test_files::TempDir dir_{"cdtape"};
  std::vector<std::string> set_;
};

// ---- Tapes ----

TEST_F(SourceDrive, TapeFilesAcceptedAndRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  };
  const std::vector<uint32_t> one = {42};
  // The limit is tested from both sides: exactly the maximum number of words loads, one more is
  // refused.
  const std::vector<uint32_t> most(cd::kTapeMaxWords, 0x9E3779B9u);
  const std::vector<uint32_t> too_many(cd::kTapeMaxWords + 1, 1);
  // The file length must agree exactly with the count. Two words make 20 + 8 = 28 bytes, so
  // cutting the file to 27 leaves the second word incomplete. A count of 2 over a single word
  // fails in the same way.
  const Case cases[] = {
      {"one word", tape_bytes(one), true},
      {"1,048,576 words", tape_bytes(most), true},
      {"no words", tape_bytes({}), false},
      {"1,048,577 words", tape_bytes(too_many), false},
      {"a wrong magic", tape_bytes(one, -1, std::string("PSX-CD-RNG2\0\0\0\0\0", 16)), false},
      {"a trailing byte", tape_bytes(one) + "x", false},
      {"a missing byte", tape_bytes({42, 43}).substr(0, 27), false},
      {"a count beyond the words", tape_bytes(one, 2), false},
      {"only a header", std::string("PSX-CD-RNG1", 11), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir_ / "t.bin").string();
    test_files::write_file(path, c.bytes);
    cd::CdClockTape t;
    // Values that no load of these files would produce, so a record left alone can be told from
    // one that was reset.
    t.count = 77;
    t.position = 5;
    EXPECT_EQ(cd::cd_tape_load(&t, path.c_str()), c.loads ? 1 : 0);
    if (c.loads) {
      // The 20 header bytes are taken off and the rest counted in words: the one-word file has 24
      // bytes, which gives 1.
      EXPECT_EQ(t.count, (c.bytes.size() - 20) / 4);
      EXPECT_EQ(t.position, 0u);
    } else {
      EXPECT_EQ(t.count, 77u);  // a refused tape leaves the record as it was
      EXPECT_EQ(t.position, 5u);
    }
  }
  cd::CdClockTape t;
  // On Linux a folder can be opened for reading and fails only when it is read, so this is a
  // different path from the missing file below.
  EXPECT_EQ(cd::cd_tape_load(&t, dir_.path().c_str()), 0) << "a folder is no tape";
  EXPECT_EQ(cd::cd_tape_load(&t, (dir_ / "missing.bin").c_str()), 0);
}

TEST_F(SourceDrive, TheIdentityIsTheSha256OfTheFile) {
  const std::string path = tape({1, 2, 3, 0xDEADBEEF});
  cd::CdClockTape t;
  ASSERT_EQ(cd::cd_tape_load(&t, path.c_str()), 1);
  // 32 bytes give 64 digits plus the terminator. Each step writes two digits and a zero, which the
  // next step overwrites.
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", t.identity[i]);
  // The expected hash comes from the system's sha256sum tool rather than from the code under test.
  // Its output starts with the 64 digits, followed by the file name.
  const std::string sum = sox_stat::run("sha256sum '" + path + "'");
  EXPECT_EQ(sum.substr(0, 64), std::string(hex, 64));
  // A prefix is recognised by its own identity.
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, t.identity, 4, 0), 1);
  // These three words are the beginning of the longer tape, but the file hash also covers the
  // count in the header. For the prefix to match, it has to be hashed with a header that says 3,
  // not with the longer file's own 4.
  cd::CdClockTape shorter;
  ASSERT_EQ(cd::cd_tape_load(&shorter, tape({1, 2, 3}, "short.bin").c_str()), 1);
  // The last two arguments are the number of words the identity covers and a position that must
  // lie within them. Position 2 fits in 3 words, position 4 does not. Counts of 2, 5 and 0 are
  // refused because the first gives another hash, the second exceeds the tape's four words and the
  // third names no prefix.
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, shorter.identity, 3, 2), 1);
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, shorter.identity, 3, 4), 0) << "prefix shorter than the position";
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, shorter.identity, 2, 0), 0);
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, shorter.identity, 5, 0), 0);
  EXPECT_EQ(cd::cd_tape_identity_matches(&t, shorter.identity, 0, 0), 0);
}

TEST_F(SourceDrive, DrawsMaskToTheBoundAndSkipLargerWords) {
  // 25,000 masks with 32,767: 0x7000 (28,672) is skipped, 0x61A8 (25,000)
  // taken; 0 takes the next word whatever it is; 3,000 masks with 4,095.
  clock(tape({0xFFFF7000u, 0x000161A8u, 0xFFFFFFFFu, 0x12345BB8u, 0x00000BB9u, 0x00000FFFu, 0x00000BB7u}));
  DriveRig rig(cd_rig::fixture("disc.cue"));
  EXPECT_EQ(cd::s_source_clock_tape.position, 0u);
  // The bound itself is a valid result: only words above it after masking are skipped.
  EXPECT_EQ(cd::source_clock_random(25000), 25000u);
  EXPECT_EQ(cd::s_source_clock_tape.position, 2u);
  // A bound of 0 still uses up a word, so the place on the tape moves even when the result is
  // fixed.
  EXPECT_EQ(cd::source_clock_random(0), 0u);
  EXPECT_EQ(cd::s_source_clock_tape.position, 3u);
  EXPECT_EQ(cd::source_clock_random(3000), 3000u);  // 0xBB8
  EXPECT_EQ(cd::source_clock_random(3000), 2999u);  // 0xBB9 and 0xFFF skipped
  EXPECT_EQ(cd::s_source_clock_tape.position, 7u);
  // Calls are counted apart from words: these four draws used seven words, three of them skipped.
  EXPECT_EQ(cd::s_source_clock_calls, 4u);
}

TEST_F(SourceDrive, RunningOutOfTapeEndsTheRun) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The first draw takes 5. The second masks 0xFFFF to 4,095, skips it as larger than 3,000 and
  // finds no third word, which is why the message names word 2.
  clock(tape({5, 0xFFFF}));
  EXPECT_EXIT(
      {
        DriveRig rig(cd_rig::fixture("disc.cue"));
        cd::source_clock_random(3000);
        cd::source_clock_random(3000);
      },
      ::testing::ExitedWithCode(2), "\\[CDROM\\] Source clock random tape exhausted at word 2\n");
}

TEST_F(SourceDrive, AnExtensionMustContinueTheWholeTape) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The extension holds the base tape's eight words and two more, so the drive ends up with ten
  // words and starts at the first.
  const std::vector<uint32_t> words = plain_words(8);
  clock(tape(words));
  std::vector<uint32_t> longer = words;
  longer.push_back(9);
  longer.push_back(10);
  {
    env("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", tape(longer, "longer.bin"));
    DriveRig rig(cd_rig::fixture("disc.cue"));
    EXPECT_EQ(cd::s_source_clock_tape.count, 10u);
    EXPECT_EQ(cd::s_source_clock_tape.position, 0u);
  }
  std::vector<uint32_t> changed = longer;
  // One flipped bit in the fourth word is enough to break the common beginning.
  changed[3] ^= 1;
  // The equal tape is refused although it keeps every word: an extension has to be longer than the
  // tape it continues.
  const std::string refused[] = {tape(words, "equal.bin"), tape(changed, "changed.bin"),
                                 tape({1, 2}, "short.bin")};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    env("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", path);
    EXPECT_EXIT(DriveRig rig(cd_rig::fixture("disc.cue")), ::testing::ExitedWithCode(2),
                "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix\n");
  }
}

// ---- Timing ----

TEST_F(SourceDrive, ACommandWithTwoParametersRunsAfterItsPipeline) {
  const std::vector<uint32_t> words = plain_words(16);
  clock(tape(words));
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.run(1000);
  const uint64_t t = rig.now();
  rig.command(0x0D, {0x01, 0x02});  // Setfilter
  // The latency word is drawn when the command is written, so it can be read here before any
  // interrupt has come.
  const uint32_t r = last_draw(words);
  const DriveRig::Interrupt i = rig.next_interrupt();
  // Base, draw, 1,815 for each parameter and a last step of 8,500. With a draw of 101 the
  // interrupt comes 12,315 + 101 + 3,630 + 8,500 = 24,546 cycles after the write.
  EXPECT_EQ(i.cycle, t + 12315 + r + 2 * 1815 + 8500);
  EXPECT_EQ(i.type, 3);
  // No parameters: the base, the draw and the last step.
  const uint64_t t2 = rig.now() + 5000;
  rig.run_to(t2);
  rig.command(0x01);
  const uint32_t r2 = last_draw(words);
  EXPECT_EQ(rig.next_interrupt().cycle, t2 + 12315 + r2 + 8500);
}

TEST_F(SourceDrive, APausedSeekOfAHundredSectors) {
  // The latency draws take 5 and 7; the seek's jitter skips 0xFFFF (32,767
  // after the mask) and takes 0x12345 & 32,767 = 9,029.
  clock(tape({5, 7, 0xFFFF, 0x12345, 11, 13}));
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Setloc uses the first latency word (5) and SeekP the second (7), which leaves the larger words
  // for the seek's jitter.
  setloc(rig, 100);
  rig.command(0x16);  // SeekP from the paused drive at the start of the disc
  const DriveRig::Interrupt first = rig.next_interrupt();
  ASSERT_EQ(first.type, 3);
  const DriveRig::Interrupt second = rig.next_interrupt();
  EXPECT_EQ(second.type, 2);
  // The sum is 2,504,933 cycles, counted from the first response, so the command's own latency
  // does not enter it.
  EXPECT_EQ(second.cycle - first.cycle, 20000u + 2475904u + 9029u);
  // Four words but three draws: two latencies and one jitter, which passed over 0xFFFF.
  EXPECT_EQ(cd::s_source_clock_tape.position, 4u);
  EXPECT_EQ(cd::s_source_clock_calls, 3u);
}

TEST_F(SourceDrive, ShortSeeksOfARunningLaterDriveTakeLonger) {
  struct Case {
    const char* drive;
    uint64_t extra;
  };
  // 1,806,336 is four sector periods of 451,584 cycles. The later drive comes first, so the second
  // case has to remove the variable that the first one set.
  const Case cases[] = {{"refcore-2.7", 1806336}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive ? c.drive : "earlier drive");
    const std::vector<uint32_t> words = plain_words(32);
    clock(tape(words));
    if (c.drive)
      env("PSX_CD_DRIVE_MODEL", c.drive);
    else
      ::unsetenv("PSX_CD_DRIVE_MODEL");
    DriveRig rig(cd_rig::fixture("disc.cue"));
    setloc(rig, 100);
    rig.command(0x15);  // SeekL: the head settles six sectors before 100
    ASSERT_EQ(rig.next_interrupt().type, 3);
    ASSERT_EQ(rig.next_interrupt().type, 2);
    // SeekP right away (within a sector time): 6 sectors from the head on the
    // later drive, 0 from the read position on the earlier one.
    rig.command(0x16);
    const DriveRig::Interrupt first = rig.next_interrupt();
    // Must be read before the next interrupt is taken: at this point the newest word on the tape
    // is the seek's jitter, not a command's latency.
    const uint32_t jitter = last_draw(words);
    const DriveRig::Interrupt second = rig.next_interrupt();
    ASSERT_EQ(second.type, 2);
    EXPECT_EQ(second.cycle - first.cycle, 20000u + c.extra + jitter);
  }
}

TEST_F(SourceDrive, PipelineAndResetRefusals) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* what;
    bool cdda;
    void (*script)(DriveRig&);
    const char* line;
  };
  // The expected lines are regular expressions, hence the escaped brackets. The scripts capture
  // nothing, which is what lets the lambdas convert to plain function pointers.
  const Case cases[] = {
      {"a parameter after the command", false,
       [](DriveRig& rig) {
         rig.command(0x01);
         rig.write(2, 0x00);
       },
       "\\[CDROM\\] Source argument after command write is unqualified\n"},
      {"Play without the CD-DA model", false, [](DriveRig& rig) { rig.command(0x03); },
       "\\[CDROM\\] Source clock CDDA Play seek is not qualified\n"},
      {"a scan command with the CD-DA model", true, [](DriveRig& rig) { rig.command(0x04); },
       "\\[CDROM\\] Source CDDA scan commands unqualified\n"},
      {"a command during the reset", false,
       [](DriveRig& rig) {
         // The first response of 0x0A is taken while its reset is still under way. The run after
         // the second command is longer than a command's latency, so that command gets its turn
         // during the reset.
         rig.command(0x0A);
         rig.next_interrupt();
         rig.command(0x1A);
         rig.run(100000);
       },
       "\\[CDROM\\] Source command during drive reset is unqualified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock(tape(plain_words(16)));
    if (c.cdda)
      env("PSX_CD_CDDA_MODEL", "refcore-2.3");
    else
      ::unsetenv("PSX_CD_CDDA_MODEL");
    // The drive is built inside the statement, so it lives in the death test's child process and
    // its exit does not end the test run.
    EXPECT_EXIT(
        {
          DriveRig rig(cd_rig::fixture("tracks.cue"));
          c.script(rig);
        },
        ::testing::ExitedWithCode(2), c.line);
  }
}

TEST_F(SourceDrive, TheLaterTrayReportsABusyDriveWhenTheLidOpens) {
  clock(tape(plain_words(32)));
  env("PSX_CD_DRIVE_MODEL", "refcore-2.7");
  env("PSX_CD_TRAY_MODEL", "refcore-2.10");
  DriveRig rig(cd_rig::fixture("disc.cue"));
  setloc(rig, 16);
  rig.command(0x06);
  ASSERT_EQ(rig.next_interrupt().type, 3);
  // The read has been acknowledged but no sector has been delivered yet, so the lid opens on a
  // busy drive.
  ASSERT_EQ(cdrom_route_tray_open(), 1);
  const DriveRig::Interrupt lid = rig.next_interrupt();
  EXPECT_EQ(lid.type, 5);
  EXPECT_EQ(lid.bytes, Bytes({0x16, 0x08}));
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.reading, 0);
}

TEST_F(SourceDrive, TheHeadStandsWhileTheTrayIsOpenAndStartsOverOnceTheDiscHasSpunUp) {
  clock(tape(plain_words(64)));
  env("PSX_CD_DRIVE_MODEL", "refcore-2.4.2");
  DriveRig rig(cd_rig::fixture("disc.cue"));
  seekl(rig, 40);
  ASSERT_EQ(cd::source_drive_head_valid, 1);
  ASSERT_NE(cd::source_drive_head_due, cd::kHeadStill);
  ASSERT_EQ(cdrom_route_tray_open(), 1);
  EXPECT_EQ(cd::source_drive_head_due, cd::kHeadStill) << "the head does not move while the tray is open";
  EXPECT_EQ(rig.next_interrupt().type, 5);
  ASSERT_EQ(cdrom_route_tray_close(), 1);
  EXPECT_EQ(cd::source_drive_head_valid, 1) << "spinning up: the head record is still the old disc's";
  // The disc spins up for 33,868,800 cycles, which is 75 sector periods or one second. The extra
  // cycle steps just past the end.
  rig.run(33868800 + 1);
  EXPECT_EQ(cd::source_drive_head_valid, 0);
  EXPECT_EQ(cd::source_drive_head_lba, 0);
  EXPECT_EQ(cd::source_drive_head_due, 0u);
  // -1 says that no sector has passed under the head yet. Sector 0 could not say this, since it is
  // a real position.
  EXPECT_EQ(cd::source_drive_subq_lba, -1);
}

TEST_F(SourceDrive, GetlocPOfTheLaterDriveReportsTheLastSectorTheHeadPassedEvenMidSeek) {
  clock(tape(plain_words(64)));
  env("PSX_CD_DRIVE_MODEL", "refnext-1.32.1");
  DriveRig rig(cd_rig::fixture("disc.cue"));
  seekl(rig, 40);
  rig.run(5 * kPeriod);
  setloc(rig, 400);
  rig.command(0x16);
  ASSERT_EQ(rig.next_interrupt().type, 3);
  ASSERT_EQ(cd::source_drive_head_valid, 0) << "the head is in flight";
  // Noted before GetlocP is written, so the answer can be compared with the sector known at that
  // moment. The bounds below show that it is neither the start of the disc nor the seek's target.
  const int passed = cd::source_drive_subq_lba;
  ASSERT_GE(passed, 30);
  ASSERT_LT(passed, 400);
  rig.command(0x11);
  const DriveRig::Interrupt loc = rig.next_interrupt();
  ASSERT_EQ(loc.type, 3);
  const int a = passed + 150;
  // Track and index, then the position in the track, then the absolute one. The expected track
  // position is the sector number itself. Sector 40 would read 00 00 40 and then 00 02 40.
  EXPECT_EQ(loc.bytes, Bytes({0x01, 0x01, bcd(passed / 4500), bcd(passed / 75 % 60), bcd(passed % 75),
                              bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}));
}

// ---- Reference CD-DA ----

class SourceCdda : public SourceDrive {
 protected:
  // The positions come from the disc image, so the tests follow the fixture instead of repeating
  // its layout. A fatal failure here keeps the test body from running.
  void SetUp() override {
    words_ = plain_words(256);
    clock(tape(words_));
    env("PSX_CD_CDDA_MODEL", "refcore-2.3");
    void* h = iso_open(cd_rig::fixture("tracks.cue").c_str());
    ASSERT_NE(h, nullptr);
    track3_ = static_cast<int>(iso_cdda_track_start_lba(h, 3));
    track3_pregap_ = static_cast<int>(iso_cdda_track_pregap_lba(h, 3));
    lead_out_ = static_cast<int>(iso_cdda_sector_count(h));
    iso_close(h);
  }
  void setmode(DriveRig& rig, uint8_t mode) {
    rig.command(0x0E, {mode});
    ASSERT_EQ(rig.next_interrupt().type, 3);
  }
  // Play (with a track, or from the Setloc target); the cycle of its locate
  // step.
  uint64_t play(DriveRig& rig, int track = 0) {
    // Track 0 stands for no parameter, in which case the play begins at the last Setloc target.
    if (track)
      rig.command(0x03, {bcd(track)});
    else
      rig.command(0x03);
    const DriveRig::Interrupt i = rig.next_interrupt();
    EXPECT_EQ(i.type, 3);
    // Read only after the response, when Play has run and filled in the record. The cycle may
    // still lie ahead, and tests run the drive up to it.
    return cd::s_source_cdda_play_debug.start_cycle;
  }

  std::vector<uint32_t> words_;
  int track3_ = 0, track3_pregap_ = 0, lead_out_ = 0;
};

TEST_F(SourceCdda, TheFirstSectorIsHeardAtTheThirdStepAndIsTheTrackAsRecorded) {
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  // The two zeros keep the channels from mixing and 0x80 leaves the level as it is. The comparison
  // with the recorded bytes depends on both.
  rig.volume(0x80, 0, 0, 0x80);
  const uint64_t locate = play(rig, 3);
  EXPECT_EQ(cd::s_source_cdda_play_debug.target, track3_);
  CdromDebugSnapshot s;
  rig.run_to(locate - 1);
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.stat & 0x80, 0) << "the Play bit comes with the locate step";
  rig.run_to(locate);
  cdrom_debug_snapshot(&s);
  // The mask takes the Play bit 0x80 and the Seek bit 0x40 together, so this also checks that the
  // drive no longer reports a seek.
  EXPECT_EQ(s.stat & 0xC0, 0x80);
  rig.run_to(locate + 3 * kPeriod - 1);
  EXPECT_TRUE(cd_rig::push_sizes().empty());
  rig.run_to(locate + 3 * kPeriod);
  ASSERT_EQ(cd_rig::push_sizes(), std::vector<int>({588}));
  rig.run_to(locate + 32 * kPeriod);
  const Frames tone = load_frames(cd_rig::fixture("tone.pcm"));
  // The first push comes at step 3 and the last at step 32, which makes 30 sectors.
  ASSERT_EQ(cd_rig::push_sizes().size(), 30u);
  EXPECT_TRUE(cd_rig::pushed_frames() == Frames(tone.begin(), tone.begin() + 30 * 588 * 2))
      << "at unity volume the ring gets the track's bytes";
}

TEST_F(SourceCdda, ReportsComeAtAbsoluteFramesZeroTenAndTwenty) {
  // Looks for the first whole second inside track 3, so that the play starts at absolute frame 0
  // and the reports fall at known steps. The 150 is taken off again afterwards because setloc adds
  // it itself.
  int from = track3_ + 150;
  while (from % 75 != 0) ++from;
  from -= 150;
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  setmode(rig, 0x04);
  setloc(rig, from);
  const uint64_t locate = play(rig);
  std::vector<DriveRig::Interrupt> reports;
  while (rig.now() < locate + 22 * kPeriod) {
    // The limit is the time left to the end of the window, and a cycle of 0 means that nothing
    // came within it. The loop condition keeps the subtraction from wrapping.
    const DriveRig::Interrupt i = rig.next_interrupt(locate + 22 * kPeriod - rig.now());
    if (i.cycle) reports.push_back(i);
  }
  ASSERT_EQ(reports.size(), 3u);
  const int a = from + 150;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(reports[k].type, 1);
    // The starting sector is read one period after the locate step, so frames 0, 10 and 20 report
    // at periods 1, 11 and 21, all inside the window of 22.
    EXPECT_EQ(reports[k].cycle, locate + (1 + 10 * k) * kPeriod);
    ASSERT_EQ(reports[k].bytes.size(), 8u);
    EXPECT_EQ(reports[k].bytes[0], 0x82);
    EXPECT_EQ(reports[k].bytes[1], 0x03);
    EXPECT_EQ(reports[k].bytes[2], 0x01);
    const int at = a + 10 * k;
    if (k == 1) {  // odd tens: the position inside the track
      // The same sector counted from the start of the track. Bit 0x80 of the seconds byte marks a
      // report that gives this time instead of the absolute one.
      const int d = at - 150 - track3_;
      EXPECT_EQ(reports[k].bytes[3], bcd(d / 4500));
      EXPECT_EQ(reports[k].bytes[4], bcd(d / 75 % 60) | 0x80);
      EXPECT_EQ(reports[k].bytes[5], bcd(d % 75));
    } else {
      EXPECT_EQ(reports[k].bytes[3], bcd(at / 4500));
      EXPECT_EQ(reports[k].bytes[4], bcd(at / 75 % 60));
      EXPECT_EQ(reports[k].bytes[5], bcd(at % 75));
    }
    // Low byte first: 15 bits of level with the channel in the top bit. The level check makes sure
    // that real sound was measured.
    const int peak = reports[k].bytes[6] | reports[k].bytes[7] << 8;
    EXPECT_GT(peak & 0x7FFF, 1000);
    EXPECT_EQ(peak >> 15, (at / 75 % 60) & 1) << "odd seconds measure the right channel";
  }
  // GetlocP answers the last subchannel position read.
  rig.command(0x11);
  const Bytes locp = rig.next_interrupt().bytes;
  ASSERT_EQ(locp.size(), 8u);
  EXPECT_EQ(locp[0], 0x03);
  EXPECT_EQ(locp[1], 0x01);
}

TEST_F(SourceCdda, PauseBacksUpByThePlayedSectorsAtMostFour) {
  struct Case {
    int steps;
    int back;
  };
  for (const Case& c : {Case{2, 2}, Case{10, 4}}) {
    SCOPED_TRACE(c.steps);
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    const uint64_t locate = play(rig, 3);
    // The 1,000 extra cycles put Pause clearly after a step. Its latency is at most 12,315 + 1,886
    // + 8,500 = 22,701 cycles on this tape, far less than a period, so no further sector is played
    // before it runs.
    rig.run_to(locate + c.steps * kPeriod + 1000);
    EXPECT_EQ(cd::source_cdda.sectors_played, static_cast<uint32_t>(c.steps));
    rig.command(0x09);
    const DriveRig::Interrupt first = rig.next_interrupt();
    ASSERT_EQ(first.type, 3);
    EXPECT_LT(first.cycle, locate + (c.steps + 1) * kPeriod) << "paused before the next step";
    EXPECT_EQ(cd::cdda_playing, 0);
    CdromDebugSnapshot s;
    cdrom_debug_snapshot(&s);
    // After two steps the drive returns to the start of the track, and after ten it stands six
    // sectors in. The snapshot's position is absolute, hence the 150.
    const int back_at = track3_ + c.steps - c.back + 150;
    EXPECT_EQ(s.read_msf[0] * 4500 + s.read_msf[1] * 75 + s.read_msf[2], back_at);
    EXPECT_EQ(rig.next_interrupt().type, 2);
  }
}

TEST_F(SourceCdda, PlayEndsWithDataEndAtTheNextTrackAndAtTheLeadOut) {
  struct Case {
    const char* what;
    uint8_t mode;
    int from;
    uint8_t status;  // of the data-end interrupt
  };
  // Each play starts three sectors before its boundary, so the fourth step is the one that meets
  // it. With auto-pause at a track change the status still carries the Play bit (0x82); at the
  // lead-out it is gone (0x02) in either mode.
  const Case cases[] = {
      {"auto-pause into the next track", 0x02, track3_pregap_ - 3, 0x82},
      {"the lead-out", 0x00, lead_out_ - 3, 0x02},
      {"the lead-out with auto-pause", 0x02, lead_out_ - 3, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    setmode(rig, c.mode);
    setloc(rig, c.from);
    const uint64_t locate = play(rig);
    const DriveRig::Interrupt end = rig.next_interrupt(10 * kPeriod);
    EXPECT_EQ(end.type, 4);
    EXPECT_EQ(end.cycle, locate + 4 * kPeriod);
    EXPECT_EQ(end.bytes, Bytes({c.status}));
    EXPECT_EQ(cd::cdda_playing, 0);
    EXPECT_EQ(rig.next_interrupt(4 * kPeriod).cycle, 0u) << "nothing after the end";
  }
}

TEST_F(SourceCdda, PlaysOutsideTheReferenceProfileEndTheRunSilently) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* what;
    const char* disc;
    void (*script)(DriveRig&);
    const char* line;
  };
  // The pattern matches only empty error output, so a message before the exit would fail the test.
  // Exit code 2 is the only sign of the refusal.
  const Case cases[] = {
      {"Play at double speed", "tracks.cue",
       [](DriveRig& rig) {
         rig.command(0x0E, {0x80});
         rig.next_interrupt();
         rig.command(0x03, {0x02});
         rig.run(100000);
       },
       "^$"},
      {"Play of a disc without CD-DA tracks", "disc.cue",
       [](DriveRig& rig) {
         rig.command(0x03);
         rig.run(100000);
       },
       "^$"},
      {"64 sectors due at once", "tracks.cue",
       [](DriveRig& rig) {
         rig.command(0x03, {0x02});
         rig.next_interrupt();
         // Time is moved by hand and the drive told once, so all 100 periods fall due in a single
         // call. Running the rig forward could serve the sectors one by one.
         psx_cycle_count += 100 * kPeriod;  // a service that comes 100 sectors late
         cdrom_advance(100 * kPeriod);
       },
       "^$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          DriveRig rig(cd_rig::fixture(c.disc));
          c.script(rig);
        },
        ::testing::ExitedWithCode(2), c.line);
  }
}

// ---- Determinism ----

TEST_F(SourceCdda, OneTapeAndOneScriptGiveTheSameCommandHistory) {
  env("PSX_CD_DRIVE_MODEL", "refcore-2.7");
  // Each call builds a new drive and clears the history, so both runs begin at the start of the
  // tape with no records from before.
  const auto session = [this] {
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    cdrom_debug_clear_command_history();
    setloc(rig, 20);
    rig.command(0x15);
    rig.next_interrupt();
    rig.next_interrupt();
    rig.command(0x06);
    // The read's response and five sectors.
    for (int i = 0; i < 6; ++i) rig.next_interrupt();
    rig.command(0x09);
    rig.next_interrupt();
    rig.next_interrupt();
    rig.command(0x1E);
    rig.next_interrupt();
    rig.next_interrupt();
    play(rig, 2);
    rig.run(8 * kPeriod);
    rig.command(0x11);
    rig.next_interrupt();
    rig.command(0x08);
    rig.next_interrupt();
    rig.next_interrupt();
    rig.command(0x0A);
    rig.next_interrupt();
    rig.next_interrupt(200000000);
    const CdromCommandRecord* base = nullptr;
    const uint64_t n = cdrom_debug_get_command_history(&base);
    // Copied because the history belongs to the drive code and the next session clears it. The
    // comparison is byte for byte over whole records.
    return std::string(reinterpret_cast<const char*>(base), n * sizeof(CdromCommandRecord));
  };
  const std::string a = session();
  const std::string b = session();
  ASSERT_EQ(a.size() / sizeof(CdromCommandRecord), 18u);  // nine commands, queued and run
  EXPECT_TRUE(a == b);
  // The records carry the clock: the Play's decision and the draws so far.
  const CdromCommandRecord* base = nullptr;
  const uint64_t n = cdrom_debug_get_command_history(&base);
  bool play_seen = false;
  for (uint64_t i = 0; i < n; ++i) {
    EXPECT_EQ(base[i].clock_on, 1);
    if (base[i].kind == 67 && base[i].cmd == 0x03) {
      play_seen = true;
      cd::SourceCddaPlayDebug d;
      std::memcpy(&d, base[i].play_debug, sizeof d);
      EXPECT_EQ(d.valid, 1);
      EXPECT_EQ(d.target_decided, 1);
      EXPECT_EQ(d.play_cycle, base[i].cycle);
      // Play draws exactly one word, and none of this tape's words is skipped, so the place on the
      // tape moves by one.
      EXPECT_EQ(d.tape_after, d.tape_before + 1);
      EXPECT_EQ(base[i].tape_position, d.tape_after);
    }
  }
  // Without this check the loop would pass even if no record of the Play were found.
  EXPECT_TRUE(play_seen);
  EXPECT_GT(base[n - 1].clock_draws, 10u);
}

}  // namespace
