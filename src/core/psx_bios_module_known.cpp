// The retail images the BIOS module builder can compile.
#include "core/psx_bios_module.h"

namespace {

struct KnownImage {
  const char* id;
  uint32_t crc32;
};

constexpr uint64_t kImageBytes = 524288;
constexpr KnownImage kKnown[] = {
    {"SCPH-1001", 0x37157331u},
    {"SCPH-5500", 0xFF3EEB8Cu},
    {"SCPH-5501", 0x8D8CB7E4u},
    {"SCPH-5552", 0xD786F0B9u},
};

}  // namespace

const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
  if (size != kImageBytes) return nullptr;
  for (const KnownImage& k : kKnown)
    if (k.crc32 == crc32) return k.id;
  return nullptr;
}
