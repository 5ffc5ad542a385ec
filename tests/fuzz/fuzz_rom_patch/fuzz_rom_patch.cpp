// libFuzzer target: an IPS, IPS32 or BPS patch as the launcher's cartridge profiles
// apply it. The first input byte splits the rest into the image and the
// patch.
//
// The patch goes once through the reader its magic chooses (rom_patch_apply)
// and once through the C-style entry point of the same format, whose
// buffer must hold the same image; the reader of the other format must
// refuse it. An IPS patch may grow the image to 16 MiB, so each reader's
// work is done no more often than that says something new.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t image = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* rest = data + 1;
  const uint8_t* patch = rest + image;
  const size_t patch_size = size - 1 - image;
  std::vector<uint8_t> out;
  const int chosen = rom_patch_apply(rest, image, patch, patch_size, &out);
  if (chosen != kRomPatchOk && !out.empty()) std::abort();
  const int format = ips_detect_format(patch, patch_size);
  const bool bps = format == 3;
  uint8_t* buffer = nullptr;
  size_t length = 0;
  const int handed = bps ? bps_apply(rest, image, patch, patch_size, &buffer, &length)
                         : ips_apply(rest, image, patch, patch_size, &buffer, &length);
  if (handed != (chosen == kRomPatchOk ? 1 : 0)) std::abort();
  if (handed) {
    if (length != out.size() || (length && std::memcmp(buffer, out.data(), length) != 0)) std::abort();
    std::free(buffer);
  }
  std::vector<uint8_t> other;
  if ((bps ? ips_patch_apply : bps_patch_apply)(rest, image, patch, patch_size, &other) == kRomPatchOk) std::abort();
  if (chosen == kRomPatchOk && format == 0) std::abort();
  return 0;
}
