// settings.toml: reader, writer, one-run overrides and the extra player
// settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/player_settings.h"
#include "config/user_settings.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using config_test::read_file;
using config_test::TempDir;
using config_test::write_file;

namespace {

// Gives each test a temporary folder of its own with one settings.toml in it. read() puts a text
// there and loads it, and save() stores a record and hands back the written bytes, so a test can
// look at both directions. The run overrides and the install root are set through free functions
// and outlive the fixture object, which is why they are reset here and not left to the folder's
// cleanup.
class UserSettingsTest : public ::testing::Test {
 protected:
  // Clearing before the test as well as after it means a test starts without overrides even when
  // something else in the process has added some.
  UserSettingsTest() { clear_user_settings_run_overrides(); }
  ~UserSettingsTest() override {
    clear_user_settings_run_overrides();
    // One test sets an install root. The reset stands in the destructor so that it also happens
    // when an ASSERT leaves that test early.
    set_user_settings_install_root({});
  }

  fs::path path() const { return dir_ / "settings.toml"; }
  // Replaces whatever the file held before. Overrides bound to path() take part in this load, so a
  // test that wants the plain file contents must not have any active.
  UserSettings read(const std::string& text) {
    write_file(path(), text);
    return load_user_settings(path());
  }
  std::string save(const UserSettings& s) {
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
    // save the function goes on and returns the bytes that are on disk at that moment.
    EXPECT_TRUE(save_user_settings(path(), s, &error)) << error;
    return read_file(path());
  }
  // Python's own TOML reader accepts the file.
  bool python_reads(const fs::path& file) {
    // The file name travels as an argument in single quotes and is not pasted into the Python
    // source. The name itself must therefore hold no single quote, and the interpreter path no
    // blank, as the shell splits the line.
    const std::string cmd = fmt::format("{} -c \"import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))\" '{}'",
                                        KESTRALON_PYTHON, file.string());
    // tomllib raises on a syntax error and Python then exits with a nonzero status. An interpreter
    // that cannot be started also gives nonzero, so that shows up as an unreadable file too.
    return std::system(cmd.c_str()) == 0;
  }

