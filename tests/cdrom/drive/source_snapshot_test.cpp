// The drive's snapshot section with the reference model on: the clock (its
// pipeline, dues and place on the tape), the reference CD audio record and
// the later drive's head travel in the reference part. A drive saved in the
// middle of a command's pipeline, a read or CD audio play and loaded into a
// fresh drive answers every later command with the same bytes on the same
// cycles and pushes the same audio; tampered parts and foreign tapes are
// refused with the drive unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;
namespace cd = psx_cdrom;

namespace {

constexpr uint64_t kPeriod = 451584;
constexpr std::size_t kOwn = 23770;
// Offsets inside the reference part.
constexpr std::size_t kClock = 59, kCdda = kClock + 76, kHead = kCdda + 4748;

std::string tape(const char* name) { return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/tapes/" + name; }

Bytes section() {
  Bytes s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

bool reads(const Bytes& s) { return cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())) == 1; }

void put32(Bytes& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const Bytes& s, std::size_t at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

uint8_t bcd(int n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); }

struct Model {
  const char* what;
  const char* drive;  // PSX_CD_DRIVE_MODEL, or none
  bool cdda;
  const char* tray;   // PSX_CD_TRAY_MODEL, or none
  const char* order;  // PSX_CD_INIT_DRAW_ORDER, or none
};

class SourceSnapshot : public ::testing::Test {
 protected:
  ~SourceSnapshot() override { clear(); }
  void env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    set_.push_back(name);
  }
  void clear() {
    for (const std::string& n : set_) ::unsetenv(n.c_str());
    set_.clear();
  }
  // The reference clock on a tape, with the two seek models and the
  // pipeline it needs, and the model's other facets.
  void use(const Model& m, const char* clock_tape = "clock.tape") {
    clear();
    env("PSX_CD_SOURCE_CLOCK_TAPE", tape(clock_tape));
    env("PSX_CD_READ_START_MODEL", "refcore-2.2.2-pipeline");
    env("PSX_CD_TOC_SEEK_MODEL", "refcore-2.2.2");
    env("PSX_CD_EXPLICIT_SEEK_MODEL", "refcore-2.2.2");
    if (m.drive) env("PSX_CD_DRIVE_MODEL", m.drive);
    if (m.cdda) env("PSX_CD_CDDA_MODEL", "refcore-2.3");
    if (m.tray) env("PSX_CD_TRAY_MODEL", m.tray);
    if (m.order) env("PSX_CD_INIT_DRAW_ORDER", m.order);
  }

  static void setloc(DriveRig& rig, int lba) {
    const int p = lba + 150;
    rig.command(0x02, {bcd(p / 4500), bcd(p / 75 % 60), bcd(p % 75)});
    ASSERT_EQ(rig.next_interrupt().type, 3);
  }

  // Up to the save: a seek, a read of two sectors, with CD audio a Pause
  // and three sectors of play, then a command written whose pipeline has
  // not run yet.
  static void before_save(DriveRig& rig, bool cdda) {
    setloc(rig, 16);
    rig.command(0x15);
    ASSERT_EQ(rig.next_interrupt().type, 3);
    ASSERT_EQ(rig.next_interrupt().type, 2);
    rig.command(0x06);
    ASSERT_EQ(rig.next_interrupt().type, 3);
    ASSERT_EQ(rig.next_interrupt().type, 1);
    ASSERT_EQ(rig.next_interrupt().type, 1);
    if (cdda) {
      rig.command(0x09);
      ASSERT_EQ(rig.next_interrupt().type, 3);
      ASSERT_EQ(rig.next_interrupt().type, 2);
      rig.command(0x03, {0x02});
      ASSERT_EQ(rig.next_interrupt().type, 3);
      rig.run_to(cd::s_source_cdda_play_debug.start_cycle + 3 * kPeriod + 1000);
    }
    rig.command(0x11);  // GetlocP, still in its pipeline at the save
    rig.run(3000);
  }

