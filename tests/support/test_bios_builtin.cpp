// The built-in back-end table of a test flavour of the program: the test BIOS
// back end is linked in as the bundled one. Linked only into test
// executables (never the shipped one), where it replaces the empty table.
#include "core/psx_bios_backend.h"
#include "test_bios.h"
#include "test_bios_host.h"

extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[2] = {&ktb_backend_descriptor,
                                                                       &ktb_short_image_backend_descriptor};
extern "C" const uint32_t psx_bios_builtin_registry_count = 2;

namespace {
// The back end needs its host table before the first dispatch.
[[maybe_unused]] const bool s_installed = (kestralon_test_bios_install(), true);
}  // namespace
