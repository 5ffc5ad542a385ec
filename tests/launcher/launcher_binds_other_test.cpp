// The binding files of the launcher's other system profiles: the generic
// keybinds file, the NES keybinds file, Genesis settings.ini, Game Boy
// runtime_prefs.ini, N64 input.cfg with its pad profiles, and the SNES and
// GBA gamepad bindings. Only these tests reach them: this program's profile
// is always the PlayStation's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/snes_pad_binds.h"
#include "support/scoped_working_dir.h"
#include "support/test_files.h"

namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// The GUID names the pad's section in input.ini, and its last eight digits appear in the N64
// test's default controller name.
constexpr const char* kGuid = "030000005e0400008e02000010010000";

// All fields but the id are zero, so the tests depend on the id to select the binding file.
LauncherSystemProfile profile_named(const char* id) {
  LauncherSystemProfile p{};
  p.id = id;
  return p;
}

// The model keeps the pointer, not a copy, so the profile has to outlive it. The tests therefore
// declare the profile first.
std::unique_ptr<LauncherModel> model_for(const LauncherSystemProfile* profile) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = profile;
  m->max_players = 8;
  for (int p = 0; p < 8; ++p) m->settings.input_source[p] = 1;
  return m;
}

TEST(GenericKeybinds, SectionsNamesAliasesAndThePadWord) {
  TempDir d;
  const std::string kb = (d / "keybinds.ini").string();
  write_file(kb, "[player1]\nA = Enter\nb = None\nx = nonsense\ny =\n[Player2]\na = Q\n[player3]\na = None\n");
  // The folder of the path counts, not its file name: anything.cfg does not exist, yet the
  // keybinds.ini beside it is read.
  zelvarui_keybinds_init((d / "anything.cfg").c_str());
  // Enter is accepted as another name for scancode 40. None and a name that means nothing both
  // give 0, no key.
  EXPECT_EQ(zelvarui_keybinds_get_button(1, 0), 40);
  EXPECT_EQ(zelvarui_keybinds_get_button(1, 1), 0);
  EXPECT_EQ(zelvarui_keybinds_get_button(1, 2), 0);
  EXPECT_EQ(zelvarui_keybinds_get_button(2, 0), 27);  // Player2 named no row
  // A player out of range is answered with player 1's key, but a button out of range, such as 16,
  // gives 0 and the name "?".
  EXPECT_EQ(zelvarui_keybinds_get_button(9, 0), zelvarui_keybinds_get_button(1, 0));
  EXPECT_EQ(zelvarui_keybinds_get_button(1, 16), 0);
  EXPECT_STREQ(zelvarui_keybinds_button_name(16), "?");
  zelvarui_keybinds_save();
  const std::string text = read_file(kb);
  EXPECT_NE(text.find("[player3]\na       = None\n"), std::string::npos);
  EXPECT_EQ(text.find("[player4]"), std::string::npos);
  zelvarui_keybinds_init(kb.c_str());
  // Saving and loading again has to give the same text, so nothing is lost or reworded on the way
  // through the file.
  EXPECT_EQ(zelvarui_keybinds_text(), text);
  // Player 1's default keys: a (X), up and start held.
  zelvarui_keybinds_reset_player(1);
  uint8_t keys[512] = {};
  // The array is indexed by scancode: 27 is X, 82 is up and 40 is return. The result 0x0188 is
  // 0x100 + 0x80 + 0x08, one bit for each held key.
  keys[27] = keys[82] = keys[40] = 1;
  EXPECT_EQ(zelvarui_keybinds_read_player(keys, 1), 0x0188);
  EXPECT_EQ(zelvarui_keybinds_read_player(nullptr, 1), 0);
}

