// A mod package's manifest.toml from outside: the reader gives a package or
// one error message, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/packages/mod_packages.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path path = fuzz_scratch::folder() / "manifest.toml";
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  KestralonV4::ModPackage package;
  std::string error;
  if (!KestralonV4::ModPackageManager::read_manifest(path, package, &error) && error.empty()) std::abort();
  return 0;
}
