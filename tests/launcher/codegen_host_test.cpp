// The first-run setup host: finding the project, the build folder and the
// toolchain, the generator's progress protocol and failure texts, the BIOS
// it keeps and the sidecars it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/crc32.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/progress_text.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

const KestralonCodegenConfig kConfig = {
    "Test Game", "KTEST_PROJECT_ROOT", "KTEST_BUILD_DIR", "KTEST_FORCE_SETUP", "kestralon/kestralon_cli.py",
    "game.toml", "game.toml", "generated/SLUS_099.99_dispatch.c", "build-release", "psx-runtime", "product",
    nullptr, nullptr, nullptr};

// A project folder: game.toml and the generator script.
void make_project(const fs::path& root) {
  write_file(root / "game.toml", "[game]\nname = \"Test\"\n");
  write_file(root / "kestralon/kestralon_cli.py", "import sys\n");
  fs::permissions(root, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

// A 512 KiB image with SCPH-1001's CRC-32: zeroes whose last four bytes are
// chosen to give that CRC (the reflected register worked backwards from the
// wanted value).
std::string forged_bios() {
  std::string image(524288, '\0');
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 < image.size(); ++i) reg = table[(reg ^ static_cast<uint8_t>(image[i])) & 0xFF] ^ (reg >> 8);
  uint32_t want = ~kCodegenBiosCrc;
  for (int k = 0; k < 4; ++k) {
    uint32_t index = 0;
    for (uint32_t j = 0; j < 256; ++j)
      if ((table[j] >> 24) == (want >> 24)) index = j;
    want = ((want ^ table[index]) << 8) | index;
  }
  const uint32_t tail = want ^ reg;
  for (int k = 0; k < 4; ++k) image[image.size() - 4 + k] = static_cast<char>((tail >> (8 * k)) & 0xFF);
  return image;
}

class CodegenHost : public ::testing::Test {
 protected:
  void SetUp() override {
    codegen_host_reset_for_tests();
    for (const char* v : {"KTEST_PROJECT_ROOT", "KTEST_BUILD_DIR", "KTEST_FORCE_SETUP", "KESTRALON_BIOS_DIR",
                          "XDG_DATA_HOME", "DUSKFEN_TOOLCHAIN_MIN_VERSION", "KESTRALON_TOOLCHAIN_DIR"})
      ::unsetenv(v);
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
    ::setenv("HOME", (work_ / "home").c_str(), 1);
    ::setenv("KESTRALON_BIOS_DIR", (work_ / "shared-bios").c_str(), 1);
    codegen_take_config(&kConfig);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    codegen_host_reset_for_tests();
  }

  test_files::TempDir work_{"codegen"};
  fs::path old_cwd_;
};

// ---- The project root ----------------------------------------------------------------------------

TEST_F(CodegenHost, RootIsFoundNineLevelsDownButNotTen) {
  const fs::path root = work_ / "project";
  make_project(root);
  fs::path deep = root;
  for (int i = 0; i < 10; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  EXPECT_TRUE(walk_up_for_project_root(deep.parent_path().string()));
  EXPECT_EQ(fs::path(g_codegen.project_root), root);
  g_codegen.project_root[0] = '\0';
  EXPECT_FALSE(walk_up_for_project_root(deep.string()));
}

TEST_F(CodegenHost, RootVariableWithoutGeneratorIsIgnored) {
  const fs::path root = work_ / "project";
  make_project(root);
  const fs::path bare = work_ / "bare";
  write_file(bare / "game.toml", "");
  ::setenv("KTEST_PROJECT_ROOT", bare.c_str(), 1);
  fs::current_path(root);
  ASSERT_TRUE(discover_project_root());
  EXPECT_EQ(fs::path(g_codegen.project_root), root);
  ::unsetenv("KTEST_PROJECT_ROOT");
}

TEST_F(CodegenHost, ReleasesLayoutResolvesToSourceCurrent) {
  const fs::path base = work_ / "install";
  make_project(base / "src/current");
  const fs::path release = base / "releases/1.2/bin";
  fs::create_directories(release);
  ASSERT_TRUE(try_duskfen_src_current(release.string()));
  EXPECT_EQ(fs::path(g_codegen.project_root), base / "src/current");
}

TEST_F(CodegenHost, WritableByOthersRootIsRefusedByName) {
  const fs::path root = work_ / "shared";
  make_project(root);
  fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(looks_like_project_root(root.string()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(root.string()), std::string::npos) << err;
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
}

TEST_F(CodegenHost, BuildPathsAndProductName) {
  const fs::path root = work_ / "project";
  make_project(root);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  ASSERT_TRUE(resolve_build_paths());
  EXPECT_EQ(fs::path(g_codegen.build_dir), root / "build-release");
  EXPECT_EQ(fs::path(g_codegen.product_exe), root / "build-release/product");
  EXPECT_FALSE(fs::exists(root / "build-release"));
  // A blank name file leaves the configured name; a name with a folder in it
  // is no product name at all.
  write_file(root / "build-release/kestralon_exe_name-psx-runtime.txt", "   \n");
  ASSERT_TRUE(resolve_build_paths());
  EXPECT_EQ(fs::path(g_codegen.product_exe).filename(), "product");
  for (const char* name : {"../../bin/sh", "..", "a/b"}) {
    write_file(root / "build-release/kestralon_exe_name-psx-runtime.txt", std::string(name) + "\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(resolve_build_paths()) << name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_codegen.product_exe[0], '\0');
  }
}

TEST_F(CodegenHost, ToolchainVersions) {
  const std::pair<const char*, bool> cases[] = {
      {"1.0.14", true}, {"v1.0.15", true}, {"1.0.9", false}, {"1.0.14.0", true}, {"2", true},
      {"1.0", false},   {"1.0.13", false}, {"V1.1.0", true},
  };
  for (const auto& [installed, ok] : cases) EXPECT_EQ(toolchain_version_acceptable(installed, "1.0.14"), ok) << installed;
  EXPECT_FALSE(toolchain_version_acceptable("1.0", "1.0.0"));
  char version[64];
  EXPECT_TRUE(toolchain_manifest_version("{\"name\": \"x\", \"version\": \"1.0.14\"}", version, sizeof version));
  EXPECT_STREQ(version, "1.0.14");
  EXPECT_FALSE(toolchain_manifest_version("{\"version\": \"\"}", version, sizeof version));
  EXPECT_FALSE(toolchain_manifest_version("{\"name\": \"x\"}", version, sizeof version));
}

TEST_F(CodegenHost, ToolchainCacheBasesInOrderWithoutDuplicates) {
  ::setenv("DUSKFEN_TOOLCHAIN_CACHE", "/a", 1);
  ::setenv("XDG_DATA_HOME", "/x", 1);
  ::setenv("HOME", "/h", 1);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "/a/..");
  const std::vector<std::string> bases = collect_toolchain_cache_bases();
  const std::vector<std::string> want = {"/a",
                                         "/a/../toolchain",
                                         "/x/duskfen/toolchains/cmake-clang-v1",
                                         "/x/kestralon/toolchains/cmake-clang-v1",
                                         "/h/.local/share/duskfen/toolchains/cmake-clang-v1",
                                         "/h/.local/share/kestralon/toolchains/cmake-clang-v1"};
  EXPECT_EQ(bases, want);
  ::unsetenv("DUSKFEN_TOOLCHAIN_CACHE");
  ::unsetenv("XDG_DATA_HOME");
}

// ---- The progress protocol -------------------------------------------------------------------------

TEST(GeneratorLines, JsonStrings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"message":"caf\u00e9"})", "caf\xC3\xA9"},
      {R"({"message":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"message":"a\ud83db"})", "a?b"},
      {R"({"message":"\u00zz"})", "u00zz"},
      {R"({"message":"tab\there\nnew"})", "tab here new"},
      {R"({"message":"q\"uote\\s"})", "q\"uote\\s"},
  };
  for (const auto& [line, want] : cases) {
    char out[64];
    EXPECT_EQ(json_get_string(line, "message", out, sizeof out), 1) << line;
    EXPECT_STREQ(out, want) << line;
  }
  char out[64];
  EXPECT_EQ(json_get_string(R"({"message" : "spaced"})", "message", out, sizeof out), 0);
  EXPECT_EQ(json_get_string(R"({"message":""})", "message", out, sizeof out), 0);
  // Bounded by the output: a long value is cut, never overrun.
  char small[4];
  EXPECT_EQ(json_get_string(R"({"message":"abcdef"})", "message", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
}

struct Report {
  float fraction;
  std::string text;
};

void record(void* user, float fraction, const char* text) {
  static_cast<std::vector<Report>*>(user)->push_back({fraction, text ? text : "<none>"});
}

TEST(GeneratorLines, PhaseEvents) {
  std::vector<Report> got;
  CliRunLines run;
  handle_cli_line(R"({"event":"phase","phase":"link","pct":0.5})", &run, record, &got);
  handle_cli_line(R"({"event":"phase","phase":"link","pct":0.5,"message":"Linking"})", &run, record, &got);
  handle_cli_line(R"({"event":"phase","phase":"cc","pct":   0.25})", &run, record, &got);
  handle_cli_line(R"({"event":"phase","phase":"cc","pct" : 0.25})", &run, record, &got);
  handle_cli_line(R"({"event":"phase","phase":"cc"})", &run, record, &got);
  handle_cli_line(R"({"event":"log","message":"hello"})", &run, record, &got);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_FLOAT_EQ(got[0].fraction, 0.5f);
  EXPECT_EQ(got[0].text, "link");
  EXPECT_EQ(got[1].text, "Linking");
  EXPECT_FLOAT_EQ(got[2].fraction, 0.25f);
  EXPECT_FLOAT_EQ(got[3].fraction, -1.0f);
  EXPECT_FLOAT_EQ(got[4].fraction, -1.0f);
  EXPECT_FLOAT_EQ(got[5].fraction, -1.0f);
  EXPECT_EQ(got[5].text, "hello");
  EXPECT_EQ(std::string(run.last_line), "hello");
}

// The child runner with real child processes (python3, from an argument
// vector): how each outcome reads.
TEST(GeneratorRuns, FailureTexts) {
  codegen_host_reset_for_tests();
  struct Case {
    const char* script;
    const char* want;
  };
  const Case cases[] = {
      {"import sys; sys.exit(3)", "Disc verification failed (wrong dump)."},
      {"import sys; print('Traceback (most recent call last):'); print('  File x'); sys.exit(1)",
       "kestralon generate failed (exit 1): Traceback (most recent call last):"},
      {"import sys; print('{\"event\":\"error\",\"message\":\"bad disc\"}'); sys.exit(2)",
       "kestralon generate failed (exit 2): bad disc"},
      {"import sys; print('{\"event\":\"error\",\"message\":\"not that disc\",\"refused_given_disc\":true}'); "
       "sys.exit(3)",
       "Disc verification failed: not that disc"},
      {"import sys; print('all fine'); sys.exit(4)", "kestralon generate failed (exit 4): all fine"},
      {"import sys; sys.exit(5)", "kestralon generate failed (exit 5)."},
      {"import os, signal; os.kill(os.getpid(), signal.SIGKILL)", "kestralon generate failed (exit 1)."},
  };
  for (const Case& c : cases) {
    char error[512];
    EXPECT_EQ(run_cli_posix({"python3", "-c", c.script}, nullptr, nullptr, error, sizeof error, "kestralon generate"), 0);
    EXPECT_STREQ(error, c.want) << c.script;
  }
  EXPECT_TRUE(g_codegen.last_exit == 1);
  char error[64];
  EXPECT_EQ(run_cli_posix({"python3", "-c", "print('Failed but fine')"}, nullptr, nullptr, error, sizeof error, "x"), 1);
  EXPECT_EQ(run_cli_posix({"/no/such/program"}, nullptr, nullptr, error, sizeof error, "x"), 0);
  EXPECT_EQ(g_codegen.last_exit, -1);
  EXPECT_NE(std::string(error).find("Failed to spawn x"), std::string::npos);
}

TEST(GeneratorRuns, HeadlessProgressNeverGoesBack) {
  codegen_host_reset_for_tests();
  ProgressMapping map{0.0f, 0.45f};
  testing::internal::CaptureStdout();
  host_prepare_progress(&map, 0.4f, "a\nb");
  host_prepare_progress(&map, 0.1f, "back");
  host_prepare_progress(&map, -1.0f, nullptr);
  host_prepare_progress(&map, 2.0f, "over");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "progress 0.18 a b\nprogress 0.18 back\nprogress 0.18 \nprogress 0.45 over\n");
}

