// The keyboard binds file: its default text, names, the reader's rules, the
// writer (atomic, keeping foreign sections), and held and suppressed controls.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "input/host_input_test_util.h"
#include "support/test_files.h"

namespace {

using host_input_test::HostInputTest;
using test_files::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class Keybinds : public HostInputTest {};

TEST_F(Keybinds, AMissingFileIsWrittenAsTheShippedDefault) {
  TempDir dir("keybinds");
  psx_keybinds_init((dir.path().string() + "/").c_str());
  const std::string written = read_file(dir / "keybinds.ini");
  EXPECT_EQ(written, read_file(std::filesystem::path(KESTRALON_TEST_SOURCE_DIR) / "data/keybinds.ini"));
  EXPECT_EQ(written.substr(0, 55), "# Kestralon Keyboard Keybinds (keyboard -> DualShock).\n");
  EXPECT_EQ(written.substr(written.size() - 20), "offscreen_shot = W\n\n");
}

TEST_F(Keybinds, NamesReadAsTheirControls) {
  struct Case {
    const char* name;
    int control;
  } cases[] = {{"X", 27},         {"Mouse1", 513},  {"rmb", 515},       {"lshift", 225}, {"esc", 41},
               {"enter", 40},     {"Return", 40},   {"Right Shift", 229}, {"none", 0},   {"", 0},
               {"mouse x2", 517}, {"LMB", 513},     {"Bogus Key", 0},   {"Mouse6", 0},   {"space", 44}};
  for (const Case& c : cases) EXPECT_EQ(psx_keybinds_control_from_name(c.name), c.control) << c.name;
  EXPECT_EQ(psx_keybinds_control_name(0), "None");
  EXPECT_EQ(psx_keybinds_control_name(515), "Mouse3");
  EXPECT_EQ(psx_keybinds_control_name(229), "Right Shift");
  EXPECT_EQ(psx_keybinds_control_name(512), "None");
}

TEST_F(Keybinds, AnAlternateBindingReadsAndIsWrittenBackTheSame) {
  psx_keybinds_parse("[player1]\ncross = X, Mouse1\nstart = enter\nselect = none\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
  EXPECT_EQ(psx_keybinds_get_button(1, 14), 40);
  EXPECT_EQ(psx_keybinds_get_button(1, 15), 0);
  const std::string text = psx_keybinds_text();
  EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos);
  EXPECT_NE(text.find("\nselect    = None\n"), std::string::npos);
  // Reading the written text again changes nothing.
  psx_keybinds_parse(text);
  EXPECT_EQ(psx_keybinds_text(), text);
}

// SDL names the comma keys "," and "Keypad ,"; written so, the comma would
// split the name into a primary and an alternate, and the binding would
// read back unbound.
TEST_F(Keybinds, TheCommaKeysSurviveTheFile) {
  psx_keybinds_set_button(1, 4, 54);
  psx_keybinds_set_button_alt(1, 4, 133);
  const std::string text = psx_keybinds_text();
  EXPECT_NE(text.find("\ncross     = Comma, Keypad Comma\n"), std::string::npos);
  psx_keybinds_set_button(1, 4, 27);
  psx_keybinds_set_button_alt(1, 4, 0);
  psx_keybinds_parse(text);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 54);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 133);
}

TEST_F(Keybinds, ReaderRules) {
  // A player left entirely unbound gets the default map; player0 and
  // player6 and the lines after them are ignored, as are lines before any
  // section; GunCon inputs start from their defaults on every read.
  std::string all_none = "[player1]\n";
  for (int i = 0; i < 24; ++i) all_none += std::string(psx_keybinds_button_name(i)) + " = None\n";
  psx_keybinds_parse("cross = Q\n" + all_none +
                     "[player0]\ncross = Q\n[player6]\ncross = Q\n[player2]\ncross = B\n[guncon]\na = F\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);  // default X
  EXPECT_EQ(psx_keybinds_get_button(1, 0), 82);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), psx_keybinds_control_from_name("B"));
  EXPECT_EQ(psx_keybinds_get_button(3, 4), 27);
  EXPECT_EQ(psx_keybinds_guncon_get(1, false), psx_keybinds_control_from_name("F"));
  EXPECT_EQ(psx_keybinds_guncon_get(1, true), 0);
  psx_keybinds_parse("[player1]\n");
  EXPECT_EQ(psx_keybinds_guncon_get(1, false), 515);
  EXPECT_EQ(psx_keybinds_guncon_get(1, true), 4);
  // A line longer than 255 characters is cut, not carried on as a line.
  psx_keybinds_parse("[player1]\n# " + std::string(300, 'x') + "\ncross = Z\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 29);
  psx_keybinds_parse("[player1]\ncross = Z" + std::string(300, ' ') + "cross = Q\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 29);
}

TEST_F(Keybinds, BindingAKeyUnbindsItElsewhereForThatPlayer) {
  const int q = psx_keybinds_control_from_name("Q");
  psx_keybinds_parse("[player1]\ntriangle = A, Q\n");  // the file may bind a key twice
  ASSERT_EQ(psx_keybinds_get_button(1, 8), q);         // l1
  ASSERT_EQ(psx_keybinds_get_button_alt(1, 7), q);
  psx_keybinds_set_button(1, 4, q);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), q);
  EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), 0);
  EXPECT_EQ(psx_keybinds_get_button(2, 8), q);  // other players keep theirs
  psx_keybinds_set_button(6, 4, 5);             // players outside 1-5: nothing
  psx_keybinds_set_button(1, 24, 5);
  EXPECT_EQ(psx_keybinds_get_button_alt(9, 7), psx_keybinds_get_button_alt(1, 7));
  psx_keybinds_reset_player(1);
  EXPECT_EQ(psx_keybinds_get_button(1, 8), q);
  // An alternate likewise takes its key from every other input.
  psx_keybinds_set_button_alt(1, 7, q);
  EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), q);
}

