// The disc a save state needs: mounted from the roster when it is one of the
// game's discs, refused with a reason otherwise.
#include <gtest/gtest.h>

#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "disc/disc_roster.h"
#include "menu/psx_savestate_menu.h"

namespace {

TEST(MountDisc, RosterDiscsAndRefusals) {
  const std::string base = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/";
  const std::string one = base + "disc.cue", two = base + "iso_mode1.cue";
  cdrom_init(one.c_str());
  const char* paths[] = {one.c_str(), two.c_str(), "/nonexistent/disc3.cue"};
  cdrom_disc_roster_set(paths, 3, 1);
  g_disc_serials.clear();
  char message[200];
  EXPECT_EQ(psx_frontend_savestate_mount_disc(4, message, sizeof message), 0);
  EXPECT_STREQ(message, "it is not a disc of this game");
  EXPECT_EQ(psx_frontend_savestate_mount_disc(0, message, sizeof message), 0);
  EXPECT_EQ(psx_frontend_savestate_mount_disc(3, message, sizeof message), 0);
  EXPECT_STREQ(message, "its image was not found");
  g_disc_serials = {"", "", "SLUS-00001"};
  EXPECT_EQ(psx_frontend_savestate_mount_disc(3, message, sizeof message), 0);
  EXPECT_STREQ(message, "its image (SLUS-00001) was not found");
  g_disc_serials.clear();
  EXPECT_EQ(psx_frontend_savestate_mount_disc(2, message, sizeof message), 1);
  EXPECT_STREQ(message, "");
  psx_frontend_savestate_mount_result(2, 0);  // the load failed: the old image returns
  cdrom_disc_roster_set(nullptr, 0, 0);
}

}  // namespace
