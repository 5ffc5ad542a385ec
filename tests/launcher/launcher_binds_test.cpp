// The binding files the launcher edits: input.ini's gamepad store, the
// keyboard keys of keybinds.ini and their profiles, config.ini's hotkeys,
// the launcher binding model with its gamepad players, and that the game's
// own readers take what the launcher writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "input/host_keymap.h"
#include "input/input_mapping.h"
#include "input/psx_keybinds.h"
#include "launcher/binds_file.h"
#include "launcher/launcher_binds.h"
#include "launcher/n64_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_kb_profiles.h"
#include "launcher/psx_pad_binds.h"
#include "sdl/psx_sdl_input.h"
#include "support/test_files.h"

namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

constexpr const char* kGuidA = "030000005e0400008e02000010010000";
// The last eight digits matter: a device without a meaningful name is shown as "Controller
// …01000000", which is the tail of this GUID.
constexpr const char* kGuidB = "03000000de2800000112000001000000";

std::string path_in(const TempDir& d, const char* name) { return (d / name).string(); }

// A model with all eight rows on the keyboard (source 1), so a pad edit has no effect until a test
// switches the row to source 2. The caller owns the model and still has to load the files into it
// with launcher_binds_load.
std::unique_ptr<LauncherModel> psx_model() {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  m->max_players = 8;
  m->settings.multitap = 1;
  m->host_shortcut_count = 4;
  for (int p = 0; p < 8; ++p) m->settings.input_source[p] = 1;
  return m;
}

// Puts a row on a gamepad that is known by GUID but not connected: slot 0 means no live instance.
// The row counts from 0 here, whereas the launcher_binds_ edit calls take a player number counted
// from 1, so row 0 is player 1.
void gamepad_player(LauncherModel* m, int row, const char* guid, const char* name) {
  launcher_model_set_source(m, row, 2, 0, name, guid);
  m->settings.gamepad_slot[row] = 0;
}

// Builds one entry of the connected list. The struct is zeroed first and snprintf terminates both
// texts, cutting whatever does not fit the arrays.
LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
  LauncherGamepadInfo p{};
  p.id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

// ---- input.ini -----------------------------------------------------------------------------------------

TEST(PadBindStore, AMissingFileIsWrittenWithTheHeaderAndTheDefaultMapping) {
  TempDir d;
  const std::string ini = path_in(d, "input.ini");
  vui_psx_pad_binds_init(ini.c_str());
  const std::string text = read_file(ini);
  // rfind with start position 0 can match nowhere but at the very beginning, so this is a
  // starts-with check, not a search through the whole text.
  EXPECT_EQ(text.rfind("; Kestralon input mapping. PSX buttons are active when any listed\n", 0), 0u);
  EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
            std::string::npos);
  EXPECT_NE(text.find("rs_right  = rightx+\n"), std::string::npos);
  // With no device stored yet, the fresh file has neither a per-device [mapping.<guid>] section
  // nor a [gamepads] list.
  EXPECT_EQ(text.find("\n[mapping."), std::string::npos);
  EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos);
}

TEST(PadBindStore, LegacyFilesAndBrokenCardinalsAreRewrittenOthersAreLeftAlone) {
  TempDir d;
  const std::string ini = path_in(d, "input.ini");
  // A file that has the stick keys and needs no healing stays byte for byte.
  const std::string current = "# mine\n\n[mapping]\nup = dpup\nls_up = lefty-\n";
  // The file names just two of the mapping keys, yet it is not filled up with the rest: a single
  // ls_ line is enough to mark it as current.
  write_file(ini, current);
  vui_psx_pad_binds_init(ini.c_str());
  EXPECT_EQ(read_file(ini), current);
  // Without any ls_/rs_ line it is rewritten with them.
  write_file(ini, "[mapping]\nup = dpup\ncross = b\n");
  vui_psx_pad_binds_init(ini.c_str());
  EXPECT_NE(read_file(ini).find("ls_up     = lefty-\n"), std::string::npos);
  EXPECT_NE(read_file(ini).find("cross     = b\n"), std::string::npos);
  // Up on dpdown while down still holds dpdown heals; a swap stays.
  write_file(ini, "[mapping]\nup = dpdown\nls_up = lefty-\n");
  vui_psx_pad_binds_init(ini.c_str());
  // The file has no down line, so down keeps its default dpdown and both directions would sit on
  // one source. That clash is what sends up back to dpup.
  EXPECT_NE(read_file(ini).find("up        = dpup\n"), std::string::npos);
  // Here down is given dpup, so no source is used twice and the exchange is taken as the player's
  // wish.
  write_file(ini, "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n");
  vui_psx_pad_binds_init(ini.c_str());
  char label[32];
  // An empty GUID addresses the shared [mapping] section; button 0 is up.
  vui_psx_pad_binds_label(ini.c_str(), "", 0, label, sizeof label);
  EXPECT_STREQ(label, "dpdown");
}

