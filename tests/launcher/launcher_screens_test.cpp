// The launcher screens' pure pieces: the built-in browser's matching and
// listing, the setup progress status cut, and the START FROM row texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/ui/launcher_imgui.h"
#include "support/scoped_working_dir.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/launcher_screens_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void touch(const char* name) const { std::ofstream(path / name) << "x"; }
};

std::vector<std::string> names(const std::vector<PickerEntry>& entries) {
  std::vector<std::string> out;
  for (const PickerEntry& e : entries) out.push_back((e.is_dir ? "[Folder] " : "") + fs::path(e.path).filename().string());
  return out;
}

TEST(BuiltinPicker, PatternsMatchTheEndOfTheNameOrTheWholeNameIgnoringAsciiCase) {
  const std::vector<std::string> disc = {"*.cue", "*.bin"};
  struct Case {
    const char* path;
    std::vector<std::string> patterns;
    bool match;
  } cases[] = {
      {"/d/GAME.CUE", disc, true},
      {"/d/track 01.Bin", disc, true},
      {"/d/game.cue.bak", disc, false},
      {"/d/anything", {"*"}, true},
      {"/d/anything", {"*.*"}, true},
      {"/d/anything", {}, true},
      {"/d/GBA_BIOS.BIN", {"gba_bios.bin"}, true},
      {"/d/a?c", {"a?c"}, true},
      {"/d/abc", {"a?c"}, false},
      {"/d/abc", {"a*"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_picker_pattern_match(c.path, c.patterns), c.match) << c.path;
}

TEST(BuiltinPicker, ListsFoldersFirstThenMatchingFilesByFoldedName) {
  TempDir d;
  for (const char* n : {"GAME.CUE", "track 01.Bin", "game.cue.bak", "b.cue", ".hidden.cue"}) d.touch(n);
  fs::create_directory(d.path / "Zed");
  fs::create_directory(d.path / "alpha");
  fs::create_directory_symlink(d.path / "alpha", d.path / "link");
  bool failed = true;
  EXPECT_EQ(names(builtin_picker_list(d.path.c_str(), 0, {"*.cue", "*.bin"}, &failed)),
            (std::vector<std::string>{"[Folder] alpha", "[Folder] link", "[Folder] Zed", ".hidden.cue", "b.cue",
                                      "GAME.CUE", "track 01.Bin"}));
  EXPECT_FALSE(failed);
  // A folder pick lists no files, whatever the patterns.
  EXPECT_EQ(names(builtin_picker_list(d.path.c_str(), 2, {"*"}, nullptr)),
            (std::vector<std::string>{"[Folder] alpha", "[Folder] link", "[Folder] Zed"}));
  EXPECT_TRUE(builtin_picker_list((d.path / "missing").c_str(), 0, {}, &failed).empty());
  EXPECT_TRUE(failed);
}

// Each character is 1 unit wide; a line holds `wrap` characters.
float fake_height(const char* text, float wrap, void*) {
  size_t chars = 0;
  for (const char* p = text; *p; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++chars;
  const size_t lines = chars == 0 ? 1 : (chars + static_cast<size_t>(wrap) - 1) / static_cast<size_t>(wrap);
  return static_cast<float>(lines) * 10.0f;
}

TEST(SetupProgress, LongStatusIsCutToTwoLinesWithAnEllipsisNeverInsideACharacter) {
  EXPECT_EQ(setup_status_fit("short", 10, 21, fake_height, nullptr), "short");
  const std::string cut = setup_status_fit("abcdefghijklmnopqrstuvwxyz", 10, 21, fake_height, nullptr);
  EXPECT_EQ(cut, "abcdefghijklmnopqrs\xE2\x80\xA6");
  // "é" is two bytes: the cut lands before or after it, never between.
  const std::string accents = setup_status_fit("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3,
                                               10, fake_height, nullptr);
  EXPECT_EQ(accents, "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  EXPECT_TRUE(setup_status_is_warning("WARNING: low disk"));
  EXPECT_TRUE(setup_status_is_warning("Building. Do not close the window"));
  EXPECT_TRUE(setup_status_is_warning("DO NOT unplug"));
  EXPECT_FALSE(setup_status_is_warning("Warning: lower case"));
}

TEST(StartFrom, RowTextsOfStatesAndReplays) {
  setenv("TZ", "UTC", 1);
  tzset();
  LauncherStartEntry e{};
  e.mtime = 1700000000;  // 2023-11-14 22:13 UTC
  std::string title, subtitle;
  e.kind = 2;
  std::snprintf(e.label, sizeof e.label, "Replay 1");
  e.frames = 7260;
  e.power_on = 1;
  e.partial = 1;
  start_row_texts(e, &title, &subtitle);
  EXPECT_EQ(title, "Replay 1");
  EXPECT_EQ(subtitle, "2023-11-14 22:13 \xC2\xB7 2:01 \xC2\xB7 from power-on \xC2\xB7 not finished");
  e.frames = 216000;
  e.power_on = 0;
  e.partial = 0;
  start_row_texts(e, &title, &subtitle);
  EXPECT_EQ(subtitle, "2023-11-14 22:13 \xC2\xB7 60:00 \xC2\xB7 from a save state");
  e = LauncherStartEntry{};
  e.kind = 1;
  e.disc = 2;
  e.mtime = 1700000000;
  std::snprintf(e.label, sizeof e.label, "Slot 3");
  start_row_texts(e, &title, &subtitle);
  EXPECT_EQ(title, "Slot 3 \xC2\xB7 Disc 2");
  EXPECT_EQ(subtitle, "2023-11-14 22:13");
}

TEST(PickRequests, BuiltinSwitchAndMediumStart) {
  struct Case {
    const char* value;
    bool forced;
  } cases[] = {{"0", false}, {"false", false}, {"FALSE", false}, {"", false},
               {"False", true}, {"no", true},   {"1", true},       {"00", true}};
  for (const Case& c : cases) {
    setenv("ZELVAR_UI_BUILTIN_FILE_PICKER", c.value, 1);
    EXPECT_EQ(builtin_picker_forced(), c.forced) << c.value;
  }
  unsetenv("ZELVAR_UI_BUILTIN_FILE_PICKER");
  EXPECT_FALSE(builtin_picker_forced());

  TempDir d;
  d.touch("hint.cue");
  static LauncherModel m{};
  setenv("ZELVAR_DISC_HINT", d.path.c_str(), 1);
  EXPECT_EQ(rom_pick_request(&m, nullptr, nullptr, 0, nullptr, false).start_path, "");
  setenv("ZELVAR_DISC_HINT", (d.path / "hint.cue").c_str(), 1);
  PickRequest r = rom_pick_request(&m, "", nullptr, 0, nullptr, true);
  EXPECT_EQ(r.start_path, (d.path / "hint.cue").string());
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_TRUE(r.in_setup);
  unsetenv("ZELVAR_DISC_HINT");
}

TEST(BuiltinPicker, CancelAnswersNullOnceAndClosesTheBrowser) {
  TempDir d;
  std::string answer = "unset";
  PickRequest r;
  r.kind = 1;
  r.start_path = d.path.string();
  r.on_done = [&](const char* path) { answer = path ? path : "null"; };
  open_builtin_picker(nullptr, std::move(r));
  ASSERT_TRUE(builtin_picker_open());
  builtin_picker_finish(nullptr);
  EXPECT_EQ(answer, "null");
  EXPECT_FALSE(builtin_picker_open());
}

// The accept button's answers: a save onto an existing file takes two
// presses (an edit of the name in between asks again), a bare name saves
// into the folder on screen, and an open pick's relative name means that
// folder too.
TEST(BuiltinPicker, SavingOntoAnExistingFileNeedsTwoPresses) {
  TempDir d;
  d.touch("card.mcd");
  d.touch("GAME.CUE");
  const std::string card = (d.path / "card.mcd").string();
  std::string answer = "unset";
  auto pick = [&](int kind, const std::string& start) {
    answer = "unset";
    PickRequest r;
    r.kind = kind;
    r.start_path = start;
    r.patterns = {"*.cue"};
    r.filter_text = "Disc image";
    r.on_done = [&](const char* path) { answer = path ? path : "null"; };
    open_builtin_picker(nullptr, std::move(r));
  };
  const std::string exists = "That file already exists. Press Overwrite to replace it.";

  pick(1, card);  // starting from the file preselects it
  builtin_picker_accept();
  EXPECT_EQ(answer, "unset");
  EXPECT_EQ(builtin_picker_message(), exists);
  builtin_picker_set_name(card.c_str());
  builtin_picker_accept();
  EXPECT_EQ(answer, "unset") << "an edit between the presses asks again";
  builtin_picker_accept();
  EXPECT_EQ(answer, card);
  EXPECT_FALSE(builtin_picker_open());

  struct Case {
    int kind;
    const char* name;
    std::string answer;  // empty: the browser stays open with the message
    const char* message;
  } cases[] = {
      {1, "new.mcd", (d.path / "new.mcd").string(), ""},
      {1, "missing/new.mcd", "", "That folder does not exist."},
      {1, "", "", "Type a file name to save as."},
      {0, "GAME.CUE", (d.path / "GAME.CUE").string(), ""},
      {0, "card.mcd", "", "Select an existing file matching: Disc image"},
      {0, "nothing.cue", "", "Select an existing file matching: Disc image"},
  };
  // The program's working folder holds a disc of the same name: a name typed
  // beside the folder on screen means that folder's file, never this one.
  TempDir elsewhere;
  elsewhere.touch("GAME.CUE");
  test_files::ScopedWorkingDir in_elsewhere(elsewhere.path);
  for (const Case& c : cases) {
    pick(c.kind, d.path.string());
    builtin_picker_set_name(c.name);
    builtin_picker_accept();
    EXPECT_EQ(answer, c.answer.empty() ? "unset" : c.answer) << c.name;
    EXPECT_EQ(builtin_picker_open(), c.answer.empty()) << c.name;
    EXPECT_STREQ(builtin_picker_message(), c.message) << c.name;
    builtin_picker_finish(nullptr);
  }
}

// A save without a start opens beside the selected disc but never with the
// disc's own name: two presses of the accept button would replace the disc.
TEST(BuiltinPicker, ASaveWithoutAStartNeverOffersTheDiscItself) {
  TempDir d;
  d.touch("GAME.CUE");
  auto m = std::make_unique<LauncherModel>();
  std::snprintf(m->media_path, sizeof m->media_path, "%s", (d.path / "GAME.CUE").c_str());
  m->media_selected = 1;
  std::string answer = "unset";
  PickRequest r;
  r.kind = 1;
  r.on_done = [&](const char* path) { answer = path ? path : "null"; };
  open_builtin_picker(m.get(), std::move(r));
  builtin_picker_accept();
  builtin_picker_accept();
  EXPECT_EQ(answer, "unset");
  EXPECT_STREQ(builtin_picker_message(), "Type a file name to save as.");
  builtin_picker_set_name("card.mcd");
  builtin_picker_accept();
  EXPECT_EQ(answer, (d.path / "card.mcd").string()) << "the folder on screen is the disc's";
}

// A save of a new file (a memory card) opens in the folder of a start that
// does not exist yet with its name filled in, and an existing name is
// refused there instead of offered for overwriting.
TEST(BuiltinPicker, ANewFileStartsWithItsOwnNameAndNeverReplacesOne) {
  TempDir d;
  d.touch("card1.mcd");
  std::string answer = "unset";
  auto pick = [&](const std::string& start) {
    answer = "unset";
    PickRequest r;
    r.kind = 1;
    r.start_path = start;
    r.new_file_only = true;
    r.on_done = [&](const char* path) { answer = path ? path : "null"; };
    open_builtin_picker(nullptr, std::move(r));
  };
  const std::string fresh = (d.path / "card1-2.mcd").string();
  pick(fresh);
  builtin_picker_accept();
  EXPECT_EQ(answer, fresh) << "the name it started with";
  pick(fresh);
  builtin_picker_set_name((d.path / "card1.mcd").c_str());
  builtin_picker_accept();
  EXPECT_EQ(answer, "unset");
  EXPECT_STREQ(builtin_picker_message(), "A file of that name exists. Type a new name.");
  builtin_picker_accept();
  EXPECT_EQ(answer, "unset") << "a second press does not overwrite either";
  builtin_picker_finish(nullptr);
}

// The bindings card's warning colour: a key on two buttons clashes, except
// a D-pad direction and the left stick's same direction (the default map).
TEST(Bindings, OneKeyOnDpadAndStickInOneDirectionIsNoClash) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  auto put = [&](int button, int slot, const char* key) {
    std::snprintf(slot ? m->alt_key_label[0][button] : m->key_label[0][button], sizeof m->key_label[0][button], "%s",
                  key);
  };
  // Up 0, Down 1, L-Stick Up 16, L-Stick Down 17, Cross 6.
  put(0, 0, "Up");
  put(16, 0, "Up");
  put(1, 0, "Down");
  put(17, 0, "Down");
  EXPECT_FALSE(psx_key_clashes(m.get(), 0, 0, 0));
  EXPECT_FALSE(psx_key_clashes(m.get(), 0, 16, 0));
  put(17, 1, "Up");  // the stick's down on the up key: a clash
  EXPECT_TRUE(psx_key_clashes(m.get(), 0, 17, 1));
  EXPECT_TRUE(psx_key_clashes(m.get(), 0, 0, 0));
  put(17, 1, "");
  put(6, 0, "Down");  // Cross on the down key
  EXPECT_TRUE(psx_key_clashes(m.get(), 0, 1, 0));
  EXPECT_TRUE(psx_key_clashes(m.get(), 0, 6, 0));
  put(0, 1, "Up");  // Up on its own two slots
  EXPECT_TRUE(psx_key_clashes(m.get(), 0, 0, 1));
  put(2, 0, "(unbound)");
  put(3, 0, "(unbound)");
  EXPECT_FALSE(psx_key_clashes(m.get(), 0, 2, 0)) << "unbound slots never clash";
}

// The tooltip's "Also bound to" list: the other buttons on the same key in
// table order, at most 159 characters, the label that does not fit cut
// there and ending the list.
TEST(Bindings, AlsoBoundToNamesTheOtherButtonsWithinItsLength) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  auto put = [&](int button, int slot, const char* key) {
    std::snprintf(slot ? m->alt_key_label[0][button] : m->key_label[0][button], sizeof m->key_label[0][button], "%s",
                  key);
  };
  put(6, 0, "X");  // Cross
  put(5, 1, "X");  // Circle, alternate
  EXPECT_EQ(psx_key_also_bound(m.get(), 0, 6, 0), "Circle");
  EXPECT_EQ(psx_key_also_bound(m.get(), 0, 5, 1), "Cross");
  put(7, 0, "(unbound)");
  EXPECT_EQ(psx_key_also_bound(m.get(), 0, 7, 0), "") << "an unbound slot names nothing";
  for (int b = 0; b < 24; ++b) put(b, 0, "Z"), put(b, 1, "Z");
  const std::string all = psx_key_also_bound(m.get(), 0, 0, 0);
  EXPECT_EQ(all.size(), 159u);
  // Up's own alternate slot first, then both slots of each other button.
  EXPECT_EQ(all.rfind("Up, Down, Down, Left, Left, ", 0), 0u) << all;
  EXPECT_EQ(all.substr(all.size() - 5), ", Sta") << "Start is cut where the length ends";
}

}  // namespace
