// game.toml from outside: whatever the file holds, the reader gives a
// configuration or one error message, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = fuzz_scratch::folder() / "game.toml";
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  try {
    // The file's folder is the trusted one: the compile commands are read too.
    const KestralonV4::GameConfig config = KestralonV4::load_game_config(path, fuzz_scratch::folder());
    (void)config;
  } catch (const std::exception& e) {
    if (!e.what() || !*e.what()) std::abort();  // a refusal always says why
  }
  return 0;
}
