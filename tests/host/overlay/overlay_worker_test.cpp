// The start-up overlay worker: where the capture store goes, the environment
// files, the toolchain folder and its compiler, the compile command, and the
// refused start when the cache cannot be prepared.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "exec/autocompile.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "host/overlay/overlay_worker.h"
#include "host/host_test_util.h"

namespace fs = std::filesystem;

namespace {

const char* const kVars[] = {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN",
                             "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                             "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"};

void reset_services() {
  overlay_capture_reset_for_tests();
  autocompile_reset_for_tests();
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
}

class OverlayWorkerPrep : public ::testing::Test {
 protected:
  host_test::TempDir root;
  fs::path exe_dir, project, user, toolchain;
  OverlayWorkerInputs in;

  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
    psx::env_cache_reset_for_tests();
    reset_services();
    exe_dir = root.path() / "bin";
    project = root.path() / "project";
    user = root.path() / "user";
    toolchain = exe_dir / "overlay_toolchain";
    fs::create_directories(exe_dir);
    fs::create_directories(user);
    host_test::write_file(project / ".gitignore", "");
    in.argv0 = (exe_dir / "kestralon").string();
    in.user_dir = user;
    in.project_root = project;
    in.game_id = "marrowhelm";
  }
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
    psx::env_cache_reset_for_tests();
    reset_services();
  }
  void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    psx::env_cache_reset_for_tests();
  }
  // Runs the worker; its standard output.
  std::string run() {
    testing::internal::CaptureStdout();
    try {
      run_overlay_worker(in);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }
  std::string failure() {
    try {
      run();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // A usable bundled toolchain: python/bin/python3 and the header that names
  // this run-time's codegen hash.
  void make_toolchain() {
    fs::create_directories(toolchain / "python/bin");
    fs::create_symlink("/usr/bin/python3", toolchain / "python/bin/python3");
    host_test::write_file(toolchain / "include/overlay_codegen_hash.h",
                          "#define PSX_OVERLAY_CODEGEN_HASH 0x68AD6057\n");
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// The data folder's store, never one beside the program that every data
// folder would share.
TEST_F(OverlayWorkerPrep, WithoutVariablesOrEnvironmentFilesTheStoreLiesInTheDataFolder) {
  const std::string out = run();
  EXPECT_EQ(fs::path(overlay_capture_path()), user / "overlay_captures.json");
  EXPECT_TRUE(has(out, "kestralon: additive overlay capture store = " + (user / "overlay_captures.json").string() +
                           " (+ .d history)\n"))
      << out;
  EXPECT_TRUE(overlay_loader_is_active());
  EXPECT_STREQ(overlay_loader_cache_dir(), (user / "cache").c_str());
  EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(OverlayWorkerPrep, EnvironmentFilesNameTheStore) {
  struct Case {
    fs::path file;
    std::string text;
    fs::path store;  // relative to the root folder
  };
  const Case cases[] = {
      {project / ".env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n", "project/caps/marrowhelm/overlay_captures.json"},
      {project / ".kestralon.env", "# a comment\n  PSX_OVERLAY_CAPTURES  =  \"my captures/store.json\"  \n",
       "project/my captures/store.json"},
      {project / ".kestralon.env", "# PSX_OVERLAY_CAPTURES = \"my captures/store.json\"\n", "user/overlay_captures.json"},
      {project / ".env", "OTHER=1\nPSX_OVERLAY_CAPTURES='single.json'\nPSX_OVERLAY_CAPTURES=later.json\n",
       "project/later.json"},
      // Beside the executable, or in a folder above it: taken under its folder.
      {root.path() / ".kestralon.env", "PSX_OVERLAY_CAPTURES=up.json\n", "up.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host_test::write_file(c.file, c.text);
    ::chmod(c.file.c_str(), 0644);
    reset_services();
    run();
    EXPECT_EQ(fs::path(overlay_capture_path()), root.path() / c.store);
    EXPECT_TRUE(fs::is_directory((root.path() / c.store).parent_path()));
    fs::remove(c.file);
  }
}

TEST_F(OverlayWorkerPrep, TheEnvironmentVariableWinsOverEnvironmentFiles) {
  host_test::write_file(project / ".env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n");
  set_env("PSX_OVERLAY_CAPTURES", "direct.json");
  run();
  EXPECT_EQ(fs::path(overlay_capture_path()), project / "direct.json");
}

// Anyone else could have written what such a file says.
TEST_F(OverlayWorkerPrep, EnvironmentFilesOthersCouldWriteAreSkipped) {
  const fs::path file = project / ".env";
  host_test::write_file(file, "PSX_OVERLAY_CAPTURES=planted.json\n");
  ::chmod(file.c_str(), 0666);
  testing::internal::CaptureStderr();
  run();
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "skipped: writable by other users"));
  EXPECT_EQ(fs::path(overlay_capture_path()), user / "overlay_captures.json");
  if (::geteuid() == 0) {
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    reset_services();
    testing::internal::CaptureStderr();
    run();
    EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "skipped: owned by user 65534"));
    EXPECT_EQ(fs::path(overlay_capture_path()), user / "overlay_captures.json");
  }
}

TEST_F(OverlayWorkerPrep, AStorePathTooLongFallsBackAndTwiceRefusesTheStart) {
  set_env("PSX_OVERLAY_CAPTURES", (root.path() / std::string(200, 'd') / std::string(200, 'e') /
                                   std::string(200, 'f') / std::string(200, 'g') / "store.json")
                                      .string());
  testing::internal::CaptureStderr();
  run();
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "kestralon: overlay capture path is too long ("));
  EXPECT_EQ(fs::path(overlay_capture_path()), user / "overlay_captures.json");

  reset_services();
  in.user_dir = root.path() / std::string(250, 'a') / std::string(250, 'b') / std::string(250, 'c');
  fs::create_directories(in.user_dir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(failure(), "overlay capture path exceeds runtime limit");
  testing::internal::GetCapturedStderr();
}

TEST_F(OverlayWorkerPrep, NativeBlockListWording) {
  const std::pair<std::vector<uint32_t>, const char*> cases[] = {
      {{}, nullptr},
      {{0x80010000u}, "kestralon: overlay native blocklist seeded with 1 entry\n"},
      {{0x80010000u, 0x80020000u, 0x80030000u}, "kestralon: overlay native blocklist seeded with 3 entries\n"},
  };
  for (const auto& [list, line] : cases) {
    reset_services();
    in.native_block = list;
    const std::string out = run();
    if (line)
      EXPECT_TRUE(has(out, line)) << out;
    else
      EXPECT_FALSE(has(out, "native blocklist")) << out;
    uint32_t got[8];
    EXPECT_EQ(overlay_loader_native_block_list(got, 8), static_cast<int>(list.size()));
  }
}

TEST_F(OverlayWorkerPrep, WithoutTheBundledInterpreterOnlyAConfiguredCommandIsUsed) {
  in.has_gcc_command = true;
  in.gcc_command = "/bin/true compile";
  in.gcc_argv = {"/bin/true", "compile"};
  const std::string out = run();
  EXPECT_EQ(autocompile_configured(), 1);
  EXPECT_TRUE(has(out, "kestralon: overlay autocompile enabled (gcc); cache=" + (user / "cache").string())) << out;
  EXPECT_FALSE(has(out, "bundled toolchain")) << out;

  // Without one there is no command at all.
  reset_services();
  in.has_gcc_command = false;
  in.gcc_argv.clear();
  run();
  EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(OverlayWorkerPrep, TheEnvironmentOverridesAndSwitchesAutocompileOff) {
  make_toolchain();
  set_env("PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true overridden");
  set_env("PSX_OVERLAY_AUTOCOMPILE_OFF", "0");
  std::string out = run();
  EXPECT_TRUE(has(out, "kestralon: overlay autocompile command overridden by environment\n")) << out;
  EXPECT_FALSE(has(out, "disabled by environment")) << out;
  EXPECT_EQ(autocompile_configured(), 1);

  reset_services();
  set_env("PSX_OVERLAY_AUTOCOMPILE_OFF", "1");
  out = run();
  const std::size_t over = out.find("overridden by environment");
  const std::size_t off = out.find("kestralon: overlay autocompile disabled by environment\n");
  ASSERT_NE(over, std::string::npos) << out;
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_LT(over, off);
  EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(OverlayWorkerPrep, TheBundledToolchainBuildsTheCommand) {
  make_toolchain();
  in.backend = "tcc";
  std::string out = run();
  EXPECT_TRUE(has(out, "kestralon: tcc tier using bundled toolchain (" + toolchain.string() + ")\n")) << out;
  EXPECT_TRUE(has(out, "kestralon: overlay autocompile enabled (tcc)")) << out;
  EXPECT_EQ(autocompile_configured(), 1);

  // A toolchain whose header names another hash is not used...
  reset_services();
  host_test::write_file(toolchain / "include/overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1\n");
  out = run();
  EXPECT_TRUE(has(out, "kestralon: tcc tier active but no bundled toolchain at " + toolchain.string())) << out;
  EXPECT_EQ(autocompile_configured(), 0);
  // ... unless a stale one is allowed.
  reset_services();
  set_env("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "1");
  run();
  EXPECT_EQ(autocompile_configured(), 1);
}

TEST_F(OverlayWorkerPrep, ExactCompileCommands) {
  OverlayCompileCommandRecord r;
  r.interpreter = "/opt/k/overlay_toolchain/python/bin/python3";
  r.toolchain = "/opt/k/overlay_toolchain";
  r.store_path = "/data/my captures/overlay_captures.json";
  r.game_config = "/opt/k/game.toml";
  r.compiler = "/usr/bin/gcc";
  r.cache_dir = "/data/cache";
  const std::vector<std::string> common = {
      "/opt/k/overlay_toolchain/python/bin/python3", "/opt/k/overlay_toolchain/compile_overlays.py",
      "--captures", "/data/my captures/overlay_captures.json", "--game-toml", "/opt/k/game.toml",
      "--recompiler", "/opt/k/overlay_toolchain/kestralon-game", "--runtime-include",
      "/opt/k/overlay_toolchain/include", "--project-root", "/opt/k/overlay_toolchain", "--out-dir", "/data/cache",
      "--compiler"};
  std::vector<std::string> tcc = common;
  tcc.insert(tcc.end(), {"tcc", "--tcc", "/opt/k/overlay_toolchain/tcc/tcc"});
  const OverlayCompileCommand t = build_overlay_compile_command(r, "tcc");
  EXPECT_EQ(t.argv, tcc);
  EXPECT_TRUE(has(t.text, " --captures '/data/my captures/overlay_captures.json' --game-toml ")) << t.text;
  std::vector<std::string> gcc = common;
  gcc.insert(gcc.end(), {"gcc", "--gcc", "/usr/bin/gcc"});
  EXPECT_EQ(build_overlay_compile_command(r, "gcc").argv, gcc);
  r.compiler.clear();
  r.game_config.clear();
  const OverlayCompileCommand g = build_overlay_compile_command(r, "gcc");
  EXPECT_EQ(g.argv.back(), "gcc");
  EXPECT_EQ(g.argv[5], "game.toml");
  // A path is quoted whatever it looks like, one that begins like an option
  // too.
  r.game_config = "--x;$(touch y).toml";
  const OverlayCompileCommand q = build_overlay_compile_command(r, "gcc");
  EXPECT_TRUE(has(q.text, " --game-toml '--x;$(touch y).toml' --recompiler ")) << q.text;
}

TEST_F(OverlayWorkerPrep, QuotingForAShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/gcc", "/usr/bin/gcc"},
      {"", "''"},
      {"my captures", "'my captures'"},
      {"it's", "'it'\\''s'"},
      {"$(touch x)", "'$(touch x)'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_command_argument(text), quoted);
}

TEST_F(OverlayWorkerPrep, CompilerResolution) {
  make_toolchain();
  // A relative compiler that does not exist refuses the start.
  host_test::write_file(toolchain / "compiler.txt", "bin/gcc  \r\n");
  EXPECT_EQ(failure(), "bundled overlay compiler is missing: " + (toolchain / "bin/gcc").string());
  // An absolute one that names nothing leaves no compiler path.
  reset_services();
  host_test::write_file(toolchain / "compiler.txt", "/nonexistent/gcc\n");
  std::string out = run();
  EXPECT_TRUE(has(out, "with gcc from PATH")) << out;
  // One that exists is used.
  reset_services();
  fs::create_directories(toolchain / "bin");
  fs::copy_file("/bin/true", toolchain / "bin/gcc");
  host_test::write_file(toolchain / "compiler.txt", "bin/gcc\n");
  out = run();
  EXPECT_TRUE(has(out, "with " + (toolchain / "bin/gcc").string())) << out;
}

// A shared compiler store is never accepted; the message names what is
// wrong with it.
TEST_F(OverlayWorkerPrep, ASharedCompilerStoreRefusesTheStart) {
  make_toolchain();
  const fs::path store = toolchain / "compiler-store.sha256";
  const std::string digits(64, 'a');
  const std::string tail = "; re-run the Tessary with --repair-shared-toolchain, or rebuild as portable";
  host_test::write_file(store, "anything");
  EXPECT_EQ(failure(), "shared overlay compiler unavailable or corrupt: " + store.string() + tail);
  host_test::write_file(store, digits + "\n");
  host_test::write_file(toolchain / "compiler.txt", "bin/gcc\n");
  EXPECT_EQ(failure(), "shared overlay compiler unavailable or corrupt: " + (toolchain / "compiler.txt").string() + tail);
  const fs::path clang = root.path() / ("overlay-clang-" + digits) / "bin" / "clang.exe";
  host_test::write_file(toolchain / "compiler.txt", clang.string() + "\n");
  EXPECT_EQ(failure(), "shared overlay compiler unavailable or corrupt: " + clang.parent_path().parent_path().string() + tail);
}

// The test program installed in `folder` with its configuration files and a
// toolchain folder holding a shared compiler store, which the worker refuses.
void install_with_a_compiler_store(const fs::path& folder) {
  const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
  fs::create_symlink(KESTRALON_TESTBIOS_EXE, folder / "kestralon");
  for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
    fs::copy_file(bin / name, folder / name);
  host_test::write_file(folder / "overlay_toolchain/compiler-store.sha256", "x");
}

// The whole program: the worker's failure is raised again after the join
// and refuses the start.
TEST(OverlayWorkerExe, AnyCompilerStoreRefusesTheStartWithOverlayCache) {
  host_test::TempDir install, work;
  install_with_a_compiler_store(install.path());
  const host_test::RunResult r = host_test::run_program(
      install.path() / "kestralon",
      {"--data-dir", (work.path() / "data").string(), "--headless", "--no-launcher",
       std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom"},
      work.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("kestralon: overlay cache init failed: shared overlay compiler unavailable or corrupt: " +
                       (install.path() / "overlay_toolchain/compiler-store.sha256").string()),
            std::string::npos)
      << r.err;
  const std::string report = host_test::read_file(work.path() / "psx_last_run_report.json");
  EXPECT_NE(report.find("overlay_cache"), std::string::npos) << report;
}

// Only the join before a session looks at how the worker ended: the
// launcher's disc check answers whatever the worker met.
TEST(OverlayWorkerExe, TheDiscCheckAnswersWhateverTheWorkerMet) {
  host_test::TempDir install, work;
  install_with_a_compiler_store(install.path());
  const host_test::RunResult r = host_test::run_program(
      install.path() / "kestralon",
      {"--data-dir", (work.path() / "data").string(), "--launcher-disc-check", "--disc",
       (work.path() / "none.cue").string()},
      work.path());
  EXPECT_EQ(r.status, 1);  // no disc there: verdict 0
  EXPECT_NE(r.out.find("launcher-disc-check expected="), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.err.find("overlay cache init failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("start refused"), std::string::npos) << r.err;
}

}  // namespace
