// The run-time tables of game.toml ([runtime], [video], [controller],
// [localization], [tindle_timing], [timing], [audio]), the instruction-site
// tables and the shared text conversions.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include <string>

#include "config/config_loader.h"
#include "config/psx_ir.h"
#include "config_asm_words.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using config_test::TempDir;
using config_test::write_file;

namespace {

// Tests append their tables to this text. TOML refuses a table that is defined twice, so a test
// must not open one that the base already holds.
const std::string kBase = config_test::kMinimalGame + config_test::kMinimalRecompiler;

// GoogleTest builds a new fixture for each test, so the directory is not shared between tests.
// Within one test, each load rewrites the same game.toml, and nothing carries over from the
// previous text.
class RuntimeConfigTest : public ::testing::Test {
 protected:
  RuntimeConfigTest() { write_file(dir_ / ".gitignore", ""); }

  GameConfig load(const std::string& tables) {
    write_file(path(), kBase + tables);
    // The second argument is the directory that relative paths are resolved against; the tests
    // below expect dir_ / "cards" for memcard_dir = "cards".
    return load_game_config(path(), dir_.path());
  }
  RuntimeConfig runtime(const std::string& tables) { return load(tables).runtime; }
  // Only the exception text matters here and the loaded config is dropped. The exception type is
  // lost too, so tests that care about the type call load() directly.
  std::string error(const std::string& tables) {
    try {
      load(tables);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Each {tables, message} pair: the load fails with exactly that message ("" loads).
  void expect_messages(const std::vector<std::pair<std::string, std::string>>& cases) {
    // The tables are streamed into the failure output because every case shares this one line.
    for (const auto& [tables, message] : cases) EXPECT_EQ(error(tables), message) << tables;
  }
  fs::path path() const { return dir_ / "game.toml"; }
  // The instruction-site tables put the path of game.toml before their messages, while the
  // [runtime], [video] and similar checks do not.
  std::string prefix() const { return path().string() + ": "; }

  TempDir dir_;
};

TEST_F(RuntimeConfigTest, DefaultsWithoutTables) {
  const RuntimeConfig rc = runtime("");
  // A default-constructed struct serves as the reference for the renderer, so this test does not
  // pin its number; the other defaults are pinned as literals.
  const RuntimeConfig fresh;
  EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler);
  // The has_ flags tell an absent setting from one that was written with its default value, so a
  // load without the tables must leave them false.
  EXPECT_FALSE(rc.has_debug_port || rc.has_window_title || rc.has_controller || rc.has_memcard_dir ||
               rc.has_overlay_region_floor || rc.has_tindle_timing || rc.has_pad_modes);
  EXPECT_EQ(rc.language, "en");
  EXPECT_EQ(rc.renderer, fresh.renderer);
  EXPECT_EQ(rc.audio_buffer_ms, 180);
  EXPECT_EQ(rc.vsync, 1);
  EXPECT_EQ(rc.dynamic_resolution_min, 720);
}

TEST_F(RuntimeConfigTest, RuntimeTableChecks) {
  // The floor is checked on its physical part: 0x80010000 becomes 0x10000, the lowest value
  // allowed, and 8388607 is 0x7FFFFF, the highest. Values that fit 32 bits are reported in hex,
  // while -5 and 4294967296 stay decimal. In the capture directory, ".." is refused only as a
  // whole path component, so a..b/c passes. Both slash directions count as separators, whatever
  // the host. Single-quoted TOML strings keep their backslashes as written.
  expect_messages({
      {"[runtime]\ndebug_port = 65535", ""},
      {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
      {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
      {"[runtime]\ncontroller = \"analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\noverlay_region_floor = \"0x80010000\"", ""},
      {"[runtime]\noverlay_region_floor = \"0x10000\"", ""},
      {"[runtime]\noverlay_region_floor = 8388607", ""},
      {"[runtime]\noverlay_region_floor = \"0x8000\"",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00008000"},
      {"[runtime]\noverlay_region_floor = 8388608",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00800000"},
      {"[runtime]\noverlay_region_floor = -5",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -5"},
      {"[runtime]\noverlay_region_floor = 4294967296",
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
      {"[runtime]\noverlay_capture_persist_dir = \"\"", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"a..b/c\"", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"", "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_capture_persist_dir = 'a\\..\\b'", "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_capture_persist_dir = \"/abs\"", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = '\\abs'", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"c:dir\"", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"", "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {"[runtime]\nidle_skip_store_counter_sites = [\"0x1\", \"q\"]",
       "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'q' (stoul)"},
  });
  // A value of the wrong TOML type surfaces as the library's own type_error, not as a range
  // message from the loader. An integer is not converted to a boolean.
  EXPECT_THROW(load("[runtime]\nfast_boot = 1\n"), toml::type_error);
}

TEST_F(RuntimeConfigTest, RuntimeTableValues) {
  // Three language settings compete. [runtime] language wins over [localization] default, which in
  // turn wins over [localization] language, so this load gives "es" and the one at the end of the
  // test gives "de".
  const RuntimeConfig rc = runtime(
      "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"
      "[runtime]\nlanguage = \"es\"\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
      "overlay_region_floor = \"0xA0020000\"\noverlay_native_block = [\"0x80010000\"]\n"
      "window_title = \"W\"\nhle_scheduler = false\n");
  EXPECT_EQ(rc.language, "es");
  // The controller name is matched without regard to case and stored in lower case, so later
  // comparisons need one spelling only.
  EXPECT_EQ(rc.controller, "dualshock");
  EXPECT_TRUE(rc.has_controller);
  EXPECT_EQ(rc.memcard_dir, dir_ / "cards");
  EXPECT_EQ(rc.overlay_region_floor, 0xA0020000u);  // stored unmasked
  EXPECT_EQ(rc.overlay_native_block, std::vector<uint32_t>{0x80010000u});
  EXPECT_EQ(rc.window_title, "W");
  EXPECT_FALSE(rc.hle_scheduler);
  EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n").language, "de");
}

TEST_F(RuntimeConfigTest, WarmCdRoutes) {
  std::string many;
  // Each route gets its own arm_lba, so the 17 entries fail on their count and not as duplicates
  // of each other.
  for (int i = 0; i < 17; ++i) many += fmt::format("[[runtime.warm_cd_routes]]\narm_lba = {}\nlbas = [1]\n", i);
  std::string lbas65;
  // Builds "0,1,...,64", which is 65 entries, one over the limit. The comma goes before each
  // number except the first.
  for (int i = 0; i < 65; ++i) lbas65 += fmt::format("{}{}", i ? "," : "", i);
  // Both ends of the count fail: 17 routes and an explicitly empty list give the same message.
  // 2147483648 is one above the largest signed 32-bit value. Entries are numbered from 0 in the
  // messages.
  expect_messages({
      {many, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + lbas65 + "]",
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
      {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]",
       "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
       "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
  });

  // Both routes have arm_lba 10. They can stand together because their first LBAs differ, 11
  // against 13.
  const RuntimeConfig rc = runtime(
      "[runtime]\ninstant_max_per_frame = 7\n"
      "[[runtime.warm_cd_routes]]\narm_lba = 10\nlbas = [11, 12]\n"
      "[[runtime.warm_cd_routes]]\narm_lba = 10\nlbas = [13]\ninstant_max_per_frame = 4\n");
  ASSERT_EQ(rc.warm_cd_routes.size(), 2u);
  // A route without its own limit gets 32. It does not inherit the 7 from [runtime]
  // instant_max_per_frame, which is set above to show just that.
  EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32u);
  EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<uint32_t>{11, 12}));
  EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 4u);

  // The deprecated single route is announced and shares the list.
  testing::internal::CaptureStderr();
  // A route is identified by its arm LBA and its first LBA alone, so the extra 99 does not make
  // the second one distinct. The message blames entry 0 of the array, which means the single route
  // was already in the list when the array was read.
  const std::string message = error(
      "[runtime.warm_cd_route]\narm_lba = 10\nlbas = [11]\n"
      "[[runtime.warm_cd_routes]]\narm_lba = 10\nlbas = [11, 99]\n");
  // Capture ends before the comparisons so that their own output is not swallowed. The warning
  // appears even though the load goes on to fail.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 10 / first LBA 11");
  EXPECT_EQ(err, "kestralon: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
}

TEST(ParseHex, StrtoulRules) {
  EXPECT_EQ(parse_hex("0x1F", "f"), 0x1Fu);
  EXPECT_EQ(parse_hex("1f", "f"), 0x1Fu);
  // Conversion stops at the first character that is no hex digit, and whatever follows is ignored
  // rather than refused.
  EXPECT_EQ(parse_hex("1fzz", "f"), 0x1Fu);
  EXPECT_EQ(parse_hex("  0X10", "f"), 0x10u);
  EXPECT_EQ(parse_hex("0x", "f"), 0u);  // strtoul reads the 0 and stops at the x
  // The text is 2^32, one bit more than a 32-bit address holds. Narrowing the result drops that
  // bit and leaves 0.
  EXPECT_EQ(static_cast<uint32_t>(parse_hex("100000000", "f")), 0u);
  // Failure takes either no digits at all or a value too large for the conversion: the last text
  // is 2^64, one past a 64-bit unsigned long.
  for (const char* bad : {"zz", "", "-", "10000000000000000"}) {
    try {
      parse_hex(bad, "a.b");
      // Reached only when parse_hex returns normally; without it, a bad text that was accepted
      // would pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("config field 'a.b': expected hex string, got '{}' (stoul)", bad));
    }
  }
}

TEST_F(RuntimeConfigTest, VideoTableChecks) {
  const std::string v = "[video]\n";
  // The cases sit on or just beyond a limit where there is one. A zero that means "no cap" is
  // allowed apart from the range, so match_display_max_lines takes 0 but refuses 1 and 239. NaN
  // compares false with both bounds, so the bloom check has to accept what lies inside the range
  // rather than reject what lies below or above it. The enumerated names shown here are
  // case-sensitive, hence "Bilinear" fails, and dynamic_resolution_min does not take "auto".
  expect_messages({
      {v + "supersampling = 32", ""},
      {v + "supersampling = 33", "[video] supersampling out of range (1..32): 33"},
      {v + "supersampling = 0", "[video] supersampling out of range (1..32): 0"},
      {v + "depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
      {v + "internal_resolution = 1",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {v + "internal_resolution = \"1\"",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {v + "internal_resolution = \"8641\"",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {v + "internal_resolution = 2.0",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {v + "dynamic_resolution_min = \"auto\"",
       "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
      {v + "resolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
      {v + "match_display_max_lines = 239", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
      {v + "match_display_max_lines = 1", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 1"},
      {v + "supersample_disable_at_lines = 8641", "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
      {v + "window_width = 639", "[video] window_width out of range (640..7680): 639"},
      {v + "bloom = 2", ""},
      {v + "bloom = 2.01", "[video] bloom out of range (0.0..2.0): 2.01"},
      {v + "bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
      {v + "supersample = 0.99", "[video] supersample out of range (1.0..4.0): 0.99"},
      {v + "antialiasing_mode = \"msaa\"", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
      {v + "texture_filtering = \"Bilinear\"", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"},
      {v + "fmv_filter = \"x\"", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
      {v + "renderer = \"metal\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": metal"},
      {v + "texture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {v + "anisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
      {v + "dithering = \"x\"", "[video] dithering must be \"on\", \"fine\" or \"off\": x"},
      {v + "pgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {v + "crt_filter = \"x\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": x"},
      {v + "frame_generation_method = \"x\"", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
      {v + "vsync = \"x\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": x"},
      {v + "fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {v + "frame_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {v + "frame_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {v + "frame_interpolation_fps = 90", ""},
      {v + "aspect_ratio = \"3:4\"",
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
  });
  try {
    load(v + "pgxp_tolerance = \"x\"\n");
    ADD_FAILURE();
  } catch (const toml::type_error& e) {
    // rfind with position 0 is a starts-with test. The rest of the library's message describes the
    // place in the file, which differs from run to run with the temporary directory.
    EXPECT_EQ(std::string(e.what()).rfind("[error] toml::value::as_floating(): ", 0), 0u) << e.what();
  }
}

TEST_F(RuntimeConfigTest, VideoTableValues) {
  // One load sets many keys at once, which also shows that they do not disturb each other. It
  // includes spellings that are normalised and numbers that are clamped, rounded or narrowed.
  const GameConfig gc = load(
      "[video]\noffer_vulkan = true\ninternal_resolution = \"4K\"\ndynamic_resolution_min = \"display\"\n"
      "bloom = 2\nsupersample = 2.3456\ntexture_filtering = \"xbr\"\ndithering = \"scaled\"\nvsync = \"vsync\"\n"
      "scanline_strength = -0.3\npost_shader = \"shaders/crt.pfx\"\nfmv_skip_total_table = 4294967297\n"
      "aspect_ratio = \"32:9\"\nrenderer = \"vulkan\"\nanisotropic_filtering = 16\n");
  const RuntimeConfig& rc = gc.runtime;
  // The flag is kept in two places, on the game config and on its runtime part, and the two have
  // to agree.
  EXPECT_TRUE(gc.offer_vulkan);
  EXPECT_TRUE(rc.offer_vulkan);
  // Resolution names ignore case, so "4K" is the same as "4k" and is stored as its 2160 lines.
  // "display" has no fixed line count and is stored as the negative code -1.
  EXPECT_EQ(rc.internal_resolution, 2160);
  EXPECT_EQ(rc.dynamic_resolution_min, -1);
  EXPECT_FLOAT_EQ(rc.bloom, 2.0f);
  // The factor is stored in thousandths and rounded to nearest: 2.3456 gives 2345.6, then 2346.
  // Truncation would give 2345.
  EXPECT_EQ(rc.supersample_milli, 2346);
  EXPECT_EQ(rc.texture_filtering, 3);
  // "scaled" is accepted here although the error text for this key names only on, fine and off.
  EXPECT_EQ(rc.dithering, 1);
  // "vsync" is a further accepted spelling and yields 1, the same value as the default.
  EXPECT_EQ(rc.vsync, 1);
  // Strength outside 0..1 is clamped instead of refused, unlike bloom: -0.3 becomes 0 here and 1.7
  // becomes 1 further down.
  EXPECT_EQ(rc.scanline_strength, 0.0);
  EXPECT_EQ(rc.post_shader, dir_ / "shaders/crt.pfx");
  // 4294967297 is 2^32 + 1. This key has no range check, and only the low 32 bits are kept, which
  // leaves 1.
  EXPECT_EQ(rc.fmv_skip_total_table, 1);
  EXPECT_EQ(rc.aspect_ratio_w, 32);
  EXPECT_EQ(rc.aspect_ratio_h, 9);
  EXPECT_EQ(rc.renderer, 2);

  // Multipliers are stored as -(100 + N), so 1x is -101. That keeps them apart from line counts,
  // which are stored as they stand, such as 8640 below.
  EXPECT_EQ(runtime("[video]\ninternal_resolution = \"1x\"\n").internal_resolution, -101);
  EXPECT_EQ(runtime("[video]\ninternal_resolution = 8640\n").internal_resolution, 8640);
  EXPECT_EQ(runtime("[video]\nsupersample = 1.5\n").supersample_milli, 1500);
  EXPECT_EQ(runtime("[video]\nsupersample = 4\n").supersample_milli, 4000);
  EXPECT_EQ(runtime("[video]\nscanline_strength = 1.7\n").scanline_strength, 1.0);
  EXPECT_EQ(runtime("[video]\nscanline_strength = 0.25\n").scanline_strength, 0.25);
  EXPECT_TRUE(runtime("[video]\npost_shader = \"\"\n").post_shader.empty());
  EXPECT_FALSE(load("[video]\nrenderer = \"software\"\n").offer_vulkan);
}

TEST(AspectRatio, Rules) {
  // The limits 4:3 and 32:9 are themselves allowed. The last text shows that the number conversion
  // tolerates a leading blank and a plus sign.
  for (const char* ok : {"16:9", "4:3", "21:9", "32:9", " 16:+9"}) {
    int32_t w = 0, h = 0;
    EXPECT_TRUE(parse_aspect_ratio(ok, w, h)) << ok;
  }
  // 3:4 is too narrow and 33:9, about 3.67, is wider than 32:9, about 3.56. 100:50 is 2:1 and lies
  // within those limits, yet it is refused too, so the ratio is not the only test. The last width
  // does not fit 32 bits.
  for (const char* bad : {"3:4", "33:9", "100:50", "16:", ":9", "16:9x", "16", "99999999999:9"}) {
    // The two sevens are markers: after a refusal they must still be there, so a caller can keep
    // its old ratio without saving it first.
    int32_t w = 7, h = 7;
    EXPECT_FALSE(parse_aspect_ratio(bad, w, h)) << bad;
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
  }
}

TEST_F(RuntimeConfigTest, ControllerTable) {
  const std::string c = "[controller]\n";
  // default_analog = false selects mode 2 for the first pad. The second pad names its own mode,
  // which takes precedence and is read without regard to case.
  RuntimeConfig rc = runtime(c + "default_analog = false\np2_mode = \"ANALOG\"\np1_device = \"\"\n");
  EXPECT_EQ(rc.p1_mode, 2);
  EXPECT_EQ(rc.p2_mode, 1);
  EXPECT_TRUE(rc.has_pad_modes);
  EXPECT_FALSE(rc.has_p1_device);
  rc = runtime(c + "p1_mode = \"negcon\"\ndirect_shortcut_button = \"L3\"\ndeadzone = 32767\n");
  // In game.toml "negcon" yields mode 1, while the settings conversion at the end of this test
  // maps the same word to 3. The two readers must not be merged without noticing this.
  EXPECT_EQ(rc.p1_mode, 1);
  // A button without a direct_shortcut has nothing to trigger, so it is dropped without an error.
  // The opposite case, a shortcut without a button, fails below.
  EXPECT_TRUE(rc.direct_shortcut_button.empty());
  EXPECT_EQ(rc.deadzone, 32767);
  rc = runtime(c + "direct_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"R3\"\n");
  EXPECT_EQ(rc.direct_shortcut_button, "R3");

  // 32767 is the largest signed 16-bit value, so 32768 is the first dead zone refused. The pad
  // mode is lower-cased before it is checked, which is why "Hybrid" is reported as "hybrid".
  // direct_shortcut is compared as written, so "Rewind" fails and is quoted unchanged.
  expect_messages({
      {c + "p1_mode = \"Hybrid\"",
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
       "value. Use \"analog\" or \"digital\" here."},
      {c + "deadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
      {c + "deadzone = -1", "[controller] deadzone out of range (0..32767): -1"},
      {c + "anti_deadzone = 40000", "[controller] anti_deadzone out of range (0..32767): 40000"},
      {c + "multitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
      {c + "multitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
      {c + "direct_shortcut = \"Rewind\"\ndirect_shortcut_button = \"L3\"",
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'Rewind'"},
      {c + "direct_shortcut = \"fast_forward\"", "[controller] direct_shortcut needs direct_shortcut_button"},
  });

  // The second argument is the fallback for unknown words: "x" returns the 2 passed in. "Hybrid"
  // is a known word here and becomes 1 even though the fallback is 2; game.toml refuses it.
  EXPECT_EQ(pad_mode_from_settings_string("NegCon", 1), 3);
  EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
  EXPECT_EQ(pad_mode_from_settings_string("x", 2), 2);
  EXPECT_EQ(pad_mode_to_string(0), "analog");
  // Numbers without a name of their own, such as 0 and 7, turn into "analog" rather than failing.
  EXPECT_EQ(pad_mode_to_string(7), "analog");
  EXPECT_EQ(pad_mode_to_string(2), "digital");
  EXPECT_EQ(pad_mode_to_string(3), "negcon");
}

TEST_F(RuntimeConfigTest, LocalizationTimingLauncherAudio) {
  // Of the three language entries, the one without a code and the one with an empty code are
  // skipped. The remaining one has no label, so its code is used as the label.
  RuntimeConfig rc = runtime(
      "[localization]\nlanguages = [{ label = \"none\" }, { code = \"\" }, { code = \"en\" }]\n"
      "[tindle_timing]\n[launcher]\nquick_controls = true\n[audio]\nbuffer_ms = 30\nspu_hq = true\n");
  ASSERT_EQ(rc.languages.size(), 1u);
  EXPECT_EQ(rc.languages[0].label, "en");
  // The bare table header is enough to set the flag; the mode then keeps its default of "stock".
  EXPECT_TRUE(rc.has_tindle_timing);
  EXPECT_EQ(rc.tindle_timing_mode, "stock");
  EXPECT_TRUE(rc.quick_controls);
  EXPECT_EQ(rc.audio_buffer_ms, 30);
  EXPECT_TRUE(rc.spu_hq);
  EXPECT_EQ(runtime("[tindle_timing]\nmode = \"FAST\"\n").tindle_timing_mode, "fast");

  // The gate may be a single inline table instead of an array. 2148597760 is 0x80110000. With size
  // and mask left out, the predicate compares a full 32-bit word.
  rc = runtime("[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gate = { addr = 2148597760, value = 1 }\n");
  ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].addr, 0x80110000u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 4u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].value, 1u);

  std::string nine = "[timing]\nguest_cycle_scale_gate = [";
  // The nine entries are plain integers, not tables. The message is still about the count, so the
  // limit of 8 is applied before any entry is read.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? ", " : "") + "1";
  const std::string gate_message =
      "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
  // The three address cases fail for different reasons under one message: 3 is odd for a 2-byte
  // read, 3 is no valid size, and 8388608 is 0x800000, the first address past the 8 MiB window.
  // The mask is checked as a wide signed number, so -1 is refused instead of turning into
  // 0xFFFFFFFF.
  expect_messages({
      {"[tindle_timing]\nextra_late = 61", "[tindle_timing] extra_late out of range (0..60): 61"},
      {"[tindle_timing]\nextra_late = -1", "[tindle_timing] extra_late out of range (0..60): -1"},
      {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
      {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
      {nine + "]", "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {"[timing]\nguest_cycle_scale_gate = { addr = 3, value = 0, size = 2 }", gate_message},
      {"[timing]\nguest_cycle_scale_gate = { addr = 4, value = 0, size = 3 }", gate_message},
      {"[timing]\nguest_cycle_scale_gate = { addr = 8388608, value = 0 }", gate_message},
      {"[timing]\nguest_cycle_scale_gate = { addr = 4, value = 0, mask = -1 }",
       "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
      {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
      {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
      {"[audio]\nbuffer_ms = 500", ""},
  });
  // A predicate without addr fails with std::out_of_range, so the exception type is checked here
  // instead of a loader message.
  EXPECT_THROW(load("[timing]\nguest_cycle_scale_gate = { value = 0 }\n"), std::out_of_range);
}

// reg and max are 64-bit so that tests can write values the loader must refuse, such as
// 2147483648. The address is passed as text so that different segment aliases can be given.
std::string clamp_site(const std::string& address, uint32_t expected, int64_t reg, int64_t max) {
  return fmt::format("[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"0x{:08X}\"\nreg = {}\nmax = {}\n",
                     address, expected, reg, max);
}

TEST_F(RuntimeConfigTest, DrawDistanceClamps) {
  // The two limits are the ends of the signed 32-bit range, and both have to load unchanged.
  const GameConfig gc = load(clamp_site("0x80010000", kAsmAddiuA1A1_16, 5, 2147483647) +
                             clamp_site("0x80010004", kAsmSllV0A2, 6, -2147483648LL));
  ASSERT_EQ(gc.draw_distance_clamps.size(), 2u);
  EXPECT_EQ(gc.draw_distance_clamps[0].expected, kAsmAddiuA1A1_16);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would give a
  // wider type.
  EXPECT_EQ(gc.draw_distance_clamps[1].max, -2147483647 - 1);

  const std::string p = prefix();
  // Duplicates are found by physical address: 0x80010000 and 0x00010000 name the same word, and
  // the message shows the later spelling. The last case asks for reg 4, but the expected word
  // reads only reg 5, so a clamp there would not affect the instruction.
  expect_messages({
      {clamp_site("0x80010000", kAsmAddiuA1A1_16, 5, 1) + clamp_site("0x00010000", kAsmAddiuA1A1_16, 5, 1),
       p + "duplicate draw-distance clamp address 0x00010000"},
      {clamp_site("0x80010002", kAsmAddiuA1A1_16, 5, 1), p + "draw-distance clamp address 0x80010002 is not instruction-aligned"},
      {clamp_site("0x80010000", kAsmAddiuA1A1_16, 0, 1), p + "draw-distance clamp at 0x80010000: reg must be 1..31"},
      {clamp_site("0x80010000", kAsmAddiuA1A1_16, 5, 2147483648LL),
       p + "draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
      {clamp_site("0x80010000", kAsmAddiuA1A1_16, 4, 1),
       p + fmt::format("draw-distance clamp at 0x80010000: expected 0x{:08X} must be an ALU instruction that reads reg 4",
                       kAsmAddiuA1A1_16)},
  });

  // The register-read rule on assembler-made words.
  EXPECT_TRUE(draw_distance_clamp_reads(kAsmAddiuA1A1_16, 5));
  EXPECT_FALSE(draw_distance_clamp_reads(kAsmAddiuA1A1_16, 4));
  // LUI builds its result from the immediate alone and has no source register, so no register
  // number may match.
  for (int r = 1; r < 32; ++r) EXPECT_FALSE(draw_distance_clamp_reads(kAsmLuiT0, r));
  EXPECT_TRUE(draw_distance_clamp_reads(kAsmSllV0A2, 6));   // $a2 in rt
  // A shift by a constant has no rs operand and that field holds 0. It must not be taken for a
  // read of register 0.
  EXPECT_FALSE(draw_distance_clamp_reads(kAsmSllV0A2, 0));
  EXPECT_TRUE(draw_distance_clamp_reads(kAsmAdduV0A1A2, 5));
  EXPECT_TRUE(draw_distance_clamp_reads(kAsmAdduV0A1A2, 6));
  // Register 2 is the destination. Being written does not count as being read.
  EXPECT_FALSE(draw_distance_clamp_reads(kAsmAdduV0A1A2, 2));
  EXPECT_FALSE(draw_distance_clamp_reads(kAsmLwT0, 29));  // a load is no ALU instruction
}

// group and values are inserted as raw text, so a test can write an empty list, a negative group
// or too many values.
std::string imm_site(const std::string& address, uint32_t expected, const std::string& group, const std::string& values) {
  return fmt::format("[[mod_immediate.sites]]\naddress = \"{}\"\nexpected = \"0x{:08X}\"\ngroup = {}\nvalues = [{}]\n",
                     address, expected, group, values);
}

TEST_F(RuntimeConfigTest, ModImmediateSites) {
  // The first two sites share a physical address but expect different instructions, so they do not
  // clash. The third holds 15 values, the most a site may have.
  const GameConfig gc = load(imm_site("0x80010000", kAsmAddiuA1A1_16, "63", "-1, 65535") +
                             imm_site("0x00010000", kAsmLwlT0, "0", "1") +
                             imm_site("0xA0010004", kAsmSwlT0, "0", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"));
  ASSERT_EQ(gc.mod_immediate_sites.size(), 3u);
  // A value may be written signed or unsigned: -1 and 65535 are the same 16 bits, and the repeat
  // is kept.
  EXPECT_EQ(gc.mod_immediate_sites[0].values, (std::vector<uint16_t>{0xFFFF, 0xFFFF}));

  const std::string p = prefix();
  // The accepted values run from -32768 to 65535. 0xC0000000 must be refused explicitly, because
  // masking it to a physical address would give 0, which looks like RAM. SWR lies above SW in the
  // opcode table and is out, while LWL and SWL fall inside LB..SW. Two sites clash only when both
  // address and expected word agree: the LW pair fails, and the last case, LW and LUI at one
  // address, loads.
  expect_messages({
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "0", "65536"), p + "mod_immediate site 0x80010000: value 65536 does not fit 16 bits"},
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "0", "-32769"), p + "mod_immediate site 0x80010000: value -32769 does not fit 16 bits"},
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "0", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16"),
       p + "mod_immediate site 0x80010000: at most 15 values"},
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "0", ""), p + "mod_immediate site 0x80010000: values must list at least one immediate"},
      {imm_site("0x1F800000", kAsmAddiuA1A1_16, "0", "1"), p + "mod_immediate site 0x1F800000: address is not main RAM"},
      {imm_site("0xC0000000", kAsmAddiuA1A1_16, "0", "1"), p + "mod_immediate site 0xC0000000: address is not main RAM"},
      {imm_site("0x80010002", kAsmAddiuA1A1_16, "0", "1"), p + "mod_immediate site 0x80010002: address is not instruction-aligned"},
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "64", "1"), p + "mod_immediate site 0x80010000: group must be 0..63"},
      {imm_site("0x80010000", kAsmAddiuA1A1_16, "-1", "1"), p + "mod_immediate site 0x80010000: group must be 0..63"},
      {imm_site("0x80010000", kAsmSwrT0, "0", "1"),
       p + "mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {imm_site("0x80010000", kAsmAdduV0A1A2, "0", "1"),
       p + "mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {imm_site("0x80010000", kAsmLwT0, "0", "1") + imm_site("0x00010000", kAsmLwT0, "1", "2"),
       p + "duplicate mod_immediate site 0x00010000"},
      {imm_site("0x80010000", kAsmLwT0, "0", "1") + imm_site("0x00010000", kAsmLuiT0, "1", "2"), ""},
  });
}

TEST(PsxIrParse, Texts) {
  // Names and the x suffix ignore case. Multipliers use the -(100 + N) code, so "32x" is -132.
  // Plain numbers are decimal even with a leading zero: "0720" is 720, not an octal value.
  const std::pair<const char*, int32_t> good[] = {{"2X", -102}, {"Native", 1}, {"4K", 2160}, {"AUTO", -2},
                                                  {"2", 2},     {"8640", 8640}, {"0720", 720}, {"32x", -132},
                                                  {"display", -1}};
  for (const auto& [text, code] : good) {
    int32_t out = 0;
    EXPECT_TRUE(psx_ir_parse(text, &out)) << text;
    EXPECT_EQ(out, code) << text;
  }
  // The text must match as a whole. A trailing blank, a sign or an exponent makes it fail, which
  // is stricter than the aspect ratio parser with its " 16:+9".
  for (const char* bad : {"1", "8641", "33x", "1080P ", "+720", "-1", "1e3", "", "0"}) {
    // 99 is a marker that must survive a refusal, so a caller's earlier setting is not lost.
    int32_t out = 99;
    EXPECT_FALSE(psx_ir_parse(bad, &out)) << bad;
    EXPECT_EQ(out, 99);
  }
  // A null text is refused before either pointer is used.
  EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
  // The order of the preset table matters: the native entry stands first and the entry with code
  // -2, which "auto" also parses to, stands last.
  EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
  EXPECT_EQ(k_psx_ir_presets[kPsxIrPresetCount - 1].code, -2);
}

}  // namespace
