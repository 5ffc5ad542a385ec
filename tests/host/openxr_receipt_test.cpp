// The readiness receipt's tick: the environment is read once per process, so
// every case runs in a child process of its own.
#include "host/openxr_receipt.h"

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

#include "host_test_util.h"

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
