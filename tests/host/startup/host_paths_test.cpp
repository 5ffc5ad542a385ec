// The executable and data folders, anchoring of relative paths, seeding,
// the upward search, path-valued options and the remembered-path files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>

#include "host/startup/host_paths.h"
#include "host/host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::TempDir;
using host_test::write_file;

namespace {

// Checks how the program finds its own folder, anchors relative paths on it or on a data folder,
// and seeds, searches for and remembers files. The tests lay out small trees in a temporary folder
// and pass the helpers an argv[0] of bin/kestralon inside it, a file that is not created because
// the path alone matters. The helpers read two process-wide inputs, APPIMAGE and g_user_data_dir,
// so the fixture clears both before and after a test. While g_user_data_dir is empty the program's
// folder is the base; once it is set, the data folder takes over.
class HostPaths : public ::testing::Test {
 protected:
  HostPaths() {
    unsetenv("APPIMAGE");
    g_user_data_dir.clear();
  }
  ~HostPaths() override {
    unsetenv("APPIMAGE");
    g_user_data_dir.clear();
  }
  std::string argv0() const { return (dir_ / "bin/kestralon").string(); }

  TempDir dir_;
};

TEST_F(HostPaths, ExecutableFolderComesFromAppImageThenArgv0) {
  EXPECT_EQ(exe_dir_from_argv(argv0().c_str()), dir_ / "bin");
  // A bare name has no folder part, so the current folder stands in; an empty or null argv[0]
  // gives the relative "." instead.
  EXPECT_EQ(exe_dir_from_argv("kestralon"), fs::current_path());
  EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
  setenv("APPIMAGE", "/opt/apps/x.AppImage", 1);
  EXPECT_EQ(exe_dir_from_argv(argv0().c_str()), fs::path("/opt/apps"));
  // Set but empty counts as unset, so argv[0] decides again.
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(exe_dir_from_argv(argv0().c_str()), dir_ / "bin");
}

TEST_F(HostPaths, ExecutableFile) {
  EXPECT_EQ(exe_file_from_argv("/opt/k/kestralon"), fs::path("/opt/k/kestralon"));
  EXPECT_EQ(exe_file_from_argv("kestralon"), fs::current_path() / "kestralon");
  // With no name to go by the result is empty, unlike the folder lookup, which falls back to ".".
  EXPECT_TRUE(exe_file_from_argv("").empty());
  EXPECT_TRUE(exe_file_from_argv(nullptr).empty());
}

TEST_F(HostPaths, RelativePathsAnchorOnTheUserFolder) {
  EXPECT_EQ(anchor_on_exe_dir(argv0().c_str(), "bios/x.bin"), dir_ / "bin/bios/x.bin");
  EXPECT_EQ(anchor_on_exe_dir(argv0().c_str(), "/abs/x.bin"), fs::path("/abs/x.bin"));
  // An empty path stays empty instead of turning into the base folder, so callers can still tell
  // that nothing was given.
  EXPECT_TRUE(anchor_on_exe_dir(argv0().c_str(), "").empty());
  g_user_data_dir = dir_ / "data";
  EXPECT_EQ(user_dir_from_argv(argv0().c_str()), dir_ / "data");
  EXPECT_EQ(anchor_on_exe_dir(argv0().c_str(), "bios/x.bin"), dir_ / "data/bios/x.bin");
  // The joined path is normalised by its text alone: cards/../c/card1.mcd becomes c/card1.mcd
  // although no such folder exists. The absolute path in the next check keeps its "..".
  EXPECT_EQ(anchor_card_path(argv0().c_str(), "cards/../c/card1.mcd"), dir_ / "data/c/card1.mcd");
  EXPECT_EQ(anchor_card_path(argv0().c_str(), "/x/../card1.mcd"), fs::path("/x/../card1.mcd"));
}

TEST_F(HostPaths, SeedingCopiesMissingFilesOnly) {
  write_file(dir_ / "bin/config.ini", "shipped config\n");
  write_file(dir_ / "bin/input.ini", "shipped input\n");
  seed_user_file_from_exe_dir(argv0().c_str(), "input.ini");  // no data folder: nothing
  g_user_data_dir = dir_ / "data";
  write_file(dir_ / "data/config.ini", "edited\n");
  // The three names take three ways out: keybinds.ini has no shipped file, config.ini already
  // exists in the data folder and keeps its edit, and input.ini is missing there and gets copied.
  for (const char* name : {"keybinds.ini", "config.ini", "input.ini"})
    seed_user_file_from_exe_dir(argv0().c_str(), name);
  EXPECT_EQ(read_file(dir_ / "data/config.ini"), "edited\n");
  EXPECT_EQ(read_file(dir_ / "data/input.ini"), "shipped input\n");
  EXPECT_FALSE(fs::exists(dir_ / "data/keybinds.ini"));
}

// A seed interrupted by a failing write (here a file-size limit, as a full
// disk would) leaves no partial file and no temporary; the next start seeds
// the whole file.
TEST_F(HostPaths, AFailedSeedLeavesNoFileAndTheNextStartSeedsIt) {
  // Four times the 1024-byte limit set below, so the copy must fail partway.
  const std::string shipped(4096, 'k');
  write_file(dir_ / "bin/keybinds.ini", shipped);
  g_user_data_dir = dir_ / "data";
  // Created up front because fs::is_empty below throws on a folder that does not exist.
  fs::create_directories(g_user_data_dir);

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // the write fail with an error that the seed can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The captured stderr goes to a file too, so the limit covers the message as well. The hard
  // limit stays as it was, which lets the soft one be raised again afterwards.
  small.rlim_cur = 1024;  // room for the message, not for the file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const bool seeded = seed_user_file_from_exe_dir(argv0().c_str(), "keybinds.ini");
  const std::string err = testing::internal::GetCapturedStderr();
  // Limit and handler go back before the first check, so neither the test's own output nor the
  // second seed runs under the 1024 bytes.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(seeded);
  EXPECT_EQ(err, "kestralon: cannot seed " + (dir_ / "data/keybinds.ini").string() + " from " +
                     (dir_ / "bin/keybinds.ini").string() + ": temporary write failed\n");
  EXPECT_TRUE(fs::is_empty(g_user_data_dir));

  EXPECT_TRUE(seed_user_file_from_exe_dir(argv0().c_str(), "keybinds.ini"));
  EXPECT_EQ(read_file(dir_ / "data/keybinds.ini"), shipped);
  // A single entry shows that the successful seed leaves no temporary beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(g_user_data_dir), fs::directory_iterator()), 1);
}

// Remembered-path files are one line: a folder, a FIFO or a device in their
// place is not read (nothing blocks), and only the first line counts.
TEST_F(HostPaths, RememberedPathsReadOnlySmallRegularFiles) {
  g_user_data_dir = dir_ / "data";
  write_file(dir_ / "data/disc.cfg", "discs/a.cue\r\nsecond line\n");
  EXPECT_EQ(read_cached_path(argv0().c_str(), "disc.cfg"), dir_ / "data/discs/a.cue");
  fs::create_directories(dir_ / "data/bios.cfg");
  EXPECT_TRUE(read_cached_path(argv0().c_str(), "bios.cfg").empty());
  // Opening a FIFO for reading waits for a writer, and there is none here: a reader that skipped
  // the file type check would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "data/fifo.cfg").c_str(), 0600), 0);
  EXPECT_TRUE(read_cached_path(argv0().c_str(), "fifo.cfg").empty());
  // /dev/zero has no newline and no end, so looking for its first line would not finish.
  fs::create_symlink("/dev/zero", dir_ / "data/zero.cfg");
  EXPECT_TRUE(read_cached_path(argv0().c_str(), "zero.cfg").empty());
}

TEST_F(HostPaths, DataDirStepAnchorsOnTheProgramFolder) {
  write_file(dir_ / "bin/keybinds.ini", "k\n");
  write_file(dir_ / "bin/mods/state.toml", "s\n");
  testing::internal::CaptureStdout();
  // "../shared" is taken from bin, not from the current folder, and the ".." is resolved: the
  // result is the sibling folder shared. 0 means the step succeeded.
  ASSERT_EQ(host_setup_data_dir(argv0().c_str(), "../shared"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kestralon: data directory = " + (dir_ / "shared").string() + "\n");
  EXPECT_EQ(g_user_data_dir, dir_ / "shared");
  // The same step seeds the new folder, including a file in a subfolder.
  EXPECT_EQ(read_file(dir_ / "shared/keybinds.ini"), "k\n");
  EXPECT_EQ(read_file(dir_ / "shared/mods/state.toml"), "s\n");
}

TEST_F(HostPaths, DataDirStepRefusesAFile) {
  write_file(dir_ / "bin/d", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_setup_data_dir(argv0().c_str(), "d"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: cannot create --data-dir " + (dir_ / "bin/d").string() + ": not a folder\n");
  // A refused folder is not stored, so relative paths still anchor on the program's folder.
  EXPECT_TRUE(g_user_data_dir.empty());
}

TEST_F(HostPaths, FindUpwardReturnsTheFolder) {
  write_file(dir_ / "a/game.toml", "");
  write_file(dir_ / "a/b/c/file.txt", "");
  // Neither c nor b holds game.toml; the climb ends at a and returns that folder, not the file's
  // path.
  EXPECT_EQ(find_upward(dir_ / "a/b/c", "game.toml"), dir_ / "a");
  EXPECT_EQ(find_upward(dir_ / "a/b/c/file.txt", "game.toml"), dir_ / "a");
  // The root has no parent to climb to, so the search has to stop there with an empty path.
  EXPECT_TRUE(find_upward("/", "no-such-kestralon-file").empty());
}

TEST_F(HostPaths, RuntimeFilesBesideOrAboveTheProgram) {
  write_file(dir_ / "game.toml", "");
  fs::create_directories(dir_ / "bin/x");
  const std::string deep = (dir_ / "bin/x/kestralon").string();
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", deep.c_str()), dir_ / "game.toml");
  write_file(dir_ / "bin/x/game.toml", "");
  // The copy beside the program now wins over the one two folders up.
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", deep.c_str()), dir_ / "bin/x/game.toml");
  EXPECT_TRUE(resolve_existing_runtime_path("missing.toml", deep.c_str()).empty());
  EXPECT_TRUE(resolve_existing_runtime_path("", deep.c_str()).empty());
  // An absolute path comes back as given, even with a file of the same name beside the program.
  EXPECT_EQ(resolve_existing_runtime_path((dir_ / "game.toml").c_str(), deep.c_str()), dir_ / "game.toml");
}

TEST_F(HostPaths, TrimCopy) {
  EXPECT_EQ(trim_copy(" \t x y\r\n\v\f"), "x y");
  EXPECT_EQ(trim_copy(" \t "), "");
  EXPECT_EQ(trim_copy(""), "");
}

TEST_F(HostPaths, PathValuesSpanSplitWords) {
  write_file(dir_ / "My Games/disc.cue", "");
  // "My" on its own does not exist; it is what remains of "My Games/disc.cue" when a shell splits
  // it at the space.
  const std::string first = (dir_ / "My").string();
  std::vector<std::string> words = {"kestralon", "--disc", first, "Games/disc.cue", "--fullscreen"};
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change or move while argv is in
  // use.
  for (std::string& w : words) argv.push_back(w.data());
  // Joined values are kept here. A deque that grows at its end leaves its existing elements in
  // place, so a value stored earlier stays valid.
  std::deque<std::string> store;
  // i goes in at the option and comes back at the last word used: 1 becomes 3, so a loop's next
  // step lands on --fullscreen.
  int i = 1;
  EXPECT_EQ(std::string(take_path_argument(5, argv.data(), i, store)), (dir_ / "My Games/disc.cue").string());
  EXPECT_EQ(i, 3);

  // No prefix exists: the next word alone; the rest is read again.
  fs::remove_all(dir_ / "My Games");
  i = 1;
  const char* value = take_path_argument(5, argv.data(), i, store);
  EXPECT_EQ(std::string(value), first);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(std::string(store.front()), (dir_ / "My Games/disc.cue").string());  // earlier value kept
}

TEST_F(HostPaths, OnlyTheFirstPieceExists) {
  write_file(dir_ / "a", "");
  std::vector<std::string> words = {"kestralon", "--bios", (dir_ / "a").string(), "b"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::deque<std::string> store;
  int i = 1;
  // Only "a" exists and "a b" does not, so the value ends at the first word and "b" is left as the
  // next argument.
  EXPECT_EQ(std::string(take_path_argument(4, argv.data(), i, store)), (dir_ / "a").string());
  EXPECT_EQ(i, 2);
}

TEST_F(HostPaths, RememberedPaths) {
  // With the data folder set, argv[0] is not needed to find the base, so the calls below can pass
  // null.
  g_user_data_dir = dir_.path();
  write_file(dir_ / "disc.cfg", "disc/game.cue\r\nsecond\n");
  EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), dir_ / "disc/game.cue");
  // An empty first line means no remembered path; the second line does not stand in for it.
  write_file(dir_ / "disc.cfg", "\n/x/disc.cue\n");
  EXPECT_TRUE(read_cached_path(nullptr, "disc.cfg").empty());
  EXPECT_TRUE(read_cached_path(nullptr, "bios.cfg").empty());
  // Spaces belong to the file name: the line ending is removed, but the line is not trimmed.
  write_file(dir_ / "bios.cfg", " spaced.bin \n");
  EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), dir_ / " spaced.bin ");

  write_file(dir_ / "bios/image.bin", "");
  // A path inside the data folder is written relative to it, so the entry still holds if the whole
  // folder moves. One outside is written in full.
  write_cached_path(nullptr, "bios.cfg", dir_ / "bios/image.bin");
  EXPECT_EQ(read_file(dir_ / "bios.cfg"), "bios/image.bin\n");
  write_cached_path(nullptr, "bios.cfg", "/elsewhere/image.bin");
  EXPECT_EQ(read_file(dir_ / "bios.cfg"), "/elsewhere/image.bin\n");
}

TEST_F(HostPaths, HostAbsoluteNeverThrows) {
  std::error_code ec;
  // Makes a path absolute without normalising it: the ".." stays. Errors are reported through ec.
  EXPECT_EQ(KestralonV4::host_absolute("/a/../b", ec), fs::path("/a/../b"));
  EXPECT_FALSE(ec);
  EXPECT_EQ(KestralonV4::host_absolute("x", ec), fs::current_path() / "x");
  EXPECT_FALSE(ec);
}

}  // namespace
