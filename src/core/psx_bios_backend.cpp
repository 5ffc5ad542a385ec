// Seam: the back-end registry is not built yet, so no back end is active: the
// image record is empty and there are no kernel tables.
#include "core/psx_bios_backend.h"

PsxBiosImage psx_bios_image = {};
const uint32_t* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const uint32_t* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
