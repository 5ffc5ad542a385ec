// The program as a player meets it after picking the wrong file: a folder, a
// FIFO, a device or a huge file named as the BIOS or the game configuration,
// an executable key that names a folder, no BIOS at all. Each start is refused
// (or goes on) with a clear message and a run report, at once and in little
// memory, instead of aborting, hanging or reading gigabytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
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
using nlohmann::json;

namespace {

class CarelessInputExe : public ::testing::Test {
 protected:
  CarelessInputExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    fs::create_symlink(KESTRALON_EXE, install_.path() / "kestralon-shipped");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
  }
  // Runs a program of the install folder headless and without the launcher
  // under /usr/bin/time -v, whose report (peak memory) ends standard error.
  RunResult run(const char* program, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-v", (install_.path() / program).string(), "--data-dir",
                                     (work_.path() / "data").string(), "--headless", "--no-launcher"};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::remove(work_.path() / "psx_last_run_report.json");
    fs::remove(work_.path() / "psx_crash.txt");
    return run_program("/usr/bin/time", args, work_.path());
  }
  static long peak_rss_kib(const std::string& err) {
    std::smatch m;
    static const std::regex re("Maximum resident set size \\(kbytes\\): ([0-9]+)");
    return std::regex_search(err, m, re) ? std::stol(m[1].str()) : -1;
  }
  static int exit_status(const std::string& err) {
    std::smatch m;
    static const std::regex re("Exit status: ([0-9]+)");
    return std::regex_search(err, m, re) ? std::stoi(m[1].str()) : -1;
  }
  json report() const { return json::parse(read_file(work_.path() / "psx_last_run_report.json")); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static std::string rom(const char* name) { return std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + name; }

  TempDir install_;
  TempDir work_;
};

// A BIOS that is a folder, a FIFO, a device, an 8 GB file or no file at all: refused with
// bios_mismatch and a text naming why, without reading it (peak memory stays
// small) and without waiting for a writer that never comes.
TEST_F(CarelessInputExe, BiosThatIsNoImageIsRefusedUnread) {
  const fs::path fifo = work_.path() / "bios.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = work_.path() / "bios-8g.bin";
  write_file(sparse, "");
  fs::resize_file(sparse, 8ull << 30);
  const std::pair<std::string, std::string> cases[] = {
      {work_.path().string(), "is a folder, not a file"},
      {fifo.string(), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {sparse.string(), "is 8589934592 bytes; a BIOS image has at most 524288"},
      // A name that stands for nothing is no image of 0 bytes.
      {(work_.path() / "nowhere" / "SCPH1001.BIN").string(), "does not exist"},
  };
  for (const char* program : {"kestralon-shipped", "kestralon"}) {
    // The shipped program is the first-run setup host: it never looks at a
    // BIOS and refuses the start as the setup program.
    const bool setup_host = std::string(program) == "kestralon-shipped";
    for (const auto& [bios, reason] : cases) {
      SCOPED_TRACE(std::string(program) + " --bios " + bios);
      const RunResult r = run(program, {"--bios", bios});
      EXPECT_EQ(r.status, 1) << r.err;  // time passes the program's status on
      EXPECT_EQ(exit_status(r.err), 1) << r.err;
      const long rss = peak_rss_kib(r.err);
      EXPECT_GT(rss, 0) << r.err;
      EXPECT_LT(rss, 64 * 1024) << r.err;
      const char* kind = setup_host ? "setup_program" : "no_bios";
      // The refusal is the message that names the file and why, not "no
      // BIOS was selected": one was.
      const bool missing = reason == std::string("does not exist");
      const std::string title = missing ? "PlayStation BIOS not found" : "BIOS Mismatch";
      const std::string words =
          missing ? "The PlayStation BIOS chosen for this start does not exist, so the game cannot start.\n\n" + bios
                  : "That BIOS (" + bios + ") cannot be used: it " + reason + ".";
      if (!setup_host) {
        EXPECT_TRUE(has(r.err, title + ": " + words)) << r.err;
      }
      EXPECT_TRUE(has(r.err, std::string("kestralon: start refused (") + kind + ")\n")) << r.err;
      const json rep = report();
      EXPECT_EQ(rep["exit_origin"], "start_refused");
      EXPECT_EQ(rep["start_refused"]["kind"], kind);
      if (!setup_host) {
        EXPECT_EQ(rep["start_refused"]["title"], title);
        // The report keeps file names without their folders.
        const std::string message = rep["start_refused"]["message"];
        EXPECT_EQ(message.rfind(missing ? words.substr(0, words.find("\n\n")) : "That BIOS (", 0), 0u) << message;
        EXPECT_NE(message.find(missing ? "SCPH1001.BIN" : reason), std::string::npos) << message;
      }
    }
  }
}

// --game naming a FIFO or a device: the configuration is refused unread.
TEST_F(CarelessInputExe, GameConfigurationThatIsNoFileIsRefusedUnread) {
  const fs::path fifo = work_.path() / "game.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& config : {fifo.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(config);
    const RunResult r = run("kestralon", {"--game", config, "--bios", rom("selftest.rom")});
    EXPECT_EQ(exit_status(r.err), 1) << r.err;
    EXPECT_LT(peak_rss_kib(r.err), 64 * 1024) << r.err;
    EXPECT_TRUE(has(r.err, "kestralon: failed to load --game " + config + ": game config could not be read: " +
                               config + ": is not a regular file\n"))
        << r.err;
    EXPECT_EQ(report()["start_refused"]["kind"], "config_unreadable");
  }
}

