// Which image a disc choice mounts: cue sheets, their track files, single
// images and CHDs, and the sentences for the player.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "disc/disc_path.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using KestralonV4::DiscPathResolution;
using KestralonV4::resolve_disc_path;

namespace {

// Resolves disc paths against small files written to a temporary folder that belongs to one test,
// and compares the returned mount path, data path, flags and player message. Each test first
// builds its folder, pairing generated or handwritten cue text with image files, then resolves one
// path inside it. The images hold only the placeholder "x", so the expected results rest on file
// names, on which files exist and on the cue text.
class DiscPath : public ::testing::Test {
 protected:
  // Returns the path as built from dir_, which the tests compare with the resolver's answer.
  // Calling it again with the same name is expected to replace the contents, as the second
  // "game.cue" below relies on.
  fs::path file(const std::string& rel, const std::string& text = "x") {
    const fs::path p = dir_ / rel;
    test_files::write_file(p, text);
    return p;
  }
  static std::string sheet(std::initializer_list<std::pair<const char*, int>> files) {
    // Each FILE with `tracks` tracks; the first track of the first file is data.
    std::string text;
    // Declared outside the file loop so that numbering runs on across files: {"d.bin", 1},
    // {"a2.bin", 1} gives TRACK 1 as MODE2/2352 and TRACK 2 as AUDIO. Restarting it per file would
    // turn each file's first track into a data track.
    int number = 1;
    for (const auto& [name, tracks] : files) {
      text += std::string("FILE \"") + name + "\" BINARY\n";
      for (int t = 0; t < tracks; ++t, ++number) {
        text += "  TRACK " + std::to_string(number) + (number == 1 ? " MODE2/2352\n" : " AUDIO\n");
        text += "    INDEX 01 00:00:00\n";
      }
    }
    return text;
  }
  test_files::TempDir dir_{"discpath"};
};

TEST_F(DiscPath, ATrackFileIsMountedThroughItsOwningSheet) {
  const fs::path bin = file("game.bin");
  const fs::path cue = file("game.cue", sheet({{"game.bin", 3}}));
  const DiscPathResolution r = resolve_disc_path(bin);
  EXPECT_EQ(r.requested, bin);
  EXPECT_EQ(r.mount_path, cue);
  EXPECT_EQ(r.data_path, bin);
  EXPECT_TRUE(r.via_cue);
  EXPECT_TRUE(r.redirected_from_bin);
  EXPECT_FALSE(r.fell_back);
  EXPECT_EQ(r.message,
            "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are "
            "available.");
  // One track: redirected silently. Another path form of the same file still owns it.
  file("game.cue", "FILE \"./game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  const DiscPathResolution one = resolve_disc_path(bin);
  EXPECT_EQ(one.mount_path, cue);
  EXPECT_TRUE(one.redirected_from_bin);
  EXPECT_EQ(one.message, "");
}

TEST_F(DiscPath, TheFolderScanFindsTheOwnerOfATrackFile) {
  const fs::path track = file("track01.bin");
  file("Track02.bin");
  // The sheet's stem differs from "track01", so trying the same stem with .cue would not find it.
  // The expected count of 2 is the sum over both FILE entries.
  const fs::path owner = file("My Game.cue", sheet({{"track01.bin", 1}, {"Track02.bin", 1}}));
  const DiscPathResolution r = resolve_disc_path(track);
  EXPECT_EQ(r.mount_path, owner);
  EXPECT_EQ(r.data_path, track);
  EXPECT_NE(r.message.find("the disc's 2 tracks"), std::string::npos);
  // A sheet of the same stem that does not name the file is not its owner.
  const fs::path other = file("other.bin");
  file("other.cue", sheet({{"something.bin", 1}}));
  // With this file present the sheet itself is usable, so it is turned down only because it does
  // not name "other.bin".
  file("something.bin");
  const DiscPathResolution none = resolve_disc_path(other);
  EXPECT_EQ(none.mount_path, other);
  EXPECT_FALSE(none.via_cue);
  EXPECT_EQ(none.message, "");
}

TEST_F(DiscPath, PathsAreMadeAbsoluteWithoutNormalisation) {
  file("a.iso");
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It must point at the test folder while the
  // relative path is resolved, and it is restored before the checks so that later tests do not
  // start elsewhere.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const DiscPathResolution r = resolve_disc_path("./x/../a.iso");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // Path comparison is by components, so a result shortened to "a.iso" directly in the folder
  // would fail here even though it means the same file.
  EXPECT_EQ(r.requested, dir_ / "./x/../a.iso");
  EXPECT_EQ(r.mount_path, r.requested);
  EXPECT_EQ(r.data_path, r.requested);
  const fs::path rooted = dir_ / "y/../a.iso";
  EXPECT_EQ(resolve_disc_path(rooted).mount_path, rooted);
  // An empty choice stays empty; it must not turn into the current folder.
  EXPECT_EQ(resolve_disc_path("").mount_path, fs::path());
}

TEST_F(DiscPath, ChdsAndUnknownExtensionsAreMountedAsChosen) {
  // The sheet names GAME.CHD, so looking up an owner for it would find one; the CHD must still be
  // mounted directly. None of the three images is written, which shows that a missing file also
  // comes back unchanged and without a message.
  file("GAME.cue", sheet({{"GAME.CHD", 1}}));
  for (const char* name : {"GAME.CHD", "game.mdf", "missing.bin"}) {
    const fs::path p = dir_ / name;
    const DiscPathResolution r = resolve_disc_path(p);
    EXPECT_EQ(r.mount_path, p) << name;
    EXPECT_EQ(r.data_path, p) << name;
    EXPECT_EQ(r.message, "") << name;
    EXPECT_FALSE(r.via_cue || r.fell_back || r.redirected_from_bin) << name;
  }
}

TEST_F(DiscPath, AUsableSheetIsMountedWithItsDataFile) {
  file("d.bin");
  file("a.bin");
  // Written by hand because sheet() makes the first track data. Here the first FILE is audio and
  // the second holds the data track, so data_path must follow the track type and not the FILE
  // order.
  const fs::path cue = file("g.cue", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                     "FILE \"d.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n");
  const DiscPathResolution r = resolve_disc_path(cue);
  EXPECT_EQ(r.mount_path, cue);
  EXPECT_EQ(r.data_path, dir_ / "d.bin");
  EXPECT_TRUE(r.via_cue);
  EXPECT_EQ(r.message, "");
}

// A broken sheet falls back to a single image and says that CD audio is lost,
// or says why nothing can be mounted.
TEST_F(DiscPath, BrokenSheets) {
  const std::string fallback_tail = ". CD audio tracks described by the cue will not be available.";
  // One folder and the outcome expected from resolving its g.cue. A `mount` other than "g.cue"
  // also means that a fallback is expected.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    std::string sheet;                                       // of g.cue; empty: no sheet at all
    std::string mount;                                       // file name; "g.cue" when unchanged
    std::string message;
  };
  // Track 1 on d.bin is data, the other two are audio. With a2.bin missing the sheet is broken:
  // d.bin wins while it exists, otherwise the first listed file that does, here a3.bin.
  const std::string three = sheet({{"d.bin", 1}, {"a2.bin", 1}, {"a3.bin", 1}});
  const Case cases[] = {
      {"data file kept", {{"d.bin", "x"}, {"a3.bin", "x"}}, three, "d.bin",
       "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"d.bin\"" +
           fallback_tail},
      {"first existing file", {{"a3.bin", "x"}}, three, "a3.bin",
       "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"a3.bin\"" +
           fallback_tail},
      {"sibling in another case", {{"g.BIN", "x"}}, three, "g.BIN",
       "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"g.BIN\"" +
           fallback_tail},
      {"missing sheet, sibling image", {{"g.img", "x"}}, "", "g.img",
       "The cue sheet \"g.cue\" does not resolve to a usable BINARY payload; falling back to \"g.img\"" +
           fallback_tail},
      {"missing files", {}, three, "g.cue",
       "The cue sheet \"g.cue\" references files that are not next to it: \"d.bin\", \"a2.bin\", \"a3.bin\"."},
      {"wave", {}, "FILE \"t.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", "g.cue",
       "The cue sheet \"g.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
       "geometry and cannot be mounted."},
      {"no file", {}, "REM nothing\n", "g.cue", "The cue sheet \"g.cue\" names no FILE."},
      {"unreadable", {}, "", "g.cue", "The cue sheet \"g.cue\" could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder for each case: a d.bin or g.img left from an earlier case would turn the
    // later ones that expect no mountable image into fallbacks.
    test_files::TempDir case_dir("discpath");
    for (const auto& [name, text] : c.files) test_files::write_file(case_dir / name, text);
    // An empty sheet text leaves g.cue unwritten, which is how the "missing sheet" and
    // "unreadable" cases arise.
    if (!c.sheet.empty()) test_files::write_file(case_dir / "g.cue", c.sheet);
    const DiscPathResolution r = resolve_disc_path(case_dir / "g.cue");
    EXPECT_EQ(r.mount_path, case_dir / c.mount);
    // Holds in both outcomes: after a fallback both paths name the image, and when nothing can be
    // mounted both remain g.cue.
    EXPECT_EQ(r.data_path, r.mount_path);
    EXPECT_EQ(r.fell_back, c.mount != "g.cue");
    EXPECT_FALSE(r.via_cue);
    EXPECT_EQ(r.message, c.message);
  }
}

}  // namespace
