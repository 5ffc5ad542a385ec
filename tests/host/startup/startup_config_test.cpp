// Start-up configuration: which game.toml is used, and how its values reach
// the subsystems, with the environment's overrides and the messages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/env_switch.h"
#include "core/dirty_ram.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_idle_skip.h"
#include "core/psx_sha256.h"
#include "disc/disc_fingerprint.h"
#include "disc/disc_roster.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "host/host_test_util.h"
#include "input/host_input.h"
#include "launcher/launcher_glue.h"
#include "launcher/start_refusal.h"
#include "menu/host_menu.h"
#include "render/gl/gl_renderer.h"
#include "state/input_route.h"

namespace fs = std::filesystem;
using host_test::TempDir;
using host_test::write_file;

namespace {

// Runs host_apply_game_config against small TOML files in a temporary directory and checks its
// return status, the globals it fills and the text it prints. A fixture clears the shared globals
// and the environment around each test, then captures both output streams for each start. In these
// tests -1 means the start goes on, 1 that the configuration could not be read, and 2 that a disc
// relocation was rejected. Results land in process-wide globals, so a second start within one test
// begins from what the first left behind.
const char* const kEnv[] = {"PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT", "PSX_GUEST_CYCLE_SCALE",
                            "PSX_OVERLAY_REGION_FLOOR", "PSX_TAS_RESUME_DISC_RELOCATION",
                            "PSX_TAS_RESUME_STATE", "PSX_TAS_RESUME_COMPATIBLE_BUILD",
                            "PSX_GL_FORCE_CPU_PRESENT", "PSX_INPUT_ROUTE_FILE"};

// Builds a minimal configuration. `extra` lands inside [game] and must end with a newline; text
// that a test appends to the result follows [recompiler], so it has to open its own table, as
// "[runtime]\n..." does.
std::string game(const std::string& name, const std::string& extra = "") {
  return "[game]\nname = \"" + name +
         "\"\nid = \"id-" + name + "\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" + extra +
         "[recompiler]\nseeds = \"seeds.toml\"\n";
}

// Holds the temporary directory and the helpers for one start. The globals outlive a fixture
// object, so they are cleared on the way in and again on the way out, which keeps settings from
// other tests in the same process from leaking either way.
class StartupConfig : public ::testing::Test {
 protected:
  StartupConfig() {
    reset();
    write_file(dir_ / ".gitignore", "");
  }
  ~StartupConfig() override { reset(); }
  // Puts back only what is listed here. Other globals, such as g_fov_scale and g_video_tuning,
  // keep their values, so the tests that change those two save and restore them themselves.
  void reset() {
    for (const char* name : kEnv) unsetenv(name);
    // Dropped once the variables are gone, so that the next lookup cannot answer with a value
    // cached from an earlier test.
    psx::env_cache_reset_for_tests();
    g_startup_game = StartupGameValues();
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = KestralonV4::NetplayDiscExpect();
    // The launcher's disc check judges against the configuration's serial
    // and CRC; a later test's disc check must not meet this test's game.
    g_lnch_expected_serial.clear();
    g_lnch_expected_crc = 0;
    g_lnch_has_crc = 0;
    KestralonV4::required_disc_sha256().clear();
    KestralonV4::required_disc_fps().clear();
    g_active_config_path.clear();
    psx_start_refusal_reset();
    psx_guest_cycle_scale_set(1);
    // Starts at 1 so that a test can see PSX_GL_FORCE_CPU_PRESENT turn it to 0.
    g_gl_fbo_present = 1;
  }
  // Loads `text` as --game; returns the step's result with its output.
  int apply(const std::string& text, std::string* out = nullptr, std::string* err = nullptr) {
    // Overwrites the same file each time and does not call reset(), so variables set by the test
    // and globals from an earlier apply() are still in place for the next one.
    write_file(dir_ / "bin/g.toml", text);
    StartChoices c;
    c.game_config_path = (dir_ / "bin/g.toml").string();
    return run(c, out, err);
  }
  // Performs one start with the fixed argv0(). GoogleTest allows one capture per stream at a time,
  // so a caller must not hold its own capture around this call.
  int run(StartChoices& c, std::string* out = nullptr, std::string* err = nullptr) {
    // Lets a setenv or unsetenv made since the previous start take effect; without it a cached
    // value could be used instead.
    psx::env_cache_reset_for_tests();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = host_apply_game_config(c, argv0().c_str());
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    // Assigned even when nothing was printed, so a string reused over several starts holds the
    // last start's output alone.
    if (out) *out = o;
    if (err) *err = e;
    return status;
  }
  // Names a program inside bin. The tests create no such file; the path serves to place the search
  // for configurations.
  std::string argv0() const { return (dir_ / "bin/kestralon").string(); }

