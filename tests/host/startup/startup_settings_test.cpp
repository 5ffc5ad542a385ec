// Start-up user settings: this run's overrides, a broken settings file, the
// player's values over the title's defaults, the save folders and the table
// of effective player settings.
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

#include <cstdlib>

#include "base/env_switch.h"
#include "config/user_settings.h"
#include "disc/disc_fingerprint.h"
#include "host/startup/host_paths.h"
#include "host/startup/start_choices.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_settings.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "host/host_test_util.h"
#include "input/host_input.h"
#include "launcher/player_settings_glue.h"
#include "launcher/start_refusal.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::TempDir;
using host_test::write_file;
using KestralonV4::UserSettings;

namespace {

const char* const kEnv[] = {"PSX_FRAME_INTERPOLATION_FPS", "PSX_GTE_FOV_SCALE", "PSX_VSYNC"};

class StartupSettings : public ::testing::Test {
 protected:
  StartupSettings() {
    reset();
    g_user_data_dir = dir_ / "data";
    fs::create_directories(g_user_data_dir);
    // An unattended start: a refusal the tests meet must not wait in a
    // message box on the test's display.
    if (const char* v = std::getenv("PSX_NO_LAUNCHER")) saved_no_launcher_ = v;
    setenv("PSX_NO_LAUNCHER", "1", 1);
  }
  ~StartupSettings() override {
    reset();
    if (saved_no_launcher_)
      setenv("PSX_NO_LAUNCHER", saved_no_launcher_->c_str(), 1);
    else
      unsetenv("PSX_NO_LAUNCHER");
    s_start_refusal_boxes = false;
  }
  std::optional<std::string> saved_no_launcher_;
  static void reset() {
    for (const char* name : kEnv) unsetenv(name);
    psx::env_cache_reset_for_tests();
    KestralonV4::clear_user_settings_run_overrides();
    g_user_data_dir.clear();
    g_startup_game = StartupGameValues();
    g_startup_player = StartupPlayerValues();
    g_title_select_shortcuts = 1;
    g_title_direct_button = g_title_direct_shortcut = -1;
    g_frame_interpolation_fps = 0;
    g_fov_scale = 1.0;
    g_fullscreen = 0;
    g_headless = 0;
    s_start_interactive = false;
    psx_start_refusal_reset();
    host_volume_set(100);  // a loaded file's volume is the process's from then on
    g_video_renderer = 1;  // the program's own default, which other tests change
  }
  fs::path settings() const { return dir_ / "data/settings.toml"; }
  std::string argv0() const { return (dir_ / "bin/kestralon").string(); }
  // Overrides and settings for `choices`; returns standard output and error.
  std::string load(StartChoices& choices, std::string* err = nullptr) {
    psx::env_cache_reset_for_tests();
    choices.no_launcher = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_apply_run_overrides(choices, argv0().c_str());
    host_apply_user_settings(choices, argv0().c_str());
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return testing::internal::GetCapturedStdout();
  }
  std::string load_text(const std::string& text, std::string* err = nullptr) {
    write_file(settings(), text);
    StartChoices c;
    return load(c, err);
  }

