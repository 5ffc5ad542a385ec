// Automatic overlay compilation with tiny fake compile tools: the result
// line, the back-off, the failure classes, the child's environment and
// arguments, stopping a child at shutdown, the toolchain checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exec/autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_session.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Drives the autocompile unit through whole runs, with small shell scripts in place of the compile
// command. A test writes a script, configures its path as the command, requests a run, then polls
// from the test thread until the unit is idle; the outcome is read from the status and report
// JSON, from captured output or from files the script wrote. The unit keeps its state in the
// process, so it is reset around each test and between scenarios. A failed run makes later
// requests wait, so tests that go on after a failure reset the unit or skip the wait.
class Autocompile : public ::testing::Test {
 protected:
  test_files::TempDir dir{"autocompile"};
  int tools = 0;

  // Back-off, failure counts and the degraded reason would otherwise carry over into the next
  // test.
  void SetUp() override { autocompile_reset_for_tests(); }
  void TearDown() override { autocompile_reset_for_tests(); }

  // A fake compile tool: a shell script with this body.
  std::string tool(const std::string& body) {
    const fs::path p = dir / ("tool" + std::to_string(++tools) + ".sh");
    test_files::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // The arguments go in twice, joined by spaces and as a list; the list keeps an argument with a
  // space or shell characters whole. The test folder becomes the child's working directory.
  void configure(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
    autocompile_configure_argv(text, argv, dir.path().c_str());
  }
  // One run from request to collection; false when none started.
  bool run_once() {
    // A request that the cache answers also returns nonzero although no child starts, so a true
    // result here does not prove that a child ran.
    if (!autocompile_request()) return false;
    // Collection happens in the poll, so waiting alone would not end the run. At 5 ms a round the
    // limit is about 30 s, after which a unit that is still busy makes the result false.
    for (int i = 0; i < 6000 && autocompile_busy(); ++i) {
      autocompile_poll_main();
      if (autocompile_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !autocompile_busy();
  }
  static std::string status() {
    char buf[4096];
    autocompile_status_json(buf, sizeof buf);
    return buf;
  }
  static std::string report() {
    std::string buf(65536, '\0');
    buf.resize(static_cast<std::size_t>(autocompile_report_json(buf.data(), static_cast<int>(buf.size()))));
    return buf;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(Autocompile, TheResultLineDecidesWhetherARunSucceeded) {
  struct Case {
    const char* body;
    bool succeeds;
  };
  // Success takes an exit code of 0, a well-formed result line and failed=0. Text after skipped
  // may be further name=value fields, as in units=4, but not loose words.
  const Case cases[] = {
      {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'; exit 0", true},
      {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 units=4 ms_total=12'", true},
      {"exit 0", false},
      {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 and more'", false},
      {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1x'", false},
      {"echo 'PSX_SHARD_RESULT ok=3 failed=1 skipped=0'", false},
      {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'; exit 2", false},
      // A result line split over two reads.
      {"printf 'PSX_SHARD_RES'; sleep 0.2; printf 'ULT ok=3 failed=0 skipped=1\\n'", true},
      // Leading blanks: not taken while streaming, found in the output tail.
      {"echo '   PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", true},
      // A partial last line counts as unparsable.
      {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", false},
  };
  for (const Case& c : cases) {
    // After a failing case the back-off would refuse the next request, and the counts below expect
    // a single run.
    autocompile_reset_for_tests();
    configure({tool(c.body)});
    ASSERT_TRUE(run_once()) << c.body;
    const std::string s = status();
    EXPECT_EQ(has(s, "\"consecutive_fails\":0"), c.succeeds) << c.body << "\n" << s;
    EXPECT_EQ(has(s, "\"retry_ms\":0,"), c.succeeds) << c.body << "\n" << s;
    EXPECT_TRUE(has(s, "\"state\":\"idle\",\"runs\":1,")) << s;
    // The rescan follows failed runs too: the count is 1 for every case.
    EXPECT_TRUE(has(s, "\"rescans\":1,")) << s;
  }
  autocompile_reset_for_tests();
  configure({tool("echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'")});
  ASSERT_TRUE(run_once());
  const std::string s = status();
  EXPECT_TRUE(has(s, "\"shard_ok\":3,\"shard_fail\":0,\"shard_skipped\":1,\"shard_fail_total\":0,\"shard_result_seen\":1"))
      << s;
}

TEST_F(Autocompile, FailedRunsBackOffAndTheWarningComesOnceAtTheThird) {
  configure({tool("echo 'cc: not found'; exit 127")});
  // The wait doubles from 1000 ms; the tenth would be 512000 and is held at 300000, as are those
  // after it.
  const uint64_t expected[10] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000};
  testing::internal::CaptureStdout();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(run_once()) << i;
    EXPECT_FALSE(autocompile_request()) << "a failed run waits before the next";
    EXPECT_EQ(autocompile_last_wait_ms_for_tests(), i < 10 ? expected[i] : 300000u) << i;
    // Lifts the wait but keeps the failure count, so the next round's wait still doubles.
    autocompile_skip_wait_for_tests();
    // Two failures are not enough to report the unit as degraded; the third is.
    if (i == 1) EXPECT_EQ(autocompile_degraded_reason(), nullptr);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t n = 0;
  for (std::size_t at = 0; (at = out.find("kestralon: WARNING: overlay autocompile has failed", at)) != std::string::npos; ++at)
    ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(has(out, "failed 3 consecutive runs (last exit 127)")) << out;
  EXPECT_TRUE(has(out, "  Last compiler output:\ncc: not found\n")) << out;
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last exit 127)", 0), 0u);
  // A good run clears the back-off.
  autocompile_reset_for_tests();
  configure({tool("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'")});
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(autocompile_request() || autocompile_busy());
}

TEST_F(Autocompile, AChildThatIgnoresTerminationIsKilledAtShutdown) {
  const fs::path pid_file = dir / "pid";
  // The empty trap makes the shell ignore SIGTERM, so the endless loop has to be ended by SIGKILL.
  // The shell writes its own process ID for the test to look up.
  configure({tool("trap '' TERM; echo $$ > " + pid_file.string() + "; while :; do sleep 1; done")});
  ASSERT_TRUE(autocompile_request());
  for (int i = 0; i < 2000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The shell creates the file before echo writes to it, so the file can exist while still empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t pid = static_cast<pid_t>(std::atoi(test_files::read_file(pid_file).c_str()));
  // An empty file would give 0, and kill with 0 addresses the test's own process group.
  ASSERT_GT(pid, 0);
  autocompile_shutdown();
  EXPECT_EQ(autocompile_busy(), 0);
  // Signal 0 sends nothing and just tests whether the process exists. A killed child that nobody
  // waited for would still be found, so this also checks that the shutdown reaped it.
  EXPECT_NE(::kill(pid, 0), 0) << "the child still runs";
  EXPECT_TRUE(has(report(), "\"runs_stopped_at_quit\":1")) << report();
}

TEST_F(Autocompile, ACommandOfMoreThan8191CharactersDisablesTheUnit) {
  std::string text = "/bin/true ";
  // The prefix is 10 characters, so 8181 are added to reach exactly 8191; one more character
  // crosses the limit.
  text += std::string(8191 - text.size(), 'x');
  autocompile_configure(text.c_str(), nullptr);
  EXPECT_EQ(autocompile_configured(), 1);
  autocompile_reset_for_tests();
  text += 'x';
  testing::internal::CaptureStderr();
  autocompile_configure(text.c_str(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "kestralon: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                       "DISABLED."))
      << err;
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_EQ(autocompile_request(), 0);
}

// What the command holds is passed as it is: nothing in it runs another
// command.
TEST_F(Autocompile, ArgumentsAreNeverRunByAShell) {
  const fs::path args = dir / "args";
  // The quoted list in the script keeps each argument whole; unquoted, the shell would split
  // $(touch x) at its blank and the file would not match.
  const std::string t = tool("for a in \"$@\"; do echo \"$a\"; done > " + args.string() +
                             "; echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'");
  configure({t, "$(touch x)", "`touch y`", "a;touch z"});
  ASSERT_TRUE(run_once());
  EXPECT_EQ(test_files::read_file(args), "$(touch x)\n`touch y`\na;touch z\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "y"));
  EXPECT_FALSE(fs::exists(dir / "z"));

  // The same from a command text: quoted, it is one argument; unquoted, the
  // command is refused rather than run.
  autocompile_reset_for_tests();
  autocompile_configure((t + " '$(touch x)'").c_str(), dir.path().c_str());
  ASSERT_TRUE(run_once());
  EXPECT_EQ(test_files::read_file(args), "$(touch x)\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
  autocompile_reset_for_tests();
  testing::internal::CaptureStderr();
  autocompile_configure((t + " $(touch x)").c_str(), dir.path().c_str());
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "autocompile DISABLED"));
  EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(Autocompile, TheChildGetsTheOverlayVariablesInItsOwnEnvironment) {
  autocompile_set_cache_paths("/cache dir", "/captures/overlay_captures.json");
  // The brackets show where each value starts and ends, which makes the blank in the cache path
  // visible. The script prints no result line and exits with 1, but its output still reaches the
  // status.
  configure({tool("echo \"[$PSX_OVERLAY_CACHE_DIR][$PSX_OVERLAY_CAPTURES][$PSX_OVERLAY_LIVE_AUTOCOMPILE]"
                  "[$PSX_OVERLAY_FLAVOR][$PSX_OVERLAY_ARCH_ABI]\" ; pwd; exit 1")});
  ASSERT_TRUE(run_once());
  const std::string s = status();
  EXPECT_TRUE(has(s, "[/cache dir][/captures/overlay_captures.json][1][0][linux-x64]\\n" + dir.path().string()))
      << s;
  // Setting the variables in the parent before starting the child would leave them visible here.
  EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
  EXPECT_EQ(std::getenv("PSX_OVERLAY_CACHE_DIR"), nullptr);
}

// A request whose capture store, command and toolchain a successful run has
// already answered, with its libraries still in the cache, starts no child;
// every change that could give another answer starts one again.
TEST_F(Autocompile, TheCacheAnswersARepeatedRequestWithoutAChild) {
  const fs::path cache = dir / "cache";
  const fs::path store = dir / "captures.json";
  const fs::path toolfile = dir / "translator";
  const fs::path runs = dir / "runs";
  const fs::path lib = cache / "tag" / "unit.so";
  fs::create_directories(cache);
  test_files::write_file(store, "capture A");
  test_files::write_file(toolfile, "translator 1");
  autocompile_set_cache_paths(cache.c_str(), store.c_str());
  // The fake tool counts its runs, fails while "fail" exists, and publishes
  // the library when the cache does not hold it.
  configure({tool("echo run >> '" + runs.string() + "'; [ -e '" + (dir / "fail").string() +
                  "' ] && exit 1; mkdir -p '" + lib.parent_path().string() + "'; [ -e '" + lib.string() +
                  "' ] || cat \"$PSX_OVERLAY_CAPTURES\" > '" + lib.string() +
                  "'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'"),
             toolfile.string()});
  // Each run of the script appends one line, so the line count is the number of children that
  // really ran.
  auto child_runs = [&] {
    const std::string text = fs::exists(runs) ? test_files::read_file(runs) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool child;
  };
  // The steps build on one another: each outcome depends on the store, tool file and library the
  // earlier steps left. The first two stores have equal length, so a size check alone would not
  // tell them apart.
  const Step steps[] = {
      {"the first request", [] {}, true},
      {"the same request again", [] {}, false},
      {"a changed capture store", [&] { test_files::write_file(store, "capture B"); }, true},
      {"the changed store again", [] {}, false},
      {"a changed file the command names", [&] { test_files::write_file(toolfile, "translator 22"); }, true},
      {"the changed toolchain again", [] {}, false},
      {"a library gone from the cache", [&] { fs::remove(lib); }, true},
      {"the library back", [] {}, false},
      {"a replaced library", [&] { test_files::write_file(lib, "another library"); }, true},
      {"a failing run leaves no answer", [&] {
         // New store contents and a failing script: the child runs and leaves nothing to answer
         // from, so the next request for this same store runs it again.
         test_files::write_file(store, "capture C");
         test_files::write_file(dir / "fail", "");
       }, true},
      {"so the next request runs the child", [&] { autocompile_skip_wait_for_tests(); }, true},
      {"and a success after it answers", [&] {
         fs::remove(dir / "fail");
         autocompile_skip_wait_for_tests();
       }, true},
      {"the answered request", [] {}, false},
  };
  int expected_runs = 0;
  uint32_t expected_answers = 0;
  for (const Step& step : steps) {
    step.change();
    ASSERT_TRUE(run_once()) << step.what;
    if (step.child)
      ++expected_runs;
    else
      ++expected_answers;
    EXPECT_EQ(child_runs(), expected_runs) << step.what;
    EXPECT_EQ(autocompile_cache_answers(), expected_answers) << step.what;
  }
  // The key holds the environment, which may carry secrets: a note keeps
  // its digest only.
  int notes = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(cache / ".autocompile-answers")) {
    ++notes;
    EXPECT_EQ(test_files::read_file(e.path()).find("PATH="), std::string::npos) << e.path();
  }
  // Without this, an empty folder would pass the loop above with nothing checked.
  EXPECT_GT(notes, 0);
}

// The capture writer's commit gives the store's digest with it: requests
// keyed by that store do not read it again while it stays as written, and
// key it as reading it would. Any other file, path or change is read.
TEST_F(Autocompile, AStoreTheCaptureWriterCommittedIsNotReadAgain) {
  const fs::path cache = dir / "cache";
  const fs::path store = dir / "captures.json";
  const fs::path runs = dir / "runs";
  fs::create_directories(cache);
  autocompile_set_cache_paths(cache.c_str(), store.c_str());
  configure({tool("echo run >> '" + runs.string() + "'; mkdir -p '" + cache.string() + "/tag'; cp \"$PSX_OVERLAY_CAPTURES\" '" +
                  cache.string() + "/tag/unit.so'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'")});
  auto child_runs = [&] {
    const std::string text = fs::exists(runs) ? test_files::read_file(runs) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  // As the writer commits: a new file moved over the store.
  auto commit = [&](const std::string& bytes, const fs::path& noted_path, bool same_file) {
    const fs::path tmp = dir / "store.tmp";
    test_files::write_file(tmp, bytes);
    // Taken before the rename, which keeps the device and inode within one folder, so the numbers
    // describe the store afterwards.
    struct stat st {};
    ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
    fs::rename(tmp, store);
    // An inode one higher stands for a store that was replaced by another file after the commit.
    autocompile_note_store_commit(noted_path.string(), bytes, st.st_dev, same_file ? st.st_ino : st.st_ino + 1);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool child;
    uint32_t hashes;
  };
  // The hash counts are running totals. Without a usable commit an answered request adds 1 and a
  // request that runs the child adds 2, so the totals go 0, 0, 1, 1, 3, 5, 7, 9.
  const Step steps[] = {
      {"a committed store", [&] { commit("capture A", store, true); }, true, 0},
      {"the same store again", [] {}, false, 0},
      {"forgotten, the store read gives the same key", [&] {
         // Setting the paths again drops the committed digest; the store is then read once, and
         // the earlier run still answers.
         autocompile_set_cache_paths(cache.c_str(), store.c_str());
       }, false, 1},
      {"another committed store", [&] { commit("capture BB", store, true); }, true, 1},
      {"a commit of another path", [&] { commit("capture CCC", dir / "other.json", true); }, true, 3},
      {"a commit whose file was replaced", [&] { commit("capture DDDD", store, false); }, true, 5},
      {"a committed store changed in place", [&] {
         commit("capture EEEEE", store, true);
         // The contents shrink from 13 to 9 bytes after the commit, so the committed digest no
         // longer describes the file.
         test_files::write_file(store, "capture E");
       }, true, 7},
      {"a store committed after the shutdown (the program's last capture)", [&] {
         autocompile_shutdown();
         commit("capture FFFFFF", store, true);
       }, true, 9},
  };
  int expected_runs = 0;
  for (const Step& step : steps) {
    step.change();
    ASSERT_TRUE(run_once()) << step.what;
    if (step.child) ++expected_runs;
    EXPECT_EQ(child_runs(), expected_runs) << step.what;
    EXPECT_EQ(autocompile_store_hashes_for_tests(), step.hashes) << step.what;
  }
}

TEST_F(Autocompile, FailureClassesAreCountedAndNamed) {
  // Twelve lines carry a closed, non-empty class: two compile, two long names and class0 to
  // class7. The empty class and the one without a closing bracket are not counted. Names are cut
  // to 31 characters, so the names of 40 and 33 characters fall into one class. That makes
  // compile, the long name and class0 to class5 the eight named classes, and leaves class6 and
  // class7 for the unnamed count of 2.
  std::string body =
      "echo 'COMPILE ERROR: unit 1'\n"
      "echo 'x.c:3: warning: unused'\n"
      "echo 'x.c:4: error: bad things'\n"
      "echo 'SHARD FAIL [compile] 00100000_1 (kseg0)'\n"
      "echo 'SHARD FAIL [compile] 00200000_2 (kseg0)'\n"
      "echo 'SHARD FAIL [] ignored'\n"
      "echo 'SHARD FAIL [no close'\n"
      "echo 'SHARD FAIL [" + std::string(40, 'c') + "] long'\n"
      "echo 'SHARD FAIL [" + std::string(31, 'c') + "dd] long again'\n";
  for (int i = 0; i < 8; ++i) body += "echo 'SHARD FAIL [class" + std::to_string(i) + "] x'\n";
  body += "echo 'PSX_SHARD_RESULT ok=1 failed=11 skipped=0'";
  configure({tool(body)});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_once());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "kestralon: overlay compile: a unit failed and runs interpreted: SHARD FAIL [compile] 00100000_1 "
                       "(kseg0) | x.c:4: error: bad things\n"))
      << err;
  EXPECT_TRUE(has(err, "kestralon: overlay compile: more than 8 failure classes; later classes are counted, not named\n"));
  const std::string r = report();
  EXPECT_TRUE(has(r, "\"fail_lines\":12,")) << r;
  EXPECT_TRUE(has(r, "\"fail_lines_in_unnamed_classes\":2,")) << r;
  EXPECT_TRUE(has(r, "{\"class\":\"compile\",\"count\":2,")) << r;
  EXPECT_TRUE(has(r, "{\"class\":\"" + std::string(31, 'c') + "\",\"count\":2,")) << r;
  // The unit figures come from the result line, 1 ok plus 11 failed, and not from the twelve
  // failure lines.
  EXPECT_TRUE(has(r, "\"units_attempted\":12,\"units_compiled\":1,\"units_failed\":11,")) << r;
}

TEST_F(Autocompile, ToolchainHashAndInterpreterChecks) {
  struct Case {
    const char* header;
    int usable;
  };
  // A header is refused when it gives a number other than the expected one; a missing or empty
  // definition passes.
  const Case cases[] = {
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x68AD6057\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 1756192855\n", 1},  // decimal
      {"/* nothing */\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n", 0},
  };
  for (const Case& c : cases) {
    autocompile_reset_for_tests();
    const fs::path inc = dir / "include";
    test_files::write_file(inc / "overlay_codegen_hash.h", c.header);
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x68AD6057u), c.usable) << c.header;
    EXPECT_EQ(autocompile_degraded_reason() != nullptr, c.usable == 0);
  }
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_TRUE(has(autocompile_degraded_reason(),
                  "names codegen hash 0x12345678 but this runtime was built with 0x68ad6057"));
  EXPECT_EQ(autocompile_check_toolchain_hash((dir / "none").c_str(), 0x68AD6057u), 1);
  EXPECT_EQ(autocompile_check_toolchain_hash("", 0x68AD6057u), 1);
  EXPECT_EQ(autocompile_check_toolchain_hash((dir / "include").c_str(), 0), 1);

  autocompile_reset_for_tests();
  testing::internal::CaptureStdout();
  autocompile_configure("/nonexistent/python3 compile_overlays.py", nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "kestralon: overlay autocompile interpreter '/nonexistent/python3' is missing or not executable"))
      << out;
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile interpreter \"/nonexistent/python3\"", 0),
            0u);
  // A failing run does not replace the first reason.
  ASSERT_TRUE(run_once());
  EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile interpreter", 0), 0u);
}

TEST_F(Autocompile, ReportsWithoutAConfigurationAndTheProvider) {
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_EQ(autocompile_request(), 0);
  const std::string s = status();
  EXPECT_EQ(s.rfind("{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":0,\"state\":\"idle\",\"runs\":0,", 0), 0u)
      << s;
  EXPECT_TRUE(has(s, "\"publish_prepare_last_us\":0,\"output_tail\":\"\"}")) << s;
  char small[16];
  // Two bytes cannot hold {} and its terminating zero, so the result is 0; 16 are too few for the
  // full report, and the fallback {} is written.
  EXPECT_EQ(autocompile_report_json(small, 2), 0);
  EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
  EXPECT_STREQ(small, "{}");
  const CodeProvider* p = code_provider_active();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "gcc");
  // Choosing tcc changes the active backend but not the provider, which stays the one named gcc.
  code_provider_init("tcc", 1);
  EXPECT_EQ(overlay_backend_active(), kOverlayBackendTcc);
  EXPECT_EQ(code_provider_active(), p);
}

}  // namespace
