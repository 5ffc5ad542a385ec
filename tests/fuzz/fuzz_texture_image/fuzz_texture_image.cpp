// An HD texture image as a pack supplies it: the first byte picks the
// decoded budget, the rest goes through the probe and the decoder. Nothing
// crashes; an accepted image is exactly as large as its probe said and
// within the budget.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assets/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t budget = data[0] == 0xFF ? kTextureImageMaxDecoded : (static_cast<uint64_t>(data[0]) + 1) * 4096;
  TextureImageProbe probe;
  std::string err;
  const bool probed = texture_image_probe(data + 1, size - 1, budget, &probe, &err);
  if (!probed && (probe.width || err.empty())) std::abort();
  DecodedTextureImage img;
  if (!texture_image_decode(data + 1, size - 1, budget, &img, &err)) {
    if (!img.pixels.empty() || err.empty()) std::abort();
    return 0;
  }
  if (!probed || img.width != probe.width || img.height != probe.height) std::abort();
  if (img.pixels.size() != static_cast<size_t>(img.width) * img.height * 4 || img.pixels.size() > budget)
    std::abort();
  return 0;
}
