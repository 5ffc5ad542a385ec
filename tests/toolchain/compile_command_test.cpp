// compile_overlays.py as the run-time's automatic compilation runs it: the
// lines it prints, what it publishes into the cache, and how it fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "exec/overlay_session.h"
#include "toolchain_support.h"

namespace fs = std::filesystem;
using namespace toolchain_test;

namespace {

// Runs the compile command as a child process on a real capture and checks its exit status, its
// output and what it leaves in the cache. Before each test the fixture writes a test game into a
// private folder, runs a guest program with capture enabled and waits until the store is on disk;
// a failed assertion there skips the test body. Each test builds its argument list from store,
// game and cache, then swaps one argument or the store itself to provoke a failure. Capture and
// function-trace state belongs to the process, so it is reset both before and after each test.
class CompileCommand : public ::testing::Test {
 protected:
  test_files::TempDir dir{"compile"};
  TestGame game;
  fs::path store, cache;

  void SetUp() override {
    game = write_test_game(dir.path());
    store = dir / "overlay_captures.json";
    cache = dir / "cache";
    // A capture of the ISA program, taken at its end.
    overlay_capture_reset_for_tests();
    fntrace_reset_for_tests();
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_set_enabled(1);
    KtbRunOptions opt;
    opt.rom_path = guest_rom("isa").string();
    ASSERT_EQ(ktb_run_rom(opt).break_code, 1);
    // The mark has to come before the transfer: capture becomes active at the first DMA after the
    // game has started, and this single word provides it.
    fntrace_mark_game_started(ktb_cpu());
    const uint32_t word = 0;
    overlay_capture_on_dma(0x801FF000u, 4, &word);
    overlay_capture_write_json();
    overlay_capture_wait_pending();
    ASSERT_TRUE(fs::exists(store));
  }
  void TearDown() override {
    overlay_capture_reset_for_tests();
    fntrace_reset_for_tests();
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(CompileCommand, PublishesEachUnitOnceWithItsManifest) {
  ProcessResult r = run_process(compile_command(store, game, cache, "tcc"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")) << r.output;
  std::vector<fs::path> libs;
  for (const auto& f : fs::recursive_directory_iterator(cache))
    if (f.path().extension() == ".so") libs.push_back(f.path());
  ASSERT_EQ(libs.size(), 1u);
  const fs::path lib = libs[0];
  // rfind from position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the folder name open.
  EXPECT_EQ(lib.parent_path().filename().string().rfind("cg19_68ad6057_gc", 0), 0u);
  EXPECT_EQ(lib.parent_path().parent_path(), cache / game.id / "tcc" / "linux-x64");
  EXPECT_TRUE(fs::exists(fs::path(lib).replace_extension(".ranges")));
  // Nothing anyone else could write (the loader refuses that).
  struct stat st;
  ASSERT_EQ(::stat(lib.c_str(), &st), 0);
  // Octal 022 holds the write bits of group and others: mode 0755 gives 0 and passes, 0775 gives
  // 020 and fails.
  EXPECT_EQ(st.st_mode & 022, 0u);
  ASSERT_EQ(::stat(lib.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  // No temporary file is left behind.
  for (const auto& f : fs::recursive_directory_iterator(cache)) EXPECT_FALSE(has(f.path().string(), ".tmp"));

  // The same capture again: nothing new to publish.
  r = run_process(compile_command(store, game, cache, "tcc"));
  ASSERT_EQ(r.status, 0) << r.output;
  // A skipped unit is no failure, so the exit status stays 0 although ok is 0.
  EXPECT_TRUE(has(r.output, "PSX_SHARD_RESULT ok=0 failed=0 skipped=1\n")) << r.output;
}

TEST_F(CompileCommand, FailuresAreReportedAsTheRunTimeReadsThem) {
  std::vector<std::string> argv = compile_command(store, game, cache, "tcc");
  argv.back() = "/bin/false";  // a compiler that fails
  ProcessResult r = run_process(argv);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r.output, "TCC COMPILE ERROR: ")) << r.output;
  EXPECT_TRUE(has(r.output, "SHARD FAIL [compile] ")) << r.output;
  EXPECT_TRUE(has(r.output, "PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n")) << r.output;
  EXPECT_FALSE(fs::exists(cache / game.id / "tcc"));

  argv = compile_command(store, game, cache, "tcc");
  // The index depends on the argument order compile_command produces; a change there must be
  // followed here, or another argument is replaced.
  argv[7] = (dir / "no-translator").string();  // --recompiler
  r = run_process(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.output, "SHARD FAIL [toolchain] recompiler missing: ")) << r.output;

  // Still valid JSON, and the command below is built afresh with the working compiler and
  // translator, so the failure comes from the store's content.
  test_files::write_file(store, "[{\"schema\": \"something else\"}]");
  r = run_process(compile_command(store, game, cache, "tcc"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.output, "SHARD FAIL [translate] ")) << r.output;
  EXPECT_TRUE(has(r.output, "PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n")) << r.output;

  // No store yet: nothing to do, and no failure.
  fs::remove(store);
  r = run_process(compile_command(store, game, cache, "tcc"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.output, "PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")) << r.output;
}

// The run-time's exit stops a compile under way with SIGTERM: the command
// ends its compiler and removes its work folder from the temporary folder.
TEST_F(CompileCommand, AStoppedCompileLeavesNoWorkFolder) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const fs::path slow = dir / "slow-compiler";
  // exec puts sleep in the shell's place under the same process id, so ending the compiler process
  // leaves no separate sleep behind.
  test_files::write_file(slow, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(slow, fs::perms::owner_all);
  std::vector<std::string> argv = compile_command(store, game, cache, "tcc");
  argv.back() = slow.string();
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const char* had = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer getenv gave. The child takes its
  // environment at the spawn, so the old value is put back before any assertion can leave the
  // test.
  const std::string saved = had ? had : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (had)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(spawned, 0);

  // Stopped once the compiler runs: the unit's C file is in the work folder.
  auto compiling = [&] {
    for (const auto& f : fs::recursive_directory_iterator(tmp))
      if (f.path().extension() == ".c") return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!compiling() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Noted now but asserted only after waitpid, so a compile that never got this far is still
  // stopped and reaped.
  const bool was_compiling = compiling();
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(was_compiling) << "the compile never reached its compiler";
  // WIFEXITED requires that the command handled the signal and exited by itself, with 128 + 15 =
  // 143; a process killed outright by SIGTERM would fail here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the work folder is left in " << tmp;
  EXPECT_FALSE(fs::exists(cache / game.id / "tcc")) << "nothing is published";
}

}  // namespace