// A step that prints nothing for a while is told again: the same fraction,
// the step's text with its time so far, so that the terminal and the
// launcher's job view never sit silent (each adds its estimate of what is
// left). Lines that come keep coming as they are.
TEST(GeneratorRuns, SilentStepsAreToldAgainWithTheirTime) {
  codegen_host_reset_for_tests();
  g_codegen.heartbeat_ms = 200;
  struct Heard {
    float fraction;
    std::string text;
  };
  std::vector<Heard> heard;
  auto record = [](void* user, float fraction, const char* text) {
    static_cast<std::vector<Heard>*>(user)->push_back({fraction, text ? text : ""});
  };
  char error[256];
  const char* script =
      "import time\n"
      "print('{\"event\":\"phase\",\"phase\":\"build\",\"pct\":0.5,\"message\":\"Building (3/4)\"}', "
      "flush=True)\n"
      "time.sleep(1.6)\n"
      "print('{\"event\":\"phase\",\"phase\":\"done\",\"pct\":1.0,\"message\":\"Build complete\"}', flush=True)\n"
      // A process slow to end after its last line: a complete run is not
      // told again.
      "time.sleep(0.8)\n";
  ASSERT_EQ(run_cli_posix({"python3", "-c", script}, record, &heard, error, sizeof error, "kestralon rebuild"), 1)
      << error;
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front().text, "Building (3/4)");
  EXPECT_EQ(heard.back().text, "Build complete");
  EXPECT_EQ(heard.back().fraction, 1.0f);
  int again = 0;
  for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
    SCOPED_TRACE(heard[i].text);
    EXPECT_EQ(heard[i].fraction, 0.5f);
    EXPECT_EQ(heard[i].text.rfind("Building (3/4) \xE2\x80\x94 ", 0), 0u);
    EXPECT_EQ(heard[i].text.substr(heard[i].text.size() - 15), " s in this step");
    ++again;
  }
  EXPECT_GE(again, 2);
  EXPECT_EQ(progress_duration_text(4.4), "4 s");
  EXPECT_EQ(progress_duration_text(-3), "0 s");
  EXPECT_EQ(progress_duration_text(125), "2 min 05 s");
  EXPECT_EQ(progress_estimate_text(30, 0.25), "about 1 min 30 s left");
  EXPECT_EQ(progress_estimate_text(30, 0.01), "");
  EXPECT_EQ(progress_estimate_text(30, 1.0), "");
}

