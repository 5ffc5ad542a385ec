// Sound as a user meets it in the kestralon executable (its test flavour,
// which boots our tone program as the BIOS): the program uploads a 440 Hz
// sine by DMA, keys it on and loops; SDL's disk audio driver records what the
// audio device plays. Queue mode plays the frames as they are; ring mode
// resamples them with a rate correction of up to 0.5 %. The device plays in
// real time, so on a busy machine the recording has gaps wherever the guest
// fell behind: the pitch is measured period by period from the recorded
// samples (tone_pitch.h), which gaps do not move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/host_test_util.h"
#include "support/tone_pitch.h"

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
  // One recorded run of the tone, measured from its samples.
  tone_pitch::Pitch measure(bool queue_mode, std::string* log) {
    const RunResult r = run_tone("--hidden-window", queue_mode);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    *log = r.err;
    return tone_pitch::measure(tone_pitch::read_raw_stereo(out_raw()));
  }
  TempDir install_;
  TempDir work_;
};

TEST_F(AudioExe, QueueModePlaysTheToneAt440Hz) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  std::string log;
  const tone_pitch::Pitch p = measure(true, &log);
  // The tone program loops 88 periods in 8,820 samples at pitch 0x1000: 440 Hz
  // exactly, played as it is.
  EXPECT_NEAR(p.hz, 440.0, 0.5) << tone_pitch::describe(p) << log;
  EXPECT_GT(p.peak, 6553) << tone_pitch::describe(p);
  EXPECT_GT(p.periods, 440u) << "at least a second of tone: " << tone_pitch::describe(p);
}

TEST_F(AudioExe, RingModePlaysTheToneAt440Hz) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  std::string log;
  const tone_pitch::Pitch p = measure(false, &log);
  // The rate correction may move the pitch by up to 0.5 % (2.2 Hz).
  EXPECT_NEAR(p.hz, 440.0, 2.5) << tone_pitch::describe(p) << log;
  EXPECT_GT(p.peak, 6553) << tone_pitch::describe(p);
}

TEST_F(AudioExe, NoAudioDeviceLeavesTheGameSilentAndSaysWhy) {
  // The disk driver cannot create its file in a folder that does not exist,
  // so the device does not open: the game runs on without sound and one
  // line gives SDL's reason.
  const std::string rom = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/tone.rom";
  const RunResult r = run_program(install_.path() / "kestralon",
                                  {"--data-dir", (work_.path() / "data").string(), "--hidden-window",
                                   "--no-launcher", "--bios", rom},
                                  work_.path(),
                                  {{"SDL_AUDIODRIVER", "disk"},
                                   {"SDL_DISKAUDIOFILE", (work_.path() / "missing" / "out.raw").string()},
                                   {"PSX_EXIT_AFTER_MS", "500"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string line = "kestralon: no audio device opened (";
  const size_t at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string rest = r.err.substr(at + line.size(), r.err.find('\n', at) - at - line.size());
  EXPECT_NE(rest.find("); the game runs silent"), std::string::npos) << rest;
  EXPECT_GT(rest.find(')'), 0u) << "SDL's reason is named: " << rest;
  EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "said once: " << r.err;
}

TEST_F(AudioExe, AHeadlessRunOpensNoAudioDevice) {
  const RunResult r = run_tone("--headless", true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kestralon: headless frontend enabled"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out_raw())) << "the disk driver was never opened";
}

}  // namespace
