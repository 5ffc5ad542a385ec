// The save-state menu: its panel's text, submitting slots and the messages
// the save-state machinery's notifications show.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <string>

#include "input/host_keymap.h"
#include "input/pad_sampling.h"
#include "menu/host_osd.h"
#include "menu/menu_fonts.h"
#include "menu/psx_savestate_menu.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {

// Pixels are compared as whole 32-bit values, alpha included, so these must equal the panel's
// colours exactly.
constexpr uint32_t kDim = 0xFF7F8796u, kBand = 0xFF171B25u;
constexpr int32_t kReturn = 13, kF7 = 0x40000040;

// Whether `text` is drawn at (x, y) in `colour` over `ground` in the panel.
bool shows(const uint32_t* px, int x, int y, const char* text, uint32_t colour, uint32_t ground) {
  // Characters advance 8 pixels and rows advance 640, the panel's width: at x = 24 the third
  // character starts at 40. An empty text matches anywhere.
  for (int i = 0; text[i]; ++i) {
    const uint8_t* rows = psx_font8x8_glyph(static_cast<unsigned char>(text[i]));
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b) {
        // Bit 0 is a glyph's leftmost pixel. Unset bits must show the ground colour, so leftovers
        // of another text in the same cells fail the match too.
        const uint32_t want = (rows[r] >> b & 1u) ? colour : ground;
        if (px[(y + r) * 640 + x + 8 * i + b] != want) return false;
      }
  }
  return true;
}

// The directory carries the process id, so test processes running at the same time do not share or
// delete each other's states.
struct SavestateMenu : testing::Test {
  fs::path dir;
  void SetUp() override {
    host_keymap_load(nullptr);
    dir = fs::temp_directory_path() / ("ssmenu_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    savestate_reset();
    savestate_configure(dir.c_str(), 0x1234, 0x80010000, "openbios", 0);
    // Tests below compare the guard with 0, so a value left by an earlier load must not carry
    // over.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    savestate_menu_reset_for_tests();
    host_osd_forget_last_message();
  }
  void TearDown() override {
    // Some tests end with the menu open. It is closed before the state behind it is reset, and the
    // directory goes last.
    if (savestate_menu_open()) savestate_menu_close();
    savestate_menu_reset_for_tests();
    savestate_reset();
    fs::remove_all(dir);
  }
};

// The line names the three slots in view out of twelve. Selecting 11 brings the last group, 10-12,
// into view.
TEST_F(SavestateMenu, SlotRangeLine) {
  savestate_menu_toggle(kF7);
  ASSERT_TRUE(savestate_menu_open());
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 640);
  EXPECT_TRUE(shows(px, 24, 42, "01-03 / 12", kDim, kBand));
  savestate_menu_key('=', 0, 0, false);  // slot 11
  EXPECT_EQ(savestate_menu_selected_slot(), 11);
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_TRUE(shows(px, 24, 42, "10-12 / 12", kDim, kBand));
  savestate_menu_key(kF7, 0, 0, false);
  EXPECT_TRUE(savestate_menu_open()) << "the key that opened the menu is ignored until released";
  // The release ends the hold that began with the toggle, so the next press of the same key closes
  // the menu.
  savestate_menu_key_up(kF7);
  savestate_menu_key(kF7, 0, 0, false);
  EXPECT_FALSE(savestate_menu_open());
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
}

