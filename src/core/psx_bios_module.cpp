// Seam: the BIOS module builder and loader are not part of this build. No
// module can be built from any folder and none is cached, so only the back
// ends linked into the executable can run a BIOS image; acquiring a module
// answers null with the reason. (The known images are real:
// psx_bios_module_known.cpp.) Tests link a stand-in builder instead of this
// unit.
#include <cstdio>

#include "core/psx_bios_module.h"

int psx_bios_module_supported(const char*) { return 0; }

int psx_bios_module_is_cached(const char*, const char*) { return 0; }

const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* message, size_t message_size) {
  if (message && message_size)
    std::snprintf(message, message_size, "%s", "no overlay toolchain beside the executable (or no compiler)");
  return nullptr;
}