// The headless preparation numbers its two steps and says, on each of their
// lines, how long it has taken and about how long it has left.
TEST(GeneratorRuns, HeadlessStepsAreNumbered) {
  codegen_host_reset_for_tests();
  ProgressMapping map{0.45f, 0.55f, 2, 2, "build"};
  testing::internal::CaptureStdout();
  host_prepare_progress(&map, 0.4f, "Building (2/4)");
  g_codegen.prepare_started_s -= 67.0;  // as if the preparation began 67 s ago
  host_prepare_progress(&map, 0.6f, "Building (3/4)");
  // The run's own last line and the host's, after it found the product:
  // told once.
  host_prepare_progress(&map, 1.0f, "Build complete");
  host_prepare_progress(&map, 1.0f, "Build complete");
  host_prepare_progress(nullptr, 1.0f, "Ready to play");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "progress 0.67 Building (2/4) [step 2 of 2: build, 0 s so far]\n"
            "progress 0.78 Building (3/4) [step 2 of 2: build, 1 min 07 s so far, about 19 s left]\n"
            "progress 1.00 Build complete [step 2 of 2: build, 1 min 07 s so far]\n"
            "progress 1.00 Ready to play\n");
}

// An estimate only counts down: a later guess that would end later is not
// told, and once the job outlives the guess nothing more is estimated for
// it (the demo's build: quick steps first, then one long compile).
TEST(GeneratorRuns, AnEstimateThatTurnsOutWrongSaysLessNotMore) {
  struct Step {
    double elapsed, fraction;
    const char* told;
  };
  const std::vector<std::vector<Step>> jobs = {
      // A compile that outlasts the guess the quick steps gave.
      {{2, 0.64, "about 1 s left"}, {7, 0.74, ""}, {12, 0.74, ""}, {13, 0.84, ""}, {13, 0.94, ""},
       {14, 1.0, ""}},
      // A steady job: the guess counts down while a step stands still, a
      // sooner end is taken, a later one is not.
      {{0.5, 0.5, ""}, {5, 0.01, ""}, {10, 0.25, "about 30 s left"}, {20, 0.4, "about 20 s left"},
       {25, 0.4, "about 15 s left"}, {30, 0.8, "about 8 s left"}, {36, 0.8, "about 2 s left"}, {38, 0.8, ""},
       {40, 0.9, ""}},
  };
  for (const auto& job : jobs) {
    ProgressEstimate estimate{};
    for (const Step& step : job) {
      SCOPED_TRACE(testing::Message() << step.elapsed << " s at " << step.fraction);
      EXPECT_EQ(progress_estimate_next(&estimate, step.elapsed, step.fraction), step.told);
    }
  }
}