TEST(PadBindStore, ASourceListSurvivesEveryRewriteAndTheGameReadsAnyListedSource) {
  TempDir d;
  const std::string ini = path_in(d, "input.ini");
  // A legacy file (rewritten at load) whose cardinals need healing.
  write_file(ini, "[mapping]\ncross = A, X\nup = dpdown\nl2 = None\nr2 = disabled\n"
                  "[mapping.030000005e0400008e02000010010000]\ncircle = b ,y\n");
  vui_psx_pad_binds_init(ini.c_str());
  // The arguments after the GUID are the button index, the kind of source (1 is a pad button, 2 an
  // axis), SDL's number for it and the axis direction. Here button 7, square, gets pad button 2,
  // which is x.
  vui_psx_pad_binds_set(ini.c_str(), kGuidA, 7, 1, 2, 0);  // square = x on the device
  const std::string text = read_file(ini);
  // Lists come back in one spelling whatever the spacing and case were: "A, X" becomes "a, x" and
  // "b ,y" becomes "b, y". Both "None" and "disabled" are written as "none".
  EXPECT_NE(text.find("cross     = a, x\n"), std::string::npos);
  EXPECT_NE(text.find("circle    = b, y\n"), std::string::npos);
  EXPECT_NE(text.find("l2        = none\n"), std::string::npos);
  EXPECT_NE(text.find("r2        = none\n"), std::string::npos);
  char label[32];
  vui_psx_pad_binds_label(ini.c_str(), "", 6, label, sizeof label);
  EXPECT_STREQ(label, "a, x");

  // Parsing fills the game's own tables, which live outside the test: controller_map for
  // [mapping], and the per-device maps found by GUID.
  input_config_parse(text);
  // The game's table has its own order. Cross is entry 4 here but button 6 in the launcher's
  // store, so an index must not be carried from one side to the other; the name check below guards
  // against that.
  const auto& cross = controller_map[4];
  ASSERT_STREQ(cross.name, "cross");
  EXPECT_EQ(cross.sources.size(), 2u);
  const ControllerMapping* dev = controller_mapping_for_guid(kGuidA);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ((*dev)[5].sources.size(), 2u);  // circle: b or y
}

TEST(PadBindStore, EveryRewriteOfItsOwnFileGivesTheSameFile) {
  TempDir d;
  const std::string ini = path_in(d, "input.ini");
  write_file(ini, "; kept comment\n\n[controller]\ndeadzone = 3277\n\n[extra]\nx = 1\n[mapping]\ncross = a, x\n");
  vui_psx_pad_binds_init(ini.c_str());
  // Stores a device with its name and deadzone; the rename after it brings in a second device, so
  // the file gets a [gamepads] list with more than one entry.
  vui_psx_pad_binds_remember(ini.c_str(), kGuidA, "Pad One", 30);
  vui_psx_pad_binds_rename(ini.c_str(), kGuidB, "Mine");
  const std::string once = read_file(ini);
  // Foreign lines, the [controller] section among them, come first and in their old order. The
  // store's own sections follow after one blank line, which the input did not have between "x = 1"
  // and [mapping].
  EXPECT_NE(once.find("; kept comment\n\n[controller]\ndeadzone = 3277\n\n[extra]\nx = 1\n\n[gamepads]\n"),
            std::string::npos);
  vui_psx_pad_binds_init(ini.c_str());
  // Compares the text the store would write now with the file, so a drift shows even when loading
  // alone does not trigger a save.
  EXPECT_EQ(vui_pad_binds_text(&kPsxPadSpec, ini.c_str()), once);
  // Pad button 11 is SDL's D-pad up, already the default for button 0. The edit creates the
  // device's own section, and the round trip is then checked with that in place too.
  vui_psx_pad_binds_set(ini.c_str(), kGuidA, 0, 1, 11, 0);
  vui_psx_pad_binds_init(ini.c_str());
  EXPECT_EQ(vui_pad_binds_text(&kPsxPadSpec, ini.c_str()), read_file(ini));
}

// Lines the store does not own are written back byte for byte however often
// it saves: carriage returns (one or many), trailing blanks and blank lines
// that hold only a carriage return. The N64 profile's store is the same store.
TEST(PadBindStore, KeptLinesKeepTheirBytesThroughEverySave) {
  // The awkward endings are mixed on purpose: three carriage returns, one, a line with nothing but
  // a carriage return, and a tab plus a space. A reader that trims lines, or a writer that adds
  // its own line ending, would change at least one.
  const std::string kept = "; foreign\r\r\r\n[extra]\na = 1\r\r\r\nb = 2\r\n\r\nc = 3\t \n";
  // The same three steps run against both stores through function pointers, so the two profiles
  // cannot drift apart unnoticed.
  struct Store {
    const char* what;
    void (*init)(const char*);
    void (*remember)(const char*, const char*, const char*, int);
  };
  const Store stores[] = {
      {"PlayStation", vui_psx_pad_binds_init, vui_psx_pad_binds_remember},
      {"N64", vui_n64_pad_binds_init, vui_n64_pad_binds_remember},
  };
  for (const Store& store : stores) {
    SCOPED_TRACE(store.what);
    TempDir d;
    const std::string ini = path_in(d, "input.ini");
    write_file(ini, kept + "[mapping]\ncross = a\n");
    store.init(ini.c_str());
    for (int save = 0; save < 3; ++save) {
      // Name and deadzone change on each pass, so there is something new to store every time.
      // Loading again afterwards lets an error of one byte per round add up.
      store.remember(ini.c_str(), kGuidA, ("Pad " + std::to_string(save)).c_str(), 10 + save);
      const std::string now = read_file(ini);
      EXPECT_EQ(now.substr(0, kept.size()), kept) << "save " << save;
      store.init(ini.c_str());
    }
  }
}

// Blank lines (spaces, tabs or a carriage return only) at either end of the
// kept lines go when the store writes; those between kept lines stay. A
// file of tens of thousands of blank lines is written as quickly as a short
// one.
TEST(PadBindStore, BlankLinesAtTheKeptEndsGoThoseBetweenStay) {
  // In the first case the four blank lines before "; a" and the two after "; b" go, the one
  // between them stays, and the writer puts a single blank line before [mapping].
  struct Case {
    std::string file;
    std::string kept;  // what the written file starts with
  } cases[] = {
      {"\n \n\t\n\r\n; a\n\n; b\n \n\n[mapping]\ncross = a\n", "; a\n\n; b\n\n[mapping]\n"},
      {std::string(20000, '\n') + "; a\n" + std::string(20000, '\n'), "; a\n\n[mapping]\n"},
      {std::string(30000, '\n'), std::string(kPsxPadSpec.header ? kPsxPadSpec.header : "") + "[mapping]\n"},
  };
  // The third file has nothing but blank lines, so no kept line is left and the store's header
  // takes their place. The null check in that case is needed because a std::string must not be
  // built from a null pointer.
  for (const Case& c : cases) {
    TempDir d;
    const std::string ini = path_in(d, "input.ini");
    write_file(ini, c.file);
    vui_psx_pad_binds_init(ini.c_str());
    const std::string text = vui_pad_binds_text(&kPsxPadSpec, ini.c_str());
    // A failure prints the size of the input to tell the cases apart, as printing the input itself
    // would mean thousands of newlines.
    EXPECT_EQ(text.substr(0, c.kept.size()), c.kept) << c.file.size();
  }
}