TEST(NesKeybinds, DefaultFileCameraLinesZapperAndTheModel) {
  TempDir d;
  const std::string kb = (d / "keybinds.ini").string();
  // There is no file yet, so init writes the defaults: keys for two players, with no third
  // section.
  vui_nes_binds_init(kb.c_str());
  std::string text = read_file(kb);
  EXPECT_NE(text.find("[player2]\na = K\n"), std::string::npos);
  EXPECT_EQ(text.find("[player3]"), std::string::npos);
  EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);
  // A file naming only look_up gets the other eleven camera lines.
  write_file(kb, "[camera]\nlook_up = Q\n[zapper]\nmouse = Yes\ncrosshair = On\n[gamepad1]\na = a,b\n");
  vui_nes_binds_init(kb.c_str());
  text = read_file(kb);
  EXPECT_NE(text.find("look_up = Q\nlook_down = Keypad 2\n"), std::string::npos);
  EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);
  // Started at -1 so that a value the call fails to write would show up.
  int mouse = -1, crosshair = -1;
  vui_nes_zapper_get(kb.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  // "Yes" switches an option on, but "On" is not among the accepted words and reads as 0.
  EXPECT_EQ(crosshair, 0);
  EXPECT_EQ(vui_nes_binds_get(kb.c_str(), 0, 4), 29);  // the gamepad section changed no key
  const std::string before = read_file(kb);
  // This function counts players from 0, and index 4 is out of range. The file must keep its
  // bytes, not gain a fifth section.
  vui_nes_binds_set(kb.c_str(), 4, 0, 4);
  EXPECT_EQ(read_file(kb), before);

  const LauncherSystemProfile nes = profile_named("nes");
  auto m = model_for(&nes);
  launcher_binds_load(m.get(), nullptr, kb.c_str());
  EXPECT_STREQ(m->camera_label[0], "Q");
  // The launcher counts players from 1, so player 3 is row 2 of key_label and section [player3].
  // Scancode 4 is the A key.
  launcher_binds_set_button(m.get(), 3, 4, 4);
  EXPECT_STREQ(m->key_label[2][4], "A");
  EXPECT_NE(read_file(kb).find("[player3]\na = A\n"), std::string::npos);
  // When the host manages the settings the edit is ignored and the label keeps the file's value.
  m->host_manages_settings = 1;
  launcher_binds_set_camera(m.get(), 0, 5);
  EXPECT_STREQ(m->camera_label[0], "Q");
}

TEST(GenesisSettings, PadValuesAndPlayerSections) {
  TempDir d;
  const std::string ini = (d / "settings.ini").string();
  // Covers an axis without a sign, one with a sign, an explicit none, a value that cannot be read,
  // and a key line before the first section.
  write_file(ini, "key.A = 4\n[input.p1]\n# mine\npad.A = axis:5\npad.B = axis:5:-\npad.C = none\npad.X = stick\n"
                  "key.B = 9\n[video]\nscale = 2\n");
  vui_genesis_binds_init(ini.c_str());
  int kind = 0, code = 0, dir = 0;
  vui_genesis_binds_get_pad(ini.c_str(), 0, 4, &kind, &code, &dir);
  // Packs three values into one check: 2 * 100 + 5 * 10 + 1 = 251, so kind 2, axis 5, direction
  // +1. An axis without a sign counts as positive.
  EXPECT_EQ(kind * 100 + code * 10 + dir, 251);
  vui_genesis_binds_get_pad(ini.c_str(), 0, 5, &kind, &code, &dir);
  EXPECT_EQ(dir, -1);
  vui_genesis_binds_get_pad(ini.c_str(), 0, 8, &kind, &code, &dir);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(vui_genesis_binds_get_key(ini.c_str(), 0, 4), 29);  // a key line outside a section counts nothing
  // Players count from 0 here, so index 1 is [input.p2]. The file has no such section, and it is
  // added at the end after a blank line.
  vui_genesis_binds_set_key(ini.c_str(), 1, 0, 4);
  vui_genesis_binds_set_key(ini.c_str(), 0, 0, 5);
  const std::string text = read_file(ini);
  // Known lines come back in their full form, axis:5 as axis:5:+ and the unreadable stick as none.
  // The comment and key.B stay in place, and the new key.Up goes to the end of its section, not of
  // the file.
  EXPECT_NE(text.find("[input.p1]\n# mine\npad.A = axis:5:+\npad.B = axis:5:-\npad.C = none\npad.X = none\n"
                      "key.B = 9\nkey.Up = 5\n"),
            std::string::npos);
  EXPECT_NE(text.find("[video]\nscale = 2\n\n[input.p2]\nkey.Up = 4\n"), std::string::npos);
  char label[32];
  // Kind 1 is a button and its direction is not shown. Kind 2 is an axis, whose label ends with
  // the sign of the direction.
  genesis_pad_label(1, 11, 0, label);
  EXPECT_STREQ(label, "dpup");
  genesis_pad_label(2, 1, -1, label);
  EXPECT_STREQ(label, "lefty-");
}