TEST_F(Keybinds, HeldSuppressedAndSessionControls) {
  press_key("X", true);
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xBFFF);
  // Suppressed: not held until seen released, then held again.
  psx_keybinds_suppress_control(1, 27);
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xFFFF);
  EXPECT_TRUE(psx_keybinds_control_suppressed(1, 27));
  press_key("X", false);
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xFFFF);
  EXPECT_FALSE(psx_keybinds_control_suppressed(1, 27));
  press_key("X", true);
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xBFFF);
  // The host key view hides player 1's suppressed keys.
  psx_keybinds_suppress_control(1, 27);
  uint8_t view[kPsxSdlKeyCount];
  psx_keybinds_host_keys(psx_sdl_key_state(), view);
  EXPECT_EQ(view[27], 0);
  psx_keybinds_host_keys(nullptr, view);
  EXPECT_EQ(view[27], 0);
  press_key("X", false);
  // A session map replaces the player's primaries and ignores alternates.
  int map[24] = {};
  map[4] = psx_keybinds_control_from_name("K");
  ASSERT_TRUE(psx_keybinds_set_session_player(1, map));
  press_key("K", true);
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xBFFF);
  psx_keybinds_clear_session_players();
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xFFFF);
  // Stick keys: the second of a pair wins.
  press_key("Left", true);
  press_key("Right", true);
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  psx_keybinds_sticks(psx_sdl_key_state(), 1, sticks);
  EXPECT_EQ(sticks[0], 255);
  EXPECT_EQ(sticks[1], 0x80);
  EXPECT_TRUE(psx_keybinds_dpad_active(psx_sdl_key_state(), 1));
}

TEST_F(Keybinds, TheWriterKeepsForeignSectionsAndReplacesAtomically) {
  TempDir dir("keybinds");
  const auto path = dir / "keybinds.ini";
  write_file(path, "# old header\n[player1]\ncross = Q\n[launcher]\nlast_page = controls\n; kept comment\n"
                   "[player2]\nl1 = T\n");
  psx_keybinds_init(path.c_str());
  EXPECT_EQ(psx_keybinds_get_button(1, 4), psx_keybinds_control_from_name("Q"));
  psx_keybinds_save();
  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind(psx_keybinds_text(), 0), 0u);
  EXPECT_NE(text.find("[launcher]\nlast_page = controls\n; kept comment\n"), std::string::npos);
  EXPECT_EQ(text.find("# old header"), std::string::npos);
  EXPECT_EQ(text.find("l1 = T"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "keybinds.ini");
}

TEST_F(Keybinds, ARefusedFileStaysAsItWasAndAFailedWriteIsReported) {
  TempDir dir("keybinds");
  // Too large to be a binds file: read as nothing, never overwritten.
  const auto big = dir / "big" / "keybinds.ini";
  std::filesystem::create_directories(big.parent_path());
  const std::string huge(kKeybindsFileLimit + 1, '#');
  write_file(big, huge);
  psx_keybinds_init(big.c_str());
  EXPECT_EQ(read_file(big), huge);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  // A folder where the file should be: left alone.
  const auto folder = dir / "folder" / "keybinds.ini";
  std::filesystem::create_directories(folder);
  psx_keybinds_init(folder.c_str());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A write into a folder that does not exist fails in one line.
  const auto missing = dir / "nowhere" / "keybinds.ini";
  testing::internal::CaptureStderr();
  psx_keybinds_init(missing.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[Keybinds] Could not write ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(Keybinds, PathDerivation) {
  TempDir dir("keybinds");
  psx_keybinds_init(dir.path().c_str());  // an existing folder
  EXPECT_EQ(std::string(psx_keybinds_path()), (dir / "keybinds.ini").string());
  psx_keybinds_init((dir / "kestralon").c_str());  // the program's path
  EXPECT_EQ(std::string(psx_keybinds_path()), (dir / "keybinds.ini").string());
  EXPECT_EQ(keybinds_anchor("/opt/k/kestralon"), "/opt/k/kestralon");
  EXPECT_EQ(keybinds_anchor(nullptr), "");
}

}  // namespace
