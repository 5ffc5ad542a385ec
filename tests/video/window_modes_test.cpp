// Window modes: the display's pixel height, the exclusive refresh choice and
// (under an X server) switching a real window between the three modes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "video/window_modes.h"
#include "sdl/psx_sdl.h"

namespace {

// Height is scaled by density, as in 1080 x 1.5 = 1620. A zero or negative density counts as 1,
// and 1001 x 1.25 = 1251.25 gives the whole number 1251.
TEST(DisplayPixelHeight, ModeHeightTimesDensity) {
  EXPECT_EQ(psx_display_pixel_height_of(1080, 1.5f), 1620);
  EXPECT_EQ(psx_display_pixel_height_of(1080, 0.0f), 1080);
  EXPECT_EQ(psx_display_pixel_height_of(1080, -2.0f), 1080);
  EXPECT_EQ(psx_display_pixel_height_of(0, 1.0f), 0);
  EXPECT_EQ(psx_display_pixel_height_of(1001, 1.25f), 1251);
}

// Two per mille of 144 is 0.288, so 143.712 and 144.288 sit on the edges and still match, while
// 144.3 is 0.3 away and does not. An equal rate does not help when the size differs.
TEST(ExclusiveRefresh, SameSizeWithinTwoPerMille) {
  EXPECT_TRUE(psx_exclusive_refresh_match(1920, 1080, 1920, 1080, 143.712, 144.0));
  EXPECT_TRUE(psx_exclusive_refresh_match(1920, 1080, 1920, 1080, 144.288, 144.0));
  EXPECT_FALSE(psx_exclusive_refresh_match(1920, 1080, 1920, 1080, 144.3, 144.0));
  EXPECT_FALSE(psx_exclusive_refresh_match(1920, 1080, 2560, 1440, 144.0, 144.0));
}

TEST(WindowModes, RefusesWhatItCannotDo) {
  // The mode record is shared by the whole process, so it is reset before checking that a refused
  // call leaves mode at 0.
  psx_window_fullscreen_reset();
  EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
  EXPECT_EQ(s_window_fullscreen.mode, 0);
}

class WindowModesX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
    ASSERT_TRUE(psx_sdl_init_video());
    window_ = psx_sdl_create_window("modes", 700, 500, PSX_SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr);
    psx_sdl_set_window_position(window_, 40, 30);
    psx_sdl_sync_window(window_);
    // The reset comes after the window has its size and place, so no geometry saved by an earlier
    // test can be restored onto it.
    psx_window_fullscreen_reset();
  }
  void TearDown() override {
    if (window_) psx_sdl_destroy_window(window_);
    psx_sdl_quit();
  }
  PsxSdlWindow* window_ = nullptr;
};

TEST_F(WindowModesX, DesktopThenExclusiveThenBackRestoresTheWindowedGeometry) {
  // Modes run from 0 to 2: 0 is windowed, 1 desktop fullscreen and 2 exclusive. Anything else is
  // refused with -1, while asking for the current mode succeeds.
  EXPECT_EQ(psx_window_fullscreen_set(window_, 3), -1);
  EXPECT_EQ(psx_window_fullscreen_set(window_, 0), 0) << "already windowed";
  // Taken before the first switch, because fullscreen hides the cursor and going back must restore
  // whatever state it had.
  const bool cursor = psx_sdl_cursor_visible();

  ASSERT_EQ(psx_window_fullscreen_set(window_, 1), 0);
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  EXPECT_EQ(s_window_fullscreen.saved_w, 700);
  EXPECT_EQ(s_window_fullscreen.saved_h, 500);
  EXPECT_EQ(s_window_fullscreen.resizable, 1);
  EXPECT_EQ(s_window_fullscreen.bordered, 1);
  EXPECT_FALSE(psx_sdl_cursor_visible());
  EXPECT_NE(psx_sdl_window_flags(window_) & PSX_SDL_WINDOW_FULLSCREEN, 0u);

  // Desktop fullscreen straight to exclusive keeps the geometry saved when
  // the window was last windowed.
  ASSERT_EQ(psx_window_fullscreen_set(window_, 2), 0);
  EXPECT_EQ(s_window_fullscreen.mode, 2);
  // A size saved again at this point would be the fullscreen one, and the return to windowed mode
  // would then miss 700 x 500.
  EXPECT_EQ(s_window_fullscreen.saved_w, 700);
  EXPECT_EQ(s_window_fullscreen.saved_h, 500);

  ASSERT_EQ(psx_window_fullscreen_set(window_, 0), 0);
  // A window system may apply the change late, so the size is read only after this sync.
  psx_sdl_sync_window(window_);
  EXPECT_EQ(s_window_fullscreen.mode, 0);
  EXPECT_EQ(psx_sdl_window_flags(window_) & PSX_SDL_WINDOW_FULLSCREEN, 0u);
  int w = 0, h = 0;
  psx_sdl_window_size(window_, &w, &h);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 500);
  EXPECT_EQ(psx_sdl_cursor_visible(), cursor);
}

TEST_F(WindowModesX, DisplayPixelHeightOfTheWindowsDisplay) {
  PsxSdlDisplayMode mode;
  ASSERT_TRUE(psx_sdl_current_display_mode(0, &mode));
  EXPECT_EQ(psx_sdl_display_pixel_height(window_), mode.h);
  // Without a window the answer is the same as for display 0.
  EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), mode.h);
}

}  // namespace