  TempDir dir_;
};

// The default record flags nothing, yet the format line and the [video] header are written. The
// comparison is byte for byte, so a changed header comment or blank line has to be changed here
// too.
TEST_F(UserSettingsTest, EmptyRecordIsSixLines) {
  EXPECT_EQ(save(UserSettings{}),
            "# kestralon user settings - written by the launcher. Safe to hand-edit.\n"
            "# Overrides the bundled game.toml; the command line overrides this file.\n"
            "\n"
            "settings_format = 2\n"
            "\n"
            "[video]\n");
}

// A record with every key the writer stores, chosen so that the written digits
// are exact.
UserSettings full_record(const fs::path& dir) {
  // A value counts when its has_ flag is set, so the two are assigned in pairs. Some pairs differ
  // in name or number: aspect_num and aspect_den share has_aspect_ratio, and fast_forward_toggle
  // goes with has_fast_forward_mode. The format number has no flag, and the extra settings count
  // by being in the map.
  UserSettings s;
  s.settings_format = 2;
  s.has_volume = true, s.volume = 35;
  s.has_renderer = true, s.renderer = 2;
  s.has_window_width = true, s.window_width = 1920;
  s.has_fov_scale = true, s.fov_scale = 1.25;
  s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
  s.has_turbo_loads = true, s.turbo_loads = true;
  s.has_fast_boot = true, s.fast_boot = true;
  // A flagged false must be stored as false and not left out. Without such entries a writer that
  // drops false values would still pass the round trip.
  s.has_bios_hle = true, s.bios_hle = false;
  s.has_fullscreen = true, s.fullscreen = 2;
  s.has_low_latency_input = true, s.low_latency_input = false;
  s.has_render_thread = true, s.render_thread = true;
  s.has_present_thread = true, s.present_thread = true;
  s.has_frame_generation = true, s.frame_generation = true;
  s.has_vsync = true, s.vsync = -1;
  s.has_frame_interpolation = true, s.frame_interpolation = true;
  s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
  s.has_skip_launcher = true, s.skip_launcher = true;
  // The quote and the backslash need an escape inside a TOML string. The bracket, equals sign and
  // hash would be syntax outside of one, and the accented letter takes two bytes in UTF-8.
  s.has_player_name = true, s.player_name = "Zoë \"the \\ blade\" [x] = 1 # not a comment";
  s.has_lobby_url = true, s.lobby_url = "wss://lobby.example/rooms?a=1&b=\"2\"";
  s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
  s.has_adaptive_view = true, s.adaptive_view = true;
  s.has_rewind_pad = true, s.rewind_pad = 2098151;
  // Zero together with a set flag is a stored choice, not a missing key. This entry fails the
  // round trip if zero is ever taken for "not set".
  s.has_save_state_menu_pad = true, s.save_state_menu_pad = 0;
  s.has_fast_forward_pad = true, s.fast_forward_pad = 1001;
  s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
  s.has_fast_forward_mode = true, s.fast_forward_toggle = true;
  s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 26;
  s.has_bios_path = true, s.bios_path = "/opt/bios/SCPH 1001.bin";
  s.has_disc_path = true, s.disc_path = "discs/Marrow \"helm\".cue";
  s.has_disc_selected = true, s.disc_selected = 2;
  s.has_memcard_dir = true, s.memcard_dir = "/srv/cards";
  s.has_card1 = true, s.card1 = "cards\\one.mcd";
  s.has_card2 = true, s.card2 = "cards/two.mcd";
  s.has_enable1 = true, s.enable1 = false;
  s.has_enable2 = true, s.enable2 = true;
  // Gives the five pads different data so that mixed-up indexes show. The modes run 1, 2, 3, 1, 2,
  // the deadzones 1000 to 1004, and the device names after the first hold quotes that need
  // escaping.
  for (int n = 0; n < 5; ++n) {
    s.has_port_device[n] = true;
    s.port_device[n] = n == 0 ? "keyboard" : fmt::format("pad \"{}\"", n);
    s.has_port_mode[n] = true;
    s.port_mode[n] = 1 + n % 3;
    s.has_port_deadzone[n] = true;
    s.port_deadzone[n] = 1000 + n;
  }
  s.has_deadzone = true, s.deadzone = 1000;  // pad 1's value, as the writer writes it
  s.has_multitap = true, s.multitap = false;
  s.has_multitap_analog = true, s.multitap_analog = false;
  s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
  s.has_mouse_sensitivity = true, s.mouse_sensitivity = 0.5;
  s.has_mouse_capture = true, s.mouse_capture = false;
  s.has_language = true, s.language = "pt-BR";
  s.has_tindle_mode = true, s.tindle_mode = "permissive";
  s.has_extra_early = true, s.extra_early = 12;
  s.has_extra_late = true, s.extra_late = 60;
  // The values are texts whatever their TOML type, from "-1" and "false" to "1080p". They are
  // spelled the way the reader spells them back; "0.50" in place of "0.5", for instance, would be
  // the same number but a different text, and the maps would compare unequal.
  const std::pair<const char*, const char*> extras[] = {
      {"video.antialiasing_mode", "fxaa_hq"}, {"video.bloom", "0.75"}, {"video.post_shader", "shaders/\"crt\" \\ v2.pfx"},
      {"video.supersample", "2"}, {"video.pgxp_tolerance", "-1"}, {"video.pgxp_position_fallback", "false"},
      {"video.texture_lod", "mipmap"}, {"video.anisotropic_filtering", "16"}, {"video.dithering", "fine"},
      {"video.pgxp_seam", "wide"}, {"video.dynamic_resolution_min", "1080p"}, {"video.match_display_max_lines", "240"},
      {"video.supersample_disable_at_lines", "0"}, {"runtime.bios_hle_keep_intro", "true"},
      {"runtime.gpu_draw_timing", "false"}, {"audio.buffer_ms", "90"}, {"controller.anti_deadzone", "300"},
      {"controller.select_shortcuts", "false"}, {"video.frame_generation_method", "reprojection"}};
  for (const auto& [k, v] : extras) s.extra_settings[k] = v;
  (void)dir;
  return s;
}

// Some fields are compared one by one before the whole record, because the final equality reports
// just true or false while the single checks print the values that differ.
TEST_F(UserSettingsTest, FullRecordRoundTrips) {
  const UserSettings s = full_record(dir_.path());
  save(s);
  EXPECT_TRUE(python_reads(path()));
  const UserSettings back = load_user_settings(path());
  EXPECT_FALSE(back.parse_failed);
  EXPECT_EQ(back.player_name, s.player_name);
  EXPECT_EQ(back.port_device, s.port_device);
  EXPECT_EQ(back.extra_settings, s.extra_settings);
  EXPECT_TRUE(back == s);
  // A second save writes the same bytes.
  const std::string first = read_file(path());
  // The first bytes had to be read before this call, since save() writes to the same path again.
  EXPECT_EQ(save(back), first);
}

// Text values are stored as TOML strings: a crafted value reads back as itself
// and never adds a key; one with a line break or control character is refused
// and the file stays as it was.
TEST_F(UserSettingsTest, CraftedTextsNeverAddKeys) {
  UserSettings s;
  s.has_player_name = true;
  // Pasted between quotes without escaping, this name would end its own string, add a volume line
  // and open a [video] table. It stops before a closing quote because the writer's own quote would
  // complete the last line.
  s.player_name = "x\"\nvolume = 0\n[video]\nrenderer = \"software";
  // The file gets known contents first, so that the check after the refused save can tell an
  // untouched file from an emptied or half-written one.
  write_file(path(), "settings_format = 2\n[audio]\nvolume = 80\n");
  std::string error;
  EXPECT_FALSE(save_user_settings(path(), s, &error));
  EXPECT_NE(error.find("[netplay] player_name"), std::string::npos) << error;
  EXPECT_EQ(read_file(path()), "settings_format = 2\n[audio]\nvolume = 80\n");

  // A tab, a bell, a DEL and a UTF-8 lead byte with nothing after it are refused one at a time.
  // The error argument is left out here, which also shows that it is optional.
  for (const char* bad : {"tab\there", "bell\x07", "del\x7F", "bad utf8 \xC3"}) {
    UserSettings t;
    t.has_disc_path = true;
    t.disc_path = bad;
    EXPECT_FALSE(save_user_settings(path(), t)) << bad;
  }

  s.player_name = "x\" \r volume = 0";
  EXPECT_FALSE(save_user_settings(path(), s));
  // The same attempt without line breaks is a legal name. The final backslash matters: unescaped,
  // it would swallow the closing quote of the string.
  s.player_name = "x\"; volume = 0; [video] renderer = \"software\\";
  save(s);
  const UserSettings back = load_user_settings(path());
  EXPECT_EQ(back.player_name, s.player_name);
  EXPECT_FALSE(back.has_volume);
  EXPECT_FALSE(back.has_renderer);

  // The reader does not take what the writer could not store again.
  EXPECT_FALSE(read("[netplay]\nplayer_name = \"a\\u0001b\"\nlobby_url = \"ok\"\n").has_player_name);
}

TEST_F(UserSettingsTest, SyntaxErrorKeepsTheFile) {
  const std::string broken = "[video]\nrenderer = \"opengl\"\nwindow_width = \n";
  const UserSettings s = read(broken);
  EXPECT_TRUE(s.parse_failed);
  EXPECT_EQ(read_file(path()), broken);  // the reader writes nothing
  // The rest of the file is read: the broken line is left out.
  EXPECT_TRUE(s.has_renderer);
  EXPECT_FALSE(s.has_window_width);
  EXPECT_EQ(s.dropped_lines, std::vector<uint32_t>{3});
  // A dropped line stays as a comment with "# " in front, so the line count does not change and
  // the numbers in dropped_lines also fit kept_text.
  EXPECT_EQ(s.kept_text, "[video]\nrenderer = \"opengl\"\n# window_width = \n");
  // The overrides of the run apply to what was kept, as to any file.
  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=50"));
  const UserSettings over = load_user_settings(path());
  EXPECT_TRUE(over.has_volume);
  EXPECT_EQ(over.volume, 50);
}

// What a file with a syntax error keeps: every line but the broken ones, the
// keys under a broken table header with it (so that none lands in the table
// above), and nothing when the text cannot be read line by line.
TEST_F(UserSettingsTest, ABrokenFileKeepsWhatCanBeRead) {
  // Twenty lines that are each a syntax error. The table below expects a file with that many to be
  // given up as a whole, although its first two lines are good.
  const std::string many_errors = [] {
    std::string t = "[memcard]\ncard1 = \"mine.mcd\"\n";
    for (int i = 0; i < 20; ++i) t += "oops " + std::to_string(i) + "\n";
    return t;
  }();
  const struct {
    const char* label;
    std::string text;
    std::vector<uint32_t> dropped;
    bool card1;  // memcard.card1 "mine.mcd" was kept
    bool bios;   // bios.path was read (from any table)
  } cases[] = {
      {"unterminated string", "[video]\nrenderer = \"software\n\n[memcard]\ncard1 = \"mine.mcd\"\n", {2}, true,
       false},
      {"broken header takes its keys", "[disc]\nselected = 1\n[bios\npath = \"game.cue\"\n\n# note\n[memcard]\n"
       "card1 = \"mine.mcd\"\n", {3, 4}, true, false},
      {"two errors", "x = = 1\n[memcard]\ncard1 = \"mine.mcd\"\nenable1 = yes\n", {1, 4}, true, false},
      {"a key given twice", "[memcard]\ncard1 = \"mine.mcd\"\ncard1 = \"other.mcd\"\n", {3}, true, false},
      {"a control character", "[memcard]\ncard1 = \"mine.mcd\"\nname = \x01\n", {3}, true, false},
      {"crlf lines", "[memcard]\r\ncard1 = \"mine.mcd\"\r\nbad line\r\n", {3}, true, false},
      {"too many errors", many_errors, {}, false, false},
      {"nothing left", "[video\nrenderer = \"software\"\n", {}, false, false},
      {"too large to read line by line", "[memcard]\ncard1 = \"mine.mcd\"\n# " + std::string(70000, 'x') + "\nbad\n",
       {}, false, false},
      {"nested past the guard", "[memcard]\ncard1 = \"mine.mcd\"\nx = " + std::string(100, '[') +
                                    std::string(100, ']') + "\n", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const UserSettings s = read(c.text);
    EXPECT_TRUE(s.parse_failed);
    EXPECT_EQ(s.dropped_lines, c.dropped);
    EXPECT_EQ(s.has_card1, c.card1);
    if (c.card1) EXPECT_EQ(s.card1, "mine.mcd");
    EXPECT_EQ(s.has_bios_path, c.bios);
    // With nothing kept there is no text to read back, so the second half of the loop is left out
    // for these cases.
    if (c.dropped.empty()) {
      EXPECT_EQ(s.kept_text, "");
      continue;
    }
    // What was kept reads back as it was read, and holds the broken lines
    // as comments.
    write_file(path(), s.kept_text);
    const UserSettings again = load_user_settings(path());
    EXPECT_FALSE(again.parse_failed);
    EXPECT_EQ(again.has_card1, c.card1);
    for (uint32_t line : c.dropped) {
      std::size_t at = 0;
      for (uint32_t n = 1; n < line; ++n) at = s.kept_text.find('\n', at) + 1;
      EXPECT_EQ(s.kept_text.compare(at, 2, "# "), 0) << line;
    }
  }
}

// A missing file, an empty path and an empty file are no errors; they all give the default record.
TEST_F(UserSettingsTest, MissingFileOrPath) {
  EXPECT_TRUE(load_user_settings(dir_ / "absent.toml") == UserSettings{});
  EXPECT_TRUE(load_user_settings({}) == UserSettings{});
  const UserSettings empty = read("");
  EXPECT_TRUE(empty == UserSettings{});
}

TEST_F(UserSettingsTest, ReaderRules) {
  // Many rules share one text, since a key that is refused does not stop the others from being
  // read. Some values out of range are pulled to the nearest limit and others are ignored, and the
  // checks below pin down which key does what.
  UserSettings s = read(R"(
settings_format = 1000
[video]
window_width = 639
fullscreen = true
vsync = "vrr"
frame_interpolation_fps = 60
fast_boot = true
[audio]
volume = 150
[hotkeys]
fast_forward_speed = 2.34
fast_forward_mode = "Toggle"
rewind_pad = -1
[disc]
selected = 0
[tindle_timing]
mode = "Easy"
extra_early = 61
[controller]
p2_analog = false
p2_mode = "negcon"
p3_deadzone = 100
deadzone = 5000
mouse_sensitivity = 0.04
[netplay]
player_name = ""
)");
  // The number 1000 is not taken as a format and reads as 0. In this text fast_boot is dropped and
  // reported as a legacy key, while the second text keeps the same line under format 2.
  EXPECT_EQ(s.settings_format, 0);
  EXPECT_FALSE(s.has_window_width);
  EXPECT_TRUE(s.has_fullscreen);
  EXPECT_EQ(s.fullscreen, 1);
  EXPECT_EQ(s.vsync, 2);
  EXPECT_FALSE(s.has_frame_interpolation_fps);
  EXPECT_FALSE(s.has_fast_boot);
  EXPECT_TRUE(s.legacy_boot_keys_dropped);
  // The volume is clamped, so 150 becomes 100 and, in the next text, -5 becomes 0. The window
  // width of 639 above is ignored instead, leaving its flag unset.
  EXPECT_EQ(s.volume, 100);
  // The speed is rounded to one decimal: 2.34 gives 2.3, and 2.35 further down gives 2.4. A speed
  // of 5.01 is refused and not rounded back to 5.
  EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3);
  EXPECT_FALSE(s.has_fast_forward_mode);
  EXPECT_FALSE(s.has_rewind_pad);
  EXPECT_TRUE(s.has_disc_selected);
  EXPECT_EQ(s.disc_selected, 1);
  // This mode is read without regard to case, unlike fast_forward_mode, where "Toggle" with a
  // capital was refused above.
  EXPECT_EQ(s.tindle_mode, "easy");
  EXPECT_FALSE(s.has_extra_early);
  EXPECT_EQ(s.port_mode[1], 3);
  // The shared deadzone fills the pads that have no line of their own, so 5000 appears four times
  // and pad 3 keeps its 100. Pad numbers count from 1 and indexes from 0.
  EXPECT_EQ(s.port_deadzone, (std::array<uint32_t, 5>{5000, 5000, 100, 5000, 5000}));
  EXPECT_FALSE(s.has_mouse_sensitivity);
  EXPECT_FALSE(s.has_player_name);

  s = read("settings_format = 2\n[video]\nfast_boot = true\nfullscreen = 3\nwindow_width = 7680\n"
           "[audio]\nvolume = -5\n[hotkeys]\nfast_forward_speed = 3\n");
  EXPECT_TRUE(s.has_fast_boot);
  EXPECT_FALSE(s.legacy_boot_keys_dropped);
  // An unknown fullscreen number reads as 0 with the flag still set, so it is a choice of 0 and
  // not an absent key.
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_TRUE(s.has_fullscreen);
  EXPECT_EQ(s.window_width, 7680);
  EXPECT_EQ(s.volume, 0);
  EXPECT_DOUBLE_EQ(s.fast_forward_speed, 3.0);
  EXPECT_DOUBLE_EQ(read("[hotkeys]\nfast_forward_speed = 2.35\n").fast_forward_speed, 2.4);
  EXPECT_FALSE(read("[hotkeys]\nfast_forward_speed = 5.01\n").has_fast_forward_speed);
  EXPECT_EQ(read("settings_format = \"2\"\n").settings_format, 0);

  // Integers are judged whole, never cut to 32 bits first: 4294967297 is no
  // 1, 4294967296 no 0 and 4294967386 no 90.
  s = read("[video]\nfullscreen = 4294967297\nframe_interpolation_fps = 4294967386\n"
           "[audio]\nvolume = 4294967297\n[disc]\nselected = 4294967298\n");
  EXPECT_TRUE(s.has_fullscreen);
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_FALSE(s.has_frame_interpolation_fps);
  EXPECT_EQ(s.volume, 100);
  EXPECT_FALSE(s.has_disc_selected);
  EXPECT_FALSE(read("[video]\nframe_interpolation_fps = 4294967296\n").has_frame_interpolation_fps);
  // Cut to 32 bits this number would be 2, a mode the record can hold. Judged whole it is out of
  // range and gives 0. In the same way -4294967295 would turn into a volume of 1, but is clamped
  // to 0.
  EXPECT_EQ(read("[video]\nfullscreen = -4294967294\n").fullscreen, 0);
  EXPECT_EQ(read("[audio]\nvolume = -4294967295\n").volume, 0);
  EXPECT_EQ(read("[disc]\nselected = -4294967294\n").disc_selected, 1);
  // The largest signed 32-bit value is still accepted, so the width check does not refuse a number
  // that fits.
  EXPECT_EQ(read("[video]\nframe_interpolation_fps = 2147483647\n").frame_interpolation_fps, 2147483647);

  // A section that is not a table is ignored like a key of the wrong type.
  s = read("video = 1\ncontroller = \"x\"\n[audio]\nvolume = 7\n");
  EXPECT_FALSE(s.parse_failed);
  EXPECT_EQ(s.volume, 7);
}

TEST_F(UserSettingsTest, ExtraSettingsReader) {
  const UserSettings s = read(R"(
[video]
bloom = 0.5
pgxp_tolerance = 0.1
anisotropic_filtering = 4.0
supersample = "2"
match_display_max_lines = 120
supersample_disable_at_lines = 240
dynamic_resolution_min = 720
dithering = "scaled"
texture_lod = "mipmap"
[runtime]
gpu_draw_timing = true
)");
  // Numbers become text with enough digits to give back the same double, so 0.1 turns into
  // 0.10000000000000001 while 4.0 is shortened to 4. The quoted supersample, the 120 lines and the
  // "scaled" dithering are missing because the reader skips them.
  const std::map<std::string, std::string> expected{
      {"video.bloom", "0.5"},
      {"video.pgxp_tolerance", "0.10000000000000001"},
      {"video.anisotropic_filtering", "4"},
      {"video.supersample_disable_at_lines", "240"},
      {"video.dynamic_resolution_min", "720"},
      {"video.texture_lod", "mipmap"},
      {"runtime.gpu_draw_timing", "true"},
  };
  EXPECT_EQ(s.extra_settings, expected);
  EXPECT_FALSE(read("[video]\nanisotropic_filtering = 4.5\ndynamic_resolution_min = \"auto\"\n").extra_settings.size());
}

TEST(PlayerSettings, TableAndValidity) {
  // The size is asserted first because the lines below index the table. The two fixed positions
  // catch an entry that was moved or inserted.
  ASSERT_EQ(std::size(kExtraPlayerSettings), 30u);
  EXPECT_EQ(player_setting_id(kExtraPlayerSettings[1]), "video.bloom");
  EXPECT_EQ(player_setting_id(kExtraPlayerSettings[29]), "runtime.gpu_draw_timing");
  // Returns a reference into the table, hence the written return type. An unknown id throws and
  // fails the test, so a misspelled case cannot be checked against the wrong entry.
  auto spec = [](const char* id) -> const PlayerSettingSpec& {
    for (const auto& s : kExtraPlayerSettings)
      if (player_setting_id(s) == id) return s;
    throw std::runtime_error(id);
  };
  // Pairs of cases sit on both sides of a limit: 255 characters pass and 256 do not, and 16 passes
  // where 17 and 4.5 do not. For match_display_max_lines 0 is allowed although 239 is too small.
  // The text 1e400 is refused because it overflows a double.
  const struct {
    const char* id;
    std::string text;
    bool valid;
  } cases[] = {
      {"video.pgxp_position_fallback", "true", true},  {"video.pgxp_position_fallback", "True", false},
      {"video.dithering", "fine", true},                {"video.dithering", "", false},
      {"video.dithering", "on,fine", false},            {"video.anisotropic_filtering", "16", true},
      {"video.anisotropic_filtering", "4.5", false},    {"video.anisotropic_filtering", "17", false},
      {"video.bloom", "1e0", true},                     {"video.bloom", "1e400", false},
      {"video.bloom", "nan", false},                    {"video.bloom", "0.5x", false},
      {"video.match_display_max_lines", "239", false},  {"video.match_display_max_lines", "0", true},
      {"video.dynamic_resolution_min", "4K", true},     {"video.dynamic_resolution_min", "auto", false},
      {"video.post_shader", std::string(255, 'a'), true}, {"video.post_shader", std::string(256, 'a'), false},
      {"video.post_shader", "a\nb", false},              {"video.post_shader", "a\tb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(player_setting_valid(spec(c.id), c.text), c.valid) << c.id << " " << c.text;
}

TEST_F(UserSettingsTest, WriterRules) {
  UserSettings s;
  s.has_volume = true, s.volume = 150;
  s.has_fast_forward_speed = true, s.fast_forward_speed = 7.0;
  s.has_mouse_sensitivity = true, s.mouse_sensitivity = 0.5;
  s.has_port_deadzone[0] = true, s.port_deadzone[0] = 100;
  s.extra_settings["runtime.gpu_draw_timing"] = "maybe";
  s.extra_settings["video.post_shader"] = "a\"b";
  s.extra_settings["video.dithering"] = "sometimes";
  const std::string text = save(s);
  // The value "maybe" is left out but the header of its section is still written, which gives the
  // empty [runtime] table. The volume of 150 is clamped on writing as it is on reading.
  EXPECT_NE(text.find("\n[runtime]\n\n[audio]\nvolume = 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fast_forward_speed = 5\n"), std::string::npos);
  EXPECT_NE(text.find("mouse_sensitivity = 0.500\n"), std::string::npos);
  EXPECT_NE(text.find("p1_deadzone = 100\n"), std::string::npos);
  // Pad 1's deadzone is written a second time as the shared value. The two blanks before the
  // equals sign tell that line from p1_deadzone, which would match a search with one blank.
  EXPECT_NE(text.find("deadzone  = 100\n"), std::string::npos);
  EXPECT_NE(text.find("post_shader = \"a\\\"b\"\n"), std::string::npos);
  EXPECT_EQ(text.find("dithering"), std::string::npos);
  // The writer raises 0.2 to the lower limit 1 and rounds 2.26 to 2.3. The newline in the search
  // text keeps "1" from matching a longer number.
  for (const auto& [speed, written] : {std::pair{0.2, "1"}, std::pair{2.26, "2.3"}}) {
    s.fast_forward_speed = speed;
    EXPECT_NE(save(s).find(std::string("fast_forward_speed = ") + written + "\n"), std::string::npos);
  }
  // Number texts that strtod takes but TOML does not are written as TOML numbers.
  UserSettings n;
  // TOML wants a digit after the point and no leading zero, so "1." and "090" could not be copied
  // as they are. They come back as 1 and 90, and the hexadecimal text as a plain 2.
  n.extra_settings["video.bloom"] = "1.";
  n.extra_settings["video.supersample"] = "0x2";
  n.extra_settings["audio.buffer_ms"] = "090";
  save(n);
  EXPECT_TRUE(python_reads(path())) << read_file(path());
  const UserSettings back = load_user_settings(path());
  EXPECT_FALSE(back.parse_failed);
  EXPECT_EQ(back.extra_settings.at("video.bloom"), "1");
  EXPECT_EQ(back.extra_settings.at("video.supersample"), "2");
  EXPECT_EQ(back.extra_settings.at("audio.buffer_ms"), "90");
}

TEST_F(UserSettingsTest, MemcardPathsRelativeToInstallRoot) {
  const fs::path install = dir_ / "install";
  fs::create_directories(install / "data");
  set_user_settings_install_root(install);
  UserSettings s;
  // The three paths lie under the install root but are stored differently. Seen from the data
  // folder that holds the file, the card folder becomes ../cards and the disc just disc.cue, while
  // the BIOS path stays absolute.
  s.has_memcard_dir = true, s.memcard_dir = install / "cards";
  s.has_bios_path = true, s.bios_path = install / "bios.bin";
  s.has_disc_path = true, s.disc_path = install / "data" / "disc.cue";
  std::string error;
  ASSERT_TRUE(save_user_settings(install / "data" / "settings.toml", s, &error)) << error;
  const std::string text = read_file(install / "data" / "settings.toml");
  EXPECT_NE(text.find("dir     = \"../cards\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("path = \"" + (install / "bios.bin").string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("path = \"disc.cue\"\n"), std::string::npos) << text;
}

TEST_F(UserSettingsTest, OverrideParsing) {
  std::string error;
  EXPECT_FALSE(add_user_settings_run_override("audio.loudness=1", &error));
  EXPECT_EQ(error, "unknown settings.toml key 'audio.loudness'");
  // The key is what stands before the first equals sign and must have exactly two non-empty parts.
  // Blanks are not trimmed, so "volume " with a blank is an unknown key, and pads end at p5.
  const std::pair<const char*, const char*> refused[] = {
      {"audio.volume", "expected SECTION.KEY=VALUE"},
      {"volume=50", "expected SECTION.KEY=VALUE, got key 'volume'"},
      {"audio.x.y=1", "expected SECTION.KEY=VALUE, got key 'audio.x.y'"},
      {".volume=1", "expected SECTION.KEY=VALUE, got key '.volume'"},
      {"audio.=1", "expected SECTION.KEY=VALUE, got key 'audio.'"},
      {"audio.volume =50", "unknown settings.toml key 'audio.volume '"},
      {"controller.p6_mode=analog", "unknown settings.toml key 'controller.p6_mode'"},
      {"controller.p1_=1", "unknown settings.toml key 'controller.p1_'"},
      {"settings_format.x=1", "unknown settings.toml key 'settings_format.x'"},
      // A value the reader would skip is refused with its reason (and the
      // file's own value stays in force, below).
      {"audio.volume=nan", "'nan' is not a value audio.volume accepts"},
      {"audio.volume=loud", "'loud' is not a value audio.volume accepts"},
      {"video.window_width=639", "'639' is not a value video.window_width accepts"},
      {"video.frame_interpolation_fps=60", "'60' is not a value video.frame_interpolation_fps accepts"},
      {"netplay.player_name=true", "'true' is not a value netplay.player_name accepts"},
      {"video.bloom=3", "'3' is not a value video.bloom accepts"},
      {"controller.p2_deadzone=-1", "'-1' is not a value controller.p2_deadzone accepts"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_FALSE(add_user_settings_run_override(text, &error)) << text;
    EXPECT_EQ(error, message);
  }
  set_user_settings_run_override_path(path());
  write_file(path(), "settings_format = 2\n[audio]\nvolume = 80\n");
  // None of the refused texts above may have left an override behind, so the file's own 80 has to
  // come through.
  EXPECT_EQ(load_user_settings(path()).volume, 80);
  // Overrides can be added while no path is set. They are kept and take effect in the read()
  // below, once the path is back.
  set_user_settings_run_override_path({});
  for (const char* ok : {"controller.p5_analog=false", "video.bloom=1.5", "video.renderer=vulkan",
                         "netplay.player_name=\"Ann\"", "disc.path=a=b", "video.fullscreen=3",
                         "video.fast_boot=true", "controller.deadzone=5000", "audio.buffer_ms=60"})
    EXPECT_TRUE(add_user_settings_run_override(ok)) << ok;
  EXPECT_TRUE(user_settings_known_key("video", "gpu_draw_timing") == false);
  EXPECT_TRUE(user_settings_known_key("runtime", "gpu_draw_timing"));

  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=10"));
  // The same key given twice is allowed, and the later value, 20, wins.
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=20"));
  const UserSettings s = read("[video]\nrenderer = \"opengl\"\n");
  EXPECT_EQ(s.volume, 20);
  EXPECT_EQ(s.renderer, 2);  // the plain word vulkan became a string
  EXPECT_EQ(s.player_name, "Ann");
  EXPECT_EQ(s.disc_path, fs::path("a=b"));
  EXPECT_EQ(s.extra_settings.at("video.bloom"), "1.5");
  // No mode line exists for pad 5, so its analog choice of false decides and gives mode 2.
  EXPECT_EQ(s.port_mode[4], 2);
}

TEST_F(UserSettingsTest, OverridesAreReadButNeverSaved) {
  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=50"));
  write_file(path(), "settings_format = 2\n[audio]\nvolume = 80\n");
  UserSettings s = load_user_settings(path());
  EXPECT_EQ(s.volume, 50);
  s.has_window_width = true, s.window_width = 1024;  // a change the player made
  // The record holds the overriding 50 and the player's new width. The save has to store the width
  // and put the disk's 80 back in place of the 50.
  save(s);
  // The extra dot in the path is deliberate: another spelling of the same file must still get the
  // override.
  EXPECT_EQ(load_user_settings(dir_ / "." / "settings.toml").volume, 50);
  clear_user_settings_run_overrides();
  const UserSettings disk = load_user_settings(path());
  EXPECT_EQ(disk.volume, 80);
  EXPECT_EQ(disk.window_width, 1024);

  // Without a value on disk the line goes; the section header stays.
  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=50"));
  write_file(path(), "settings_format = 2\n");
  const std::string text = save(load_user_settings(path()));
  EXPECT_NE(text.find("[audio]\n"), std::string::npos);
  EXPECT_EQ(text.find("volume"), std::string::npos) << text;
}

TEST_F(UserSettingsTest, OverrideRestoresSectionAtTheEnd) {
  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("disc.selected=1"));
  write_file(path(), "[disc]\nselected = 3\n");
  // This record was never loaded, so the writer has to find the overridden key's value in the old
  // file by itself and open a [disc] section for it after the regular ones.
  UserSettings s;  // nothing of [disc] flagged
  const std::string text = save(s);
  const std::string tail = "[video]\n\n[disc]\nselected = 3\n";
  // Guards the subtraction in the next line, which would wrap around for a text shorter than the
  // tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// Overrides that reach the file under other keys (a pad's analog choice as its
// mode line, the shared deadzone as per-pad lines) stay off the disk too.
TEST_F(UserSettingsTest, DerivedLinesOfOverridesAreNotSaved) {
  const std::string disk =
      "settings_format = 2\n[controller]\np2_mode = \"analog\"\np1_deadzone = 200\np3_deadzone = 300\ndeadzone = 200\n";
  set_user_settings_run_override_path(path());
  ASSERT_TRUE(add_user_settings_run_override("controller.p2_analog=false"));
  ASSERT_TRUE(add_user_settings_run_override("controller.deadzone=5000"));
  ASSERT_TRUE(add_user_settings_run_override("controller.p4_deadzone=444"));
  write_file(path(), disk);
  const UserSettings s = load_user_settings(path());
  ASSERT_EQ(s.port_mode[1], 1);  // p2_mode wins over p2_analog
  // Pads 1 and 3 keep their own lines, pad 4 takes its own override, and pads 2 and 5 have no line
  // and fall back to the overridden shared value of 5000.
  EXPECT_EQ(s.port_deadzone, (std::array<uint32_t, 5>{200, 5000, 300, 444, 5000}));
  const std::string text = save(s);
  EXPECT_EQ(text.find("5000"), std::string::npos) << text;
  EXPECT_EQ(text.find("444"), std::string::npos) << text;
  EXPECT_EQ(text.find("p2_analog"), std::string::npos) << text;

  clear_user_settings_run_overrides();
  const UserSettings saved = load_user_settings(path());
  // Loads the untouched text from a second folder for comparison. The folder is gone when the
  // lambda returns, but the record is returned by value and does not need it.
  const UserSettings original = [&] {
    config_test::TempDir other;
    write_file(other / "settings.toml", disk);
    return load_user_settings(other / "settings.toml");
  }();
  EXPECT_TRUE(saved == original);

  // An override of pad 1's deadzone also reaches the shared deadzone line.
  set_user_settings_run_override_path(path());
  // The shared line is written from pad 1, so 777 could reach the disk in two places, and the
  // search covers the whole file for that reason.
  ASSERT_TRUE(add_user_settings_run_override("controller.p1_deadzone=777"));
  save(load_user_settings(path()));
  EXPECT_EQ(read_file(path()).find("777"), std::string::npos) << read_file(path());
}

// The override path is compared by the file it names, not its spelling.
TEST_F(UserSettingsTest, OverridePathComparedCanonically) {
  fs::create_directories(dir_ / "real");
  fs::create_symlink(dir_ / "real", dir_ / "link");
  write_file(dir_ / "real" / "settings.toml", "[audio]\nvolume = 80\n");
  set_user_settings_run_override_path(dir_ / "real" / "settings.toml");
  ASSERT_TRUE(add_user_settings_run_override("audio.volume=50"));
  EXPECT_EQ(load_user_settings(dir_ / "link" / "settings.toml").volume, 50);
  std::string error;
  // Loads by one name and saves by the other. The 80 read at the end shows that the writer also
  // recognised the link as the overridden file and did not store the 50.
  ASSERT_TRUE(save_user_settings(dir_ / "link" / "settings.toml", load_user_settings(dir_ / "real" / "settings.toml"), &error));
  clear_user_settings_run_overrides();
  EXPECT_EQ(load_user_settings(dir_ / "real" / "settings.toml").volume, 80);
}

}  // namespace
