// A mod package's manifest.toml from outside: the whole reader gives a package
// or one error message, never a crash or a hang. A payload file and a delta
// file lie beside the manifest, so overlays and derived discs that name them
// are read through to their checks.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool files = [] {
    static const char payload[] = "PAYLOAD";
    return fuzz_scratch::write_file(fuzz_scratch::folder() / "payload.bin", payload, 7) &&
           fuzz_scratch::write_file(fuzz_scratch::folder() / "delta.vcdiff", payload, 7);
  }();
  if (!files) std::abort();
  const fs::path path = fuzz_scratch::folder() / "manifest.toml";
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  KestralonV4::ModPackage package;
  std::string error;
  if (!KestralonV4::ModPackageManager::read_manifest(path, package, &error) && error.empty()) std::abort();
  return 0;
}
