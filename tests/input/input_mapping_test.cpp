// The pad mapping file: its default text, source lists, sections and the
// controller switches, and a seat's gamepad turned into a pad word and stick
// bytes (on virtual gamepads).
#include <gtest/gtest.h>

#include <string>

#include "input/host_input_test_util.h"
#include "input/psx_stick.h"
#include "support/test_files.h"

namespace {

using host_input_test::HostInputTest;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string data_dir;
std::string input_dir(const char*) { return data_dir; }
std::string user_dir() { return data_dir; }

TEST(InputIni, AMissingFileIsWrittenAsTheShippedDefault) {
  test_files::TempDir dir("inputini");
  data_dir = dir.path().string();
  InputHostLink link{};
  link.input_dir = input_dir;
  link.user_data_dir = user_dir;
  input_host_link_install(&link);
  load_input_config("/nowhere/kestralon");
  input_host_link_install(nullptr);
  const std::string written = read_file(dir / "input.ini");
  EXPECT_EQ(written, kInputIniDefaultText);
  EXPECT_EQ(written, read_file(std::filesystem::path(KESTRALON_TEST_SOURCE_DIR) / "data/input.ini"));
  // The comment keeps its U+2212 minus sign.
  EXPECT_NE(written.find("append +/\xE2\x88\x92;"), std::string::npos);
  // The keyboard binds are initialised beside it.
  EXPECT_TRUE(std::filesystem::exists(dir / "keybinds.ini"));
}

TEST(InputIni, SourceLists) {
  using S = ControllerSource;
  struct Case {
    const char* text;
    std::vector<S> sources;
  } cases[] = {
      {"a, rt", {{1, 0}, {2, 5}}},
      {"lefttrigger-", {{3, 4}}},
      {"leftx", {}},
      {"leftx-", {{3, 0}}},
      {"lefty+, lsup", {{2, 1}, {3, 1}}},
      {" Back , VIEW,select", {{1, 4}, {1, 4}, {1, 4}}},
      {"none, disabled, , bogus", {}},
      {"a+", {{1, 0}}},  // a direction on a button is ignored
      {"dpadup,dpright,misc1,paddle2", {{1, 11}, {1, 14}, {1, 15}, {1, 17}}},
      {"rightx\xE2\x88\x92", {}},  // only ASCII signs carry a direction
      {"+", {}},
      {"righttrigger", {{2, 5}}},
      {"rsleft,lb,r1", {{3, 2}, {1, 9}, {1, 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.sources) << c.text;
}

TEST(InputIni, ControllerSectionAndDeviceSections) {
  input_config_parse("[controller]\ndeadzone = 99999\n");
  EXPECT_EQ(controller_deadzone, 32767);
  input_config_parse("[controller]\ndeadzone = -5\n");
  EXPECT_EQ(controller_deadzone, 0);
  input_config_parse("[controller]\ndeadzone =  +1234abc ; comment\n");
  EXPECT_EQ(controller_deadzone, 1234);

  // A device section before [mapping] copies the defaults, not the later lines.
  input_config_parse("[mapping.ABCDEF]\nsquare = y\n[mapping]\ncross = b\n[mapping.abcdef]\ncircle = x\n");
  const ControllerMapping* dev = controller_mapping_for_guid("abcdef");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ((*dev)[4].sources, (std::vector<ControllerSource>{{1, 0}}));  // cross stays a
  EXPECT_EQ((*dev)[6].sources, (std::vector<ControllerSource>{{1, 3}}));
  EXPECT_EQ((*dev)[5].sources, (std::vector<ControllerSource>{{1, 2}}));
  EXPECT_EQ(controller_map[4].sources, (std::vector<ControllerSource>{{1, 1}}));
  EXPECT_EQ(controller_mapping_for_guid("ABCDEF"), dev);
  input_config_parse("[mapping.]\ncross = y\n");
  EXPECT_EQ(controller_map[4].sources, (std::vector<ControllerSource>{{1, 0}}));

  // enabled = off empties every mapping, wherever the line is.
  input_config_parse("[mapping.aa]\ncross = b\n[controller]\nenabled = off\n[mapping]\nup = a\n");
  for (const PsxButtonMap& e : controller_map) EXPECT_TRUE(e.sources.empty()) << e.name;
  for (const PsxButtonMap& e : *controller_mapping_for_guid("aa")) EXPECT_TRUE(e.sources.empty()) << e.name;
  input_config_parse("[controller]\nenabled = maybe\n");
  EXPECT_FALSE(controller_map[0].sources.empty());
}

TEST(StickConversion, Cases) {
  struct Case {
    int x, y, dz, anti;
    uint8_t bx, by;
  } cases[] = {
      {32767, 0, 3277, 0, 255, 128},  {3000, 0, 3277, 0, 128, 128},   {-32768, 0, 0, 0, 0, 128},
      {0, 32767, 3277, 0, 128, 255},  {20000, 0, 32767, 0, 128, 128}, {0, 0, 0, 0, 128, 128},
      {3278, 0, 3277, 0, 128, 128},   {3278, 0, 3277, 16384, 192, 128}, {-32768, -32768, 3277, 0, 37, 37},
      {65535, 0, 0, 0, 127, 128},  // a signed 16-bit -1
  };
  for (const Case& c : cases) {
    uint8_t bx = 0, by = 0;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &bx, &by);
    EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
  }
  EXPECT_EQ(psx_stick_axis_to_byte(32767, 3277, 0), 255);
  EXPECT_EQ(psx_stick_axis_to_byte(100, 3277, 0), 128);
}

class Mapping : public HostInputTest {
 protected:
  void SetUp() override {
    HostInputTest::SetUp();
    pad = attach("Mapping Pad");
    set_player_device(&g_players[0], "gamepad", 1);
    g_players[0].deadzone = 3277;
    open_player(&g_players[0], 0);
    ASSERT_NE(g_players[0].gamepad, nullptr);
  }
  uint16_t word(bool analog) { return pad_buttons_for(g_players[0], 1, analog); }
  int32_t pad = -1;
};

TEST_F(Mapping, TheFilesEdgeCases) {
  // cross = a, rt: the south button or the right trigger past the deadzone.
  input_config_parse("[mapping]\ncross = a, rt\n");
  EXPECT_EQ(word(true), 0xFFFF);
  button(pad, 0, true);
  EXPECT_EQ(word(true), 0xBFFF);
  button(pad, 0, false);
  axis(pad, 5, 3277);
  EXPECT_EQ(word(true), 0xFFFF);
  axis(pad, 5, 20000);
  EXPECT_EQ(word(true), 0xBDFF);  // Cross, and R2 as the trigger's default
  axis(pad, 5, 0);
  // l2 = lefttrigger- never presses.
  input_config_parse("[mapping]\nl2 = lefttrigger-\n");
  axis(pad, 4, 32767);
  EXPECT_EQ(word(true), 0xFFFF);
  axis(pad, 4, 0);
  // up = leftx adds nothing; up = leftx- presses Up with the stick pushed left.
  axis(pad, 0, -30000);
  input_config_parse("[mapping]\nup = leftx\nls_left = none\n");
  EXPECT_EQ(word(false), 0xFFFF);
  input_config_parse("[mapping]\nup = leftx-\nls_left = none\n");
  EXPECT_EQ(word(false), 0xFFEF);
  // ...but never in analog mode, where sticks press no buttons.
  EXPECT_EQ(word(true), 0xFFFF);
  // Digital mode: the left stick also works the D-pad.
  input_config_parse("");
  EXPECT_EQ(word(false), 0xFF7F);
  EXPECT_EQ(word(true), 0xFFFF);
  axis(pad, 0, 0);
  // ls_up = dpup: the left stick is built from the mapped sources.
  input_config_parse("[mapping]\nls_up = dpup\n");
  uint8_t st[4];
  pad_sticks_for(g_players[0], 1, st, false);
  EXPECT_EQ(st[1], 0x80);
  button(pad, 11, true);
  pad_sticks_for(g_players[0], 1, st, false);
  EXPECT_EQ(st[1], 0);
  EXPECT_EQ(st[0], 0x80);
}

TEST_F(Mapping, AnalogSticksTwistAndClaimedButtons) {
  axis(pad, 0, 32767);
  axis(pad, 1, -32768);
  axis(pad, 3, 32767);
  uint8_t st[4];
  pad_sticks_for(g_players[0], 1, st, false);
  EXPECT_EQ(st[0], 218);  // the diagonal keeps its direction
  EXPECT_EQ(st[1], 37);
  EXPECT_EQ(st[2], 128);
  EXPECT_EQ(st[3], 255);
  pad_sticks_for(g_players[0], 1, st, true);
  EXPECT_EQ(st[0], 255);  // the twist follows X alone
  // A claimed button never reaches player 1, but does reach player 2.
  button(pad, 9, true);
  g_p1_claimed_buttons = 1u << 9;
  EXPECT_EQ(word(true), 0xFFFF);
  EXPECT_EQ(pad_buttons_for(g_players[0], 2, true), 0xFBFF);
  g_p1_claimed_buttons = 0;
  // The D-pad test counts buttons and triggers, never sticks.
  EXPECT_FALSE(controller_mapped_dpad_active(g_players[0], g_players[0].gamepad, 0));
  input_config_parse("[mapping]\nleft = lt\n");
  axis(pad, 4, 5000);
  EXPECT_TRUE(controller_mapped_dpad_active(g_players[0], g_players[0].gamepad, 0));
  EXPECT_FALSE(controller_mapped_dpad_active(g_players[0], g_players[0].gamepad, 6000));
}

TEST_F(Mapping, ADeviceSectionOverridesOnlyItsPad) {
  const int32_t other = attach("Second Pad", 0x054C, 0x09CC);
  set_player_device(&g_players[1], "gamepad", 1);
  open_player(&g_players[1], 1);
  ASSERT_NE(g_players[1].gamepad, nullptr);
  ASSERT_STRNE(g_players[0].device_guid, g_players[1].device_guid);
  input_config_parse(std::string("[mapping.") + g_players[1].device_guid + "]\ncross = b\n");
  button(pad, 1, true);
  button(other, 1, true);
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, true), 0xDFFF);  // circle, as by default
  EXPECT_EQ(pad_buttons_for(g_players[1], 2, true), 0x9FFF);  // circle and cross
}

}  // namespace