TEST(GameBoyPrefs, DuplicatesSlotsAndTheRunnersLines) {
  TempDir d;
  const std::string prefs = (d / "runtime_prefs.ini").string();
  // Two actions claim key 29. The earlier line keeps it and the later one loses it, so a key
  // drives one action.
  write_file(prefs, "volume=3\nkeyboard.up.0=key:29\nkeyboard.a.0=key:29\n");
  vui_gb_binds_init(prefs.c_str());
  EXPECT_EQ(vui_gb_binds_get_slot(prefs.c_str(), 0, 0), 29);
  EXPECT_EQ(vui_gb_binds_get_slot(prefs.c_str(), 4, 0), 0);
  vui_gb_binds_set_slot(prefs.c_str(), 1, 0, 26);  // W leaves up's slot 1
  EXPECT_EQ(vui_gb_binds_get_slot(prefs.c_str(), 0, 1), 0);
  // The refused value must not clear the slot either: it still holds 26 afterwards.
  vui_gb_binds_set_slot(prefs.c_str(), 1, 0, 513);  // mouse buttons are refused
  EXPECT_EQ(vui_gb_binds_get_slot(prefs.c_str(), 1, 0), 26);
  const std::string text = read_file(prefs);
  // rfind with position 0 tests whether the text starts with this string. The runner's own volume
  // line keeps its place at the top.
  EXPECT_EQ(text.rfind("volume=3\nkeyboard.up.0=key:29\nkeyboard.a.0=none\n", 0), 0u);
  // The emptied slot is written as none and not left out. The first file had no line for it and
  // still got W, so a missing line would bring W back at the next load.
  EXPECT_NE(text.find("keyboard.up.1=none\n"), std::string::npos);
  vui_gb_binds_init(prefs.c_str());
  EXPECT_EQ(vui_gb_binds_get_slot(prefs.c_str(), 1, 0), 26);
}

