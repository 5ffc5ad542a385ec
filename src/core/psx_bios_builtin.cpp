// The back ends linked into this executable. This build is the first-run
// setup host: no compiled game or BIOS code is linked, so the table is empty.
// The definitions are weak so that a product build linking compiled back ends
// replaces them with its own table.
#include "core/psx_bios_backend.h"

extern "C" __attribute__((weak)) const PsxBiosBackend* const psx_bios_builtin_registry[1] = {
    nullptr};
extern "C" __attribute__((weak)) const uint32_t psx_bios_builtin_registry_count = 0;
