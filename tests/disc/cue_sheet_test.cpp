// Cue sheets: what a sheet's lines become, how named files are found, and
// which lines are left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "disc/cue_sheet.h"
#include "disc_test_util.h"

using namespace KestralonV4;
using disc_test::TempDir;
using disc_test::write_text;
namespace fs = std::filesystem;

namespace {

// Fixture whose folder already holds the three image files that the sheets name. The parser looks
// the files up while it parses, so they are written in the constructor, before any test body runs.
class CueSheetTest : public ::testing::Test {
 protected:
  CueSheetTest() : dir_("cue") {
    // The tests check only whether a file is found and under which name, never its contents, so
    // one byte is enough.
    write_text(dir_ / "game.bin", "x");
    write_text(dir_ / "track 01.bin", "x");
    write_text(dir_ / "b.bin", "x");
  }
  // Goes through a real file, so the loading step is tested along with the parsing. Each call
  // overwrites the same sheet.cue, and FILE names resolve against the fixture's folder because the
  // sheet lies there.
  CueSheet parse(const std::string& text, CueSheetTrust trust = CueSheetTrust::local) {
    write_text(dir_ / "sheet.cue", text);
    return parse_cue_sheet(dir_ / "sheet.cue", trust);
  }
  TempDir dir_;
};

// One expected track: number, audio, file index, INDEX 01, INDEX 00 (or -1),
// PREGAP, POSTGAP, sector size.
struct T {
  int32_t number;
  bool audio;
  // Counts from 0 in the order of the sheet's FILE lines, so a track under the second FILE has 1.
  uint64_t file;
  uint32_t i01;
  // Signed 64 bits hold every uint32_t position as well as -1, so the marker for "no INDEX 00"
  // can't be mistaken for a real position, 0 included.
  int64_t i00;
  uint32_t pregap, postgap, size;
};

void expect_tracks(const CueSheet& s, const std::vector<T>& want, const std::string& label) {
  // Stops before the loop could index past the shorter list. A failed ASSERT leaves only this
  // helper, so the caller still goes on to its next case.
  ASSERT_EQ(s.tracks.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    const CueTrackRef& t = s.tracks[i];
    const T& w = want[i];
    EXPECT_EQ(t.number, w.number) << label << " track " << i;
    EXPECT_EQ(t.audio, w.audio) << label << " track " << i;
    EXPECT_EQ(t.file_index, w.file) << label << " track " << i;
    EXPECT_EQ(t.index01, w.i01) << label << " track " << i;
    // The flag is compared for each track, but the position only where one is expected; without an
    // INDEX 00 these cases ask nothing of index00.
    EXPECT_EQ(t.has_index00, w.i00 >= 0) << label << " track " << i;
    if (w.i00 >= 0) {
      EXPECT_EQ(t.index00, static_cast<uint32_t>(w.i00)) << label << " track " << i;
    }
    EXPECT_EQ(t.pregap, w.pregap) << label << " track " << i;
    EXPECT_EQ(t.postgap, w.postgap) << label << " track " << i;
    EXPECT_EQ(t.sector_size, w.size) << label << " track " << i;
  }
}

// Positions are minutes:seconds:frames at 75 frames a second, turned into a frame count. INDEX 01
// 03:02:00 is 182 seconds, so 182 * 75 = 13650, and INDEX 00 03:00:00 gives 13500. A PREGAP of
// 00:02:00 gives 150 and is kept apart from index01, which stays at 4500 for 01:00:00.
TEST_F(CueSheetTest, LinesBecomeTracks) {
  const struct {
    const char* label;
    // In the byte order mark case the literal is split before FILE because a hex escape takes in
    // every hex digit that follows it, and F is one.
    std::string text;
    size_t files;
    // Size 0 stands for a type word without a size that is recognised, as in MODE2/1234 or plain
    // MODE1; the track is still kept. In the last case the oversized INDEX 01 doesn't use up the
    // track's one INDEX 01, so the later 00:01:00 counts and gives 75.
    std::vector<T> tracks;
  } cases[] = {
      {"one Mode 2 track", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", 1,
       {{1, false, 0, 0, -1, 0, 0, 2352}}},
      {"lower-case keywords", "file \"game.bin\" binary\n track 01 mode2/2352\n  index 01 00:00:00\n", 1,
       {{1, false, 0, 0, -1, 0, 0, 2352}}},
      {"audio with INDEX 00",
       "FILE \"game.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 03:00:00\nINDEX 01 03:02:00\n", 1,
       {{2, true, 0, 13650, 13500, 0, 0, 2352}}},
      {"sector sizes from the type word",
       "FILE game.bin BINARY\nTRACK 1 MODE1/2048\nINDEX 1 0:0:0\nTRACK 2 MODE2/2336\nINDEX 1 0:1:0\n"
       "TRACK 3 MODE2/1234\nINDEX 1 0:2:0\nTRACK 4 MODE1\nINDEX 1 0:3:0\n",
       1,
       {{1, false, 0, 0, -1, 0, 0, 2048},
        {2, false, 0, 75, -1, 0, 0, 2336},
        {3, false, 0, 150, -1, 0, 0, 0},
        {4, false, 0, 225, -1, 0, 0, 0}}},
      {"PREGAP between TRACK and INDEX 01; one before any TRACK is ignored",
       "FILE game.bin BINARY\nPREGAP 00:05:00\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
       "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 01:00:00\n",
       1,
       {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 0, 4500, -1, 150, 0, 2352}}},
      {"POSTGAP after INDEX 01 counts; one before it does not",
       "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nPOSTGAP 00:01:00\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n"
       "TRACK 02 AUDIO\nINDEX 01 01:00:00\n",
       1,
       {{1, false, 0, 0, -1, 0, 150, 2352}, {2, true, 0, 4500, -1, 0, 0, 2352}}},
      {"a second INDEX 01 is ignored",
       "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 01 00:10:00\n", 1,
       {{1, false, 0, 0, -1, 0, 0, 2352}}},
      {"a FILE line between INDEX 00 and INDEX 01 loses the track",
       "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\n"
       "FILE b.bin BINARY\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n",
       2,
       {{1, false, 0, 0, -1, 0, 0, 2352}, {3, true, 1, 75, -1, 0, 0, 2352}}},
      {"INDEX before any FILE adds nothing", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", 0, {}},
      {"a byte order mark before the first FILE",
       "\xEF\xBB\xBF" "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", 1,
       {{1, false, 0, 0, -1, 0, 0, 2352}}},
      {"REM, TITLE and PERFORMER lines that contain FILE stay ordinary",
       "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nREM FILE \"other.bin\" BINARY\nTITLE \"MY FILE\"\n"
       "PERFORMER \"PROFILE\"\nINDEX 01 00:00:00\n",
       1,
       {{1, false, 0, 0, -1, 0, 0, 2352}}},
      {"a negative or oversized time is not a time",
       "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP 00:-1:00\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
       "INDEX 01 99999999999:00:00\nINDEX 01 00:01:00\n",
       1,
       {{1, false, 0, 0, -1, 0, 0, 2352}, {2, true, 0, 75, -1, 0, 0, 2352}}},
  };
  for (const auto& c : cases) {
    const CueSheet s = parse(c.text);
    // Holds for the sheet that yields no files and no tracks too: loaded tells that the text was
    // read, not that it describes a disc.
    EXPECT_TRUE(s.loaded) << c.label;
    EXPECT_EQ(s.files.size(), c.files) << c.label;
    expect_tracks(s, c.tracks, c.label);
  }
}

// Both line endings must give the same files and tracks. The two results are compared with each
// other; the positions themselves are covered by the table in LinesBecomeTracks.
TEST_F(CueSheetTest, CrLfSheetParsesLikeLf) {
  const std::string lf = "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                         "INDEX 00 00:10:00\nINDEX 01 00:12:00\n";
  std::string crlf;
  // Both arms are made std::string so that the conditional has one type; string(1, c) is the
  // single character c.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const CueSheet a = parse(lf);
  const CueSheet b = parse(crlf);
  ASSERT_EQ(a.files.size(), 1u);
  ASSERT_EQ(b.files.size(), 1u);
  EXPECT_EQ(b.files[0].name, "game.bin");
  // BINARY is the last word on its line, so a carriage return left on the line would end up in the
  // type word and show here.
  EXPECT_TRUE(b.files[0].binary);
  ASSERT_EQ(b.tracks.size(), a.tracks.size());
  for (size_t i = 0; i < a.tracks.size(); ++i) {
    EXPECT_EQ(b.tracks[i].index01, a.tracks[i].index01);
    // Track 1 has no INDEX 00, so this also needs the unused field to hold the same value after
    // both parses.
    EXPECT_EQ(b.tracks[i].index00, a.tracks[i].index00);
  }
}

// A file entry keeps the name just as the sheet spells it, while path holds what was found on
// disk: "Track 01.BIN" stays in name and path ends in "track 01.bin". Entries are made for missing
// files and folders too, with exists false.
TEST_F(CueSheetTest, FileNamesAndTypes) {
  fs::create_directories(dir_.path() / "Sub");
  write_text(dir_ / "Sub/inner.bin", "x");
  const struct {
    const char* label;
    std::string line;
    std::string name;
    bool binary;
    bool exists;
    std::string resolved;  // file name the path ends in ("" = not checked)
  } cases[] = {
      {"quoted name with spaces", "FILE \"track 01.bin\" BINARY", "track 01.bin", true, true, "track 01.bin"},
      {"unquoted name ends at the first blank", "FILE game.bin BINARY", "game.bin", true, true, "game.bin"},
      {"letter case of the last component is ignored", "FILE \"Track 01.BIN\" BINARY", "Track 01.BIN", true, true,
       "track 01.bin"},
      {"backslashes are separators", "FILE \"Sub\\inner.bin\" BINARY", "Sub\\inner.bin", true, true, "inner.bin"},
      {"a folder spelled in another case does not resolve", "FILE \"SUB/inner.bin\" BINARY", "SUB/inner.bin", true,
       false, ""},
      {"the type word in any case", "FILE game.bin binary", "game.bin", true, true, ""},
      {"WAVE is not BINARY", "FILE game.bin WAVE", "game.bin", false, true, ""},
      {"a missing type", "FILE game.bin", "game.bin", false, true, ""},
      {"a missing file", "FILE \"nothing.bin\" BINARY", "nothing.bin", true, false, ""},
      {"a folder is not a file", "FILE \"Sub\" BINARY", "Sub", true, false, ""},
  };
  for (const auto& c : cases) {
    // The sheet is a lone FILE line: a file is listed even when no TRACK follows it.
    const CueSheet s = parse(c.line + "\n");
    ASSERT_EQ(s.files.size(), 1u) << c.label;
    const CueFileRef& f = s.files[0];
    EXPECT_EQ(f.name, c.name) << c.label;
    EXPECT_EQ(f.binary, c.binary) << c.label;
    EXPECT_EQ(f.exists, c.exists) << c.label;
    if (!c.resolved.empty()) {
      EXPECT_EQ(f.path.filename().string(), c.resolved) << c.label;
      // Compares the folders themselves rather than their spelling, so another way of writing the
      // same path still matches. Only inner.bin lies in Sub; the other resolved names lie in the
      // fixture's folder.
      EXPECT_TRUE(fs::equivalent(f.path.parent_path(), c.resolved == "inner.bin" ? dir_.path() / "Sub" : dir_.path()))
          << c.label;
    }
  }
  // An unclosed quote, an empty name and no name at all each add no file but leave an error, which
  // gives the line's number counted from 1.
  for (const char* skipped : {"FILE \"unclosed.bin BINARY", "FILE \"\" BINARY", "FILE"}) {
    const CueSheet s = parse(std::string(skipped) + "\n");
    EXPECT_TRUE(s.files.empty()) << skipped;
    EXPECT_EQ(s.error, "line 1: FILE names no file") << skipped;
  }
  // The CD-TEXT file beside a disc is no image of it.
  const CueSheet cdtext = parse("CDTEXTFILE \"game.bin\"\nFILE game.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  // Matching FILE anywhere in the keyword would list game.bin twice, and treating the line as a
  // malformed FILE would set error.
  ASSERT_EQ(cdtext.files.size(), 1u);
  EXPECT_TRUE(cdtext.usable());
  EXPECT_TRUE(cdtext.error.empty()) << cdtext.error;
}

TEST_F(CueSheetTest, PipesAreNotImageFiles) {
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a parser that
  // opened it could hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.bin").c_str(), 0600), 0);
  const CueSheet s = parse("FILE \"pipe.bin\" BINARY\n");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_FALSE(s.files[0].exists);
  EXPECT_FALSE(s.usable());
  // A sheet that is itself a pipe is not read.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.cue").c_str(), 0600), 0);
  EXPECT_FALSE(parse_cue_sheet(dir_.path() / "pipe.cue").loaded);
}

// A foreign sheet may name only files within its own folder, whichever slash is used and wherever
// the ".." stands in the name. A refused file is still listed, but it makes the sheet unusable.
TEST_F(CueSheetTest, ForeignSheetsStayInTheirFolder) {
  fs::create_directories(dir_.path() / "mod");
  write_text(dir_ / "mod/own.bin", "x");
  write_text(dir_ / "mod/sheet.cue", "");
  const struct {
    const char* name;
    bool refused;
  } cases[] = {
      {"own.bin", false},
      {"../game.bin", true},
      {"..\\game.bin", true},
      {"sub/../../game.bin", true},
      {"/etc/passwd", true},
      {"\\etc\\passwd", true},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("FILE \"") + c.name + "\" BINARY\n";
    // Parses from text with the folder passed in, since there is no sheet path to take it from.
    // The file ../game.bin does exist, so its refusal comes from the trust level and not from a
    // failed lookup.
    const CueSheet foreign = parse_cue_sheet_text(text, dir_.path() / "mod", CueSheetTrust::foreign);
    ASSERT_EQ(foreign.files.size(), 1u) << c.name;
    EXPECT_EQ(foreign.files[0].refused, c.refused) << c.name;
    EXPECT_EQ(foreign.usable(), !c.refused) << c.name;
    // The player's own sheets may name files anywhere.
    const CueSheet local = parse_cue_sheet_text(text, dir_.path() / "mod", CueSheetTrust::local);
    // Only refused is checked for local sheets, because several of these names lead to no file and
    // usable() would then depend on more than trust.
    EXPECT_FALSE(local.files[0].refused) << c.name;
  }
  // Leaves out the trust argument: the default lets a sheet reach its parent folder, as local
  // does.
  EXPECT_TRUE(parse_cue_sheet_text("FILE \"../game.bin\" BINARY\n", dir_.path() / "mod").usable());
}

TEST_F(CueSheetTest, UsableAndDataFile) {
  EXPECT_FALSE(parse_cue_sheet(dir_ / "missing.cue").loaded);
  // A sheet needs at least one file to be usable, though no tracks, as the next check shows. One
  // WAVE file among BINARY ones is enough to make it unusable.
  EXPECT_FALSE(parse("").usable());
  EXPECT_TRUE(parse("FILE game.bin BINARY\n").usable());
  EXPECT_FALSE(parse("FILE game.bin BINARY\nFILE b.bin WAVE\n").usable());
  EXPECT_TRUE(parse("FILE game.bin BINARY\nFILE b.bin WAVE\n").has_non_binary_file());

  const CueSheet audio_first = parse(
      "FILE game.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE2/2352\n"
      "INDEX 01 00:00:00\n");
  // The first data track, not the first file, decides: track 2 is MODE2 and lies in b.bin, file 1.
  // With audio tracks only, the answer falls back to file 0.
  EXPECT_EQ(audio_first.data_file_index(), 1u);
  const CueSheet all_audio = parse("FILE game.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  EXPECT_EQ(all_audio.data_file_index(), 0u);

  // Sheets are small; a large file is not read as one.
  write_text(dir_ / "big.cue", std::string(kCueSheetMaxBytes + 1, ' '));
  // One byte over the limit, so this pins the first size that is turned away.
  EXPECT_FALSE(parse_cue_sheet(dir_ / "big.cue").loaded);
}

// Case is ignored on both sides, in the path and in the extension asked for. Only the part from
// the last dot counts, so game.cue.bin is no .cue. A name that is just ".cue" has no extension, as
// in std::filesystem, and an empty extension matches names without one, ".." among them.
TEST(CueExtension, CaseInsensitive) {
  const struct {
    const char* path;
    const char* ext;
    bool match;
  } cases[] = {
      {"game.CUE", ".cue", true}, {"dir/game.cue", ".CUE", true}, {".cue", ".cue", false},
      {"game.cue.bin", ".cue", false}, {"game", "", true}, {"game.chd", ".cue", false},
      {"..", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.match) << c.path << " " << c.ext;
}

}  // namespace
