// The entry's callbacks: the disc tray's hook, the cycle-scale gates' RAM
// reader and the route disc digest.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "cdrom/cdrom_session.h"
#include "core/memory.h"
#include "core/psx_sha256.h"
#include "host/session/session_callbacks.h"
#include "menu/host_osd.h"
#include "support/test_files.h"

namespace {

TEST(SessionCallbacks, DiscInsertRemembersTheDiscUnlessSettingsDoNotParse) {
  test_files::TempDir dir("tray");
  const std::string settings = (dir / "settings.toml").string();
  test_files::write_file(settings, "settings_format = 1\n[audio]\nvolume = 40\n");
  int32_t current = 1;
  std::string disc_path;
  DiscTrayHostRecord record;
  record.settings_path = settings;
  record.current_disc = &current;
  record.disc_path = &disc_path;
  const std::string disc2 = (dir / "disc2.bin").string();
  disc_tray_host_hook(&record, 2, disc2.c_str());
  EXPECT_STREQ(host_osd_last_message(), "Disc 2 inserted");
  EXPECT_EQ(current, 2);
  EXPECT_EQ(disc_path, disc2);
  const std::string saved = test_files::read_file(settings);
  EXPECT_NE(saved.find("volume"), std::string::npos) << saved;
  // Paths beside the settings file are kept relative to it.
  EXPECT_NE(saved.find("[disc]\npath = \"disc2.bin\"\nselected = 2\n"), std::string::npos) << saved;

  // A settings file that does not parse is left as it was.
  const std::string broken = "[audio\nvolume = \n";
  test_files::write_file(settings, broken);
  disc_tray_host_hook(&record, 1, disc2.c_str());
  EXPECT_EQ(test_files::read_file(settings), broken);
  EXPECT_STREQ(host_osd_last_message(), "Disc 1 inserted");
}

// The mod runtime's resolver reads the roster's selected disc.
TEST(SessionCallbacks, MountedDiscResolverNamesTheSelectedRosterDisc) {
  const char* discs[] = {"/discs/one.cue", "/discs/two.cue"};
  cdrom_disc_roster_set(discs, 2, 2);
  EXPECT_EQ(mounted_disc_index(), 2);
  EXPECT_STREQ(mounted_disc_path(), "/discs/two.cue");
  cdrom_disc_roster_set(discs, 2, 1);
  EXPECT_EQ(mounted_disc_index(), 1);
  EXPECT_STREQ(mounted_disc_path(), "/discs/one.cue");
  cdrom_disc_roster_set(nullptr, 0, 0);
  EXPECT_EQ(mounted_disc_index(), 0);
  EXPECT_EQ(mounted_disc_path(), nullptr);
}

TEST(SessionCallbacks, GateReaderWrapsInsideRam) {
  test_files::TempDir dir("gate");
  const auto rom = dir / "bios.rom";
  test_files::write_file(rom, std::string(512 * 1024, '\0'));
  memory_init(rom.c_str());
  ASSERT_EQ(memory_get_ram_bytes(), 0x200000u);
  psx_write_byte(0x801FFFFFu, 0xAB);
  psx_write_byte(0x80000000u, 0xCD);
  psx_write_word(0x80001000u, 0x44332211u);
  EXPECT_EQ(gcs_gate_read_ram(0x801FFFFFu, 2), 0xCDABu);
  EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 4), 0x44332211u);
  EXPECT_EQ(gcs_gate_read_ram(0x80001001u, 1), 0x22u);
  EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 0), 0u);
}

TEST(SessionCallbacks, RouteDiscDigestIsLowerCaseSha256) {
  test_files::TempDir dir("digest");
  test_files::write_file(dir / "abc.bin", "abc");
  EXPECT_EQ(route_disc_digest(dir / "abc.bin"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(route_disc_digest(dir / "missing.bin"), "");
  // A cue sheet's digest covers its track files: it is not the sheet's own
  // SHA-256, and it changes when a track does.
  test_files::write_file(dir / "set.cue", "FILE \"abc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string sheet_only = route_disc_digest(dir / "set.cue");
  ASSERT_EQ(sheet_only.size(), 64u);
  uint8_t own[32];
  ASSERT_EQ(psx_sha256_file(dir / "set.cue", own), PSX_FILE_HASH_OK);
  EXPECT_NE(sheet_only, psx::hex_string(own, sizeof own));
  test_files::write_file(dir / "abc.bin", "abd");
  EXPECT_NE(route_disc_digest(dir / "set.cue"), sheet_only);
}

}  // namespace
