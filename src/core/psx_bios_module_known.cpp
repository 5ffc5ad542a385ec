// The retail images a BIOS module can be built from. Kept apart from the
// builder and loader so that tests of the launch check can link a stand-in
// builder and still see the real table.
#include "core/psx_bios_module.h"

const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
  if (size != kPsxBiosModuleImageSize) return nullptr;
  for (const PsxKnownBiosImage& row : psx_known_bios_images)
    if (row.crc32 == crc32 && row.size == size) return row.dashed_name;
  return nullptr;
}