  // After the save: every interrupt of a few more commands (cycle, type,
  // bytes); `end` gets the whole section once the drive has settled.
  static std::vector<std::string> after_save(DriveRig& rig, bool cdda, Bytes* end) {
    std::vector<std::string> out;
    const auto take = [&](uint64_t limit = 100000000) {
      const DriveRig::Interrupt i = rig.next_interrupt(limit);
      char head[64];
      std::snprintf(head, sizeof head, "%llu INT%d: ", static_cast<unsigned long long>(i.cycle), i.type);
      out.push_back(head + cd_rig::hex(i.bytes));
    };
    take();  // GetlocP
    if (cdda)
      rig.run(6 * kPeriod);
    else
      for (int k = 0; k < 2; ++k) take();
    rig.command(0x09);
    take();
    take();
    const int p = 300 + 150;
    rig.command(0x02, {bcd(p / 4500), bcd(p / 75 % 60), bcd(p % 75)});
    take();
    rig.command(0x15);
    take();
    take();
    rig.command(0x06);
    for (int k = 0; k < 3; ++k) take();
    rig.command(0x0A);
    take();
    take(50000000);
    rig.run(10000000);
    *end = section();
    return out;
  }

  std::vector<std::string> set_;
};

const Model kModels[] = {
    {"clock", nullptr, false, nullptr, nullptr},
    {"clock, later drive", "refnext-1.32.1", false, nullptr, nullptr},
    {"clock, reference CD audio", nullptr, true, nullptr, nullptr},
    {"clock, later drive, its tray, reference CD audio", "refcore-2.7", true, "refcore-2.10", "floor-first"},
};

TEST_F(SourceSnapshot, ASavedDriveRunsOnInAFreshOneAsItWould) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.what);
    use(m);
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    before_save(rig, m.cdda);
    ASSERT_EQ(cd::queued_cmd.active, 1) << "a command waits in its pipeline";
    if (m.cdda) {
      ASSERT_EQ(cd::cdda_playing, 1);
      ASSERT_GT(cd::source_cdda.sectors_played, 0u);
    }
    const Bytes saved = section();
    ASSERT_EQ(saved.size(), kOwn + 61 + 76 + (m.cdda ? 4748 : 0) + (m.drive ? 32 : 0));
    EXPECT_EQ(std::memcmp(saved.data() + kOwn, "SCD2", 4), 0);
    const uint64_t at = rig.now();
    const uint32_t position = cd::s_source_clock_tape.position;
    ASSERT_GT(position, 0u);
    cd_rig::clear_audio();
    Bytes straight_end, loaded_end;
    const std::vector<std::string> straight = after_save(rig, m.cdda, &straight_end);
    const std::vector<int16_t> straight_audio = cd_rig::pushed_frames();
    if (m.cdda) EXPECT_FALSE(straight_audio.empty());

    DriveRig fresh(cd_rig::fixture("tracks.cue"));
    fresh.run_to(at);
    ASSERT_TRUE(reads(saved));
    EXPECT_EQ(cd::s_source_clock_tape.position, position);
    EXPECT_TRUE(section() == saved) << "write, load, write";
    cd_rig::clear_audio();
    EXPECT_EQ(after_save(fresh, m.cdda, &loaded_end), straight);
    EXPECT_TRUE(loaded_end == straight_end) << "the drives end in the same state";
    EXPECT_TRUE(cd_rig::pushed_frames() == straight_audio);
  }
}

TEST_F(SourceSnapshot, ATamperedReferencePartIsRefusedAndChangesNothing) {
  use(kModels[3]);
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  before_save(rig, true);
  const Bytes s = section();
  ASSERT_EQ(s.size(), kOwn + 61 + 76 + 4748 + 32);
  struct Case {
    const char* what;
    std::size_t at;  // in the reference part
    uint32_t value;
  };
  const uint32_t count = get32(s, kOwn + kClock + 56);
  const uint32_t position = get32(s, kOwn + kClock + 60);
  const Case cases[] = {
      {"tape identity", kClock + 24, get32(s, kOwn + kClock + 24) ^ 1u},
      {"more words than the tape in use", kClock + 56, 65537},
      {"position past the word count", kClock + 60, count + 1},
      {"more draws than words used", kClock + 64, position + 1},
      {"pipeline phase 2", kClock + 68, 2},
      {"pipeline phase -2", kClock + 68, 0xFFFFFFFEu},
      {"17 parameters left", kClock + 72, 17},
      {"restart 2", kCdda + 0, 2},
      {"subchannel seen 2", kCdda + 4, 2},
      {"track to match 256", kCdda + 8, 256},
      {"track to match -2", kCdda + 8, 0xFFFFFFFEu},
      {"warm-up 3", kCdda + 16, 3},
      {"slot 2", kCdda + 20, 2},
      {"report tens 16", kCdda + 24, 16},
      {"queued interrupt 6", kCdda + 4740, 6},
      {"queued response of 9 bytes", kCdda + 4744, 9},
      {"head valid 2", kHead + 0, 2},
      {"head before -150", kHead + 4, 0xFFFFFF69u},
      {"head target past 450,000", kHead + 8, 450001},
      {"hold 2", kHead + 20, 2},
      {"reset phase 4", kHead + 24, 4},
      {"subchannel sector past 450,000", kHead + 28, 450001},
  };
  for (const Case& c : cases) {
    Bytes bad = s;
    put32(bad, kOwn + c.at, c.value);
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0) << c.what;
    EXPECT_FALSE(reads(bad)) << c.what;
  }
  // The lid notice is one byte, 0 or 1.
  Bytes notice = s;
  notice[kOwn + kHead + 32] = 2;
  EXPECT_FALSE(reads(notice));
  // A valid head must have a due cycle.
  Bytes still = s;
  put32(still, kOwn + kHead, 1);
  put32(still, kOwn + kHead + 12, 0);
  put32(still, kOwn + kHead + 16, 0);
  EXPECT_FALSE(reads(still));
  EXPECT_TRUE(section() == s) << "refused reads change nothing";
}

