// The reports a real run of the program leaves in its working folder: the run
// report psx_last_run_report.json with the exit origin, the crash text and
// the freeze dump of a halt, and what a crash signal or a soft-exit signal
// leaves. The test flavour of the program (kestralon_testbios) boots our
// guest ROMs; the shipped program refuses them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;
using nlohmann::json;

namespace {

class RunReportExe : public ::testing::Test {
 protected:
  RunReportExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    fs::create_symlink(KESTRALON_EXE, install_.path() / "kestralon-shipped");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
  }
  std::vector<std::string> args(const std::string& rom) const {
    return {"--data-dir", (work_.path() / "data").string(), "--headless", "--no-launcher",
            "--bios", std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + rom};
  }
  RunResult run(const std::string& rom, const std::map<std::string, std::string>& env = {},
                const char* program = "kestralon") {
    return run_program(install_.path() / program, args(rom), work_.path(), env);
  }
  // The report, checked with jq as a tool would read it.
  json report() const {
    const fs::path file = work_.path() / "psx_last_run_report.json";
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
      const std::string cmd = "jq -e 'type == \"object\" and has(\"dirty_block_tail\")' '" + file.string() +
                              "' >/dev/null";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(file);
    }
    return json::parse(read_file(file));
  }
  std::vector<fs::path> freeze_dumps() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(work_.path()))
      if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) out.push_back(e.path());
    return out;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Starts the program on a ROM that runs for good, waits until the guest
  // runs, sends `sig` and returns the wait status.
  int run_and_signal(int sig) {
    const fs::path out = work_.path() / "out.txt";
    std::vector<std::string> argv_text = {(install_.path() / "kestralon").string()};
    for (const std::string& a : args("colour_bars_forever.rom")) argv_text.push_back(a);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PSX_", 0) != 0) env_text.push_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (spawned != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !has(read_file(out), "executing from PC="))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Let the guest get going past the boot.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  TempDir install_;
  TempDir work_;
};

TEST_F(RunReportExe, ATimedExitLeavesTheReportWithItsOrigin) {
  const RunResult r = run("colour_bars_forever.rom", {{"PSX_EXIT_AFTER_MS", "500"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const json rep = report();
  EXPECT_EQ(rep["reason"], "atexit");
  EXPECT_EQ(rep["exit_origin"], "exit_after_ms");
  EXPECT_GT(rep["frame"].get<uint64_t>(), 0u);
  EXPECT_TRUE(rep["cpu"].is_object());
  EXPECT_TRUE(freeze_dumps().empty());
  // The game never started: the BIOS phase line comes once, at exit.
  const std::string line = "kestralon: bios phase: end=exit_no_game_entry frame=";
  EXPECT_TRUE(has(r.out, line)) << r.out;
  EXPECT_EQ(r.out.find(line), r.out.rfind(line));
}

TEST_F(RunReportExe, ARefusedStartLeavesTheRefusal) {
  // The shipped program carries no BIOS back end: as the first-run setup
  // host it refuses a start as the setup program.
  const RunResult r = run("selftest.rom", {}, "kestralon-shipped");
  EXPECT_EQ(r.status, 1);
  const json rep = report();
  EXPECT_EQ(rep["exit_origin"], "start_refused");
  EXPECT_EQ(rep["start_refused"]["kind"], "setup_program");
  EXPECT_EQ(rep["cpu"], nullptr);
}

TEST_F(RunReportExe, AGuestFaultHaltsWithItsReasonInTheReports) {
  struct Case {
    const char* rom;
    const char* reason_start;
    bool crash_text;  // trap paths also write psx_crash.txt
  };
  const Case cases[] = {
      {"fault_gte.rom", "GTE: undefined command 0x00000002 @ PC=0x801", true},
      {"fault_gp0.rom", "GPU GP0 unknown command 0xF0 (word 0xF0000000)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    for (const fs::path& p : freeze_dumps()) fs::remove(p);
    fs::remove(work_.path() / "psx_crash.txt");
    const RunResult r = run(c.rom);
    // Without the debug server the halt exits with status 1 after a FATAL
    // line that gives the player the reason of the report.
    EXPECT_EQ(r.status, 1);
    const json rep = report();
    EXPECT_EQ(rep["reason"].get<std::string>().rfind(c.reason_start, 0), 0u) << rep["reason"];
    EXPECT_TRUE(has(r.err, "FATAL: " + rep["reason"].get<std::string>() +
                               " — emulation halted; the game has stopped (details in psx_last_run_report.json).\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "TCP debug server stays live")) << r.err;
    if (c.crash_text)
      EXPECT_EQ(read_file(work_.path() / "psx_crash.txt"), rep["reason"].get<std::string>() + "\n");
    else
      EXPECT_FALSE(fs::exists(work_.path() / "psx_crash.txt"));
    const auto dumps = freeze_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const json dump = json::parse(read_file(dumps[0]));
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
    EXPECT_EQ(dump["cpu"]["gpr"].size(), 32u);
  }
}

TEST_F(RunReportExe, SignalsEndTheRunWithTheirReport) {
  // A crash signal: the report names it and the process dies by it.
  int status = run_and_signal(SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status)) << read_file(work_.path() / "out.txt");
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(report()["reason"], "signal_11");
  ASSERT_EQ(freeze_dumps().size(), 1u);
  EXPECT_TRUE(json::parse(read_file(freeze_dumps()[0])).is_object());

  // A soft exit: status 0, an ordinary report with the signal as the origin.
  for (const fs::path& p : freeze_dumps()) fs::remove(p);
  status = run_and_signal(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report()["reason"], "atexit");
  EXPECT_EQ(report()["exit_origin"], "signal_sigterm");
  EXPECT_TRUE(freeze_dumps().empty());
}

}  // namespace
