// The game session as a user meets it: the program boots a BIOS image, runs
// the guest until it stops and ends the run. The test flavour of the program
// (kestralon_testbios: the shipped main and host with the test BIOS back end
// built in) boots our guest ROMs; the shipped program, which carries no back
// end, refuses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;
using host_test::write_file;

namespace {

class SessionExe : public ::testing::Test {
 protected:
  SessionExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    fs::create_symlink(KESTRALON_EXE, install_.path() / "kestralon-shipped");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
  }
  RunResult run(const std::string& rom, const std::map<std::string, std::string>& env = {},
                const char* program = "kestralon", std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data-dir", (work_.path() / "data").string(), "--headless",
                                     "--no-launcher", "--bios", rom};
    args.insert(args.end(), extra.begin(), extra.end());
    // Each run leaves its own reports.
    fs::remove(work_.path() / "psx_crash.txt");
    fs::remove(work_.path() / "psx_last_run_report.json");
    return run_program(install_.path() / program, args, work_.path(), env);
  }
  static std::string rom(const char* name) { return std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + name; }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // The BREAK the guest ended with, as the halt wrote it to psx_crash.txt:
  // "BREAK @ PC=..., code=0xNNNNN".
  int break_code() const {
    std::smatch m;
    static const std::regex re("^BREAK @ PC=0x([0-9A-F]{8}), code=0x([0-9A-F]{5})\n$");
    const std::string text = read_file(work_.path() / "psx_crash.txt");
    if (!std::regex_search(text, m, re)) return -1;
    return std::stoi(m[2].str(), nullptr, 16);
  }
  // The reason the last run's report gives.
  std::string report_reason() const {
    const std::string text = read_file(work_.path() / "psx_last_run_report.json");
    const std::string key = "\n  \"reason\": \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    return text.substr(at + key.size(), text.find("\",\n", at) - at - key.size());
  }
  TempDir install_;
  TempDir work_;
};

// --renderer replaces the renderer of the settings (OpenGL by default) for
// the run: a headless run draws in software either way, and says so without
// the "(headless)" note only when software was what the run asked for.
TEST_F(SessionExe, TheRendererNamedOnTheCommandLineIsTheOneRequested) {
  const struct {
    std::vector<std::string> extra;
    const char* line;
  } cases[] = {
      {{}, "kestralon: renderer backend requested: software (headless)\n"},
      {{"--renderer", "software"}, "kestralon: renderer backend requested: software\n"},
      {{"--renderer", "vulkan"}, "kestralon: renderer backend requested: software (headless)\n"},
      {{"--set", "video.renderer=software", "--renderer", "opengl"},
       "kestralon: renderer backend requested: software (headless)\n"},
      {{"--set", "video.renderer=opengl", "--renderer", "software"},
       "kestralon: renderer backend requested: software\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    const RunResult r = run(rom("returns.rom"), {}, "kestralon", c.extra);
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
  }
  // A renderer the program does not have changes nothing: the settings'
  // renderer stays, and nothing is said about it.
  const RunResult r =
      run(rom("returns.rom"), {}, "kestralon", {"--set", "video.renderer=software", "--renderer", "pixels"});
  EXPECT_NE(r.status, 2);
  EXPECT_FALSE(has(r.err, "pixels")) << r.err;
  EXPECT_TRUE(has(r.out, "kestralon: renderer backend requested: software\n")) << r.out;
}

TEST_F(SessionExe, TheSelfTestBootsFromTheResetVectorAndPasses) {
  const RunResult r = run(rom("selftest.rom"));
  EXPECT_TRUE(has(r.out, "kestralon runtime: loading BIOS from " + rom("selftest.rom") + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "kestralon runtime: executing from PC=0xBFC00000\n")) << r.out;
  EXPECT_TRUE(has(r.out, "kestralon: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  "
                         "image=KESTRALON-TEST-ROM\n"))
      << r.out;
  // The guest's pass: BREAK code 1, which halts emulation (status 1).
  EXPECT_EQ(break_code(), 1) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(work_.path() / "psx_crash.txt").rfind("BREAK @ PC=0x801", 0), 0u);
  EXPECT_EQ(report_reason().rfind("BREAK @ PC=0x801", 0), 0u);
}

