// The [controller] switch upsert against golden files: each case's
// <name>.before.toml edited with multitap_analog = true must give
// <name>.after.toml byte for byte; refused_* files must stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/game_toml_upsert.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using KestralonV4::upsert_game_toml_controller_bool;

namespace {

const fs::path kCases = fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests" / "config" / "upsert";

TEST(GameTomlUpsert, EveryGoldenCaseGivesItsResultAndRefusalsLeaveTheFile) {
  test_files::TempDir dir("upsert");
  int cases = 0, refusals = 0;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    const std::string name = entry.path().filename().string();
    const size_t dot = name.find(".before.toml");
    if (dot == std::string::npos) continue;
    const std::string stem = name.substr(0, dot);
    const std::string before = test_files::read_file(entry.path());
    const fs::path work = dir / (stem + ".toml");
    test_files::write_file(work, before);
    const bool wrote = upsert_game_toml_controller_bool(work, "multitap_analog", true);
    if (stem.rfind("refused_", 0) == 0) {
      EXPECT_FALSE(wrote) << stem;
      EXPECT_EQ(test_files::read_file(work), before) << stem;
      ++refusals;
    } else {
      EXPECT_TRUE(wrote) << stem;
      EXPECT_EQ(test_files::read_file(work), test_files::read_file(kCases / (stem + ".after.toml"))) << stem;
      ++cases;
    }
  }
  EXPECT_GE(cases, 11);
  EXPECT_GE(refusals, 3);
}

TEST(GameTomlUpsert, MissingFileEmptyKeyFolderAndSecondWrite) {
  test_files::TempDir dir("upsert");
  const fs::path missing = dir / "game.toml";
  ASSERT_TRUE(upsert_game_toml_controller_bool(missing, "multitap_analog", false));
  EXPECT_EQ(test_files::read_file(missing), "\n[controller]\nmultitap_analog = false\n");
  // The second write replaces the line it made.
  ASSERT_TRUE(upsert_game_toml_controller_bool(missing, "multitap_analog", true));
  EXPECT_EQ(test_files::read_file(missing), "\n[controller]\nmultitap_analog = true\n");

  EXPECT_FALSE(upsert_game_toml_controller_bool(missing, "", true));
  EXPECT_FALSE(upsert_game_toml_controller_bool(missing, nullptr, true));
  EXPECT_EQ(test_files::read_file(missing), "\n[controller]\nmultitap_analog = true\n");

  // A folder in place of the file cannot be read: nothing is written.
  const fs::path folder = dir / "folder.toml";
  fs::create_directories(folder);
  EXPECT_FALSE(upsert_game_toml_controller_bool(folder, "multitap_analog", true));
  EXPECT_TRUE(fs::is_directory(folder));

  // A key that would not stay one key after the edit is refused.
  const fs::path plain = dir / "plain.toml";
  test_files::write_file(plain, "[controller]\nport = 1\n");
  EXPECT_FALSE(upsert_game_toml_controller_bool(plain, "a b", true));
  EXPECT_EQ(test_files::read_file(plain), "[controller]\nport = 1\n");
}

}  // namespace
