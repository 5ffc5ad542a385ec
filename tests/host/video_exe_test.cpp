// The game window and the host frame as a user meets them in the kestralon
// executable (its test flavour, which boots our guest programs as the BIOS):
// a window under the test X server (or none), the timed exit and the frame
// report, and the refusal when SDL has no video driver. How fast frames come
// depends on the machine: these tests check what is reported, not the rate.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "private_x_server.h"
#include "video_test_util.h"

namespace fs = std::filesystem;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;

namespace {

class VideoExe : public ::testing::Test {
 protected:
  VideoExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
    fs::create_directories(install_.path() / "assets");
    fs::copy_file(bin / "assets" / "kestralon.png", install_.path() / "assets" / "kestralon.png");
  }
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> all = {"--data-dir", (work_.path() / "data").string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(install_.path() / "kestralon", all, work_.path(), env);
  }
  static std::string rom(const char* name) {
    return std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + name + ".rom";
  }
  // The frame report lines ("kestralon: frames=N ... key=V ...") and their
  // values for one key.
  static std::vector<double> values(const std::string& text, const std::string& key) {
    std::vector<double> out;
    const std::regex re("kestralon: frames=[0-9]+ .*\\b" + key + "=([0-9.]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
      out.push_back(std::stod((*it)[1].str()));
    return out;
  }
  TempDir install_;
  TempDir work_;
};

TEST_F(VideoExe, NoVideoDriverRefusesTheStart) {
  const RunResult r = run({"--no-launcher", "--bios", rom("colour_bars_forever")}, {{"SDL_VIDEODRIVER", "none"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kestralon: start refused (video_init)"), std::string::npos) << r.err;
}

TEST_F(VideoExe, HiddenWindowReportsFramesAndExitsOnTime) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  const RunResult r = run({"--hidden-window", "--no-launcher", "--bios", rom("colour_bars_irq")},
                          {{"PSX_EXIT_AFTER_MS", "3000"}, {"PSX_FRAME_REPORT_MS", "1000"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kestralon runtime: executing from PC=0xBFC00000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kestralon: will exit after 3000 ms (PSX_EXIT_AFTER_MS)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kestralon: PSX_EXIT_AFTER_MS reached, exiting"), std::string::npos) << r.out;
  // A window presents: the cadence line names the display's vsync.
  EXPECT_NE(r.out.find("present cadence: "), std::string::npos) << r.out;
  // About one report a second, each with a frame count and rates.
  const std::vector<double> fps = values(r.out, "fps");
  EXPECT_GE(fps.size(), 2u) << r.out;
  for (double v : fps) EXPECT_GT(v, 0.0) << r.out;
}

TEST_F(VideoExe, HeadlessFramesAreNotPacedAndNothingIsPresented) {
  const RunResult r = run({"--headless", "--no-launcher", "--bios", rom("colour_bars_irq")},
                          {{"PSX_EXIT_AFTER_MS", "3000"}, {"PSX_FRAME_REPORT_MS", "1000"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kestralon: headless frontend enabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kestralon: PSX_EXIT_AFTER_MS reached, exiting"), std::string::npos) << r.out;
  // No window, so no display vsync; frames are neither paced nor presented.
  EXPECT_EQ(r.out.find("present cadence: driver vsync"), std::string::npos);
  EXPECT_FALSE(values(r.out, "avg_fps").empty()) << r.out;
  EXPECT_EQ(r.err.find("SDL_Init failed"), std::string::npos) << r.err;
}

// How many of the picture's sample points a screenshot shows wrongly; -1
// when the picture is not on the screen at all.
int wrong_points(const fs::path& shot) {
  int w = 0, h = 0, n = 0;
  unsigned char* rgb = stbi_load(shot.c_str(), &w, &h, &n, 3);
  if (!rgb) return -1;
  // Find the window: the white bar's top-left corner on the screen.
  int x0 = -1, y0 = -1;
  for (int y = 0; y < h && x0 < 0; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        x0 = x;
        y0 = y;
        break;
      }
    }
  if (x0 < 0) {
    stbi_image_free(rgb);
    return -1;
  }
  // 224 lines fill 448 of the 480 logical lines: the picture is 14/15 as
  // tall as the window and as wide as it (4:3).
  // The white bar ends where yellow (no blue) begins; it is 40 guest pixels
  // wide, which gives the window's scale.
  int x1 = x0;
  while (x1 + 1 < w && rgb[(static_cast<size_t>(y0) * w + x1 + 1) * 3 + 2] != 0) ++x1;
  const double scale = (x1 - x0 + 1) / 40.0;
  int bad = 0;
  for (int py = 4; py < 224; py += 11)
    for (int px = 3; px < 320; px += 9) {
      const int x = x0 + static_cast<int>((px + 0.5) * scale);
      const int y = y0 + static_cast<int>((py + 0.5) * scale);
      if (x >= w || y >= h) continue;
      const unsigned char* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
      const uint32_t got = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
      if (host_test::argb_distance(got, host_test::expected_argb(px, py)) > 8) ++bad;
    }
  stbi_image_free(rgb);
  return bad;
}

TEST_F(VideoExe, TheGuestsPictureIsShownInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  if (std::system("command -v import >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
  // The screen is read back: a server of its own keeps other tests' windows
  // off it. The program runs while the screen is read again and again until
  // the picture is there (a loaded machine may take a while to show it); a
  // terminate signal then ends it as an ordinary exit.
  host_test::PrivateXServer server;
  ASSERT_TRUE(server.ok());
  const fs::path shot = work_.path() / "screen.png";
  const std::string exe = (install_.path() / "kestralon").string();
  const std::string bios = rom("colour_bars_forever");
  const std::string out = (work_.path() / "out.txt").string();
  const std::string err = (work_.path() / "err.txt").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work_.path().c_str()) != 0 || !freopen(out.c_str(), "w", stdout) ||
        !freopen(err.c_str(), "w", stderr))
      _exit(127);
    setenv("PSX_EXIT_AFTER_MS", "120000", 1);  // a bound should the test die
    // The software presenter's letterbox (OpenGL fills the 4:3 fit with the
    // displayed lines; tests/demo checks its window).
    execl(exe.c_str(), exe.c_str(), "--data-dir", "data", "--no-launcher", "--windowed", "--renderer", "software",
          "--bios", bios.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string grab = "timeout 20 import -window root '" + shot.string() + "' 2>/dev/null";
  int bad = -1;
  for (int attempt = 0; attempt < 240 && bad != 0; ++attempt) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) break;  // ended early: reported below
    usleep(250 * 1000);
    if (std::system(grab.c_str()) == 0) bad = wrong_points(shot);
  }
  kill(pid, SIGTERM);
  // The program ends within a frame of the signal; a hang is reported, not
  // waited out.
  int wstatus = 0;
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    if (!ended) usleep(50 * 1000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  const std::string err_text = host_test::read_file(err);
  EXPECT_TRUE(ended) << "the program did not end on the terminate signal";
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << err_text;
  ASSERT_NE(bad, -1) << "no picture on the screen\n" << err_text;
  EXPECT_EQ(bad, 0);
}

}  // namespace
