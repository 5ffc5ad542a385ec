// The drive's snapshot section: its size, delays stored relative to the
// cycle and restored relative to another, the lid reopened after a swap,
// the reference part, and the checks every load makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/drive/drive_rig.h"

using cd_rig::DriveRig;
using namespace psx_cdrom;

namespace {

std::vector<uint8_t> section() {
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

void put32(std::vector<uint8_t>& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool reads(const std::vector<uint8_t>& s) {
  return cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())) == 1;
}

TEST(CdromSnapshot, OwnModelSectionAndItsChecks) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  const std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 23770u);
  EXPECT_EQ(std::memcmp(s.data() + 4935, "CDF2", 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 23761, "CDF6", 4), 0);
  EXPECT_EQ(s[4781] | s[4782] | s[4783] | s[4784], 0) << "the frame stamp is written as 0";
  EXPECT_EQ(cdrom_snapshot_validate(s.data(), 23769), 0);

  struct Case {
    const char* what;
    std::size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"parameter count 17", 37, 17},
      {"response read past the count", 57, 5},
      {"queued command of 17 parameters", 4925, 17},
      {"ring index 8", 4939, 8},
      {"presentation 2002", 4951, 2002},
      {"ring entry read past its length", 4955 + 2340, 1},
      {"tag", 23739, 0x30464443u},
      {"facet flags", 23765, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = s;
    put32(bad, c.at, c.value);
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), 23770), 0) << c.what;
    EXPECT_FALSE(reads(bad)) << c.what;
  }
  EXPECT_EQ(section(), s) << "refused reads change nothing";

  // The reader clamps the data FIFO (an oversized FIFO comes back empty, a
  // position outside it at 0) and keeps the last sector's length as stored.
  std::vector<uint8_t> odd = s;
  put32(odd, 2405, 10);
  put32(odd, 2413, 4);
  put32(odd, 4761, 2341);
  ASSERT_TRUE(reads(odd));
  EXPECT_EQ(s_data_fifo.size, 4);
  EXPECT_EQ(s_data_fifo.pos, 0);
  EXPECT_EQ(last_sector_size, 2341);
  put32(odd, 2405, 3);
  put32(odd, 2413, 2341);
  ASSERT_TRUE(reads(odd));
  EXPECT_EQ(s_data_fifo.size, 0);
  EXPECT_EQ(s_data_fifo.pos, 0);
}

TEST(CdromSnapshot, DelaysComeBackRelativeToTheRestoreCycle) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x01);  // GetStat: its interrupt is presented 5,000 cycles on
  rig.run(2000);
  ASSERT_NE(cdrom_irq_present_due, 0u);
  const uint64_t left = cdrom_irq_present_due - rig.now();
  const std::vector<uint8_t> s = section();

  DriveRig later(cd_rig::fixture("disc.cue"));
  later.run(1000000);
  ASSERT_TRUE(reads(s));
  EXPECT_EQ(cdrom_irq_present_due, later.now() + left);
  EXPECT_EQ(section(), s);
  // Once the presentation time has passed, it is presentable at once.
  later.run(left + 10);
  std::vector<uint8_t> passed = section();
  EXPECT_EQ(passed[17] | passed[18] | passed[19] | passed[20], 0);
}

TEST(CdromSnapshot, AStateTakenWithTheLidOpenOpensItAgain) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  stat_reg = kStatError | kStatShellOpen;
  const std::vector<uint8_t> s = section();
  DriveRig fresh(cd_rig::fixture("disc.cue"));
  fresh.run(5000);
  ASSERT_TRUE(reads(s));
  EXPECT_EQ(s_lid.open, 1);
  EXPECT_EQ(s_lid.shell_latched, 1);
  EXPECT_EQ(s_lid.due, fresh.now() + 67737600u);
  // Without a disc nothing of the lid comes back.
  DriveRig empty(nullptr);
  ASSERT_TRUE(reads(s));
  EXPECT_EQ(s_lid.open, 0);
}

TEST(CdromSnapshot, ReferenceFacetsAddTheirPartAndMustMatch) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  const std::vector<uint8_t> plain = section();
  s_source_cold_status_model = 1;
  const std::vector<uint8_t> with = section();
  ASSERT_EQ(with.size(), 23770u + 61u);
  EXPECT_EQ(std::memcmp(with.data() + 23770, "SCD2", 4), 0);
  EXPECT_TRUE(reads(with));
  EXPECT_EQ(section(), with);
  EXPECT_FALSE(reads(plain)) << "a section of a drive without the facet";
  std::vector<uint8_t> bad = with;
  bad[23770 + 8] ^= 1;  // the paused byte disagrees with the CDF6 one
  EXPECT_FALSE(reads(bad));
  s_source_cold_status_model = 0;
  EXPECT_FALSE(reads(with)) << "a section of a drive with the facet";
  s_source_explicit_seek_model = 1;
  EXPECT_EQ(cdrom_snapshot_bytes(), 23770u) << "the explicit seek alone adds no part";
  s_source_explicit_seek_model = 0;
}

TEST(CdromSnapshot, AReadGoesOnAfterALoadAsItWould) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x02, {0x00, 0x02, 0x10});
  rig.next_interrupt();
  rig.command(0x06);  // ReadN
  rig.next_interrupt();
  rig.next_interrupt();  // the first sector
  rig.run(100000);
  const std::vector<uint8_t> s = section();
  const uint64_t at = rig.now();
  const DriveRig::Interrupt straight = rig.next_interrupt();
  ASSERT_NE(straight.cycle, 0u);

  DriveRig fresh(cd_rig::fixture("disc.cue"));
  fresh.run(at);
  ASSERT_TRUE(reads(s));
  EXPECT_EQ(section(), s);
  const DriveRig::Interrupt loaded = fresh.next_interrupt();
  EXPECT_EQ(loaded.type, straight.type);
  EXPECT_EQ(loaded.bytes, straight.bytes);
  EXPECT_EQ(loaded.cycle, straight.cycle);
}

}  // namespace