TEST(PadBindStore, DeviceNamesDeadzonesAndTheDeviceLimit) {
  TempDir d;
  const std::string ini = path_in(d, "input.ini");
  vui_psx_pad_binds_init(ini.c_str());
  vui_psx_pad_binds_rename(ini.c_str(), kGuidA, "Couch Pad");
  // The device already has a name given by the player, so the reported "Xbox Controller" does not
  // replace it. The deadzone of 150 is stored as 100, the upper limit.
  vui_psx_pad_binds_remember(ini.c_str(), kGuidA, "Xbox Controller", 150);
  char name[64], guid[40];
  vui_psx_pad_binds_name(ini.c_str(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Couch Pad");
  EXPECT_EQ(vui_psx_pad_binds_name_is_custom(ini.c_str(), kGuidA), 1);
  EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), kGuidA), 100);
  // A GUID the store does not know gives the default of 10 instead of an error.
  EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), "unknown"), 10);
  // Names shown for devices without a meaningful one.
  vui_psx_pad_binds_remember(ini.c_str(), kGuidB, "Gamepad", -1);
  vui_psx_pad_binds_remember(ini.c_str(), "abcde", "", -1);
  // Devices are listed in the order they were added: index 0 is kGuidA, 1 is kGuidB and 2 is
  // "abcde".
  ASSERT_EQ(vui_psx_pad_binds_known_count(ini.c_str()), 3);
  ASSERT_TRUE(vui_psx_pad_binds_known_at(ini.c_str(), 1, guid, sizeof guid, name, sizeof name));
  EXPECT_STREQ(guid, kGuidB);
  EXPECT_EQ(std::string(name), "Controller \u202601000000");
  ASSERT_TRUE(vui_psx_pad_binds_known_at(ini.c_str(), 2, guid, sizeof guid, name, sizeof name));
  // "abcde" is shorter than eight characters, so there is no tail to show and the word stands
  // alone.
  EXPECT_STREQ(name, "Controller");
  // Sixteen devices fit, the seventeenth is refused and nothing is written.
  for (int i = 3; i < 16; ++i) vui_psx_pad_binds_remember(ini.c_str(), ("dev" + std::to_string(i)).c_str(), "", -1);
  // Three devices were known and the loop adds numbers 3 to 15, thirteen more, which makes
  // sixteen.
  EXPECT_EQ(vui_psx_pad_binds_known_count(ini.c_str()), 16);
  const std::string before = read_file(ini);
  // An edit for an unknown GUID would have to add that device first, so the limit applies here as
  // well as to remember.
  vui_psx_pad_binds_set(ini.c_str(), "dev16", 0, 1, 0, 0);
  EXPECT_EQ(vui_psx_pad_binds_known_count(ini.c_str()), 16);
  EXPECT_EQ(read_file(ini), before);
  // A new device starts from the current [mapping].
  vui_psx_pad_binds_delete(ini.c_str(), "dev3");
  vui_psx_pad_binds_set(ini.c_str(), "", 0, 0, 0, 0);
  char label[32];
  vui_psx_pad_binds_reset(ini.c_str(), "fresh");
  vui_psx_pad_binds_label(ini.c_str(), "fresh", 4, label, sizeof label);
  EXPECT_STREQ(label, "y");
}

// ---- keybinds.ini -----------------------------------------------------------------------------------

TEST(PsxKeyboardStore, AMissingFileGetsTheHeaderAndFivePlayersOfDefaults) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini");
  vui_psx_binds_init(kb.c_str());
  const std::string text = read_file(kb);
  EXPECT_EQ(text.rfind("# Kestralon Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_NE(text.find("[player5]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
  EXPECT_EQ(text.find("[player6]"), std::string::npos);
}

TEST(PsxKeyboardStore, ReadingCountingKeptSectionsAndAlternates) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini");
  // Only keys that do not count: rewritten with defaults, other sections kept.
  write_file(kb, "[player1]\nup = W\nstart = P\n[guncon]\ntrigger = Mouse1\n[Player1]\ncross = Q\n");
  vui_psx_binds_init(kb.c_str());
  // Key codes are SDL scancodes: 82 is the Up arrow, the default for button 0, and not the W that
  // the file names.
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 0, 0), 82);
  std::string text = read_file(kb);
  // [Player1] with a capital P is treated as a foreign section and kept as it is, so its "cross =
  // Q" does not bind anything for player 1.
  EXPECT_NE(text.find("\n[guncon]\ntrigger = Mouse1\n[Player1]\ncross = Q\n"), std::string::npos);
  // Foreign sections move behind the five player sections, even those that stood between them
  // before.
  EXPECT_GT(text.find("[guncon]"), text.find("[player5]"));
  // A counted key reads; a player whose keys are all None gets the defaults.
  std::string all_none = "[player1]\ncross = X, Mouse1\n[player2]\n";
  for (const char* key : kPsxKbKeyName) all_none += std::string(key) + " = None\n";
  write_file(kb, all_none);
  vui_psx_binds_init(kb.c_str());
  // The code 27 is X. Mouse buttons follow on from 512, so Mouse1 is 513 and Mouse5 is 517; keys
  // and mouse buttons thus share one number range.
  EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, 0), 27);
  EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, 1), 513);
  // Player 2 named every key as None, which counts as having no keys, so up is back on the Up
  // arrow.
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 1, 0), 82);
  // An explicit save, so that the line checked next is the store's own writing and not just the
  // input left alone.
  vui_psx_binds_save(kb.c_str());
  EXPECT_NE(read_file(kb).find("cross     = X, Mouse1\n"), std::string::npos);
  // The primary taking the alternate's code clears the alternate.
  vui_psx_binds_set(kb.c_str(), 0, 6, 513);
  EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, 1), 0);
}