// The launcher's job view: the running job's time so far and, once its
// progress tells, what is left.
TEST(GeneratorRuns, TheJobViewSaysTheTimeSoFarAndWhatIsLeft) {
  auto m = std::make_unique<LauncherModel>();
  char text[128];
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "");
  m->job_active = 1;
  m->job_started_s = progress_clock_seconds() - 30.2;
  m->job_progress = -1.0f;  // no fraction yet: the marquee
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "30 s so far");
  m->job_progress = 0.25f;
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "30 s so far, about 1 min 31 s left");
  // A minute on at the same fraction the estimate has counted down, not
  // grown; past its end it is no longer given.
  m->job_started_s -= 60.0;
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "1 min 30 s so far, about 31 s left");
  m->job_started_s -= 40.0;
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "2 min 10 s so far");
  m->job_progress = 0.9f;
  launcher_model_job_time_text(m.get(), text, sizeof text);
  EXPECT_STREQ(text, "2 min 10 s so far");
}

// ---- BIOS -----------------------------------------------------------------------------------------

TEST_F(CodegenHost, RetailBiosIsRecognisedByContentOnly) {
  const std::string image = forged_bios();
  ASSERT_EQ(crc32_compute(image.data(), image.size()), kCodegenBiosCrc);
  write_file(work_ / "odd name.img", image);
  write_file(work_ / "other.bin", std::string(524288, '\1'));
  write_file(work_ / "short.bin", image.substr(1));
  EXPECT_TRUE(retail_bios_file_ok_c((work_ / "odd name.img").c_str()));
  EXPECT_FALSE(retail_bios_file_ok_c((work_ / "other.bin").c_str()));
  EXPECT_FALSE(retail_bios_file_ok_c((work_ / "short.bin").c_str()));
  EXPECT_FALSE(retail_bios_file_ok_c(work_.path().c_str()));
}

