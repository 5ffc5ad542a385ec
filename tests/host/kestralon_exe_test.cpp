// The kestralon executable as a user meets it: help, plugin audit, data
// folder, command-line paths, configuration and settings failures, and start
// refusals. Each test runs the built program from a private install folder
// (a link to the executable beside copies of the files it ships).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/startup/host_cli.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;
using host_test::write_file;

namespace {

class KestralonExe : public ::testing::Test {
 protected:
  KestralonExe() {
    const fs::path bin = fs::path(KESTRALON_EXE).parent_path();
    fs::create_symlink(KESTRALON_EXE, exe());
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_ / name);
  }

  fs::path exe() const { return install_ / "kestralon"; }
  RunResult run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    return run_program(exe(), args, work_.path(), env);
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  TempDir install_;
  TempDir work_;
};

std::string usage_for(const char* name) {
  char buf[16384];
  std::snprintf(buf, sizeof buf, kCliUsage, name);
  return buf;
}

TEST_F(KestralonExe, HelpPrintsTheUsageAloneAndSucceeds) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h", "--bios", "x"}, {"--disc", "a.cue", "-h"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage_for("kestralon"));
    EXPECT_EQ(r.err, "");
  }
  // Nothing was created anywhere.
  EXPECT_TRUE(fs::is_empty(work_.path()));
  EXPECT_FALSE(fs::exists(install_ / "settings.toml"));
}

// The command line ends no start: an option the program does not know is
// skipped without a word, an unknown renderer changes nothing and an option
// left without its value is passed over; the start goes on to where this
// headless run without a BIOS stops (status 1), the data folder made.
TEST_F(KestralonExe, UnknownOptionsAndValuesDoNotEndTheStart) {
  const std::vector<std::vector<std::string>> cases = {
      {"--headless", "--fulscreen"},
      {"--headless", "--no-lancher"},
      {"--headless", "--renderer", "direct3d"},
      {"--headless", "--net-slot"},
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(testing::PrintToString(extra));
    const fs::path data = work_.path() / "data";
    std::vector<std::string> args = {"--data-dir", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(has(r.err, "unknown option")) << r.err;
    EXPECT_FALSE(has(r.err, "is not a renderer")) << r.err;
    EXPECT_FALSE(has(r.err, "needs a value")) << r.err;
    EXPECT_TRUE(has(r.out, "kestralon: data directory = " + data.string() + "\n")) << r.out;
    EXPECT_TRUE(fs::is_directory(data));
    fs::remove_all(data);
  }
}

TEST_F(KestralonExe, AValueThatLooksLikeHelpIsNotAHelpRequest) {
  const RunResult r = run({"--window-title", "-h", "--headless"});
  EXPECT_FALSE(has(r.out, "Usage:"));
  EXPECT_TRUE(has(r.err, "kestralon: main() entered\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(KestralonExe, IdentityLinesComeFirst) {
  const RunResult r = run({"--headless"});
  ASSERT_EQ(r.err.rfind("kestralon: main() entered\nkestralon: execution=ENHANCED identity=", 0), 0u)
      << r.err;
  const std::size_t at = r.err.find("identity=") + 9;
  const std::string identity = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_EQ(identity.size(), 64u);
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(KestralonExe, PluginAuditWithoutFoldersFails) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--audit-mod-plugins"}, {"--headless", "--audit-mod-plugins", "--x"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  UNDECLARED (can never run): psx.rewind\n")) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: FAIL\n"));
  }
}

// The program's own bundled packages declare every built-in plugin (the
// build's folder also holds the package of the product flavour's demo
// plugin, which ships beside that flavour).
TEST_F(KestralonExe, PluginAuditOfTheBundledPackagesPasses) {
  const fs::path bundled = fs::path(KESTRALON_EXE).parent_path() / "mods" / "bundled";
  const RunResult r = run({"--audit-mod-plugins", bundled.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "mod plugin audit: 14 manifest(s), 14 declared id(s), 13 registered id(s)\n"
            "mod plugin audit: PASS\n");
}

TEST_F(KestralonExe, PluginAuditReadsManifestsBelowEachFolder) {
  const std::string head = "format_version = 5\nversion = \"1.0.0\"\nname = \"N\"\n";
  write_file(work_ / "mods/a/manifest.toml", head + "id = \"a\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                             "[[plugin]]\nid = \"x.one\"\nfeature = \"f\"\n[[target]]\ngame_id = \"g\"\n");
  write_file(work_ / "mods/b/deep/manifest.toml", head + "id = \"b\"\n[[target]]\ngame_id = \"g\"\n");
  write_file(work_ / "mods/c/Manifest.toml", "not read");
  const std::string bundled = (fs::path(KESTRALON_EXE).parent_path() / "mods" / "bundled").string();
  RunResult r = run({"--audit-mod-plugins", "mods", bundled});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "mod plugin audit: 16 manifest(s), 15 declared id(s), 13 registered id(s)\n"
            "mod plugin audit: PASS\n");

  write_file(work_ / "plain.txt", "");
  r = run({"--audit-mod-plugins", "mods", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "  manifest error: plain.txt: not a directory\n")) << r.out;
  EXPECT_TRUE(has(r.out, "mod plugin audit: FAIL\n"));
}

