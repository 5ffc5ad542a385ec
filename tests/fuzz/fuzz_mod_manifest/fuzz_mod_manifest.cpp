// A mod package's manifest.toml from outside: the reader gives a package or
// one error message, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;

namespace {
fs::path s_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the machine has it: the harness writes a file on every run.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-manifest-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_dir = dir;
  std::atexit([] {
    std::error_code e;
    fs::remove_all(s_dir, e);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = s_dir / "manifest.toml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  KestralonV4::ModPackage package;
  std::string error;
  if (!KestralonV4::ModPackageManager::read_manifest(path, package, &error) && error.empty()) std::abort();
  return 0;
}