TEST(N64Bindings, InputCfgFieldsLabelsAndPadProfiles) {
  TempDir d;
  const std::string cfg = (d / "input.cfg").string();
  // Mixes slots given out of order, a slot number too high, an unknown device, a lower-case action
  // name and a pad axis.
  write_file(cfg, "kb.Z.1=key:4\nkb.Z.0=key:5\nkb.A.2=key:6\nmouse.A.0=key:6\nkb.a.0=key:6\npad.B.0=axis-:3\n");
  vui_n64_binds_init(cfg.c_str());
  int kind = 0, code = 0;
  // Z's slot 1 was given before slot 0, and after loading slot 0 alone is kept.
  vui_n64_binds_get(cfg.c_str(), 0, 2, 1, &kind, &code);
  EXPECT_EQ(kind, 0);
  vui_n64_binds_get(cfg.c_str(), 0, 2, 0, &kind, &code);
  EXPECT_EQ(code, 5);
  // An action out of range gives kind 0 and code -1: 0 * 10 - 1 = -1.
  vui_n64_binds_get(cfg.c_str(), 0, 18, 0, &kind, &code);
  EXPECT_EQ(kind * 10 + code, -1);
  vui_n64_binds_set(cfg.c_str(), 0, 0, 0, 0, -1);  // unbinding A survives the next load
  EXPECT_NE(read_file(cfg).find("kb.A.0=none\nkb.B.0=key:29\n"), std::string::npos);
  vui_n64_binds_init(cfg.c_str());
  vui_n64_binds_get(cfg.c_str(), 0, 0, 0, &kind, &code);
  EXPECT_EQ(kind, 0);
  const std::string once = n64_text();
  // Parsing the program's own text and writing it again must change nothing, or the file would
  // drift with each save.
  n64_parse(once);
  EXPECT_EQ(n64_text(), once);
  char label[32];
  vui_n64_binds_label(4, 1, label, sizeof label);
  EXPECT_STREQ(label, "L-Stick Up");
  vui_n64_binds_label(2, 13, label, sizeof label);
  EXPECT_STREQ(label, "D-Pad Left");

  const LauncherSystemProfile n64 = profile_named("n64");
  auto m = model_for(&n64);
  launcher_binds_load(m.get(), nullptr, cfg.c_str());
  // The seat needs a gamepad with a GUID before its profile can be saved, because the section in
  // input.ini is named after it.
  launcher_model_set_source(m.get(), 0, 2, 3, "Gamepad", kGuid);
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, 2, 0);
  EXPECT_STREQ(m->pad_label[0][0], "x");
  EXPECT_NE(read_file(cfg).find("pad.A.0=button:2\n"), std::string::npos);
  launcher_binds_save_n64_gamepad(m.get(), 1);
  // The escape takes exactly four digits, so the string is an ellipsis followed by 10010000, the
  // end of kGuid.
  EXPECT_EQ(std::string(m->seat_gamepad_name[0]), "Controller \u202610010000");
  EXPECT_NE(read_file(d / "input.ini").find("[mapping.030000005e0400008e02000010010000]\ndeadzone    = 0\n"),
            std::string::npos);
}

TEST(SnesAndGba, GamepadMapProfilesAndStoreWrappers) {
  TempDir d;
  // Their keyboard keys live in the generic file of the working folder.
  test_files::ScopedWorkingDir in_d(d.path());
  const std::string cfg = (d / "config.ini").string();
  // Three tokens for twelve controls: those that the list does not reach must fall back to their
  // defaults instead of becoming empty.
  write_file(cfg, "[GamepadMap]\nControls = B, A, Y # mine\n");
  const LauncherSystemProfile snes = profile_named("snes");
  auto m = model_for(&snes);
  launcher_binds_load(m.get(), cfg.c_str(), (d / "keybinds.ini").c_str());
  EXPECT_STREQ(m->pad_label[0][0], "B");        // up: the file's first token
  EXPECT_STREQ(m->pad_label[0][3], "D-Pad Right");  // the rest keep their defaults
  EXPECT_EQ(snes_gamepad_set_button(m.get(), 1, 4, 1, 1, 0), 1);  // screen A on player 2 = east button
  // The first edit for player 2 writes the whole list, defaults included, because a token's place
  // in the line decides which control it belongs to.
  EXPECT_NE(read_file(cfg).find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
            std::string::npos);
  EXPECT_STREQ(m->pad_label[1][4], "B");
  // Both axis requests are turned down with 0, axis 4 in the negative direction and axis 0 in the
  // positive one.
  EXPECT_EQ(snes_gamepad_set_button(m.get(), 1, 4, 2, 4, -1), 0);
  EXPECT_EQ(snes_gamepad_set_button(m.get(), 1, 4, 2, 0, 1), 0);
  launcher_model_set_source(m.get(), 0, 2, 1, "Pad", kGuid);
  // Differs from the default of 10, so that the check after the profile is deleted can see the
  // value being put back.
  m->settings.deadzone[0] = 33;
  launcher_binds_save_snes_gamepad(m.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
  launcher_binds_delete_snes_gamepad(m.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
  // No profile is left for this pad, so applying one gives the default dead zone and keeps the
  // name that came with the source.
  launcher_binds_apply_snes_pad_profile(m.get(), 1);
  EXPECT_EQ(m->settings.deadzone[0], 10);
  EXPECT_STREQ(m->seat_gamepad_name[0], "Pad");
  // The lookup knows the old spelling LB, but returns null for a word it does not know, which
  // callers have to check.
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("LB"), "leftshoulder");
  EXPECT_EQ(vui_snes_pad_binds_legacy_token("dpad_up"), nullptr);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(10), 5);

  const LauncherSystemProfile gba = profile_named("gba");
  auto g = model_for(&gba);
  launcher_binds_load(g.get(), cfg.c_str(), (d / "keybinds.ini").c_str());
  launcher_model_set_source(g.get(), 0, 2, 1, "Pad", kGuid);
  // Slot 1 is the alternative binding. It has its own label and its own up_alt line, and the
  // primary label must stay as it was.
  launcher_binds_set_pad_button_slot(g.get(), 1, 0, 1, 1, 3, 0);
  EXPECT_STREQ(g->alt_pad_label[0][0], "y");
  EXPECT_STREQ(g->pad_label[0][0], "dpup");
  EXPECT_NE(read_file(d / "input.ini").find("up_alt      = y\n"), std::string::npos) << read_file(d / "input.ini");
}