  TempDir dir_;
};

TEST_F(StartupSettings, RunOverridesApplyButAreNeverSaved) {
  write_file(settings(), "settings_format = 2\n\n[audio]\nvolume = 80\n");
  StartChoices c;
  c.run_overrides = {"audio.volume=50", "video.fullscreen=0", "video.a.b=1", "nope", "audio.volume=nan"};
  c.fullscreen_choice = 1;
  std::string err;
  const std::string out = load(c, &err);
  EXPECT_NE(out.find("kestralon: --set audio.volume=50 (this run only)\n"), std::string::npos);
  EXPECT_NE(out.find("kestralon: --set video.fullscreen=1 (this run only)\n"), std::string::npos);
  EXPECT_NE(err.find("kestralon: warning: --set video.a.b=1 ignored: "), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: warning: --set nope ignored: expected SECTION.KEY=VALUE\n"),
            std::string::npos);
  // A value the setting cannot take is said to be ignored, not "this run
  // only", and leaves the value before it in force.
  EXPECT_EQ(out.find("--set audio.volume=nan (this run only)"), std::string::npos) << out;
  EXPECT_NE(err.find("kestralon: warning: --set audio.volume=nan ignored: 'nan' is not a value audio.volume "
                     "accepts\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(host_volume_get(), 50);
  EXPECT_EQ(g_fullscreen, 1);  // --fullscreen wins over --set video.fullscreen=0

  // Whoever loads and saves the file afterwards (the launcher glue's merge
  // included), the run's values stay out of it.
  UserSettings s = KestralonV4::load_user_settings(settings());
  EXPECT_EQ(s.volume, 50);
  s_player_settings_path = settings().string();
  player_settings_merge(s);
  ASSERT_TRUE(KestralonV4::save_user_settings(settings(), s));
  const UserSettings on_disk = [&] {
    KestralonV4::clear_user_settings_run_overrides();
    return KestralonV4::load_user_settings(settings());
  }();
  EXPECT_EQ(on_disk.volume, 80);
  EXPECT_FALSE(on_disk.has_fullscreen);
}

TEST_F(StartupSettings, ABrokenFileIsSetAsideAndIgnored) {
  write_file(dir_ / "data/settings.toml.bad", "old backup\n");
  std::string err;
  load_text("[video\nrenderer = \"software\"\n", &err);
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_EQ(read_file(dir_ / "data/settings.toml.bad"), "[video\nrenderer = \"software\"\n");
  EXPECT_NE(err.find("The broken file was preserved as:\n" + (dir_ / "data/settings.toml.bad").string()),
            std::string::npos)
      << err;
  EXPECT_EQ(s_player_message_title, "Settings file ignored");
  EXPECT_EQ(g_video_renderer, 1);
}

// One broken line: the rest is kept (the memory card the player chose among
// it), settings.toml holds the rest for the next start with the line
// commented out, the whole file is the backup, and a start that shows no
// box leaves its notice for the game window.
TEST_F(StartupSettings, ABrokenLineIsSetAsideAndTheRestKept) {
  const std::string text = "settings_format = 2\n[video]\nrenderer = \"software\nwindow_width = 960\n[memcard]\n"
                           "card1 = \"mine.mcd\"\n";
  std::string err;
  load_text(text, &err);
  EXPECT_EQ(read_file(dir_ / "data/settings.toml.bad"), text);
  EXPECT_EQ(read_file(settings()), "settings_format = 2\n[video]\n# renderer = \"software\nwindow_width = 960\n"
                                   "[memcard]\ncard1 = \"mine.mcd\"\n");
  EXPECT_EQ(s_player_message_title, "Settings file partly ignored");
  EXPECT_EQ(s_player_message_text,
            "settings.toml has a TOML syntax error, so line 3 of it was ignored this run; every other setting in it "
            "was kept.\n\nThe broken file was preserved as:\n" +
                (dir_ / "data/settings.toml.bad").string() +
                "\n\nsettings.toml now holds the settings that were kept, with line 3 commented out: fix it there, "
                "or set that setting again from the launcher.");
  EXPECT_NE(err.find("Settings file partly ignored: settings.toml has a TOML syntax error"), std::string::npos)
      << err;
  EXPECT_EQ(g_startup_player.card1.filename(), "mine.mcd");
  EXPECT_EQ(g_video_win_w, 960);
  EXPECT_EQ(g_video_renderer, 1);  // the broken line's renderer is not taken
  EXPECT_EQ(g_startup_player.start_notice,
            "settings.toml has a syntax error: line 3 ignored, every other setting kept (the broken file is "
            "settings.toml.bad).");
  // A start that showed the box leaves no notice: the player has read it.
  write_file(settings(), text);
  s_start_interactive = true;
  g_headless = 1;  // no box on the test's display all the same
  g_startup_player.start_notice.clear();
  load_text(text);
  EXPECT_EQ(g_startup_player.start_notice, "");
  // A file of which nothing is left: every setting ignored, as the whole file
  // was broken.
  s_start_interactive = false;
  load_text("[video\nrenderer = \"software\"\n");
  EXPECT_EQ(s_player_message_title, "Settings file ignored");
  EXPECT_EQ(g_startup_player.start_notice,
            "settings.toml has a syntax error: all its settings were ignored this run (the broken file is "
            "settings.toml.bad).");
}

// Files the parser could not survive or must not read take the same path as
// a syntax error: set aside as .bad, the player told, the run goes on.
TEST_F(StartupSettings, HostileFilesTakeTheSyntaxErrorPath) {
  const std::string deep = "[video]\nrenderer = " + std::string(200000, '[') + std::string(200000, ']') + "\n";
  std::string tables = "x = ";
  for (int i = 0; i < 100000; ++i) tables += "{a=";
  tables += "1" + std::string(100000, '}') + "\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"200000 nested arrays", deep},
      {"100000 nested inline tables", tables},
      {"not UTF-8 in a string", "[netplay]\nplayer_name = 'caf\xE9'\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::error_code ec;
    fs::remove(dir_ / "data/settings.toml.bad", ec);
    const uint32_t seq = s_player_message_seq;
    std::string err;
    load_text(k.text, &err);
    EXPECT_FALSE(fs::exists(settings()));
    EXPECT_EQ(read_file(dir_ / "data/settings.toml.bad"), k.text);
    EXPECT_EQ(s_player_message_seq, seq + 1);
    EXPECT_EQ(s_player_message_title, "Settings file ignored");
    EXPECT_EQ(g_video_renderer, 1);
  }
  // A settings.toml that is a FIFO is never opened (a read would wait for a
  // writer forever): it is set aside like a broken file.
  ASSERT_EQ(mkfifo(settings().c_str(), 0600), 0);
  std::string err;
  StartChoices c;
  load(c, &err);
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_TRUE(fs::is_fifo(dir_ / "data/settings.toml.bad"));
  EXPECT_EQ(s_player_message_title, "Settings file ignored");
}

TEST_F(StartupSettings, LegacyBootLinesAreIgnored) {
  g_startup_game.fast_boot = false;
  const std::string out = load_text("[video]\nfast_boot = true\n");
  EXPECT_NE(out.find("kestralon: settings.toml has fast_boot or bios_hle lines but no settings_format "
                     "= 2 line."),
            std::string::npos);
  EXPECT_FALSE(g_startup_game.fast_boot);
  load_text("settings_format = 2\n[video]\nfast_boot = true\n");
  EXPECT_TRUE(g_startup_game.fast_boot);
}

TEST_F(StartupSettings, PadHotkeys) {
  load_text("[hotkeys]\nrewind_pad = 1000\nsave_state_menu_pad = 0\nfast_forward_pad = 27\n"
            "fast_forward_toggle_pad = 50\n");
  EXPECT_EQ(g_hotkey_pad_rewind, 1272u);
  EXPECT_EQ(g_hotkey_pad_save_state_menu, 0u);
  EXPECT_EQ(g_hotkey_pad_fast_forward, 1528u);
  EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0u);
  load_text("[hotkeys]\nrewind_pad = 111\nfast_forward_toggle_pad = 1001\n");
  EXPECT_EQ(g_hotkey_pad_rewind, 111u);
  EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 1001u);
  // Without the title's Select shortcuts the defaults are off; a direct
  // button gives its own default.
  g_title_select_shortcuts = 0;
  g_title_direct_button = 9;
  g_title_direct_shortcut = 0;
  load_text("");
  EXPECT_EQ(g_hotkey_pad_rewind, 1000u + 512u);
  EXPECT_EQ(g_hotkey_pad_save_state_menu, 0u);
}

TEST_F(StartupSettings, ProjectionScale) {
  for (const char* bad : {"0", "9"}) {
    g_fov_scale = 1.0;
    std::string err;
    load_text(std::string("[video]\nfov_scale = ") + bad + "\n", &err);
    EXPECT_EQ(g_fov_scale, 1.0);
    EXPECT_EQ(err, std::string("kestralon: settings.toml [video] fov_scale ") + bad +
                       " ignored (must be > 0 and <= 8)\n");
  }
  load_text("[video]\nfov_scale = 8\n");
  EXPECT_EQ(g_fov_scale, 8.0);
  setenv("PSX_GTE_FOV_SCALE", "1.25 ", 1);
  load_text("[video]\nfov_scale = 8\n");
  EXPECT_EQ(g_fov_scale, 1.25);
  setenv("PSX_GTE_FOV_SCALE", "1.2x", 1);
  std::string err;
  load_text("", &err);
  EXPECT_EQ(err, "kestralon: PSX_GTE_FOV_SCALE=\"1.2x\" ignored (must be a number > 0 and <= 8)\n");
}

TEST_F(StartupSettings, FrameInterpolationRateFromTheEnvironment) {
  struct Case {
    const char* env;
    int32_t expected;
  } cases[] = {{"60", 144}, {"0", 0}, {"120", 120}, {"-5", 144}};
  for (const Case& c : cases) {
    setenv("PSX_FRAME_INTERPOLATION_FPS", c.env, 1);
    load_text("[video]\nframe_interpolation_fps = 144\n");
    EXPECT_EQ(g_frame_interpolation_fps, c.expected) << c.env;
  }
}

TEST_F(StartupSettings, VulkanWithoutTheTitlesOfferFallsBackToOpenGL) {
  g_launcher_vulkan_available = 0;
  const std::string out = load_text("[video]\nrenderer = \"vulkan\"\n");
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_NE(out.find("kestralon: settings requested Vulkan, but this game does not offer Vulkan in the "
                     "launcher; using OpenGL.\n"),
            std::string::npos);
}

TEST_F(StartupSettings, BiosAndDiscFromTheSettings) {
  load_text("[bios]\npath = \"bios/x.bin\"\n[disc]\npath = \"discs/g.cue\"\n");
  StartChoices c;
  write_file(settings(), "[bios]\npath = \"bios/x.bin\"\n[disc]\npath = \"discs/g.cue\"\n");
  load(c);
  EXPECT_TRUE(c.bios_given);
  EXPECT_EQ(c.bios_path, (dir_ / "data/bios/x.bin").string());
  EXPECT_EQ(g_startup_player.remembered_disc, dir_ / "data/discs/g.cue");
  // A BIOS named on the command line wins.
  StartChoices cli;
  cli.bios_path = "mine.bin";
  cli.bios_given = true;
  load(cli);
  EXPECT_EQ(cli.bios_path, "mine.bin");
}

TEST_F(StartupSettings, MultiDiscSelection) {
  g_startup_game.disc_roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
  load_text("[disc]\nselected = 9\n");
  EXPECT_EQ(g_startup_player.selected_disc, 3);
  EXPECT_EQ(g_startup_player.remembered_disc, fs::path("/d/3.cue"));
  load_text("[disc]\npath = \"/d/2.cue\"\n");
  EXPECT_EQ(g_startup_player.selected_disc, 2);
}

TEST_F(StartupSettings, ControllerModeLock) {
  g_startup_game.lock_mode = true;
  g_startup_game.pad_mode = {2, 1};
  load_text("[controller]\np1_mode = \"analog\"\n");
  EXPECT_EQ(g_startup_player.pad_mode[0], 2);
  EXPECT_EQ(g_force_digital_pads, 1);
  EXPECT_EQ(g_controller_mode_locked, 1);
  g_startup_game.lock_mode = false;
  load_text("[controller]\np1_mode = \"digital\"\n");
  EXPECT_EQ(g_startup_player.pad_mode[0], 2);
  EXPECT_EQ(g_force_digital_pads, 0);
}

// The title's dead zone is the default of both players and of the single
// value; the player's stored values replace it.
TEST_F(StartupSettings, TheTitlesDeadZoneIsTheDefault) {
  g_startup_game.has_deadzone = true;
  g_startup_game.deadzone = 5000;
  load_text("[controller]\np2_deadzone = 1000\n");
  EXPECT_EQ(g_startup_player.deadzone[0], 5000u);
  EXPECT_EQ(g_startup_player.deadzone[1], 1000u);
  EXPECT_EQ(g_startup_player.deadzone_single, 5000u);
  // A dead zone past the stick's range is not kept.
  load_text("[controller]\np1_deadzone = 32767\np2_deadzone = 32768\n");
  EXPECT_EQ(g_startup_player.deadzone[0], 32767u);
  EXPECT_EQ(g_startup_player.deadzone[1], 5000u);
  g_startup_player = StartupPlayerValues();
  load_text("[controller]\ndeadzone = 2000\n");
  EXPECT_EQ(g_startup_player.deadzone_single, 2000u);
}

// The game's text language: the player's [localization] language, else the
// title's own (its game.toml names the language it starts in), else "en".
// An empty text names no language.
TEST_F(StartupSettings, TheLanguageIsThePlayersElseTheTitlesElseEnglish) {
  const struct {
    const char* title;  // nullptr: no game configuration's language
    const char* settings;
    const char* language;
  } cases[] = {
      {nullptr, "", "en"},
      {nullptr, "[localization]\nlanguage = \"de\"\n", "de"},
      {"fr", "", "fr"},
      {"fr", "[localization]\nlanguage = \"de\"\n", "de"},
      {"fr", "[localization]\nlanguage = \"\"\n", "fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title ? c.title : "-") + " / " + c.settings);
    g_startup_game = StartupGameValues();
    if (c.title) g_startup_game.language = c.title;
    load_text(c.settings);
    EXPECT_EQ(g_startup_game.language, c.language);
  }
}

TEST_F(StartupSettings, MemcardFolderFromTheCommandLine) {
  StartChoices c;
  c.memcard_dir = "cards/../saves";
  write_file(settings(), "[memcard]\ncard1 = \"/x/card1.mcd\"\n");
  load(c);
  testing::internal::CaptureStdout();
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: CLI writable-state directory = " + (dir_ / "data/saves").string() + "\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "data/saves"));
  EXPECT_TRUE(g_startup_player.card1.empty());
  EXPECT_EQ(g_startup_player.writable_state_dir, dir_ / "data/saves");
}

