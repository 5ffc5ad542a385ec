/*
 * Drives the atomic file writers of psx through success and forced failure, checking the
 * destination's bytes and what else is left in the folder. The fixture gives a test its own
 * scratch folder, and counting its entries exposes a leftover temporary. Failures come from a
 * file-size limit, a full disk, a directory in the destination's place, links on the path and a
 * writer killed before its rename. The last tests cover the steps beneath a whole write: create a
 * temporary, write and close it, publish it, and sweep up those whose process is gone.
 */
#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/full_disk.h"
#include "support/killed_writer.h"

namespace fs = std::filesystem;

namespace {

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("kestralon_atomic_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run could otherwise upset the entry
    // counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Emptying a folder needs write and search permission on it, so the owner's rights come back
    // before the removal. The error_code overloads keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string slurp(const fs::path& p) {
    // Binary mode and a stream copy keep NUL bytes and line ends as they are on disk.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts direct children only: a subfolder is one entry whatever it holds, and dot files count
  // too.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(AtomicWriteTest, WritesAndReplacesWholeFile) {
  fs::path dest = dir_ / "settings.toml";
  std::string err;
  ASSERT_TRUE(psx::atomic_write_file(dest, "first version, longer than the second\n", &err)) << err;
  // The explicit length 9 (3 + NUL + 5) keeps the text from ending at the NUL. Being shorter than
  // the first version, it would also show a leftover tail if the old file were overwritten in
  // place.
  ASSERT_TRUE(psx::atomic_write_file(dest, std::string("two\0bytes", 9), &err)) << err;
  EXPECT_EQ(slurp(dest), std::string("two\0bytes", 9));
  EXPECT_EQ(entries(), 1u) << "no temporary file may remain";
}

TEST_F(AtomicWriteTest, KeepsModeOfReplacedFile) {
  fs::path dest = dir_ / "card1.mcd";
  ASSERT_TRUE(psx::atomic_write_file(dest, "a", nullptr));
  // The mode is set explicitly so that the umask has no say in what the replacement must carry
  // over.
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  ASSERT_TRUE(psx::atomic_write_file(dest, "b", nullptr));
  struct stat st;
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicWriteTest, MissingFolderFailsAndLeavesNothing) {
  fs::path dest = dir_ / "no_such_folder" / "x.json";
  std::string err;
  EXPECT_FALSE(psx::atomic_write_file(dest, "data", &err));
  EXPECT_EQ(err, "temporary write failed");
  // The writer does not create missing parent folders.
  EXPECT_FALSE(fs::exists(dest.parent_path()));
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWriteTest, DestinationWithoutFilenameIsRefused) {
  std::string err;
  // A path ending in a slash has an empty filename(), just like the empty path below.
  EXPECT_FALSE(psx::atomic_write_file(dir_.string() + "/", "data", &err));
  EXPECT_EQ(err, "destination has no filename");
  EXPECT_FALSE(psx::atomic_write_file(fs::path(), "data", &err));
  EXPECT_EQ(err, "destination has no filename");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWriteTest, FailedWriteLeavesOldFileIntact) {
  fs::path dest = dir_ / "settings.toml";
  ASSERT_TRUE(psx::atomic_write_file(dest, "old contents\n", nullptr));

  // A file-size limit makes the write itself fail, for root as for anyone.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
  // write() fail with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops, so it can be raised again without privileges. The old 13 bytes fit
  // under 16, the 4096 new ones do not.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  bool ok = psx::atomic_write_file(dest, std::string(4096, 'x'), &err);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  // Checked only once the limit and handler are restored, because the limit is process-wide and
  // would hit the test runner's own output files too.
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "temporary write failed");
  EXPECT_EQ(slurp(dest), "old contents\n");
  EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

// On a full disk both writers say so, keep the old file and leave no
// temporary.
TEST_F(AtomicWriteTest, AFullDiskIsNamed) {
  for (const auto way : {test_files::FullDisk::mount_where_allowed, test_files::FullDisk::shim_only}) {
    test_files::FullDisk disk(dir_ / "full", way);
    const fs::path& folder = disk.folder();
    fs::create_directories(folder / "sub");
    // Both old files must be in place before fill() takes the remaining space.
    ASSERT_TRUE(psx::atomic_write_file(folder / "a.toml", "old a\n", nullptr));
    ASSERT_TRUE(psx::atomic_write_file(folder / "sub" / "b.toml", "old b\n", nullptr));
    disk.fill();
    // Separate strings, so that one writer's message cannot pass for the other's.
    std::string whole, beneath;
    EXPECT_FALSE(psx::atomic_write_file(folder / "a.toml", std::string(65536, 'x'), &whole));
    EXPECT_FALSE(psx::atomic_write_beneath(folder, "sub/b.toml", std::string(65536, 'x'), &beneath));
    EXPECT_EQ(whole, "the disk is full") << disk.mounted();
    EXPECT_EQ(beneath, "the disk is full") << disk.mounted();
    std::string left;
    // directory_iterator does not descend, so both folders are listed by name. A stray temporary
    // would add its own name to the text, and with one file expected in each folder the iteration
    // order does not matter.
    for (const fs::path& f : {folder, folder / "sub"})
      for (const fs::directory_entry& e : fs::directory_iterator(f))
        if (e.is_regular_file() && e.path().filename() != ".filler")
          left += " " + e.path().filename().string() + "=" + slurp(e.path());
    EXPECT_EQ(left, " a.toml=old a\n b.toml=old b\n") << disk.mounted();
  }
}

TEST_F(AtomicWriteTest, FailedRenameLeavesDestinationAndNoTemporary) {
  fs::path dest = dir_ / "occupied";
  // A regular file cannot be renamed over a directory, so the data is written but the last step
  // fails.
  fs::create_directories(dest / "inner");
  std::string err;
  EXPECT_FALSE(psx::atomic_write_file(dest, "new", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(fs::is_directory(dest / "inner"));
  // The one entry is the occupied directory itself.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, PlantedTemporaryNameIsNeverFollowed) {
  // A link planted under the old predictable temporary name must not be written through.
  fs::path dest = dir_ / "out.json";
  fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "victim"; }
  fs::create_symlink(victim, dir_ / ("out.json." + std::to_string(::getpid()) + ".tmp"));
  ASSERT_TRUE(psx::atomic_write_file(dest, "payload", nullptr));
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_EQ(slurp(dest), "payload");
}

// Writes confined to a folder: no link on the way is followed, and a link
// planted at the destination is replaced, never written through.
TEST_F(AtomicWriteTest, BeneathWritesStayInsideTheirFolder) {
  const fs::path root = dir_ / "data";
  // A sibling of root, so that "../outside/x.png" names a folder that exists and is refused for
  // climbing out, not for being missing.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(root / "shots");
  fs::create_directories(outside);
  std::string err;
  ASSERT_TRUE(psx::atomic_write_beneath(root, "shots/a.png", "A", &err)) << err;
  EXPECT_EQ(slurp(root / "shots/a.png"), "A");
  ASSERT_TRUE(psx::atomic_write_beneath(root, "shots/a.png", "AA", &err)) << err;
  EXPECT_EQ(slurp(root / "shots/a.png"), "AA");

  // A dangling link and a link to a file outside: each becomes a plain file
  // inside, and nothing outside is created or changed.
  fs::create_symlink(outside / "created.png", root / "dangling.png");
  { std::ofstream(outside / "victim.png") << "victim"; }
  fs::create_symlink(outside / "victim.png", root / "victim.png");
  for (const char* name : {"dangling.png", "victim.png"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(psx::atomic_write_beneath(root, name, "shot", &err)) << err;
    EXPECT_FALSE(fs::is_symlink(root / name));
    EXPECT_EQ(slurp(root / name), "shot");
  }
  // Opening the dangling link for creation would have made this file at the link's target.
  EXPECT_FALSE(fs::exists(outside / "created.png"));
  EXPECT_EQ(slurp(outside / "victim.png"), "victim");

  // A folder on the way that is a link (to an existing folder or nowhere),
  // climbing out, absolute paths: refused, nothing written anywhere.
  fs::create_symlink(outside, root / "out");
  fs::create_symlink(dir_ / "nowhere", root / "gone");
  // The row "shots/a.png/x.png" relies on a.png written above: a regular file standing where a
  // folder is needed gets the same reason as a link. The absolute path and the trailing slash are
  // both reported as lacking a filename.
  const std::pair<fs::path, std::string> refused[] = {
      {"out/x.png", "path must stay inside its folder (a part of it is a link or not a folder)"},
      {"gone/x.png", "path must stay inside its folder (a part of it is a link or not a folder)"},
      {"shots/a.png/x.png", "path must stay inside its folder (a part of it is a link or not a folder)"},
      {"../outside/x.png", "path must stay inside its folder"},
      {"shots/./x.png", "path must stay inside its folder"},
      {outside / "x.png", "destination has no filename"},
      {"shots/", "destination has no filename"},
  };
  for (const auto& [rel, reason] : refused) {
    SCOPED_TRACE(rel.string());
    err.clear();
    EXPECT_FALSE(psx::atomic_write_beneath(root, rel, "x", &err));
    EXPECT_EQ(err, reason);
  }
  // The one entry is victim.png, which the test put there itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // No temporary file is left behind anywhere inside.
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace

TEST_F(AtomicWriteTest, AWriterKilledBeforeItsRenameLeavesTheOldFileAndATemporaryTheNextStartRemoves) {
  const fs::path dest = dir_ / "state.pst";
  ASSERT_TRUE(psx::atomic_write_file(dest, "old state", nullptr));
  ASSERT_TRUE(test_files::killed_before_publish(
      [&] { psx::atomic_write_file(dest, "new state, never published", nullptr); }));
  EXPECT_EQ(slurp(dest), "old state");
  // The old file and the unpublished temporary; a killed process cannot clean up after itself.
  ASSERT_EQ(entries(), 2u) << "the temporary stays until the next start";
  EXPECT_EQ(psx::remove_stale_temporaries(dir_), 1);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(slurp(dest), "old state");
}

TEST_F(AtomicWriteTest, OnlyTemporariesOfProcessesThatAreGoneAreRemoved) {
  const std::string gone = std::to_string(test_files::gone_pid());
  // The parent process is still running and is not this one, so its files stand for those of
  // another live writer.
  const std::string alive = std::to_string(::getppid());
  const std::string mine = std::to_string(::getpid());
  // Three name shapes count as temporaries: name.pid.six characters.tmp, a dot-led
  // name.pid.sixteen hex digits.tmp, and name.tmp.pid.number. The later rows each miss by one
  // detail: no random part, five characters instead of six, an x before the process id, sixteen
  // digits without the leading dot, and nothing before ".tmp.".
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"state.pst." + gone + ".aB3xYz.tmp", true},
      {".capture.json." + gone + ".0123456789abcdef.tmp", true},
      {"card1.mcd.tmp." + gone + ".7", true},
      {"state.pst." + alive + ".aB3xYz.tmp", false},
      {"state.pst." + mine + ".aB3xYz.tmp", false},
      {"card1.mcd.tmp." + alive + ".7", false},
      {"state.pst", false},
      {"notes." + gone + ".tmp", false},
      {"state.pst." + gone + ".aB3xY.tmp", false},
      {"state.pst.x" + gone + ".aB3xYz.tmp", false},
      {"capture.json." + gone + ".0123456789abcdef.tmp", false},
      {".tmp." + gone + ".1", false},
  };
  for (const auto& c : cases) std::ofstream(dir_ / c.name) << "x";
  fs::create_directory(dir_ / ("folder.pst." + gone + ".aB3xYz.tmp"));
  // The target is relative and exists in the same folder, so a check that followed links would
  // take this for a regular file.
  fs::create_symlink("state.pst", dir_ / ("link.pst." + gone + ".aB3xYz.tmp"));
  // The three rows marked true; the folder and the link match by name but are not regular files.
  EXPECT_EQ(psx::remove_stale_temporaries(dir_), 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / ("folder.pst." + gone + ".aB3xYz.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir_ / ("link.pst." + gone + ".aB3xYz.tmp")));
  EXPECT_EQ(psx::remove_stale_temporaries(dir_ / "missing"), 0);
}

TEST_F(AtomicWriteTest, APublishThatMustNotReplaceLeavesTheExistingFile) {
  const fs::path dest = dir_ / "replay.psxrpl";
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // publish is tried.
  std::ofstream(dest) << "recorded before";
  std::string tmp, error;
  // Returns an open descriptor and stores the temporary's name in tmp. The caller writes and
  // closes the descriptor, then hands the name to publish_temp.
  const int fd = psx::create_temp_beside(dest, &tmp, &error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  // The failing call removes the temporary itself, as the entry count below shows.
  EXPECT_FALSE(psx::publish_temp(tmp, dest, false, true, &error));
  EXPECT_EQ(error, "exists");
  EXPECT_EQ(slurp(dest), "recorded before");
  EXPECT_EQ(entries(), 1u) << "the temporary is gone";
  const fs::path fresh = dir_ / "fresh.psxrpl";
  const int fd2 = psx::create_temp_beside(fresh, &tmp, &error);
  ASSERT_GE(fd2, 0);
  ASSERT_EQ(::write(fd2, "new", 3), 3);
  ::close(fd2);
  // The same flags succeed when the destination is absent, so the refusal above came from the
  // existing file alone.
  EXPECT_TRUE(psx::publish_temp(tmp, fresh, false, true, &error)) << error;
  EXPECT_EQ(slurp(fresh), "new");
}
