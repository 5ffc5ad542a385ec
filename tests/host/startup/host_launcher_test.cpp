// The launcher hand-off of program entry: the value conversions between the
// run-time's settings and the launcher's record, the --netplay-query
// answers, a netplay match started in the launcher, and the first
// session's disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/user_settings.h"
#include "host/startup/host_launcher.h"
#include "host/session/host_shutdown.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_state.h"
#include "host/host_test_util.h"
#include "launcher/start_refusal.h"
#include "input/host_input.h"
#include "menu/host_menu.h"
#include "net/game/psx_netplay_config.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"

namespace fs = std::filesystem;
using host_test::TempDir;
using host_test::write_file;

namespace {

const fs::path kDisc = fs::path(KESTRALON_TEST_BINARY_DIR) / "fixtures/disc/basic";

TEST(LauncherConversions, WindowScaleDeadzoneAndVsync) {
  const std::pair<int, int> scales[] = {{960, 3}, {1920, 4}, {1280, 4}, {300, 1}, {640, 2}};
  for (const auto& [width, scale] : scales) EXPECT_EQ(launcher_window_scale(width), scale) << width;
  EXPECT_EQ(launcher_deadzone_percent(3277), 10);
  EXPECT_EQ(host_deadzone_from_percent(10), 3276u);
  EXPECT_EQ(launcher_deadzone_percent(0), 0);
  EXPECT_EQ(launcher_deadzone_percent(32767), 100);
  // vsync 1 on, 0 off, -1 adaptive, 2 variable refresh and back.
  const std::pair<int, int> vsync[] = {{1, 1}, {0, 2}, {-1, 3}, {2, 4}};
  for (const auto& [host, code] : vsync) {
    EXPECT_EQ(launcher_vsync_code(host), code);
    int back = 99;
    ASSERT_TRUE(host_vsync_from_code(code, &back));
    EXPECT_EQ(back, host);
  }
  int untouched = 7;
  EXPECT_FALSE(host_vsync_from_code(5, &untouched));
  EXPECT_FALSE(host_vsync_from_code(0, &untouched));
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(launcher_aspect_code(21, 9), 2);
  EXPECT_EQ(launcher_aspect_code(16, 9), 1);
  EXPECT_EQ(launcher_aspect_code(4, 3), 0);
}

TEST(LauncherConversions, PadHotkeysComingBackAreValidatedAgainstTheTitleDefaults) {
  g_player_title_select_allowed = 1;
  g_title_direct_shortcut = g_title_direct_button = -1;
  // rewind (0) and the fast-forward toggle (3).
  const struct {
    int32_t value;
    int k;
    uint32_t want;
  } cases[] = {
      {50, 0, 1272}, {111, 0, 111}, {1001, 0, 1001}, {1000, 0, 1272}, {-1, 0, 1272},
      {0, 0, 0},     {50, 3, 0},    {26, 1, 26},     {27, 1, 2040},   {99, 2, 1528},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_pad_hotkey_from_launcher(c.value, c.k), c.want) << c.value << " for shortcut " << c.k;
  // The title's direct shortcut takes its direct button as the default.
  g_title_direct_shortcut = 0;
  g_title_direct_button = 4;
  EXPECT_EQ(host_pad_hotkey_from_launcher(50, 0), 1000u + (1u << 4));
  g_player_title_select_allowed = 0;
  EXPECT_EQ(host_pad_hotkey_from_launcher(50, 2), 0u);
  g_player_title_select_allowed = 1;
  g_title_direct_shortcut = g_title_direct_button = -1;
}

// skip_launcher reaches the launcher's record, and the player's choice comes
// back into the settings file when the launcher is left.
TEST(LauncherConversions, SkipLauncherGoesToTheLauncherAndBackIntoTheSettingsFile) {
  TempDir dir;
  const std::string argv0 = (dir / "kestralon").string();
  const StartupPlayerValues kept = g_startup_player;
  for (const bool skip : {false, true}) {
    g_startup_player.skip_launcher = skip;
    ZelvarLauncherCSettings record{};
    launcher_settings_fill(&record, "", argv0.c_str());
    EXPECT_EQ(record.skip_launcher, skip ? 1 : 0);
    record.skip_launcher = skip ? 0 : 1;  // the player turns it over
    KestralonV4::UserSettings settings;
    launcher_settings_convert_back(record, settings, argv0.c_str());
    const KestralonV4::UserSettings stored = KestralonV4::load_user_settings(dir / "settings.toml");
    EXPECT_TRUE(stored.has_skip_launcher);
    EXPECT_EQ(stored.skip_launcher, !skip);
  }
  g_startup_player = kept;
}

// The gamepad the player picked for a seat in the launcher comes back as its
// number (gamepad sources only) and is the pad the seat prefers at the
// session start; any other source, or no pad picked, prefers none.
TEST(LauncherConversions, TheGamepadPickedForASeatComesBackForTheSession) {
  TempDir dir;
  const std::string argv0 = (dir / "kestralon").string();
  const StartupPlayerValues kept = g_startup_player;
  ZelvarLauncherCSettings record{};
  launcher_settings_fill(&record, "", argv0.c_str());
  record.input_source[0] = 2;
  record.gamepad_slot[0] = 3;  // the pad of SDL instance 1
  record.input_source[1] = 1;
  record.gamepad_slot[1] = 4;  // left over from a gamepad the seat no longer uses
  KestralonV4::UserSettings settings;
  launcher_settings_convert_back(record, settings, argv0.c_str());
  EXPECT_EQ(g_startup_player.gamepad_number[0], 3);
  EXPECT_EQ(g_startup_player.gamepad_number[1], 0);
  EXPECT_EQ(host_seat_gamepad_from_launcher(3), 1);
  EXPECT_EQ(host_seat_gamepad_from_launcher(2), 0);
  EXPECT_EQ(host_seat_gamepad_from_launcher(0), -1);
  record.gamepad_slot[0] = 0;  // a gamepad, any one
  launcher_settings_convert_back(record, settings, argv0.c_str());
  EXPECT_EQ(g_startup_player.gamepad_number[0], 0);
  g_startup_player = kept;
}

// A relaunch after a generate or rebuild hands the built product the disc
// the launcher returned, else the disc it was shown, whether that came from
// --disc, the settings or disc.cfg.
TEST(LauncherConversions, ARelaunchHandsOnTheDiscTheLauncherChoseOrWasShown) {
  const struct {
    const char* returned;
    std::string shown, disc;
  } cases[] = {
      {"/discs/picked.cue", "/discs/shown.cue", "/discs/picked.cue"},
      {"", "/discs/remembered.cue", "/discs/remembered.cue"},
      {nullptr, "/discs/remembered.cue", "/discs/remembered.cue"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_relaunch_disc(c.returned, c.shown), c.disc) << c.shown;
}

TEST(NetplayQueryAnswer, IdentityUnknownAndSettle) {
  ZelvarLauncherCSettings settings{};
  // No disc at all: an empty fingerprint and not ok. The ready message
  // offers Open BIOS (no BIOS file is set), the start carries the caps.
  const std::string identity = netplay_query_answer(R"({"handoff_query":"identity","handoff_disc":""})", "", settings);
  EXPECT_EQ(identity.rfind("{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"\"},"
                           "\"disc_ok\":false,\"disc_detail\":\"\",\"ready\":{\"op\":\"set_ready\",\"ready\":true,"
                           "\"bios_offer\":{\"v\":1,\"prefer\":\"openbios\",\"can_openbios\":true,\"can_scph1001\":false,"
                           "\"retail_crc\":\"\"}},\"start\":{\"op\":\"start\",\"match_caps\":{\"v\":1,",
                           0),
            0u)
      << identity;
  EXPECT_EQ(identity.substr(identity.size() - 4), "}}}\n");
  EXPECT_EQ(netplay_query_answer(R"({"handoff_query":"other"})", "", settings),
            "{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1,\"error\":\"unknown query\"}\n");
  EXPECT_EQ(netplay_query_answer("not json", "", settings),
            "{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1,\"error\":\"unknown query\"}\n");
  // No lobby: a settle cannot restore the room and says why.
  const std::string settle = netplay_query_answer(R"({"handoff_query":"settle"})", "", settings);
  EXPECT_EQ(settle.rfind("{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1,\"error\":\"", 0), 0u) << settle;
  EXPECT_EQ(settle.substr(settle.size() - 2), "}\n");
  // A room restored from the record settles Open BIOS (the host offers
  // nothing else) and answers the start with it.
  const std::string room = netplay_query_answer(
      R"({"handoff_query":"settle","handoff_player_id":"G1","handoff_seat":{"op":"joined","lobby_id":"R1",)"
      R"("host_player_id":"H1","slots":[{"slot":0,"player_id":"H1","bios_offer":{"v":1,"prefer":"openbios"}},)"
      R"({"slot":1,"player_id":"G1"}]}})",
      "", settings);
  EXPECT_NE(room.find("\"session_bios\":\"openbios\""), std::string::npos) << room;
  EXPECT_EQ(room.find("\"error\""), std::string::npos) << room;
  // The current disc answers when the query names none.
  const std::string current =
      netplay_query_answer(R"({"handoff_query":"identity"})", (kDisc / "disc.cue").string(), settings);
  EXPECT_NE(current.find("\"disc_ok\":true"), std::string::npos) << current;
  EXPECT_EQ(ae_np_json_escaped("a\"b\\c\n\x01\xc3\xa9"), "\"a\\\"b\\\\c  \xc3\xa9\"");
  // Without a room nobody offers a card for seat 1.
  EXPECT_FALSE(netplay_guest_memcard_decision(true));
  EXPECT_FALSE(netplay_guest_memcard_decision(false));
}

class NetplayLaunch : public ::testing::Test {
 protected:
  NetplayLaunch() {
    psx_netplay_config_defaults(&choices_.netplay);
    launch_.valid = 1;
    launch_.slot = 1;
    launch_.input_player = -1;
    std::snprintf(launch_.bind, sizeof launch_.bind, "0.0.0.0:7001");
    std::snprintf(launch_.peer, sizeof launch_.peer, "127.0.0.1:7000");
    launch_.session_id = 77;
    launch_.input_delay = 3;
    launch_.prediction = 8;
    launch_.occupied_mask = 3;
    launch_.rollback = 1;
    for (int& p : launch_.port_of_slot) p = 5;
    g_netplay_from_lobby = 0;
  }
  ~NetplayLaunch() override { g_netplay_from_lobby = 0; }
  StartChoices choices_;
  ZelvarLauncherCNetplayLaunch launch_{};
};

TEST_F(NetplayLaunch, PlayTurnsTheRecordIntoTheSessionsNetplayConfiguration) {
  testing::internal::CaptureStdout();
  host_apply_netplay_launch(launch_, true, choices_);
  const std::string out = testing::internal::GetCapturedStdout();
  const PsxNetplayConfig& n = choices_.netplay;
  EXPECT_EQ(n.enabled, 1u);
  EXPECT_EQ(n.slot, 1);
  EXPECT_EQ(n.input_delay, 3);
  EXPECT_EQ(n.prediction, 8);
  EXPECT_EQ(n.session_id, 77u);
  EXPECT_EQ(n.mode, 1u);
  EXPECT_STREQ(n.bind, "0.0.0.0:7001");
  EXPECT_STREQ(n.peer, "127.0.0.1:7000");
  // No port map in force: every session slot has no room seat.
  for (int p : n.port_of_slot) EXPECT_EQ(p, -1);
  // Neither players nor seats in the record: the configured two seats.
  EXPECT_EQ(n.seats, 2);
  EXPECT_EQ(n.players, 2);
  EXPECT_EQ(g_netplay_from_lobby, 1);
  EXPECT_EQ(out, "kestralon: launcher netplay slot=1 slots=2 mask=0x3 bind=0.0.0.0:7001 peer=127.0.0.1:7000 "
                 "session=77\n");
}

TEST_F(NetplayLaunch, SeatsFollowTheRecordAndAreCapped) {
  const struct {
    int players, seats, slot, host_spectates, want_seats, want_players;
  } cases[] = {
      {4, 0, 0, 0, 2, 4},  // players above two, capped at two seats
      {0, 3, 0, 1, 3, 3},  // a spectating host allows a third seat
      {0, 0, 2, 1, 3, 3},  // the slot does not fit two seats
      {0, 0, 5, 0, 2, 2},  // ... but no more than the cap
      {1, 1, 0, 0, 2, 1},  // too few: the configured seats
  };
  for (const auto& c : cases) {
    launch_.players = c.players;
    launch_.seats = c.seats;
    launch_.slot = c.slot;
    launch_.host_spectates = c.host_spectates;
    launch_.port_map_valid = 1;
    testing::internal::CaptureStdout();
    host_apply_netplay_launch(launch_, true, choices_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(choices_.netplay.seats, c.want_seats) << c.players << "/" << c.seats << "/" << c.slot;
    EXPECT_EQ(choices_.netplay.players, c.want_players) << c.players << "/" << c.seats << "/" << c.slot;
    EXPECT_EQ(choices_.netplay.port_of_slot[8], 5);
  }
}

// A launch record handed over by the lobby (the hand-off) is read once: the
// match it starts is the lobby's, and the hand-off ends with it, so a later
// match from this process's own launcher is not taken for one.
TEST_F(NetplayLaunch, TheHandOffEndsOnceItsLaunchIsRead) {
  const bool was = psx_lobby_handoff_active();
  psx_lobby_handoff_set_for_tests(true);
  testing::internal::CaptureStdout();
  host_apply_netplay_launch(launch_, true, choices_);
  EXPECT_EQ(g_netplay_from_lobby, 0) << "the hand-off's match";
  EXPECT_FALSE(psx_lobby_handoff_active());
  host_apply_netplay_launch(launch_, true, choices_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_netplay_from_lobby, 1) << "the launcher's own match after it";
  psx_lobby_handoff_set_for_tests(was);
}

TEST_F(NetplayLaunch, NoRecordOrNoPlayLeavesNetplayOff) {
  host_apply_netplay_launch(launch_, false, choices_);
  EXPECT_EQ(choices_.netplay.enabled, 0u);
  launch_.valid = 0;
  g_netplay_from_lobby = 1;
  host_apply_netplay_launch(launch_, true, choices_);
  EXPECT_EQ(choices_.netplay.enabled, 0u);
  EXPECT_EQ(g_netplay_from_lobby, 0);
}

TEST(SessionDisc, OnlyADiscTheCheckAcceptedCountsAsVerified) {
  g_startup_game = StartupGameValues();
  TempDir dir;
  const std::string argv0 = (dir.path() / "kestralon").string();
  StartChoices c;
  c.disc_path = (kDisc / "disc.cue").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_fix_session_disc(c, argv0.c_str(), ""), -1);
  EXPECT_TRUE(c.disc_verified);
  // The choice is kept as it was made, beside the image derived from it.
  EXPECT_EQ(c.disc_selected, (kDisc / "disc.cue").string());
  // A named disc that cannot be read is kept for the mount to refuse, but it
  // was never verified.
  c.disc_path = (dir.path() / "missing.cue").string();
  EXPECT_EQ(host_fix_session_disc(c, argv0.c_str(), ""), -1);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c.disc_path.has_value());
  EXPECT_EQ(fs::path(*c.disc_path).filename(), "missing.cue");
  EXPECT_FALSE(c.disc_verified);
}


// The session BIOS a match settled on becomes the BIOS named for the session
// (the player's own choice stays as it was). A retail one that cannot be
// found refuses the first session with its record; on a rematch it ends the
// program with status 1 and leaves the first session's record alone.
TEST(MatchSessionBios, TheSettledBiosIsTheSessionsAndAMissingRetailOneEndsTheStart) {
  TempDir dir;
  // The shared BIOS store is an empty folder of the test's own.
  const char* was = std::getenv("KESTRALON_BIOS_DIR");
  const std::string kept = was ? was : "";
  setenv("KESTRALON_BIOS_DIR", dir.path().c_str(), 1);
  const std::string argv0 = (dir.path() / "kestralon").string();
  auto settle = [](const char* token, uint32_t crc) {
    std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", token);
    g_lnch_session_bios_crc = crc;
  };
  StartChoices c;
  c.netplay.enabled = 1;
  c.bios_path.clear();

  settle("scph1001", 0x12345678u);
  psx_start_refusal_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_match_session_bios(c, argv0.c_str(), true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: rematch session BIOS scph1001 (crc 12345678) required but no validated dump \u2014 aborting\n");
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(host_match_session_bios(c, argv0.c_str(), false), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("kestralon: session BIOS scph1001 (crc 12345678) required but no validated dump found \u2014 "
                      "aborting launch (mixed BIOS images would desync)\n",
                      0),
            0u)
      << err;
  ASSERT_NE(psx_start_refusal_kind(), nullptr);
  EXPECT_STREQ(psx_start_refusal_kind(), "netplay_session_bios");
  EXPECT_EQ(c.netplay.enabled, 0u);
  EXPECT_STREQ(g_lnch_session_bios, "");
  psx_start_refusal_reset();

  c.netplay.enabled = 1;
  for (const bool rematch : {true, false}) {
    settle("openbios", 0);
    c.bios_given = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_match_session_bios(c, argv0.c_str(), rematch), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              rematch ? "kestralon: rematch session BIOS = Open BIOS (preference unchanged)\n"
                      : "kestralon: netplay session BIOS = Open BIOS (match only; preference unchanged)\n");
    EXPECT_TRUE(c.bios_given);
    EXPECT_FALSE(c.bios_path.empty());
  }
  settle("", 0);
  if (was)
    setenv("KESTRALON_BIOS_DIR", kept.c_str(), 1);
  else
    unsetenv("KESTRALON_BIOS_DIR");
}

}  // namespace