TEST(PsxKeyboardStore, TheGameReadsWhatTheLauncherWritesAndTheFileSettles) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini");
  vui_psx_binds_init(kb.c_str());
  vui_psx_binds_set_slot(kb.c_str(), 0, 6, 0, 29);       // cross = Z
  vui_psx_binds_set_slot(kb.c_str(), 0, 5, 1, 54);       // circle's alternate: the comma key
  vui_psx_binds_set_slot(kb.c_str(), 2, 14, 0, 517);     // player 3 start = Mouse5
  const std::string text = read_file(kb);
  EXPECT_NE(text.find("cross     = Z\n"), std::string::npos);
  // The comma key is written as the word Comma, because the character itself separates the primary
  // from the alternate.
  EXPECT_NE(text.find("circle    = S, Comma\n"), std::string::npos);
  psx_keybinds_parse(text);
  // The game's reader counts players from 1 and the launcher's store from 0, so player index 2 in
  // the launcher is player 3 here. The button numbers are the same on both sides, unlike those of
  // the gamepad tables.
  EXPECT_EQ(psx_keybinds_get_button(1, 6), 29);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 54);
  EXPECT_EQ(psx_keybinds_get_button(3, 14), 517);
  vui_psx_binds_init(kb.c_str());
  EXPECT_EQ(vui_psx_binds_text(kb.c_str()), text);
}

TEST(PsxKeyboardStore, AProfileRowComesFromThePlayersSectionElseFromPlayerOne) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini"), profile = path_in(d, "p.ini");
  vui_psx_binds_init(kb.c_str());
  write_file(profile, "[player3]\ncross = J\n");
  // The profile has neither a [player1] section nor another source for player 1, so nothing is
  // loaded and the result is 0.
  EXPECT_EQ(vui_psx_binds_load_profile(kb.c_str(), 0, profile.c_str()), 0);
  EXPECT_EQ(vui_psx_binds_load_profile(kb.c_str(), 2, profile.c_str()), 1);
  // Player 3 finds its own section: cross is 13, the scancode of J.
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 2, 6), 13);
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 2, 4), 4);  // not named: the default
  ASSERT_EQ(vui_psx_binds_save_profile(kb.c_str(), 2, profile.c_str()), 1);
  // A saved profile always holds its row as [player1], even when it came from player 3. That is
  // why the load falls back to that section: any player can then take the profile.
  EXPECT_NE(read_file(profile).find("\n\n[player1]\nup        = Up\n"), std::string::npos);
  // Player 5 still has the default X on cross while the profile has J, so one differing key is
  // enough for no match.
  EXPECT_EQ(vui_psx_binds_matches_profile(kb.c_str(), 4, profile.c_str()), 0);
  EXPECT_EQ(vui_psx_binds_matches_profile(kb.c_str(), 2, profile.c_str()), 1);
}

// ---- Keyboard profiles -----------------------------------------------------------------------------------

