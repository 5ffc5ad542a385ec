// Sound as a user meets it in the kestralon executable (its test flavour,
// which boots our tone program as the BIOS): the program uploads a 440 Hz
// sine by DMA, keys it on and loops; SDL's disk audio driver records what the
// audio device plays, and sox measures it. Queue mode plays the frames as
// they are; ring mode resamples them with a rate correction of up to 0.5 %.
// The device plays in real time: on a machine too busy to run the guest at
// full speed for a moment the sound has a gap, which sox reads as a higher
// pitch, so a run is tried up to three times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/host_test_util.h"
#include "support/sox_stat.h"

namespace fs = std::filesystem;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;

namespace {

class AudioExe : public ::testing::Test {
 protected:
  AudioExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
    fs::create_directories(install_.path() / "assets");
    fs::copy_file(bin / "assets" / "kestralon.png", install_.path() / "assets" / "kestralon.png");
  }
  // Runs the tone program for three seconds with the device recorded into
  // out.raw in the working folder.
  RunResult run_tone(const std::string& window_option, bool queue_mode) {
    std::map<std::string, std::string> env = {
        {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "out.raw"}, {"PSX_EXIT_AFTER_MS", "3000"}};
    env["KESTRALON_AUDIO_LEGACY"] = queue_mode ? "1" : "0";
    const std::string rom = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/tone.rom";
    return run_program(install_.path() / "kestralon",
                       {"--data-dir", (work_.path() / "data").string(), window_option, "--no-launcher", "--bios", rom},
                       work_.path(), env);
  }
  std::string out_raw() const { return (work_.path() / "out.raw").string(); }
  // Runs the tone up to three times until sox measures it within `tolerance`
  // of 440 Hz; what sox said of the last run.
  std::string measure(bool queue_mode, double tolerance, std::string* log) {
    std::string stat;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::filesystem::remove(out_raw());
      const RunResult r = run_tone("--hidden-window", queue_mode);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (!fs::exists(out_raw())) {
        *log += "attempt " + std::to_string(attempt) + ": no recording\n" + r.err;
        continue;
      }
      stat = sox_stat::stat_raw_stereo(out_raw());
      const double f = sox_stat::rough_frequency(stat);
      *log += "attempt " + std::to_string(attempt) + ": " + std::to_string(f) + " Hz\n";
      if (std::fabs(f - 440.0) <= tolerance) break;
    }
    return stat;
  }
  TempDir install_;
  TempDir work_;
};

TEST_F(AudioExe, QueueModePlaysTheToneAt440Hz) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  std::string log;
  const std::string stat = measure(true, 2.0, &log);
  EXPECT_NEAR(sox_stat::rough_frequency(stat), 440.0, 2.0) << log << stat;
  EXPECT_GT(sox_stat::value(stat, "Maximum amplitude:"), 0.2) << stat;
  EXPECT_GT(sox_stat::value(stat, "Length (seconds):"), 1.5) << stat;
}

TEST_F(AudioExe, RingModePlaysTheToneAt440Hz) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  std::string log;
  const std::string stat = measure(false, 5.0, &log);
  EXPECT_NEAR(sox_stat::rough_frequency(stat), 440.0, 5.0) << log << stat;
  EXPECT_GT(sox_stat::value(stat, "Maximum amplitude:"), 0.2) << stat;
}

TEST_F(AudioExe, AHeadlessRunOpensNoAudioDevice) {
  const RunResult r = run_tone("--headless", true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kestralon: headless frontend enabled"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out_raw())) << "the disk driver was never opened";
}

}  // namespace
