// Persistent game options: game_options.toml, and the store that loads the
// saved values, writes them at exit and reports itself as JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "core/memory.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Two RAM bytes of guest memory per option, set through the bus.
class GameOptionsStore : public ::testing::Test {
 protected:
  // Guest memory is reached through free functions, not through the fixture, so the fixture cannot
  // reset it by being rebuilt. The loop clears 0x80010000 to 0x8001003F by hand, which is 64 bytes
  // or 32 slots of two, so values set by one test do not show up in the next.
  void SetUp() override {
    const fs::path rom = dir_ / "bios.rom";
    test_files::write_file(rom, std::string(512 * 1024, '\0'));
    memory_init(rom.c_str());
    for (uint32_t a = 0x80010000u; a < 0x80010040u; ++a) psx_write_byte(a, 0);
  }
  // Option i sits at 0x80010000 + 2 * i whatever its size, so the third option is at 0x80010004
  // even after a one-byte second one. Only names.size() is passed as the count, so sizes, and mins
  // and maxs when given, need at least that many entries.
  void configure(const std::vector<const char*>& names, const std::vector<int32_t>& sizes,
                 const int32_t* mins = nullptr, const int32_t* maxs = nullptr) {
    std::vector<uint32_t> addrs;
    for (size_t i = 0; i < names.size(); ++i) addrs.push_back(0x80010000u + 2 * static_cast<uint32_t>(i));
    game_options_configure(file_.c_str(), addrs.data(), sizes.data(), names.data(), mins, maxs,
                           static_cast<int>(names.size()));
  }
  // Works for reports below 4096 bytes; a longer one would come back cut to the buffer.
  std::string json() {
    char buf[4096];
    game_options_debug_json(buf, sizeof buf);
    return buf;
  }
  // Must stay declared before file_, whose initializer uses it: members are initialized in
  // declaration order.
  test_files::TempDir dir_{"options"};
  std::string file_ = (dir_ / "marrowhelm.options").string();
};

TEST_F(GameOptionsStore, SavesLittleEndianValuesAndReadsThemBack) {
  configure({"volume", "speed"}, {2, 1});
  // The low byte comes first: 0x34 + 0x12 * 256 = 4660, the number expected in the file.
  psx_write_byte(0x80010000u, 0x34);
  psx_write_byte(0x80010001u, 0x12);
  psx_write_byte(0x80010002u, 7);
  game_options_save_now();
  EXPECT_EQ(test_files::read_file(file_),
            "# Persistent game options (issue #5). Written by the runtime on exit.\n"
            "format_version=1\nvolume=4660\nspeed=7\n");

  // Configuring again is what loads the file just saved.
  configure({"volume", "speed"}, {2, 1});
  // The second argument is the value about to be stored and the result is the value to use in its
  // place, so the 1 gives way to the loaded 4660.
  EXPECT_EQ(psx_game_option_store(0x80010000u, 1), 4660);
  // The uncached mirror is the same option; an address of no option keeps its value.
  EXPECT_EQ(psx_game_option_store(0xA0010002u, 1), 7);
  // This would be the slot of a third option, but only two are configured.
  EXPECT_EQ(psx_game_option_store(0x80010004u, 9), 9);
}