TEST(KeyboardProfiles, FolderNamesAndListingOrder) {
  ::unsetenv("KESTRALON_KEYBOARD_PROFILES_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  // Both override variables were cleared above, so HOME alone decides the folder. The changes to
  // the environment stay in force for the rest of the process.
  char dir[256];
  ASSERT_EQ(vui_psx_kb_profiles_dir(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/home/u/.config/kestralon/keyboard-profiles");
  // Rule 0 is a usable name, 1 a refused one and 2 the reserved "Default", in any case of letters
  // shown here. Refused are leading or trailing blanks and dots, slashes, non-ASCII bytes and the
  // Windows device names, even with an extension. The length limit is 32: the name of 33 letters
  // fails and the one of 32 passes.
  struct Name {
    const char* name;
    int rule;
  } names[] = {{"My Keys (2)", 0}, {"a_b+c-d.e", 0}, {" x", 1},   {"x.", 1},   {".x", 1},   {"a/b", 1},
               {"caf\xc3\xa9", 1}, {"COM1", 1},      {"lpt9.ini", 1}, {"con", 1}, {"Nul.txt", 1}, {"default", 2},
               {"abcdefghijabcdefghijabcdefghijabc", 1}, {"abcdefghijabcdefghijabcdefghijab", 0}, {"", 1}};
  for (const Name& n : names) EXPECT_EQ(vui_psx_kb_profile_check_name(n.name), n.rule) << n.name;
  TempDir d;
  for (const char* f : {"b.ini", "A.INI", "a.ini", "Default.ini", "x.txt", "con.ini"}) write_file(d / f, "");
  char listed[8][kKbProfileNameSize];
  // Six files give four names: x.txt has the wrong extension and "con" is not a usable name.
  // Default comes first, the others are sorted without regard to case, and "A" goes before "a" to
  // settle the tie.
  ASSERT_EQ(vui_psx_kb_profiles_list(d.path().c_str(), listed, 8), 4);
  EXPECT_STREQ(listed[0], "Default");
  EXPECT_STREQ(listed[1], "A");
  EXPECT_STREQ(listed[2], "a");
  EXPECT_STREQ(listed[3], "b");
}

TEST(KeyboardProfiles, SaveLoadRenameDeleteAndInUse) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini"), folder = path_in(d, "profiles/deep");
  vui_psx_binds_init(kb.c_str());
  // Z on cross makes player 1 differ from the defaults; otherwise the in-use check below would
  // answer "Default".
  vui_psx_binds_set(kb.c_str(), 0, 6, 29);
  // Neither "profiles" nor "deep" exists yet, so the first save has to create the whole path.
  EXPECT_EQ(vui_psx_kb_profile_save_as(folder.c_str(), "keys", kb.c_str(), 0, 0), kKbProfileOk);
  // Names clash without regard to case, so "Keys" hits "keys". The last argument allows
  // overwriting, and then the existing file keeps its old spelling.
  EXPECT_EQ(vui_psx_kb_profile_save_as(folder.c_str(), "Keys", kb.c_str(), 0, 0), kKbProfileExists);
  EXPECT_EQ(vui_psx_kb_profile_save_as(folder.c_str(), "Keys", kb.c_str(), 0, 1), kKbProfileOk);
  EXPECT_TRUE(std::filesystem::exists(folder + "/keys.ini"));
  char in_use[33];
  EXPECT_EQ(vui_psx_kb_profile_in_use(folder.c_str(), kb.c_str(), 0, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "keys");
  EXPECT_EQ(vui_psx_kb_profile_save_as(folder.c_str(), "pad", kb.c_str(), 1, 0), kKbProfileOk);
  // The target clashes only with the profile being renamed, so a change of case alone is allowed,
  // while a clash with another profile is refused.
  EXPECT_EQ(vui_psx_kb_profile_rename(folder.c_str(), "keys", "Keys"), kKbProfileOk);
  EXPECT_TRUE(std::filesystem::exists(folder + "/Keys.ini"));
  EXPECT_EQ(vui_psx_kb_profile_rename(folder.c_str(), "Keys", "pad"), kKbProfileExists);
  EXPECT_EQ(vui_psx_kb_profile_rename(folder.c_str(), "Default", "x"), kKbProfileReservedName);
  // The default keys report "Default" although the profile "pad" holds them too.
  EXPECT_EQ(vui_psx_kb_profile_in_use(folder.c_str(), kb.c_str(), 1, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "Default");
  // "Default" loads without a file of that name in the folder and brings cross back from Z (29) to
  // X (27).
  EXPECT_EQ(vui_psx_kb_profile_load(folder.c_str(), "Default", kb.c_str(), 0), kKbProfileOk);
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 0, 6), 27);
  EXPECT_EQ(vui_psx_kb_profile_load(folder.c_str(), "keys", kb.c_str(), 0), kKbProfileOk);
  EXPECT_EQ(vui_psx_binds_get(kb.c_str(), 0, 6), 29);
  write_file(folder + "/empty.ini", "# nothing\n");
  // A file that exists but binds nothing is a failed load, kept apart from a missing file so the
  // two can be reported differently.
  EXPECT_EQ(vui_psx_kb_profile_load(folder.c_str(), "empty", kb.c_str(), 0), kKbProfileLoadFailed);
  EXPECT_EQ(vui_psx_kb_profile_load(folder.c_str(), "gone", kb.c_str(), 0), kKbProfileNotFound);
  EXPECT_EQ(vui_psx_kb_profile_delete(folder.c_str(), "KEYS"), kKbProfileOk);
  EXPECT_EQ(vui_psx_kb_profile_delete(folder.c_str(), "keys"), kKbProfileNotFound);
  // The player index counts from 0 and the key file holds five players, so 5 is the first one out
  // of range.
  EXPECT_EQ(vui_psx_kb_profile_save_as(folder.c_str(), "x", kb.c_str(), 5, 0), kKbProfileIoError);
}

// ---- config.ini [KeyMap] ---------------------------------------------------------------------------------

TEST(Hotkeys, ReadingSlotsAndComparing) {
  TempDir d;
  const std::string cfg = path_in(d, "config.ini");
  write_file(cfg, "[keymap]\nfullscreen = F11, alt+return\nQuickSave = F5 # quick\nRewind = Shift+F8\nTurbo = None\n");
  auto m = psx_model();
  launcher_binds_load(m.get(), cfg.c_str(), path_in(d, "keybinds.ini").c_str());
  // Section and key names match in any case, and the entry is shown as the file spells it. For
  // index 18 the comment after the value is cut off.
  EXPECT_STREQ(m->hotkey_text[0], "F11, alt+return");
  EXPECT_STREQ(m->hotkey_text[18], "F5");
  // "None" in the file unbinds the hotkey, whereas index 16 is missing from the file and so keeps
  // its default.
  EXPECT_STREQ(m->hotkey_text[4], "(unbound)");
  EXPECT_STREQ(m->hotkey_text[16], "Ctrl+L,F10");
  EXPECT_EQ(m->settings.shortcut_keys[0], 0);   // Shift+F8 names no single key
  EXPECT_EQ(m->settings.shortcut_keys[1], 64);  // the default F7
  char slots[4][64];
  ASSERT_EQ(launcher_binds_hotkey_slots(m.get(), 0, slots), 2);
  EXPECT_STREQ(slots[1], "alt+return");
  // Case and the order of modifiers do not matter, but the number of entries and the set of
  // modifiers do.
  EXPECT_EQ(launcher_binds_hotkeys_equal("ctrl+shift+p", "Shift+Ctrl+P"), 1);
  EXPECT_EQ(launcher_binds_hotkeys_equal("F11", "F11,F12"), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("F11", "Ctrl+F11"), 0);
}

TEST(Hotkeys, SlotEditsWriteOneLineAndTheGameReadsThem) {
  TempDir d;
  const std::string cfg = path_in(d, "config.ini");
  write_file(cfg, "[Video]\nscale = 2\r\n\r\n[KeyMap]\n# Pause = P\nTurboToggle = F9\n\n\n[Other]\nx = 1\n");
  auto m = psx_model();
  launcher_binds_load(m.get(), cfg.c_str(), path_in(d, "keybinds.ini").c_str());
  // Modifier bits are SDL's: 0x0001 is left Shift, written simply as "Shift".
  launcher_binds_set_hotkey(m.get(), 2, psx_sdl_keycode_from_name("P"), 0x0001);  // Pause = Shift+P
  launcher_binds_set_hotkey_slot(m.get(), 18, 0, psx_sdl_keycode_from_name("F4"), 0);
  launcher_binds_set_hotkey(m.get(), 4, psx_sdl_keycode_from_name("Tab"), 0);
  // The commented-out Pause line is replaced in place. New keys go after the last entry of
  // [KeyMap] and before its trailing blank lines, so [Other] stays separated. The carriage returns
  // are gone from the rewritten file.
  EXPECT_EQ(read_file(cfg),
            "[Video]\nscale = 2\n\n[KeyMap]\nPause = Shift+P\nTurboToggle = F9\nQuickSave = F4\nTurbo = Tab\n\n\n"
            "[Other]\nx = 1\n");
  // Slot 1 of the three-entry default removed; slot 3 added; slot 4 refused.
  launcher_binds_set_hotkey_slot(m.get(), 0, 1, 0, 0);
  // Key 0 removes the slot and the later entries move up: Ctrl+F goes from slot 2 to slot 1, so
  // slot 2 is the next free one.
  EXPECT_STREQ(m->hotkey_text[0], "F11,Ctrl+F");
  // 0x00C0 holds both the left and the right Ctrl bit of SDL, yet the text names Ctrl once.
  launcher_binds_set_hotkey_slot(m.get(), 0, 2, psx_sdl_keycode_from_name("F2"), 0x00C0);
  launcher_binds_set_hotkey_slot(m.get(), 0, 3, psx_sdl_keycode_from_name("F3"), 0);
  EXPECT_STREQ(m->hotkey_text[0], "F11,Ctrl+F,Ctrl+F2,F3");
  launcher_binds_set_hotkey_slot(m.get(), 0, 4, psx_sdl_keycode_from_name("F5"), 0);
  EXPECT_STREQ(m->hotkey_text[0], "F11,Ctrl+F,Ctrl+F2,F3");

  host_keymap_parse(read_file(cfg));
  EXPECT_TRUE(host_keymap_match(kKeymapQuickSave, psx_sdl_keycode_from_name("F4"), 0));
  // F3 is the fourth entry of the list, so this also shows that the game reads as many entries as
  // the launcher allows.
  EXPECT_TRUE(host_keymap_match(kKeymapFullscreen, psx_sdl_keycode_from_name("F3"), 0));
  EXPECT_TRUE(host_keymap_match(kKeymapTurbo, psx_sdl_keycode_from_name("Tab"), 0));

  // Resetting writes the defaults and reads them back.
  launcher_binds_reset_hotkeys(m.get(), 1u << 0 | 1u << 5);
  EXPECT_STREQ(m->hotkey_text[0], "F11,Alt+Return,Ctrl+F");
  EXPECT_NE(read_file(cfg).find("WindowBigger = None\n"), std::string::npos);
}

TEST(Hotkeys, KeyValueWriterAddsSectionsAndAssistKeys) {
  TempDir d;
  const std::string cfg = path_in(d, "config.ini");
  write_file(cfg, "[Video]\nscale = 2");
  ASSERT_TRUE(launcher_ini_kv_write(cfg.c_str(), "KeyMap", "Turbo", "Tab"));
  // The last line had no line ending, so the writer adds one, then a blank line and the new
  // section. Otherwise the section head would be glued to "scale = 2".
  EXPECT_EQ(read_file(cfg), "[Video]\nscale = 2\n\n[KeyMap]\nTurbo = Tab\n");
  auto m = psx_model();
  // With two assists the valid indexes are 0 and 1. The call for index 2 must change neither the
  // model nor the file.
  m->host_shortcut_count = 2;
  launcher_binds_load(m.get(), cfg.c_str(), path_in(d, "keybinds.ini").c_str());
  launcher_binds_set_assist_key(m.get(), 1, 62);  // F5
  launcher_binds_set_assist_key(m.get(), 2, 62);  // beyond the two assists
  EXPECT_EQ(m->settings.shortcut_keys[1], 62);
  EXPECT_NE(read_file(cfg).find("SaveStateMenu = F5\n"), std::string::npos);
  EXPECT_EQ(read_file(cfg).find("TurboToggle"), std::string::npos);
}

// A keyboard profile and config.ini's [KeyMap], written once, read back and
// written again by the same edit, keep their bytes.
TEST(BindingFiles, AProfileAndTheHotkeysReadAndWrittenAgainKeepTheirBytes) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini"), profile = path_in(d, "p.ini"), cfg = path_in(d, "config.ini");
  vui_psx_binds_init(kb.c_str());
  vui_psx_binds_set_slot(kb.c_str(), 0, 5, 1, 54);  // circle's alternate: the comma key
  write_file(profile, "# mine\n[player3]\ncross =  J\n\n[other]\nx = 1\n");
  ASSERT_EQ(vui_psx_binds_save_profile(kb.c_str(), 0, profile.c_str()), 1);
  const std::string profile_once = read_file(profile);
  ASSERT_EQ(vui_psx_binds_load_profile(kb.c_str(), 0, profile.c_str()), 1);
  ASSERT_EQ(vui_psx_binds_save_profile(kb.c_str(), 0, profile.c_str()), 1);
  // After loading what it has just saved, the row is the same, so the second save has to produce
  // the same bytes.
  EXPECT_EQ(read_file(profile), profile_once);

  write_file(cfg,
             "[Video]\nscale = 2\r\n[KeyMap]\n# Pause = P\nTurboToggle =F9\nfullscreen = F11, alt+return\n\n[Other]\n");
  // Each run builds a new model and loads the file again, so the second one works from what was
  // written. Fullscreen has two entries at first, so slot 2 appends Ctrl+F2; the next time slot 2
  // exists and is replaced by the same key.
  auto edit = [&] {
    auto m = psx_model();
    launcher_binds_load(m.get(), cfg.c_str(), kb.c_str());
    launcher_binds_set_hotkey_slot(m.get(), 18, 0, psx_sdl_keycode_from_name("F4"), 0);
    launcher_binds_set_hotkey_slot(m.get(), 0, 2, psx_sdl_keycode_from_name("F2"), 0x00C0);
  };
  edit();
  const std::string cfg_once = read_file(cfg);
  edit();
  EXPECT_EQ(read_file(cfg), cfg_once);
}

// ---- The binding model -------------------------------------------------------------------------------

TEST(BindingModel, KeysLabelsAndPlayersBeyondTheFile) {
  TempDir d;
  const std::string kb = path_in(d, "keys.ini");
  auto m = psx_model();
  launcher_binds_load(m.get(), path_in(d, "config.ini").c_str(), kb.c_str());
  // Loading also sets up the gamepad store, in the same folder as the other two files.
  EXPECT_TRUE(std::filesystem::exists(d / "input.ini"));
  launcher_binds_set_button_slot(m.get(), 1, 6, 1, 27);  // cross's alternate = its primary X
  // A key may not be both primary and alternate of one button. The slot edited last wins, so the
  // primary is cleared here, the mirror image of giving the primary the alternate's code.
  EXPECT_STREQ(m->key_label[0][6], "(unbound)");
  EXPECT_STREQ(m->alt_key_label[0][6], "X");
  launcher_binds_set_button(m.get(), 1, 5, 514);
  EXPECT_STREQ(m->key_label[0][5], "Mouse2");
  launcher_binds_set_button(m.get(), 1, 4, 300);  // no SDL name
  EXPECT_STREQ(m->key_label[0][4], "(unbound)");
  const std::string before = read_file(kb);
  // The model has up to eight players but the key file holds five, so an edit for player 7 writes
  // nothing and row 6 shows as unbound.
  launcher_binds_set_button(m.get(), 7, 6, 29);
  EXPECT_EQ(read_file(kb), before);
  EXPECT_STREQ(m->key_label[6][6], "(unbound)");
  EXPECT_STREQ(m->alt_key_label[6][6], "(unbound)");
  // Players without a gamepad show the [mapping] sources.
  EXPECT_STREQ(m->pad_label[0][6], "a");
}

TEST(BindingModel, GamepadEditsResetsAndAFailedWriteIsShown) {
  TempDir d;
  const std::string kb = path_in(d, "keybinds.ini");
  auto m = psx_model();
  launcher_binds_load(m.get(), path_in(d, "config.ini").c_str(), kb.c_str());
  const std::string input = read_file(d / "input.ini");
  launcher_binds_set_pad_button(m.get(), 1, 6, 1, 0, 0);  // a keyboard player: nothing
  EXPECT_EQ(read_file(d / "input.ini"), input);
  gamepad_player(m.get(), 0, kGuidA, "Pad");
  launcher_binds_set_button(m.get(), 1, 6, 29);
  launcher_binds_set_pad_button_slot(m.get(), 1, 6, 0, 1, 2, 0);  // cross = x
  // Button 16 is ls_up; kind 2 is an axis, number 1 is lefty and -1 its upward half.
  launcher_binds_set_pad_button(m.get(), 1, 16, 2, 1, -1);        // ls_up = lefty-
  EXPECT_STREQ(m->pad_label[0][6], "x");
  std::string text = read_file(d / "input.ini");
  // Editing a pad button also enters the device with its name in [gamepads], without a separate
  // call to remember it.
  EXPECT_NE(text.find(std::string("[gamepads]\n") + kGuidA + " = Pad\n"), std::string::npos);
  EXPECT_NE(text.find("cross     = x\n"), std::string::npos);
  // The reset follows the player's source: on a gamepad the pad mapping returns to its default and
  // the keyboard row is not touched.
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->pad_label[0][6], "a");
  EXPECT_STREQ(m->key_label[0][6], "Z");  // the keys stay
  // A read-only folder keeps the file and the failure reaches the model.
  // Root writes into any folder, so there the folder is made immutable.
  struct ReadOnly {
    std::string dir;
    bool immutable = false;
    explicit ReadOnly(const std::string& d) : dir(d) {
      ::chmod(dir.c_str(), 0555);
      // Permission bits do not hold root back, so the immutable attribute is tried; it works only
      // where the file system and the rights allow it, and the flag records whether it did.
      if (::geteuid() == 0) immutable = std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) == 0;
    }
    ~ReadOnly() {
      // The attribute goes first, because the mode of an immutable folder cannot be changed.
      if (immutable) std::system(("chattr -i '" + dir + "'").c_str());
      ::chmod(dir.c_str(), 0755);
    }
  };
  const std::string keys = read_file(kb);
  {
    ReadOnly locked(d.path().string());
    if (::geteuid() == 0 && !locked.immutable) GTEST_SKIP() << "no way to make a folder read-only for root here";
    // Folder permissions stop new or renamed entries, not writing into a file that is already
    // there. The expected failure therefore depends on the store saving through a new file in the
    // folder.
    launcher_binds_set_button(m.get(), 1, 6, 4);
    EXPECT_EQ(read_file(kb), keys);
    EXPECT_NE(std::string(m->binds_status).find("Could not save"), std::string::npos) << m->binds_status;
    // The model keeps the new key although the file does not have it, so the player sees the edit
    // along with the message.
    EXPECT_STREQ(m->key_label[0][6], "A");
  }
  // The same key again, now with the folder writable: the edit has to reach the file even though
  // the model already shows it, and the success clears the old message.
  launcher_binds_set_button(m.get(), 1, 6, 4);
  EXPECT_STREQ(m->binds_status, "");
  EXPECT_NE(read_file(kb), keys);
}