  TempDir dir_;
};

TEST_F(StartupConfig, AnExeNamedProgramPrefersItsOwnConfiguration) {
  write_file(dir_ / "bin/game.toml", game("Shared"));
  write_file(dir_ / "bin/run.game.toml", game("Own"));
  StartChoices c;
  const std::string exe = (dir_ / "bin/run.exe").string();
  testing::internal::CaptureStdout();
  // Called directly because run() passes a fixed program name, while this case depends on the
  // name: "run.exe" selects "run.game.toml" although a plain game.toml lies beside it.
  EXPECT_EQ(host_apply_game_config(c, exe.c_str()), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_startup_game.title_name, "Own");
  EXPECT_EQ(g_active_config_path, (dir_ / "bin/run.game.toml").string());
  EXPECT_NE(out.find("kestralon: loaded game config " + (dir_ / "bin/run.game.toml").string() +
                     " (Own, id-Own)\n"),
            std::string::npos);
}

TEST_F(StartupConfig, GameTomlBesideOrAboveTheProgram) {
  // The file is one level above bin and nothing is written beside the program, so the search has
  // to climb to find it.
  write_file(dir_ / "game.toml", game("Above"));
  StartChoices c;
  EXPECT_EQ(run(c), -1);
  EXPECT_EQ(g_startup_game.title_name, "Above");
  EXPECT_EQ(s_picker_game_name, "Above");
}

TEST_F(StartupConfig, NoConfigurationKeepsTheDefaults) {
  StartChoices c;
  std::string out;
  // Finding no file is not a failure: the start goes on, silently and with `loaded` still false,
  // whereas a file that is found but does not parse ends it with 1.
  EXPECT_EQ(run(c, &out), -1);
  EXPECT_FALSE(g_startup_game.loaded);
  EXPECT_EQ(g_startup_game.window_title, "Marrowhelm");
  EXPECT_EQ(g_startup_game.debug_port, 4370);
  EXPECT_EQ(g_startup_game.offline_pads, 1);
  EXPECT_EQ(out, "");
}

TEST_F(StartupConfig, RelativeGameIsLookedUpBesideTheProgram) {
  write_file(dir_ / "bin/rel.toml", game("Rel"));
  StartChoices c;
  c.game_config_path = "rel.toml";
  EXPECT_EQ(run(c), -1);
  // The active path is the full path of the file that was found, not the relative text given as
  // --game.
  EXPECT_EQ(g_active_config_path, (dir_ / "bin/rel.toml").string());
}

TEST_F(StartupConfig, AnUnreadableConfigurationIsRefused) {
  std::string err;
  // The table header is never closed, so parsing fails before any value can be read.
  EXPECT_EQ(apply("[game\n", nullptr, &err), 1);
  // Searching backwards from position 0 is a starts-with test. The parser's own detail follows the
  // prefix and is deliberately left unpinned. This line carries the full path, while the refusal
  // message below shows just "g.toml".
  EXPECT_EQ(err.rfind("kestralon: failed to load --game " + (dir_ / "bin/g.toml").string() + ": ", 0), 0u)
      << err;
  EXPECT_NE(err.find("kestralon: start refused (config_unreadable)\n"), std::string::npos);
  EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
  EXPECT_STREQ(psx_start_refusal_title(), "Configuration could not be read");
  EXPECT_EQ(std::string(psx_start_refusal_message())
                .rfind("This program could not read its configuration file and cannot start.\n\ng.toml\n\n", 0),
            0u)
      << psx_start_refusal_message();
}

TEST_F(StartupConfig, PlayersAreClampedToOneOrTwoPads) {
  // Out-of-range counts are pulled to the nearest limit instead of being refused: 0 becomes 1 and
  // 4 becomes 2, both with a status of -1.
  EXPECT_EQ(apply(game("P", "players = 0\n")), -1);
  EXPECT_EQ(g_startup_game.offline_pads, 1);
  EXPECT_EQ(apply(game("P", "players = 4\n")), -1);
  EXPECT_EQ(g_startup_game.offline_pads, 2);
}

TEST_F(StartupConfig, IdleSkipFollowsTheEnvironment) {
  std::string out;
  // The environment wins in both directions: "0" turns off what the file turns on, and further
  // down "1" turns on what the file does not mention.
  setenv("PSX_IDLE_SKIP", "0", 1);
  apply(game("I") + "[runtime]\nidle_skip = true\n", &out);
  EXPECT_EQ(g_idle_skip_enabled, 0);
  EXPECT_NE(out.find("kestralon: idle_skip disabled (environment override)\n"), std::string::npos) << out;

  setenv("PSX_IDLE_SKIP", "1", 1);
  // The extension adds a second message. This configuration lists no audited sites, so the count
  // is 0 and the text says that nothing is skipped.
  setenv("PSX_IDLE_SKIP_EXT", "1", 1);
  apply(game("I"), &out);
  EXPECT_EQ(g_idle_skip_enabled, 1);
  EXPECT_NE(out.find("kestralon: idle_skip enabled (environment override)\nkestralon: idle_skip "
                     "store-counter loops on (environment override), 0 audited site(s) -- none "
                     "listed, so nothing is skipped\n"),
            std::string::npos)
      << out;

  unsetenv("PSX_IDLE_SKIP");
  unsetenv("PSX_IDLE_SKIP_EXT");
  apply(game("I") + "[runtime]\nidle_skip = true\n", &out);
  // The newline straight after "enabled" matters: it tells the file's own setting apart from the
  // "(environment override)" form.
  EXPECT_NE(out.find("kestralon: idle_skip enabled\n"), std::string::npos) << out;
}

TEST_F(StartupConfig, GuestCycleScaleEnvironmentOverride) {
  const std::string text = game("S") + "[timing]\nguest_cycle_scale = 3\n";
  std::string err;
  // A zero or non-numeric override is passed over and the file's 3 stands; the scale does not drop
  // to 1.
  for (const char* bad : {"0", "abc"}) {
    setenv("PSX_GUEST_CYCLE_SCALE", bad, 1);
    apply(text, nullptr, &err);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 3u) << bad;
  }
  setenv("PSX_GUEST_CYCLE_SCALE", "2", 1);
  apply(text, nullptr, &err);
  EXPECT_EQ(psx_guest_cycle_scale_config(), 2u);
  // Compares the whole of stderr, so a scale of 2 prints this one message and nothing else. At
  // scale 1, checked below, stderr stays empty.
  EXPECT_EQ(err,
            "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; "
            "VBlank/timers/CD/SPU/DMA unchanged)\n");
  unsetenv("PSX_GUEST_CYCLE_SCALE");
  apply(game("S"), nullptr, &err);
  EXPECT_EQ(psx_guest_cycle_scale_config(), 1u);
  EXPECT_EQ(err, "");
}