TEST_F(GameOptionsStore, ValueTextsVersionsAndRanges) {
  const int32_t mins[] = {0, 0, 0, 0};
  const int32_t maxs[] = {255, 255, 255, 255};
  // The rows show that numbers follow C notation (0x10 is 16, 010 is octal 8), that a file without
  // a version line is accepted, that version 2 drops the whole file, and that the later of two
  // lines for one name wins, with or without a carriage return. A line without "=" is skipped and
  // not counted as rejected, while 300 is above the maximum of 255 and is.
  struct Case {
    const char* file;
    int32_t a, b;   // loaded values of options a and b (-1 = not loaded)
    int rejected, ver_bad;
  } cases[] = {
      {"a=0x10\nb=010\n", 16, 8, 0, 0},
      {"format_version=1\na=3\n", 3, -1, 0, 0},
      {"# c\nformat_version=2\na=3\n", -1, -1, 0, 1},
      {"a = 3\nb=300\n", -1, -1, 1, 0},  // blanks around "=" make another name
      {"a=3\na=4\r\n\nb\n", 4, -1, 0, 0},
  };
  // The expected counts belong to one file each, so they must start over at every configure:
  // version_rejected is 1 in the third row and 0 again in the fourth.
  for (const Case& c : cases) {
    test_files::write_file(file_, c.file);
    configure({"a", "b", "c", "d"}, {1, 1, 1, 1}, mins, maxs);
    // -1 lies outside 0 to 255, so it cannot be a loaded value; getting it back means nothing was
    // loaded for that option.
    EXPECT_EQ(psx_game_option_store(0x80010000u, -1), c.a) << c.file;
    EXPECT_EQ(psx_game_option_store(0x80010002u, -1), c.b) << c.file;
    const std::string j = json();
    // The quote before the word keeps this search from matching inside "version_rejected".
    EXPECT_NE(j.find("\"rejected\":" + std::to_string(c.rejected)), std::string::npos) << c.file << j;
    EXPECT_NE(j.find("\"version_rejected\":" + std::to_string(c.ver_bad)), std::string::npos) << c.file << j;
  }
}

TEST_F(GameOptionsStore, NoFileWhileEverythingIsZeroUntilOneWasLoaded) {
  configure({"a", "b"}, {1, 1});
  game_options_save_now();
  EXPECT_FALSE(fs::exists(file_));
  test_files::write_file(file_, "a=5\n");
  // Loading does not touch guest RAM: the 5 waits for a store that never comes here, so the save
  // below writes the zeros that RAM holds.
  configure({"a", "b"}, {1, 1});
  game_options_save_now();  // both are 0 in RAM, but a file was loaded
  EXPECT_EQ(test_files::read_file(file_),
            "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\na=0\nb=0\n");
}

// A save that cannot be written (here its folder is gone) is told on
// standard error; the values are not claimed saved.
TEST_F(GameOptionsStore, AFailedSaveIsTold) {
  // A value other than zero is needed, since a save with all zeros and no loaded file is skipped
  // and would print nothing.
  psx_write_byte(0x80010000u, 3);
  const std::string missing = (dir_ / "gone" / "marrowhelm.options").string();
  const uint32_t addr = 0x80010000u;
  const int32_t size = 1;
  const char* name = "a";
  // Called directly because the configure helper always passes file_.
  game_options_configure(missing.c_str(), &addr, &size, &name, nullptr, nullptr, 1);
  testing::internal::CaptureStderr();
  game_options_save_now();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: game options not saved to " + missing + ": "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(missing));
  // Where it can write, a save says nothing.
  configure({"a"}, {1});
  // RAM still holds the 3 set at the start, and the helper puts its first option at that same
  // address, hence a=3 below.
  testing::internal::CaptureStderr();
  game_options_save_now();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(test_files::read_file(file_).find("a=3\n"), std::string::npos);
}

TEST_F(GameOptionsStore, LimitsOfCountNameAndPath) {
  std::vector<std::string> names;
  std::vector<const char*> ptrs;
  std::vector<int32_t> sizes(40, 1);
  for (int i = 0; i < 40; ++i) names.push_back("option_" + std::to_string(i));
  for (const auto& n : names) ptrs.push_back(n.c_str());
  // Only the count matters here, so all 40 options share one address.
  std::vector<uint32_t> addrs(40, 0x80010000u);
  game_options_configure(file_.c_str(), addrs.data(), sizes.data(), ptrs.data(), nullptr, nullptr, 40);
  // The list is cut to 32 entries; the comma in the search keeps a longer number from matching.
  EXPECT_NE(json().find("\"count\":32,"), std::string::npos);

  const std::string long_name(40, 'n');
  psx_write_byte(0x80010000u, 9);
  configure({long_name.c_str()}, {1});
  game_options_save_now();
  EXPECT_NE(test_files::read_file(file_).find(std::string(31, 'n') + "=9\n"), std::string::npos);
  // The configured name is cut to 31 characters just as the written one was, so the two still
  // match on loading.
  configure({long_name.c_str()}, {1});
  EXPECT_EQ(psx_game_option_store(0x80010000u, 0), 9);

  // A report too large for the buffer: its full length, and what fits.
  char small[10];
  // The return value counts the whole report, as snprintf does, while the ten-byte buffer gets
  // nine characters and the terminating zero.
  const int need = game_options_debug_json(small, sizeof small);
  EXPECT_EQ(need, static_cast<int>(json().size()));
  EXPECT_EQ(std::string(small), json().substr(0, 9));
}

