// The run report, the crash and exit handlers and the fatal halt, in the
// process: each test works in a private folder, and every path that ends the
// process runs in a death-test child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/crash_trace.h"
#include "core/freeze_heartbeat.h"
#include "core/report_links.h"
#include "core/traps.h"
#include "core_fixture.h"
#include "support/fatal_report.h"

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The freeze dumps a folder holds.
std::vector<fs::path> freeze_dumps(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
  return out;
}

class RunReport : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(previous_);
    psx_report_links_reset();
    CoreFixture::TearDown();
  }
  // The debug server's CPU pointer and the host frame counter, as the
  // session installs them.
  void give_cpu(CPUState* cpu) {
    cpu_ptr_ = cpu;
    debug_link_ = kPsxAbsentDebugLink;
    debug_link_.debug_cpu_ptr = &cpu_ptr_;
    psx_link_install_debug(&debug_link_);
  }
  ordered_json report() const {
    return ordered_json::parse(dir_.read("psx_last_run_report.json"));
  }
  void put_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

  fatal_report::Dir dir_;
  fs::path previous_;
  CPUState* cpu_ptr_ = nullptr;
  PsxDebugLink debug_link_{};
};

TEST_F(RunReport, KeysInOrderWithRegistersAndMemoryWindows) {
  CPUState cpu{};
  cpu.pc = 0x80100010u;
  cpu.cop0[kPsxCop0Sr] = 0x401u;
  cpu.gpr[31] = 0x8010010Bu;  // taken word-aligned: 0x80100108
  cpu.gpr[16] = 0x80100208u;
  // The word 8 bytes before the return address is a JAL to 0x00105000 in
  // the return address's segment.
  put_word(0x80100100u, (3u << 26) | (0x80105000u >> 2 & 0x03FFFFFFu));
  put_word(0x80105000u, 0xDDCCBBAAu);
  give_cpu(&cpu);
  psx_crash_trace_set_exit_origin("menu_quit");
  psx_crash_trace_note_settings(1, 2, 7);

  psx_crash_trace_dump("bad \"quote\"\nline");
  const std::string text = dir_.read("psx_last_run_report.json");
  ASSERT_EQ(text.rfind("{\n  \"reason\": \"bad \\\"quote\\\"line\",\n  \"exit_origin\": \"menu_quit\",\n", 0), 0u)
      << text.substr(0, 200);
  EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
  const ordered_json r = report();

  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // Without a debug server the code-emit profile, and without the other
  // producers every optional section, stay out.
  const std::vector<std::string> expected = {
      "reason",          "exit_origin",     "autocompile_degraded", "autocompile_degraded_reason",
      "build",           "timestamp",       "frame",                "dispatch_depth",
      "last_func_addr",  "last_store_pc",   "interp_unsupported",   "start_refused",
      "launcher_status", "disc_warning",    "changethread_in_handler", "io_read_hash", "interp_detail",
      "overlay_capture_queue", "settings",  "kbless",               "break_guest_vector",
      "cpu",             "ram_peeks",       "low_ram_at_entry",     "cdrom",
      "overlay_loader",  "recursion_func",  "recent_fn",            "dispatch_tail",
      "unknown_dispatch_tail", "segment_misses", "dirty_block_tail"};
  EXPECT_EQ(keys, expected);

  EXPECT_EQ(r["reason"], "bad \"quote\"line");
  EXPECT_TRUE(std::regex_match(r["timestamp"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_TRUE(std::regex_match(r["build"].get<std::string>(),
                               std::regex("([0-9a-f]{12}(-dirty)?|unversioned) \\(.+ .+\\)")))
      << r["build"];
  EXPECT_EQ(r["start_refused"], nullptr);
  EXPECT_EQ(r["overlay_capture_queue"], ordered_json::object());
  EXPECT_EQ(r["settings"]["boot_keys_ignored"], 1);
  EXPECT_EQ(r["settings"]["notice"].get<std::string>().rfind("settings.toml has fast_boot", 0), 0u);
  EXPECT_EQ(r["kbless"]["capacity"], 16384);

  const ordered_json& c = r["cpu"];
  EXPECT_EQ(c["pc"], "0x80100010");
  EXPECT_EQ(c["iec"], 1);
  EXPECT_EQ(c["im2"], 1);
  ASSERT_EQ(c["gpr"].size(), 32u);
  EXPECT_EQ(c["gpr"][31], "0x8010010B");

  const ordered_json& p = r["ram_peeks"];
  EXPECT_EQ(p["ra"]["addr"], "0x801000E8");
  EXPECT_EQ(p["ra"]["len"], 64);
  EXPECT_EQ(p["s0"]["addr"], "0x801001F8");
  EXPECT_EQ(p["s0"]["len"], 48);
  EXPECT_EQ(p["s0"]["hex"].get<std::string>().size(), 96u);
  EXPECT_EQ(p["jal_target"]["addr"], "0x80105000");
  EXPECT_EQ(p["jal_target"]["hex"].get<std::string>().substr(0, 8), "aabbccdd");
  EXPECT_EQ(p["overlay_80165000"]["len"], 64);
  EXPECT_EQ(p["scratchpad"]["addr"], "0x1F800000");
  EXPECT_EQ(p["scratchpad"]["len"], 1024);
  EXPECT_EQ(r["low_ram_at_entry"], nullptr);
  EXPECT_EQ(r["recent_fn"]["addrs"], ordered_json::array());
  EXPECT_EQ(r["dirty_block_tail"]["count"], 0);

  // A word there that is no J or JAL gives the empty peek.
  put_word(0x80100100u, 0x00000000u);
  psx_crash_trace_dump("again");
  const ordered_json jt = report()["ram_peeks"]["jal_target"];
  EXPECT_EQ(jt["addr"], "0x00000000");
  EXPECT_EQ(jt["len"], 0);
  EXPECT_EQ(jt["hex"], "");
}

TEST_F(RunReport, WithoutACpuTheRegistersAreNullAndPeeksStartAtZero) {
  psx_crash_trace_dump(nullptr);
  const ordered_json r = report();
  EXPECT_EQ(r["reason"], "(unknown)");
  EXPECT_EQ(r["cpu"], nullptr);
  EXPECT_EQ(r["ram_peeks"]["ra"]["addr"], "0x00000000");
  EXPECT_EQ(r["ram_peeks"]["ra"]["len"], 64);
  EXPECT_EQ(r["ram_peeks"]["s0"]["addr"], "0x00000000");
  EXPECT_EQ(r["ram_peeks"]["jal_target"]["len"], 0);
}

TEST_F(RunReport, ReasonsAreEscapedAndCutWhole) {
  PsxExecReportLink exec = kPsxAbsentExecReportLink;
  exec.autocompile_degraded_reason = [] { return "tab\there \"q\""; };
  psx_report_link_install_exec(&exec);
  // 600 two-byte characters: the cut must not split one.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
  psx_crash_trace_dump(accents.c_str());
  const ordered_json r = report();  // parses: the text is valid UTF-8
  EXPECT_EQ(r["autocompile_degraded"], 1);
  EXPECT_EQ(r["autocompile_degraded_reason"], "tab here \"q\"");
  const std::string reason = r["reason"];
  EXPECT_EQ(reason.size(), 382u);  // 191 whole characters fit 383 bytes
  EXPECT_EQ(reason, accents.substr(0, 382));

  psx_crash_trace_dump(std::string(1000, 'x').c_str());
  EXPECT_EQ(report()["reason"].get<std::string>().size(), 383u);
}

TEST_F(RunReport, LaterReportsReplaceTheFileWholeAndLeaveNoTemporary) {
  psx_crash_trace_dump("first");
  psx_crash_trace_dump("second");
  EXPECT_EQ(report()["reason"], "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"psx_last_run_report.json"});
}

TEST_F(RunReport, PeeksAreCutAtTheEndOfRamAndTheScratchpad) {
  struct Case {
    uint32_t address, length;
    int expected;
  };
  const Case cases[] = {
      {0x1F8003E0u, 64, 32},                     // 32 bytes before the scratchpad's end
      {0x9F800000u, 2000, 1024},                  // the whole scratchpad, any segment
      {0x80000000u + kPsxRam2M - 16, 64, 16},     // 16 bytes before the end of RAM
      {0xA0000010u, 64, 64},                      // RAM through KSEG1
      {0x80200010u, 64, 64},                      // a mirror of RAM
      {0x1F000000u, 64, 0},                       // expansion region
      {0xBFC00000u, 64, 0},                       // BIOS ROM
      {0x1F801070u, 4, 0},                        // I/O registers
  };
  uint8_t buf[2048];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(crash_peek_guest(c.address, buf, c.length), c.expected);
  }
  psx_write_word(0x1F8003FCu, 0x11223344u);
  ASSERT_EQ(crash_peek_guest(0x1F8003FCu, buf, 8), 4);
  EXPECT_EQ(buf[0], 0x44);
}

TEST(ExitOrigin, LastNonNullCallWins) {
  psx_crash_trace_set_exit_origin("setup_relaunch");
  psx_crash_trace_set_exit_origin("menu_quit");
  psx_crash_trace_set_exit_origin(nullptr);
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "menu_quit");
}

// ---- How runs end (each in a child process) ------------------------------------------

class RunEnd : public ::testing::Test {
 protected:
  fatal_report::Dir dir_;
  ordered_json report() const { return ordered_json::parse(dir_.read("psx_last_run_report.json")); }
};

TEST_F(RunEnd, AnExitLeavesTheReportWithItsOrigin) {
  EXPECT_EXIT(
      {
        dir_.enter();
        if (psx_crash_trace_install_handlers() != 0) std::_Exit(3);
        psx_crash_trace_set_exit_origin("menu_quit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(report()["reason"], "atexit");
  EXPECT_EQ(report()["exit_origin"], "menu_quit");
  EXPECT_TRUE(freeze_dumps(dir_.path()).empty());
}

TEST_F(RunEnd, SoftExitSignalsExitZeroAtThePollPointAndNameTheSignal) {
  const std::pair<int, const char*> cases[] = {
      {SIGINT, "signal_sigint"}, {SIGTERM, "signal_sigterm"}, {SIGUSR1, "signal_soft"}};
  for (const auto& [sig, origin] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EXIT(
        {
          dir_.enter();
          psx_crash_trace_install_handlers();
          psx_soft_exit_poll();  // nothing pending: the run goes on
          std::raise(sig);
          std::fprintf(stderr, "handler returned\n");
          psx_soft_exit_poll();  // the run's next poll point ends it
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "handler returned");
    EXPECT_EQ(report()["reason"], "atexit");
    EXPECT_EQ(report()["exit_origin"], origin);
  }
}

TEST_F(RunEnd, SoftExitWithoutAPollPointStillEnds) {
  // A second signal exits at once; a run that reaches no poll point exits
  // shortly after the first.
  for (const bool twice : {true, false}) {
    SCOPED_TRACE(twice ? "second signal" : "no poll point");
    EXPECT_EXIT(
        {
          dir_.enter();
          psx_crash_trace_install_handlers();
          std::raise(SIGTERM);
          if (twice) std::raise(SIGINT);
          for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(report()["reason"], "atexit");
    EXPECT_EQ(report()["exit_origin"], twice ? "signal_sigint" : "signal_sigterm");
  }
}

TEST_F(RunEnd, CrashSignalsWriteTheReportAndAFreezeDumpThenDieByTheSignal) {
  const std::pair<int, const char*> cases[] = {{SIGSEGV, "signal_11"}, {SIGABRT, "signal_6"}};
  for (const auto& [sig, reason] : cases) {
    SCOPED_TRACE(reason);
    for (const fs::path& p : freeze_dumps(dir_.path())) fs::remove(p);
    EXPECT_EXIT(
        {
          dir_.enter();
          psx_crash_trace_install_handlers();
          std::raise(sig);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(report()["reason"], reason);
    const auto dumps = freeze_dumps(dir_.path());
    ASSERT_EQ(dumps.size(), 1u);
    std::ifstream in(dumps[0]);
    const ordered_json dump = ordered_json::parse(in);
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
  }
}

// Recursion without end, as a parser fed deeply nested input would recurse.
__attribute__((noinline)) int overflow_stack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the stack runs out first
  return overflow_stack(depth + 1) + frame[0];
}

// The crash handler runs on its own stack: a stack overflow still leaves a
// complete run report and the crash text, then the process dies by the signal.
TEST_F(RunEnd, AStackOverflowStillWritesTheReportAndTheCrashText) {
  EXPECT_EXIT(
      {
        dir_.enter();
        psx_crash_trace_install_handlers();
        std::_Exit(overflow_stack(0));
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(report()["reason"], "signal_11");
  EXPECT_EQ(dir_.read("psx_crash.txt"), "signal_11\n");
  const std::string jq = "jq -e .reason '" + (dir_.path() / "psx_last_run_report.json").string() + "' > /dev/null";
  EXPECT_EQ(std::system(jq.c_str()), 0);
  EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

TEST_F(RunEnd, AFatalHaltWithoutTheDebugServerExitsOneAndKeepsItsReason) {
  EXPECT_EXIT(
      {
        dir_.enter();
        psx_crash_trace_install_handlers();
        psx_fatal_halt("halt reason");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(report()["reason"], "halt reason");
  EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

jmp_buf s_keeper_jump;

TEST_F(RunEnd, ASecondHaltWritesNoReportOrDumpAgain) {
  EXPECT_EXIT(
      {
        dir_.enter();
        psx_fatal_halt_set_keeper([](const char*) { longjmp(s_keeper_jump, 1); });
        if (!setjmp(s_keeper_jump)) psx_fatal_halt("first");
        ::unlink("psx_last_run_report.json");
        if (!setjmp(s_keeper_jump)) psx_fatal_halt("second");
        std::_Exit(::access("psx_last_run_report.json", F_OK) == 0 ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

// The onset comes before anything of the halt is written (a headless
// driver's guest clock stops there), once for a halt and once more for a
// crash line before it.
int s_onsets = 0;
bool s_written_at_onset = false;

TEST_F(RunEnd, TheOnsetIsToldBeforeTheCrashLineAndTheReports) {
  EXPECT_EXIT(
      {
        dir_.enter();
        psx_fatal_halt_set_onset([] {
          // (The second onset, the halt's own, comes after the crash line.)
          if (s_onsets++ == 0 &&
              (::access("psx_crash.txt", F_OK) == 0 || ::access("psx_last_run_report.json", F_OK) == 0))
            s_written_at_onset = true;
        });
        psx_fatal_halt_set_keeper([](const char*) { longjmp(s_keeper_jump, 1); });
        if (!setjmp(s_keeper_jump)) trap_crash("BREAK @ PC=0x80010000, code=0x00001");
        if (s_onsets != 2 || s_written_at_onset) std::_Exit(3);
        if (::access("psx_crash.txt", F_OK) != 0 || ::access("psx_last_run_report.json", F_OK) != 0)
          std::_Exit(4);
        psx_fatal_halt_set_onset(nullptr);
        if (!setjmp(s_keeper_jump)) psx_fatal_halt("second");
        std::_Exit(s_onsets == 2 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunEnd, AHaltFollowedByACrashSignalWritesOneFreezeDump) {
  EXPECT_EXIT(
      {
        dir_.enter();
        psx_crash_trace_install_handlers();
        psx_fatal_halt_set_keeper([](const char*) { std::raise(SIGSEGV); });
        psx_fatal_halt("halted first");
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(report()["reason"], "signal_11");
  EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

}  // namespace
