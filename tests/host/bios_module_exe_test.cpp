// The program with a retail BIOS image that no back end of the build owns:
// the test flavour (whose bundled back end makes module building possible)
// compiles it once into a BIOS module beside the executable and boots
// through it; the shipped program, the first-run setup host, refuses it.
// Our self-test ROM forged to SCPH-1001's CRC-32 stands in for the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;

namespace {

const std::string kForgedRom = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.crc37157331.rom";
const std::string kModuleRel = "cache/bios/linux-x64/bm3_68ad6057_f0/SCPH1001_37157331.so";

class BiosModuleExe : public ::testing::Test {
 protected:
  BiosModuleExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    fs::create_symlink(KESTRALON_EXE, install_.path() / "kestralon-shipped");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
  }
  // The toolchain folder beside the executables: the build's, or (with_gcc
  // false) one without compiler.txt.
  void add_toolchain(bool with_gcc = true) {
    if (with_gcc) {
      fs::create_symlink(KESTRALON_TOOLCHAIN_DIR, install_.path() / "overlay_toolchain");
      return;
    }
    const fs::path tc = install_.path() / "overlay_toolchain";
    fs::create_directory(tc);
    for (const char* name : {"python", "tcc", "bios_module_build.py", "kestralon-bios", "SCPH1001.toml"})
      fs::create_symlink(fs::path(KESTRALON_TOOLCHAIN_DIR) / name, tc / name);
  }
  RunResult run(const char* program, const std::string& bios, const std::map<std::string, std::string>& env = {}) {
    fs::remove(work_.path() / "psx_crash.txt");
    return run_program(install_.path() / program,
                       {"--data-dir", (work_.path() / "data").string(), "--headless", "--no-launcher", "--bios", bios},
                       work_.path(), env);
  }
  std::string module() const { return (install_.path() / kModuleRel).string(); }
  std::string crash() const { return read_file(work_.path() / "psx_crash.txt"); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TempDir install_;
  TempDir work_;
};

TEST_F(BiosModuleExe, TheFirstRunBuildsTheModuleAndLaterRunsLoadIt) {
  add_toolchain();
  const RunResult first = run("kestralon", kForgedRom);
  EXPECT_TRUE(has(first.err,
                  "Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled from your own "
                  "image now. This happens once and can take a minute; the game starts when it finishes.\n"))
      << first.err;
  EXPECT_TRUE(has(first.out, "psx_bios_module: building SCPH1001 backend from " + kForgedRom +
                                 " with gcc (one-time; this can take a while)\n"))
      << first.out;
  EXPECT_TRUE(has(first.out, "PSX_BIOS_MODULE_PUBLISHED "));
  EXPECT_TRUE(has(first.out, "psx_bios_module: loaded " + module() + " (SCPH-1001, CRC 37157331)\n")) << first.out;
  EXPECT_TRUE(has(first.out, "image=SCPH-1001")) << first.out;
  EXPECT_TRUE(fs::is_regular_file(module()));
  // The self-test's pass: BREAK code 1, which halts with status 1.
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(crash().rfind("BREAK @ PC=", 0), 0u);
  EXPECT_TRUE(has(crash(), "code=0x00001")) << crash();

  const RunResult second = run("kestralon", kForgedRom);
  EXPECT_FALSE(has(second.out, "building")) << second.out;
  EXPECT_FALSE(has(second.err, "Preparing your BIOS")) << second.err;
  EXPECT_TRUE(has(second.out, "psx_bios_module: loaded " + module() + " (SCPH-1001, CRC 37157331)\n"));
  EXPECT_TRUE(has(crash(), "code=0x00001")) << crash();
}

TEST_F(BiosModuleExe, WithOnlyTccTheSameModuleIsBuilt) {
  add_toolchain(false);
  TempDir empty_path;  // no gcc, cc or clang on the search path
  const RunResult r = run("kestralon", kForgedRom, {{"PATH", empty_path.path().string()}});
  EXPECT_TRUE(has(r.out, "psx_bios_module: building SCPH1001 backend from " + kForgedRom +
                             " with tcc (one-time; this can take a while)\n"))
      << r.out << r.err;
  EXPECT_TRUE(has(r.out, "psx_bios_module: loaded " + module() + " (SCPH-1001, CRC 37157331)\n")) << r.out;
  EXPECT_TRUE(has(crash(), "code=0x00001")) << crash();
}

TEST_F(BiosModuleExe, ABiosNameAShellWouldRunIsOnlyAName) {
  add_toolchain();
  const fs::path bios = work_.path() / "a$(touch x)\".bin";
  fs::copy_file(kForgedRom, bios);
  const RunResult r = run("kestralon", bios.string());
  EXPECT_TRUE(has(r.out, "psx_bios_module: loaded " + module() + " (SCPH-1001, CRC 37157331)\n")) << r.out << r.err;
  EXPECT_TRUE(has(crash(), "code=0x00001")) << crash();
  EXPECT_FALSE(fs::exists(work_.path() / "x"));
  EXPECT_FALSE(fs::exists(install_.path() / "x"));
}

TEST_F(BiosModuleExe, TheSetupHostRefusesToBuildOne) {
  add_toolchain();
  const RunResult r = run("kestralon-shipped", kForgedRom);
  EXPECT_EQ(r.status, 1);
  // The setup host links no back end, so it does not even look at the
  // image: it says what it is and refuses the start as the setup program.
  EXPECT_TRUE(has(r.err, "Setup host \xE2\x80\x94 finish Generate & rebuild: This executable is the first-run setup "
                         "host (no game/BIOS code linked)."))
      << r.err;
  EXPECT_TRUE(has(r.err, "kestralon: start refused (setup_program)\n")) << r.err;
  EXPECT_FALSE(has(r.err, "Preparing your BIOS"));
  EXPECT_FALSE(fs::exists(install_.path() / "cache"));
}

}  // namespace
