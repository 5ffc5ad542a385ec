// libFuzzer target: an IPS, IPS32 or BPS patch as the launcher's cartridge profiles
// apply it. The first input byte splits the rest into the image and the
// patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t image = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* rest = data + 1;
  std::vector<uint8_t> out;
  rom_patch_apply(rest, image, rest + image, size - 1 - image, &out);
  ips_patch_apply(rest, image, rest + image, size - 1 - image, &out);
  bps_patch_apply(rest, image, rest + image, size - 1 - image, &out);
  ips_detect_format(rest + image, size - 1 - image);
  uint8_t* buffer = nullptr;
  size_t length = 0;
  if (ips_apply(rest, image, rest + image, size - 1 - image, &buffer, &length)) std::free(buffer);
  if (bps_apply(rest, image, rest + image, size - 1 - image, &buffer, &length)) std::free(buffer);
  return 0;
}
