#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kestralon_atomic_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(AtomicWriteTest, WritesAndReplacesWholeFile) {
  fs::path dest = dir_ / "settings.toml";
  std::string err;
  ASSERT_TRUE(psx::atomic_write_file(dest, "first version, longer than the second\n", &err)) << err;
  ASSERT_TRUE(psx::atomic_write_file(dest, std::string("two\0bytes", 9), &err)) << err;
  EXPECT_EQ(slurp(dest), std::string("two\0bytes", 9));
  EXPECT_EQ(entries(), 1u) << "no temporary file may remain";
}

TEST_F(AtomicWriteTest, KeepsModeOfReplacedFile) {
  fs::path dest = dir_ / "card1.mcd";
  ASSERT_TRUE(psx::atomic_write_file(dest, "a", nullptr));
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
  EXPECT_FALSE(fs::exists(dest.parent_path()));
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWriteTest, DestinationWithoutFilenameIsRefused) {
  std::string err;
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
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  bool ok = psx::atomic_write_file(dest, std::string(4096, 'x'), &err);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "temporary write failed");
  EXPECT_EQ(slurp(dest), "old contents\n");
  EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(AtomicWriteTest, FailedRenameLeavesDestinationAndNoTemporary) {
  fs::path dest = dir_ / "occupied";
  fs::create_directories(dest / "inner");
  std::string err;
  EXPECT_FALSE(psx::atomic_write_file(dest, "new", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(fs::is_directory(dest / "inner"));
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

}  // namespace
