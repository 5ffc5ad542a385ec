// The moderation list and moderation.ini.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/ui/zelvar_moderation.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder named after the process and the test, so that parallel runs of the
// program do not share a moderation.ini.
struct ModerationTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kest_moderation_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that was cut short is cleared
    // first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps the line ends exactly as given, including the \r\n cases. The temporary
  // stream is closed at the end of the statement, so the text is on disk before a test calls load.
  void write(const std::string& text) { std::ofstream(dir / "moderation.ini", std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(dir / "moderation.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The buffers hold the longest entry allowed: an id of 39 bytes and a name of 63, each with its
  // terminator.
  std::string entry(int i, int* level) {
    char id[40], name[64];
    EXPECT_EQ(zelvar_moderation_get(i, id, sizeof id, name, sizeof name, level), 1);
    return std::string(id) + "=" + name;
  }
};

TEST_F(ModerationTest, ReadsSectionsAsWritten) {
  const std::string id39(39, 'a'), id40(40, 'b');
  // Four of the lines count. Dropped are the line before any section, the id of 40 bytes, the one
  // under [Blocked] because section names are case-sensitive, the one with no id, and the id
  // holding a ';'. "bob" has no '=' and is kept with an empty name.
  write("# comment\nbefore = skipped\n  [ignored]  \r\nann = Ann Lee\r\n; note\n" + id39 + " = long\n" + id40 +
        " = too long\n[Blocked]\nhidden = x\n[blocked]\nbob\n = nokey\nspaced id = y\nsplit;id = z\n");
  zelvar_moderation_load(dir.c_str());
  ASSERT_EQ(zelvar_moderation_count(), 4);
  int level = 0;
  EXPECT_EQ(entry(0, &level), "ann=Ann Lee");
  EXPECT_EQ(level, kModerationIgnored);
  EXPECT_EQ(entry(1, &level), id39 + "=long");
  EXPECT_EQ(entry(2, &level), "bob=");
  EXPECT_EQ(level, kModerationBlocked);
  EXPECT_EQ(entry(3, &level), "spaced id=y") << "a blank inside an id is part of it";
  // An id with ';' would be two ids in the blocked list sent to the lobby.
  char list[64];
  zelvar_moderation_blocked_list(list, sizeof list);
  EXPECT_STREQ(list, "bob;spaced id");
  // Blocked includes ignored, but not the other way round: ann is ignored and not blocked.
  EXPECT_TRUE(zelvar_moderation_is_ignored("bob"));
  EXPECT_TRUE(zelvar_moderation_is_blocked("bob"));
  EXPECT_FALSE(zelvar_moderation_is_blocked("ann"));
  EXPECT_EQ(zelvar_moderation_level(""), 0);
  EXPECT_EQ(zelvar_moderation_level(nullptr), 0);
}

TEST_F(ModerationTest, SetSavesAndRemovesByMovingTheLast) {
  zelvar_moderation_load(dir.c_str());
  EXPECT_FALSE(fs::exists(dir / "moderation.ini"));
  EXPECT_EQ(zelvar_moderation_set("zed", "Zed", kModerationNone), 0);
  EXPECT_FALSE(fs::exists(dir / "moderation.ini"));  // nothing to remove, nothing written
  EXPECT_EQ(zelvar_moderation_set("a1", "Ann", kModerationIgnored), 0);
  EXPECT_EQ(zelvar_moderation_set("b2", "Bob", kModerationBlocked), 0);
  EXPECT_EQ(zelvar_moderation_set("c3", "Cid", kModerationIgnored), 0);
  // The level changes and is saved, but an empty name does not wipe the stored "Bob".
  EXPECT_EQ(zelvar_moderation_set("b2", "", kModerationIgnored), 0);  // empty name keeps the label
  int level = 0;
  EXPECT_EQ(entry(1, &level), "b2=Bob");
  // Removing slot 0 moves the last entry, c3, into it, while b2 stays in slot 1. An index is
  // therefore no longer valid after a removal.
  EXPECT_EQ(zelvar_moderation_set("a1", nullptr, kModerationNone), 0);
  EXPECT_EQ(entry(0, &level), "c3=Cid");
  EXPECT_EQ(zelvar_moderation_set("b2", "Bobby", kModerationBlocked), 0);
  const std::string text = read();
  EXPECT_EQ(text.rfind("# Players you have chosen not to hear from", 0), 0u);
  // The file is grouped by level, ignored first, whatever the order in memory.
  EXPECT_NE(text.find("\n[ignored]\nc3 = Cid\n\n[blocked]\nb2 = Bobby\n"), std::string::npos);
  zelvar_moderation_load(dir.c_str());
  EXPECT_EQ(zelvar_moderation_count(), 2);
  EXPECT_EQ(zelvar_moderation_level("b2"), kModerationBlocked);
}

// A lobby name holding a line feed and a section header must stay one label.
TEST_F(ModerationTest, NamesAndIdsFromTheLobbyAreCleaned) {
  zelvar_moderation_load(dir.c_str());
  // A name is a label, so it is cleaned and accepted. Ids are refused with -2 instead, because a
  // changed id would stand for another player.
  EXPECT_EQ(zelvar_moderation_set("u-1", "Bob\n[blocked]\nx = y", kModerationBlocked), 0);
  EXPECT_EQ(zelvar_moderation_set("evil\n[blocked]", "x", kModerationBlocked), -2);
  EXPECT_EQ(zelvar_moderation_set("a=b", "x", kModerationBlocked), -2);
  EXPECT_EQ(zelvar_moderation_set("a;b", "x", kModerationBlocked), -2);
  EXPECT_EQ(zelvar_moderation_set("#a", "x", kModerationBlocked), -2);
  // The reader trims blanks around an id, so one that begins with a blank would come back from the
  // file as a different id.
  EXPECT_EQ(zelvar_moderation_set(" a", "x", kModerationBlocked), -2);
  EXPECT_EQ(zelvar_moderation_set(std::string(40, 'q').c_str(), "x", kModerationBlocked), -2);
  ASSERT_EQ(zelvar_moderation_count(), 1);
  int level = 0;
  // The line feeds, brackets and '=' are gone, while the blanks on both sides of the '=' stay,
  // hence the two in a row.
  EXPECT_EQ(entry(0, &level), "u-1=Bobblockedx  y");
  zelvar_moderation_load(dir.c_str());
  EXPECT_EQ(zelvar_moderation_count(), 1);
  // Python's INI reader sees the same single entry.
  const std::string py = "cd / && python3 -c \"import configparser,sys; c=configparser.ConfigParser(); c.read(sys.argv[1]); "
                         "print(sum(len(c[s]) for s in c.sections()), ','.join(c.sections()))\" '" +
                         (dir / "moderation.ini").string() + "'";
  FILE* p = popen(py.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[64] = "";
  // If python3 prints nothing, out becomes an empty string and the comparison below fails with a
  // readable message.
  if (!std::fgets(out, sizeof out, p)) out[0] = '\0';
  pclose(p);
  // The output lists one section, so an empty [ignored] is not written out.
  EXPECT_STREQ(out, "1 blocked\n");
  // Names are cut to 63 bytes. In the next case 62 letters and a two-byte character make 64, and a
  // cut at 63 would keep half of that character, so it is dropped whole.
  EXPECT_EQ(zelvar_moderation_clean_name(std::string(70, 'n').c_str()).size(), 63u);
  // A cut never splits a UTF-8 sequence.
  EXPECT_EQ(zelvar_moderation_clean_name((std::string(62, 'n') + "\xC3\xA9").c_str()).size(), 62u);
}

TEST_F(ModerationTest, FailedSaveIsReportedAndKeepsTheFile) {
  // A folder where the file belongs cannot be replaced (also not by root).
  fs::create_directories(dir / "moderation.ini" / "kept");
  zelvar_moderation_load(dir.c_str());
  // -1 reports a failed save, unlike the -2 for an id that is refused.
  EXPECT_EQ(zelvar_moderation_set("new", "New", kModerationIgnored), -1);
  EXPECT_STRNE(zelvar_moderation_last_error(), "");
  EXPECT_EQ(zelvar_moderation_count(), 1);  // kept in memory
  EXPECT_TRUE(fs::is_directory(dir / "moderation.ini" / "kept"));
  fs::remove_all(dir / "moderation.ini");
  // With the folder out of the way the same call succeeds, although the entry is already in
  // memory, and it clears the error text.
  EXPECT_EQ(zelvar_moderation_set("new", "New", kModerationIgnored), 0);
  EXPECT_STREQ(zelvar_moderation_last_error(), "");
}

TEST_F(ModerationTest, BlockedListCutsWholeIds) {
  zelvar_moderation_load(dir.c_str());
  char buf[16];
  EXPECT_EQ(zelvar_moderation_blocked_list(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  zelvar_moderation_set("aaa", "A", kModerationBlocked);
  // The ignored player is put between the two blocked ones to show that the list skips it and
  // leaves no empty place.
  zelvar_moderation_set("mid", "M", kModerationIgnored);
  zelvar_moderation_set("bbb", "B", kModerationBlocked);
  struct Case {
    size_t size;
    const char* text;
  } cases[] = {{6, "aaa"}, {7, "aaa"}, {8, "aaa;bbb"}, {4, "aaa"}, {3, ""}};
  for (const Case& c : cases) {
    std::memset(buf, 'x', sizeof buf);
    // The result is the full length, 7, whatever was cut, so a caller can tell that the list was
    // shortened. A null buffer of size 0 serves to measure it.
    EXPECT_EQ(zelvar_moderation_blocked_list(buf, c.size), 7u) << c.size;
    EXPECT_STREQ(buf, c.text) << c.size;
  }
  EXPECT_EQ(zelvar_moderation_blocked_list(nullptr, 0), 7u);
}

}  // namespace
