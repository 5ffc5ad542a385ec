// The product's entry, as the generator's rebuild links it: the run-time of
// the SDK with two BIOS back ends built in. Our test back end is the bundled
// open BIOS (its image ships beside the product as bios/openbios.bin); when
// the player's retail BIOS was generated into C, that back end is linked in
// too, as a selectable one.
#include <cstdint>

#include "core/psx_abi.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "host/startup/host_main.h"
#include "test_bios.h"
#include "test_bios_host.h"

#if KESTRALON_PRODUCT_RETAIL_BIOS
extern "C" const PsxBiosBackend* SCPH1001_psx_bios_backend(void);
extern "C" int SCPH1001_psx_bios_backend_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host);
#endif

extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&ktb_backend_descriptor};
extern "C" const uint32_t psx_bios_builtin_registry_count = 1;

int main(int argc, char** argv) {
  kestralon_test_bios_install();
#if KESTRALON_PRODUCT_RETAIL_BIOS
  PsxBiosModuleHost host;
  psx_bios_module_fill_callbacks(&host);
  if (SCPH1001_psx_bios_backend_init(psx_bios_module_link()->overlay_callbacks(), &host))
    psx_bios_register(SCPH1001_psx_bios_backend());
#endif
  return kestralon_main(argc, argv);
}