TEST_F(StartupSettings, MemcardFolderThatCannotBeCreatedRefusesTheStart) {
  write_file(dir_ / "data/file", "");
  StartChoices c;
  c.memcard_dir = "file/cards";
  load(c);
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: cannot create --memcard-dir " + (dir_ / "data/file/cards").string() + ": "),
            std::string::npos);
  EXPECT_NE(err.find("kestralon: start refused (memcard_dir)\n"), std::string::npos);
  EXPECT_STREQ(psx_start_refusal_kind(), "memcard_dir");
  EXPECT_STREQ(psx_start_refusal_title(), "Save folder could not be created");
}

TEST_F(StartupSettings, MemcardFolderFromTheSettings) {
  StartChoices c;
  write_file(settings(), "[memcard]\ndir = \"cards\"\n");
  load(c);
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), -1);
  EXPECT_EQ(g_startup_player.writable_state_dir, dir_ / "data/cards");
  write_file(settings(), "");
  load(c);
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), -1);
  EXPECT_EQ(g_startup_player.writable_state_dir, dir_ / "data");
}

// The mod runtime measures the game's executable where the configuration
// puts it (beside the game configuration, not in the folder the program was
// started from), so that mods made for that executable apply.
TEST_F(StartupSettings, TheModRuntimeMeasuresTheGamesExecutableFile) {
  const fs::path exe = dir_ / "game/GAME.EXE";
  write_file(exe, "PS-X EXE the game's code");
  std::string expected;
  ASSERT_TRUE(KestralonV4::disc_content_sha256(exe, expected));
  ASSERT_FALSE(fs::exists(fs::current_path() / "GAME.EXE"));
  g_startup_game.game_id = "KEST-00001";
  g_startup_game.exe_path = exe;
  StartChoices c;
  load(c);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), -1);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("mods unavailable"), std::string::npos) << err;
  EXPECT_EQ(KestralonV4::state().exe_sha256, expected);
  // Its file name alone names nothing here: the executable would go
  // unmeasured and every mod that names its digest would never apply.
  std::string why;
  ASSERT_TRUE(KestralonV4::mod_runtime_initialize(dir_ / "bin/mods", "KEST-00001", 0, exe.filename(), why)) << why;
  EXPECT_TRUE(KestralonV4::state().exe_sha256.empty());
  KestralonV4::mod_runtime_initialize(dir_ / "none", "", 0, "", why);
}

