// game.toml from outside: whatever the file holds, the reader gives a
// configuration or one error message, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_loader.h"

namespace fs = std::filesystem;

namespace {
fs::path s_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the machine has it: the harness writes files on every run.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-game-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_dir = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = s_dir / "game.toml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    // The file's folder is the trusted one: the compile commands are read too.
    const KestralonV4::GameConfig config = KestralonV4::load_game_config(path, s_dir);
    (void)config;
  } catch (const std::exception& e) {
    if (!e.what() || !*e.what()) std::abort();  // a refusal always says why
  }
  return 0;
}