TEST_F(SavestateMenu, EmptySlotsAndQuickLoad) {
  savestate_menu_toggle(kF7);
  savestate_menu_key('5', 0, 0, false);
  savestate_menu_key(kReturn, 0, 0, false);
  EXPECT_STREQ(host_osd_last_message(), "Slot 5 is empty");
  EXPECT_TRUE(savestate_menu_open());
  savestate_menu_close();
  // Slots count from 0 here: 0 to 11 are the numbered ones and 12 is the quick slot, which has its
  // own wording.
  EXPECT_EQ(savestate_submit_slot(12, 0), 0);
  EXPECT_STREQ(host_osd_last_message(), "No quick save exists");
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "no input guard";
  // Shift+Return on slot 3 posts a save and closes the menu.
  savestate_menu_toggle(kF7);
  savestate_menu_key('3', 0, 0, false);
  savestate_menu_key(kReturn, 0, 0x0001, false);
  EXPECT_FALSE(savestate_menu_open());
  SavestateStatus st{};
  // The save is posted, not yet carried out, hence pending. The key '3' selects slot 3, which is
  // index 2 in the status.
  savestate_get_status(&st);
  EXPECT_EQ(st.pending, 1);
  EXPECT_EQ(st.last_slot, 2);
}

TEST_F(SavestateMenu, NotificationMessages) {
  // Messages number slots from 1, so index 2 reads "slot 3"; index 12 gives the quick wording
  // without a number.
  const struct {
    int is_load, slot, ok;
    const char* text;
  } table[] = {{0, 2, 1, "Saved slot 3"},     {0, 12, 1, "Quick saved"},      {1, 3, 0, "Load failed slot 4"},
               {1, 12, 0, "Quick load failed"}, {0, 0, 0, "Save failed slot 1"}, {1, 5, 1, "Loaded slot 6"}};
  for (const auto& row : table) {
    psx_frontend_on_savestate_notify(row.is_load, row.slot, row.ok);
    EXPECT_STREQ(host_osd_last_message(), row.text);
  }
  // Checked once after the whole table, so it shows that the loads in it armed the guard, not
  // which of them did.
  EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "a load arms the guard";
}

// The stored notice keeps its small letters and is cut to 95 characters; capitals appear only in
// the picture. The tab has no glyph and takes one cell as "?".
TEST_F(SavestateMenu, NoticeIsCutAndDrawnInCapitals) {
  savestate_menu_toggle(kF7);
  psx_savestate_menu_set_notice(std::string(200, 'a').c_str());
  EXPECT_EQ(std::string(psx_savestate_menu_notice()), std::string(95, 'a'));
  psx_savestate_menu_set_notice("tab\there");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_TRUE(shows(px, 32, 454, "TAB?HERE", 0xFFFFD24Du, 0xFF3A3218u));
}

TEST_F(SavestateMenu, ARenderThreadSeesOnlyFinishedPictures) {
  savestate_menu_toggle(kF7);
  psx_savestate_menu_set_notice(nullptr);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  // Copied, because a later fetch may change the pixels behind the pointer.
  const std::vector<uint32_t> states(px, px + 640 * 480);
  savestate_menu_key(9, 0, 0, false);  // Tab: the replay page
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  const std::vector<uint32_t> replays(px, px + 640 * 480);
  // If both pages looked alike, a mixture of them could not be told from a finished picture.
  ASSERT_NE(states, replays);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, seen{0};
  // The thread fetches into its own pointer and sizes; what it shares with the main thread is the
  // two reference pictures, which no longer change, and the atomics.
  std::thread render([&] {
    while (!stop) {
      const uint32_t* p = nullptr;
      int pw = 0, ph = 0;
      if (!psx_savestate_menu_overlay_image(&p, &pw, &ph)) continue;
      ++seen;
      if (std::memcmp(p, states.data(), 640 * 480 * 4) != 0 && std::memcmp(p, replays.data(), 640 * 480 * 4) != 0)
        ++torn;
    }
  });
  // Each Tab switches between the two pages, and fetching here as well makes new pictures while
  // the other thread reads.
  for (int i = 0; i < 60; ++i) {
    savestate_menu_key(9, 0, 0, false);
    psx_savestate_menu_overlay_image(&px, &w, &h);
  }
  while (seen < 20) std::this_thread::yield();
  // Reached only after at least 20 fetches were compared, so a torn count of 0 cannot come from a
  // thread that never ran.
  stop = true;
  render.join();
  EXPECT_EQ(torn.load(), 0) << "a fetch from another thread is always a finished picture";
}

}  // namespace