TEST_F(CodegenHost, SharedFolderScanSkipsHalfWrittenCopies) {
  const fs::path shared = work_ / "shared-bios";
  write_file(shared / "SCPH1001.BIN.part", forged_bios());
  write_file(shared / ".hidden", forged_bios());
  char found[1100];
  EXPECT_FALSE(shared_bios_find(found, sizeof found));
  write_file(shared / "my dump.rom", forged_bios());
  ASSERT_TRUE(shared_bios_find(found, sizeof found));
  EXPECT_EQ(fs::path(found).filename(), "my dump.rom");
}

TEST_F(CodegenHost, AdoptedDumpIsStoredOnceAndRemembered) {
  const fs::path root = work_ / "a/b/project";
  make_project(root);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  resolve_build_paths();
  write_file(work_ / "a/bios/scph1001.bin", forged_bios());
  char bios[1100];
  testing::internal::CaptureStderr();
  ASSERT_TRUE(resolve_bios_arg(bios, sizeof bios));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::path(bios), fs::canonical(work_ / "a/bios/scph1001.bin"));
  EXPECT_NE(err.find("kestralon-codegen: setup adopted retail BIOS"), std::string::npos) << err;
  EXPECT_EQ(read_file(root / "bios.cfg"), std::string(bios) + "\n");
  testing::internal::CaptureStderr();
  shared_bios_store();
  const std::string stored = testing::internal::GetCapturedStderr();
  EXPECT_NE(stored.find("kestralon-codegen: BIOS kept for every port in " + (work_ / "shared-bios/SCPH1001.BIN").string()),
            std::string::npos)
      << stored;
  EXPECT_TRUE(retail_bios_file_ok_c((work_ / "shared-bios/SCPH1001.BIN").c_str()));
  testing::internal::CaptureStderr();
  shared_bios_store();  // once only
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CodegenHost, RememberedChoiceIsNeverOverriddenBySearch) {
  const fs::path root = work_ / "project";
  make_project(root);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  write_file(root / "bios/SCPH1001.BIN", forged_bios());
  write_file(root / "bios.cfg", (work_ / "gone.bin").string() + "\n");
  char bios[1100];
  EXPECT_FALSE(resolve_bios_arg(bios, sizeof bios));
  fs::remove(root / "bios.cfg");
  g_codegen.explicit_choice = true;
  EXPECT_FALSE(resolve_bios_arg(bios, sizeof bios));
}

