#pragma once
// A BIOS module test: a fresh base folder with the real toolchain folder
// beside it, the core links installed, and the test back end registered as
// the bundled one (so modules can be built), with build progress recorded.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "host/wiring/core_links.h"
#include "host/host_test_util.h"
#include "support/test_bios_host.h"

namespace bios_module_test {

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::write_file;

inline const std::string kGuestDir = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/";
inline const std::string kToolchain = KESTRALON_TOOLCHAIN_DIR;
inline const std::string kFixtures = KESTRALON_BIOS_FIXTURE_DIR;
inline const std::string kModuleRel = "cache/bios/linux-x64/bm3_68ad6057_f0/SCPH1001_37157331.so";

// ---- Images forged to a CRC-32 ------------------------------------------------------

inline uint32_t crc_table(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

// `size` bytes of `fill` whose last four bytes make the CRC-32 `crc`.
inline std::string forged(std::size_t size, uint32_t crc, char fill = 'k') {
  std::string bytes(size, fill);
  uint32_t state = 0xFFFFFFFFu;
  for (std::size_t i = 0; i + 4 < size; ++i)
    state = (state >> 8) ^ crc_table((state ^ static_cast<uint8_t>(bytes[i])) & 0xFF);
  uint32_t by_top[256];
  for (uint32_t i = 0; i < 256; ++i) by_top[crc_table(i) >> 24] = i;
  uint32_t s = crc ^ 0xFFFFFFFFu, idx[4];
  for (int k = 3; k >= 0; --k) {
    idx[k] = by_top[s >> 24];
    s = (s ^ crc_table(idx[k])) << 8;
  }
  for (int k = 0; k < 4; ++k) {
    bytes[size - 4 + k] = static_cast<char>((state ^ idx[k]) & 0xFF);
    state = (state >> 8) ^ crc_table(idx[k]);
  }
  return bytes;
}

// ---- The fixture ---------------------------------------------------------------------------

struct Progress {
  std::string text;
  float fraction;
};
inline std::vector<Progress> s_progress;
inline void record_progress(void*, const char* text, float fraction) { s_progress.push_back({text, fraction}); }

class BiosModule : public ::testing::Test {
 protected:
  void SetUp() override {
    host_install_core_links();
    psx_bios_registry_reset_for_tests();
    bundled_ = kestralon_test_bios_install();
    psx_bios_module_set_progress(record_progress, nullptr);
    s_progress.clear();
    fs::create_symlink(kToolchain, base_ / "overlay_toolchain");
  }
  void TearDown() override {
    psx_bios_module_set_progress(nullptr, nullptr);
    psx_bios_registry_reset_for_tests();
  }
  std::string base() const { return base_.path().string(); }
  std::string module_path() const { return (base_.path() / kModuleRel).string(); }
  static std::string rom(const std::string& name) { return kGuestDir + name; }

  // acquire with its error text.
  std::pair<const PsxBiosBackend*, std::string> acquire(const std::string& bios, int allow_build,
                                                        const std::string& from = {}) {
    char err[512] = {};
    const PsxBiosBackend* b =
        psx_bios_module_acquire(bios.c_str(), (from.empty() ? base() : from).c_str(), allow_build, err, sizeof err);
    return {b, err};
  }
  // A module of our back end compiled here, with extra definitions.
  static void compile_module(const std::string& out, const std::string& defines) {
    const fs::path src = fs::path(out).parent_path() / "custom_module.c";
    write_file(src, "#define KTB_MODULE 1\n#define KTB_MODULE_SHELL_ENTRY 0u\n#define KTB_MODULE_DELIVER_EVENT_RET 0u\n"
                    "#define KTB_MODULE_SIZE 0x80000u\n#define KTB_MODULE_CRC32 0x37157331u\n"
                    "#define KTB_MODULE_WORDSUM 0u\n#define KTB_MODULE_SHA256 \"\"\n"
                    "#define KTB_MODULE_IMAGE_ID \"SCPH-1001\"\n" +
                        defines + "#include \"" + kToolchain + "/kestralon-bios\"\n");
    const auto r = run_program(KESTRALON_GCC, {"-shared", "-fPIC", "-o", out, src.string()}, fs::path(out).parent_path());
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(src);
  }

  host_test::TempDir base_;
  const PsxBiosBackend* bundled_ = nullptr;
};

}  // namespace bios_module_test
