// A BIOS profile from outside: whatever the file holds, the reader gives a
// profile or one error message, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/bios_profile/bios_config.h"

namespace fs = std::filesystem;

namespace {
fs::path s_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the machine has it: the harness writes files on every run.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-bios-profile-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_dir = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = s_dir / "SCPH1001.toml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const KestralonV4::BiosConfig config = KestralonV4::load_bios_config(path);
    (void)config;
  } catch (const std::exception& e) {
    if (!e.what() || !*e.what()) std::abort();  // a refusal always says why
  }
  return 0;
}
