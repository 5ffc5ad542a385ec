// Mod options in the launcher window (under Xvfb), over a provider of the
// test's own: an input-binding option (kind 4) captured from a key, cleared
// by a right click and reset to its default, and a text option with a
// registered text path, whose Browse asks the desktop picker (a stand-in
// zenity on PATH) and stores its answer; a cartridge profile's battery-save
// row and password; and the memory-card New, a save pick answered by the
// built-in browser.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/host/launcher_platform.h"
#include "launcher/host/launcher_text.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"
#include "support/test_files.h"
#include "launcher/window/window_golden.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests/launcher/window/golden";

struct Option {
  std::string id, label, value, default_value;
  int kind;
};
struct Provider {
  std::vector<Option> options;
  std::vector<std::string> sets;  // "option=value" in order
  ZelvarLauncherCModProvider table{};
};
Provider* g = nullptr;

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
  std::snprintf(dst, N, "%s", s.c_str());
}
int count(void*) { return 1; }
int feature(void*, int i, ZelvarLauncherCModFeature* out) {
  if (i != 0) return 0;
  *out = ZelvarLauncherCModFeature{};
  put(out->package_id, "demo.keys");
  put(out->feature_id, "keys");
  put(out->label, "Key helper");
  put(out->page, "Controls");
  out->enabled = 1;
  out->option_count = static_cast<int>(g->options.size());
  return 1;
}
int option(void*, const char*, const char*, int i, ZelvarLauncherCModOption* out) {
  if (i < 0 || i >= static_cast<int>(g->options.size())) return 0;
  const Option& o = g->options[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModOption{};
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->value, o.value);
  put(out->default_value, o.default_value);
  out->kind = o.kind;
  return 1;
}
int enable(void*, const char*, const char*, int) { return 1; }
int set(void*, const char*, const char*, const char* option_id, const char* value) {
  for (Option& o : g->options)
    if (o.id == option_id) o.value = value;
  g->sets.push_back(std::string(option_id) + "=" + value);
  return 1;
}

// The battery save's file of a cartridge game.
std::string g_save_path;
int save_path(char* out, size_t size) { return std::snprintf(out, size, "%s", g_save_path.c_str()), 1; }

// The file of the game's password.
std::string g_password_path;
const char* password_path() { return g_password_path.c_str(); }

// One window run on the Mods view with the feature selected.
struct WindowRun {
  LauncherPlatform* platform = nullptr;
  std::function<void(int, LauncherModel*)> each_frame;
  LauncherModel* model = nullptr;
};
void on_frame(int frame, void* user) {
  WindowRun* r = static_cast<WindowRun*>(user);
  if (frame == 1) {
    // Wherever an earlier run left the pointer, nothing is hovered in the
    // pictures until a click moves it.
    psx_sdl_warp_mouse(r->platform->window, 1090, 872);
    psx_sdl_push_mouse_motion(psx_sdl_window_id(r->platform->window), 1090, 872);
  }
  if (r->each_frame) r->each_frame(frame, r->model);
}

class ModOptionsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &p_;
    p_.table.slots[kZelvarModSlotCount] = reinterpret_cast<void*>(count);
    p_.table.slots[kZelvarModSlotFeature] = reinterpret_cast<void*>(feature);
    p_.table.slots[kZelvarModSlotOption] = reinterpret_cast<void*>(option);
    p_.table.slots[kZelvarModSlotEnable] = reinterpret_cast<void*>(enable);
    p_.table.slots[kZelvarModSlotSet] = reinterpret_cast<void*>(set);
    const fs::path exe_assets = fs::read_symlink("/proc/self/exe").parent_path() / "assets";
    if (!fs::exists(exe_assets))
      fs::create_directory_symlink(fs::path(KESTRALON_TEST_BINARY_DIR) / "bin" / "assets", exe_assets);
  }
  void TearDown() override {
    if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
    zelvar_launcher_unregister_mod_text_paths(&p_.table);
    g = nullptr;
  }
  // Runs the window with `script` on a PlayStation or cartridge profile.
  void run(const std::string& script, std::function<void(int, LauncherModel*)> each_frame = nullptr,
           const char* platform_name = "PLAYSTATION") {
    LauncherPlatform platform{};
    ASSERT_TRUE(launcher_platform_open(&platform, "mod options", 1100, 880));
    platform_ = &platform;
    ZelvarLauncherCGameInfo info{};
    info.title = "Marrowhelm";
    info.platform_name = platform_name;
    info.player_count = 1;
    info.mod_provider = &p_.table;
    if (save_info_) info.native_save_ops_first = reinterpret_cast<const void*>(save_path);
    if (cards_info_) info.memcard_slots = 2;
    if (password_info_) {
      info.password_ops[0] = reinterpret_cast<const void*>(password_path);
      info.password_length = 12;
    }
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    const fs::path old = fs::current_path();
    fs::current_path(work_.path());
    ::setenv("LNG_SCRIPT", script.c_str(), 1);
    WindowRun r{&platform, std::move(each_frame), model.get()};
    launcher_backend_set_frame_hook(on_frame, &r);
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    launcher_backend_run(&platform, model.get(), &theme);
    launcher_backend_set_frame_hook(nullptr, nullptr);
    ::unsetenv("LNG_SCRIPT");
    launcher_model_close(model.get());
    launcher_platform_close(&platform);
    platform_ = nullptr;
    fs::current_path(old);
  }
  void expect_golden(const char* shot, const char* golden_name) {
    expect_window_golden(work_.path() / shot, kGolden / golden_name);
  }
  // The desktop picker answers `answer`: a stand-in zenity first on PATH
  // for the fixture's lifetime.
  void picker_answers(const fs::path& answer) {
    const fs::path bin = work_.path() / "bin";
    test_files::write_file(bin / "zenity", "#!/bin/sh\necho '" + answer.string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    if (old_path_.empty()) old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }

  Provider p_;
  test_files::TempDir work_{"mod_options_window"};
  LauncherPlatform* platform_ = nullptr;  // the window of the run going on
  bool save_info_ = false;  // the game keeps a battery save (save_path)
  bool password_info_ = false;  // and a password (password_path)
  bool cards_info_ = false;     // the game has two memory-card slots
  std::string old_path_;    // PATH before picker_answers
};

