// The readiness receipt's tick: the environment is read once per process, so
// every case runs in a child process of its own.
#include "host/diagnostics/openxr_receipt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/host_test_util.h"
#include "widescreen/vr_facade.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` in a child with the given environment; its exit status (the
// number of failed checks) is the result.
template <typename F>
int in_child(const char* file, const char* slot, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts as the parent is: other tests may have ticked the
    // receipt already.
    openxr_ready_reset_for_tests();
    if (file) setenv("PSX_OPENXR_READY_FILE", file, 1); else unsetenv("PSX_OPENXR_READY_FILE");
    if (slot) setenv("PSX_LOAD_SLOT", slot, 1); else unsetenv("PSX_LOAD_SLOT");
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(OpenxrReceipt, WithoutVrOnlyAFailedLoadRequestIsPublished) {
  host_test::TempDir dir;
  const fs::path path = dir.path() / "ready.json";
  // No receipt wanted: nothing is created, whatever the load request.
  EXPECT_EQ(in_child(nullptr, "x", [] {
              for (int i = 0; i < 5; ++i) openxr_ready_report_tick(i);
              return 0;
            }),
            0);
  // A valid slot or no slot: the VR statistics stay empty in this build, so
  // the game never shows in a headset and nothing is published.
  for (const char* slot : {static_cast<const char*>(nullptr), "3"}) {
    EXPECT_EQ(in_child(path.c_str(), slot, [] {
                for (int i = 0; i < 5; ++i) openxr_ready_report_tick(i);
                return 0;
              }),
              0);
    EXPECT_FALSE(fs::exists(path)) << (slot ? slot : "(unset)");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ready.json"));
  // Slots the entry cannot load give ready 0 on the first tick.
  for (const char* slot : {"12", "-1", "3x", "x"}) {
    fs::remove(path);
    EXPECT_EQ(in_child(path.c_str(), slot, [] {
                openxr_ready_report_tick(7);
                return 0;
              }),
              0);
    ASSERT_TRUE(fs::exists(path)) << slot;
    const std::string text = slurp(path);
    EXPECT_EQ(text.back(), '\n');
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["schema"], 2);
    EXPECT_EQ(j["ready"], 0) << slot;
    EXPECT_EQ(j["error"], "state_load_request_invalid") << slot;
    EXPECT_EQ(j["frame"], 7);
    EXPECT_EQ(j["openxr"]["running"], 0);
    EXPECT_TRUE(j["savestate"].contains("last_op"));
  }
}

TEST(OpenxrReceipt, AnExistingPathIsRefusedAndLeftAlone) {
  host_test::TempDir dir;
  const fs::path file = dir.path() / "old.json";
  host_test::write_file(file, "old receipt\n");
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  for (const fs::path& p : {file, folder}) {
    testing::internal::CaptureStderr();
    in_child(p.c_str(), "x", [] {
      for (int i = 0; i < 3; ++i) openxr_ready_report_tick(i);
      return 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestralon: refusing existing OpenXR readiness path '" + p.string() + "'\n");
  }
  EXPECT_EQ(slurp(file), "old receipt\n");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

// A write into a missing folder fails with a message, is not retried within a
// second, and succeeds once the folder exists.
TEST(OpenxrReceipt, AFailedWriteIsRetriedAfterASecond) {
  host_test::TempDir dir;
  const fs::path folder = dir.path() / "later";
  const fs::path path = folder / "ready.json";
  const fs::path log = dir.path() / "err.txt";
  const std::string folder_s = folder.string(), log_s = log.string();
  EXPECT_EQ(in_child(path.c_str(), "x", [&] {
              if (!freopen(log_s.c_str(), "w", stderr)) return 50;
              openxr_ready_report_tick(1);
              openxr_ready_report_tick(2);
              fflush(stderr);
              fs::create_directory(folder_s);
              openxr_ready_report_tick(3);  // still inside the retry delay
              int failed = fs::exists(folder_s + "/ready.json") ? 1 : 0;
              std::this_thread::sleep_for(std::chrono::milliseconds(1100));
              openxr_ready_report_tick(4);
              failed += fs::exists(folder_s + "/ready.json") ? 0 : 1;
              return failed;
            }),
            0);
  const std::string err = slurp(log);
  const std::string line = "kestralon: cannot publish OpenXR startup receipt '" + path.string() + "': ";
  EXPECT_EQ(err.find(line), 0u) << err;
  EXPECT_EQ(err.find(line, 1), std::string::npos) << "retried within a second: " << err;
  EXPECT_EQ(nlohmann::json::parse(slurp(path))["frame"], 4);
}

namespace {

// A VR session standing in for a runtime behind the facade: its statistics
// are whatever the test sets.
PsxOpenxrStats g_vr{};
const PsxOpenxrBackend kVr = {
    [](PsxOpenxrStats* st) {
      st->compiled = 1;
      st->enabled = g_vr.enabled;
      st->running = g_vr.running;
      st->session_generation = g_vr.session_generation;
      st->submitted_session_generation = g_vr.submitted_session_generation;
      st->submitted = g_vr.submitted;
    },
    [](uint32_t, uint32_t, double) { return 0; },
    [](double, double, double) { return 0; },
    [](int, PsxOpenxrCopyFn) { return 0; },
    [](uint64_t) {},
    [](const void*) {},
};

}  // namespace

// Without a load to wait for, the receipt says ready once the running
// session has submitted a frame of its own generation; a new session is
// reported again only after it submits too.
TEST(OpenxrReceipt, ASessionIsReadyOnceItSubmitsAFrame) {
  host_test::TempDir dir;
  const fs::path path = dir.path() / "ready.json";
  const std::string p = path.string();
  EXPECT_EQ(in_child(p.c_str(), nullptr,
                     [&p] {
                       int failed = 0;
                       psx_openxr_backend_install(&kVr);
                       const auto ready_of = [&p]() -> nlohmann::json {
                         if (!fs::exists(p)) return nullptr;
                         return nlohmann::json::parse(slurp(p));
                       };
                       openxr_ready_report_tick(1);  // no session
                       g_vr.enabled = g_vr.running = 1;
                       g_vr.session_generation = 1;
                       openxr_ready_report_tick(2);  // running, nothing submitted
                       failed += fs::exists(p) ? 1 : 0;
                       g_vr.submitted = 1;
                       g_vr.submitted_session_generation = 1;
                       openxr_ready_report_tick(3);
                       nlohmann::json j = ready_of();
                       failed += j.is_object() && j["ready"] == 1 && j["error"] == "" && j["frame"] == 3 &&
                                         j["openxr"]["session_generation"] == 1 && j["openxr"]["submitted"] == 1
                                     ? 0
                                     : 10;
                       // A second session: the receipt stays as it was until it submits.
                       g_vr.session_generation = 2;
                       openxr_ready_report_tick(4);
                       j = ready_of();
                       failed += j.is_object() && j["frame"] == 3 ? 0 : 100;
                       g_vr.submitted = 2;
                       g_vr.submitted_session_generation = 2;
                       openxr_ready_report_tick(5);
                       j = ready_of();
                       failed += j.is_object() && j["ready"] == 1 && j["frame"] == 5 &&
                                         j["openxr"]["session_generation"] == 2
                                     ? 0
                                     : 50;
                       psx_openxr_backend_install(nullptr);
                       return failed;
                     }),
            0);
}

// The execution generation is 64 bits wide: it counts on past 2^32 - 1, and
// only a wrap of the whole counter skips 0.
TEST(OpenxrReceipt, TheExecutionGenerationCountsPast32Bits) {
  const uint64_t kept = g_openxr_ready_execution_generation;
  g_openxr_ready_execution_generation = 0xFFFFFFFFull;
  openxr_ready_next_generation();
  EXPECT_EQ(g_openxr_ready_execution_generation, 0x100000000ull);
  g_openxr_ready_execution_generation = ~0ull;
  openxr_ready_next_generation();
  EXPECT_EQ(g_openxr_ready_execution_generation, 1u);
  g_openxr_ready_execution_generation = kept;
}
