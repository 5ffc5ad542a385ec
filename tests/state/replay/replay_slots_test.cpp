// Replay slots: export under a file-name-safe form of the replay's name,
// rename by rewriting the slot, and the names of boot-time recordings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>

#include "fake_replay_host.h"
#include "state/replay_session.h"
#include "support/killed_writer.h"
#include "support/test_files.h"

namespace {

// The session and g_fake_host are shared by the whole process, so each case starts from a shutdown
// and a host reset, and records its own replay into a fresh folder.
class ReplaySlots : public ::testing::Test {
 protected:
  void SetUp() override {
    replay_session_shutdown();
    g_fake_host.reset();
    g_fake_host.slot_folder = (dir_ / "slots").string();
    g_fake_host.export_dir = (dir_ / "replays").string();
    // Only the slot folder is made here; export_dir is just a path at this point, and the export
    // cases must succeed from that state.
    std::filesystem::create_directories(g_fake_host.slot_folder);
    // One anchored recording in slot 1.
    ASSERT_EQ(replay_session_toggle_record(), 1);
    uint16_t b;
    uint8_t s[4];
    const uint8_t neutral[4] = {0x80, 0x80, 0x80, 0x80};
    for (int f = 0; f < 20; ++f) replay_session_boundary(0xFFFF, neutral, &b, s);
    replay_session_toggle_record();
    // The slot file is looked for only after one more boundary has followed the toggle that ends
    // the recording.
    replay_session_boundary(0xFFFF, neutral, &b, s);
    ASSERT_TRUE(replay_session_slot_path(0, slot_, sizeof slot_));
    ASSERT_EQ(access(slot_, F_OK), 0);
  }
  void TearDown() override { replay_session_shutdown(); }
  // The "?" tells an untouched buffer from a slot whose name is empty. EXPECT is used because
  // gtest's ASSERT macros cannot return from a function that yields a value.
  std::string name_of(int slot) {
    char name[128] = "?";
    EXPECT_TRUE(replay_session_slot_info(slot, name, sizeof name, nullptr));
    return name;
  }
  test_files::TempDir dir_{"replay-slots"};
  char slot_[1024];
};

TEST_F(ReplaySlots, SlotPathsFollowTheSaveStateBase) {
  // Slot indices count from 0 while file names count from 1 in two digits: index 0 gives slot01
  // and index 11 gives slot12, the last one.
  EXPECT_EQ(std::string(slot_), g_fake_host.slot_folder + "/replay_80010000_slot01.psxrpl");
  char path[1024];
  EXPECT_TRUE(replay_session_slot_path(11, path, sizeof path));
  EXPECT_EQ(std::string(path), g_fake_host.slot_folder + "/replay_80010000_slot12.psxrpl");
  EXPECT_FALSE(replay_session_slot_path(12, path, sizeof path));
  // The file name with its slash already takes 30 characters, so a 20-byte buffer is refused
  // instead of receiving a cut path.
  EXPECT_FALSE(replay_session_slot_path(0, path, 20));
  EXPECT_TRUE(replay_session_delete_slot(0));
  EXPECT_FALSE(replay_session_slot_exists(0));
  EXPECT_FALSE(replay_session_delete_slot(0));
}

TEST_F(ReplaySlots, ARenamedReplayExportsUnderItsSafeName) {
  const std::string before_header = test_files::read_file(slot_).substr(0, 28);
  // Each middle dot is the two bytes C2 B7 and exports as one "-", while ":" becomes "_". The slot
  // itself keeps the name unchanged.
  const char* name = "Marathon \xC2\xB7 12:04 \xC2\xB7 2024-05-01 10:00";
  ASSERT_TRUE(replay_session_rename_slot(0, name));
  EXPECT_EQ(name_of(0), name);
  EXPECT_NE(access((std::string(slot_) + ".rename").c_str(), F_OK), 0);
  char out[1024];
  ASSERT_TRUE(replay_session_export_slot(0, out, sizeof out));
  EXPECT_EQ(std::string(out), g_fake_host.export_dir + "/Marathon - 12_04 - 2024-05-01 10_00.psxrpl");
  EXPECT_EQ(test_files::read_file(out), test_files::read_file(slot_));
  // The first export still holds the plain name, so the second gets "-1" before the extension and
  // overwrites nothing.
  ASSERT_TRUE(replay_session_export_slot(0, out, sizeof out));
  EXPECT_EQ(std::string(out), g_fake_host.export_dir + "/Marathon - 12_04 - 2024-05-01 10_00-1.psxrpl");
  (void)before_header;
}

TEST_F(ReplaySlots, ARenameThatCannotBeIsRefusedAndChangesNothing) {
  const std::string before = test_files::read_file(slot_);
  // One byte over the longest accepted name, which is 96 bytes.
  EXPECT_FALSE(replay_session_rename_slot(0, std::string(97, 'x').c_str()));
  EXPECT_FALSE(replay_session_rename_slot(0, ""));
  EXPECT_FALSE(replay_session_rename_slot(0, "tab\there"));
  EXPECT_FALSE(replay_session_rename_slot(3, "empty slot"));
  // Not while a replay runs.
  ASSERT_EQ(replay_session_play_slot(0), 1);
  EXPECT_FALSE(replay_session_rename_slot(0, "busy"));
  // Playback has to end before the accepted rename below, since a running replay blocks it.
  replay_session_shutdown();
  EXPECT_EQ(test_files::read_file(slot_), before);
  // A 96-byte name is fine; the name entry moves to the end of the area.
  ASSERT_TRUE(replay_session_rename_slot(0, std::string(96, 'y').c_str()));
  EXPECT_EQ(name_of(0), std::string(96, 'y'));
}

// A rename killed before its work file replaces the slot leaves the slot
// whole; the work file goes at the next start.
TEST_F(ReplaySlots, ARenameKilledBeforeItsRenameLeavesTheSlotWhole) {
  const std::string before = test_files::read_file(slot_);
  ASSERT_TRUE(test_files::killed_before_publish([&] { replay_session_rename_slot(0, "never"); }));
  // Compared before the sweep, so the slot is shown to be whole without any help from the cleanup.
  EXPECT_EQ(test_files::read_file(slot_), before);
  EXPECT_EQ(psx::remove_stale_temporaries(g_fake_host.slot_folder), 1);
  EXPECT_NE(name_of(0), "never");
}

TEST_F(ReplaySlots, AReplayWithoutANameExportsAsSerialAndTime) {
  // Remove the name entry by hand: a replay may come without one.
  std::string bytes = test_files::read_file(slot_);
  // Bytes 24 to 27 hold the entry area's length, low byte first, and the area starts at 28. Going
  // through uint8_t keeps a signed char from spreading its sign bit into the higher bytes.
  const uint32_t ext = static_cast<uint8_t>(bytes[24]) | static_cast<uint8_t>(bytes[25]) << 8 |
                       static_cast<uint8_t>(bytes[26]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[27])) << 24;
  std::size_t at = 28;
  while (at < 28 + ext) {
    const uint32_t tag = *reinterpret_cast<const uint32_t*>(&bytes[at]);
    const uint32_t len = *reinterpret_cast<const uint32_t*>(&bytes[at + 4]);
    // An entry is an 8-byte tag and length, then data padded to a multiple of 4; the stored length
    // leaves out the padding. A length of 5 gives 8 + 8 = 16 bytes.
    const std::size_t size = 8 + ((len + 3) & ~3u);
    if (tag == kTagReplayName) {
      bytes.erase(at, size);
      // The stored length must shrink by exactly what was erased, or the area would reach into the
      // bytes behind it. The loop then stops, because ext no longer matches the data.
      const uint32_t shorter = ext - static_cast<uint32_t>(size);
      for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(shorter >> (8 * i));
      break;
    }
    at += size;
  }
  test_files::write_file(slot_, bytes);
  EXPECT_EQ(name_of(0), "");
  char out[1024];
  ASSERT_TRUE(replay_session_export_slot(0, out, sizeof out));
  const std::string file = std::filesystem::path(out).filename().string();
  // rfind with position 0 tests for a prefix. The time part is checked by length alone, so its
  // digits may differ.
  EXPECT_EQ(file.rfind("SLUS_999.99-", 0), 0u) << file;
  EXPECT_EQ(file.size(), std::string("SLUS_999.99-20240501-100000.psxrpl").size()) << file;
  g_fake_host.serial.clear();
  ASSERT_TRUE(replay_session_export_slot(0, out, sizeof out));
  EXPECT_EQ(std::filesystem::path(out).filename().string().rfind("replay-", 0), 0u) << out;
}