// A right click at (x, y) of the window, at `frame`.
std::function<void(int, LauncherModel*)> right_click_at(LauncherPlatform** platform, int frame, float x, float y) {
  return [platform, frame, x, y](int f, LauncherModel*) {
    if (f != frame || !*platform) return;
    const uint32_t id = psx_sdl_window_id((*platform)->window);
    psx_sdl_warp_mouse((*platform)->window, x, y);
    psx_sdl_push_mouse_motion(id, x, y);
    psx_sdl_push_mouse_button(id, 3, true, 1, x, y);
    psx_sdl_push_mouse_button(id, 3, false, 1, x, y);
  };
}

TEST_F(ModOptionsWindow, ABindingIsCapturedClearedAndReset) {
  const Option jump{"jump", "Jump", "key:Space,mouse:left", "key:Space", 4};
  // A click waits for input ("Press a key..."); the key pressed replaces
  // that entry only.
  p_.options = {jump};
  run("view:mods;mod-select:0;wait:8;shot:binding.png;click:689,319;wait:4;shot:binding_waiting.png;key:z;wait:6;"
      "shot:binding_z.png");
  expect_golden("binding.png", "mod_option_binding.png");
  expect_golden("binding_waiting.png", "mod_option_binding_waiting.png");
  expect_golden("binding_z.png", "mod_option_binding_z.png");
  EXPECT_EQ(p_.sets, (std::vector<std::string>{"jump=key:Z,mouse:left"}));
  // Escape gives the capture up: nothing is stored.
  p_.options = {jump};
  p_.sets.clear();
  run("view:mods;mod-select:0;wait:9;click:689,319;wait:4;key:escape;wait:6;shot:binding_escape.png");
  EXPECT_TRUE(p_.sets.empty());
  expect_golden("binding_escape.png", "mod_option_binding_escape.png");
  // A right click clears the entry it is on.
  p_.options = {jump};
  p_.sets.clear();
  run("view:mods;mod-select:0;wait:30", right_click_at(&platform_, 20, 794, 319));
  EXPECT_EQ(p_.sets, (std::vector<std::string>{"jump=key:Space,none"}));
  // Reset gives the default back.
  p_.options = {jump};
  p_.sets.clear();
  run("view:mods;mod-select:0;wait:10;click:898,319;wait:6");
  EXPECT_EQ(p_.sets, (std::vector<std::string>{"jump=key:Space"}));
}

// A text option with a registered text path shows Browse and Clear: Browse
// asks the desktop picker (here a stand-in zenity that answers a picture)
// and stores the answer through the provider; Clear stores the empty text.
TEST_F(ModOptionsWindow, TextOptionWithATextPathBrowsesAndClears) {
  const fs::path picture = work_.path() / "art" / "cover.png";
  test_files::write_file(picture, "png");
  picker_answers(picture);
  ZelvarLauncherCModTextPath path{};
  put(path.filter_name, "Pictures");
  path.pattern_count = 1;
  put(path.patterns[0], "*.png");
  ASSERT_EQ(zelvar_launcher_register_mod_text_path_v1(&p_.table, "demo.keys", "keys", "art", &path), 1);
  p_.options = {{"art", "Cover art", "", "", 3}, {"note", "Note", "plain", "", 3}};
  run("view:mods;mod-select:0;wait:8;shot:text_browse.png;click:927,319;wait:6");
  expect_golden("text_browse.png", "mod_option_text_browse.png");
  EXPECT_EQ(p_.sets, (std::vector<std::string>{"art=" + picture.string()})) << "Browse stored the picked file";
  p_.sets.clear();
  run("view:mods;mod-select:0;wait:9;click:1018,319;wait:6");
  EXPECT_EQ(p_.sets, (std::vector<std::string>{"art="})) << "Clear stored the empty text";
}

