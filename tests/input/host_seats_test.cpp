// Player seats on SDL's virtual gamepads: which pad a seat opens, wheels,
// hot-plug, adoption by a keyboard seat, and the launcher's device codes.
#include <gtest/gtest.h>

#include <string>

#include "input/host_input_test_util.h"

namespace {

using host_input_test::HostInputTest;

// The tests drive the seats along one path: set_player_device records a choice, open_player or
// refresh_player_devices turns it into an open pad, and the outcome is read back from g_players
// and the serial port. Hot-plug tests change the virtual pads and then call drain_host_events,
// during which the seats react. Seats, port and event queue are shared globals, so the fixture
// resets them before and after a test. The launcher code test at the end works on plain arguments
// and needs none of that state.
class Seats : public HostInputTest {};

TEST_F(Seats, DeviceTexts) {
  PlayerInput seat;
  struct Case {
    const char* text;
    int32_t kind;
    const char* guid;
  } cases[] = {{"  Gamepad ", kPlayerGamepad, ""}, {"", kPlayerNone, ""},          {"NONE", kPlayerNone, ""},
               {"Keyboard", kPlayerKeyboard, ""}, {"mouse", kPlayerMouse, ""},    {"GunCon", kPlayerGuncon, ""},
               {"auto", kPlayerGamepad, ""},      {"controller", kPlayerGamepad, ""},
               {" 030000005e0400008e02000010010000 ", kPlayerGamepad, "030000005e0400008e02000010010000"}};
  for (const Case& c : cases) {
    // Set again for every case, so the check below proves that the call clears the flag rather
    // than finding it clear already.
    seat.adopted = 1;
    set_player_device(&seat, c.text, 3);
    EXPECT_EQ(seat.kind, c.kind) << c.text;
    EXPECT_STREQ(seat.device_guid, c.guid) << c.text;
    EXPECT_EQ(seat.pad_mode, 3);
    EXPECT_EQ(seat.adopted, 0);
  }
  // An overlong text is cut, not refused: of these 60 characters the seat keeps 39.
  set_player_device(&seat, std::string(60, 'f').c_str(), 1);
  EXPECT_EQ(std::string(seat.device_guid), std::string(39, 'f'));
}

TEST_F(Seats, AnyGamepadOrTheOneItsGuidNames) {
  const int32_t first = attach("Pad One", 0x045E, 0x028E);
  const int32_t second = attach("Pad Two", 0x054C, 0x0CE6);
  PsxSdlJoystickInfo info[4];
  ASSERT_EQ(psx_sdl_joysticks(info, 4), 2);
  // Looked up by instance, so the test does not depend on the order in which the pads are listed.
  const std::string second_guid = info[1].instance == second ? info[1].guid : info[0].guid;

  set_player_device(&g_players[0], "Gamepad", 1);
  open_player(&g_players[0], 0);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance, first);
  EXPECT_EQ(g_players[0].preferred_instance, first);
  // "Gamepad" leaves the seat's GUID empty; opening fills in that of the pad it picked.
  EXPECT_EQ(g_players[0].device_guid, std::string(info[0].instance == first ? info[0].guid : info[1].guid));
  close_player(&g_players[0]);

  // A GUID text (any letter case) opens that pad and keeps SDL's text.
  std::string upper = second_guid;
  // toupper is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set_player_device(&g_players[0], upper.c_str(), 1);
  open_player(&g_players[0], 0);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance, second);
  EXPECT_EQ(std::string(g_players[0].device_guid), second_guid);
  // The other seat never takes a pad that is open for this one.
  set_player_device(&g_players[1], "gamepad", 1);
  // Seat index 0 still holds the second pad, which leaves only the first one for this seat.
  open_player(&g_players[1], 1);
  EXPECT_EQ(g_players[1].instance, first);
}

TEST_F(Seats, ASteamVirtualPadLosesToAPhysicalOne) {
  const int32_t steam = attach("Steam Virtual Gamepad", 0x28DE, 0x1102);
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  EXPECT_EQ(g_players[0].instance, steam);  // alone, it is opened
  close_player(&g_players[0]);
  // The virtual pad stays attached and arrived earlier, so the physical pad has to win by
  // preference, not by being alone or first.
  const int32_t physical = attach("Physical Pad", 0x045E, 0x0B12);
  set_player_device(&g_players[0], "gamepad", 1);  // any pad again
  // The earlier open recorded the virtual pad's instance here. Unless it is cleared, along with
  // the GUID that the call above empties, the seat would still ask for that pad.
  g_players[0].preferred_instance = -1;
  open_player(&g_players[0], 0);
  EXPECT_EQ(g_players[0].instance, physical);
}