TEST_F(GameOptionsStore, DebugJsonWithQuotedNameParsesWithJq) {
  // Set before configure, which passes file_ on as the path to report.
  file_ = (dir_ / "with \"quote\" and \\back.options").string();
  configure({"say \"hi\"\t"}, {2});
  const fs::path out = dir_ / "report.json";
  test_files::write_file(out, json());
  // With -e, jq exits nonzero when the filter gives false or null as well as when the input does
  // not parse. The quotes and the tab in the name must survive, while the backslash in the path is
  // expected as a forward slash.
  const std::string cmd = "jq -e '.fields[0].name == \"say \\\"hi\\\"\\t\" and (.path | endswith(\"/back.options\"))' " +
                          out.string() + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << json();
}

TEST(GameOptionsFile, EntriesRangesAndErrors) {
  test_files::TempDir dir("options");
  const fs::path p = dir / "game_options.toml";
  EXPECT_TRUE(KestralonV4::load_game_options(p).empty());
  EXPECT_TRUE(KestralonV4::load_game_options("").empty());

  test_files::write_file(p,
                         "[[option]]\nname = \"vol\"\naddr = \"0x80010000\"\nsize = 2\nmin = 1\nmax = 9\n"
                         "[[option]]\nname = \"lang\"\naddr = \"80010002\"\nsize = 1\nmin = 5\ninit_store_pc = \"0x80020000\"\n");
  // Addresses are strings read as hexadecimal with or without the 0x prefix.
  const auto opts = KestralonV4::load_game_options(p);
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].addr, 0x80010000u);
  EXPECT_TRUE(opts[0].has_range);
  EXPECT_EQ(opts[0].min, 1);
  EXPECT_EQ(opts[0].max, 9);
  EXPECT_FALSE(opts[1].has_range);  // min without max is no range
  EXPECT_EQ(opts[1].min, 0);
  EXPECT_EQ(opts[1].init_store_pc, 0x80020000u);

  const struct {
    const char* text;
    const char* message;  // part of the error
  } bad[] = {
      {"[[option]]\nname = \"x\"\naddr = \"0x10\"\nsize = 3\n", "game_options [[option]] 'x' size must be 1 or 2: 3"},
      {"[[option]]\nname = \"x\"\naddr = \"0x10\"\nsize = 1\nmin = 5\nmax = 3\n", "game_options 'x' max (3) < min (5)"},
      {"[[option]]\nname = \"x\"\naddr = \"zz\"\nsize = 1\n", "game_options [[option]] 'x' addr"},
      {"[[option]]\nname = \"x\"\nsize = 1\n", ""},
      {"option = 3\n", ""},
      {"[[option]\n", ""},
  };
  for (const auto& b : bad) {
    test_files::write_file(p, b.text);
    try {
      KestralonV4::load_game_options(p);
      // ADD_FAILURE records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  // A folder in place of the file is refused with a message, not read.
  fs::remove(p);
  // The regular file had to be removed first, because a directory cannot be created under a name
  // already taken by a file.
  fs::create_directories(p);
  EXPECT_THROW(KestralonV4::load_game_options(p), std::runtime_error);
}

}  // namespace
