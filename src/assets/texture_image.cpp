// HD texture image decoding (see texture_image.h). stb_image reads PNG and
// JPEG, libwebp reads WebP; every size check happens on the header so a
// hostile file cannot make us allocate more than the caller's budget.
#include "assets/texture_image.h"

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <stb_image.h>
#include <webp/decode.h>

namespace {

const std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool fail(std::string* err, const char* text) {
  if (err) *err = text;
  return false;
}

}  // namespace

bool texture_image_probe(const std::uint8_t* data, std::size_t len, std::uint64_t budget, TextureImageProbe* probe,
                         std::string* err) {
  if (err) err->clear();
  TextureImageProbe found{};
  if (probe) *probe = found;
  if (!data || len == 0) return fail(err, "texture image is empty");
  if (len > kTextureImageMaxEncoded) return fail(err, "texture image exceeds 64 MiB encoded limit");
  // stb_image takes an int length; the encoded limit keeps us far below it.
  const int ilen = static_cast<int>(len);
  if (len >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, ilen, &w, &h, &comp)) return fail(err, "malformed PNG texture image header");
    found = {w, h, kTextureImagePng};
  } else if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, ilen, &w, &h, &comp)) return fail(err, "malformed JPEG texture image header");
    found = {w, h, kTextureImageJpeg};
  } else if (len >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, len, &features) != VP8_STATUS_OK)
      return fail(err, "malformed WebP texture image header");
    if (features.has_animation) return fail(err, "animated WebP texture images are unsupported");
    found = {features.width, features.height, kTextureImageWebp};
  } else {
    return fail(err, "texture image must be PNG, JPEG, or WebP");
  }
  if (found.width < 1 || found.height < 1 || found.width > kTextureImageMaxSide ||
      found.height > kTextureImageMaxSide)
    return fail(err, "texture image dimensions exceed 8192 pixels per side");
  const std::uint64_t cap = budget < kTextureImageMaxDecoded ? budget : kTextureImageMaxDecoded;
  if (static_cast<std::uint64_t>(found.width) * static_cast<std::uint64_t>(found.height) * 4 > cap)
    return fail(err, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  if (probe) *probe = found;
  return true;
}

bool texture_image_decode(const std::uint8_t* data, std::size_t len, std::uint64_t budget,
                          DecodedTextureImage* image, std::string* err) {
  if (!image) return fail(err, "texture image allocation failed");
  std::vector<std::uint8_t>().swap(image->pixels);
  image->width = image->height = 0;
  TextureImageProbe probe;
  if (!texture_image_probe(data, len, budget, &probe, err)) return false;
  const std::size_t bytes = static_cast<std::size_t>(probe.width) * static_cast<std::size_t>(probe.height) * 4;
  std::vector<std::uint8_t> pixels;
  try {
    if (probe.format == kTextureImageWebp) {
      pixels.resize(bytes);
      if (!WebPDecodeRGBAInto(data, len, pixels.data(), bytes, probe.width * 4))
        return fail(err, "malformed WebP texture image payload");
    } else {
      int w = 0, h = 0, comp = 0;
      stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(len), &w, &h, &comp, 4);
      if (!px) return fail(err, "malformed PNG/JPEG texture image payload");
      if (w != probe.width || h != probe.height) {
        stbi_image_free(px);
        return fail(err, "texture dimensions changed during decode");
      }
      try {
        pixels.assign(px, px + bytes);
      } catch (...) {
        stbi_image_free(px);
        throw;
      }
      stbi_image_free(px);
    }
  } catch (const std::bad_alloc&) {
    return fail(err, "texture image allocation failed");
  } catch (const std::length_error&) {
    return fail(err, "texture image allocation failed");
  }
  image->width = probe.width;
  image->height = probe.height;
  image->pixels = std::move(pixels);
  return true;
}
