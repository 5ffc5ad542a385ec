// Seam: the BIOS module builder and loader are not built yet. No module can
// be built from any folder, so only the back ends linked into the executable
// can run a BIOS image.
#include "core/psx_bios_module.h"

int psx_bios_module_supported(const char*) { return 0; }
