#pragma once
// A test suite's machine: booted by the headless driver (the self-test ROM
// run to its BREAK), the debug server listening on its free port, and a fresh
// data folder (dir_) for the files the commands write, removed after the
// suite.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "debug_test_util.h"
#include "gpu/mdec.h"
#include "headless_driver.h"

namespace dbgtest {

class BootedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KtbRunOptions opt;
    opt.rom_path = std::string(KESTRALON_GUEST_DIR) + "/selftest.rom";
    // The decoder too starts at power-on: a movie an earlier suite played
    // would otherwise count as recent and make every frame a movie frame.
    opt.after_init = [](CPUState*, void*) { mdec_init(); };
    ktb_run_rom(opt);
    dir_ = std::filesystem::temp_directory_path() / ("kestralon_debug_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    Server::get();
    debug_server_set_data_dir(dir_.string());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static inline std::filesystem::path dir_;
};

}  // namespace dbgtest