// An exe key that names a folder or holds a NUL: the text image guard says
// why that file is not read, takes the disc's boot executable instead, and
// the run goes on (here to the guest's own pass).
TEST_F(CarelessInputExe, AnExeKeyThatNamesNoFileLeavesTheGuardUnarmed) {
  // The test flavour's configuration (no title serial), so that the test
  // disc a configured start needs passes the disc check.
  const std::string shipped =
      read_file(fs::path(KESTRALON_TESTBIOS_EXE).parent_path() / "kestralon_testbios.game.toml");
  const std::string disc = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/disc.cue";
  const std::regex exe_line("exe = \"[^\"]*\"");
  const std::pair<std::string, std::string> cases[] = {
      {"exe = \"/tmp\"", "/tmp not read (is a folder, not a file)"},
      {"exe = \"/tmp\\u0000x\"", "/tmp not read (the name holds a NUL character)"},
  };
  for (const auto& [line, said] : cases) {
    SCOPED_TRACE(line);
    write_file(work_.path() / "custom.toml", std::regex_replace(shipped, exe_line, line));
    const RunResult r = run("kestralon", {"--game", (work_.path() / "custom.toml").string(), "--bios",
                                          rom("selftest.rom"), "--disc", disc});
    EXPECT_TRUE(has(r.err, "kestralon: text image guard: " + said + "\n")) << r.err;
    // The guard is armed from the disc's boot executable instead.
    EXPECT_TRUE(has(r.out, "kestralon: text image guard armed (")) << r.out;
    EXPECT_TRUE(has(r.out, ", disc SLUS_999.99)")) << r.out;
    // The guest still runs to its pass: BREAK code 1 halts with status 1.
    EXPECT_EQ(exit_status(r.err), 1) << r.err;
    EXPECT_EQ(read_file(work_.path() / "psx_crash.txt").rfind("BREAK @ PC=", 0), 0u);
  }
}

// No BIOS at all: the line, then setup_program in the shipped program (the
// first-run setup host, with no BIOS back end built in), no_bios where a
// back end is registered.
TEST_F(CarelessInputExe, AnEmptyBiosRefusesWithTheSetupHostsCode) {
  const std::pair<const char*, const char*> cases[] = {{"kestralon-shipped", "setup_program"},
                                                       {"kestralon", "no_bios"}};
  for (const auto& [program, code] : cases) {
    SCOPED_TRACE(program);
    const RunResult r = run(program, {"--bios", ""});
    EXPECT_EQ(exit_status(r.err), 1) << r.err;
    EXPECT_TRUE(has(r.err, "kestralon: no BIOS selected; exiting.\nkestralon: start refused (" +
                               std::string(code) + ")\n"))
        << r.err;
    const json rep = report();
    EXPECT_EQ(rep["exit_origin"], "start_refused");
    EXPECT_EQ(rep["start_refused"]["kind"], code);
    EXPECT_EQ(rep["start_refused"]["title"], "No PlayStation BIOS selected");
    EXPECT_EQ(rep["start_refused"]["message"], "No PlayStation BIOS was selected, so the game cannot start.");
  }
}

// A settings.toml nested far beyond what the parser can take: the start goes
// on with the file set aside, as for any syntax error.
TEST_F(CarelessInputExe, ADeeplyNestedSettingsFileIsSetAside) {
  const std::string deep = "[video]\nrenderer = " + std::string(200000, '[') + std::string(200000, ']') + "\n";
  write_file(work_.path() / "data/settings.toml", deep);
  const RunResult r = run("kestralon", {"--bios", rom("selftest.rom")});
  EXPECT_EQ(exit_status(r.err), 1) << r.err;  // the guest's pass, not a crash
  EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml has a TOML syntax error")) << r.err;
  EXPECT_EQ(read_file(work_.path() / "data/settings.toml.bad"), deep);
  EXPECT_EQ(read_file(work_.path() / "psx_crash.txt").rfind("BREAK @ PC=", 0), 0u);
}

}  // namespace