TEST_F(Seats, AWheelPresentsAJogcon) {
  EXPECT_TRUE(psx_controller_name_is_wheel("Logitech g29 Driving Force Racing Wheel"));
  EXPECT_TRUE(psx_controller_name_is_wheel("FANATEC CSL"));
  EXPECT_FALSE(psx_controller_name_is_wheel("Wireless Controller"));
  EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
  attach("Logitech G29 Racing Wheel", 0x046D, 0xC24F);
  set_player_device(&g_players[0], "gamepad", 1);
  // The detection line is printed during the refresh, so the capture has to start before it.
  testing::internal::CaptureStdout();
  refresh_player_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].wheel, 1);
  EXPECT_NE(out.find("kestralon runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(sio_get_pad_analog(0), static_cast<int>(SioPadType::jogcon));
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_FALSE(live_pad_mode(0));
}

TEST_F(Seats, PullingSeatTwosPadReopensBothSeats) {
  attach("Seat One Pad");
  const int32_t two = attach("Seat Two Pad", 0x054C, 0x09CC);
  set_player_device(&g_players[0], "gamepad", 1);
  set_player_device(&g_players[1], "gamepad", 1);
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  ASSERT_EQ(g_players[1].instance, two);
  const int32_t one = g_players[0].instance;
  // Drops the arrivals queued by the two attaches, so that the drain below answers to the removal
  // alone.
  psx_sdl_test_flush_events();
  ASSERT_TRUE(psx_sdl_test_detach_pad(two));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(drain_host_events());
  const std::string out = testing::internal::GetCapturedStdout();
  // Seat one's pad was never pulled. The capture began after the first refresh, so an opening line
  // for slot 1 here shows that the drain reopened that seat too.
  EXPECT_NE(out.find("kestralon runtime: opened controller for slot 1 (instance " + std::to_string(one) + "): "),
            std::string::npos)
      << out;
  EXPECT_EQ(g_players[0].instance, one);
  EXPECT_EQ(g_players[1].gamepad, nullptr);
  // The seat loses its pad but keeps its gamepad setting, unlike an adopted seat, which goes back
  // to the keyboard.
  EXPECT_EQ(g_players[1].kind, kPlayerGamepad);
}

TEST_F(Seats, AKeyboardSeatAdoptsAPadAndReturnsItOnUnplug) {
  set_player_device(&g_players[0], "keyboard", 1);
  set_player_device(&g_players[1], "none", 1);
  refresh_player_devices();
  EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);  // nothing to adopt
  const int32_t pad = attach("Adopted Pad");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(drain_host_events());  // the pad's arrival
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].kind, kPlayerGamepad);
  // This flag tells a borrowed pad from a configured one; the unplug below relies on it to restore
  // the keyboard kind.
  EXPECT_EQ(g_players[0].adopted, 1);
  EXPECT_NE(out.find("kestralon runtime: keyboard seat 1 adopted controller (instance " + std::to_string(pad) +
                     "); keyboard binds stay live\n"),
            std::string::npos)
      << out;
  // The keyboard binds stay live beside the pad.
  press_key("X", true);
  PsxNetPad p{};
  ASSERT_TRUE(capture_pad_slot_view(0, &p, false, false));
  // Pad words are active low: X is bound to Cross, bit 14, so 0xFFFF with 0x4000 cleared gives
  // 0xBFFF.
  EXPECT_EQ(p.buttons, 0xBFFF);
  press_key("X", false);
  ASSERT_TRUE(psx_sdl_test_detach_pad(pad));
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);
  EXPECT_EQ(g_players[0].adopted, 0);
  EXPECT_EQ(g_players[0].gamepad, nullptr);
}

TEST_F(Seats, RefreshPushesThePadProfile) {
  set_player_device(&g_players[0], "keyboard", 3);  // NeGcon setting
  set_player_device(&g_players[1], "none", 1);
  refresh_player_devices();
  EXPECT_EQ(sio_get_pad_analog(0), static_cast<int>(SioPadType::negcon));
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[0], 128);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  // Written straight to the seat, so the serial port learns of it through the next refresh.
  g_players[0].pad_mode = 2;
  g_controller_mode_locked = 1;  // not live: the setting decides
  refresh_player_devices();
  EXPECT_EQ(sio_get_pad_analog(0), static_cast<int>(SioPadType::digital));
  EXPECT_EQ(sio_get_pad_config_capable(0), 0);
}

TEST(LauncherDevices, Codes) {
  using KestralonV4::launcher_device_from_source;
  using KestralonV4::launcher_source_from_device;
  EXPECT_EQ(launcher_source_from_device(" Keyboard ", true, true), 1);
  // The first flag gates the mouse and the second the GunCon; a device whose flag is off reads as
  // code 0.
  EXPECT_EQ(launcher_source_from_device("mouse", false, true), 0);
  EXPECT_EQ(launcher_source_from_device("mouse", true, true), 3);
  EXPECT_EQ(launcher_source_from_device("guncon", true, false), 0);
  EXPECT_EQ(launcher_source_from_device("auto", true, true), 2);
  EXPECT_EQ(launcher_source_from_device("", true, true), 0);
  EXPECT_EQ(launcher_device_from_source(2, "030000005E0400008E02 ", true, true), "030000005E0400008E02");
  EXPECT_EQ(launcher_device_from_source(2, "auto", true, true), "auto");
  EXPECT_EQ(launcher_device_from_source(2, "keyboard", true, true), "gamepad");
  // With its flag off, a GunCon seat shows as code 0, so turning 0 back into text keeps "guncon"
  // instead of losing the setting. With the flag on, as in the next line, 0 really means none.
  EXPECT_EQ(launcher_device_from_source(0, "guncon", true, false), "guncon");
  EXPECT_EQ(launcher_device_from_source(0, "guncon", true, true), "none");
  EXPECT_EQ(launcher_device_from_source(3, "keyboard", true, true), "mouse");
  EXPECT_EQ(launcher_device_from_source(4, "mouse", false, false), "mouse");
  EXPECT_EQ(launcher_device_from_source(1, "mouse", true, true), "keyboard");
}

}  // namespace
