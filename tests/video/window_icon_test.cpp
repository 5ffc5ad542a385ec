// The window icon: where it is found, and that a broken file is ignored.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "video/window_icon.h"
#include "sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder and builds a small tree in it. The search result and
// APPIMAGE both outlive a test within the process, so they are cleared before and after each one;
// otherwise a path found by one test would answer the next.
class IconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestralon-icon-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and dir_ may take the name only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    unsetenv("APPIMAGE");
    psx_window_icon_forget();
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    psx_window_icon_forget();
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void write_png(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::vector<unsigned char> rgba(16 * 16 * 4, 0xC0);
    ASSERT_NE(stbi_write_png(path.c_str(), 16, 16, 4, rgba.data(), 16 * 4), 0);
  }
  static void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Only the path is made up here. No program file is created, so the search has to work from the
  // name alone.
  std::string exe() const { return (dir_ / "bin" / "kestralon").string(); }
  fs::path dir_;
};

TEST_F(IconTest, AssetsFolderWinsOverTheProgramsFolder) {
  write_png(dir_ / "bin" / "kestralon.png");
  write_png(dir_ / "bin" / "assets" / "kestralon.png");
  EXPECT_EQ(fs::path(psx_window_icon_path(exe().c_str())), dir_ / "bin" / "assets" / "kestralon.png");
}

TEST_F(IconTest, AssetsBesideTheParentFolderAreTheLastChoice) {
  write_png(dir_ / "assets" / "kestralon.png");
  // The expected path goes through bin/.., which resolves only if bin exists.
  fs::create_directories(dir_ / "bin");
  // fs::path compares element by element without resolving "..", so the expected value must spell
  // it out.
  EXPECT_EQ(fs::path(psx_window_icon_path(exe().c_str())), dir_ / "bin" / ".." / "assets" / "kestralon.png");
}

TEST_F(IconTest, AnAppImageIsLookedBeside) {
  // This second icon beside the program makes the test prove precedence: the AppImage's folder has
  // to win over it.
  write_png(dir_ / "bin" / "kestralon.png");
  write_png(dir_ / "app" / "kestralon.png");
  write_bytes(dir_ / "app" / "Kestralon.AppImage", "x");
  setenv("APPIMAGE", (dir_ / "app" / "Kestralon.AppImage").c_str(), 1);
  EXPECT_EQ(fs::path(psx_window_icon_path(exe().c_str())), dir_ / "app" / "kestralon.png");
}

TEST_F(IconTest, AMissIsSearchedAgainLater) {
  EXPECT_STREQ(psx_window_icon_path(exe().c_str()), "");
  write_png(dir_ / "bin" / "kestralon.png");
  EXPECT_EQ(fs::path(psx_window_icon_path(exe().c_str())), dir_ / "bin" / "kestralon.png");
  // Once found it stays, even when the file goes.
  fs::remove(dir_ / "bin" / "kestralon.png");
  EXPECT_EQ(fs::path(psx_window_icon_path(exe().c_str())), dir_ / "bin" / "kestralon.png");
}

class IconWindowTest : public IconTest {
 protected:
  void SetUp() override {
    IconTest::SetUp();
    // A skip leaves SetUp before a window exists, but TearDown still runs, hence its null check.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
    ASSERT_TRUE(psx_sdl_init_video());
    window_ = psx_sdl_create_window("icon", 320, 240, PSX_SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_) psx_sdl_destroy_window(window_);
    psx_sdl_quit();
    IconTest::TearDown();
  }
  PsxSdlWindow* window_ = nullptr;
};

TEST_F(IconWindowTest, AGoodIconIsSet) {
  write_png(dir_ / "bin" / "kestralon.png");
  psx_apply_window_icon(window_, exe().c_str());
  EXPECT_TRUE(psx_sdl_window_has_icon(window_));
}

TEST_F(IconWindowTest, EmptyOrCorruptFilesLeaveTheWindowWithoutAnIconSilently) {
  write_bytes(dir_ / "bin" / "assets" / "kestralon.png", "");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  psx_apply_window_icon(window_, exe().c_str());
  EXPECT_FALSE(psx_sdl_window_has_icon(window_));
  // A found path is remembered, so the second round needs this to begin with a new search.
  psx_window_icon_forget();
  write_bytes(dir_ / "bin" / "assets" / "kestralon.png", "\x89PNG not really");
  psx_apply_window_icon(window_, exe().c_str());
  EXPECT_FALSE(psx_sdl_window_has_icon(window_));
  // The null window is tried before the captures end, so it must stay silent too.
  psx_apply_window_icon(nullptr, exe().c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