TEST_F(StartupConfig, ANetplaySessionMixesTheScaleIntoItsContentIdentity) {
  std::string err;
  // This start must come first: the mixing call takes no scale argument and works from the scale
  // and batch setting that the last applied configuration left.
  apply(game("S") + "[timing]\nguest_cycle_scale = 2\n", nullptr, &err);
  // Has room for 64 hex digits and the terminator. An empty identity is replaced by a placeholder
  // before the tag goes in.
  char empty[68] = "";
  testing::internal::CaptureStdout();
  host_netplay_mix_guest_cycle_scale(empty, sizeof empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: netplay requires guest_cycle_scale 2, batch profile 0 on every peer\n");
  // The placeholder with the tag (marker, scale 2) in its last eight digits.
  EXPECT_EQ(std::string(empty).substr(0, 56), std::string("6b65737472616c6f6e2d6763732d706c616365686f6c6465722d6964"));
  EXPECT_EQ(std::string(empty).substr(56), "a5000002");
  char plan[68];
  // An existing identity keeps its first 56 digits and has the tag XORed into the last eight:
  // ffffffff ^ a5000002 = 5afffffd. The untouched digits also keep their upper case.
  std::snprintf(plan, sizeof plan, "%s", std::string(64, 'F').c_str());
  testing::internal::CaptureStdout();
  host_netplay_mix_guest_cycle_scale(plan, sizeof plan);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(plan), std::string(56, 'F') + "5afffffd");
  // A different scale together with the batch profile must give another identity, so that peers
  // with different timing do not match.
  apply(game("S") + "[timing]\nguest_cycle_scale = 3\nguest_cycle_scale_batch = true\n", nullptr, &err);
  char other[68] = "";
  testing::internal::CaptureStdout();
  host_netplay_mix_guest_cycle_scale(other, sizeof other);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: netplay requires guest_cycle_scale 3, batch profile 1 on every peer\n");
  EXPECT_STRNE(other, empty);
  // At scale 1 the call prints nothing and leaves the buffer empty, so an unscaled session's
  // identity is unchanged.
  apply(game("S"), nullptr, &err);
  char untouched[68] = "";
  testing::internal::CaptureStdout();
  host_netplay_mix_guest_cycle_scale(untouched, sizeof untouched);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_STREQ(untouched, "");
}

