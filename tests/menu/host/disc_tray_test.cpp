// The disc tray and the fallback runtime menu over it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "menu/psx_disc_tray.h"
#include "menu/psx_runtime_menu.h"
#include "menu/zelvar_runtime_ui.h"

namespace {

// The tray, the roster and the menu are reached through free functions and keep their state
// between tests, so SetUp puts each one back. The menu is initialised last, over the emptied
// roster.
struct Tray : testing::Test {
  void SetUp() override {
    cdrom_init(nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_disc_tray_reset_for_tests();
    psx_runtime_menu_set_host(nullptr);
    psx_runtime_menu_init();
  }
  static void two_discs() {
    // Neither image exists: the roster counts two discs with disc 1 as the mounted one, but trying
    // to open one gives result 4.
    const char* paths[] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
  }
};

TEST_F(Tray, ReinsertWithoutRosterAndTheLogRing) {
  EXPECT_EQ(psx_disc_tray_cycle(0, 2), 0) << "no roster, no netplay: the lid opens and closes";
  EXPECT_EQ(psx_disc_tray_cycle(1, 1), 1) << "a disc number without a roster";
  // With the two calls above this makes 33 entries. seq counts from 0, so the 33rd has seq 32 and
  // lands in slot 32 % 32 = 0, while slot 1 still holds the second call. The returned count is the
  // total logged, not the number kept.
  for (int i = 0; i < 31; ++i) psx_disc_tray_cycle(0, 4);
  PsxDiscTrayLogEntry log[kDiscTrayLogSize];
  EXPECT_EQ(psx_disc_tray_log(log), 33u);
  EXPECT_EQ(log[0].seq, 32u) << "the 33rd entry overwrote the first";
  EXPECT_EQ(log[1].result, 1);
  EXPECT_STREQ(psx_disc_tray_origin_name(log[1].origin), "menu");
  EXPECT_STREQ(psx_disc_tray_result_name(4), "open_failed");
  EXPECT_STREQ(psx_disc_tray_origin_name(9), "unknown");
}

TEST_F(Tray, AModDiscAskedEveryFrameIsTriedOnce) {
  two_discs();
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), 4) << "the image does not open";
  // -1 means that no attempt was made: the repeated request is neither retried nor logged, so the
  // count below stays at 1.
  for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
  EXPECT_EQ(psx_disc_tray_log(nullptr), 1u);
  EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), 2) << "another disc re-arms (beyond the roster)";
  PsxDiscTrayLogEntry log[kDiscTrayLogSize];
  ASSERT_EQ(psx_disc_tray_log(log), 2u);
  EXPECT_EQ(log[0].origin, 6);
  EXPECT_EQ(log[0].requested, 2);
  EXPECT_EQ(log[0].result, 4);
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1) << "not enabled";
  EXPECT_EQ(psx_disc_tray_cycle(5, 3), 2);
}

int s_hook_calls = 0;
int s_hook_disc = 0;
std::string s_hook_path;
// Keeps a copy of the path for the checks after the call. A null path becomes an empty string,
// since a std::string cannot be assigned from null.
void hook(void*, int disc, const char* path) {
  ++s_hook_calls;
  s_hook_disc = disc;
  s_hook_path = path ? path : "";
}

TEST_F(Tray, ChangesCallTheHostHookOnlyForAnotherDisc) {
  const std::string base = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/";
  const std::string one = base + "disc.cue", two = base + "iso_mode1.cue";
  // Mounts the first image so that the drive agrees with the roster, which names disc 1 as
  // mounted. Both images can be opened here, unlike those of two_discs().
  cdrom_init(one.c_str());
  const char* paths[] = {one.c_str(), two.c_str()};
  cdrom_disc_roster_set(paths, 2, 1);
  s_hook_calls = 0;
  psx_disc_tray_set_host_hook(hook, nullptr);
  EXPECT_EQ(psx_disc_tray_cycle(1, 3), 0) << "the disc already mounted";
  EXPECT_EQ(s_hook_calls, 0);
  EXPECT_EQ(psx_disc_tray_cycle(2, 3), 0);
  EXPECT_EQ(s_hook_calls, 1);
  EXPECT_EQ(s_hook_disc, 2);
  EXPECT_EQ(s_hook_path, two);
  EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
  PsxDiscTrayLogEntry log[kDiscTrayLogSize];
  ASSERT_EQ(psx_disc_tray_log(log), 2u);
  // Reinserting disc 1 was logged too, although it skipped the hook, so the change from 1 to 2 is
  // entry 1.
  EXPECT_EQ(log[1].before, 1);
  EXPECT_EQ(log[1].after, 2);
  EXPECT_STREQ(psx_disc_tray_origin_name(log[1].origin), "debug_select");
  cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST_F(Tray, TheFallbackMenu) {
  EXPECT_EQ(psx_runtime_menu_model()->desc.item_count, 3u) << "without a host table: three items";
  EXPECT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_STREQ(psx_runtime_menu_mounted_text(), "No disc roster configured");
  EXPECT_EQ(psx_runtime_menu_select_disc(0), 0) << "discs start at 1";
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  EXPECT_STREQ(psx_runtime_menu_status(), "Disc changes are unavailable in this game mode.");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_LT(px[0] >> 24, 255u) << "the game shows dimmed through the backdrop";
  EXPECT_GT(px[0] >> 24, 0u);
  // Disabling the fallback closes the open menu and also refuses to open it again.
  psx_runtime_menu_set_fallback_enabled(0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  psx_runtime_menu_set_fallback_enabled(1);

  two_discs();
  psx_runtime_menu_init();
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_STREQ(psx_runtime_menu_mounted_text(), "Mounted: Disc 1");
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
  // Disc 2 could be selected because its number is in the roster; the missing image shows only
  // when it is inserted.
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  EXPECT_STREQ(psx_runtime_menu_status(), "Could not open that disc. Check its image files and try again.");
}

}  // namespace
