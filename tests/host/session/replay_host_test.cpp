// The host's side of replays: the settings text a replay carries and what
// applying it reports, the mods fingerprint, the replay slot base beside the
// save states and the replays folder.
#include <gtest/gtest.h>

#include <string>

#include "host/session/replay_host_adapter.h"
#include "host/host_test_util.h"
#include "input/sio.h"
#include "state/replay_host.h"
#include "state/savestate.h"

namespace {

TEST(ReplayHost, ASettingsTextAppliesAndReportsWhatItCannotMatch) {
  sio_init();
  char text[4097];
  replay_host_settings_capture(text, sizeof text);
  const std::string captured = text;
  for (const char* key : {"cd_speed=", "p1_connected=", "mods=none\n", "p1_analog=", "p2_analog=",
                          "game_entry_low_ram=kept\n", "low_ram_stores=all\n"})
    EXPECT_NE(captured.find(key), std::string::npos) << key << "\n" << captured;
  char report[512];
  replay_settings_apply_text(captured.c_str(), report, sizeof report);
  EXPECT_STREQ(report, "");
  // Unknown keys, another run's mods and other low-RAM stores, in text order.
  replay_settings_apply_text("foo=1\nmods=abc\nno equals sign\nlow_ram_stores=some\n", report, sizeof report);
  EXPECT_STREQ(report, "foo, enabled mods, low_ram_stores");
  // An analog request for a pad that is analog already leaves it alone; 2
  // switches a digital pad to analog with centred sticks.
  sio_set_pad_analog(0, 0, 128, 128, 128, 128);
  replay_settings_apply_text("p1_analog=2\n", nullptr, 0);
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  replay_settings_apply_text("p1_analog=0\np2_connected=0\n", nullptr, 0);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  EXPECT_EQ(replay_mods_fingerprint(), "none");
}

TEST(ReplayHost, SlotsLieBesideTheSaveStatesAndReplaysUnderTheRoot) {
  host_test::TempDir dir;
  savestate_reset();
  char folder[1024], base[128];
  EXPECT_FALSE(replay_host_slot_base(folder, sizeof folder, base, sizeof base));
  savestate_configure(dir.path().c_str(), 0x1234, 0x80010000u, "scph1001", 0);
  ASSERT_TRUE(replay_host_slot_base(folder, sizeof folder, base, sizeof base));
  EXPECT_EQ(std::string(folder), (dir.path() / "scph1001").string());
  EXPECT_STREQ(base, "replay_80010000");
  EXPECT_EQ(replay_host_export_dir(), dir.path().string() + "/replays");
  EXPECT_EQ(replay_host_disc_serial(), "replay");
  savestate_reset();
}

}  // namespace