TEST(ReplayBootPath, NamesAreFreeAndTheGamePartIsTidied) {
  test_files::TempDir dir("replay-boot");
  const std::string folder = dir.path().string();
  const int64_t t = 1714557600;  // 2024-05-01 10:00:00 UTC
  char path[1024];
  // The literal is split because "b" and "e" are hex digits and would be read as part of the \x9C
  // escape. Leading blanks, both bytes of the accented letter and the "!" drop out; the inner
  // space becomes "_".
  ASSERT_TRUE(replay_session_boot_path(folder.c_str(), "  \xC3\x9C" "ber Game!", t, path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/ber_Game-boot-20240501T100000Z.psxrpl");
  // Two boot recordings in one second: the second name carries "-2".
  test_files::write_file(path, "x");
  ASSERT_TRUE(replay_session_boot_path(folder.c_str(), "  \xC3\x9C" "ber Game!", t, path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/ber_Game-boot-20240501T100000Z-2.psxrpl");
  // A partial copy takes its name too.
  test_files::write_file(folder + "/ber_Game-boot-20240501T100000Z-2.partial.psxrpl", "x");
  ASSERT_TRUE(replay_session_boot_path(folder.c_str(), "  \xC3\x9C" "ber Game!", t, path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/ber_Game-boot-20240501T100000Z-3.psxrpl");
  // Dots survive only inside a name, a run of blanks becomes one "_", and a name with nothing left
  // falls back to "replay".
  const struct {
    const char* game;
    const char* part;
  } cases[] = {{"", "replay"}, {"!!!", "replay"}, {".hidden", "hidden"}, {"a.b..", "a.b"},
               {"Under_score", "Under_score"}, {"x  y", "x_y"}};
  for (const auto& c : cases) {
    // Asking for a path creates no file, which is why both "replay" cases get the name without a
    // number.
    ASSERT_TRUE(replay_session_boot_path(folder.c_str(), c.game, t, path, sizeof path)) << c.game;
    EXPECT_EQ(std::string(path), folder + "/" + c.part + "-boot-20240501T100000Z.psxrpl") << c.game;
  }
  EXPECT_FALSE(replay_session_boot_path("", "g", t, path, sizeof path));
  EXPECT_FALSE(replay_session_boot_path(folder.c_str(), "g", t, path, 10));
}

}  // namespace