TEST_F(CodegenHost, PersistingNoBiosRemovesEveryBiosCfg) {
  const fs::path root = work_ / "project";
  make_project(root);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  resolve_build_paths();
  fs::create_directories(g_codegen.build_dir);
  for (const fs::path& f : {root / "bios.cfg", work_ / "bios.cfg", fs::path(g_codegen.build_dir) / "bios.cfg"})
    write_file(f, "/old.bin\n");
  host_persist_setup(nullptr, nullptr, "");
  EXPECT_TRUE(g_codegen.explicit_choice);
  for (const fs::path& f : {root / "bios.cfg", work_ / "bios.cfg", fs::path(g_codegen.build_dir) / "bios.cfg"})
    EXPECT_FALSE(fs::exists(f)) << f;
  // A disc set of nine stores eight.
  std::vector<std::string> discs;
  std::vector<const char*> ptrs;
  for (int i = 0; i < 9; ++i) discs.push_back("/discs/d" + std::to_string(i));
  for (const std::string& d : discs) ptrs.push_back(d.c_str());
  host_persist_setup_discs(nullptr, ptrs.data(), 9, "");
  EXPECT_EQ(g_codegen.wizard_disc_count, 8);
  const std::string set = read_file(root / "disc.cfg");
  EXPECT_EQ(set.find("/discs/d8"), std::string::npos);
  EXPECT_NE(set.find("/discs/d7\n"), std::string::npos);
}

TEST_F(CodegenHost, GeneratedBiosBackEndNeedsBothFiles) {
  const fs::path gen = work_ / "gen";
  EXPECT_FALSE(generated_bios_backend_linkable(gen.string(), "SCPH1001"));
  write_file(gen / "SCPH1001_full.c", "x");
  write_file(gen / "SCPH1001_dispatch.c", "int other;\n");
  EXPECT_FALSE(generated_bios_backend_linkable(gen.string(), "SCPH1001"));
  write_file(gen / "SCPH1001_dispatch.c", "/* a */\nconst void* SCPH1001_psx_bios_backend(void);\n");
  EXPECT_TRUE(generated_bios_backend_linkable(gen.string(), "SCPH1001"));
}

// ---- The self-check ----------------------------------------------------------------------------------