TEST_F(SourceSnapshot, AStateLoadsOnlyOnItsTapeOrOneThatContinuesIt) {
  const Model clock = kModels[0];
  use(clock);
  Bytes saved;
  uint32_t position = 0;
  {
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    before_save(rig, false);
    saved = section();
    position = cd::s_source_clock_tape.position;
  }
  // Another tape: refused, the drive unchanged.
  use(clock, "other_clock.tape");
  {
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    const Bytes before = section();
    EXPECT_FALSE(reads(saved));
    EXPECT_TRUE(section() == before);
  }
  // A longer tape that begins with the same words: accepted, at the same
  // place on it.
  use(clock, "clock_longer.tape");
  Bytes on_longer;
  {
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    ASSERT_TRUE(reads(saved));
    EXPECT_EQ(cd::s_source_clock_tape.position, position);
    EXPECT_EQ(cd::s_source_clock_tape.count, 65536u + 4096u);
    on_longer = section();
    EXPECT_EQ(get32(on_longer, kOwn + kClock + 56), 65536u + 4096u);
  }
  // A state made on the longer tape names more words than the shorter holds.
  use(clock);
  {
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    EXPECT_FALSE(reads(on_longer));
  }
}

TEST_F(SourceSnapshot, TheDrawOrderFlagFollowsTheInitDrawOrder) {
  struct Case {
    const char* drive;
    const char* order;
    bool jitter_first;
  };
  const Case cases[] = {
      {"refnext-1.32.1", nullptr, false},
      {"refcore-2.7", nullptr, true},
      {"refcore-2.7", "floor-first", false},
      {"refnext-1.29.0", "jitter-first", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + (c.order ? std::string(" ") + c.order : ""));
    use(Model{"", c.drive, false, nullptr, c.order});
    DriveRig rig(cd_rig::fixture("tracks.cue"));
    const Bytes s = section();
    const uint32_t flags = get32(s, 23765);
    EXPECT_EQ((flags >> 8) & 1u, c.jitter_first ? 1u : 0u);
    EXPECT_EQ(get32(s, kOwn + 4), flags);
  }
}

TEST_F(SourceSnapshot, TheLastValidSubchannelTravelsInTheOwnPart) {
  use(kModels[2]);
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  rig.command(0x03, {0x02});
  ASSERT_EQ(rig.next_interrupt().type, 3);
  ASSERT_EQ(cd::last_valid_subq_available, 1);
  const Bytes s = section();
  EXPECT_EQ(std::memcmp(s.data() + 4765, cd::last_valid_subq, 12), 0);
  EXPECT_EQ(get32(s, 4777), 1u);
  const Bytes q(cd::last_valid_subq, cd::last_valid_subq + 12);

  DriveRig fresh(cd_rig::fixture("tracks.cue"));
  ASSERT_EQ(cd::last_valid_subq_available, 0);
  fresh.run_to(rig.now());
  ASSERT_TRUE(reads(s));
  EXPECT_EQ(cd::last_valid_subq_available, 1);
  EXPECT_EQ(Bytes(cd::last_valid_subq, cd::last_valid_subq + 12), q);
}

}  // namespace
