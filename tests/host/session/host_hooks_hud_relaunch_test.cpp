// The HUD draw callback, disc operations, self-relaunch and Windows
// command-line quoting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/session/host_hooks_hud_relaunch.h"
#include "support/test_files.h"

namespace {

std::string quote(const char* a) {
  const size_t n = psx_win_cmdline_quote(a, nullptr, 0);
  std::string out(n + 1, '\0');
  EXPECT_EQ(psx_win_cmdline_quote(a, out.data(), out.size()), n);
  out.resize(n);
  return out;
}

TEST(WinCmdline, QuotingRules) {
  EXPECT_EQ(quote("ab"), "ab");
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(quote("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(quote("x\\\\\"y"), "\"x\\\\\\\\\\\"y\"");
  EXPECT_EQ(quote("c:\\dir\\f"), "c:\\dir\\f");
  // A short buffer takes what fits, the length is the whole.
  char small[4];
  EXPECT_EQ(psx_win_cmdline_quote("a b c", small, sizeof small), 7u);
  EXPECT_STREQ(small, "\"a ");
  char* none = psx_win_cmdline_join(0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  std::free(none);
}

// Arguments with blanks and backslashes are quoted the way Python's
// subprocess.list2cmdline quotes them.
TEST(WinCmdline, AgreesWithPythonForBlanksAndBackslashes) {
  const std::vector<std::string> args = {"C:\\Program Files\\Game",
                                         "a b\\",
                                         "a b\\\\",
                                         "trailing slash\\\\\\",
                                         "mid \\\\ backslashes",
                                         "quote \\\"inside",
                                         "tab\there",
                                         "",
                                         "plain\\path"};
  test_files::TempDir dir("cmdline");
  const auto list = dir / "args.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& a : args) out << a << '\n';
  }
  const auto script = dir / "q.py";
  test_files::write_file(script,
                         "import subprocess, sys\n"
                         "args = open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]\n"
                         "out = open(sys.argv[2], 'w', encoding='utf-8', newline='\\n')\n"
                         "for a in args: out.write(subprocess.list2cmdline([a]) + '\\n')\n"
                         "out.write(subprocess.list2cmdline(args) + '\\n')\n");
  const auto result = dir / "out.txt";
  const std::string cmd =
      std::string(KESTRALON_PYTHON) + " " + script.string() + " " + list.string() + " " + result.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(result);
  std::vector<const char*> argv;
  for (const auto& a : args) {
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(quote(a.c_str()), line) << a;
    argv.push_back(a.c_str());
  }
  std::string joined_py;
  std::getline(in, joined_py);
  char* joined = psx_win_cmdline_join(static_cast<int>(argv.size()), argv.data());
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::string(joined), joined_py);
  std::free(joined);
}

// Run in the relaunched copy of this test program: writes the arguments it
// was started with.
TEST(SelfRelaunchProbe, WritesItsArguments) {
  const char* out = std::getenv("KESTRALON_RELAUNCH_PROBE_OUT");
  if (!out) return;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::ofstream(out, std::ios::binary) << args;
}

TEST(SelfRelaunch, PassesTheArgumentsAndTwoExtras) {
  test_files::TempDir dir("relaunch");
  const std::string out = (dir / "args.bin").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("KESTRALON_RELAUNCH_PROBE_OUT", out.c_str(), 1);
    char self[] = "host_tests";
    char filter[] = "--gtest_filter=SelfRelaunchProbe.*";
    char* argv[] = {self, filter, nullptr};
    const char* extra[] = {"--extra one", "two"};
    psx_relaunch_self_with(2, argv, extra, 2);
    _exit(97);  // only when the re-execution failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string args = test_files::read_file(out);
  static const char kExpected[] = "host_tests\0--gtest_filter=SelfRelaunchProbe.*\0--extra one\0two\0";
  EXPECT_EQ(args, std::string(kExpected, sizeof kExpected - 1));
  // A null argv does nothing.
  psx_relaunch_self_with(0, nullptr, nullptr, 0);
}

int s_hud_calls = 0;
void hud(int w, int h, void* user) {
  s_hud_calls += w * h == 6 ? 1 : 0;
  *static_cast<int*>(user) += 1;
}

TEST(HudDraw, CallbackRunsWithItsUserPointerAndIsReplaced) {
  int seen = 0;
  psx_host_set_hud_draw_cb(hud, &seen);
  psx_host_hud_draw(2, 3);
  psx_host_hud_draw(0, 3);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(s_hud_calls, 1);
  // Replacing it while another thread draws: the setter returns only when no
  // draw runs the old pair.
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop) psx_host_hud_draw(2, 3);
  });
  int other = 0;
  for (int i = 0; i < 100; ++i) {
    psx_host_set_hud_draw_cb(hud, &other);
    psx_host_set_hud_draw_cb(hud, &seen);
  }
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  const int after = seen + other;
  stop = true;
  drawer.join();
  EXPECT_EQ(seen + other, after) << "no draw ran after the callback was removed";
  int ops = 0;
  psx_menu_set_disc_ops(&ops);
  EXPECT_EQ(psx_menu_disc_ops(), &ops);
  psx_menu_set_disc_ops(nullptr);
}

}  // namespace
