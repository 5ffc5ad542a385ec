// Whole-file reads of outside files: regular files within their kind's limit
// are read; folders, FIFOs, devices and oversized files are refused before
// they are opened for reading, without blocking or reading them.
#include "base/bounded_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The label becomes part of the refusal text, as in "a test file has at most 16".
constexpr psx::BoundedFileKind kSmall{"test file", 16};

TEST(BoundedFile, RegularFilesWithinTheLimitAreReadWhole) {
  test_files::TempDir dir("bounded");
  // Sizes 0, 1 and exactly 16 show that the limit is inclusive. The binary entry passes its length
  // 4 so that the NUL does not end it.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""}, {"one", "x"}, {"limit", std::string(16, 'a')}, {"binary", std::string("a\0b\xFF", 4)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    test_files::write_file(dir / name, bytes);
    std::string text, error;
    EXPECT_TRUE(psx::read_bounded_file(dir / name, kSmall, &text, &error)) << error;
    EXPECT_EQ(text, bytes);
    std::vector<uint8_t> raw;
    EXPECT_TRUE(psx::read_bounded_file(dir / name, kSmall, &raw, &error)) << error;
    EXPECT_EQ(std::string(raw.begin(), raw.end()), bytes);
    // Starts at a wrong value, so the empty file proves that a size of 0 is really stored.
    uint64_t size = 99;
    EXPECT_TRUE(psx::check_bounded_file(dir / name, kSmall, &size, &error));
    EXPECT_EQ(size, bytes.size());
  }
  // A link to a regular file is that file.
  fs::create_symlink(dir / "one", dir / "link");
  std::string text;
  EXPECT_TRUE(psx::read_bounded_file(dir / "link", kSmall, &text, nullptr));
  EXPECT_EQ(text, "x");
}

TEST(BoundedFile, EverythingElseIsRefusedWithItsReason) {
  test_files::TempDir dir("bounded");
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // One byte over the limit.
  test_files::write_file(dir / "big", std::string(17, 'b'));
  // 8 GiB that take no space: the size alone refuses it.
  test_files::write_file(dir / "sparse", "");
  // 8ull << 30 is 8589934592; the shift needs the 64-bit type, since the result does not fit in 32
  // bits.
  fs::resize_file(dir / "sparse", 8ull << 30);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // The NUL row is built with length 7, since as a C string it would end early and name /tmp, a
  // different path. A dangling link reports the same reason as a missing file.
  const std::pair<fs::path, std::string> cases[] = {
      {dir.path(), "is a folder, not a file"},
      {dir / "fifo", "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir / "big", "is 17 bytes; a test file has at most 16"},
      {dir / "sparse", "is 8589934592 bytes; a test file has at most 16"},
      {dir / "missing", "No such file or directory"},
      {dir / "dangling", "No such file or directory"},
      {fs::path(std::string("/tmp\0/x", 7)), "the name holds a NUL character"},
      {fs::path(), "no file named"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    // The old text must be gone after a refusal, so a caller cannot mistake it for file contents.
    std::string text = "stale", error;
    EXPECT_FALSE(psx::read_bounded_file(path, kSmall, &text, &error));
    EXPECT_EQ(error, reason);
    EXPECT_EQ(text, "");
    error.clear();
    // The size pointer may be null when only the verdict is wanted.
    EXPECT_FALSE(psx::check_bounded_file(path, kSmall, nullptr, &error));
    EXPECT_EQ(error, reason);
  }
}

TEST(BoundedFile, KindsCoverWhatTheProgramReads) {
  // 524288 bytes is 512 KiB; the shifts below give 8 MiB and 4 MiB.
  EXPECT_EQ(psx::kBiosImageFile.max_bytes, 524288u);
  EXPECT_EQ(psx::kExecutableFile.max_bytes, 8u << 20);
  EXPECT_EQ(psx::kConfigFile.max_bytes, 4u << 20);
}

}  // namespace