TEST_F(StartupConfig, OverlayRegionFloor) {
  std::string out;
  apply(game("F"), &out);  // load 0x80010000 + 0x1000
  // With no key and no override the floor is the end of the game text, without the address's
  // segment bits: 0x80010000 + 0x1000 = 0x80011000, stored as 0x11000.
  EXPECT_EQ(g_overlay_region_floor, 0x11000u);
  EXPECT_NE(out.find("kestralon: overlay_region_floor = 0x11000 (game text end), text_image_lo = "),
            std::string::npos);
  apply(game("F") + "[runtime]\noverlay_region_floor = \"0x80040000\"\n", &out);
  EXPECT_EQ(g_overlay_region_floor, 0x40000u);
  setenv("PSX_OVERLAY_REGION_FLOOR", "0x8000", 1);  // no bit above 0xFFFF: ignored
  apply(game("F") + "[runtime]\noverlay_region_floor = \"0x80040000\"\n", &out);
  EXPECT_EQ(g_overlay_region_floor, 0x40000u);
  // An accepted override replaces the end of the game text and loses its segment bits as well:
  // 0xA0050000 becomes 0x50000.
  setenv("PSX_OVERLAY_REGION_FLOOR", "0xA0050000", 1);
  apply(game("F"), &out);
  EXPECT_EQ(g_overlay_region_floor, 0x50000u);
}

TEST_F(StartupConfig, ObsoleteTurboKeysAreNamedInOneLine) {
  std::string out;
  // One key is true and the other false, and a single line names both. It is searched for within
  // the output because other start-up lines may surround it.
  apply(game("T") + "[runtime]\nturbo_loads = true\noffer_turbo_loads = false\n", &out);
  EXPECT_NE(out.find("kestralon: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and "
                     "ignored; load acceleration is off unless the player enables the \"Fast Loading "
                     "(host pacing)\" mod. Remove the key from game.toml.\n"),
            std::string::npos)
      << out;
}

TEST_F(StartupConfig, RejectedResumeRelocationEndsWithTwo) {
  setenv("PSX_TAS_RESUME_DISC_RELOCATION", "reloc.toml", 1);
  setenv("PSX_TAS_RESUME_STATE", "state.bin", 1);
  setenv("PSX_TAS_RESUME_COMPATIBLE_BUILD", "yes", 1);
  std::string err;
  EXPECT_EQ(apply(game("R"), nullptr, &err), 2);
  // Compares all of stderr, so this ending prints no "start refused" line, unlike the unreadable
  // configuration that ends with 1.
  EXPECT_EQ(err, "tas-stateio: disc resource relocation rejected\n");
}