TEST_F(KestralonExe, DataDirBesideTheProgramIsCreatedAndSeeded) {
  write_file(install_ / "d/config.ini", "edited\n");
  const RunResult r = run({"--data-dir", "d", "--headless"});
  const fs::path d = install_ / "d";
  EXPECT_TRUE(has(r.out, "kestralon: data directory = " + d.string() + "\n")) << r.out;
  EXPECT_EQ(read_file(d / "config.ini"), "edited\n");
  EXPECT_EQ(read_file(d / "keybinds.ini"), read_file(install_ / "keybinds.ini"));
  EXPECT_EQ(read_file(d / "input.ini"), read_file(install_ / "input.ini"));
  EXPECT_FALSE(fs::exists(work_ / "d"));
}

TEST_F(KestralonExe, DataDirThatIsAFileEndsTheRun) {
  write_file(install_ / "d", "a file");
  const RunResult r = run({"--data-dir", "d", "--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "kestralon: cannot create --data-dir " + (install_ / "d").string() +
                             ": not a folder\n"))
      << r.err;
  EXPECT_FALSE(has(r.out, "loaded game config"));
}

TEST_F(KestralonExe, DataDirThatCannotBeWrittenRefusesTheStart) {
  // A folder root cannot write to either: /proc for root, a read-only folder
  // otherwise.
  fs::path folder = "/proc";
  if (geteuid() != 0) {
    folder = work_ / "ro";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Unattended: on a desktop the refusal would wait in its message box.
  const RunResult r = run({"--data-dir", folder.string(), "--no-launcher"}, {{"PSX_NO_LAUNCHER", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "kestralon: cannot write the data folder " + folder.string())) << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (data_dir)\n"));
}

TEST_F(KestralonExe, UnquotedPathsWithBlanksAreJoined) {
  write_file(work_ / "My Games/x.cue", "");
  write_file(work_ / "a", "");
  RunResult r = run({"--bios", "a", "--disc", (work_ / "My").string(), "Games/x.cue", "--headless"});
  EXPECT_FALSE(has(r.err, "unexpected positional")) << r.err;

  r = run({"--bios", "a", "b", "--headless"});
  EXPECT_TRUE(
      has(r.err, "kestralon: ignoring unexpected positional argument after BIOS selection: b\n"));
}

TEST_F(KestralonExe, UnreadableGameConfigRefusesTheStart) {
  write_file(work_ / "bad.toml", "[game\n");
  const RunResult r = run({"--game", "bad.toml", "--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "kestralon: failed to load --game bad.toml: ")) << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (config_unreadable)\n"));
}

TEST_F(KestralonExe, BrokenSettingsAreSetAsideWithoutBlocking) {
  const fs::path d = install_ / "d";
  write_file(d / "settings.toml", "[video\nrenderer = \"vulkan\"\n");
  write_file(d / "settings.toml.bad", "an older backup\n");
  // Unattended: the start that goes on ends in a refusal, whose box would wait
  // on a desktop.
  const RunResult r = run({"--data-dir", "d", "--no-launcher"}, {{"PSX_NO_LAUNCHER", "1"}});
  EXPECT_FALSE(fs::exists(d / "settings.toml"));
  EXPECT_EQ(read_file(d / "settings.toml.bad"), "[video\nrenderer = \"vulkan\"\n");
  EXPECT_TRUE(has(r.err,
                  "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in "
                  "it were ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken "
                  "file was preserved as:\n" +
                      (d / "settings.toml.bad").string() + "\n\nFix the syntax error"))
      << r.err;
}

TEST_F(KestralonExe, RunOverridesAreAnnouncedAndNeverSaved) {
  const fs::path d = install_ / "d";
  const std::string settings = "settings_format = 2\n\n[audio]\nvolume = 80\n";
  write_file(d / "settings.toml", settings);
  const RunResult r = run({"--data-dir", "d", "--set", "audio.volume=50", "--set", "foo", "--headless"});
  EXPECT_TRUE(has(r.out, "kestralon: --set audio.volume=50 (this run only)\n")) << r.out;
  EXPECT_TRUE(has(r.err, "kestralon: warning: --set foo ignored: expected SECTION.KEY=VALUE\n"));
  EXPECT_EQ(read_file(d / "settings.toml"), settings);
}

TEST_F(KestralonExe, MemcardDirBelowAFileRefusesTheStart) {
  write_file(work_ / "f", "");
  const RunResult r = run({"--memcard-dir", (work_ / "f/cards").string(), "--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "kestralon: cannot create --memcard-dir " + (work_ / "f/cards").string()))
      << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (memcard_dir)\n"));
}

TEST_F(KestralonExe, ASessionWithoutAUsableBiosIsRefused) {
  // This program links no back end: it is the first-run setup host, which
  // says so and refuses the start as the setup program before any session.
  const RunResult r = run({"--no-launcher", "--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "kestralon: loaded game config " + (install_ / "game.toml").string()));
  EXPECT_TRUE(has(r.err, "Setup host \xE2\x80\x94 finish Generate & rebuild: ")) << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: no BIOS selected; exiting.\n")) << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (setup_program)\n"));
  EXPECT_FALSE(has(r.out, "kestralon runtime: loading BIOS from")) << r.out;
}

TEST_F(KestralonExe, LauncherDiscCheckAnswersAndEnds) {
  const RunResult r = run({"--launcher-disc-check", "--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "launcher-disc-check expected=marrowhelm serial= verdict=0 iso=0 handoff=0 "
                         "crc_required=0 config=" +
                             (install_ / "game.toml").string() + "\n"))
      << r.out;
  EXPECT_FALSE(has(r.err, "start refused"));
}

}  // namespace
