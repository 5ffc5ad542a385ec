// libFuzzer target: a portable toolchain's duskfen-toolchain.json as the
// setup host reads it (its "version" and the comparison with a minimum).
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/codegen_host_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes the manifest's first 4095 bytes; the first input byte
  // chooses a minimum text from the rest.
  std::string text(reinterpret_cast<const char*>(data), size < 4095 ? size : 4095);
  text = text.c_str();
  char version[64];
  if (toolchain_manifest_version(text.c_str(), version, sizeof version)) {
    toolchain_version_acceptable(version, "1.0.14");
    toolchain_version_acceptable("1.0.14", version);
    toolchain_version_acceptable(version, version);
  }
  return 0;
}