// The disc set reaches the roster before any disc is examined. The two
// required_disc_fps keys mean different things: [game]'s are the layouts the
// original-disc check accepts, [netplay]'s one fingerprint per roster disc.
TEST_F(StartupConfig, TheDiscSetAndBothFingerprintLists) {
  // The [netplay] fingerprints for c and d are written in upper case in the file but expected in
  // lower case, so reading them must normalise the case.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  std::string out;
  ASSERT_EQ(apply(game("S", "discs = [\"d/1.cue\", \"/abs/2.cue\", \"d/3.cue\"]\n"
                            "disc_serials = [\"AAAA-00001\", \"\", \"CCCC-00003\"]\nprogram_discs = [3, 1]\n"
                            "required_disc_fps = [\"" + a + "\"]\nrequired_disc_sha256 = [\"" + b + "\"]\n") +
                      "[netplay]\nrequired_disc_fps = [\"" + std::string(64, 'C') + "\", \"\", \"\"]\n"
                      "required_disc_fp = \"" + std::string(64, 'D') + "\"\nrequire_cue = true\n"
                      "required_tracks = 3\nrequired_leadout_lba = 123\n",
                  &out),
            -1);
  // Relative entries resolve against the temporary directory's root, one level above the bin
  // directory that holds g.toml. The absolute entry is kept as it is.
  const std::vector<fs::path> set = {dir_ / "d/1.cue", "/abs/2.cue", dir_ / "d/3.cue"};
  EXPECT_EQ(g_disc_metadata_roster, set);
  // The empty serial keeps its place; dropping it would shift the third disc's serial onto the
  // second disc.
  EXPECT_EQ(g_disc_serials, (std::vector<std::string>{"AAAA-00001", "", "CCCC-00003"}));
  EXPECT_EQ(g_program_discs, (std::vector<int32_t>{3, 1}));
  // program_discs counts from 1 and sets the boot order, so {3, 1} picks set[2] and then set[0].
  // The message below therefore names set disc 3 as the first.
  EXPECT_EQ(g_startup_game.disc_roster, (std::vector<fs::path>{set[2], set[0]}));
  EXPECT_NE(out.find("kestralon: program of a 3-disc set; this build boots 2 of them (first: set disc 3)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(KestralonV4::required_disc_fps(), std::vector<std::string>{a});
  EXPECT_EQ(KestralonV4::required_disc_sha256(), std::vector<std::string>{b});
  EXPECT_EQ(g_disc_netplay_fps, (std::vector<std::string>{c, "", ""}));
  EXPECT_TRUE(g_netplay_disc_expect.require_cue);
  EXPECT_EQ(g_netplay_disc_expect.required_tracks, 3);
  EXPECT_TRUE(g_netplay_disc_expect.check_leadout);
  EXPECT_EQ(g_netplay_disc_expect.required_leadout_lba, 123u);
  EXPECT_EQ(g_netplay_disc_expect.required_disc_fp, d);
  // Disc 1 has a fingerprint of its own. Disc 2's entry is empty, so it falls back to the single
  // required_disc_fp.
  EXPECT_EQ(netplay_expect_for_disc(set[0]).required_disc_fp, c);
  EXPECT_EQ(netplay_expect_for_disc(set[1]).required_disc_fp, d);
}

// A resumed route's record (naming the roster discs as the build resolves
// them) relocates the whole roster; the program's own
// discs follow. A record that does not hold ends the run with status 2.
TEST_F(StartupConfig, AResumeRelocatesTheRoster) {
  // Writes 32 bytes as 64 lower-case digits. Each step has room for two digits and a terminator,
  // which the next step overwrites; the last terminator fills text[64].
  auto hex = [](const uint8_t* d) {
    char text[65];
    for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return std::string(text);
  };
  auto sha = [&](const fs::path& p) {
    uint8_t d[32];
    // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a lambda that returns
    // a value.
    EXPECT_EQ(psx_sha256_file(p, d), PSX_FILE_HASH_OK);
    return hex(d);
  };
  // A route records a cue sheet's disc by the sheet and its track files.
  auto route_digest = [&](const fs::path& p) {
    uint8_t kind = 0, d[32];
    EXPECT_EQ(input_route_session_asset_digest(p.c_str(), &kind, d), 1);
    return hex(d);
  };
  const fs::path config = dir_ / "bin/g.toml";
  // The configured discs d/1.cue and d/2.cue are never created here; the record maps those names
  // to the files under local.
  write_file(config, game("T", "discs = [\"d/1.cue\", \"d/2.cue\"]\nprogram_discs = [2]\n"));
  const fs::path local1 = dir_ / "local/one.cue", local2 = dir_ / "local/two.bin";
  write_file(dir_ / "local/one.bin", "one");
  write_file(local1, "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_file(local2, "two");
  write_file(dir_ / "route.bin", "route");
  // Lays out the record: a header line, the digests of the configuration and the route, the disc
  // count, then one tab-separated line per disc with its number, digest, configured path and local
  // path. `first` is disc 1's digest, so a test can swap in a wrong one. The second path is
  // spelled "d/./2.cue" and must still match "d/2.cue".
  auto record_with = [&](const std::string& first) {
    return "PSX-ROSTER-RELOCATION-1\n" + sha(config) + "\n" + sha(dir_ / "route.bin") + "\n2\n" + "1\t" + first +
           "\t" + (dir_ / "d/1.cue").string() + "\t" + local1.string() + "\n" + "2\t" + route_digest(local2) + "\t" +
           (dir_ / "d/./2.cue").string() + "\t" + local2.string() + "\n";
  };
  const std::string record = record_with(route_digest(local1));
  auto start = [&](const std::string& text, std::string* err) {
    // Has to run before the setenv calls, because it unsets those same variables. It also clears
    // the roster that the previous start left.
    reset();
    write_file(dir_ / "record", text);
    setenv("PSX_TAS_RESUME_DISC_RELOCATION", (dir_ / "record").c_str(), 1);
    setenv("PSX_TAS_RESUME_STATE", "state.bin", 1);
    setenv("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1", 1);
    setenv("PSX_INPUT_ROUTE_FILE", (dir_ / "route.bin").c_str(), 1);
    StartChoices c;
    c.game_config_path = config.string();
    c.disc_path = local1.string();
    return run(c, nullptr, err);
  };
  std::string err;
  // Fatal on purpose: if the good record were refused, the rejections below would prove nothing
  // about the changes made to it.
  ASSERT_EQ(start(record, &err), -1) << err;
  EXPECT_EQ(g_disc_metadata_roster, (std::vector<fs::path>{local1, local2}));
  // program_discs is [2], so the boot list holds just the relocated second disc.
  EXPECT_EQ(g_startup_game.disc_roster, std::vector<fs::path>{local2});

  std::string crlf = record, upper = record, zero = record;
  // Steps over both characters of the inserted pair. Advancing by 1 would find the same newline
  // again and never finish.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
  // Start of the second line, the configuration's digest; its 64 digits are put in upper case.
  const size_t digest = upper.find('\n') + 1;
  for (size_t i = digest; i < digest + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Writes disc number 1 as "01". The search includes the newline before it and the tab after it
  // so that it hits the disc line and not a digit in a digest.
  zero.replace(zero.find("\n1\t") + 1, 1, "01");
  // The cue sheet's own SHA-256 is not the disc the route was made with.
  for (const std::string& bad : {crlf, upper, zero, record_with(sha(local1))}) {
    EXPECT_EQ(start(bad, &err), 2);
    EXPECT_EQ(err, "tas-stateio: disc resource relocation rejected\n");
  }
}

TEST_F(StartupConfig, DirectShortcutAndSelectShortcuts) {
  apply(game("D") + "[controller]\ndirect_shortcut = \"fast_forward\"\n"
                    "direct_shortcut_button = \"leftshoulder\"\nselect_shortcuts = false\n");
  EXPECT_EQ(g_title_direct_button, 9);
  EXPECT_EQ(g_title_direct_shortcut, 2);
  // The pad binding is 1000 plus a bit for the button: with button 9 that is 1000 + 512 = 1512.
  EXPECT_EQ(g_hotkey_pad_fast_forward, 1000u + (1u << 9));
  EXPECT_EQ(g_hotkey_pad_rewind, 0u);
  EXPECT_EQ(g_title_select_shortcuts, 0);

  std::string out;
  apply(game("D") + "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"nose\"\n", &out);
  // An unknown button name yields -1 and the shortcut is dropped with a message. The button from
  // the first configuration does not survive into this start.
  EXPECT_EQ(g_title_direct_button, -1);
  EXPECT_EQ(g_hotkey_pad_rewind, 1272u);
  EXPECT_NE(out.find("kestralon: [controller] direct_shortcut 'rewind' / button 'nose' not recognised; "
                     "ignored\n"),
            std::string::npos);
}

TEST_F(StartupConfig, RuntimeAndVideoDefaults) {
  setenv("PSX_GL_FORCE_CPU_PRESENT", "1", 1);
  apply(game("V") + "[runtime]\ndebug_port = 5000\nwindow_title = \"Win\"\n"
                    "[video]\ninternal_resolution = \"auto\"\nvsync = \"off\"\n");
  EXPECT_EQ(g_startup_game.debug_port, 5000);
  EXPECT_EQ(g_startup_game.window_title, "Win");
  // "auto" is recorded in two places, the live video setting and the title's own resolution
  // choice, and both have to agree.
  EXPECT_EQ(g_video_dynres, 1);
  EXPECT_EQ(g_title_resolution.dynres, 1);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(g_gl_fbo_present, 0);
}

// The field-of-view scale comes from the configuration the start has just
// parsed: a number above 0 and at most 8 is taken, anything else is named
// and gives the faithful 1.0, and a file without the key keeps 1.0 quietly.
TEST_F(StartupConfig, TheFieldOfViewScaleFromTheConfiguration) {
  // Saved by hand because reset() does not touch this global.
  const double saved = g_fov_scale;
  struct Case {
    const char* video;
    double want;
    const char* why;  // "" when nothing is printed
  } cases[] = {
      {"fov_scale = 1.25\n", 1.25, ""},
      {"fov_scale = 3\n", 3.0, ""},
      {"", 1.0, ""},
      {"fov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
      {"fov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"fov_scale = \"wide\"\n", 1.0, "must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    // A value that no case expects, so a result of 1.0 shows that the start really wrote it and
    // did not just leave an old default standing.
    g_fov_scale = 0.5;
    std::string err;
    apply(game("F") + "[video]\n" + c.video, nullptr, &err);
    EXPECT_DOUBLE_EQ(g_fov_scale, c.want);
    const std::string line =
        std::string("kestralon: [video] fov_scale ignored (") + c.why + "); using 1.0 (faithful)\n";
    // The first check wants the exact reason. The second looks for any such message, so a quiet
    // case also fails if a line with some other reason appears.
    EXPECT_EQ(err.find(line) != std::string::npos, c.why[0] != '\0') << err;
    EXPECT_EQ(err.find("fov_scale ignored") != std::string::npos, c.why[0] != '\0') << err;
  }
  g_fov_scale = saved;
}

// A vertex tolerance the configuration names counts as set, so that the
// session arms with it rather than with its own default; without one the
// tuning keeps the default, not set.
TEST_F(StartupConfig, AConfiguredVertexToleranceCountsAsSet) {
  const PsxVideoTuning saved = g_video_tuning;
  apply(game("T") + "[video]\npgxp_tolerance = -1\n");
  // The negative value is kept as written, neither clamped nor treated as missing.
  EXPECT_EQ(g_video_tuning.pgxp_tolerance, -1.0);
  EXPECT_EQ(g_video_tuning.pgxp_tolerance_set, 1);
  // No reset() comes between the two starts, so this also shows that a file without the key undoes
  // the earlier -1 and its set flag.
  apply(game("T"));
  EXPECT_EQ(g_video_tuning.pgxp_tolerance, 0.5);
  EXPECT_EQ(g_video_tuning.pgxp_tolerance_set, 0);
  g_video_tuning = saved;
}

}  // namespace