TEST_F(StartupSettings, PlayerSettingTable) {
  g_video_dynres_min = 1080;
  write_file(settings(),
             "settings_format = 2\n[video]\nfov_scale = 2.5\nantialiasing_mode = \"fxaa\"\n"
             "dithering = \"fine\"\nbios_hle = false\n");
  StartChoices c;
  load(c);
  host_setup_writable_state(c, argv0().c_str());
  host_publish_player_settings();
  EXPECT_EQ(s_player_settings_path, settings().string());
  EXPECT_EQ(s_player_setting_values["video.fov_scale"], "2.5");
  EXPECT_EQ(s_player_setting_values["video.antialiasing_mode"], "fxaa");
  EXPECT_EQ(s_player_setting_values["video.dithering"], "fine");
  EXPECT_EQ(s_player_setting_values["video.bios_hle"], "false");
  EXPECT_EQ(s_player_setting_values["video.dynamic_resolution_min"], "1080p");
  EXPECT_EQ(s_player_setting_values["memcard.dir"], (dir_ / "data").string());
  EXPECT_EQ(s_player_setting_values["audio.buffer_ms"], "180");
  EXPECT_EQ(s_player_setting_values.size(), 37u);
}

// The card folder the launcher shows is the one a player reads: by default
// the data folder, given as "run1/../ins/" it shows without the "run1/../"
// and the separator at its end.
TEST_F(StartupSettings, PlayerSettingTableShowsTheCardFolderNormalised) {
  fs::create_directories(dir_ / "run1");
  g_user_data_dir = dir_ / "run1/../ins/";
  fs::create_directories(g_user_data_dir);
  StartChoices c;
  load(c);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_setup_writable_state(c, argv0().c_str()), -1);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  host_publish_player_settings();
  EXPECT_EQ(s_player_setting_values["memcard.dir"], (dir_ / "ins").string());
}

}  // namespace
