// A BIOS profile from outside: whatever the file holds, the reader gives a
// profile or one error message, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/bios_profile/bios_config.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = fuzz_scratch::folder() / "SCPH1001.toml";
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  try {
    const KestralonV4::BiosConfig config = KestralonV4::load_bios_config(path);
    (void)config;
  } catch (const std::exception& e) {
    if (!e.what() || !*e.what()) std::abort();  // a refusal always says why
  }
  return 0;
}