TEST_F(CodegenHost, SelfCheckReportsWhatIsMissing) {
  // A folder name with a double quote and a line end stays one JSON value.
  const fs::path root = work_ / "say \"hi\"\nthere";
  make_project(root);
  write_file(root / "game.toml", "[game]\nname = \"Test\"\n[runtime]\noverlay_cache = true\noverlay_cache = false\n");
  // No tools at all: the toolchain is not ready.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct RestorePath {
    std::string value;
    ~RestorePath() { ::setenv("PATH", value.c_str(), 1); }
  } restore{old_path};
  ::setenv("PATH", (work_ / "no-tools").c_str(), 1);
  fs::current_path(root);
  char name[] = "kestralon";
  char* argv[] = {name, nullptr};
  auto report = [&](int* status) {
    testing::internal::CaptureStdout();
    *status = host_selfcheck_report(&kConfig, 1, argv);
    return testing::internal::GetCapturedStdout();
  };
  int status = -1;
  std::string out = report(&status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("  \"project_root\": \"" + (work_ / "say \\\"hi\\\"\\u000athere").string() + "\",\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  \"game_dispatch_present\": false,\n  \"bios_backends_present\": false,\n  \"sources_missing\": "
                     "true,\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  \"overlay_cache_configured\": false,\n  \"toolchain_ready\": false,\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.substr(0, 2), "{\n");
  EXPECT_EQ(out.substr(out.size() - 2), "}\n");
  // With the game code the sources are complete (no retail BIOS was chosen,
  // so no BIOS back end is needed): status 0.
  write_file(root / "generated/SLUS_099.99_dispatch.c", "int x;\n");
  out = report(&status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("  \"sources_missing\": false,\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  \"diagnostic_mode_requested\": false,\n"), std::string::npos) << out;
  // KESTRALON_DIAGNOSTIC "0" asks for nothing; an empty marker file does.
  ::setenv("KESTRALON_DIAGNOSTIC", "0", 1);
  EXPECT_FALSE(diagnostic_mode_requested(1, argv));
  write_file(root / "diagnostic-mode.txt", "");
  EXPECT_TRUE(diagnostic_mode_requested(1, argv));
  ::unsetenv("KESTRALON_DIAGNOSTIC");
}

// ---- The disc roster -------------------------------------------------------------------------------

TEST_F(CodegenHost, DiscRoster) {
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "/r");
  EXPECT_EQ(parse_game_toml_disc_roster("[game]\ndiscs = [\n  \"one.cue\", # the first\n  \"/abs/two.cue\"\n]\n"), 2);
  EXPECT_STREQ(g_codegen.roster[0].path, "/r/one.cue");
  EXPECT_STREQ(g_codegen.roster[1].path, "/abs/two.cue");
  EXPECT_EQ(g_codegen.roster[1].number, 2);
  EXPECT_EQ(parse_game_toml_disc_roster("[game]\ndiscs = [\"only.cue\"]\n"), 0);
  EXPECT_EQ(parse_game_toml_disc_roster("[other]\ndiscs = [\"a\", \"b\"]\n"), 0);
  std::string nine = "[game]\ndiscs = [";
  for (int i = 0; i < 9; ++i) nine += "\"d" + std::to_string(i) + "\", ";
  EXPECT_EQ(parse_game_toml_disc_roster(nine + "]\n"), 8);
  // A text left open at the end of a line is dropped.
  EXPECT_EQ(parse_game_toml_disc_roster("[game]\ndiscs = [\"a\", \"b\", \"open\n\"c\"]\n"), 3);
}

ZelvarLauncherCDiscVerify s_inner_result;
int inner_check(const char*, ZelvarLauncherCDiscVerify* out) {
  *out = s_inner_result;
  return 1;
}

TEST_F(CodegenHost, RefusedDiscStaysRefusedUntilAnotherIsChecked) {
  g_codegen.inner_disc_verify = inner_check;
  s_inner_result = ZelvarLauncherCDiscVerify{};
  s_inner_result.verdict = 1;
  std::snprintf(g_codegen.refused_disc, sizeof g_codegen.refused_disc, "C:\\discs\\a.cue");
  ZelvarLauncherCDiscVerify r{};
  EXPECT_EQ(host_disc_verify("C:/discs/a.cue", &r), 1);
  EXPECT_EQ(r.verdict, 3);
  EXPECT_EQ(host_disc_verify("C:/discs/b.cue", &r), 1);
  EXPECT_EQ(r.verdict, 1);
  EXPECT_EQ(g_codegen.refused_disc[0], '\0');
}

// ---- Attach, loop breaker and sources -------------------------------------------------------------

TEST_F(CodegenHost, SourcesMissingWithoutRetailBiosNeedNoBackEnd) {
  const fs::path root = work_ / "project";
  make_project(root);
  ::setenv("KTEST_PROJECT_ROOT", root.c_str(), 1);
  EXPECT_TRUE(kestralon_codegen_host_sources_missing(&kConfig));
  write_file(root / "generated/SLUS_099.99_dispatch.c", "/* game */\n");
  // No retail BIOS chosen: the open BIOS needs no generated back end.
  EXPECT_FALSE(kestralon_codegen_host_sources_missing(&kConfig));
  // With one chosen, its back end must be there.
  write_file(work_ / "dump.bin", forged_bios());
  write_file(root / "bios.cfg", (work_ / "dump.bin").string() + "\n");
  EXPECT_TRUE(kestralon_codegen_host_sources_missing(&kConfig));
  ::unsetenv("KTEST_PROJECT_ROOT");
}

TEST_F(CodegenHost, AttachInstallsTheSetupAndExplainsALoop) {
  const fs::path root = work_ / "project";
  make_project(root);
  write_file(root / "generated/SLUS_099.99_dispatch.c", "/* game */\n");
  write_file(work_ / "dump.bin", forged_bios());
  write_file(root / "bios.cfg", (work_ / "dump.bin").string() + "\n");
  ::setenv("KTEST_PROJECT_ROOT", root.c_str(), 1);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%lld\n", static_cast<long long>(std::time(nullptr)) - 60);
  write_file(root / ".kestralon_last_generate", stamp);
  ZelvarLauncherCGameInfo info{};
  testing::internal::CaptureStderr();
  kestralon_codegen_host_apply(&info, &kConfig);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(info.setup_host_attached, 1);
  EXPECT_EQ(info.setup_required, 1);
  EXPECT_EQ(info.setup_forced, 1);
  EXPECT_EQ(info.generate, host_prepare_generate);
  EXPECT_EQ(info.rebuild, host_rebuild_game);
  EXPECT_STREQ(info.rebuild_done_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  ASSERT_NE(info.setup_action_help, nullptr);
  EXPECT_NE(std::string(info.setup_action_help).find("the BIOS backends under kestralon/generated/"), std::string::npos)
      << info.setup_action_help;
  // Force flag: "0" is off, "yes" is on.
  write_file(root / "kestralon/generated/SCPH1001_full.c", "x");
  write_file(root / "kestralon/generated/SCPH1001_dispatch.c", "SCPH1001_psx_bios_backend\n");
  for (const auto& [value, forced] : {std::pair<const char*, int>{"0", 0}, {"yes", 1}}) {
    ::setenv("KTEST_FORCE_SETUP", value, 1);
    ZelvarLauncherCGameInfo again{};
    kestralon_codegen_host_apply(&again, &kConfig);
    EXPECT_EQ(again.setup_forced, forced) << value;
  }
  EXPECT_FALSE(fs::exists(root / ".kestralon_last_generate"));
  ::unsetenv("KTEST_FORCE_SETUP");
  ::unsetenv("KTEST_PROJECT_ROOT");
}

TEST_F(CodegenHost, SettingsCopyNeverReplaces) {
  const fs::path root = work_ / "project";
  make_project(root);
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  write_file(root / "settings.toml", "volume = 50\n");
  const fs::path product = work_ / "build/product";
  fs::create_directories(product.parent_path());
  write_file(product.parent_path() / "settings.toml.setup.tmp", "stale");
  sync_project_settings_to_product(product.c_str());
  EXPECT_FALSE(fs::exists(product.parent_path() / "settings.toml"));
  fs::remove(product.parent_path() / "settings.toml.setup.tmp");
  sync_project_settings_to_product(product.c_str());
  EXPECT_EQ(read_file(product.parent_path() / "settings.toml"), "volume = 50\n");
  write_file(root / "settings.toml", "volume = 10\n");
  sync_project_settings_to_product(product.c_str());
  EXPECT_EQ(read_file(product.parent_path() / "settings.toml"), "volume = 50\n");
  // The product's own disc.cfg stands.
  write_file(root / "disc.cfg", "/project/disc.cue\n");
  write_file(product.parent_path() / "disc.cfg", "/own/disc.cue\n");
  persist_relaunch_sidecars(product.c_str(), nullptr);
  EXPECT_EQ(read_file(product.parent_path() / "disc.cfg"), "/own/disc.cue\n");
}

}  // namespace