// Each guest program ends with BREAK code 1 when it passes; the threads run
// with switches through the scheduler and on host fibers.
TEST_F(SessionExe, GuestProgramsPass) {
  struct Case {
    const char* rom;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"isa.rom", {}},
      {"delay_slots.rom", {}},
      {"threads.rom", {{"PSX_HLE_SCHEDULER", "1"}}},
      {"threads.rom", {{"PSX_HLE_SCHEDULER", "0"}}},
      {"threads_many.rom", {{"PSX_HLE_SCHEDULER", "1"}}},
      // A program linked into low RAM runs only when every RAM address is
      // interpreted.
      {"selftest_low.rom", {{"PSX_FORCE_INTERP", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    const RunResult r = run(rom(c.rom), c.env);
    EXPECT_EQ(break_code(), 1) << r.out << r.err;
  }
}

TEST_F(SessionExe, GuestFaultsHaltWithTheirReason) {
  // With fibers, a 33rd thread needs one slot more than there is.
  RunResult r = run(rom("threads_many.rom"), {{"PSX_HLE_SCHEDULER", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report_reason().rfind("BIOS thread fiber table full", 0), 0u) << report_reason();
  // Low RAM holds compiled game text: the jump to the program's entry has no
  // code, and the run stops there.
  r = run(rom("selftest_low.rom"), {{"PSX_FORCE_INTERP", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report_reason().rfind("FAIL-FAST unknown dispatch: addr=0x80010000 phys=0x00010000", 0), 0u)
      << report_reason();
}

TEST_F(SessionExe, AProgramThatReturnsCompletesTheRunWithAnExitTrace) {
  const RunResult r = run(rom("returns.rom"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "kestralon runtime: execution completed, PC=0x00000000\n")) << r.out;
  EXPECT_TRUE(has(r.out, "kestralon runtime: [slice diag] slice_fired=")) << r.out;
  const fs::path trace = work_.path() / "psx_cps_exit_trace.json";
  ASSERT_TRUE(fs::exists(trace));
  if (std::system("command -v jq >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq missing";
  const std::string cmd = "jq -e '.final_pc == \"0x00000000\" and (.stack | length) == 40 and (.tail | length) == 0' '" +
                          trace.string() + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(trace);
}

TEST_F(SessionExe, PsxExitHaltTurnsTheReturnIntoAFatalHalt) {
  const RunResult r = run(rom("returns.rom"), {{"PSX_EXIT_HALT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report_reason(), "top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
  EXPECT_FALSE(has(r.out, "execution completed"));
  EXPECT_TRUE(fs::exists(work_.path() / "psx_cps_exit_trace.json"));
}

TEST_F(SessionExe, AnImageOneByteShortIsRefusedByTheMemoryBus) {
  // The test flavour has a back end for this very image, so the launch check
  // passes and the memory bus has the last word.
  const RunResult r = run(rom("selftest.short.rom"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "FATAL: BIOS file " + rom("selftest.short.rom") + " is 524287 bytes (expected 524288)\n"))
      << r.err;
  EXPECT_FALSE(has(r.out, "executing from"));
}

TEST_F(SessionExe, AnImageNoBackEndTakesIsRefusedBeforeTheSession) {
  // The BIOS of the first session is chosen before it begins: an image no
  // back end takes is refused with the reason, a named one that is not there
  // as missing (never replaced by another), and either way the start is
  // refused as "no BIOS" without a session.
  write_file(work_.path() / "t.rom", std::string(524288, '\0'));
  write_file(work_.path() / "short.rom", std::string(524287, '\0'));
  for (const char* name : {"t.rom", "short.rom", "missing.rom"}) {
    SCOPED_TRACE(name);
    const RunResult r = run(name);
    EXPECT_EQ(r.status, 1);
    if (std::string(name) == "missing.rom")
      EXPECT_TRUE(has(r.err, "PlayStation BIOS not found: The PlayStation BIOS chosen for this start does not exist, "
                             "so the game cannot start.\n\nmissing.rom\n"))
          << r.err;
    else
      EXPECT_TRUE(has(r.err, "BIOS Mismatch: That BIOS (")) << r.err;
    EXPECT_TRUE(has(r.err, "kestralon: no BIOS selected; exiting.\n")) << r.err;
    EXPECT_TRUE(has(r.err, "kestralon: start refused (no_bios)\n")) << r.err;
    EXPECT_FALSE(has(r.out, "kestralon runtime: loading BIOS from")) << r.out;
    EXPECT_FALSE(has(r.out, "executing from"));
  }
  const RunResult zero = run("t.rom");
  EXPECT_TRUE(has(zero.err, "That BIOS (524288 bytes, CRC32 75660AAC) is not an image this build was compiled "
                            "from.\n\nThis build accepts: KESTRALON-TEST-SHORT-ROM (511 KB)"))
      << zero.err;
}

TEST_F(SessionExe, TheShippedProgramRunsNoImageWithoutABackEnd) {
  // The shipped program links no BIOS back end: it is the first-run setup
  // host, so a start is refused as the setup program rather than run as an
  // empty success, without the image being looked at.
  const RunResult r = run(rom("selftest.rom"), {}, "kestralon-shipped");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Setup host \xE2\x80\x94 finish Generate & rebuild: This executable is the first-run setup "
                         "host (no game/BIOS code linked)."))
      << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (setup_program)\n")) << r.err;
  EXPECT_FALSE(has(r.out, "kestralon runtime: loading BIOS from")) << r.out;
  EXPECT_FALSE(has(r.out, "executing from"));
}

TEST_F(SessionExe, APrestartInputRouteIsCheckedOnlyWhenOneIsSet) {
  // Set: an empty name or a route the replay service does not take ends the
  // run with status 2 before the guest starts.
  for (const char* route : {"", "route.psxrpl"}) {
    const RunResult r = run(rom("returns.rom"), {{"PSX_INPUT_ROUTE_FILE", route}});
    EXPECT_EQ(r.status, 2) << route;
    EXPECT_TRUE(has(r.err, "kestralon: prestart input route rejected\n")) << r.err;
    EXPECT_FALSE(has(r.out, "executing from"));
  }
  // Not set: nothing to check, the run goes on; a match too goes on to its
  // own start checks (which refuse it here: there is no disc to agree on).
  const RunResult r = run(rom("returns.rom"));
  EXPECT_FALSE(has(r.err, "prestart input route rejected"));
  EXPECT_EQ(r.status, 0);
  const RunResult match = run(rom("returns.rom"), {}, "kestralon", {"--netplay", "--net-peer", "127.0.0.1:7778"});
  EXPECT_FALSE(has(match.err, "prestart input route rejected")) << match.err;
  EXPECT_TRUE(has(match.err, "kestralon: start refused (netplay_disc)\n")) << match.err;
  EXPECT_EQ(match.status, 1);
}

TEST_F(SessionExe, LoadSlotRequestsAreCheckedAndReported) {
  struct Case {
    const char* value;
    const char* line;
  };
  const Case cases[] = {
      {"12", "kestralon: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n"},
      {"3x", "kestralon: PSX_LOAD_SLOT=3x ignored (expected 0..11)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(rom("returns.rom"), {{"PSX_LOAD_SLOT", c.value}});
    EXPECT_TRUE(has(r.err, c.line)) << r.err;
    EXPECT_EQ(r.status, 0);
  }
  // A slot in range is staged; with nothing saved there the load fails at
  // the first safe point and the program runs on unchanged.
  const RunResult empty = run(rom("returns.rom"), {{"PSX_LOAD_SLOT", "0"}});
  EXPECT_TRUE(has(empty.out, "kestralon: PSX_LOAD_SLOT=0 staged\n")) << empty.out;
  EXPECT_TRUE(has(empty.err, "savestate: LOAD FAILED slot 0 -> ")) << empty.err;
  EXPECT_EQ(empty.status, 0);
  // A whole decimal number is one however it is written.
  const RunResult padded = run(rom("returns.rom"), {{"PSX_LOAD_SLOT", "011"}});
  EXPECT_TRUE(has(padded.out, "kestralon: PSX_LOAD_SLOT=11 staged\n")) << padded.out << padded.err;
}

TEST_F(SessionExe, ADiscTheDriveCannotMountIsRefused) {
  // A cue sheet whose image file is missing, and a disc path that names
  // nothing: no check looked at either before the session, so the refusal
  // claims no verification. Each says that the game does not start (it never
  // runs with an empty drive) and gives only the words that fit it: for the
  // sheet, the choice resolved again (why it resolves to nothing usable), the
  // reader's reason and the hint about a sheet's FILE lines; that it does not
  // exist for the path of nothing.
  write_file(work_.path() / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string cue = (work_.path() / "game.cue").string();
  const struct {
    std::string disc;
    std::string text;
    bool hint;
  } cases[] = {
      {cue,
       "The CD-ROM drive could not mount the disc image, so the game cannot start.\n\nSelected:\n" + cue +
           "\n\nThe cue sheet \"game.cue\" references files that are not next to it: \"game.bin\".\n\n"
           "The disc reader says: ",
       true},
      {(work_.path() / "nowhere.cue").string(),
       "The disc image does not exist, so the game cannot start.\n\nSelected:\n" +
           (work_.path() / "nowhere.cue").string() + "\nkestralon: start refused (disc_not_mounted)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    const RunResult r = run(rom("returns.rom"), {}, "kestralon", {"--disc", c.disc});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Disc Could Not Be Mounted: " + c.text)) << r.err;
    EXPECT_FALSE(has(r.err, "verified")) << r.err;
    EXPECT_FALSE(has(r.err, "empty drive")) << r.err;
    EXPECT_EQ(has(r.err, "If this is a .cue, check that every FILE line it names exists next to it"), c.hint)
        << r.err;
    EXPECT_TRUE(has(r.err, "kestralon: start refused (disc_not_mounted)\n")) << r.err;
  }
}

}  // namespace

// A launcher names a fresh receipt path: an unloadable slot is reported at
// once, ready 0, in JSON Python reads; an existing path is refused and kept.
TEST_F(SessionExe, OpenxrReceiptReportsAnInvalidLoadSlot) {
  const fs::path receipt = work_.path() / "ready.json";
  const RunResult r =
      run(rom("colour_bars_forever.rom"),
          {{"PSX_LOAD_SLOT", "x"}, {"PSX_OPENXR_READY_FILE", receipt.string()}, {"PSX_EXIT_AFTER_FRAMES", "3"}});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(fs::exists(receipt)) << r.err;
  const fs::path script = work_.path() / "check.py";
  write_file(script,
             "import json, sys\n"
             "r = json.load(open(sys.argv[1]))\n"
             "print(r['schema'], r['ready'], r['error'], r['openxr']['running'])\n");
  const RunResult py = run_program(KESTRALON_PYTHON, {script.string(), receipt.string()}, work_.path(), {});
  EXPECT_EQ(py.out, "2 0 state_load_request_invalid 0\n") << py.err;

  write_file(receipt, "kept\n");
  const RunResult again =
      run(rom("colour_bars_forever.rom"),
          {{"PSX_LOAD_SLOT", "x"}, {"PSX_OPENXR_READY_FILE", receipt.string()}, {"PSX_EXIT_AFTER_FRAMES", "3"}});
  EXPECT_TRUE(has(again.err, "kestralon: refusing existing OpenXR readiness path '" + receipt.string() + "'\n"))
      << again.err;
  EXPECT_EQ(read_file(receipt), "kept\n");
}

namespace {

// A start that finds no BIOS it may use (the title allows no open BIOS and
// none was named) says where the player can choose one: in the launcher
// when this desktop has a file picker for it, on the command line in any
// case; the line about having no picker comes only where there is none.
TEST(SessionPickerLine, TheMissingBiosLineTellsTheTruthAboutPickers) {
  TempDir install, work, tools, empty;
  const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
  fs::create_symlink(KESTRALON_TESTBIOS_EXE, install.path() / "kestralon");
  for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) fs::copy_file(bin / name, install.path() / name);
  std::string config = read_file(bin / "kestralon_testbios.game.toml");
  const std::string on = "openbios = true";
  ASSERT_NE(config.find(on), std::string::npos);
  config.replace(config.find(on), on.size(), "openbios = false");
  write_file(install.path() / "game.toml", config);
  write_file(tools.path() / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(tools.path() / "zenity", fs::perms::owner_all);
  const struct {
    fs::path path;
    const char* said;
    const char* not_said;
  } cases[] = {
      {tools.path(), "Choose it in the launcher (start with --launcher), or supply it on the command line:  --bios <path>",
       "no graphical file picker"},
      {empty.path(), "kestralon: no graphical file picker on this platform", "Choose it in the launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const RunResult r = run_program(install.path() / "kestralon",
                                    {"--no-launcher", "--data-dir", (work.path() / "data").string()}, work.path(),
                                    {{"PATH", c.path.string()}, {"SDL_VIDEODRIVER", "dummy"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.not_said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestralon: start refused (no_bios)\n"), std::string::npos) << r.err;
  }
}

}  // namespace