// A cartridge profile keeps battery saves: the save panel shows the save's
// file and size with Import and Clear (the old save kept as .bak).
TEST_F(ModOptionsWindow, BatterySaveRowOfACartridgeProfile) {
  g_save_path = (work_.path() / "game.srm").string();
  const std::string saved(8192, '\x5a');
  test_files::write_file(g_save_path, saved);
  save_info_ = true;
  run("wait:8;shot:battery.png;click:601,442;wait:6;shot:battery_cleared.png", nullptr, "SUPER NINTENDO");
  expect_golden("battery.png", "launcher_battery_save_row.png");
  expect_golden("battery_cleared.png", "launcher_battery_save_cleared.png");
  EXPECT_FALSE(fs::exists(g_save_path)) << "Clear took the save away";
  EXPECT_EQ(test_files::read_file(g_save_path + ".bak"), saved) << "and kept it beside as .bak";
  // Import: a save file the desktop picker answers replaces it.
  const fs::path other = work_.path() / "other.srm";
  test_files::write_file(other, std::string(4096, 'b'));
  picker_answers(other);
  run("wait:9;click:507,442;wait:6", nullptr, "SUPER NINTENDO");
  EXPECT_EQ(test_files::read_file(g_save_path), std::string(4096, 'b'));
  save_info_ = false;
}

TEST_F(ModOptionsWindow, PasswordOfACartridgeProfileIsShownAndSaved) {
  g_save_path = (work_.path() / "game.srm").string();
  g_password_path = (work_.path() / "password.cfg").string();
  save_info_ = password_info_ = true;
  // The code the game keeps is shown in groups of four.
  test_files::write_file(g_password_path, "LEVEL=3\nTRVPASS=123456789012\n");
  run("wait:8;shot:password.png", nullptr, "SUPER NINTENDO");
  expect_golden("password.png", "launcher_save_password.png");
  // Typed in: a code one digit short is refused and the file keeps what it
  // had; the whole code is written beside the file's other lines.
  test_files::write_file(g_password_path, "LEVEL=3\n");
  bool short_written = false;
  run("wait:8;click:650,492;wait:2;text:1111-2222-333;wait:2;click:807,492;wait:4;shot:short.png;"
      "click:700,492;wait:2;text:3;wait:2;click:807,492;wait:4;shot:saved.png",
      [&](int, LauncherModel*) {
        const std::string now = test_files::read_file(g_password_path);
        if (now.find("TRVPASS") != std::string::npos && now.find("3333") == std::string::npos) short_written = true;
      },
      "SUPER NINTENDO");
  expect_golden("short.png", "launcher_save_password_short.png");
  expect_golden("saved.png", "launcher_save_password_saved.png");
  EXPECT_FALSE(short_written) << "the short code reached the file";
  EXPECT_EQ(test_files::read_file(g_password_path), "LEVEL=3\nTRVPASS=111122223333\n");
  save_info_ = password_info_ = false;
}

// An environment variable set for one scope, put back after it.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST_F(ModOptionsWindow, NewCardAsksTheBuiltInBrowserForAFileToSave) {
  // The save panel's New with no desktop picker: the built-in browser opens
  // in the home folder as a save pick, the typed name is made a blank card
  // and the slot takes it.
  const fs::path home = work_.path() / "home";
  fs::create_directories(home);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv builtin("ZELVAR_UI_BUILTIN_FILE_PICKER", "1");
  cards_info_ = true;
  bool open_after_new = false, open_at_end = true;
  std::string card;
  run("wait:8;click:800,516;wait:4;text:fresh.mcd;wait:3;click:303,708;wait:4",
      [&](int frame, LauncherModel* m) {
        if (frame == 14) open_after_new = builtin_picker_open();
        open_at_end = builtin_picker_open();
        card = m->settings.memcard_path[0];
      },
      "PLAYSTATION");
  cards_info_ = false;
  EXPECT_TRUE(open_after_new) << "New opened the built-in browser";
  EXPECT_FALSE(open_at_end) << "Save here answered it";
  const fs::path made = home / "fresh.mcd";
  EXPECT_EQ(card, made.string()) << "card 1 is the new card";
  const std::string blank = test_files::read_file(made);
  EXPECT_EQ(blank.size(), 131072u);
  EXPECT_EQ(blank.substr(0, 2), "MC") << "a formatted card";
}

}  // namespace