TEST(BindingModel, GamepadPlayersFollowTheConnectedPads) {
  TempDir d;
  auto m = psx_model();
  launcher_binds_load(m.get(), path_in(d, "config.ini").c_str(), path_in(d, "keybinds.ini").c_str());
  // Both rows are gamepad players without a GUID, so the sync has to hand out the connected pads
  // itself, in list order and one to each row.
  for (int row : {0, 1}) launcher_model_set_source(m.get(), row, 2, 0, nullptr, nullptr), m->settings.gamepad_guid[row][0] = 0;
  const LauncherGamepadInfo two[2] = {pad(5, "Pad One", kGuidA), pad(9, "Gamepad", kGuidB)};
  launcher_binds_sync_psx_pad_sources(m.get(), two, 2);
  EXPECT_STREQ(m->settings.gamepad_guid[0], kGuidA);
  EXPECT_STREQ(m->settings.gamepad_guid[1], kGuidB);
  // The slot is the pad's instance id plus one, 9 giving 10, which leaves 0 free to mean not
  // connected.
  EXPECT_EQ(m->settings.gamepad_slot[1], 10);
  EXPECT_STREQ(m->seat_gamepad_name[1], "Gamepad");
  // Unplugged: GUID and name stay, the instance goes; back with a new id.
  launcher_binds_sync_psx_pad_sources(m.get(), two, 1);
  EXPECT_EQ(m->settings.gamepad_slot[1], 0);
  EXPECT_STREQ(m->seat_gamepad_name[1], "Controller \u202601000000");
  const LauncherGamepadInfo back[2] = {pad(5, "Pad One", kGuidA), pad(12, "Gamepad", kGuidB)};
  launcher_binds_sync_psx_pad_sources(m.get(), back, 2);
  // The pad is found again by its GUID, as its id has changed from 9 to 12; the slot follows and
  // becomes 13.
  EXPECT_EQ(m->settings.gamepad_slot[1], 13);
  // A name the player gave wins over SDL's.
  launcher_binds_rename_psx_gamepad(m.get(), 1, "Left Hand");
  const LauncherGamepadInfo renamed[1] = {pad(5, "Other Name", kGuidA)};
  launcher_binds_sync_psx_pad_sources(m.get(), renamed, 1);
  EXPECT_STREQ(m->seat_gamepad_name[0], "Left Hand");
  // Deleting player 1's pad switches every player on it to the keyboard.
  launcher_model_set_source(m.get(), 4, 2, 5, "x", kGuidA);
  launcher_binds_delete_psx_gamepad(m.get(), 1);
  EXPECT_EQ(m->settings.input_source[0], 1);
  EXPECT_EQ(m->settings.input_source[4], 1);
  // Player 2 uses the other pad and so stays on the gamepad source.
  EXPECT_EQ(m->settings.input_source[1], 2);
}

