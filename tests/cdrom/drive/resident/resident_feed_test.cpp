// A resident pack feeding the drive: a sector of a pack built from the
// mounted disc is taken by a running read at its position; the same sector
// changed by one byte, or fed at another position, is declined and the read
// goes on through the timed path.
#include <gtest/gtest.h>

#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/drive/drive_rig.h"
#include "mods/runtime/mod_resident.h"
#include "mods/runtime/mod_runtime_state.h"

using cd_rig::DriveRig;

namespace {

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

TEST(ResidentFeed, AFedSectorIsTakenOnlyWhenItEqualsTheDiscs) {
  KestralonV4::state().measured_disc_path = cd_rig::fixture("disc.cue");
  KestralonV4::state().committed.fingerprint.clear();
  static const PSXResidentFileSpec files[] = {{"SYSTEM.CNF", 0, nullptr}};
  const PSXResidentSpec spec = {sizeof(PSXResidentSpec), "rig", "feed", files, 1, 0, 0, nullptr, nullptr, 1};
  const PSXResidentPack* pack = psx_resident_prepare(&spec);
  ASSERT_NE(pack, nullptr);
  const uint32_t lba = psx_resident_file_lba(pack, 0);
  ASSERT_LT(lba, 75u);
  const uint8_t* stock = psx_resident_find_lba(pack, lba, 2048, nullptr);
  ASSERT_NE(stock, nullptr);
  std::vector<uint8_t> changed(stock, stock + 2048);
  changed[100] ^= 1;

  DriveRig rig(cd_rig::fixture("disc.cue"));
  rig.command(0x0E, {0x80});
  rig.next_interrupt();
  rig.command(0x02, {0x00, 0x02, bcd(lba)});
  rig.next_interrupt();
  rig.command(0x06);
  rig.next_interrupt();
  EXPECT_EQ(psx_mod_resident_cd_sector(lba, changed.data()), 0);  // not the disc's bytes
  EXPECT_EQ(psx_mod_resident_cd_sector(lba + 1, stock), 0);  // not the position
  const uint64_t at = rig.now();
  ASSERT_EQ(psx_mod_resident_cd_sector(lba, stock), 1);
  EXPECT_EQ(rig.raises().back().cycle, at);  // delivered at once
  KestralonV4::state().measured_disc_path.clear();
}

}  // namespace
