// The browser opener with fake openers on PATH: order, forms, failures,
// the two-second judgement and the environment a bundle hands on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "net/lobby/znet_open_url.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

// Runs znet_open_url against shell scripts that stand in for browser openers, in a PATH cut down
// to one scratch directory, so that a test decides which openers exist and how each one ends. The
// scripts append to a log in that directory, and the tests read order, arguments and completion
// from it, beside the return value and captured stderr. The directory is made in SetUp, so
// opener() and log() depend on it, and TearDown puts PATH back for the tests that follow.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rig::scratch_dir(std::string("open-url-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir_.c_str(), 1);
    // Cleared so that a host running under WSL or from a bundle does not change which opener is
    // tried or what it inherits.
    for (const char* v : {"WSL_INTEROP", "APPIMAGE", "APPDIR", "ZELVAR_HOST_LD_LIBRARY_PATH"}) ::unsetenv(v);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* v : {"WSL_INTEROP", "APPIMAGE", "APPDIR", "ZELVAR_HOST_LD_LIBRARY_PATH", "LD_PRELOAD",
                          "PYTHONPATH", "QT_PLUGIN_PATH"})
      ::unsetenv(v);
  }
  // A fake opener that logs its name and arguments, sleeps, then exits.
  void opener(const std::string& name, int status, double sleep_s = 0, bool dump_env = false) {
    const std::string path = dir_ + "/" + name;
    // Mode "w" replaces an earlier script of the same name, which lets a test change an opener's
    // behaviour halfway through.
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\necho \"%s $*\" >> '%s/log'\n", name.c_str(), dir_.c_str());
    if (dump_env) std::fprintf(f, "/usr/bin/env > '%s/env'\n", dir_.c_str());
    // The tools are named by absolute path because the script inherits the reduced PATH.
    if (sleep_s > 0) std::fprintf(f, "/bin/sleep %.1f\n", sleep_s);
    // Written last, so "done" in the log means that the sleep and the environment dump are over.
    std::fprintf(f, "echo \"%s done\" >> '%s/log'\nexit %d\n", name.c_str(), dir_.c_str(), status);
    std::fclose(f);
    ::chmod(path.c_str(), 0755);
  }
  std::string log() { return rig::read_file(dir_ + "/log"); }
  std::string dir_, saved_path_;
};

TEST_F(OpenUrl, RefusesOtherSchemes) {
  opener("xdg-open", 0);
  testing::internal::CaptureStderr();
  for (const char* url : {"HTTPS://example.invalid/", "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(znet_open_url(url), 0) << url;
  EXPECT_EQ(znet_open_url(nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing to open a non-http(s) URL"), std::string::npos);
  // The fake xdg-open would have logged itself, so an empty log shows that nothing was started.
  EXPECT_EQ(log(), "");
}

TEST_F(OpenUrl, OrderAndForms) {
  opener("xdg-open", 3);
  opener("gio", 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(znet_open_url("https://a.invalid/x"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("znet_account: xdg-open failed; trying another browser opener"), std::string::npos);
  // A return of 1 does not promise that gio has finished writing, so wait for its last line before
  // searching the log.
  rig::wait_for([&] { return log().find("gio done") != std::string::npos; }, 10);
  EXPECT_NE(log().find("xdg-open https://a.invalid/x\n"), std::string::npos);
  EXPECT_NE(log().find("gio open https://a.invalid/x\n"), std::string::npos);
}

TEST_F(OpenUrl, NothingFound) {
  ::setenv("PATH", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(znet_open_url("http://a.invalid/login"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not launch a browser; visit:\n  http://a.invalid/login"),
            std::string::npos);
}

TEST_F(OpenUrl, SlowOpenerCountsAsStarted) {
  opener("xdg-open", 0, 3.0);
  // Three seconds of sleep outlast the two-second judgement, so the exit status is not yet known
  // here.
  EXPECT_EQ(znet_open_url("https://a.invalid/"), 1);
  EXPECT_EQ(log().find("done"), std::string::npos);  // judged before it ended
  // One that fails after a second counts as failed.
  opener("xdg-open", 3, 1.0);
  EXPECT_EQ(znet_open_url("https://a.invalid/"), 0);
}

TEST_F(OpenUrl, WslTriesWslviewFirstAndOnce) {
  ::setenv("WSL_INTEROP", "/run/WSL/1_interop", 1);
  opener("wslview", 0);
  opener("xdg-open", 0);
  EXPECT_EQ(znet_open_url("https://a.invalid/"), 1);
  EXPECT_EQ(log().find("xdg-open"), std::string::npos);
  opener("wslview", 1);
  opener("xdg-open", 1);
  opener("gio", 1);
  opener("sensible-browser", 1);
  ::unlink((dir_ + "/log").c_str());
  EXPECT_EQ(znet_open_url("https://a.invalid/"), 0);
  const std::string l = log();
  // First and last match coincide only if wslview was started once; "wslview done" does not match
  // this text.
  EXPECT_EQ(l.find("wslview https"), l.rfind("wslview https"));
  EXPECT_LT(l.find("wslview"), l.find("xdg-open"));
  EXPECT_LT(l.find("xdg-open"), l.find("gio"));
  EXPECT_LT(l.find("gio"), l.find("sensible-browser"));
}

TEST_F(OpenUrl, BundleEnvironment) {
  opener("xdg-open", 0, 0, true);
  ::setenv("APPIMAGE", "/tmp/x.AppImage", 1);
  ::setenv("APPDIR", "/tmp/x", 1);
  ::setenv("LD_PRELOAD", "/tmp/x/lib.so", 1);
  ::setenv("PYTHONPATH", "/tmp/x/py", 1);
  ::setenv("QT_PLUGIN_PATH", "/tmp/x/qt", 1);
  ::setenv("ZELVAR_HOST_LD_LIBRARY_PATH", "/host/lib", 1);
  EXPECT_EQ(znet_open_url("https://a.invalid/"), 1);
  rig::wait_for([&] { return log().find("done") != std::string::npos; }, 10);
  // The added newline lets the first variable match "\nNAME=" too, which ties each name to the
  // start of a line.
  const std::string env = "\n" + rig::read_file(dir_ + "/env");
  for (const char* gone : {"LD_PRELOAD=", "APPDIR=", "PYTHONPATH=", "QT_PLUGIN_PATH=", "APPIMAGE=",
                           "ZELVAR_HOST_LD_LIBRARY_PATH="})
    EXPECT_EQ(env.find(std::string("\n") + gone), std::string::npos) << gone;
  // This search has no leading newline, so it relies on the loop above having shown that
  // ZELVAR_HOST_LD_LIBRARY_PATH, which ends in the same text, is gone.
  EXPECT_NE(env.find("LD_LIBRARY_PATH=/host/lib\n"), std::string::npos);
}

}  // namespace