// Each file, written once by the launcher, then read back and written again
// by the same edit keeps its bytes: write(read(write(x))) = write(x), from
// files with comments, unknown lines and odd spacing.
TEST(OtherBindingFiles, AWrittenFileReadAndWrittenAgainKeepsItsBytes) {
  TempDir d;
  test_files::ScopedWorkingDir in_d(d.path());  // SNES keys live in the working folder's keybinds.ini
  const LauncherSystemProfile snes = profile_named("snes");
  using Step = std::function<void(const char*)>;
  // The steps are std::function because the SNES ones capture the folder and the profile, which a
  // plain function pointer cannot do.
  struct File {
    const char* name;
    const char* start;
    Step read, write;
  } files[] = {
      {"nes.ini", "# mine\n[player1]\nA =  Q\nup=W\n\n[zapper]\nmouse = Yes\n[camera]\nlook_up = Q\n[other]\nx = 1\n",
       vui_nes_binds_init, [](const char* p) { vui_nes_binds_set(p, 1, 4, 20); }},
      {"genesis.ini", "key.A = 4\n[input.p1]\n# mine\npad.A = axis:5\npad.X = stick\n[video]\nscale = 2",
       vui_genesis_binds_init, [](const char* p) { vui_genesis_binds_set_key(p, 1, 0, 5); }},
      {"gb.ini", "volume=3\r\nscale=2\r\r\r\nkeyboard.up.0=key:29\nkeyboard.a.0=key:29\n\n# mine\n", vui_gb_binds_init,
       [](const char* p) { vui_gb_binds_set_slot(p, 1, 0, 26); }},
      {"snes.ini", "[Video]\nscale = 2\n[GamepadMap]\nControls = B, A, Y # mine\n",
       [&](const char* p) {
         // A new model for each step, so that nothing can pass from one step to the next except
         // through the file.
         auto m = model_for(&snes);
         launcher_binds_load(m.get(), p, (d / "keybinds.ini").c_str());
       },
       [&](const char* p) {
         auto m = model_for(&snes);
         // The write step loads the file before its edit, since the new model would otherwise know
         // nothing of the bindings in it.
         launcher_binds_load(m.get(), p, (d / "keybinds.ini").c_str());
         snes_gamepad_set_button(m.get(), 1, 4, 1, 1, 0);
       }},
  };
  for (const File& f : files) {
    const std::string path = (d / f.name).string();
    write_file(path, f.start);
    f.read(path.c_str());
    f.write(path.c_str());
    // Taken after the first write, not from the starting text, because that write may tidy spacing
    // and fill in defaults. The second round repeats an edit that is already in the file, so any
    // difference comes from reading or writing.
    const std::string once = read_file(path);
    f.read(path.c_str());
    f.write(path.c_str());
    EXPECT_EQ(read_file(path), once) << f.name;
  }
}

}  // namespace