TEST(BindingModel, WithoutPadsAPlayerTakesAKnownGamepadAndLaunchStoresEveryGamepadPlayer) {
  TempDir d;
  write_file(d / "input.ini", std::string("[gamepads]\n") + kGuidA + " = Stored\n" + kGuidB + " = Gamepad\n");
  auto m = psx_model();
  launcher_binds_load(m.get(), path_in(d, "config.ini").c_str(), path_in(d, "keybinds.ini").c_str());
  gamepad_player(m.get(), 0, kGuidA, "Stored");
  launcher_model_set_source(m.get(), 1, 2, 0, nullptr, nullptr);
  m->settings.gamepad_guid[1][0] = 0;
  // No pad is connected, so the choice comes from the [gamepads] list. kGuidA is already taken by
  // row 0, which leaves kGuidB for row 1.
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
  EXPECT_STREQ(m->settings.gamepad_guid[1], kGuidB);
  EXPECT_STREQ(m->seat_gamepad_name[1], "Controller \u202601000000");
  EXPECT_EQ(m->settings.gamepad_slot[1], 0);
  // At launch: a custom name with deadzone 150 is stored as 100, flag 1.
  launcher_binds_rename_psx_gamepad(m.get(), 1, "Mine");
  // Set directly in the settings, past the store's limit of 100, to show that the launch step
  // applies that limit when it writes.
  m->settings.deadzone[0] = 150;
  const LauncherGamepadInfo one[1] = {pad(3, "SDL Name", kGuidA)};
  launcher_binds_prepare_psx_launch(m.get(), one, 1);
  const std::string text = read_file(d / "input.ini");
  // The connected pad reports "SDL Name", but the name the player gave is the one that is stored.
  EXPECT_NE(text.find(std::string(kGuidA) + " = Mine\n"), std::string::npos);
  const size_t section = text.find(std::string("[mapping.") + kGuidA + "]");
  ASSERT_NE(section, std::string::npos);
  // The launcher's two extra lines stand at the head of the device's section, before the first
  // button, and the comparison covers exactly this beginning.
  const std::string expected = std::string("[mapping.") + kGuidA + "]\ndeadzone  = 100\nname_custom = 1\nup        = dpup\n";
  EXPECT_EQ(text.compare(section, expected.size(), expected), 0);
  input_config_parse(text);  // the game ignores the launcher's lines
  EXPECT_NE(controller_mapping_for_guid(kGuidA), nullptr);
}

}  // namespace
